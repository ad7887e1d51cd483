#pragma once
// The tree of an .ndx: walked in order with every node checked, and changed one entry at a
// time on the path to it. Every node on a path is checked before anything is planned from it
// (its block, count and kind as readNode checks them, not already on the path, not deeper
// than a tree can be, its entries in order and inside the range its parent gives it), so a
// damaged index refuses a change instead of taking more damage. Changes are written through
// the index's IndexIo in whole blocks (a post's are held back for the journal, which makes
// them all or nothing): a full node splits into a new block past the file's end, a leaf left
// empty leaves its parent, and an interior node left with one child gives it to its own
// parent (its block is then unused until a rebuild).
//
// The records of one key may lie on both sides of an interior key (NdxFile.h): an entry is
// found from the leftmost leaf its key may lie in, moving on leaf by leaf while the leaves'
// range still reaches that key.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "NdxFile.h"
#include "NdxKey.h"

namespace dbase::ndx {

class NdxTree {
public:
    NdxTree(mdx::IndexIo& io, NdxHeader header, std::uint32_t recordCount)
        : m_io(io)
        , m_header(std::move(header))
        , m_recordCount(recordCount)
    {
    }

    using Visit = std::function<bool(std::span<const std::uint8_t> key, std::uint32_t record)>;
    // Every leaf entry in order; visit returns false to stop. Every node is checked, every
    // block taken once, every leaf at one depth, the entries in order from leaf to leaf.
    Result<void> walk(const Visit& visit);

    // Whether the entry is in the tree (reading only the paths to it).
    Result<bool> contains(std::span<const std::uint8_t> key, std::uint32_t record);
    // The lowest record the tree holds under the key (a unique index's holder of it).
    Result<std::optional<std::uint32_t>> firstRecordOf(std::span<const std::uint8_t> key);
    // Adds the entry. Damaged when a path to it breaks a rule.
    Result<void> insert(std::span<const std::uint8_t> key, std::uint32_t record);
    // Removes the entry: Damaged ("mdx-stale") when the tree does not hold it.
    Result<void> remove(std::span<const std::uint8_t> key, std::uint32_t record);

    const NdxHeader& header() const { return m_header; }

private:
    using Bound = std::optional<std::vector<std::uint8_t>>;
    struct Step {
        NdxNode node;
        std::size_t child = 0; // interior: the child the path takes
        Bound low, high;       // the range the node's parent gives it
    };
    // The path to the first leaf entry at or after (key, record), every node checked; the
    // leaf's position in `at`. The position may be the leaf's end.
    Result<std::vector<Step>> seek(std::span<const std::uint8_t> key, std::uint32_t record, std::size_t& at);
    // Child `child` of the interior node at the path's end, checked inside the range that node
    // gives it, put on the path.
    Result<void> enter(std::vector<Step>& path, std::size_t child);
    // Down from the node at the path's end through child `child` of each interior node
    // (first: its first child, else the one the key leads to) to a leaf.
    Result<void> descend(std::vector<Step>& path, std::optional<std::span<const std::uint8_t>> key);
    // The path moved to the next leaf; false when it was the last.
    Result<bool> nextLeaf(std::vector<Step>& path);
    Result<NdxNode> checkedNode(std::uint32_t block, const Bound& low, const Bound& high, std::size_t depth,
                                const std::vector<Step>& path);
    Result<void> writeNode(const NdxNode& node);
    Result<void> writeHeader();
    Result<std::uint32_t> newBlock();

    mdx::IndexIo& m_io;
    NdxHeader m_header;
    std::uint32_t m_recordCount = 0;
};

} // namespace dbase::ndx
