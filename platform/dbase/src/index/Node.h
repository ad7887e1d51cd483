#pragma once
// One B-tree node of a tag, decoded from its block (and checked as far as one block shows),
// and encoded back.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "MdxFile.h"

namespace dbase::mdx {

struct Node {
    std::uint32_t page = 0;
    bool leaf = true;
    std::uint32_t right = 0; // interior: the right-most child
    std::size_t keyLength = 0;
    std::vector<std::uint32_t> pointers; // leaf: record numbers; interior: child pages
    std::vector<std::uint8_t> keys;      // entry i's key at i * keyLength

    std::size_t size() const { return pointers.size(); }
    bool empty() const { return pointers.empty(); }
    std::span<const std::uint8_t> key(std::size_t i) const { return {keys.data() + i * keyLength, keyLength}; }
    // Child i of an interior node; i == size() is the right-most.
    std::uint32_t child(std::size_t i) const { return i < size() ? pointers[i] : right; }
    void setChild(std::size_t i, std::uint32_t childPage) { (i < size() ? pointers[i] : right) = childPage; }
    void insert(std::size_t i, std::uint32_t pointer, std::span<const std::uint8_t> key);
    void erase(std::size_t i);
    void setKey(std::size_t i, std::span<const std::uint8_t> key);
};

// Decodes the node at page from its block. Checks the entry count, that an interior node's
// children are node pages and a leaf's record numbers are at least 1, and that the keys are
// in the tag's order. expectLeaf, when known from the tree's height, must match the kind the
// block shows.
Result<Node> decodeNode(const MdxFile& file, const Tag& tag, std::uint32_t page, std::span<const std::uint8_t> block,
                        std::optional<bool> expectLeaf);

// The node's block: entry count, entries, the right-most child of an interior node; every
// other byte zero.
std::vector<std::uint8_t> encodeNode(const Tag& tag, std::uint32_t blockBytes, const Node& node);

} // namespace dbase::mdx
