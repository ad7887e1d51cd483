#include "TagWalk.h"

#include <optional>
#include <unordered_set>

#include "read/Damage.h"
#include "Node.h"
#include "dbase/Try.h"

namespace dbase::mdx {

namespace {

using Key = std::vector<std::uint8_t>;

struct Frame {
    Node node;
    std::size_t next = 0;     // the child to visit next (interior)
    std::optional<Key> lower; // every key in this subtree is >= lower
    std::optional<Key> upper; // and <= upper
};

Key copyKey(std::span<const std::uint8_t> k) { return Key(k.begin(), k.end()); }

// One walk of a tag's tree, depth first from the root, keeping what it has seen.
class TreeWalk {
public:
    TreeWalk(const MdxFile& file, PageStore& store, const Tag& tag, const EntryVisitor& visit)
        : m_file(file)
        , m_store(store)
        , m_tag(tag)
        , m_visit(visit)
        , m_order(tag.order())
        , m_block(store.blockBytes())
    {
    }

    Result<WalkStats> run()
    {
        HV_TRY(root, load(m_tag.rootPage, std::uint64_t(m_tag.headerPage) * kPageSize + TagOffset::kRoot));
        m_stack.push_back({std::move(root), 0, std::nullopt, std::nullopt});
        while (!m_stack.empty()) {
            if (m_stack.back().node.leaf) {
                HV_TRY(goOn, visitLeaf(m_stack.back()));
                if (!goOn)
                    return m_stats;
                m_stack.pop_back();
            } else {
                HV_TRY_VOID(stepInterior(m_stack.back()));
            }
        }
        return m_stats;
    }

private:
    std::uint64_t byteOf(std::uint32_t page) const { return std::uint64_t(page) * kPageSize; }

    // The node at page, reached once, no deeper than a tree may be, a leaf exactly where the
    // first leaf was. at: the byte that points at it, for the error.
    Result<Node> load(std::uint32_t page, std::uint64_t at)
    {
        if (!m_seen.insert(page).second)
            return tl::unexpected(damage(m_file.path(), ReasonId::MdxNodeShared, at,
                                         "page " + std::to_string(page) + " is reached twice in tag " + m_tag.name));
        if (m_stack.size() >= std::size_t(kMaxDepth))
            return tl::unexpected(
                damage(m_file.path(), ReasonId::MdxDepth, at,
                       "tag " + m_tag.name + " is deeper than " + std::to_string(kMaxDepth) + " levels"));
        HV_TRY_VOID(m_store.read(page, m_block));
        std::optional<bool> expectLeaf;
        if (m_leafDepth >= 0)
            expectLeaf = int(m_stack.size()) == m_leafDepth;
        auto node = decodeNode(m_file, m_tag, page, m_block, expectLeaf);
        if (node)
            m_stats.pages.push_back(page);
        return node;
    }

    // A leaf's entries, each inside its parent's range and after the one before, handed to
    // the visitor; false when the visitor wants no more.
    Result<bool> visitLeaf(const Frame& frame)
    {
        const std::uint64_t base = byteOf(frame.node.page);
        const int depth = int(m_stack.size()) - 1;
        if (m_leafDepth < 0) {
            m_leafDepth = depth;
            m_stats.height = depth + 1;
            m_stats.firstLeaf = frame.node.page;
        } else if (depth != m_leafDepth) {
            return tl::unexpected(damage(m_file.path(), ReasonId::MdxNodeKind, base,
                                         "the leaves of tag " + m_tag.name + " lie at different depths"));
        }
        m_stats.lastLeaf = frame.node.page;
        ++m_stats.leaves;
        if (frame.node.empty() && m_stack.size() > 1)
            ++m_stats.emptyLeaves;
        for (std::size_t i = 0; i < frame.node.size(); ++i) {
            const auto key = frame.node.key(i);
            const std::uint32_t record = frame.node.pointers[i];
            const std::uint64_t at = base + kNodeHeaderSize + i * m_tag.itemLength;
            if ((frame.lower && m_order.compareKeys(key, *frame.lower) < 0) ||
                (frame.upper && m_order.compareKeys(key, *frame.upper) > 0))
                return tl::unexpected(
                    damage(m_file.path(), ReasonId::MdxSeparator, at,
                           "a key of tag " + m_tag.name + " lies outside the range its parent gives it"));
            if (m_havePrevious && m_order.compare(m_previousKey, m_previousRecord, key, record) >= 0)
                return tl::unexpected(damage(m_file.path(), ReasonId::MdxKeyOrder, at,
                                             "the keys of tag " + m_tag.name + " are out of order"));
            m_previousKey.assign(key.begin(), key.end());
            m_previousRecord = record;
            m_havePrevious = true;
            ++m_stats.entries;
            if (!m_visit(key, record))
                return false;
        }
        return true;
    }

    // An interior node: the child just finished checked against the key that names it, then
    // the next child entered with the range its keys give it, or the node left.
    Result<void> stepInterior(Frame& frame)
    {
        const std::size_t children = frame.node.size();
        // The child just finished: its last key should be the key that names it.
        if (frame.next > 0 && frame.next - 1 < children && m_havePrevious &&
            m_order.compareKeys(m_previousKey, frame.node.key(frame.next - 1)) != 0)
            ++m_stats.inexactSeparators;
        if (frame.next > children) {
            m_stack.pop_back();
            return {};
        }
        const std::size_t i = frame.next++;
        if (i == 0)
            ++m_stats.interiors;
        std::optional<Key> lower = i > 0 ? std::optional<Key>(copyKey(frame.node.key(i - 1))) : frame.lower;
        std::optional<Key> upper = i < children ? std::optional<Key>(copyKey(frame.node.key(i))) : frame.upper;
        HV_TRY(child, load(frame.node.child(i), byteOf(frame.node.page) + kNodeHeaderSize + i * m_tag.itemLength));
        // frame is not used past here: the push may move it.
        m_stack.push_back({std::move(child), 0, std::move(lower), std::move(upper)});
        return {};
    }

    const MdxFile& m_file;
    PageStore& m_store;
    const Tag& m_tag;
    const EntryVisitor& m_visit;
    const KeyOrder m_order;
    std::vector<std::uint8_t> m_block;
    WalkStats m_stats;
    std::unordered_set<std::uint32_t> m_seen;
    std::vector<Frame> m_stack;
    int m_leafDepth = -1;
    bool m_havePrevious = false;
    Key m_previousKey;
    std::uint32_t m_previousRecord = 0;
};

} // namespace

Result<WalkStats> walkTag(const MdxFile& file, PageStore& store, const Tag& tag, const EntryVisitor& visit)
{
    return TreeWalk(file, store, tag, visit).run();
}

} // namespace dbase::mdx
