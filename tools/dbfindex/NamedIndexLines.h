#pragma once
// dbfindex's lines for the .ndx files a table's .inf names, one per index, after the
// production index's: checked ("NAME.NDX: index sound", or one line per problem) or rebuilt
// ("NAME.NDX: index rebuilt"); a missing one cannot be rebuilt, its key being in no other
// file, and says so.
#include <functional>
#include <string>
#include <string_view>

namespace tools {

class NamedIndexLines {
public:
    using Shown = std::function<std::string(std::string_view)>;
    // Checks (or rebuilds) them now; the lines wait for finish().
    NamedIndexLines(const std::string& table, bool rebuild, Shown shown);

    // Whether the .inf names any .ndx.
    bool any() const { return m_any; }
    // Prints the lines and gives the exit status of the whole run: the worse of the production
    // index's and theirs (0 sound or rebuilt, 1 problems, 2 not read or not rebuilt).
    int finish(int status) const;

private:
    std::string m_lines;
    bool m_any = false;
    int m_status = 0;
};

} // namespace tools
