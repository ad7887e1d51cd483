#pragma once
// Changes to the tags of one index, planned in memory and written in one crash-safe pass:
// insert and remove entries (a tag's B-tree splits full nodes, grows a new root when the root
// splits, drops a leaf a removal empties from its parent, collapses a root left with one
// child, and keeps every interior key the last key of its child), then commit() writes the
// changed nodes to fresh pages, makes the allocations durable, switches each changed tag's
// header with one write and frees the replaced pages last (see PageStore.h).
//
// Before anything is planned, every node on the path is checked as it is read (entry count,
// page bounds, kind of node for its depth, keys in order, the depth limit), and so are the
// pages between them (TreeGuard.h: no cycle, no node shared, no root of a tag for a child,
// no live page taken for a new node). An entry to
// remove that is not there, or one to insert that already is, is Damaged with rule
// "mdx-stale": the index does not match the table and must be rebuilt. Nothing reaches the
// file before commit(); dropping a transaction leaves the file and the MdxFile as they were.
// After a failed commit() the file is consistent but the MdxFile may not be: read it again.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "MdxFile.h"
#include "Node.h"
#include "PageStore.h"
#include "TreeGuard.h"

namespace dbase::mdx {

class IndexCache;

class IndexTransaction {
public:
    // With a cache, nodes it holds are not read again, and the nodes read and written are
    // remembered (see IndexCache.h; the caller keeps it valid).
    IndexTransaction(MdxFile& file, PageStore& store, IndexCache* cache = nullptr);

    Result<void> insert(std::size_t tag, std::span<const std::uint8_t> key, std::uint32_t record);
    Result<void> remove(std::size_t tag, std::span<const std::uint8_t> key, std::uint32_t record);
    // The lowest record number the tag holds under key, or nullopt.
    Result<std::optional<std::uint32_t>> lowestWithKey(std::size_t tag, std::span<const std::uint8_t> key);
    // Whether the tag (as planned so far) holds exactly this entry.
    Result<bool> holds(std::size_t tag, std::span<const std::uint8_t> key, std::uint32_t record);

    // Nothing to write when no change was planned.
    Result<void> commit();

    // A leaf read so far (without a cache) holding a record past `records`: its tag and
    // that record.
    std::optional<std::pair<std::size_t, std::uint32_t>> recordReadPast(std::uint32_t records) const;
    // Reads the tag's root and every child of it, each checked as a post checks the nodes
    // on its path, and the children's keys within the range the root gives them.
    Result<void> readTopOfTree(std::size_t tag);
    // Every child of every live interior node read so far (without a cache) has one parent:
    // Damaged (MdxNodeShared, or MdxNodeOtherTag across tags) at a child two nodes point at.
    // For a look that has read a few paths of each tag and may have seen both parents.
    Result<void> checkChildrenOfWhatWasRead() const;

private:
    struct Step {
        Node node;
        std::size_t child = 0;
    };
    struct TagState {
        std::uint32_t root = 0;
        int height = 0; // 0 until measured
        std::int64_t pagesDelta = 0;
        bool touched = false;
    };
    struct Fresh {
        std::size_t tag = 0;
        Node node;
    };

    Result<TagState*> state(std::size_t tag);
    // The node planned or live at page. The pointer holds until the next load.
    Result<const Node*> load(std::size_t tag, std::uint32_t page, bool leaf, std::uint64_t at);
    // A live node read from the file (or the cache); expectLeaf as for decodeNode.
    Result<const Node*> readLive(std::size_t tag, std::uint32_t page, std::optional<bool> expectLeaf);
    Result<std::vector<Step>> descend(std::size_t tag, std::span<const std::uint8_t> key, std::uint32_t record);
    Result<std::size_t> chooseChild(std::size_t tag, const Node& node, int depth, std::span<const std::uint8_t> key,
                                    std::uint32_t record);
    // Leaf children from..to-1 of node that lie in one run of pages (as a rebuild writes
    // them) are read with one read, and the cache learns the last record of each (the
    // blocks are kept until the commit, for the leaf the search then takes); nothing
    // when they do not, when the cache holds all but two of them (or their last records),
    // or when the read fails (the search then reads, and reports, what it needs).
    void learnLastRecords(std::size_t tag, const Node& node, std::size_t from, std::size_t to);
    static constexpr std::size_t kMaxLearnedLeaves = 16; // the search reads one at a time above
    Result<std::optional<std::uint32_t>> lastRecordOf(std::size_t tag, std::uint32_t page, int depth);
    std::uint32_t put(std::size_t tag, Node node);
    void drop(std::size_t tag, std::uint32_t page);
    Error stale(const Tag& tag, std::span<const std::uint8_t> key, std::uint32_t record, const char* what) const;
    bool isFresh(std::uint32_t page) const { return m_fresh.count(page) != 0; }
    // After a commit: the last record under each node it wrote (see IndexCache::lastRecord),
    // so that placing an entry among children that end in the same key needs no read of a
    // subtree this writer has just written. real maps provisional pages to the written ones.
    void rememberLastRecords(const std::map<std::uint32_t, std::uint32_t>& real);
    // The commit's steps. Real pages for the planned nodes (by provisional page); each
    // touched tag's first and last leaves; the planned nodes written, durable; the tag
    // headers pointed at them, durable; the pages no tag points at freed; and what was
    // planned forgotten, what was written kept in the cache.
    using RealPages = std::map<std::uint32_t, std::uint32_t>;
    using LeafEdges = std::map<std::size_t, std::pair<std::uint32_t, std::uint32_t>>;
    // A node's page as committed: the real page for a provisional one, a live one as it is.
    static std::uint32_t realPage(const RealPages& real, std::uint32_t page);
    Result<RealPages> placeFresh();
    Result<LeafEdges> findEdges(const RealPages& real);
    Result<void> writeFresh(const RealPages& real);
    Result<void> pointTags(const RealPages& real, const LeafEdges& edges);
    Result<void> freeDead();
    void startAfresh(const RealPages& real);
    Result<std::uint32_t> edgeLeaf(std::size_t tag, std::uint32_t root, int height, bool right,
                                   const std::map<std::uint32_t, std::uint32_t>& real);

    // The parent at page (a live node; fresh ones are copies of checked live ones) points at
    // child; at: the byte that holds the pointer.
    Result<void> noteChild(std::size_t tag, std::uint32_t parent, std::uint32_t child, std::uint64_t at);

    MdxFile& m_file;
    PageStore& m_store;
    IndexCache* m_cache = nullptr;
    TreeGuard m_guard; // what the plan has seen of the trees
    std::map<std::size_t, TagState> m_tags;
    std::map<std::uint32_t, Fresh> m_fresh;           // nodes planned, by provisional page number
    std::map<std::uint32_t, Node> m_loaded;           // live nodes read so far (a post walks each path
                                                      // more than once: remove, insert, look-ups)
    std::map<std::uint32_t, std::size_t> m_loadedTag; // the tag each was read for
    std::vector<std::uint32_t> m_dead;                // live pages the plan replaces
    std::vector<std::uint8_t> m_block;                // a block as read
    std::vector<std::uint8_t> m_run;                  // the blocks learnLastRecords read, from page
    std::uint32_t m_runFirst = 0;                     // m_runFirst on, until the commit
    std::uint32_t m_nextProvisional = kProvisionalBase;

    static constexpr std::uint32_t kProvisionalBase = 0xF0000000u;
};

// How a change of one record reaches one tag. old/now: the record's key in the tag before
// and after (nullopt when the tag's FOR clause leaves it out). A unique tag holds the
// lowest-numbered record of each key: lowestOther(key, record) must give the lowest record
// other than `record` whose key (in the table as it will be) is key, for when the record
// that held a key gives it up.
using LowestOther =
    std::function<Result<std::optional<std::uint32_t>>(std::span<const std::uint8_t> key, std::uint32_t excluding)>;
Result<void> applyKeyChange(IndexTransaction& txn, const Tag& tag, std::size_t tagIndex,
                            const std::optional<std::vector<std::uint8_t>>& old,
                            const std::optional<std::vector<std::uint8_t>>& now, std::uint32_t record,
                            const LowestOther& lowestOther);

} // namespace dbase::mdx
