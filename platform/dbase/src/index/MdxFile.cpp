/*
 * Parses and checks the fixed parts of a dBASE MDX index: the file header, the tag table and each
 * tag's own header. MdxFile::read takes the start of the file in one read and checks sizes and
 * counts before anything computes with them. It then reads the tags in table order and tests root
 * pages last, because that test needs every tag's header page. What is malformed comes back as
 * damage with its rule and the byte it was found at. readTagDefinitions is a second, more tolerant
 * route that collects only names, expressions and flags and does not need a sound tag count. In
 * the other direction, tagHeaderPage turns a tag back into the page to be written.
 */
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
std::optional<std::string> terminatedText(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t space)
{
    // A short read can leave fewer bytes than the field's offset, so this comes before any pointer
    // is formed from at.
    if (at >= bytes.size())
        return std::nullopt;
    // The window is cut to the bytes that are there. A text whose NUL was lost to a short read
    // therefore gives nullopt, not a truncated string.
    const std::size_t end = std::min(bytes.size(), at + space);
    for (std::size_t i = at; i < end; ++i)
        if (bytes[i] == 0)
            return std::string(reinterpret_cast<const char*>(bytes.data() + at), i - at);
    return std::nullopt;
}

// Takes spaces and NULs off the end but only spaces off the front, so "  CITY \0" becomes "CITY".
// A text of blanks becomes empty, which the callers treat as no text at all.
std::string trimmed(std::string s)
{
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0'))
        s.pop_back();
    std::size_t start = 0;
    while (start < s.size() && s[start] == ' ')
        ++start;
    return s.substr(start);
}

// Compares without regard to case, byte by byte. The casts matter because std::toupper is
// undefined for a negative char, which a byte above 0x7F would be where char is signed.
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
    // With one page a block this gives 2, since 1024 bytes need two 512-byte pages; with four
    // pages a block it gives 4.
    return std::max<std::uint32_t>(pagesPerBlock, kTagHeaderBytes / kPageSize);
}

// A tag table entry that names a tag: a name that starts with a printable character.
bool namesATag(std::span<const std::uint8_t> entry)
{
    // Rejects NUL, control characters, the space and everything from 0x7F up, as the first byte of
    // a slot that was never filled or holds other data may be.
    const std::uint8_t first = entry[TagEntryOffset::kName];
    return first > ' ' && first < 0x7F;
}

// Whether the tag header at page holds a key expression and a key type: what tells a tag
// table entry past the header's count from one left over.
Result<bool> headerHoldsATag(IndexIo& io, std::uint32_t page, std::uint32_t pageCount, std::uint64_t fileSize)
{
    // Widened before multiplying: the page number comes from the file, and times 512 it can pass
    // 32 bits.
    const std::uint64_t start = std::uint64_t(page) * kPageSize;
    // A page out of range answers "no tag" and is not damage here, because the entry may just be a
    // leftover. A failed read further down is still passed on as an error.
    if (page < kHeaderPages || page >= pageCount || start + kTagHeaderBytes > fileSize)
        return false;
    std::vector<std::uint8_t> th(kTagHeaderBytes);
    HV_TRY(n, io.readAt(start, th));
    th.resize(n);
    const auto key = terminatedText(th, TagOffset::kKeyExpression, TagOffset::kKeyExpressionSpace);
    // When the read ended before the type byte, 0 stands in for it; it matches none of the three
    // letters, so such a header counts as holding no tag.
    const char type = th.size() > TagOffset::kKeyType ? char(th[TagOffset::kKeyType]) : 0;
    return key && !trimmed(*key).empty() && (type == 'C' || type == 'N' || type == 'D');
}

// Entries past the header's count that name a tag whose header holds one: a count that lost
// them would have a rebuild drop those tags, and posts leave them behind.
Result<void> checkUncountedTags(IndexIo& io, std::span<const std::uint8_t> head, const FileHeader& h,
                                std::uint64_t fileSize)
{
    // Starts at the first entry the count leaves out. i counts from 0, so with 3 tags counted the
    // first one looked at has i = 3 and is called entry 4 in the message.
    for (std::size_t i = h.tagsInUse; i < kMaxTags; ++i) {
        const std::size_t at = kTagTableOffset + i * kTagEntrySize;
        if (at + kTagEntrySize > head.size())
            break;
        const auto entry = head.subspan(at, kTagEntrySize);
        // The name is tested first because it costs nothing, while the header test may read from
        // the file. Both must hold, since a removed tag can leave its name behind.
        if (!namesATag(entry))
            continue;
        HV_TRY(holds, headerHoldsATag(io, loadLe32(entry.data() + TagEntryOffset::kHeaderPage), h.pageCount, fileSize));
        if (holds)
            return tl::unexpected(damage(io.path(), ReasonId::MdxTagsUncounted, FileOffset::kTagsInUse,
                                         "the header counts " + std::to_string(h.tagsInUse) + " tags, but entry " +
                                             std::to_string(i + 1) + " of the tag table names one too"));
    }
    return {};
}

} // namespace

// The smaller of the header's own limit and what fits after the node header. If 30 entries would
// fit but keysPerBlock is 28, the answer is 28.
std::size_t Tag::leafCapacity(std::uint32_t blockBytes) const
{
    // Keeps the division from dividing by zero and the unsigned subtraction from wrapping to a
    // huge capacity.
    if (itemLength == 0 || blockBytes <= kNodeHeaderSize)
        return 0;
    return std::min<std::size_t>(keysPerBlock, (blockBytes - kNodeHeaderSize) / itemLength);
}

// An interior node needs four bytes beyond its entries, so it may hold one entry fewer than a
// leaf. With 122 bytes after the node header and entries of 12, a leaf fits 10, but an interior
// node has 118 bytes left and fits 9.
std::size_t Tag::interiorCapacity(std::uint32_t blockBytes) const
{
    if (itemLength == 0 || blockBytes <= kNodeHeaderSize + 4)
        return 0;
    return std::min<std::size_t>(keysPerBlock, (blockBytes - kNodeHeaderSize - 4) / itemLength);
}

// The number of bytes from the file's start that takes in every tag header. Handed to a later
// read(), it lets tagHeaderBytes serve all tags from that one read.
std::size_t MdxFile::prefetchFor() const
{
    std::uint64_t end = kHeaderPages * kPageSize;
    for (const Tag& t : m_tags)
        end = std::max<std::uint64_t>(end, std::uint64_t(t.headerPage) * kPageSize + kTagHeaderBytes);
    // When a tag header lies too far out, only the header pages are asked for, and the headers
    // beyond them cost one read each.
    return end <= kMaxPrefetch ? std::size_t(end) : kHeaderPages * kPageSize;
}

namespace {

// The file header's fields; the checks come after (checkFileHeader). entryLength: the tag
// entries' length the header gives.
Result<FileHeader> parseFileHeader(std::span<const std::uint8_t> head, const std::filesystem::path& path,
                                   std::uint8_t& entryLength)
{
    // The cursor is not tested after each field; finish() reports once at the end if any read ran
    // past the bytes. The fields hold unverified values until checkFileHeader has passed them.
    ByteCursor cursor(head);
    FileHeader header;
    cursor.seek(FileOffset::kPagesPerBlock);
    header.pagesPerBlock = cursor.u16();
    header.blockBytes = cursor.u16();
    cursor.seek(FileOffset::kTagEntryLength);
    entryLength = cursor.u8();
    cursor.seek(FileOffset::kTagsInUse);
    header.tagsInUse = cursor.u16();
    cursor.seek(FileOffset::kPageCount);
    header.pageCount = cursor.u32();
    header.firstFree = cursor.u32();
    HV_TRY_VOID(cursor.finish(path, ReasonId::MdxHeaderShort)); // in bounds: 544 bytes are there
    header.raw.assign(head.begin(), head.begin() + std::min<std::ptrdiff_t>(std::ssize(head), kPageSize));
    return header;
}

// The block size, the tag table and the page count as a post relies on them.
Result<void> checkFileHeader(const FileHeader& h, std::uint8_t entryLength, std::size_t headBytes,
                             std::uint64_t fileSize, const std::filesystem::path& path)
{
    // This check has to come first: the one on whole blocks below takes a remainder by
    // pagesPerBlock, which must not be zero. The two fields must agree, so 2 pages a block goes
    // only with 1024 bytes.
    if (h.pagesPerBlock == 0 || std::uint64_t(h.pagesPerBlock) * kPageSize != h.blockBytes ||
        h.blockBytes > kMaxBlockBytes)
        return tl::unexpected(damage(path, ReasonId::MdxBlockSize, FileOffset::kPagesPerBlock,
                                     "the block size (" + std::to_string(h.pagesPerBlock) + " pages, " +
                                         std::to_string(h.blockBytes) +
                                         " bytes) is not a whole number of 512-byte pages"));
    if (entryLength != kTagEntrySize)
        return tl::unexpected(damage(path, ReasonId::MdxTagEntryLength, FileOffset::kTagEntryLength,
                                     "a tag entry is said to be " + std::to_string(entryLength) + " bytes, not 32"));
    // Bounds the count before it is used to size the tag table and to judge the links between
    // tags.
    if (h.tagsInUse > kMaxTags)
        return tl::unexpected(
            damage(path, ReasonId::MdxTagCount, FileOffset::kTagsInUse,
                   "the index claims " + std::to_string(h.tagsInUse) + " tags, more than the 47 its tag table holds"));
    // An index without tags may have any page count here; the count matters only once there are
    // nodes and tag headers to place.
    if (h.pageCount < kHeaderPages && h.tagsInUse > 0)
        return tl::unexpected(
            damage(path, ReasonId::MdxPageCount, FileOffset::kPageCount,
                   "the page count " + std::to_string(h.pageCount) + " leaves no room past the header"));
    if (kTagTableOffset + std::size_t(h.tagsInUse) * kTagEntrySize > headBytes)
        return tl::unexpected(
            damage(path, ReasonId::MdxTagTableShort, headBytes, "the file ends inside its tag table"));
    // Every post allocates at the page count: one inside a block would put a node there, and
    // one that reaches past the file's end would grow the file to it, however far that is.
    const std::uint64_t pagesEnd = std::uint64_t(h.pageCount) * kPageSize;
    // One block of slack is allowed past the file's end. With 1024-byte blocks and a file of 10240
    // bytes, a count of 22 pages reaches byte 11264 and passes; a count of 24 does not.
    if (h.tagsInUse > 0 && pagesEnd > fileSize + h.blockBytes)
        return tl::unexpected(damage(path, ReasonId::MdxPageCountPastEnd, FileOffset::kPageCount,
                                     "the page count " + std::to_string(h.pageCount) + " reaches byte " +
                                         std::to_string(pagesEnd) + ", past the file's " + std::to_string(fileSize)));
    // Blocks are counted from the end of the header pages, not from page 0. With two pages a
    // block, 6 pages past the header is a whole number of blocks and 5 is not.
    if (h.tagsInUse > 0 && h.pageCount >= kHeaderPages && (h.pageCount - kHeaderPages) % h.pagesPerBlock != 0)
        return tl::unexpected(damage(path, ReasonId::MdxPageCountInsideBlock, FileOffset::kPageCount,
                                     "the page count " + std::to_string(h.pageCount) + " ends inside a block"));
    // Zero stands for an empty free chain. Otherwise the whole block starting at that page must
    // lie below the page count, not just its first page.
    if (h.firstFree != 0 && (h.firstFree < kHeaderPages || std::uint64_t(h.firstFree) + h.pagesPerBlock > h.pageCount))
        return tl::unexpected(damage(path, ReasonId::MdxFreePage, FileOffset::kFirstFree,
                                     "the first free page " + std::to_string(h.firstFree) + " lies outside the index"));
    return {};
}

// The tag table's entry index (from 0): the tag's name, its header's page and its links.
Result<Tag> readTagEntry(std::span<const std::uint8_t> head, std::size_t index, const FileHeader& h,
                         const std::filesystem::path& path)
{
    // The entry's fields are taken strictly in sequence, so each read here places the next one;
    // the key format byte is read only to step over it.
    const std::size_t at = kTagTableOffset + index * kTagEntrySize;
    ByteCursor entry(head, at);
    Tag tag;
    tag.headerPage = entry.u32();
    const auto name = entry.bytes(11);
    // The name field is 11 bytes and need not end in a NUL: when there is none, find returns the
    // end and all 11 are taken.
    tag.name = trimmed(std::string(reinterpret_cast<const char*>(name.data()),
                                   narrow<std::size_t>(std::find(name.begin(), name.end(), 0) - name.begin())));
    (void)entry.u8(); // key format in the table; the tag header's is the one used
    tag.left = entry.u8();
    tag.right = entry.u8();
    tag.parent = entry.u8();
    HV_TRY_VOID(entry.finish(path, ReasonId::MdxTagTableShort)); // in bounds: checked before
    if (tag.name.empty())
        return tl::unexpected(damage(path, ReasonId::MdxTagName, at + TagEntryOffset::kName,
                                     "tag " + std::to_string(index + 1) + " has no name"));
    // Links may run from 0 up to the tag count itself: with 3 tags, 3 passes and 4 is refused.
    if (tag.left > h.tagsInUse || tag.right > h.tagsInUse || tag.parent > h.tagsInUse)
        return tl::unexpected(damage(path, ReasonId::MdxTagTree, at + TagEntryOffset::kLeft,
                                     "tag " + tag.name + " links to a tag that does not exist"));
    return tag;
}

// A tag's header page lies inside the index, and shares its pages with no other tag's.
Result<void> checkTagHeaderPage(const Tag& tag, std::size_t index, const FileHeader& h, std::uint64_t fileSize,
                                std::span<const Tag> before, const std::filesystem::path& path)
{
    const std::uint64_t entryAt = kTagTableOffset + index * kTagEntrySize + TagEntryOffset::kHeaderPage;
    const std::uint64_t headerStart = std::uint64_t(tag.headerPage) * kPageSize;
    // Only the header's first page has to be inside the file here. If the rest is cut off, the
    // parsing that follows reports the field or expression that is missing.
    if (tag.headerPage < kHeaderPages || tag.headerPage >= h.pageCount || headerStart + kPageSize > fileSize)
        return tl::unexpected(damage(path, ReasonId::MdxTagHeaderPage, entryAt,
                                     "the header of tag " + tag.name + " (page " + std::to_string(tag.headerPage) +
                                         ") lies outside the index"));
    const std::uint32_t span = tagHeaderPages(h.pagesPerBlock);
    for (const Tag& other : before) {
        // Two runs of pages overlap when each starts before the other ends. With a span of 4,
        // headers at pages 20 and 23 clash while 20 and 24 do not. As before holds the tags read
        // earlier, each pair is compared once.
        if (tag.headerPage < other.headerPage + span && other.headerPage < tag.headerPage + span)
            return tl::unexpected(damage(path, ReasonId::MdxTagHeaderPage, entryAt,
                                         "tags " + other.name + " and " + tag.name + " share their header page"));
    }
    return {};
}

// A tag header's bytes: from what was read with the file header when it is there.
Result<std::vector<std::uint8_t>> tagHeaderBytes(IndexIo& io, std::span<const std::uint8_t> head,
                                                 std::uint64_t headerStart)
{
    // The prefetched bytes are used only if they hold the header entire; a header that straddles
    // their end is read anew in full.
    std::vector<std::uint8_t> bytes(kTagHeaderBytes);
    if (headerStart + kTagHeaderBytes <= head.size()) {
        std::copy_n(head.begin() + std::ptrdiff_t(headerStart), kTagHeaderBytes, bytes.begin());
    } else {
        HV_TRY(got, io.readAt(headerStart, bytes));
        // Shrunk to what was read, so that missing fields show up as missing and do not pass for
        // zeros.
        bytes.resize(got);
    }
    return bytes;
}

// The tag header's fields; its key type letter goes to type, checked after (checkTagKeys).
Result<void> parseTagHeader(Tag& tag, std::span<const std::uint8_t> bytes, char& type,
                            const std::filesystem::path& path)
{
    ByteCursor cursor(bytes);
    tag.rootPage = cursor.u32();
    tag.pagesUsed = cursor.u32();
    tag.keyFormat = cursor.u8();
    // The letter stays a plain char for now: it becomes a KeyType only after checkTagKeys has
    // found it to be one of the known ones.
    type = char(cursor.u8());
    cursor.seek(TagOffset::kKeyLength);
    tag.keyLength = cursor.u16();
    tag.keysPerBlock = cursor.u16();
    cursor.seek(TagOffset::kItemLength);
    tag.itemLength = cursor.u16();
    tag.serial = cursor.u8();
    cursor.seek(TagOffset::kUnique);
    const std::uint8_t uniqueFlag = cursor.u8();
    cursor.seek(TagOffset::kHasFilter);
    // Provisional: readTagExpressions clears this flag again if the FOR text turns out blank.
    tag.hasFilter = cursor.u8() != 0;
    tag.hasKeys = cursor.u8() != 0;
    cursor.seek(TagOffset::kFirstLeaf);
    tag.firstLeaf = cursor.u32();
    tag.lastLeaf = cursor.u32();
    HV_TRY_VOID(cursor.finish(path, ReasonId::MdxTagHeaderPage));
    tag.descending = (tag.keyFormat & kFormatDescending) != 0;
    // Either mark makes the tag unique, the separate byte or the bit in the key format.
    tag.unique = uniqueFlag != 0 || (tag.keyFormat & kFormatUnique) != 0;
    return {};
}

// The key's type and length, and entries and blocks that hold such keys. base: the tag
// header's byte in the file.
Result<void> checkTagKeys(Tag& tag, char type, std::uint32_t blockBytes, std::uint64_t base,
                          const std::filesystem::path& path)
{
    if (type != 'C' && type != 'N' && type != 'D')
        return tl::unexpected(damage(path, ReasonId::MdxKeyType, base + TagOffset::kKeyType,
                                     "tag " + tag.name + " has an unknown key type"));
    // The cast relies on the test just above; the length check below branches on the enum and
    // treats whatever is neither character nor numeric as a date.
    tag.keyType = KeyType(type);
    const bool lengthOk = tag.keyType == KeyType::Character ? tag.keyLength >= 1 && tag.keyLength <= 240
                          : tag.keyType == KeyType::Numeric ? tag.keyLength == kNumericKeyLength
                                                            : tag.keyLength == kDateKeyLength;
    if (!lengthOk)
        return tl::unexpected(
            damage(path, ReasonId::MdxKeyLength, base + TagOffset::kKeyLength,
                   "tag " + tag.name + " has keys of " + std::to_string(tag.keyLength) + " bytes, wrong for its type"));
    // An entry needs four bytes besides its key, so a 10-byte key needs entries of at least 14.
    // The second half asks that one entry and an interior node's four extra bytes fit a block.
    // Together with the check below it makes leafCapacity and interiorCapacity at least 1.
    if (tag.itemLength < tag.keyLength + 4u || kNodeHeaderSize + std::size_t(tag.itemLength) + 4 > blockBytes)
        return tl::unexpected(damage(path, ReasonId::MdxItemLength, base + TagOffset::kItemLength,
                                     "tag " + tag.name + " has entries of " + std::to_string(tag.itemLength) +
                                         " bytes, which do not fit its keys or its blocks"));
    // Measured against a leaf, without the interior node's four extra bytes, so interiorCapacity
    // may still come out below keysPerBlock.
    if (tag.keysPerBlock == 0 || kNodeHeaderSize + std::size_t(tag.keysPerBlock) * tag.itemLength > blockBytes)
        return tl::unexpected(damage(path, ReasonId::MdxKeysPerBlock, base + TagOffset::kKeysPerBlock,
                                     "tag " + tag.name + " claims " + std::to_string(tag.keysPerBlock) +
                                         " keys a block, more than a block holds"));
    return {};
}

// The key expression, and the FOR expression of a tag that has one (an empty one is none).
Result<void> readTagExpressions(Tag& tag, std::span<const std::uint8_t> bytes, std::uint64_t base,
                                const std::filesystem::path& path)
{
    // The NUL must lie within the field's own space, so a damaged expression cannot run on into
    // what follows it.
    auto keyText = terminatedText(bytes, TagOffset::kKeyExpression, TagOffset::kKeyExpressionSpace);
    if (!keyText || trimmed(*keyText).empty())
        return tl::unexpected(damage(path, ReasonId::MdxKeyExpression, base + TagOffset::kKeyExpression,
                                     "tag " + tag.name + " has no readable key expression"));
    // Kept as stored, blanks included; trimming served only to tell whether there is any text. The
    // FOR expression below is kept trimmed.
    tag.keyExpression = *keyText;
    // Without the flag the FOR field is not looked at, so leftover text there neither becomes a
    // filter nor counts as damage.
    if (!tag.hasFilter)
        return {};
    auto forText = terminatedText(bytes, TagOffset::kForExpression, TagOffset::kForExpressionSpace);
    if (!forText)
        return tl::unexpected(damage(path, ReasonId::MdxForExpression, base + TagOffset::kForExpression,
                                     "tag " + tag.name + " has no readable FOR expression"));
    tag.forExpression = trimmed(*forText);
    if (tag.forExpression.empty())
        tag.hasFilter = false;
    return {};
}

} // namespace

// The page number from the tag table is checked before anything is read there, and the header's
// fields before the expressions. m_tags must hold just the tags before index, since
// checkTagHeaderPage compares the new header with them; read() therefore adds each tag before it
// asks for the next.
Result<Tag> MdxFile::readTag(std::span<const std::uint8_t> head, std::size_t index) const
{
    const std::filesystem::path& path = m_io->path();
    HV_TRY(tag, readTagEntry(head, index, m_header, path));
    HV_TRY_VOID(checkTagHeaderPage(tag, index, m_header, m_fileSize, m_tags, path));
    const std::uint64_t headerStart = std::uint64_t(tag.headerPage) * kPageSize;
    HV_TRY(bytes, tagHeaderBytes(*m_io, head, headerStart));
    char type = 0;
    HV_TRY_VOID(parseTagHeader(tag, bytes, type, path));
    HV_TRY_VOID(checkTagKeys(tag, type, m_header.blockBytes, headerStart, path));
    HV_TRY_VOID(readTagExpressions(tag, bytes, headerStart, path));
    // Exactly one page is kept, filled up with zeros if less was read. tagHeaderPage builds on
    // these bytes when the header is written again.
    tag.rawHeader.assign(bytes.begin(), bytes.begin() + std::min<std::ptrdiff_t>(std::ssize(bytes), kPageSize));
    tag.rawHeader.resize(kPageSize, 0);
    return tag;
}

Result<MdxFile> MdxFile::read(IndexIo& io, std::size_t prefetch)
{
    MdxFile f;
    // Only a pointer is kept, so io must outlive the MdxFile for as long as it is used.
    f.m_io = &io;
    const auto& path = io.path();
    HV_TRY(size, io.size());
    f.m_fileSize = size;

    // However little the caller asks for, the header pages are read, and however much, no more
    // than kMaxPrefetch. A wrong hint changes the number of reads, not the result.
    std::vector<std::uint8_t> head(std::clamp<std::size_t>(prefetch, kHeaderPages * kPageSize, kMaxPrefetch));
    HV_TRY(got, io.readAt(0, head));
    // From here head.size() is what the file really gave, and the bounds checks on the tag table
    // go by it.
    head.resize(got);
    if (head.size() < kFileHeaderSize)
        return tl::unexpected(
            damage(path, ReasonId::MdxHeaderShort, head.size(), "the index is shorter than its 544-byte header"));
    std::uint8_t entryLength = 0;
    HV_TRY(header, parseFileHeader(head, path, entryLength));
    f.m_header = std::move(header);
    const FileHeader& h = f.m_header;
    HV_TRY_VOID(checkFileHeader(h, entryLength, head.size(), f.m_fileSize, path));
    // Done before the tags are read, so an index whose count lost a tag is refused as a whole and
    // not opened with fewer tags.
    HV_TRY_VOID(checkUncountedTags(io, head, h, f.m_fileSize));

    for (std::size_t i = 0; i < h.tagsInUse; ++i) {
        HV_TRY(tag, f.readTag(head, i));
        f.m_tags.push_back(std::move(tag));
    }
    // A loop of its own, after all tags are in: checkNodePage compares the root with every tag's
    // header, and a root may collide with the header of a tag later in the table. The offset
    // passed on is that of the root field, so the damage points there.
    for (const Tag& tag : f.m_tags)
        HV_TRY_VOID(f.checkNodePage(tag.rootPage, std::uint64_t(tag.headerPage) * kPageSize + TagOffset::kRoot));
    // The next post takes the free chain's first page for a node of its own.
    if (h.firstFree != 0 && (f.isTagHeaderPage(h.firstFree) || f.isRootPage(h.firstFree)))
        return tl::unexpected(
            damage(path, ReasonId::MdxFreePage, FileOffset::kFirstFree,
                   "the first free page " + std::to_string(h.firstFree) + " is a tag's header or root"));
    return f;
}

// Gives the first match in table order, or null. The pointer leads into m_tags, so it lasts only
// as long as that vector is neither changed nor destroyed.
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

// Whether a block starting at page would touch any tag's header. The two runs can differ in
// length: with one page a block, a header at page 20 still covers 20 and 21, so page 21 is a hit
// and page 22 is not.
bool MdxFile::isTagHeaderPage(std::uint32_t page) const
{
    const std::uint32_t span = tagHeaderPages(m_header.pagesPerBlock);
    // The sums are made in 64 bits so that a page number near the 32-bit limit does not wrap round
    // and miss an overlap.
    for (const Tag& t : m_tags)
        if (page < std::uint64_t(t.headerPage) + span && t.headerPage < std::uint64_t(page) + m_header.pagesPerBlock)
            return true;
    return false;
}

// For a page number taken from the file, before a node is read there; at is the byte that held the
// number, so the damage names the pointer and not its target.
Result<void> MdxFile::checkNodePage(std::uint32_t page, std::uint64_t at) const
{
    // Both limits are needed, because the page count may reach up to one block past the file's
    // end. This test also has to precede the one on block starts, where a page below the header's
    // would make the unsigned subtraction wrap.
    const bool inside = page >= kHeaderPages && std::uint64_t(page) + m_header.pagesPerBlock <= m_header.pageCount &&
                        std::uint64_t(page) * kPageSize + m_header.blockBytes <= m_fileSize;
    if (!inside)
        return tl::unexpected(
            damage(path(), ReasonId::MdxNodePage, at, "page " + std::to_string(page) + " lies outside the index"));
    // Blocks follow the header's pages one after another: a page inside a block is no node.
    if ((page - kHeaderPages) % m_header.pagesPerBlock != 0)
        return tl::unexpected(damage(path(), ReasonId::MdxNodePage, at,
                                     "page " + std::to_string(page) + " lies inside a block, not at its start"));
    if (isTagHeaderPage(page))
        return tl::unexpected(
            damage(path(), ReasonId::MdxNodePage, at, "page " + std::to_string(page) + " is a tag header, not a node"));
    return {};
}

// Starts from the page as it was read and overwrites only the root, the pages used, the serial,
// the keys flag and the first and last leaf. Whatever else the page held goes back unchanged, so a
// change to another field of Tag, such as its key length, is not written by this.
std::vector<std::uint8_t> MdxFile::tagHeaderPage(const Tag& tag) const
{
    std::vector<std::uint8_t> page = tag.rawHeader;
    // The stores below index into the page directly, so it must have its full length even for a
    // Tag whose rawHeader was never filled.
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

// Reads what is needed to define the tags anew, without testing block size, links, root pages or
// key lengths, so it can succeed where read() refuses the index. Tags are taken in table order up
// to the first entry that is not one; a tag that is there but cannot be read is an error, so that
// it is not silently left out.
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
    // With the count at 0 every entry falls under the stricter rule for uncounted ones: a
    // printable name and a header that holds a tag.
    if (counted > kMaxTags)
        counted = 0;
    // The pages a tag header may lie on: the count, or the file when the count is damaged.
    const std::uint32_t pageCount = std::uint32_t(std::min<std::uint64_t>(
        std::max<std::uint64_t>(loadLe32(head.data() + FileOffset::kPageCount), (size + kPageSize - 1) / kPageSize),
        UINT32_MAX));
    auto nameAt = [&](std::size_t i) {
        const auto bytes = std::span<const std::uint8_t>(head).subspan(
            kTagTableOffset + i * kTagEntrySize + TagEntryOffset::kName, 11);
        return trimmed(std::string(reinterpret_cast<const char*>(bytes.data()),
                                   std::size_t(std::find(bytes.begin(), bytes.end(), 0) - bytes.begin())));
    };
    // Only entries that lie whole within the bytes read are considered, so a file cut off inside
    // its table gives fewer slots and no read past the end.
    const std::size_t slots = std::min<std::size_t>(kMaxTags, (head.size() - kTagTableOffset) / kTagEntrySize);
    // Tells a gap in the table from a count that is too high. With 5 counted and names in entries
    // 1, 2 and 4, this becomes 4: the blank entry 3 is a tag that lost its name, while a blank
    // entry 5 just ends the list, unless its header holds a tag.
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
        d.name =
            trimmed(std::string(reinterpret_cast<const char*>(nameBytes.data()),
                                std::size_t(std::find(nameBytes.begin(), nameBytes.end(), 0) - nameBytes.begin())));
        // A tag: a counted entry with a name (as the reader takes it), or one past the count
        // whose name starts with a letter and whose header holds a tag. A count past the
        // entries that name a tag is the count's damage, not a tag's; an entry whose header
        // holds a tag but whose name is gone is a tag whose definition cannot be read.
        HV_TRY(holds, headerHoldsATag(io, page, pageCount, size));
        // A counted entry needs no more than some name, even one with an odd first character; an
        // uncounted one must start with a printable character and, by the test below, have a
        // header that holds a tag.
        const bool named = i < counted ? !d.name.empty() : namesATag(entry);
        if (!named && i < counted && (holds || i < namedCounted))
            return tl::unexpected(damage(path, ReasonId::MdxTagName, at + TagEntryOffset::kName,
                                         "tag " + std::to_string(i + 1) + " has no name"));
        // The first entry that is no tag ends the list, and entries after it are not examined.
        if (!named || (i >= counted && !holds))
            break;
        const std::uint64_t start = std::uint64_t(page) * kPageSize;
        // Reached with a bad page only by a counted entry, since an uncounted one has already had
        // its header read. The header need only reach the end of the key expression's field to be
        // usable here.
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
        // The size is tested because the read may have stopped before this byte. With the flag off
        // or a blank text, forExpression stays empty, which means no filter.
        if (th.size() > TagOffset::kHasFilter && th[TagOffset::kHasFilter] != 0) {
            const auto filter = terminatedText(th, TagOffset::kForExpression, TagOffset::kForExpressionSpace);
            if (!filter)
                return tl::unexpected(damage(path, ReasonId::MdxForExpression, start + TagOffset::kForExpression,
                                             "tag " + d.name + " has no readable FOR expression"));
            d.forExpression = trimmed(*filter);
        }
        const std::uint8_t format = th[TagOffset::kKeyFormat];
        // The flags are worked out as in parseTagHeader, so a tag built again from this definition
        // keeps its order and its uniqueness.
        d.descending = (format & kFormatDescending) != 0;
        d.unique = th[TagOffset::kUnique] != 0 || (format & kFormatUnique) != 0;
        defs.push_back(std::move(d));
    }
    // An empty list is a valid answer only for an index that counts no tags; if some are counted,
    // returning none would pass their loss off as success.
    if (defs.empty() && counted > 0)
        return tl::unexpected(
            damage(path, ReasonId::MdxTagName, kTagTableOffset + TagEntryOffset::kName,
                   "the header counts " + std::to_string(counted) + " tags, but the tag table names none"));
    return defs;
}

} // namespace dbase::mdx
