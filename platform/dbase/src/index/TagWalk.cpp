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
    std::size_t next = 0;           // the child to visit next (interior)
    std::optional<Key> lower;       // every key in this subtree is >= lower
    std::optional<Key> upper;       // and <= upper
};

Key copyKey(std::span<const std::uint8_t> k)
{
    return Key(k.begin(), k.end());
}

} // namespace

Result<WalkStats> walkTag(const MdxFile& file, PageStore& store, const Tag& tag,
                          const EntryVisitor& visit)
{
    WalkStats stats;
    const KeyOrder order = tag.order();
    std::unordered_set<std::uint32_t> seen;
    std::vector<std::uint8_t> block(store.blockBytes());
    std::vector<Frame> stack;
    int leafDepth = -1;
    bool havePrev = false;
    Key prevKey;
    std::uint32_t prevRecord = 0;

    auto load = [&](std::uint32_t page, std::uint64_t at) -> Result<Node> {
        if (!seen.insert(page).second)
            return tl::unexpected(damage(file.path(), ReasonId::MdxNodeShared, at,
                                         "page " + std::to_string(page) + " is reached twice in tag " + tag.name));
        if (stack.size() >= std::size_t(kMaxDepth))
            return tl::unexpected(damage(file.path(), ReasonId::MdxDepth, at,
                                         "tag " + tag.name + " is deeper than " + std::to_string(kMaxDepth) + " levels"));
        HV_TRY_VOID(store.read(page, block));
        std::optional<bool> expect;
        if (leafDepth >= 0)
            expect = int(stack.size()) == leafDepth;
        auto node = decodeNode(file, tag, page, block, expect);
        if (node)
            stats.pages.push_back(page);
        return node;
    };

    HV_TRY(root, load(tag.rootPage, std::uint64_t(tag.headerPage) * kPageSize + TagOffset::kRoot));
    stack.push_back({std::move(root), 0, std::nullopt, std::nullopt});

    while (!stack.empty()) {
        Frame& f = stack.back();
        const std::uint64_t base = std::uint64_t(f.node.page) * kPageSize;
        if (f.node.leaf) {
            const int depth = int(stack.size()) - 1;
            if (leafDepth < 0) {
                leafDepth = depth;
                stats.height = depth + 1;
                stats.firstLeaf = f.node.page;
            } else if (depth != leafDepth) {
                return tl::unexpected(damage(file.path(), ReasonId::MdxNodeKind, base,
                                             "the leaves of tag " + tag.name + " lie at different depths"));
            }
            stats.lastLeaf = f.node.page;
            ++stats.leaves;
            if (f.node.empty() && stack.size() > 1)
                ++stats.emptyLeaves;
            for (std::size_t i = 0; i < f.node.size(); ++i) {
                const auto key = f.node.key(i);
                const std::uint32_t rec = f.node.pointers[i];
                const std::uint64_t at = base + kNodeHeaderSize + i * tag.itemLength;
                if ((f.lower && order.compareKeys(key, *f.lower) < 0) ||
                    (f.upper && order.compareKeys(key, *f.upper) > 0))
                    return tl::unexpected(damage(file.path(), ReasonId::MdxSeparator, at,
                                                 "a key of tag " + tag.name +
                                                     " lies outside the range its parent gives it"));
                if (havePrev && order.compare(prevKey, prevRecord, key, rec) >= 0)
                    return tl::unexpected(damage(file.path(), ReasonId::MdxKeyOrder, at,
                                                 "the keys of tag " + tag.name + " are out of order"));
                prevKey.assign(key.begin(), key.end());
                prevRecord = rec;
                havePrev = true;
                ++stats.entries;
                if (!visit(key, rec))
                    return stats;
            }
            stack.pop_back();
            continue;
        }
        const std::size_t n = f.node.size();
        if (f.next > 0 && f.next - 1 < n && havePrev) {
            // The child just finished: its last key should be the key that names it.
            if (order.compareKeys(prevKey, f.node.key(f.next - 1)) != 0)
                ++stats.inexactSeparators;
        }
        if (f.next > n) {
            stack.pop_back();
            continue;
        }
        const std::size_t i = f.next++;
        if (i == 0)
            ++stats.interiors;
        std::optional<Key> lower = i > 0 ? std::optional<Key>(copyKey(f.node.key(i - 1))) : f.lower;
        std::optional<Key> upper = i < n ? std::optional<Key>(copyKey(f.node.key(i))) : f.upper;
        HV_TRY(child, load(f.node.child(i), base + kNodeHeaderSize + i * tag.itemLength));
        stack.push_back({std::move(child), 0, std::move(lower), std::move(upper)});
    }
    return stats;
}

} // namespace dbase::mdx
