/*
 * Turns a B-tree node between its block in the index file and the Node form that gets edited.
 * decodeNode bounds the entry count first, then copies the entries out, then checks pointers and
 * key order, reporting a broken rule as damage with its file offset. The Node methods keep the
 * parallel arrays pointers and keys in step. The four bytes after the last entry tell a node's
 * kind: zero for a leaf, the right-most child otherwise, which encodeNode and decodeNode both rely
 * on.
 */
#include "Node.h"

#include <algorithm>
#include <cstring>

#include "read/Damage.h"
#include "dbase/Try.h"

namespace dbase::mdx {

// i may be size(), which appends; in an interior node the new child then stands just before right.
// key needs at least keyLength bytes and must not be a view into this node's own keys, which move
// during the insert. With keyLength 10, entry 2 goes in at byte 20.
void Node::insert(std::size_t i, std::uint32_t pointer, std::span<const std::uint8_t> key)
{
    pointers.insert(pointers.begin() + std::ptrdiff_t(i), pointer);
    keys.insert(keys.begin() + std::ptrdiff_t(i * keyLength), key.begin(), key.begin() + std::ptrdiff_t(keyLength));
}

// i must be below size(): the right-most child has no entry here, so this cannot remove it.
void Node::erase(std::size_t i)
{
    pointers.erase(pointers.begin() + std::ptrdiff_t(i));
    keys.erase(keys.begin() + std::ptrdiff_t(i * keyLength), keys.begin() + std::ptrdiff_t((i + 1) * keyLength));
}

void Node::setKey(std::size_t i, std::span<const std::uint8_t> key)
{
    std::copy_n(key.begin(), keyLength, keys.begin() + std::ptrdiff_t(i * keyLength));
}

Result<Node> decodeNode(const MdxFile& file, const Tag& tag, std::uint32_t page, std::span<const std::uint8_t> block,
                        std::optional<bool> expectLeaf)
{
    const std::uint64_t base = std::uint64_t(page) * kPageSize;
    const auto& path = file.path();
    const std::size_t blockBytes = block.size();
    if (blockBytes < kNodeHeaderSize)
        return tl::unexpected(damage(path, ReasonId::MdxNodePage, base, "a node block is cut short"));
    const std::uint32_t count = loadLe32(block.data());
    const std::size_t itemLength = tag.itemLength;
    // count comes from the file, so it is held to the tag's limit and the bytes at hand before it
    // sizes a vector or an offset.
    if (count > tag.keysPerBlock || kNodeHeaderSize + std::uint64_t(count) * itemLength > blockBytes)
        return tl::unexpected(damage(path, ReasonId::MdxNodeCount, base,
                                     "a node of tag " + tag.name + " claims " + std::to_string(count) +
                                         " entries, more than a block holds"));
    const std::size_t after = kNodeHeaderSize + std::size_t(count) * itemLength;
    // A block too full for four more bytes gives zero here, and so counts as a leaf.
    const std::uint32_t trailing = after + 4 <= blockBytes ? loadLe32(block.data() + after) : 0;
    Node n;
    n.page = page;
    n.keyLength = tag.keyLength;
    n.leaf = trailing == 0;
    if (expectLeaf && *expectLeaf != n.leaf)
        return tl::unexpected(damage(path, ReasonId::MdxNodeKind, base + after,
                                     std::string("a node of tag ") + tag.name + " is " +
                                         (n.leaf ? "a leaf" : "an interior node") + " where the tree's height needs " +
                                         (n.leaf ? "an interior node" : "a leaf")));
    n.pointers.resize(count);
    n.keys.resize(std::size_t(count) * tag.keyLength);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* item = block.data() + kNodeHeaderSize + i * itemLength;
        n.pointers[i] = loadLe32(item);
        std::memcpy(n.keys.data() + i * tag.keyLength, item + 4, tag.keyLength);
    }
    if (!n.leaf) {
        n.right = trailing;
        // i == count takes in the right-most child, so even an interior node without entries has
        // one child to check.
        for (std::size_t i = 0; i <= count; ++i) {
            const std::uint32_t c = n.child(i);
            const std::uint64_t at = base + kNodeHeaderSize + i * itemLength;
            HV_TRY_VOID(file.checkNodePage(c, at));
            if (c == page)
                return tl::unexpected(damage(path, ReasonId::MdxNodePage, at, "a node points at itself"));
            // No root is anybody's child: this tag's would be a cycle, another's shared.
            if (file.isRootPage(c))
                return tl::unexpected(damage(
                    path, c == tag.rootPage ? ReasonId::MdxNodeShared : ReasonId::MdxNodeOtherTag, at,
                    "page " + std::to_string(page) + " points at page " + std::to_string(c) + ", the root of a tag"));
        }
        // A child twice in one node: a post down one of its places would free the page the
        // other still points at.
        std::vector<std::uint32_t> children(n.pointers);
        // Pointers 5 and 9 with right 5 sort to 5, 5, 9, and the equal neighbours show the repeat.
        children.push_back(n.right);
        std::sort(children.begin(), children.end());
        if (auto twice = std::adjacent_find(children.begin(), children.end()); twice != children.end())
            return tl::unexpected(
                damage(path, ReasonId::MdxNodeShared, base + kNodeHeaderSize,
                       "page " + std::to_string(*twice) + " is a child of page " + std::to_string(page) + " twice"));
    } else {
        for (std::size_t i = 0; i < count; ++i)
            if (n.pointers[i] == 0)
                return tl::unexpected(damage(path, ReasonId::MdxRecordNumber, base + kNodeHeaderSize + i * itemLength,
                                             "a key of tag " + tag.name + " points at record 0"));
    }
    const KeyOrder order = tag.order();
    for (std::size_t i = 1; i < count; ++i) {
        // Leaf entries compare by key and record number and must strictly follow one another, so
        // the same pair twice is refused. Interior keys compare alone and may be equal, as when
        // many records share a key and fill more than one child.
        const int c = n.leaf ? order.compare(n.key(i - 1), n.pointers[i - 1], n.key(i), n.pointers[i])
                             : order.compareKeys(n.key(i - 1), n.key(i));
        if (n.leaf ? c >= 0 : c > 0)
            return tl::unexpected(damage(path, ReasonId::MdxKeyOrder, base + kNodeHeaderSize + i * itemLength,
                                         "the keys of a node of tag " + tag.name + " are out of order"));
    }
    return n;
}

std::vector<std::uint8_t> encodeNode(const Tag& tag, std::uint32_t blockBytes, const Node& node)
{
    // Bytes 4-7 stay zero: they are where a free page links to the next, and a cut-off post
    // can leave the header's free chain naming a page that already holds one of our nodes;
    // the chain must end there rather than lead on into live pages.
    std::vector<std::uint8_t> block(blockBytes, 0);
    storeLe32(block.data(), std::uint32_t(node.size()));
    for (std::size_t i = 0; i < node.size(); ++i) {
        std::uint8_t* item = block.data() + kNodeHeaderSize + i * tag.itemLength;
        storeLe32(item, node.pointers[i]);
        std::memcpy(item + 4, node.keys.data() + i * node.keyLength, node.keyLength);
    }
    // For a leaf the zero fill is already the mark. An interior node's right must not be 0, or the
    // block would decode as a leaf.
    if (!node.leaf)
        storeLe32(block.data() + kNodeHeaderSize + node.size() * tag.itemLength, node.right);
    return block;
}

} // namespace dbase::mdx
