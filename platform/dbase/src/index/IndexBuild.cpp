/*
 * Builds a complete index file from key entries held in memory. sortEntries() puts the entries of
 * one tag in key order and, for a unique tag, drops repeated keys; writeIndex() then packs each
 * tag's entries into leaves and builds the levels above them from the bottom up. Entries must be
 * sorted before they are written, because writeIndex() checks sizes but not order. Pages are
 * handed out by one running counter, and each header is written only when the page numbers it
 * holds are known, with the file header last.
 */
#include "../LocalTime.h"
#include "IndexBuild.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <numeric>
#include <utility>

#include "MdxFile.h"
#include "dbase/Try.h"

namespace dbase::mdx {

namespace {

// The limit is tested after a block has been added, so one write can exceed it by less than a
// block.
constexpr std::size_t kWriteRun = 16 * 1024;

// The date as the headers store it, one byte each. The year counts from 1900, so 2024 is 124.
struct Today {
    std::uint8_t year, month, day;
};

Today today()
{
    const std::time_t now = std::time(nullptr);
    const std::tm local = localTime(now);
    // tm_mon runs from 0 to 11, hence the + 1; tm_year already counts from 1900.
    return {std::uint8_t(local.tm_year), std::uint8_t(local.tm_mon + 1), std::uint8_t(local.tm_mday)};
}

std::uint16_t itemLengthFor(std::size_t keyLength)
{
    // Four bytes for the record or page number plus the key, rounded up to a multiple of four. A
    // key of 10 gives 17 / 4 * 4 = 16, one of 12 also 16, and one of 13 gives 20.
    return std::uint16_t((keyLength + 4 + 3) / 4 * 4);
}

// Links of the tag-name tree: each tag after the first is placed under the earlier ones
// by name, smaller to the left.
void nameTree(const std::vector<TagDefinition>& tags, std::vector<std::uint8_t>& left,
              std::vector<std::uint8_t>& right, std::vector<std::uint8_t>& parent)
{
    const std::size_t n = tags.size();
    // The links are tag numbers counted from 1, so that 0 can mean "none". They fit in a byte
    // because writeIndex() limits the number of tags before it calls this.
    left.assign(n, 0);
    right.assign(n, 0);
    parent.assign(n, 0);
    for (std::size_t i = 1; i < n; ++i) {
        std::size_t at = 0;
        while (true) {
            // Walks down from the first tag until it finds a free link. For the names B, A, C this
            // gives left[0] = 2 and right[0] = 3, and both later tags have parent 1. An equal name
            // goes to the right.
            auto& link = tags[i].name < tags[at].name ? left[at] : right[at];
            if (link == 0) {
                link = std::uint8_t(i + 1);
                parent[i] = std::uint8_t(at + 1);
                break;
            }
            at = link - 1u;
        }
    }
}

} // namespace

// Sorts one tag's entries and replaces them with the result. keys holds keyLength bytes per entry,
// in the same order as records, and the two must match on entry. With unique set, only the first
// entry of each group of equal keys stays.
void sortEntries(SortedEntries& entries, std::size_t keyLength, KeyType type, bool descending, bool unique)
{
    const KeyOrder order{type, descending};
    const std::size_t n = entries.records.size();
    // Entries are numbered with 32 bits here and in Item, which halves the size of the index array
    // but limits how many entries one tag can sort.
    std::vector<std::uint32_t> idx(n);
    std::iota(idx.begin(), idx.end(), 0u);
    auto keyOf = [&](std::uint32_t i) {
        return std::span<const std::uint8_t>(entries.keys.data() + std::size_t(i) * keyLength, keyLength);
    };
    if (type == KeyType::Character) {
        // C keys compare as bytes: their first eight bytes as one big-endian number decide
        // most comparisons without touching the keys again, which is what a sort of ten
        // million entries spends its time on.
        struct Item {
            std::uint64_t prefix;
            std::uint32_t index;
            std::uint32_t record;
        };
        const std::size_t head = std::min<std::size_t>(keyLength, 8);
        std::vector<Item> items(n);
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::uint8_t* k = entries.keys.data() + std::size_t(i) * keyLength;
            std::uint64_t p = 0;
            // Shorter keys are filled with zero bytes at the low end: "AB" becomes
            // 0x4142000000000000. As all keys of a tag have one length, the filling cannot make
            // different keys equal.
            for (std::size_t b = 0; b < 8; ++b)
                p = p << 8 | (b < head ? k[b] : 0);
            // Inverting all bits reverses the order of the prefixes, so one ascending sort serves
            // both directions.
            items[i] = {descending ? ~p : p, i, entries.records[i]};
        }
        // A stable radix sort by the prefix (16 bits a pass, a pass skipped where every
        // entry has the same digit), then each run of one prefix put in order by the rest of
        // its keys and the record numbers, unless the input order already gives it.
        {
            std::vector<Item> other(n);
            std::vector<std::size_t> count(std::size_t(1) << 16);
            // Runs from the lowest 16 bits to the highest. Each pass keeps the order of equal
            // digits, so the work of the earlier passes survives, and four passes order all 64
            // bits.
            for (int shift = 0; shift < 64; shift += 16) {
                std::fill(count.begin(), count.end(), 0);
                for (const Item& it : items)
                    ++count[(it.prefix >> shift) & 0xFFFF];
                // If the first entry's digit was counted n times, every entry has it and the pass
                // would change nothing.
                if (n > 0 && count[(items[0].prefix >> shift) & 0xFFFF] == n)
                    continue;
                std::size_t at = 0;
                // Turns counts into starting positions: 3, 0, 2 becomes 0, 3, 3. The copy below
                // then advances each position as it places entries.
                for (auto& c : count)
                    at += std::exchange(c, at);
                for (const Item& it : items)
                    other[count[(it.prefix >> shift) & 0xFFFF]++] = it;
                // After each pass that ran, items holds the newest order, so a skipped pass needs
                // no special handling.
                items.swap(other);
            }
        }
        // Used only among entries with the same prefix, so it starts at the ninth byte. Descending
        // order turns the keys around but not the record numbers, which rise within equal keys
        // either way.
        auto less = [&](const Item& a, const Item& b) {
            if (keyLength > 8) {
                const int c = std::memcmp(entries.keys.data() + std::size_t(a.index) * keyLength + 8,
                                          entries.keys.data() + std::size_t(b.index) * keyLength + 8, keyLength - 8);
                if (c != 0)
                    return descending ? c > 0 : c < 0;
            }
            return a.record < b.record;
        };
        // For keys of up to eight bytes an equal prefix is an equal key, so only record numbers
        // remain to be ordered. If they came in ascending, the stable passes have kept them so.
        if (keyLength > 8 || !std::is_sorted(entries.records.begin(), entries.records.end())) {
            for (std::size_t a = 0; a < n;) {
                std::size_t b = a + 1;
                while (b < n && items[b].prefix == items[a].prefix)
                    ++b;
                if (b - a > 1)
                    std::sort(items.begin() + std::ptrdiff_t(a), items.begin() + std::ptrdiff_t(b), less);
                a = b;
            }
        }
        if (keyLength <= 8) {
            // The whole key is in the prefix: the entries come out without a look at the
            // keys again (a gather from ten million places is most of a sort's time).
            SortedEntries out;
            // Sized in full beforehand because to points into this buffer, and growing it would
            // leave that pointer dangling. The unused end is cut off after the loop.
            out.keys.resize(entries.keys.size());
            out.records.reserve(n);
            std::uint8_t* to = out.keys.data();
            for (std::size_t k = 0; k < n; ++k) {
                // Undoes the inversion, so the bytes written are those of the original key.
                const std::uint64_t p = descending ? ~items[k].prefix : items[k].prefix;
                std::uint8_t key[8];
                for (std::size_t b = 0; b < 8; ++b)
                    key[b] = std::uint8_t(p >> (8 * (7 - b)));
                // The key kept last ends at to, so stepping back keyLength finds it. Equal keys
                // are neighbours here, and the one kept has the lowest record number.
                if (unique && !out.records.empty() && std::memcmp(to - keyLength, key, keyLength) == 0)
                    continue;
                std::memcpy(to, key, keyLength);
                to += keyLength;
                out.records.push_back(items[k].record);
            }
            out.keys.resize(std::size_t(to - out.keys.data()));
            entries = std::move(out);
            return;
        }
        // Longer keys are not fully in the prefix, so only the order is carried over and the keys
        // are copied from entries below.
        for (std::size_t k = 0; k < n; ++k)
            idx[k] = items[k].index;
    } else {
        // Keys that are not Character go through KeyOrder, which is given the record numbers along
        // with the keys; their bytes are not compared as plain text.
        std::sort(idx.begin(), idx.end(), [&](std::uint32_t a, std::uint32_t b) {
            return order.compare(keyOf(a), entries.records[a], keyOf(b), entries.records[b]) < 0;
        });
    }
    SortedEntries out;
    out.keys.resize(entries.keys.size());
    out.records.reserve(n);
    std::uint8_t* to = out.keys.data();
    for (std::size_t k = 0; k < n; ++k) {
        const std::uint32_t i = idx[k];
        if (unique && !out.records.empty() && order.compareKeys(std::span(to - keyLength, keyLength), keyOf(i)) == 0)
            continue;
        // Reads from the old entries, which therefore stay untouched until the move at the end.
        std::memcpy(to, entries.keys.data() + std::size_t(i) * keyLength, keyLength);
        to += keyLength;
        out.records.push_back(entries.records[i]);
    }
    out.keys.resize(std::size_t(to - out.keys.data()));
    entries = std::move(out);
}

// Writes the file from scratch: for each tag its nodes and then its header, and after all tags the
// file header. entries[i] belongs to tags[i] and must already be sorted for that tag's direction.
// A tag is checked when its turn comes, so a refusal can follow writes for earlier tags, but it
// comes before the file header is written.
Result<void> writeIndex(IndexIo& io, std::string_view tableName, const std::vector<TagDefinition>& tags,
                        const std::vector<SortedEntries>& entries)
{
    if (tags.size() > kMaxTags)
        return fail(ErrorCode::ValueRefused, ReasonId::IndexDefinition, "An index holds at most 47 tags.");
    if (entries.size() != tags.size())
        return fail(ErrorCode::ValueRefused, ReasonId::IndexDefinition, "Every tag needs its entries.");
    const std::uint32_t bs = kNewBlockBytes;
    const std::uint16_t ppb = std::uint16_t(bs / kPageSize);
    const Today date = today();
    // Every tag header right after the file header and the tag table, the nodes after them:
    // a writer re-reads all of those headers before each post, and so reads them at once.
    std::uint32_t nextPage = kHeaderPages + std::uint32_t(tags.size()) * ppb;

    std::vector<std::uint8_t> head(kHeaderPages * kPageSize, 0);
    head[FileOffset::kVersion] = 2;
    head[FileOffset::kCreated] = date.year;
    head[FileOffset::kCreated + 1] = date.month;
    head[FileOffset::kCreated + 2] = date.day;
    // The name is cut to 15 bytes; what is left of its space stays zero from the buffer's initial
    // fill.
    for (std::size_t i = 0; i < tableName.size() && i < 15; ++i)
        head[FileOffset::kTableName + i] = std::uint8_t(std::toupper(static_cast<unsigned char>(tableName[i])));
    storeLe16(&head[FileOffset::kPagesPerBlock], ppb);
    storeLe16(&head[FileOffset::kBlockBytes], std::uint16_t(bs));
    head[FileOffset::kProduction] = 1;
    head[FileOffset::kTagSlots] = 48;
    head[FileOffset::kTagEntryLength] = kTagEntrySize;
    storeLe16(&head[FileOffset::kTagsInUse], std::uint16_t(tags.size()));
    head[FileOffset::kMarker] = 0x1B;
    head[FileOffset::kUpdated] = date.year;
    head[FileOffset::kUpdated + 1] = date.month;
    head[FileOffset::kUpdated + 2] = date.day;

    std::vector<std::uint8_t> left, right, parent;
    nameTree(tags, left, right, parent);

    // Blocks go out in runs of consecutive pages, 16 KB a write: a tag of ten million entries
    // is a hundred thousand blocks. Not more a write, since the system may keep what one
    // write wrote as one unit of its cache, and every later one-block write of a post into
    // such a unit costs the whole unit (a 1 MB write made each later block write about five
    // times dearer on Linux's ext4).
    struct RunWriter {
        IndexIo& io;
        std::vector<std::uint8_t> pending;
        std::uint64_t start = 0;
        Result<void> put(std::uint64_t offset, std::span<const std::uint8_t> bytes)
        {
            // Blocks that do not follow on from the pending ones force those out first. This
            // happens when a tag header goes to its reserved place near the front and again when
            // the next tag's nodes begin.
            if (!pending.empty() && offset != start + pending.size())
                HV_TRY_VOID(flush());
            if (pending.empty())
                start = offset;
            // The bytes are copied, which lets the caller reuse its block buffer at once.
            pending.insert(pending.end(), bytes.begin(), bytes.end());
            return pending.size() >= kWriteRun ? flush() : Result<void>{};
        }
        Result<void> flush()
        {
            if (pending.empty())
                return {};
            auto w = io.writeAt(start, pending);
            // Cleared whether or not the write succeeded; the error goes back to the caller, which
            // stops there.
            pending.clear();
            return w;
        }
    } runs{io, {}, 0};

    for (std::size_t ti = 0; ti < tags.size(); ++ti) {
        const TagDefinition& def = tags[ti];
        const SortedEntries& es = entries[ti];
        if (def.name.empty() || def.name.size() > 10)
            return fail(ErrorCode::ValueRefused, ReasonId::IndexDefinition, "A tag name has 1 to 10 characters: \"" + def.name + "\".");
        // Only Character keys choose their length. The other types have a fixed one, and the
        // definition must state exactly that.
        const std::size_t expectLength = def.keyType == KeyType::Character ? def.keyLength
                                         : def.keyType == KeyType::Numeric ? kNumericKeyLength
                                                                           : kDateKeyLength;
        if (def.keyLength != expectLength || def.keyLength == 0 || def.keyLength > kMaxCharacterKeyLength)
            return fail(ErrorCode::ValueRefused, ReasonId::IndexDefinition, "Tag " + def.name + " has a key length its type does not allow.");
        // Requiring less than the full space leaves at least one zero byte after each expression
        // in the header. The FOR expression may be empty, the key expression may not.
        if (def.keyExpression.empty() || def.keyExpression.size() >= TagOffset::kKeyExpressionSpace ||
            def.forExpression.size() >= TagOffset::kForExpressionSpace)
            return fail(ErrorCode::ValueRefused, ReasonId::IndexDefinition, "An expression of tag " + def.name + " is too long for a tag header.");
        // The leaf loop copies keys by position without further checks, so a mismatch here would
        // make it read past the end.
        if (es.keys.size() != es.records.size() * def.keyLength)
            return fail(ErrorCode::ValueRefused, ReasonId::IndexDefinition, "The entries of tag " + def.name + " do not match its key length.");

        const std::uint16_t il = itemLengthFor(def.keyLength);
        // The four bytes taken off hold the right-most child of an interior node, which has a page
        // number but no key. Leaves use the same limit.
        const std::size_t kpb = (bs - kNodeHeaderSize - 4) / il;
        const std::uint32_t headerPage = kHeaderPages + std::uint32_t(ti) * ppb;
        std::uint32_t nodes = 0;

        auto writeBlock = [&](std::uint32_t page, const std::vector<std::uint8_t>& block) -> Result<void> {
            return runs.put(std::uint64_t(page) * kPageSize, block);
        };
        // Leaves, full but the last.
        struct Child {
            // A finished node as the level above needs to see it: where it is, and the last key in
            // sort order beneath it.
            std::uint32_t page;
            std::vector<std::uint8_t> lastKey;
        };
        std::vector<Child> level;
        const std::size_t count = es.records.size();
        std::vector<std::uint8_t> block(bs);
        std::size_t at = 0;
        // Runs once even without entries, so an empty tag still gets one empty leaf, which is its
        // first leaf, last leaf and root. With kpb 10, 25 entries give leaves of 10, 10 and 5.
        do {
            const std::size_t take = std::min(kpb, count - at);
            // The buffer is used for every node, so a part-filled block would otherwise carry
            // items of the one before.
            std::fill(block.begin(), block.end(), 0);
            storeLe32(block.data(), std::uint32_t(take));
            for (std::size_t k = 0; k < take; ++k) {
                std::uint8_t* item = block.data() + kNodeHeaderSize + k * il;
                storeLe32(item, es.records[at + k]);
                std::memcpy(item + 4, es.keys.data() + (at + k) * def.keyLength, def.keyLength);
            }
            const std::uint32_t page = nextPage;
            nextPage += ppb;
            ++nodes;
            HV_TRY_VOID(writeBlock(page, block));
            std::vector<std::uint8_t> last;
            if (take > 0)
                last.assign(es.keys.begin() + std::ptrdiff_t((at + take - 1) * def.keyLength),
                            es.keys.begin() + std::ptrdiff_t((at + take) * def.keyLength));
            level.push_back({page, std::move(last)});
            at += take;
        } while (at < count);
        // Taken now because level is replaced as soon as the next level up is built.
        const std::uint32_t firstLeaf = level.front().page, lastLeaf = level.back().page;
        // Interior levels: up to kpb keys and one right-most child each; never a node with
        // a single child.
        while (level.size() > 1) {
            std::vector<Child> up;
            const std::size_t fan = kpb + 1;
            std::size_t i = 0;
            while (i < level.size()) {
                std::size_t take = std::min(fan, level.size() - i);
                // With room for 11 children and 12 to place, taking 11 would leave one alone;
                // taking 10 leaves two. This needs blocks that hold at least two keys.
                if (level.size() - i - take == 1)
                    --take; // leave two for the last node rather than one
                std::fill(block.begin(), block.end(), 0);
                // The stored count is of keys, one less than the children. Three leaves give a
                // root with count 2, two items and a last page number after them.
                storeLe32(block.data(), std::uint32_t(take - 1));
                for (std::size_t k = 0; k + 1 < take; ++k) {
                    std::uint8_t* item = block.data() + kNodeHeaderSize + k * il;
                    storeLe32(item, level[i + k].page);
                    std::memcpy(item + 4, level[i + k].lastKey.data(), def.keyLength);
                }
                storeLe32(block.data() + kNodeHeaderSize + (take - 1) * il, level[i + take - 1].page);
                const std::uint32_t page = nextPage;
                nextPage += ppb;
                ++nodes;
                HV_TRY_VOID(writeBlock(page, block));
                // The last child's key was not written in this node; it moves up to separate this
                // node from its right neighbour.
                up.push_back({page, level[i + take - 1].lastKey});
                i += take;
            }
            level = std::move(up);
        }
        const std::uint32_t root = level.front().page;

        std::vector<std::uint8_t> th(kTagHeaderBytes, 0);
        storeLe32(&th[TagOffset::kRoot], root);
        // Counts the pages of this tag's nodes only, not those of its header.
        storeLe32(&th[TagOffset::kPagesUsed], nodes * ppb);
        th[TagOffset::kKeyFormat] = std::uint8_t(0x10 | (def.descending ? kFormatDescending : 0) |
                                                 (def.unique ? kFormatUnique : 0));
        th[TagOffset::kKeyType] = std::uint8_t(def.keyType);
        th[TagOffset::kMarker] = 0x1B;
        storeLe16(&th[TagOffset::kKeyLength], std::uint16_t(def.keyLength));
        storeLe16(&th[TagOffset::kKeysPerBlock], std::uint16_t(kpb));
        storeLe16(&th[TagOffset::kSecondaryType], def.keyType == KeyType::Date ? 1 : 0);
        storeLe16(&th[TagOffset::kItemLength], il);
        th[TagOffset::kSerial] = 1;
        th[TagOffset::kUnique] = def.unique ? 1 : 0;
        std::memcpy(&th[TagOffset::kKeyExpression], def.keyExpression.data(), def.keyExpression.size());
        th[TagOffset::kHasFilter] = def.forExpression.empty() ? 0 : 1;
        th[TagOffset::kHasKeys] = count > 0 ? 1 : 0;
        storeLe32(&th[TagOffset::kFirstLeaf], firstLeaf);
        storeLe32(&th[TagOffset::kLastLeaf], lastLeaf);
        th[TagOffset::kDate] = date.year;
        th[TagOffset::kDate + 1] = date.month;
        th[TagOffset::kDate + 2] = date.day;
        // A tag with a FOR expression is never marked as a plain field key, whatever its
        // definition says.
        th[TagOffset::kFieldKey] = def.fieldKey && def.forExpression.empty() ? 1 : 0;
        std::memcpy(&th[TagOffset::kForExpression], def.forExpression.data(), def.forExpression.size());
        // The header can only be written now, as the root and the leaf pages were unknown before.
        // It goes to the slot set aside for this tag ahead of all nodes.
        HV_TRY_VOID(writeBlock(headerPage, th));

        std::uint8_t* entry = &head[kTagTableOffset + ti * kTagEntrySize];
        storeLe32(entry + TagEntryOffset::kHeaderPage, headerPage);
        // The name was limited to 10 bytes above and is not terminated here; the rest of its space
        // is already zero.
        std::memcpy(entry + TagEntryOffset::kName, def.name.data(), def.name.size());
        entry[TagEntryOffset::kKeyFormat] = 0x10;
        entry[TagEntryOffset::kLeft] = left[ti];
        entry[TagEntryOffset::kRight] = right[ti];
        entry[TagEntryOffset::kParent] = parent[ti];
        entry[TagEntryOffset::kMarker] = 0x02;
        entry[TagEntryOffset::kKeyType] = std::uint8_t(def.keyType);
    }
    // nextPage is now the first page not handed out, which equals the number of pages in the file.
    storeLe32(&head[FileOffset::kPageCount], nextPage);
    // Sends out what is still below the 16 KB limit. It must come before the file header, whose
    // tag table points to these blocks.
    HV_TRY_VOID(runs.flush());
    HV_TRY_VOID(io.writeAt(0, head));
    return io.sync();
}

} // namespace dbase::mdx
