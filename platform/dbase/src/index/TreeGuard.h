#pragma once
// What one post has seen of an index file's trees, so that it never writes through damage:
// every page it read as a live node, which live node points at each page, and the root of
// every tree the file holds. A post refuses (Damaged, before anything is written) when
//   - a node points at the root of a tree (its own: a cycle; another's: shared between trees),
//   - two live nodes point at the same page (a node shared inside a tree or across trees),
//   - a page it is handed for a new node is one it has seen live (a free chain into the trees);
// and copy-on-write never frees a page that a tree it leaves alone still has for its root.
// It knows pages and trees only, so any index kind whose trees are pages can use it.
#include <cstdint>
#include <filesystem>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "dbase/Error.h"

namespace dbase::mdx {

class TreeGuard {
public:
    explicit TreeGuard(std::filesystem::path file)
        : m_file(std::move(file))
    {
    }

    // The root of every tree, by tree number; kept as the file gave them until reset again.
    void setRoots(std::vector<std::uint32_t> roots);
    bool isRoot(std::uint32_t page) const;

    // A live node read at page.
    void sawLive(std::uint32_t page) { m_live.insert(page); }
    bool seenLive(std::uint32_t page) const { return m_live.count(page) != 0; }

    // The live node at parent (of tree `tree`) points at child; at: the byte that holds the
    // pointer.
    Result<void> reference(std::size_t tree, std::uint32_t parent, std::uint32_t child, std::uint64_t at);

    // A page a post takes for a node of its own.
    Result<void> checkFresh(std::uint32_t page, std::uint64_t at) const;

    // Whether copy-on-write may free a page it replaced: not while a tree it did not change
    // has it for its root. changed: the trees the post changed.
    bool mayFree(std::uint32_t page, const std::vector<bool>& changed) const;

    void clear();

private:
    std::filesystem::path m_file;
    std::vector<std::uint32_t> m_roots;
    std::unordered_set<std::uint32_t> m_live;
    struct Referrer {
        std::size_t tree = 0;
        std::uint32_t parent = 0;
    };
    std::unordered_map<std::uint32_t, Referrer> m_referrers;
};

} // namespace dbase::mdx
