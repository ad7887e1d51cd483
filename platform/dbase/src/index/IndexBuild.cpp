#include "file/LocalTime.h"
#include "IndexBuild.h"
#include "dbase/Narrow.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <numeric>
#include <utility>
#include <atomic>
#include <system_error>
#include <thread>

#include "EntrySort.h"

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

std::uint16_t itemLengthFor(std::size_t keyLength) { return std::uint16_t((keyLength + 4 + 3) / 4 * 4); }

// Links of the tag-name tree: each tag after the first is placed under the earlier ones
// by name, smaller to the left.
void nameTree(const std::vector<TagDefinition>& tags, std::vector<std::uint8_t>& left, std::vector<std::uint8_t>& right,
              std::vector<std::uint8_t>& parent)
{
    const std::size_t n = tags.size();
    left.assign(n, 0);
    right.assign(n, 0);
    parent.assign(n, 0);
    for (std::size_t i = 1; i < n; ++i) {
        std::size_t at = 0;
        while (true) {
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

void sortEntries(SortedEntries& entries, std::size_t keyLength, KeyType type, bool descending, bool unique)
{
    const KeyOrder order{type, descending};
    const std::size_t n = entries.records.size();
    // The sort keeps the order of equal keys, which must be the records' order.
    if (!std::is_sorted(entries.records.begin(), entries.records.end())) {
        std::vector<std::uint32_t> byRecord(n);
        std::iota(byRecord.begin(), byRecord.end(), 0u);
        std::stable_sort(byRecord.begin(), byRecord.end(),
                         [&](std::uint32_t a, std::uint32_t b) { return entries.records[a] < entries.records[b]; });
        SortedEntries inOrder;
        inOrder.keys.resize(entries.keys.size());
        inOrder.records.resize(n);
        for (std::size_t k = 0; k < n; ++k) {
            std::memcpy(inOrder.keys.data() + k * keyLength, entries.keys.data() + byRecord[k] * keyLength, keyLength);
            inOrder.records[k] = entries.records[byRecord[k]];
        }
        entries = std::move(inOrder);
    }
    std::vector<SortItem> items, scratch;
    sortItems(entries.keys.data(), entries.records.data(), n, keyLength, order, items, scratch);
    std::vector<SortItem>().swap(scratch);
    SortedEntries out;
    out.keys.resize(entries.keys.size());
    out.records.reserve(n);
    std::uint8_t* to = out.keys.data();
    for (const SortItem& item : items) {
        keyOfItem(item, entries.keys.data(), keyLength, order, to);
        if (unique && !out.records.empty() &&
            order.compareKeys(std::span(to - keyLength, keyLength), std::span(to, keyLength)) == 0)
            continue;
        to += keyLength;
        out.records.push_back(item.record);
    }
    out.keys.resize(std::size_t(to - out.keys.data()));
    entries = std::move(out);
}

namespace {

// Entries in memory as a source.
class MemorySource final : public EntrySource {
public:
    MemorySource(const SortedEntries& entries, std::size_t keyLength)
        : m_entries(entries)
        , m_keyLength(keyLength)
    {
    }
    std::uint64_t count() const override { return m_entries.records.size(); }
    Result<bool> next(const std::uint8_t*& key, std::uint32_t& record) override
    {
        if (m_at == m_entries.records.size())
            return false;
        key = m_entries.keys.data() + m_at * m_keyLength;
        record = m_entries.records[m_at++];
        return true;
    }

private:
    const SortedEntries& m_entries;
    std::size_t m_keyLength;
    std::size_t m_at = 0;
};

// Blocks go out in runs of consecutive pages, 16 KB a write: a tag of ten million entries
// is a hundred thousand blocks. Not more a write, since the system may keep what one
// write wrote as one unit of its cache, and every later one-block write of a post into
// such a unit costs the whole unit (a 1 MB write made each later block write about five
// times dearer on Linux's ext4). Each level of a tree has its own, its nodes being one
// stretch of pages.
struct RunWriter {
    IndexIo* io = nullptr;
    std::vector<std::uint8_t> pending;
    std::uint64_t start = 0;
    Result<void> put(std::uint64_t offset, std::span<const std::uint8_t> bytes)
    {
        if (!pending.empty() && offset != start + pending.size())
            HV_TRY_VOID(flush());
        if (pending.empty())
            start = offset;
        pending.insert(pending.end(), bytes.begin(), bytes.end());
        return pending.size() >= kWriteRun ? flush() : Result<void>{};
    }
    Result<void> flush()
    {
        if (pending.empty())
            return {};
        auto w = io->writeAt(start, pending);
        pending.clear();
        return w;
    }
};

// Nodes at each level of a tag's tree, leaves first, the root's level last: leaves full but
// the last; above them up to fan children a node, never a node with a single child (the
// last two nodes of a level share what would leave one).
std::size_t takeAt(std::uint64_t size, std::uint64_t at, std::size_t fan)
{
    std::size_t take = std::size_t(std::min<std::uint64_t>(fan, size - at));
    if (size - at - take == 1)
        --take; // leave two for the last node rather than one
    return take;
}

std::vector<std::uint64_t> levelSizes(std::uint64_t entries, std::size_t keysPerNode)
{
    std::vector<std::uint64_t> sizes{entries == 0 ? 1 : (entries + keysPerNode - 1) / keysPerNode};
    while (sizes.back() > 1) {
        const std::uint64_t size = sizes.back();
        std::uint64_t nodes = 0;
        for (std::uint64_t at = 0; at < size; ++nodes)
            at += takeAt(size, at, keysPerNode + 1);
        sizes.push_back(nodes);
    }
    return sizes;
}

// One tag's tree as its entries come: the node being filled at each level, written to its
// page once full.
class TreeWriter {
public:
    TreeWriter(IndexIo& io, std::uint64_t entries, std::size_t keyLength, std::uint32_t firstPage)
        : m_keyLength(keyLength)
        , m_itemLength(itemLengthFor(keyLength))
        , m_keysPerNode((kNewBlockBytes - kNodeHeaderSize - 4) / m_itemLength)
        , m_pagesPerNode(kNewBlockBytes / kPageSize)
        , m_entries(entries)
    {
        const auto sizes = levelSizes(entries, m_keysPerNode);
        std::uint32_t page = firstPage;
        for (std::size_t k = 0; k < sizes.size(); ++k) {
            Level l;
            l.children = k == 0 ? entries : sizes[k - 1];
            l.firstPage = page;
            l.block.assign(kNewBlockBytes, 0);
            l.lastKey.assign(keyLength, 0);
            l.runs.io = &io;
            page += narrow<std::uint32_t>(sizes[k]) * m_pagesPerNode;
            m_levels.push_back(std::move(l));
        }
        m_nodes = (page - firstPage) / m_pagesPerNode;
    }

    std::size_t keysPerBlock() const { return m_keysPerNode; }
    std::uint32_t nodes() const { return m_nodes; }
    std::uint32_t firstLeaf() const { return m_levels[0].firstPage; }
    std::uint32_t lastLeaf() const
    {
        return m_levels[0].firstPage +
               (narrow<std::uint32_t>(levelSizes(m_entries, m_keysPerNode)[0]) - 1) * m_pagesPerNode;
    }
    std::uint32_t root() const { return m_root; }

    Result<void> add(const std::uint8_t* key, std::uint32_t record)
    {
        Level& leaf = m_levels[0];
        if (leaf.have == 0) {
            leaf.take = std::size_t(std::min<std::uint64_t>(m_keysPerNode, leaf.children - leaf.done));
            startNode(leaf, std::uint32_t(leaf.take));
        }
        std::uint8_t* item = leaf.block.data() + kNodeHeaderSize + leaf.have * m_itemLength;
        storeLe32(item, record);
        std::memcpy(item + 4, key, m_keyLength);
        if (++leaf.have == leaf.take) {
            std::memcpy(leaf.lastKey.data(), key, m_keyLength);
            return endNode(0);
        }
        return {};
    }

    // After the last entry.
    Result<void> finish()
    {
        if (m_entries == 0) {
            startNode(m_levels[0], 0);
            HV_TRY_VOID(endNode(0));
        }
        for (Level& l : m_levels)
            HV_TRY_VOID(l.runs.flush());
        return {};
    }

private:
    struct Level {
        std::uint64_t children = 0; // entries or nodes below, over the level
        std::uint64_t done = 0;     // of them in nodes written
        std::uint32_t firstPage = 0;
        std::uint32_t written = 0;
        std::size_t take = 0, have = 0;
        std::vector<std::uint8_t> block;
        std::vector<std::uint8_t> lastKey;
        RunWriter runs;
    };

    void startNode(Level& l, std::uint32_t count)
    {
        std::fill(l.block.begin(), l.block.end(), 0);
        storeLe32(l.block.data(), count);
    }

    // Writes level k's node and hands it to the level above.
    Result<void> endNode(std::size_t k)
    {
        Level& l = m_levels[k];
        const std::uint32_t page = l.firstPage + l.written * m_pagesPerNode;
        HV_TRY_VOID(l.runs.put(std::uint64_t(page) * kPageSize, l.block));
        ++l.written;
        l.done += l.take;
        l.have = 0;
        if (k + 1 == m_levels.size()) {
            m_root = page;
            return {};
        }
        return addChild(k + 1, page, l.lastKey);
    }

    Result<void> addChild(std::size_t k, std::uint32_t page, const std::vector<std::uint8_t>& lastKey)
    {
        Level& l = m_levels[k];
        if (l.have == 0) {
            l.take = takeAt(l.children, l.done, m_keysPerNode + 1);
            startNode(l, std::uint32_t(l.take - 1));
        }
        std::uint8_t* item = l.block.data() + kNodeHeaderSize + l.have * m_itemLength;
        storeLe32(item, page);
        if (++l.have < l.take) {
            std::memcpy(item + 4, lastKey.data(), m_keyLength);
            return {};
        }
        // The right-most child: its page alone; its last key is the node's.
        std::memcpy(l.lastKey.data(), lastKey.data(), m_keyLength);
        return endNode(k);
    }

    std::size_t m_keyLength;
    std::size_t m_itemLength;
    std::size_t m_keysPerNode;
    std::uint32_t m_pagesPerNode;
    std::uint64_t m_entries;
    std::vector<Level> m_levels;
    std::uint32_t m_nodes = 0;
    std::uint32_t m_root = 0;
};

// What a tag's written tree is.
struct TreeDone {
    std::uint32_t nodes = 0, firstLeaf = 0, lastLeaf = 0, root = 0;
};

// Writes the tree of one tag from its entries, its nodes from firstPage on.
Result<void> writeTree(IndexIo& io, const TagDefinition& def, EntrySource& source, std::uint32_t firstPage,
                       TreeDone& done)
{
    const std::uint64_t count = source.count();
    TreeWriter tree(io, count, def.keyLength, firstPage);
    std::uint64_t given = 0;
    for (;;) {
        const std::uint8_t* key = nullptr;
        std::uint32_t record = 0;
        HV_TRY(more, source.next(key, record));
        if (!more)
            break;
        if (++given > count)
            break;
        HV_TRY_VOID(tree.add(key, record));
    }
    if (given != count)
        return fail(ErrorCode::ValueRefused, ReasonId::IndexDefinition,
                    "The entries of tag " + def.name + " are not as many as counted.");
    HV_TRY_VOID(tree.finish());
    done = {tree.nodes(), tree.firstLeaf(), tree.lastLeaf(), tree.root()};
    return {};
}

// The links of the tag-name tree, by tag (nameTree).
struct TagLinks {
    std::vector<std::uint8_t> left, right, parent;
};

// A new index's blocks: 1 KB, two pages.
constexpr std::uint32_t kNewPagesPerBlock = kNewBlockBytes / kPageSize;

// Keys a node of a new index holds, for keys of that length (an interior node keeps room
// for its right-most child).
std::size_t newKeysPerNode(std::size_t keyLength)
{
    return (kNewBlockBytes - kNodeHeaderSize - 4) / itemLengthFor(keyLength);
}

// What a tag header and the tag table can hold: names, key lengths and expressions.
Result<void> checkDefinitions(const std::vector<TagDefinition>& tags, std::size_t sourceCount)
{
    if (tags.size() > kMaxTags)
        return fail(ErrorCode::ValueRefused, ReasonId::IndexDefinition, "An index holds at most 47 tags.");
    if (sourceCount != tags.size())
        return fail(ErrorCode::ValueRefused, ReasonId::IndexDefinition, "Every tag needs its entries.");
    for (const TagDefinition& def : tags) {
        if (def.name.empty() || def.name.size() > 10)
            return fail(ErrorCode::ValueRefused, ReasonId::IndexDefinition,
                        "A tag name has 1 to 10 characters: \"" + def.name + "\".");
        const std::size_t expectLength = def.keyType == KeyType::Character ? def.keyLength
                                         : def.keyType == KeyType::Numeric ? kNumericKeyLength
                                                                           : kDateKeyLength;
        if (def.keyLength != expectLength || def.keyLength == 0 || def.keyLength > kMaxCharacterKeyLength)
            return fail(ErrorCode::ValueRefused, ReasonId::IndexDefinition,
                        "Tag " + def.name + " has a key length its type does not allow.");
        if (def.keyExpression.empty() || def.keyExpression.size() >= TagOffset::kKeyExpressionSpace ||
            def.forExpression.size() >= TagOffset::kForExpressionSpace)
            return fail(ErrorCode::ValueRefused, ReasonId::IndexDefinition,
                        "An expression of tag " + def.name + " is too long for a tag header.");
    }
    return {};
}

// The file header's page and the tag table after it, the tag entries still blank.
std::vector<std::uint8_t> newFileHeader(std::string_view tableName, std::size_t tagCount, const Today& date)
{
    std::vector<std::uint8_t> head(kHeaderPages * kPageSize, 0);
    head[FileOffset::kVersion] = 2;
    head[FileOffset::kCreated] = date.year;
    head[FileOffset::kCreated + 1] = date.month;
    head[FileOffset::kCreated + 2] = date.day;
    for (std::size_t i = 0; i < tableName.size() && i < 15; ++i)
        head[FileOffset::kTableName + i] = std::uint8_t(std::toupper(static_cast<unsigned char>(tableName[i])));
    storeLe16(&head[FileOffset::kPagesPerBlock], std::uint16_t(kNewPagesPerBlock));
    storeLe16(&head[FileOffset::kBlockBytes], std::uint16_t(kNewBlockBytes));
    head[FileOffset::kProduction] = 1;
    head[FileOffset::kTagSlots] = 48;
    head[FileOffset::kTagEntryLength] = kTagEntrySize;
    storeLe16(&head[FileOffset::kTagsInUse], narrow<std::uint16_t>(tagCount));
    head[FileOffset::kMarker] = 0x1B;
    head[FileOffset::kUpdated] = date.year;
    head[FileOffset::kUpdated + 1] = date.month;
    head[FileOffset::kUpdated + 2] = date.day;
    return head;
}

// Every tag's nodes have their pages before any is written, so that the trees may be
// written at once: the first page of each tag's nodes, from nextPage on, which ends past
// the last.
Result<std::vector<std::uint32_t>> allocateTrees(const std::vector<TagDefinition>& tags,
                                                 const std::vector<EntrySource*>& sources, std::uint32_t& nextPage)
{
    std::vector<std::uint32_t> firstPages;
    for (std::size_t tag = 0; tag < tags.size(); ++tag) {
        firstPages.push_back(nextPage);
        const auto sizes = levelSizes(sources[tag]->count(), newKeysPerNode(tags[tag].keyLength));
        const std::uint64_t nodes = std::accumulate(sizes.begin(), sizes.end(), std::uint64_t(0));
        if (nextPage + nodes * kNewPagesPerBlock > std::uint64_t(UINT32_MAX))
            return fail(ErrorCode::ValueRefused, ReasonId::IndexDefinition, "The index would pass 2 TB.");
        nextPage += narrow<std::uint32_t>(nodes) * kNewPagesPerBlock;
    }
    return firstPages;
}

// Each tag's tree, its leaves and then its interior levels, on up to threads threads.
Result<std::vector<TreeDone>> writeTrees(IndexIo& io, const std::vector<TagDefinition>& tags,
                                         const std::vector<EntrySource*>& sources,
                                         const std::vector<std::uint32_t>& firstPages, unsigned threads)
{
    std::vector<TreeDone> trees(tags.size());
    std::vector<Result<void>> written(tags.size());
    std::atomic<std::size_t> nextTag{0};
    const auto work = [&] {
        for (std::size_t tag; (tag = nextTag.fetch_add(1)) < tags.size();)
            written[tag] = writeTree(io, tags[tag], *sources[tag], firstPages[tag], trees[tag]);
    };
    std::vector<std::thread> pool;
    for (unsigned thread = 1; thread < std::min<std::size_t>(threads, tags.size()); ++thread) {
        try {
            pool.emplace_back(work);
        } catch (const std::system_error&) {
            break; // the others take its tags
        }
    }
    work();
    for (auto& thread : pool)
        thread.join();
    for (auto& result : written)
        HV_TRY_VOID(result);
    return trees;
}

// A tag's header: its definition and where its tree lies.
std::vector<std::uint8_t> newTagHeader(const TagDefinition& def, const TreeDone& tree, std::uint64_t entries,
                                       const Today& date)
{
    std::vector<std::uint8_t> header(kTagHeaderBytes, 0);
    storeLe32(&header[TagOffset::kRoot], tree.root);
    storeLe32(&header[TagOffset::kPagesUsed], tree.nodes * kNewPagesPerBlock);
    header[TagOffset::kKeyFormat] =
        std::uint8_t(0x10 | (def.descending ? kFormatDescending : 0) | (def.unique ? kFormatUnique : 0));
    header[TagOffset::kKeyType] = std::uint8_t(def.keyType);
    header[TagOffset::kMarker] = 0x1B;
    storeLe16(&header[TagOffset::kKeyLength], narrow<std::uint16_t>(def.keyLength));
    storeLe16(&header[TagOffset::kKeysPerBlock], narrow<std::uint16_t>(newKeysPerNode(def.keyLength)));
    storeLe16(&header[TagOffset::kSecondaryType], def.keyType == KeyType::Date ? 1 : 0);
    storeLe16(&header[TagOffset::kItemLength], itemLengthFor(def.keyLength));
    header[TagOffset::kSerial] = 1;
    header[TagOffset::kUnique] = def.unique ? 1 : 0;
    std::memcpy(&header[TagOffset::kKeyExpression], def.keyExpression.data(), def.keyExpression.size());
    header[TagOffset::kHasFilter] = def.forExpression.empty() ? 0 : 1;
    header[TagOffset::kHasKeys] = entries > 0 ? 1 : 0;
    storeLe32(&header[TagOffset::kFirstLeaf], tree.firstLeaf);
    storeLe32(&header[TagOffset::kLastLeaf], tree.lastLeaf);
    header[TagOffset::kDate] = date.year;
    header[TagOffset::kDate + 1] = date.month;
    header[TagOffset::kDate + 2] = date.day;
    header[TagOffset::kFieldKey] = def.fieldKey && def.forExpression.empty() ? 1 : 0;
    std::memcpy(&header[TagOffset::kForExpression], def.forExpression.data(), def.forExpression.size());
    return header;
}

// The tag table's entry of tag number tag (from 0): where its header is, its name, its links.
void writeTagEntry(std::vector<std::uint8_t>& head, std::size_t tag, std::uint32_t headerPage, const TagDefinition& def,
                   const TagLinks& links)
{
    std::uint8_t* entry = &head[kTagTableOffset + tag * kTagEntrySize];
    storeLe32(entry + TagEntryOffset::kHeaderPage, headerPage);
    std::memcpy(entry + TagEntryOffset::kName, def.name.data(), def.name.size());
    entry[TagEntryOffset::kKeyFormat] = 0x10;
    entry[TagEntryOffset::kLeft] = links.left[tag];
    entry[TagEntryOffset::kRight] = links.right[tag];
    entry[TagEntryOffset::kParent] = links.parent[tag];
    entry[TagEntryOffset::kMarker] = 0x02;
    entry[TagEntryOffset::kKeyType] = std::uint8_t(def.keyType);
}

} // namespace

Result<void> writeIndex(IndexIo& io, std::string_view tableName, const std::vector<TagDefinition>& tags,
                        const std::vector<SortedEntries>& entries)
{
    if (entries.size() != tags.size())
        return fail(ErrorCode::ValueRefused, ReasonId::IndexDefinition, "Every tag needs its entries.");
    std::vector<MemorySource> sources;
    sources.reserve(tags.size());
    std::vector<EntrySource*> pointers;
    for (std::size_t i = 0; i < tags.size(); ++i) {
        if (entries[i].keys.size() != entries[i].records.size() * tags[i].keyLength)
            return fail(ErrorCode::ValueRefused, ReasonId::IndexDefinition,
                        "The entries of tag " + tags[i].name + " do not match its key length.");
        sources.emplace_back(entries[i], tags[i].keyLength);
        pointers.push_back(&sources.back());
    }
    return writeIndex(io, tableName, tags, pointers);
}

// The trees first, then the tag headers, and the file header last: until it is written, the
// file names no tag.
Result<void> writeIndex(IndexIo& io, std::string_view tableName, const std::vector<TagDefinition>& tags,
                        const std::vector<EntrySource*>& sources, unsigned threads)
{
    HV_TRY_VOID(checkDefinitions(tags, sources.size()));
    const Today date = today();
    std::vector<std::uint8_t> head = newFileHeader(tableName, tags.size(), date);
    // Every tag header right after the file header and the tag table, the nodes after them:
    // a writer re-reads all of those headers before each post, and so reads them at once.
    std::uint32_t nextPage = kHeaderPages + narrow<std::uint32_t>(tags.size()) * kNewPagesPerBlock;
    HV_TRY(firstPages, allocateTrees(tags, sources, nextPage));
    HV_TRY(trees, writeTrees(io, tags, sources, firstPages, threads));

    TagLinks links;
    nameTree(tags, links.left, links.right, links.parent);
    RunWriter runs;
    runs.io = &io;
    for (std::size_t tag = 0; tag < tags.size(); ++tag) {
        const std::uint32_t headerPage = kHeaderPages + narrow<std::uint32_t>(tag) * kNewPagesPerBlock;
        HV_TRY_VOID(runs.put(std::uint64_t(headerPage) * kPageSize,
                             newTagHeader(tags[tag], trees[tag], sources[tag]->count(), date)));
        writeTagEntry(head, tag, headerPage, tags[tag], links);
    }
    storeLe32(&head[FileOffset::kPageCount], nextPage);
    HV_TRY_VOID(runs.flush());
    HV_TRY_VOID(io.writeAt(0, head));
    return io.sync();
}

} // namespace dbase::mdx
