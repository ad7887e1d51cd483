#pragma once
// Walks a tag's B-tree in key order, checking its structure on the way: every node as it is
// read (Node.h), no page reached twice, the depth limit, every leaf at the same depth, the
// entries in order across nodes and inside the bounds their parents' keys set.
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "MdxFile.h"
#include "PageStore.h"

namespace dbase::mdx {

struct WalkStats {
    std::uint64_t entries = 0;
    std::uint32_t leaves = 0;
    std::uint32_t interiors = 0;
    int height = 0; // levels, 1 for a lone root leaf
    std::uint32_t firstLeaf = 0;
    std::uint32_t lastLeaf = 0;
    std::uint32_t inexactSeparators = 0; // interior keys above the last key of their child
    std::uint32_t emptyLeaves = 0;       // leaves with no entry other than an empty root
    std::vector<std::uint32_t> pages;    // every node page, in walk order
};

using EntryVisitor = std::function<bool(std::span<const std::uint8_t> key, std::uint32_t record)>;

// Calls visit for every entry in the tag's order; stops early (without error) when visit
// returns false. Damaged at the first broken rule.
Result<WalkStats> walkTag(const MdxFile& file, PageStore& store, const Tag& tag, const EntryVisitor& visit);

} // namespace dbase::mdx
