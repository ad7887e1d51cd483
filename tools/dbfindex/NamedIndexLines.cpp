/*
 * Does the check or rebuild of the .ndx indexes in the constructor and keeps the outcome as text
 * and a status. finish() prints that text later, so these lines can follow the production index's.
 * The status starts at 0 and only rises.
 */
#include "NamedIndexLines.h"

#include <algorithm>
#include <cstdio>

#include "dbase/SingleKeyIndex.h"

namespace tools {

NamedIndexLines::NamedIndexLines(const std::string& table, bool rebuild, Shown shown)
{
    auto reports = rebuild ? dbase::rebuildNamedIndexes(table) : dbase::checkNamedIndexes(table);
    const std::string name = shown(table);
    // A busy index still counts as named, so any() turns true though no report came.
    if (!reports && reports.error().id == dbase::ReasonId::IndexBusy) {
        m_any = true;
        m_lines += name + ": " + shown(reports.error().message) + " [index-busy]\n";
        m_status = 3;
        return;
    }
    if (!reports)
        return; // the production index's run says what stands in the way of reading the table
    for (const auto& r : *reports) {
        m_any = true;
        const std::string index = shown(r.name);
        if (r.missing) {
            m_lines += name + ": " + index + ": missing; it cannot be " + (rebuild ? "rebuilt" : "checked") +
                       ", since its key expression is in no other file [inf-index-missing]\n";
            m_status = 2;
            continue;
        }
        for (const auto& p : r.problems) {
            m_lines += name + ": " + index + ": " + shown(p.text) + " [" + std::string(dbase::reasonKey(p.id)) + "]\n";
            // max keeps the 2 of a missing index when a later one, merely checked, has problems
            // worth 1.
            m_status = std::max(m_status, rebuild ? 2 : 1);
        }
        if (r.problems.empty())
            m_lines += name + ": " + index + (rebuild ? ": index rebuilt\n" : ": index sound\n");
    }
}

int NamedIndexLines::finish(int status) const
{
    std::fputs(m_lines.c_str(), stdout);
    return std::max(status, m_status);
}

} // namespace tools
