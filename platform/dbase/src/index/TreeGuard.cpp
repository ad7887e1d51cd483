/*
 * Holds an index file's tree roots, the pages read as live nodes and the first parent seen for
 * each child page, and answers from them whether a pointer, a new page or a page to be freed
 * conflicts with a tree. The checks compare only with what was reported before, so roots and live
 * pages must be recorded first, and again after clear.
 */
#include "TreeGuard.h"

#include <algorithm>

#include "read/Damage.h"

namespace dbase::mdx {

void TreeGuard::setRoots(std::vector<std::uint32_t> roots) { m_roots = std::move(roots); }

bool TreeGuard::isRoot(std::uint32_t page) const
{
    return std::find(m_roots.begin(), m_roots.end(), page) != m_roots.end();
}

Result<void> TreeGuard::reference(std::size_t tree, std::uint32_t parent, std::uint32_t child, std::uint64_t at)
{
    const std::string page = std::to_string(child);
    // Roots are refused before the referrer map is touched. With roots {5, 9}, a pointer from tree
    // 0 to page 5 fails as shared, one to page 9 as another tag's.
    for (std::size_t t = 0; t < m_roots.size(); ++t) {
        if (m_roots[t] != child)
            continue;
        if (t == tree)
            return tl::unexpected(
                damage(m_file, ReasonId::MdxNodeShared, at, "page " + page + " points back at its tree's root"));
        return tl::unexpected(
            damage(m_file, ReasonId::MdxNodeOtherTag, at,
                   "page " + page + ", the root of another tag, is a child of page " + std::to_string(parent)));
    }
    // The first referrer stays, so reading the same parent again passes: page 7 from parent 3
    // twice is accepted, from parents 3 and 4 refused.
    auto [it, added] = m_referrers.try_emplace(child, Referrer{tree, parent});
    if (!added && it->second.parent != parent) {
        if (it->second.tree != tree)
            return tl::unexpected(
                damage(m_file, ReasonId::MdxNodeOtherTag, at, "page " + page + " is a child of nodes of two tags"));
        return tl::unexpected(damage(m_file, ReasonId::MdxNodeShared, at,
                                     "page " + page + " is a child of pages " + std::to_string(it->second.parent) +
                                         " and " + std::to_string(parent)));
    }
    return {};
}

Result<void> TreeGuard::checkFresh(std::uint32_t page, std::uint64_t at) const
{
    if (seenLive(page) || isRoot(page))
        return tl::unexpected(damage(m_file, ReasonId::MdxFreePage, at,
                                     "the free chain reaches page " + std::to_string(page) + ", which a tag uses"));
    return {};
}

bool TreeGuard::mayFree(std::uint32_t page, const std::vector<bool>& changed) const
{
    // A tree beyond the end of changed counts as unchanged: with roots {5, 9} and changed {true},
    // page 5 may be freed but page 9 not.
    for (std::size_t t = 0; t < m_roots.size(); ++t)
        if (m_roots[t] == page && (t >= changed.size() || !changed[t]))
            return false;
    return true;
}

void TreeGuard::clear()
{
    m_roots.clear();
    m_live.clear();
    m_referrers.clear();
}

} // namespace dbase::mdx
