#include "MdxFile.h"

#include <algorithm>
#include <cctype>

#include "read/ByteCursor.h"
#include "read/Damage.h"
#include "dbase/Narrow.h"
#include "dbase/Try.h"

namespace dbase::mdx {

namespace {

// Text up to the first NUL inside [at, at + space); nullopt when there is none.
std::optional<std::string> terminatedText(std::span<const std::uint8_t> bytes, std::size_t at,
                                          std::size_t space)
{
    if (at >= bytes.size())
        return std::nullopt;
    const std::size_t end = std::min(bytes.size(), at + space);
    for (std::size_t i = at; i < end; ++i)
        if (bytes[i] == 0)
            return std::string(reinterpret_cast<const char*>(bytes.data() + at), i - at);
    return std::nullopt;
}

std::string trimmed(std::string s)
{
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0'))
        s.pop_back();
    std::size_t start = 0;
    while (start < s.size() && s[start] == ' ')
        ++start;
    return s.substr(start);
}

bool sameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Pages a tag header covers: a whole block, and at least the 1024 bytes its fields reach.
std::uint32_t tagHeaderPages(std::uint32_t pagesPerBlock)
{
    return std::max<std::uint32_t>(pagesPerBlock, kTagHeaderBytes / kPageSize);
}

// A tag table entry that names a tag: a name that starts with a printable character.
bool namesATag(std::span<const std::uint8_t> entry)
{
    const std::uint8_t first = entry[TagEntryOffset::kName];
    return first > ' ' && first < 0x7F;
}

// Whether the tag header at page holds a key expression and a key type: what tells a tag
// table entry past the header's count from one left over.
Result<bool> headerHoldsATag(IndexIo& io, std::uint32_t page, std::uint32_t pageCount, std::uint64_t fileSize)
{
    const std::uint64_t start = std::uint64_t(page) * kPageSize;
    if (page < kHeaderPages || page >= pageCount || start + kTagHeaderBytes > fileSize)
        return false;
    std::vector<std::uint8_t> th(kTagHeaderBytes);
    HV_TRY(n, io.readAt(start, th));
    th.resize(n);
    const auto key = terminatedText(th, TagOffset::kKeyExpression, TagOffset::kKeyExpressionSpace);
    const char type = th.size() > TagOffset::kKeyType ? char(th[TagOffset::kKeyType]) : 0;
    return key && !trimmed(*key).empty() && (type == 'C' || type == 'N' || type == 'D');
}

// Entries past the header's count that name a tag whose header holds one: a count that lost
// them would have a rebuild drop those tags, and posts leave them behind.
Result<void> checkUncountedTags(IndexIo& io, std::span<const std::uint8_t> head, const FileHeader& h,
                                std::uint64_t fileSize)
{
    for (std::size_t i = h.tagsInUse; i < kMaxTags; ++i) {
        const std::size_t at = kTagTableOffset + i * kTagEntrySize;
        if (at + kTagEntrySize > head.size())
            break;
        const auto entry = head.subspan(at, kTagEntrySize);
        if (!namesATag(entry))
            continue;
        HV_TRY(holds, headerHoldsATag(io, loadLe32(entry.data() + TagEntryOffset::kHeaderPage), h.pageCount, fileSize));
        if (holds)
            return tl::unexpected(damage(io.path(), ReasonId::MdxTagsUncounted, FileOffset::kTagsInUse,
                                         "the header counts " + std::to_string(h.tagsInUse) +
                                             " tags, but entry " + std::to_string(i + 1) +
                                             " of the tag table names one too"));
    }
    return {};
}

} // namespace

std::size_t Tag::leafCapacity(std::uint32_t blockBytes) const
{
    if (itemLength == 0 || blockBytes <= kNodeHeaderSize)
        return 0;
    return std::min<std::size_t>(keysPerBlock, (blockBytes - kNodeHeaderSize) / itemLength);
}

std::size_t Tag::interiorCapacity(std::uint32_t blockBytes) const
{
    if (itemLength == 0 || blockBytes <= kNodeHeaderSize + 4)
        return 0;
    return std::min<std::size_t>(keysPerBlock, (blockBytes - kNodeHeaderSize - 4) / itemLength);
}

std::size_t MdxFile::prefetchFor() const
{
    std::uint64_t end = kHeaderPages * kPageSize;
    for (const Tag& t : m_tags)
        end = std::max<std::uint64_t>(end, std::uint64_t(t.headerPage) * kPageSize + kTagHeaderBytes);
    return end <= kMaxPrefetch ? std::size_t(end) : kHeaderPages * kPageSize;
}

Result<MdxFile> MdxFile::read(IndexIo& io, std::size_t prefetch)
{
    MdxFile f;
    f.m_io = &io;
    const auto& path = io.path();
    HV_TRY(size, io.size());
    f.m_fileSize = size;

    std::vector<std::uint8_t> head(std::clamp<std::size_t>(prefetch, kHeaderPages * kPageSize, kMaxPrefetch));
    HV_TRY(got, io.readAt(0, head));
    head.resize(got);
    if (head.size() < kFileHeaderSize)
        return tl::unexpected(damage(path, ReasonId::MdxHeaderShort, head.size(),
                                     "the index is shorter than its 544-byte header"));

    ByteCursor c(head);
    c.seek(FileOffset::kPagesPerBlock);
    FileHeader& h = f.m_header;
    h.pagesPerBlock = c.u16();
    h.blockBytes = c.u16();
    c.seek(FileOffset::kTagEntryLength);
    const std::uint8_t entryLength = c.u8();
    c.seek(FileOffset::kTagsInUse);
    h.tagsInUse = c.u16();
    c.seek(FileOffset::kPageCount);
    h.pageCount = c.u32();
    h.firstFree = c.u32();
    HV_TRY_VOID(c.finish(path, ReasonId::MdxHeaderShort)); // in bounds: 544 bytes are there
    h.raw.assign(head.begin(), head.begin() + std::min<std::ptrdiff_t>(std::ssize(head), kPageSize));

    if (h.pagesPerBlock == 0 || std::uint64_t(h.pagesPerBlock) * kPageSize != h.blockBytes ||
        h.blockBytes > kMaxBlockBytes)
        return tl::unexpected(damage(path, ReasonId::MdxBlockSize, FileOffset::kPagesPerBlock,
                                     "the block size (" + std::to_string(h.pagesPerBlock) +
                                         " pages, " + std::to_string(h.blockBytes) +
                                         " bytes) is not a whole number of 512-byte pages"));
    if (entryLength != kTagEntrySize)
        return tl::unexpected(damage(path, ReasonId::MdxTagEntryLength, FileOffset::kTagEntryLength,
                                     "a tag entry is said to be " + std::to_string(entryLength) +
                                         " bytes, not 32"));
    if (h.tagsInUse > kMaxTags)
        return tl::unexpected(damage(path, ReasonId::MdxTagCount, FileOffset::kTagsInUse,
                                     "the index claims " + std::to_string(h.tagsInUse) +
                                         " tags, more than the 47 its tag table holds"));
    if (h.pageCount < kHeaderPages && h.tagsInUse > 0)
        return tl::unexpected(damage(path, ReasonId::MdxPageCount, FileOffset::kPageCount,
                                     "the page count " + std::to_string(h.pageCount) +
                                         " leaves no room past the header"));
    if (kTagTableOffset + std::size_t(h.tagsInUse) * kTagEntrySize > head.size())
        return tl::unexpected(damage(path, ReasonId::MdxTagTableShort, head.size(),
                                     "the file ends inside its tag table"));
    // Every post allocates at the page count: one inside a block would put a node there, and
    // one that reaches past the file's end would grow the file to it, however far that is.
    if (h.tagsInUse > 0 && std::uint64_t(h.pageCount) * kPageSize > f.m_fileSize + h.blockBytes)
        return tl::unexpected(damage(path, ReasonId::MdxPageCountPastEnd, FileOffset::kPageCount,
                                     "the page count " + std::to_string(h.pageCount) + " reaches byte " +
                                         std::to_string(std::uint64_t(h.pageCount) * kPageSize) +
                                         ", past the file's " + std::to_string(f.m_fileSize)));
    if (h.tagsInUse > 0 && h.pageCount >= kHeaderPages && (h.pageCount - kHeaderPages) % h.pagesPerBlock != 0)
        return tl::unexpected(damage(path, ReasonId::MdxPageCountInsideBlock, FileOffset::kPageCount,
                                     "the page count " + std::to_string(h.pageCount) + " ends inside a block"));
    if (h.firstFree != 0) {
        if (h.firstFree < kHeaderPages || std::uint64_t(h.firstFree) + h.pagesPerBlock > h.pageCount)
            return tl::unexpected(damage(path, ReasonId::MdxFreePage, FileOffset::kFirstFree,
                                         "the first free page " + std::to_string(h.firstFree) +
                                             " lies outside the index"));
    }
    HV_TRY_VOID(checkUncountedTags(io, head, h, f.m_fileSize));

    for (std::size_t i = 0; i < h.tagsInUse; ++i) {
        const std::size_t at = kTagTableOffset + i * kTagEntrySize;
        ByteCursor e(head, at);
        Tag t;
        t.headerPage = e.u32();
        const auto name = e.bytes(11);
        t.name = trimmed(std::string(reinterpret_cast<const char*>(name.data()),
                                     narrow<std::size_t>(std::find(name.begin(), name.end(), 0) - name.begin())));
        (void)e.u8(); // key format in the table; the tag header's is the one used
        t.left = e.u8();
        t.right = e.u8();
        t.parent = e.u8();
        HV_TRY_VOID(e.finish(path, ReasonId::MdxTagTableShort)); // in bounds: checked above
        if (t.name.empty())
            return tl::unexpected(damage(path, ReasonId::MdxTagName, at + TagEntryOffset::kName,
                                         "tag " + std::to_string(i + 1) + " has no name"));
        if (t.left > h.tagsInUse || t.right > h.tagsInUse || t.parent > h.tagsInUse)
            return tl::unexpected(damage(path, ReasonId::MdxTagTree, at + TagEntryOffset::kLeft,
                                         "tag " + t.name + " links to a tag that does not exist"));
        const std::uint64_t headerStart = std::uint64_t(t.headerPage) * kPageSize;
        if (t.headerPage < kHeaderPages || t.headerPage >= h.pageCount ||
            headerStart + kPageSize > f.m_fileSize)
            return tl::unexpected(damage(path, ReasonId::MdxTagHeaderPage, at + TagEntryOffset::kHeaderPage,
                                         "the header of tag " + t.name + " (page " +
                                             std::to_string(t.headerPage) + ") lies outside the index"));
        for (const Tag& other : f.m_tags) {
            const std::uint32_t span = tagHeaderPages(h.pagesPerBlock);
            if (t.headerPage < other.headerPage + span && other.headerPage < t.headerPage + span)
                return tl::unexpected(damage(path, ReasonId::MdxTagHeaderPage, at + TagEntryOffset::kHeaderPage,
                                             "tags " + other.name + " and " + t.name +
                                                 " share their header page"));
        }

        std::vector<std::uint8_t> th(kTagHeaderBytes);
        if (headerStart + kTagHeaderBytes <= head.size()) {
            std::copy_n(head.begin() + std::ptrdiff_t(headerStart), kTagHeaderBytes, th.begin());
        } else {
            HV_TRY(n, io.readAt(headerStart, th));
            th.resize(n);
        }
        ByteCursor tc(th);
        t.rootPage = tc.u32();
        t.pagesUsed = tc.u32();
        t.keyFormat = tc.u8();
        const char type = char(tc.u8());
        tc.seek(TagOffset::kKeyLength);
        t.keyLength = tc.u16();
        t.keysPerBlock = tc.u16();
        tc.seek(TagOffset::kItemLength);
        t.itemLength = tc.u16();
        t.serial = tc.u8();
        tc.seek(TagOffset::kUnique);
        const std::uint8_t uniqueFlag = tc.u8();
        tc.seek(TagOffset::kHasFilter);
        t.hasFilter = tc.u8() != 0;
        t.hasKeys = tc.u8() != 0;
        tc.seek(TagOffset::kFirstLeaf);
        t.firstLeaf = tc.u32();
        t.lastLeaf = tc.u32();
        HV_TRY_VOID(tc.finish(path, ReasonId::MdxTagHeaderPage));
        t.descending = (t.keyFormat & kFormatDescending) != 0;
        t.unique = uniqueFlag != 0 || (t.keyFormat & kFormatUnique) != 0;
        const std::uint64_t base = headerStart;

        if (type != 'C' && type != 'N' && type != 'D')
            return tl::unexpected(damage(path, ReasonId::MdxKeyType, base + TagOffset::kKeyType,
                                         "tag " + t.name + " has an unknown key type"));
        t.keyType = KeyType(type);
        const bool lengthOk = t.keyType == KeyType::Character ? t.keyLength >= 1 && t.keyLength <= 240
                              : t.keyType == KeyType::Numeric ? t.keyLength == kNumericKeyLength
                                                              : t.keyLength == kDateKeyLength;
        if (!lengthOk)
            return tl::unexpected(damage(path, ReasonId::MdxKeyLength, base + TagOffset::kKeyLength,
                                         "tag " + t.name + " has keys of " +
                                             std::to_string(t.keyLength) + " bytes, wrong for its type"));
        if (t.itemLength < t.keyLength + 4u ||
            kNodeHeaderSize + std::size_t(t.itemLength) + 4 > h.blockBytes)
            return tl::unexpected(damage(path, ReasonId::MdxItemLength, base + TagOffset::kItemLength,
                                         "tag " + t.name + " has entries of " +
                                             std::to_string(t.itemLength) + " bytes, which do not fit its keys or its blocks"));
        if (t.keysPerBlock == 0 ||
            kNodeHeaderSize + std::size_t(t.keysPerBlock) * t.itemLength > h.blockBytes)
            return tl::unexpected(damage(path, ReasonId::MdxKeysPerBlock, base + TagOffset::kKeysPerBlock,
                                         "tag " + t.name + " claims " + std::to_string(t.keysPerBlock) +
                                             " keys a block, more than a block holds"));
        auto keyText = terminatedText(th, TagOffset::kKeyExpression, TagOffset::kKeyExpressionSpace);
        if (!keyText || trimmed(*keyText).empty())
            return tl::unexpected(damage(path, ReasonId::MdxKeyExpression, base + TagOffset::kKeyExpression,
                                         "tag " + t.name + " has no readable key expression"));
        t.keyExpression = *keyText;
        if (t.hasFilter) {
            auto forText = terminatedText(th, TagOffset::kForExpression, TagOffset::kForExpressionSpace);
            if (!forText)
                return tl::unexpected(damage(path, ReasonId::MdxForExpression, base + TagOffset::kForExpression,
                                             "tag " + t.name + " has no readable FOR expression"));
            t.forExpression = trimmed(*forText);
            if (t.forExpression.empty())
                t.hasFilter = false;
        }
        t.rawHeader.assign(th.begin(), th.begin() + std::min<std::ptrdiff_t>(std::ssize(th), kPageSize));
        t.rawHeader.resize(kPageSize, 0);
        f.m_tags.push_back(std::move(t));
    }
    for (std::size_t i = 0; i < f.m_tags.size(); ++i) {
        const Tag& t = f.m_tags[i];
        HV_TRY_VOID(f.checkNodePage(t.rootPage, std::uint64_t(t.headerPage) * kPageSize + TagOffset::kRoot));
    }
    // The next post takes the free chain's first page for a node of its own.
    if (h.firstFree != 0 && (f.isTagHeaderPage(h.firstFree) || f.isRootPage(h.firstFree)))
        return tl::unexpected(damage(path, ReasonId::MdxFreePage, FileOffset::kFirstFree,
                                     "the first free page " + std::to_string(h.firstFree) +
                                         " is a tag's header or root"));
    return f;
}

const Tag* MdxFile::findTag(std::string_view name) const
{
    for (const Tag& t : m_tags)
        if (sameName(t.name, name))
            return &t;
    return nullptr;
}

bool MdxFile::isRootPage(std::uint32_t page) const
{
    return std::any_of(m_tags.begin(), m_tags.end(), [&](const Tag& t) { return t.rootPage == page; });
}

bool MdxFile::isTagHeaderPage(std::uint32_t page) const
{
    const std::uint32_t span = tagHeaderPages(m_header.pagesPerBlock);
    for (const Tag& t : m_tags)
        if (page < std::uint64_t(t.headerPage) + span && t.headerPage < std::uint64_t(page) + m_header.pagesPerBlock)
            return true;
    return false;
}

Result<void> MdxFile::checkNodePage(std::uint32_t page, std::uint64_t at) const
{
    const bool inside = page >= kHeaderPages &&
                        std::uint64_t(page) + m_header.pagesPerBlock <= m_header.pageCount &&
                        std::uint64_t(page) * kPageSize + m_header.blockBytes <= m_fileSize;
    if (!inside)
        return tl::unexpected(damage(path(), ReasonId::MdxNodePage, at,
                                     "page " + std::to_string(page) + " lies outside the index"));
    // Blocks follow the header's pages one after another: a page inside a block is no node.
    if ((page - kHeaderPages) % m_header.pagesPerBlock != 0)
        return tl::unexpected(damage(path(), ReasonId::MdxNodePage, at,
                                     "page " + std::to_string(page) + " lies inside a block, not at its start"));
    if (isTagHeaderPage(page))
        return tl::unexpected(damage(path(), ReasonId::MdxNodePage, at,
                                     "page " + std::to_string(page) + " is a tag header, not a node"));
    return {};
}

std::vector<std::uint8_t> MdxFile::tagHeaderPage(const Tag& tag) const
{
    std::vector<std::uint8_t> page = tag.rawHeader;
    page.resize(kPageSize, 0);
    storeLe32(&page[TagOffset::kRoot], tag.rootPage);
    storeLe32(&page[TagOffset::kPagesUsed], tag.pagesUsed);
    page[TagOffset::kSerial] = tag.serial;
    page[TagOffset::kHasKeys] = tag.hasKeys ? 1 : 0;
    storeLe32(&page[TagOffset::kFirstLeaf], tag.firstLeaf);
    storeLe32(&page[TagOffset::kLastLeaf], tag.lastLeaf);
    return page;
}

} // namespace dbase::mdx

namespace dbase::mdx {

Result<std::vector<StoredTagDefinition>> readTagDefinitions(IndexIo& io)
{
    const auto& path = io.path();
    HV_TRY(size, io.size());
    std::vector<std::uint8_t> head(kHeaderPages * kPageSize);
    HV_TRY(got, io.readAt(0, head));
    head.resize(got);
    if (head.size() < kFileHeaderSize)
        return tl::unexpected(damage(path, ReasonId::MdxHeaderShort, head.size(),
                                     "the index is shorter than its 544-byte header, which holds its tag table"));
    // A count past what the tag table holds says nothing: the table's entries tell.
    std::uint16_t counted = loadLe16(head.data() + FileOffset::kTagsInUse);
    if (counted > kMaxTags)
        counted = 0;
    // The pages a tag header may lie on: the count, or the file when the count is damaged.
    const std::uint32_t pageCount = std::uint32_t(std::min<std::uint64_t>(
        std::max<std::uint64_t>(loadLe32(head.data() + FileOffset::kPageCount), (size + kPageSize - 1) / kPageSize),
        UINT32_MAX));
    auto nameAt = [&](std::size_t i) {
        const auto bytes = std::span<const std::uint8_t>(head).subspan(kTagTableOffset + i * kTagEntrySize + TagEntryOffset::kName, 11);
        return trimmed(std::string(reinterpret_cast<const char*>(bytes.data()),
                                   std::size_t(std::find(bytes.begin(), bytes.end(), 0) - bytes.begin())));
    };
    const std::size_t slots = std::min<std::size_t>(kMaxTags, (head.size() - kTagTableOffset) / kTagEntrySize);
    std::size_t namedCounted = 0; // the counted entries up to the last that has a name
    for (std::size_t i = 0; i < std::min<std::size_t>(counted, slots); ++i)
        if (!nameAt(i).empty())
            namedCounted = i + 1;
    std::vector<StoredTagDefinition> defs;
    for (std::size_t i = 0; i < slots; ++i) {
        const std::size_t at = kTagTableOffset + i * kTagEntrySize;
        const auto entry = std::span<const std::uint8_t>(head).subspan(at, kTagEntrySize);
        const std::uint32_t page = loadLe32(entry.data() + TagEntryOffset::kHeaderPage);
        const auto nameBytes = entry.subspan(TagEntryOffset::kName, 11);
        StoredTagDefinition d;
        d.name = trimmed(std::string(reinterpret_cast<const char*>(nameBytes.data()),
                                     std::size_t(std::find(nameBytes.begin(), nameBytes.end(), 0) - nameBytes.begin())));
        // A tag: a counted entry with a name (as the reader takes it), or one past the count
        // whose name starts with a letter and whose header holds a tag. A count past the
        // entries that name a tag is the count's damage, not a tag's; an entry whose header
        // holds a tag but whose name is gone is a tag whose definition cannot be read.
        HV_TRY(holds, headerHoldsATag(io, page, pageCount, size));
        const bool named = i < counted ? !d.name.empty() : namesATag(entry);
        if (!named && i < counted && (holds || i < namedCounted))
            return tl::unexpected(damage(path, ReasonId::MdxTagName, at + TagEntryOffset::kName,
                                         "tag " + std::to_string(i + 1) + " has no name"));
        if (!named || (i >= counted && !holds))
            break;
        const std::uint64_t start = std::uint64_t(page) * kPageSize;
        if (page < kHeaderPages || start + TagOffset::kKeyExpression + TagOffset::kKeyExpressionSpace > size)
            return tl::unexpected(damage(path, ReasonId::MdxTagHeaderPage, at + TagEntryOffset::kHeaderPage,
                                         "the header of tag " + d.name + " (page " + std::to_string(page) +
                                             ") lies outside the index, so its definition cannot be read"));
        std::vector<std::uint8_t> th(kTagHeaderBytes);
        HV_TRY(n, io.readAt(start, th));
        th.resize(n);
        const auto key = terminatedText(th, TagOffset::kKeyExpression, TagOffset::kKeyExpressionSpace);
        if (!key || trimmed(*key).empty())
            return tl::unexpected(damage(path, ReasonId::MdxKeyExpression, start + TagOffset::kKeyExpression,
                                         "tag " + d.name + " has no readable key expression"));
        d.keyExpression = *key;
        if (th.size() > TagOffset::kHasFilter && th[TagOffset::kHasFilter] != 0) {
            const auto filter = terminatedText(th, TagOffset::kForExpression, TagOffset::kForExpressionSpace);
            if (!filter)
                return tl::unexpected(damage(path, ReasonId::MdxForExpression, start + TagOffset::kForExpression,
                                             "tag " + d.name + " has no readable FOR expression"));
            d.forExpression = trimmed(*filter);
        }
        const std::uint8_t format = th[TagOffset::kKeyFormat];
        d.descending = (format & kFormatDescending) != 0;
        d.unique = th[TagOffset::kUnique] != 0 || (format & kFormatUnique) != 0;
        defs.push_back(std::move(d));
    }
    if (defs.empty() && counted > 0)
        return tl::unexpected(damage(path, ReasonId::MdxTagName, kTagTableOffset + TagEntryOffset::kName,
                                     "the header counts " + std::to_string(counted) +
                                         " tags, but the tag table names none"));
    return defs;
}

} // namespace dbase::mdx
