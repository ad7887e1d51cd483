/*
 * Plans changes to the tags' trees in memory and writes them beside the live nodes: a changed node
 * gets a provisional number in m_fresh, and the live page it replaces goes to m_dead. descend()
 * gives the path from root to leaf as copies; insert() and remove() change the leaf, then put()
 * the path again from the bottom up, ending in a new root in the tag's TagState. Reads look in
 * m_fresh first, then in the cache or m_loaded, then in the store, while m_guard notes the links
 * followed. commit() places and writes the nodes, syncs, switches the tag headers, syncs again,
 * and then frees the dead pages. That order keeps a tag's header pointing at a whole tree
 * throughout.
 */
#include "IndexTransaction.h"

#include <algorithm>
#include <optional>
#include <set>
#include <utility>

#include "read/Damage.h"
#include "IndexCache.h"
#include "dbase/Try.h"

namespace dbase::mdx {

namespace {

using Key = std::vector<std::uint8_t>;

// First position in a leaf whose entry is not below (key, record).
std::size_t lowerBound(const KeyOrder& order, const Node& leaf, std::span<const std::uint8_t> key, std::uint32_t record)
{
    // Halving search. With entries (A,3), (A,7), (B,1) and (A,5) sought, the middle (A,7) is not
    // below it, (A,3) is, and the answer is 1. When the whole leaf is below, the answer is
    // leaf.size(), so callers compare it with the size before they read the entry there.
    std::size_t lo = 0, hi = leaf.size();
    while (lo < hi) {
        const std::size_t mid = (lo + hi) / 2;
        if (order.compare(leaf.key(mid), leaf.pointers[mid], key, record) < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// The node must hold an entry: on an empty one size() - 1 would wrap round.
Key lastKey(const Node& n)
{
    const auto k = n.key(n.size() - 1);
    return Key(k.begin(), k.end());
}

// A node that grew past what a block holds, split in two: the pages of both halves and the
// left one's last key, for the parent.
struct ChildSplit {
    // Both pages are numbers put() gave, so they are provisional until commit() places the nodes.
    std::uint32_t left = 0;
    Key leftMax;
    std::uint32_t right = 0;
};

// The right half of a leaf that holds too many entries; the leaf keeps the left half.
Node splitLeaf(Node& leaf)
{
    // Rounded up: 11 entries leave 6 on the left and 5 on the right. From two entries on neither
    // half is empty, which lastKey() on the left half relies on.
    const std::size_t half = (leaf.size() + 1) / 2;
    Node right;
    right.leaf = true;
    right.keyLength = leaf.keyLength;
    right.pointers.assign(leaf.pointers.begin() + std::ptrdiff_t(half), leaf.pointers.end());
    // The keys lie end to end in one byte array, so entry half begins at half * keyLength: with
    // 10-byte keys and half 3, the bytes from 30 on move.
    right.keys.assign(leaf.keys.begin() + std::ptrdiff_t(half * leaf.keyLength), leaf.keys.end());
    leaf.pointers.resize(half);
    leaf.keys.resize(half * leaf.keyLength);
    return right;
}

// The right half of an interior node that holds too many children; the node keeps the left
// half, its last child now its right-most, whose key goes to leftMax.
Node splitInterior(Node& node, Key& leftMax)
{
    // size() counts the children that have a key; the right-most child has none and comes on top.
    // Size 5 is six children: half is 3, the right node gets pointers 3 and 4 and the old
    // right-most, the left node keeps pointers 0 and 1 with pointer 2 as its right-most.
    const std::size_t half = (node.size() + 1) / 2; // the left node keeps half children
    Node right;
    right.leaf = false;
    right.keyLength = node.keyLength;
    right.pointers.assign(node.pointers.begin() + std::ptrdiff_t(half), node.pointers.end());
    right.keys.assign(node.keys.begin() + std::ptrdiff_t(half * node.keyLength), node.keys.end());
    right.right = node.right;
    // Key and pointer half - 1 are taken before the resizes below cut them off. The key is not
    // lost: it moves to the parent as the left node's separator.
    leftMax = Key(node.key(half - 1).begin(), node.key(half - 1).end());
    node.right = node.pointers[half - 1];
    node.pointers.resize(half - 1);
    node.keys.resize((half - 1) * node.keyLength);
    return right;
}

// The parent's child at index, written again: at page, or split in two.
void relinkChild(Node& parent, std::size_t index, const std::optional<ChildSplit>& split, std::uint32_t page)
{
    // The separator can stay as it is: the child was chosen because its separator is not below the
    // new key, or because it is the right-most and has none.
    if (!split) {
        parent.setChild(index, page);
        return;
    }
    const std::size_t children = parent.size();
    if (index < children) {
        // Copied before setKey() writes over it. The old separator still bounds the right half,
        // while the left half gets its own last key: a child under 40 that splits after 30 becomes
        // two children, under 30 and 40.
        const Key oldKey(parent.key(index).begin(), parent.key(index).end());
        parent.pointers[index] = split->left;
        parent.setKey(index, split->leftMax);
        parent.insert(index + 1, split->right, oldKey);
    } else {
        // The right-most child has no key to change: its left half becomes the last child with a
        // key, and its right half takes the right-most place.
        parent.insert(children, split->left, split->leftMax);
        parent.right = split->right;
    }
}

} // namespace

// The cache may be null. Nodes read are then kept in m_loaded for this transaction, and
// chooseChild() has no remembered last records to go by.
IndexTransaction::IndexTransaction(MdxFile& file, PageStore& store, IndexCache* cache)
    : m_file(file)
    , m_store(store)
    , m_cache(cache)
    , m_guard(file.path())
{
    // The guard is given the roots before the first read; startAfresh() gives them again once a
    // commit has moved them.
    std::vector<std::uint32_t> roots;
    for (const Tag& t : m_file.tags())
        roots.push_back(t.rootPage);
    m_guard.setRoots(std::move(roots));
}

Result<void> IndexTransaction::noteChild(std::size_t tag, std::uint32_t parent, std::uint32_t child, std::uint64_t at)
{
    // Links of planned nodes are left out. A planned node repeats most links of the live node it
    // replaces, so a child they share would seem to have two parents.
    if (isFresh(parent) || parent >= kProvisionalBase)
        return {};
    return m_guard.reference(tag, parent, child, at);
}

Result<void> IndexTransaction::checkChildrenOfWhatWasRead() const
{
    // Which tag each node was read for: its page is in the file's trees once.
    TreeGuard guard(m_file.path());
    // Goes by m_loaded, which readLive() fills when there is no cache, so this suits a transaction
    // made without one, as in sampleRecords(). With a cache there would be nothing to look at.
    std::vector<std::uint32_t> roots;
    for (const Tag& t : m_file.tags())
        roots.push_back(t.rootPage);
    guard.setRoots(std::move(roots));
    for (const auto& [page, node] : m_loaded) {
        if (node.leaf)
            continue;
        const std::size_t tag = m_loadedTag.count(page) ? m_loadedTag.at(page) : 0;
        const std::size_t itemLength = m_file.tags()[tag].itemLength;
        // Up to and including size(), since child(size()) is the right-most child. The last
        // argument is the link's own place in the file, for the error to name.
        for (std::size_t i = 0; i <= node.size(); ++i)
            HV_TRY_VOID(guard.reference(tag, page, node.child(i),
                                        std::uint64_t(page) * kPageSize + kNodeHeaderSize + i * itemLength));
    }
    return {};
}

std::optional<std::pair<std::size_t, std::uint32_t>> IndexTransaction::recordReadPast(std::uint32_t records) const
{
    // Record numbers start at 1, so in a table of 100 records an entry for 100 is in range and 101
    // is past the end. The answer is the first such entry met, not the lowest or the highest. Like
    // the check above, it sees the nodes in m_loaded.
    for (const auto& [page, node] : m_loaded)
        if (node.leaf)
            for (std::uint32_t r : node.pointers)
                if (r > records)
                    return std::pair{m_loadedTag.count(page) ? m_loadedTag.at(page) : 0, r};
    return std::nullopt;
}

Result<void> IndexTransaction::readTopOfTree(std::size_t tag)
{
    // state() has walked the left edge by now, so the height is known and load() can be told
    // whether a leaf is due: at the root when the height is 1, right below it when the height is
    // 2.
    HV_TRY(st, state(tag));
    const int height = st->height;
    const Tag& t = m_file.tags()[tag];
    HV_TRY(loaded, load(tag, st->root, height == 1, std::uint64_t(t.headerPage) * kPageSize + TagOffset::kRoot));
    // A copy, because the loop goes on using the root's keys while it loads the children.
    const Node root = *loaded;
    if (root.leaf)
        return {};
    // Child i may hold keys from separator i - 1 to separator i, both included, since entries with
    // one key can run on into the next child. With separators 10 and 20, child 0 has just the
    // upper limit 10, child 1 lies within 10 to 20, and child 2, the right-most, has just the
    // lower limit 20.
    const KeyOrder order = t.order();
    for (std::size_t i = 0; i <= root.size(); ++i) {
        const std::uint64_t at = std::uint64_t(root.page) * kPageSize + kNodeHeaderSize + i * t.itemLength;
        HV_TRY_VOID(noteChild(tag, root.page, root.child(i), at));
        HV_TRY(child, load(tag, root.child(i), height == 2, at));
        if (child->empty())
            continue;
        if ((i > 0 && order.compareKeys(child->key(0), root.key(i - 1)) < 0) ||
            (i < root.size() && order.compareKeys(child->key(child->size() - 1), root.key(i)) > 0))
            return tl::unexpected(
                damage(m_file.path(), ReasonId::MdxSeparator, std::uint64_t(child->page) * kPageSize,
                       "a node of tag " + t.name + " holds keys outside the range its parent gives it"));
    }
    return {};
}

// Makes the error and leaves returning it to the caller. what is the verb between the tag and the
// record, as in "already holds" or "holds no entry of".
Error IndexTransaction::stale(const Tag& tag, std::span<const std::uint8_t> key, std::uint32_t record,
                              const char* what) const
{
    return damage(m_file.path(), ReasonId::MdxStale, std::uint64_t(tag.headerPage) * kPageSize,
                  "tag " + tag.name + " " + what + " record " + std::to_string(record) + " under " +
                      describeKey(tag.keyType, key) + "; the index no longer matches the table");
}

Result<IndexTransaction::TagState*> IndexTransaction::state(std::size_t tag)
{
    if (tag >= m_file.tags().size())
        return fail(ErrorCode::Io, ReasonId::IndexDefinition, "No such tag in the index.");
    // Set up once a tag: later calls get the entry with the root and height the planned changes
    // have given it, not those in the tag header. put(), drop(), chooseChild() and lastRecordOf()
    // look the entry up with at(), so state() must have run before them; descend() sees to that.
    auto [it, fresh] = m_tags.try_emplace(tag);
    TagState& s = it->second;
    if (!fresh)
        return &s;
    const Tag& t = m_file.tags()[tag];
    s.root = t.rootPage;
    // The height from the left edge; every path must end in a leaf at the same depth.
    std::uint32_t page = t.rootPage;
    std::uint64_t at = std::uint64_t(t.headerPage) * kPageSize + TagOffset::kRoot;
    // A left edge that leads back to a page already passed stops at the repeat and gets the same
    // error as a tree that is too deep.
    std::set<std::uint32_t> seen;
    for (int depth = 0;; ++depth) {
        if (depth >= kMaxDepth || !seen.insert(page).second) {
            // Each failure takes the entry out again. Left in, it would look finished to the next
            // call, which would return it without a valid height.
            m_tags.erase(it);
            return tl::unexpected(damage(m_file.path(), ReasonId::MdxDepth, at,
                                         "tag " + t.name + " is deeper than " + std::to_string(kMaxDepth) + " levels"));
        }
        // No kind is asked for: whether the node is a leaf is what this walk finds out. A root
        // that is a leaf gives height 1.
        auto n = readLive(tag, page, std::nullopt);
        if (!n) {
            m_tags.erase(it);
            return tl::unexpected(n.error());
        }
        if ((*n)->leaf) {
            s.height = depth + 1;
            break;
        }
        const std::uint32_t parent = page;
        at = std::uint64_t(page) * kPageSize + kNodeHeaderSize;
        page = (*n)->child(0);
        if (auto r = noteChild(tag, parent, page, at); !r) {
            m_tags.erase(it);
            return tl::unexpected(r.error());
        }
    }
    return &s;
}

// The pointer leads into m_fresh, the cache or m_loaded. Callers that read further nodes while
// they still need this one take a copy first. at is the place of the link that led here.
Result<const Node*> IndexTransaction::load(std::size_t tag, std::uint32_t page, bool leaf, std::uint64_t at)
{
    if (auto f = m_fresh.find(page); f != m_fresh.end())
        return &f->second.node;
    // A number in the provisional range that m_fresh does not hold names no node, and it must not
    // reach the store as a page number.
    if (page >= kProvisionalBase)
        return tl::unexpected(damage(m_file.path(), ReasonId::MdxNodePage, at, "a node page is out of range"));
    return readLive(tag, page, leaf);
}

Result<const Node*> IndexTransaction::readLive(std::size_t tag, std::uint32_t page, std::optional<bool> expectLeaf)
{
    // Pages reach this point from the file's own links, so the guard learns here which pages the
    // trees use.
    m_guard.sawLive(page);
    if (m_cache) {
        // A held node of the wrong kind is not returned. It is read again, and decodeNode(), which
        // is given the expected kind, has the say.
        if (const Node* c = m_cache->node(tag, page); c && (!expectLeaf || c->leaf == *expectLeaf))
            return c;
        if (m_cache->heldForOtherTag(tag, page))
            return tl::unexpected(damage(m_file.path(), ReasonId::MdxNodeOtherTag, std::uint64_t(page) * kPageSize,
                                         "page " + std::to_string(page) + " is a node of two tags"));
    } else if (auto c = m_loaded.find(page); c != m_loaded.end() && (!expectLeaf || c->second.leaf == *expectLeaf)) {
        return &c->second;
    }
    const std::size_t blockBytes = m_store.blockBytes();
    m_block.resize(blockBytes);
    const std::uint32_t pagesPerBlock = m_file.header().pagesPerBlock;
    // m_run holds the neighbouring leaves learnLastRecords() read last. With m_runFirst 100 and 2
    // pages a block, page 106 is block 3 of the run, and 105 is not the start of a block. For a
    // page below m_runFirst the subtraction wraps round, but the tests in the condition turn such
    // a page away before at is used.
    if (const std::size_t at = (page - m_runFirst) / pagesPerBlock; !m_run.empty() && page >= m_runFirst &&
                                                                    (page - m_runFirst) % pagesPerBlock == 0 &&
                                                                    at < m_run.size() / blockBytes)
        std::copy_n(m_run.begin() + std::ptrdiff_t(at * blockBytes), blockBytes,
                    m_block.begin()); // read with its neighbours
    else
        HV_TRY_VOID(m_store.read(page, m_block));
    HV_TRY(node, decodeNode(m_file, m_file.tags()[tag], page, m_block, expectLeaf));
    if (m_cache)
        return m_cache->putNode(tag, std::move(node));
    // Kept beside the node for checkChildrenOfWhatWasRead() and recordReadPast(), which must name
    // the tag.
    m_loadedTag[page] = tag;
    return &m_loaded.insert_or_assign(page, std::move(node)).first->second;
}

Result<std::optional<std::uint32_t>> IndexTransaction::lastRecordOf(std::size_t tag, std::uint32_t page, int depth)
{
    const TagState& s = m_tags.at(tag);
    // Every live page on the way down the right edge ends in the same record; a planned
    // page is never remembered (its number is provisional).
    std::vector<std::uint32_t> live;
    // The cache stores 0 for a subtree with no entries, which is free for this since records start
    // at 1. If live pages 8 and 20 lead down to leaf 31, whose last entry is record 57, all three
    // are remembered with 57.
    auto answer = [&](std::optional<std::uint32_t> last) -> Result<std::optional<std::uint32_t>> {
        if (m_cache)
            for (std::uint32_t p : live)
                m_cache->putLastRecord(p, last.value_or(0));
        return last;
    };
    for (int d = depth; d < s.height; ++d) {
        const bool planned = isFresh(page);
        // A page whose last record is known ends the walk early, and the live pages passed above
        // it learn the same answer.
        if (!planned && m_cache)
            if (auto known = m_cache->lastRecord(page))
                return answer(*known == 0 ? std::nullopt : known);
        HV_TRY(n, load(tag, page, d == s.height - 1, std::uint64_t(page) * kPageSize));
        if (!planned)
            live.push_back(page);
        if (n->leaf)
            return answer(n->empty() ? std::nullopt : std::optional<std::uint32_t>(n->pointers.back()));
        HV_TRY_VOID(
            noteChild(tag, page, n->right,
                      std::uint64_t(page) * kPageSize + kNodeHeaderSize + n->size() * m_file.tags()[tag].itemLength));
        page = n->right;
    }
    return std::optional<std::uint32_t>();
}

Result<std::size_t> IndexTransaction::chooseChild(std::size_t tag, const Node& node, int depth,
                                                  std::span<const std::uint8_t> key, std::uint32_t record)
{
    // Takes two searches by key, then one by record. With separators 10, 20, 20, 30, key 15 gives
    // lo and end 1, so child 1 is the answer at once; key 35 gives 4, the right-most child. Key 20
    // gives lo 1 and end 3: children 1 and 2 end with it, and child 3 may begin with it. If their
    // last records are 40 and 90, record 60 goes to child 2 and record 95 to child 3.
    const KeyOrder order = m_file.tags()[tag].order();
    const std::size_t n = node.size();
    std::size_t lo = 0, hi = n;
    while (lo < hi) { // first child whose last key is not below key
        const std::size_t mid = (lo + hi) / 2;
        if (order.compareKeys(node.key(mid), key) < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    std::size_t end = lo; // children lo..end-1 end with key itself
    for (std::size_t hi2 = n; end < hi2;) {
        const std::size_t mid = (end + hi2) / 2;
        if (order.compareKeys(node.key(mid), key) <= 0)
            end = mid + 1;
        else
            hi2 = mid;
    }
    if (end == lo)
        return lo;
    // Equal keys go by record number: the first of those children whose last record is
    // not below the one sought. Their last records rise from child to child, so a halving
    // search finds it; at each step a child next to the middle whose last record the cache
    // knows halves as well as the middle would, without a read. (A low-cardinality key has
    // a hundred such children a node: looking each one up cost more than the search.)
    constexpr std::size_t kNearby = 3;
    const auto knownNear = [&](std::size_t a, std::size_t b,
                               std::size_t mid) -> std::optional<std::pair<std::size_t, std::uint32_t>> {
        if (!m_cache)
            return std::nullopt;
        const auto known = [&](std::size_t i) -> std::optional<std::uint32_t> {
            const std::uint32_t child = node.child(i);
            return isFresh(child) ? std::nullopt : m_cache->lastRecord(child);
        };
        // Tries the middle, then one to the right, one to the left, and so on up to kNearby away.
        // Both tests keep the pick within a to b - 1; mid >= a + d is written as a sum so that
        // nothing unsigned drops below zero.
        for (std::size_t d = 0; d <= kNearby; ++d) {
            if (mid + d < b)
                if (auto last = known(mid + d))
                    return std::pair{mid + d, *last};
            if (d > 0 && mid >= a + d)
                if (auto last = known(mid - d))
                    return std::pair{mid - d, *last};
        }
        return std::nullopt;
    };
    std::size_t a = lo, b = end;
    // The node's children are at depth + 1, and leaves are at height - 1: in a tree of height 3
    // this holds for nodes at depth 1.
    const bool leafChildren = depth + 2 == m_tags.at(tag).height;
    bool learned = false;
    while (a < b) {
        if (leafChildren && !learned && b - a > 2 && b - a <= kMaxLearnedLeaves) {
            learnLastRecords(tag, node, a, b);
            learned = true;
        }
        const std::size_t mid = (a + b) / 2;
        std::size_t probe = mid;
        std::uint32_t last = 0; // 0: an empty subtree, below every record
        if (auto near = knownNear(a, b, mid)) {
            probe = near->first;
            last = near->second;
        } else {
            HV_TRY(read, lastRecordOf(tag, node.child(mid), depth + 1));
            last = read.value_or(0);
        }
        // probe may lie beside the middle but stays within a to b - 1, so the range shrinks at
        // each step. For record 0, which lowestWithKey() seeks, no last record is lower, and the
        // search ends at the first of the equal children.
        if (last < record)
            a = probe + 1;
        else
            b = probe;
    }
    // May equal end: when the last records of the equal children are all below the one sought, its
    // place is in the child after them.
    return a;
}

void IndexTransaction::learnLastRecords(std::size_t tag, const Node& node, std::size_t from, std::size_t to)
{
    // Reads a row of leaves in one go and remembers their last records. It is a shortcut and
    // reports nothing: wherever it gives up, the search goes on with single reads.
    if (!m_cache)
        return;
    const std::uint32_t pagesPerBlock = m_file.header().pagesPerBlock;
    const std::uint32_t first = node.child(from);
    std::vector<bool> wanted(to - from);
    std::size_t unread = 0; // children the search would have to read
    for (std::size_t i = from; i < to; ++i) {
        const std::uint32_t child = node.child(i);
        // One read covers the children just when their blocks lie side by side in order: with 2
        // pages a block and the first at 100, the next must be 102, 104 and so on. A planned child
        // has no place in the file yet.
        if (isFresh(child) || std::uint64_t(child) != first + std::uint64_t(i - from) * pagesPerBlock)
            return; // not one run of pages: the search reads what it needs
        wanted[i - from] = !m_cache->lastRecord(child) && !m_cache->node(tag, child);
        unread += wanted[i - from];
    }
    if (unread < 3)
        return; // a search of a few reads at most
    const std::size_t blockBytes = m_store.blockBytes();
    std::vector<std::uint8_t> run(blockBytes * (to - from));
    if (auto r = m_store.read(first, run); !r)
        return; // the search reads (and reports) what it needs
    // Kept after this call, so that readLive() can take the leaf the search settles on from here
    // without another read.
    m_run = std::move(run);
    m_runFirst = first;
    const Tag& t = m_file.tags()[tag];
    for (std::size_t i = from; i < to; ++i) {
        if (!wanted[i - from])
            continue;
        const std::uint32_t page = node.child(i);
        auto leaf = decodeNode(m_file, t, page, std::span(m_run).subspan((i - from) * blockBytes, blockBytes), true);
        if (leaf) // one that does not decode is read again (and reported) if the search needs it
            m_cache->putLastRecord(page, leaf->empty() ? 0 : leaf->pointers.back());
    }
}

Result<std::vector<IndexTransaction::Step>>
IndexTransaction::descend(std::size_t tag, std::span<const std::uint8_t> key, std::uint32_t record)
{
    // The path runs from the root to the leaf. A step holds a copy of its node and the index of
    // the child taken, with 0 for the leaf, so insert() and remove() can change the nodes and link
    // them again from the bottom up.
    HV_TRY(st, state(tag));
    const TagState& s = *st;
    const Tag& t = m_file.tags()[tag];
    std::vector<Step> path;
    std::uint32_t page = s.root;
    std::uint64_t at = std::uint64_t(t.headerPage) * kPageSize + TagOffset::kRoot;
    const KeyOrder order = t.order();
    // The range the parents give the node: its keys lie within it (a child pointer that
    // leads elsewhere in the tree shows here).
    std::optional<std::vector<std::uint8_t>> lower, upper;
    for (int depth = 0; depth < s.height; ++depth) {
        // A page that turns up again on its own path would be a loop. The test comes before the
        // load and names the link that led back.
        for (const Step& up : path)
            if (up.node.page == page)
                return tl::unexpected(damage(m_file.path(), ReasonId::MdxNodeShared, at,
                                             "page " + std::to_string(page) + " is its own ancestor in tag " + t.name));
        HV_TRY(loaded, load(tag, page, depth == s.height - 1, at));
        Node n = *loaded; // a copy: the look-ups below may move what the cache holds
        if (!isFresh(page) && !n.empty() &&
            ((lower && order.compareKeys(n.key(0), *lower) < 0) ||
             (upper && order.compareKeys(n.key(n.size() - 1), *upper) > 0)))
            return tl::unexpected(
                damage(m_file.path(), ReasonId::MdxSeparator, std::uint64_t(page) * kPageSize,
                       "a node of tag " + t.name + " holds keys outside the range its parent gives it"));
        if (n.leaf) {
            path.push_back({std::move(n), 0});
            break;
        }
        HV_TRY(idx, chooseChild(tag, n, depth, key, record));
        at = std::uint64_t(page) * kPageSize + kNodeHeaderSize + idx * t.itemLength;
        HV_TRY_VOID(noteChild(tag, page, n.child(idx), at));
        // A limit changes just when this node has a separator on that side; otherwise the one from
        // higher up stands. Taking child 1 between separators 10 and 20 gives 10 to 20. If that
        // node has separators 12 and 15 and its right-most child is taken, the lower limit becomes
        // 15 and the upper stays 20.
        if (idx > 0)
            lower.emplace(n.key(idx - 1).begin(), n.key(idx - 1).end());
        if (idx < n.size())
            upper.emplace(n.key(idx).begin(), n.key(idx).end());
        page = n.child(idx);
        path.push_back({std::move(n), idx});
    }
    return path;
}

std::uint32_t IndexTransaction::put(std::size_t tag, Node node)
{
    // The number returned must be put into the parent, or into the tag's root, by the caller,
    // since a live node gets a new one here.
    TagState& s = m_tags.at(tag);
    s.touched = true;
    // A node planned before keeps its number and is replaced in m_fresh. A live node takes a new
    // number and its old page is dead, which leaves the tag's page count as it was. Page 0 marks a
    // node that has no block yet, such as the right half of a split, and adds one block to the
    // count.
    if (!isFresh(node.page)) {
        if (node.page != 0)
            m_dead.push_back(node.page);
        else
            s.pagesDelta += m_file.header().pagesPerBlock;
        node.page = m_nextProvisional++;
    }
    const std::uint32_t page = node.page;
    m_fresh[page] = Fresh{tag, std::move(node)};
    return page;
}

void IndexTransaction::drop(std::size_t tag, std::uint32_t page)
{
    TagState& s = m_tags.at(tag);
    s.touched = true;
    // Counted in pages, not blocks. A live leaf that is put and later dropped comes out right:
    // put() left the count alone and made the old page dead, and this takes one block off. A
    // planned node has nothing in the file, so it is simply forgotten.
    s.pagesDelta -= m_file.header().pagesPerBlock;
    if (isFresh(page))
        m_fresh.erase(page);
    else
        m_dead.push_back(page);
}

Result<void> IndexTransaction::insert(std::size_t tag, std::span<const std::uint8_t> key, std::uint32_t record)
{
    HV_TRY(pathResult, descend(tag, key, record));
    std::vector<Step>& path = pathResult;
    const Tag& tagInfo = m_file.tags()[tag];
    // Record 0 is refused because 0 stands for "no entries" in the last records and for "before
    // the first" in look-ups. Nothing has been planned at this point.
    if (key.size() != tagInfo.keyLength || record == 0)
        return fail(ErrorCode::Io, ReasonId::IndexDefinition,
                    "A key of the wrong length for tag " + tagInfo.name + ".");
    const KeyOrder order = tagInfo.order();
    const std::uint32_t blockBytes = m_file.header().blockBytes;
    Node leaf = std::move(path.back().node);
    // The same key and record twice would mean the index and the table differ, so it is reported
    // and not added again.
    const std::size_t at = lowerBound(order, leaf, key, record);
    if (at < leaf.size() && order.compare(leaf.key(at), leaf.pointers[at], key, record) == 0)
        return tl::unexpected(stale(tagInfo, key, record, "already holds"));
    leaf.insert(at, record, key);

    // The leaf, then each node on the path up, written again (split when it grew too big).
    std::optional<ChildSplit> split;
    std::uint32_t page = 0;
    // The entry goes in first and the size is looked at after, so a full leaf of 10 is split at
    // 11, into 6 and 5.
    if (leaf.size() > tagInfo.leafCapacity(blockBytes)) {
        Node right = splitLeaf(leaf);
        ChildSplit halves;
        halves.leftMax = lastKey(leaf);
        halves.left = put(tag, std::move(leaf));
        halves.right = put(tag, std::move(right));
        split = std::move(halves);
    } else {
        page = put(tag, std::move(leaf));
    }
    // Starts above the leaf and ends at the root: a path of three nodes gives i = 1, then 0, and a
    // path that is just a leaf skips the loop. The whole path is written again because a child
    // with a new number changes its parent.
    for (std::size_t i = path.size() - 1; i-- > 0;) {
        Node parent = std::move(path[i].node);
        relinkChild(parent, path[i].child, split, page);
        if (parent.size() > tagInfo.interiorCapacity(blockBytes)) {
            ChildSplit halves;
            Node right = splitInterior(parent, halves.leftMax);
            halves.left = put(tag, std::move(parent));
            halves.right = put(tag, std::move(right));
            split = std::move(halves);
        } else {
            page = put(tag, std::move(parent));
            // The parent had room for both halves, so the levels above just have one page to link
            // again.
            split.reset();
        }
    }
    // A root that split: a new root above its halves.
    TagState& state = m_tags.at(tag);
    if (!split) {
        state.root = page;
        return {};
    }
    // The same limit state() keeps when it reads a tree: one level more and the tag could not be
    // opened again.
    if (state.height >= kMaxDepth)
        return tl::unexpected(
            damage(m_file.path(), ReasonId::MdxDepth, std::uint64_t(tagInfo.headerPage) * kPageSize,
                   "tag " + tagInfo.name + " would grow deeper than " + std::to_string(kMaxDepth) + " levels"));
    Node root;
    root.leaf = false;
    root.keyLength = tagInfo.keyLength;
    // Two children need one key: the left half goes under its last key, and the right half is the
    // right-most child.
    root.insert(0, split->left, split->leftMax);
    root.right = split->right;
    state.root = put(tag, std::move(root));
    ++state.height;
    return {};
}

Result<void> IndexTransaction::remove(std::size_t tag, std::span<const std::uint8_t> key, std::uint32_t record)
{
    HV_TRY(pathResult, descend(tag, key, record));
    std::vector<Step>& path = pathResult;
    const Tag& t = m_file.tags()[tag];
    const KeyOrder order = t.order();
    Node leaf = std::move(path.back().node);
    const std::size_t pos = lowerBound(order, leaf, key, record);
    // The position is tested first, since lowerBound() may point past the last entry.
    if (pos >= leaf.size() || key.size() != t.keyLength ||
        order.compare(leaf.key(pos), leaf.pointers[pos], key, record) != 0)
        return tl::unexpected(stale(t, key, record, "holds no entry of"));
    leaf.erase(pos);
    TagState& s = m_tags.at(tag);

    bool removed = false;      // the child was dropped from its parent
    std::optional<Key> newMax; // the child's last key changed to this
    std::uint32_t page = 0;
    // Nodes that are merely thin are not joined with their neighbours; a node goes when it is
    // empty. A leaf that is itself the root stays, as an empty leaf.
    if (leaf.empty() && path.size() > 1) {
        drop(tag, leaf.page);
        removed = true;
    } else {
        // After the erase, pos equals the size just when the last entry went. Taking 30 out of 10,
        // 20, 30 leaves pos 2 and size 2, and the parent's separator must come down to 20.
        if (pos == leaf.size() && !leaf.empty())
            newMax = lastKey(leaf);
        page = put(tag, std::move(leaf));
    }
    for (std::size_t i = path.size() - 1; i-- > 0;) {
        Node parent = std::move(path[i].node);
        const std::size_t idx = path[i].child;
        const std::size_t n = parent.size();
        if (removed) {
            // The child's pointer and key go together and the other separators still hold. The
            // parent's greatest key lies under its right-most child, which is untouched, so
            // nothing has to change further up.
            if (idx < n) {
                parent.erase(idx);
                newMax.reset();
            } else if (n == 0) {
                // The lost child was the parent's last one. The parent goes too, and removed stays
                // true for the next level up.
                drop(tag, parent.page);
                if (i == 0) { // the tag is empty: its root becomes an empty leaf
                    Node root;
                    root.leaf = true;
                    root.keyLength = t.keyLength;
                    s.root = put(tag, std::move(root));
                    s.height = 1;
                    return {};
                }
                continue;
            } else {
                // The right-most child went, so the last child with a key takes its place and
                // gives up that key. With separators 10 and 20, losing the right-most child leaves
                // 10, and 20 becomes the greatest key below this node, which the levels above must
                // learn. The key is copied before the erase.
                parent.right = parent.pointers[n - 1];
                newMax = Key(parent.key(n - 1).begin(), parent.key(n - 1).end());
                parent.erase(n - 1);
            }
        } else {
            parent.setChild(idx, page);
            // The first ancestor that holds this branch under a key takes the new greatest key,
            // and the change ends there. Under a right-most child there is no key to set, so
            // newMax is carried further up.
            if (newMax && idx < n) {
                parent.setKey(idx, *newMax);
                newMax.reset();
            }
        }
        removed = false;
        page = put(tag, std::move(parent));
    }
    s.root = page;
    // A root left with one child gives way to it.
    while (s.height > 1) {
        // empty() on an interior node means no child with a key, so just the right-most is left.
        // The loop goes on because that child may itself have a single child: such a tree of
        // height 3 comes down to height 1.
        HV_TRY(root, load(tag, s.root, false, std::uint64_t(t.headerPage) * kPageSize));
        if (root->leaf || !root->empty())
            break;
        // Read before drop(), which may erase the very node root points to.
        const std::uint32_t child = root->right;
        drop(tag, s.root);
        s.root = child;
        --s.height;
    }
    return {};
}

Result<std::optional<std::uint32_t>> IndexTransaction::lowestWithKey(std::size_t tag, std::span<const std::uint8_t> key)
{
    // Record 0 sorts before the real entries of a key, so the search lands where its lowest record
    // would be. From there the key alone decides whether the tag has one.
    HV_TRY(path, descend(tag, key, 0));
    const Tag& t = m_file.tags()[tag];
    const KeyOrder order = t.order();
    const Node& leaf = path.back().node;
    const std::size_t pos = lowerBound(order, leaf, key, 0);
    if (pos < leaf.size() && order.compareKeys(leaf.key(pos), key) == 0)
        return std::optional<std::uint32_t>(leaf.pointers[pos]);
    return std::optional<std::uint32_t>();
}

Result<bool> IndexTransaction::holds(std::size_t tag, std::span<const std::uint8_t> key, std::uint32_t record)
{
    const Tag& t = m_file.tags()[tag];
    // A key of another length cannot be in the tag, so the answer is no without a read.
    if (key.size() != t.keyLength)
        return false;
    HV_TRY(path, descend(tag, key, record));
    const KeyOrder order = t.order();
    const Node& leaf = path.back().node;
    const std::size_t pos = lowerBound(order, leaf, key, record);
    return pos < leaf.size() && order.compare(leaf.key(pos), leaf.pointers[pos], key, record) == 0;
}

Result<std::uint32_t> IndexTransaction::edgeLeaf(std::size_t tag, std::uint32_t root, int height, bool right,
                                                 const std::map<std::uint32_t, std::uint32_t>& real)
{
    // Follows the planned numbers, which load() finds in m_fresh, and turns just the last one into
    // a real page. height - 1 steps lead to the leaf; at height 1 the root is the leaf.
    std::uint32_t page = root;
    for (int d = 0; d < height - 1; ++d) {
        HV_TRY(n, load(tag, page, false, std::uint64_t(page) * kPageSize));
        page = right ? n->right : n->child(0);
    }
    if (auto it = real.find(page); it != real.end())
        page = it->second;
    return page;
}

void IndexTransaction::rememberLastRecords(const std::map<std::uint32_t, std::uint32_t>& real)
{
    // The fresh nodes by their real pages; their child pointers are real pages by now.
    std::vector<std::pair<std::uint32_t, const Node*>> written;
    written.reserve(m_fresh.size());
    for (const auto& [provisional, fresh] : m_fresh)
        written.emplace_back(real.at(provisional), &fresh.node);
    // Sorted by real page so that writtenAt() can search by halves.
    std::sort(written.begin(), written.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    auto writtenAt = [&](std::uint32_t page) -> const Node* {
        auto it = std::lower_bound(written.begin(), written.end(), page,
                                   [](const auto& w, std::uint32_t p) { return w.first < p; });
        return it != written.end() && it->first == page ? it->second : nullptr;
    };
    for (const auto& [page, node] : written) {
        // Down the right edge to a leaf, or to a live page whose last record the cache knows.
        const Node* n = node;
        // Stays empty when the walk ends at a live page the cache knows nothing of, and then
        // nothing is stored. An empty leaf gives 0, the cache's sign for no entries.
        std::optional<std::uint32_t> last;
        for (int depth = 0; depth < kMaxDepth; ++depth) {
            if (n->leaf) {
                last = n->empty() ? 0 : n->pointers.back();
                break;
            }
            if (const Node* next = writtenAt(n->right)) {
                n = next;
                continue;
            }
            last = m_cache->lastRecord(n->right); // a live page, unchanged
            break;
        }
        if (last)
            m_cache->putLastRecord(page, *last);
    }
}

std::uint32_t IndexTransaction::realPage(const RealPages& real, std::uint32_t page)
{
    // Live pages lie below kProvisionalBase and pass through unchanged, so a planned node may link
    // to live and planned children side by side.
    if (page < kProvisionalBase)
        return page; // a live page
    auto it = real.find(page);
    return it == real.end() ? page : it->second;
}

Result<IndexTransaction::RealPages> IndexTransaction::placeFresh()
{
    RealPages real;
    // One block for each planned node. The guard looks at each page handed out before a node is
    // written to it, so that a page a tree still uses is not written over.
    for (auto& [provisional, fresh] : m_fresh) {
        HV_TRY(page, m_store.allocate());
        HV_TRY_VOID(m_guard.checkFresh(page, FileOffset::kFirstFree));
        real[provisional] = page;
    }
    return real;
}

Result<IndexTransaction::LeafEdges> IndexTransaction::findEdges(const RealPages& real)
{
    LeafEdges edges;
    for (auto& [tag, state] : m_tags) {
        if (!state.touched)
            continue;
        HV_TRY(first, edgeLeaf(tag, state.root, state.height, false, real));
        HV_TRY(last, edgeLeaf(tag, state.root, state.height, true, real));
        edges[tag] = {first, last};
    }
    return edges;
}

Result<void> IndexTransaction::writeFresh(const RealPages& real)
{
    const std::uint32_t blockBytes = m_file.header().blockBytes;
    std::vector<PageStore::Block> blocks;
    blocks.reserve(m_fresh.size());
    for (auto& [provisional, fresh] : m_fresh) {
        Node& node = fresh.node;
        // A leaf's pointers are record numbers and must stay as they are. In an interior node they
        // are pages and are changed in place, so from here on the planned trees can no longer be
        // walked by their provisional numbers.
        if (!node.leaf) {
            for (auto& child : node.pointers)
                child = realPage(real, child);
            node.right = realPage(real, node.right);
        }
        blocks.push_back({real.at(provisional), encodeNode(m_file.tags()[fresh.tag], blockBytes, node)});
    }
    HV_TRY_VOID(m_store.writeAll(std::move(blocks)));
    // The nodes (and the page count and free chain, when they changed) durable before a tag
    // points at them.
    return m_store.dirty() ? m_store.commit() : m_store.sync();
}

Result<void> IndexTransaction::pointTags(const RealPages& real, const LeafEdges& edges)
{
    for (auto& [tag, state] : m_tags) {
        if (!state.touched)
            continue;
        // A reference into m_file, so later look-ups through it start from the new root.
        Tag& header = m_file.tags()[tag];
        const Node* rootNode = m_fresh.count(state.root) ? &m_fresh.at(state.root).node : nullptr;
        header.rootPage = realPage(real, state.root);
        // Added up with a sign and held at 0: a header that says 4 pages with a change of -6 gives
        // 0, where unsigned arithmetic would wrap to a huge count.
        header.pagesUsed = std::uint32_t(std::max<std::int64_t>(0, std::int64_t(header.pagesUsed) + state.pagesDelta));
        header.serial = std::uint8_t(header.serial + 1);
        header.hasKeys = state.height > 1 || (rootNode && !rootNode->empty());
        header.firstLeaf = edges.at(tag).first;
        header.lastLeaf = edges.at(tag).second;
        const auto headerPage = m_file.tagHeaderPage(header);
        header.rawHeader = headerPage;
        HV_TRY_VOID(m_store.write(header.headerPage, headerPage));
    }
    // The new headers must be durable before freeDead() hands out the old nodes; otherwise a crash
    // could leave a header that still points at freed pages.
    return m_store.sync();
}

Result<void> IndexTransaction::freeDead()
{
    std::vector<bool> changed(m_file.tags().size(), false);
    for (const auto& [tag, state] : m_tags)
        changed[tag] = state.touched;
    // Pages the guard does not let go, given which tags this commit changed, are taken off the
    // list and stay out of the free chain.
    std::erase_if(m_dead, [&](std::uint32_t page) { return !m_guard.mayFree(page, changed); });
    HV_TRY_VOID(m_store.freeAll(m_dead));
    return m_store.commit();
}

void IndexTransaction::startAfresh(const RealPages& real)
{
    if (m_cache) {
        // Must come before the loop below, which moves the nodes out of m_fresh. The cache then
        // gets them under their real pages.
        rememberLastRecords(real);
        for (auto& [provisional, fresh] : m_fresh) {
            fresh.node.page = real.at(provisional);
            m_cache->putNode(fresh.tag, std::move(fresh.node));
        }
    }
    m_fresh.clear();
    m_dead.clear();
    // With the states gone, the next use of a tag reads its root and height afresh from the header
    // just written.
    m_tags.clear();
    m_loaded.clear();
    m_loadedTag.clear();
    m_nextProvisional = kProvisionalBase;
    std::vector<std::uint32_t> roots;
    for (const Tag& tag : m_file.tags())
        roots.push_back(tag.rootPage);
    m_guard.clear();
    m_guard.setRoots(std::move(roots));
}

Result<void> IndexTransaction::commit()
{
    m_run.clear(); // pages this commit frees may be taken again
    // Without planned or dead pages the file is not written at all.
    if (m_fresh.empty() && m_dead.empty())
        return {};
    // Real pages for the planned nodes, then their pointers to one another; first and last
    // leaves are found before the provisional numbers go away.
    HV_TRY(real, placeFresh());
    HV_TRY(edges, findEdges(real));
    HV_TRY_VOID(writeFresh(real));
    HV_TRY_VOID(pointTags(real, edges));
    HV_TRY_VOID(freeDead());
    startAfresh(real);
    return {};
}

Result<void> applyKeyChange(IndexTransaction& txn, const Tag& tag, std::size_t tagIndex,
                            const std::optional<std::vector<std::uint8_t>>& old,
                            const std::optional<std::vector<std::uint8_t>>& now, std::uint32_t record,
                            const LowestOther& lowestOther)
{
    const KeyOrder order = tag.order();
    // Keys that compare equal may still differ in their bytes; the entry is then written again, so
    // that the index holds the bytes the record gives now.
    if (old && now && order.compareKeys(*old, *now) == 0 && *old == *now)
        return {};
    if (!tag.unique) {
        // The old entry goes first: were the two keys equal in order but not in bytes, insert()
        // would find the record already there and report the index as stale.
        if (old)
            HV_TRY_VOID(txn.remove(tagIndex, *old, record));
        if (now)
            HV_TRY_VOID(txn.insert(tagIndex, *now, record));
        return {};
    }
    // A unique tag holds just the lowest record of a key. If records 3 and 8 give K, it holds 3.
    // When 3 leaves K, its entry goes and lowestOther() names 8, which goes in. When 8 leaves K,
    // the entry is 3's and stays as it is.
    if (old) {
        HV_TRY(held, txn.lowestWithKey(tagIndex, *old));
        // The tag should hold this record or a lower one for the old key. With none, or a higher
        // one, the entry is not there, and remove() fails with the message for that.
        if (!held || *held > record)
            return txn.remove(tagIndex, *old, record); // reports the stale index
        if (*held == record) {
            HV_TRY_VOID(txn.remove(tagIndex, *old, record));
            HV_TRY(next, lowestOther(*old, record));
            if (next)
                HV_TRY_VOID(txn.insert(tagIndex, *old, *next));
        }
    }
    if (now) {
        HV_TRY(held, txn.lowestWithKey(tagIndex, *now));
        // A lower record already stands for the key, so this one stays out. If the tag holds 8 and
        // the record is 3, 8 is taken out and 3 goes in.
        if (held && *held < record)
            return {};
        if (held) {
            HV_TRY_VOID(txn.remove(tagIndex, *now, *held));
        }
        return txn.insert(tagIndex, *now, record);
    }
    return {};
}

} // namespace dbase::mdx
