/*
 * Searches, changes and walks the block tree of an .ndx, whose leaf entries are ordered by key and
 * then record number. Blocks come in through checkedNode, which holds each against the path above
 * it before its contents are used. seek builds the path from root to leaf, and contains,
 * firstRecordOf, insert and remove start from it; the child position noted in each step lets a
 * change climb back to the parents. insert and remove edit the nodes held in the path and write
 * those that changed, and the header when the root or the block count moves.
 */
#include "NdxTree.h"

#include <algorithm>
#include <limits>

#include "read/Damage.h"
#include "dbase/Try.h"

namespace dbase::ndx {

namespace {

std::string number(std::uint64_t v) { return std::to_string(v); }

std::vector<std::uint8_t> keyAt(const NdxNode& node, std::size_t i, std::size_t len)
{
    const auto k = node.key(i, len);
    return {k.begin(), k.end()};
}

} // namespace

// low and high are the bounds the parents set, both inclusive; none means open on that side.
// Checking the depth and the blocks already on the path first makes a file whose blocks point in a
// circle end in an error, not an endless descent.
Result<NdxNode> NdxTree::checkedNode(std::uint32_t block, const Bound& low, const Bound& high, std::size_t depth,
                                     const std::vector<Step>& path)
{
    const auto& file = m_io.path();
    const std::uint64_t at = std::uint64_t(block) * kBlockSize;
    if (depth > kMaxDepth)
        return tl::unexpected(
            damage(file, ReasonId::MdxDepth, at, "the tree is deeper than " + number(kMaxDepth) + " levels"));
    for (const Step& s : path)
        if (s.node.block == block)
            return tl::unexpected(
                damage(file, ReasonId::MdxNodeShared, at, "block " + number(block) + " is reached twice on one path"));
    HV_TRY(node, readNode(m_io, m_header, block, m_recordCount));
    const bool numeric = m_header.numeric;
    const std::size_t len = m_header.keyLength;
    for (std::size_t i = 0; i < node.count(); ++i) {
        const auto k = node.key(i, len);
        if (i > 0) {
            // A leaf may not repeat an entry, so key and record together must rise. Inner entries
            // may repeat a key: when A fills three leaves in a row, the first two are both bounded
            // by A.
            const int c = node.leaf
                              ? compareEntries(numeric, node.key(i - 1, len), node.records[i - 1], k, node.records[i])
                              : compareKeys(numeric, node.key(i - 1, len), k);
            if (node.leaf ? c >= 0 : c > 0)
                return tl::unexpected(damage(file, ReasonId::MdxKeyOrder, at,
                                             "the entries of block " + number(block) + " are out of order"));
        }
        // Equal to a bound is allowed on both sides, as entries of one key can run over from one
        // leaf to the next.
        if ((low && compareKeys(numeric, k, *low) < 0) || (high && compareKeys(numeric, k, *high) > 0))
            return tl::unexpected(
                damage(file, ReasonId::MdxSeparator, at,
                       "a key of block " + number(block) + " lies outside the range its parent gives it"));
    }
    return node;
}

// With entries 10 and 20, child 0 lies up to 10, child 1 from 10 to 20 and child 2 from 20 on; the
// outer two take their other side from the parent's own bounds. The child's position is noted in
// the step, since nextLeaf, insert and remove read it to know which way the path went.
Result<void> NdxTree::enter(std::vector<Step>& path, std::size_t child)
{
    const std::size_t len = m_header.keyLength;
    Step& top = path.back();
    top.child = child;
    Bound low = child > 0 ? Bound(keyAt(top.node, child - 1, len)) : top.low;
    Bound high = child < top.node.count() ? Bound(keyAt(top.node, child, len)) : top.high;
    HV_TRY(node, checkedNode(top.node.children[child], low, high, path.size(), path));
    path.push_back({std::move(node), 0, std::move(low), std::move(high)});
    return {};
}

// Takes the first child whose bound is not below the key: with entries 10 and 20, key 20 goes to
// child 1 and 25 to child 2. Equal goes left, so the search begins at the first leaf that can hold
// the key. No key means the leftmost leaf.
Result<void> NdxTree::descend(std::vector<Step>& path, std::optional<std::span<const std::uint8_t>> key)
{
    const std::size_t len = m_header.keyLength;
    while (!path.back().node.leaf) {
        const NdxNode& node = path.back().node;
        std::size_t i = 0;
        if (key)
            while (i < node.count() && compareKeys(m_header.numeric, node.key(i, len), *key) < 0)
                ++i;
        HV_TRY_VOID(enter(path, i));
    }
    return {};
}

// Drops the leaf, climbs until a step has a child further right, then goes down to that child's
// leftmost leaf. When there is none, the path ends up empty and the result is false.
Result<bool> NdxTree::nextLeaf(std::vector<Step>& path)
{
    path.pop_back();
    while (!path.empty()) {
        const Step& top = path.back();
        if (top.child + 1 < top.node.children.size()) {
            HV_TRY_VOID(enter(path, top.child + 1));
            HV_TRY_VOID(descend(path, std::nullopt));
            return true;
        }
        path.pop_back();
    }
    return false;
}

// Finds the first entry not below key and record, or the place where it would stand; at is that
// position in the leaf the path ends in, and may equal the leaf's count.
Result<std::vector<NdxTree::Step>> NdxTree::seek(std::span<const std::uint8_t> key, std::uint32_t record,
                                                 std::size_t& at)
{
    std::vector<Step> path;
    HV_TRY(root, checkedNode(m_header.root, std::nullopt, std::nullopt, 0, path));
    path.push_back({std::move(root), 0, std::nullopt, std::nullopt});
    HV_TRY_VOID(descend(path, key));
    for (;;) {
        const Step& leaf = path.back();
        std::size_t pos = 0;
        while (pos < leaf.node.count() && compareEntries(m_header.numeric, leaf.node.key(pos, m_header.keyLength),
                                                         leaf.node.records[pos], key, record) < 0)
            ++pos;
        // Past the leaf's last entry, the next leaf may still hold the key (with higher records).
        if (pos < leaf.node.count() || !leaf.high || compareKeys(m_header.numeric, *leaf.high, key) > 0) {
            at = pos;
            return path;
        }
        std::vector<Step> here = path;
        HV_TRY(more, nextLeaf(path));
        if (!more) {
            at = here.back().node.count();
            return here;
        }
    }
}

// Goes depth first over the whole tree without recursion. entered tells whether the step at the
// end is new, or one the walk came back to and whose next child is due. A visit that returns false
// ends the walk as a success.
Result<void> NdxTree::walk(const Visit& visit)
{
    std::vector<bool> seen(m_header.blocks, false);
    std::optional<std::size_t> leafDepth;
    std::vector<std::uint8_t> lastKey;
    std::uint32_t lastRecord = 0;
    bool any = false;
    const std::size_t len = m_header.keyLength;
    std::vector<Step> path;
    HV_TRY(root, checkedNode(m_header.root, std::nullopt, std::nullopt, 0, path));
    path.push_back({std::move(root), 0, std::nullopt, std::nullopt});
    bool entered = true; // the node at the path's end is new: look at it
    while (!path.empty()) {
        Step& top = path.back();
        if (entered) {
            entered = false;
            const std::uint32_t block = top.node.block;
            // checkedNode knows only the current path; this list also finds a block shared by two
            // separate branches.
            if (seen[block])
                return tl::unexpected(damage(m_io.path(), ReasonId::MdxNodeShared, std::uint64_t(block) * kBlockSize,
                                             "block " + number(block) + " is reached twice"));
            seen[block] = true;
            if (top.node.leaf) {
                if (leafDepth && *leafDepth != path.size())
                    return tl::unexpected(damage(m_io.path(), ReasonId::MdxNodeKind, std::uint64_t(block) * kBlockSize,
                                                 "the leaves lie at different depths"));
                leafDepth = path.size();
                for (std::size_t i = 0; i < top.node.count(); ++i) {
                    const auto k = top.node.key(i, len);
                    if (any && compareEntries(m_header.numeric, lastKey, lastRecord, k, top.node.records[i]) >= 0)
                        return tl::unexpected(
                            damage(m_io.path(), ReasonId::MdxKeyOrder, std::uint64_t(block) * kBlockSize,
                                   "the entries of block " + number(block) + " are out of order with those before it"));
                    lastKey.assign(k.begin(), k.end());
                    lastRecord = top.node.records[i];
                    any = true;
                    if (!visit(k, top.node.records[i]))
                        return {};
                }
                path.pop_back();
                continue;
            }
            top.child = 0;
        } else if (++top.child >= top.node.children.size()) {
            path.pop_back();
            continue;
        }
        HV_TRY_VOID(enter(path, top.child));
        entered = true;
    }
    return {};
}

Result<bool> NdxTree::contains(std::span<const std::uint8_t> key, std::uint32_t record)
{
    std::size_t at = 0;
    HV_TRY(path, seek(key, record, at));
    const NdxNode& leaf = path.back().node;
    return at < leaf.count() && leaf.records[at] == record &&
           compareKeys(m_header.numeric, leaf.key(at, m_header.keyLength), key) == 0;
}

Result<std::optional<std::uint32_t>> NdxTree::firstRecordOf(std::span<const std::uint8_t> key)
{
    std::size_t at = 0;
    // Record numbers start at 1 (planNamed adds one to the physical position), so 0 sorts before
    // the entries of the key and seek stops at its lowest record.
    HV_TRY(path, seek(key, 0, at));
    const NdxNode& leaf = path.back().node;
    if (at < leaf.count() && compareKeys(m_header.numeric, leaf.key(at, m_header.keyLength), key) == 0)
        return std::optional<std::uint32_t>(leaf.records[at]);
    return std::optional<std::uint32_t>();
}

Result<void> NdxTree::writeNode(const NdxNode& node)
{
    const auto bytes = encodeNode(m_header, node);
    return m_io.writeAt(std::uint64_t(node.block) * kBlockSize, bytes);
}

Result<void> NdxTree::writeHeader()
{
    const auto bytes = encodeHeader(m_header);
    // Only the numbers a change moves: the rest of the header stays as the file has it.
    return m_io.writeAt(0, std::span(bytes).first(8));
}

Result<std::uint32_t> NdxTree::newBlock()
{
    if (m_header.blocks >= std::numeric_limits<std::uint32_t>::max() / kBlockSize)
        return fail(ErrorCode::Io, ReasonId::IndexFull,
                    "The index " + m_io.path().filename().string() + " cannot grow any further.",
                    {m_io.path().filename().string()});
    return m_header.blocks++;
}

Result<void> NdxTree::insert(std::span<const std::uint8_t> key, std::uint32_t record)
{
    const std::size_t len = m_header.keyLength;
    std::size_t pos = 0;
    HV_TRY(path, seek(key, record, pos));
    NdxNode& leaf = path.back().node;
    leaf.records.insert(leaf.records.begin() + std::ptrdiff_t(pos), record);
    leaf.keys.insert(leaf.keys.begin() + std::ptrdiff_t(pos * len), key.begin(), key.end());
    bool headerChanged = false;
    // Up the path while a node overflows: its upper half goes to a new block, and the parent
    // takes the lower half's last key as the entry that bounds it.
    for (std::size_t level = path.size(); level-- > 0;) {
        NdxNode& node = path[level].node;
        // The first node that still fits ends the climb: nothing above it has changed.
        if (node.count() <= m_header.keysPerBlock) {
            HV_TRY_VOID(writeNode(node));
            break;
        }
        HV_TRY(upperBlock, newBlock());
        headerChanged = true;
        NdxNode upper;
        upper.block = upperBlock;
        upper.leaf = node.leaf;
        std::vector<std::uint8_t> bound;
        if (node.leaf) {
            // With 5 entries the lower leaf keeps 3 and the upper gets 2, and the third key
            // becomes the bound.
            const std::size_t keep = (node.count() + 1) / 2;
            upper.records.assign(node.records.begin() + std::ptrdiff_t(keep), node.records.end());
            upper.keys.assign(node.keys.begin() + std::ptrdiff_t(keep * len), node.keys.end());
            node.records.resize(keep);
            node.keys.resize(keep * len);
            bound = keyAt(node, keep - 1, len);
        } else {
            // Entries e0..e(n-1), children c0..cn: the lower half keeps e0..e(m-1) and c0..cm,
            // em goes up, the upper half takes the rest.
            const std::size_t m = node.count() / 2;
            // Copied before the resize below drops it. With 5 entries m is 2: e0 and e1 stay, e2
            // goes up, e3 and e4 move with c3 to c5.
            bound = keyAt(node, m, len);
            upper.records.assign(node.records.begin() + std::ptrdiff_t(m + 1), node.records.end());
            upper.keys.assign(node.keys.begin() + std::ptrdiff_t((m + 1) * len), node.keys.end());
            upper.children.assign(node.children.begin() + std::ptrdiff_t(m + 1), node.children.end());
            node.records.resize(m);
            node.keys.resize(m * len);
            node.children.resize(m + 1);
        }
        HV_TRY_VOID(writeNode(node));
        HV_TRY_VOID(writeNode(upper));
        // A split root has no parent to take the bound, so a new root is made with one entry and
        // the two halves as children; this is where the tree grows a level.
        if (level == 0) {
            HV_TRY(rootBlock, newBlock());
            NdxNode root;
            root.block = rootBlock;
            root.leaf = false;
            root.records = {0};
            root.keys = bound;
            root.children = {node.block, upper.block};
            HV_TRY_VOID(writeNode(root));
            m_header.root = rootBlock;
            break;
        }
        NdxNode& parent = path[level - 1].node;
        const std::size_t at = path[level - 1].child;
        // Say b splits with bound 15, among children a, b, c under entries 10, 20. The new block
        // takes b's slot, b goes in before it and 15 before 20, which gives a, b, new, c under 10,
        // 15, 20.
        parent.children[at] = upper.block;
        parent.children.insert(parent.children.begin() + std::ptrdiff_t(at), node.block);
        parent.records.insert(parent.records.begin() + std::ptrdiff_t(at), 0);
        parent.keys.insert(parent.keys.begin() + std::ptrdiff_t(at * len), bound.begin(), bound.end());
    }
    if (headerChanged)
        HV_TRY_VOID(writeHeader());
    return {};
}

Result<void> NdxTree::remove(std::span<const std::uint8_t> key, std::uint32_t record)
{
    const std::size_t len = m_header.keyLength;
    std::size_t pos = 0;
    HV_TRY(path, seek(key, record, pos));
    NdxNode& leaf = path.back().node;
    // seek gives a position even when the entry is missing, so place, record and key are all
    // checked before something is erased.
    if (pos == leaf.count() || leaf.records[pos] != record ||
        compareKeys(m_header.numeric, leaf.key(pos, len), key) != 0)
        return tl::unexpected(
            damage(m_io.path(), ReasonId::MdxStale, std::uint64_t(leaf.block) * kBlockSize,
                   "record " + number(record) + " is not under its key " + describeKey(m_header.numeric, key)));
    leaf.records.erase(leaf.records.begin() + std::ptrdiff_t(pos));
    leaf.keys.erase(leaf.keys.begin() + std::ptrdiff_t(pos * len), leaf.keys.begin() + std::ptrdiff_t((pos + 1) * len));
    const std::size_t level = path.size() - 1;
    // The parent's entry is left alone even if the leaf lost its last key: a bound need only be no
    // lower than the keys below it. A root leaf may become empty and stays as it is.
    if (leaf.count() > 0 || level == 0)
        return writeNode(leaf);
    // An empty leaf leaves its parent, with the entry that bounded it (a rightmost child had
    // none: the entry before it goes, and its child is the rightmost now).
    NdxNode& parent = path[level - 1].node;
    const std::size_t at = path[level - 1].child;
    parent.children.erase(parent.children.begin() + std::ptrdiff_t(at));
    // Take children a, b, c under 10, 20. When b empties, 20 goes and c begins at 10; when c
    // empties, at is 2, past the last entry, so 20 goes and b is bounded as c was.
    const std::size_t entry = at < parent.count() ? at : parent.count() - 1;
    parent.records.erase(parent.records.begin() + std::ptrdiff_t(entry));
    parent.keys.erase(parent.keys.begin() + std::ptrdiff_t(entry * len),
                      parent.keys.begin() + std::ptrdiff_t((entry + 1) * len));
    if (parent.count() > 0)
        return writeNode(parent);
    // One child left: it takes the parent's place.
    const std::uint32_t only = parent.children.front();
    if (level - 1 == 0) {
        m_header.root = only;
        return writeHeader();
    }
    NdxNode& grand = path[level - 2].node;
    grand.children[path[level - 2].child] = only;
    return writeNode(grand);
}

} // namespace dbase::ndx
