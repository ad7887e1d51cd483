// dbfindex FILE.dbf --check | --rebuild: checks the table's production index (.mdx) against
// the table, one line per problem (a change a crash cut off, which FILE.dbf-journal holds, is
// one), or regenerates every tag from the table (after putting such a change right).
// Exit status: 0 sound (or rebuilt), 1 problems found, 2 the table or index could not be read.
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "dbase/ProductionIndex.h"

namespace {

int usage()
{
    std::fprintf(stderr, "usage: dbfindex FILE.dbf --check | --rebuild\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::optional<std::string> file;
    enum class Mode { None, Check, Rebuild } mode = Mode::None;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--check" && mode == Mode::None)
            mode = Mode::Check;
        else if (arg == "--rebuild" && mode == Mode::None)
            mode = Mode::Rebuild;
        else if (!arg.empty() && arg[0] != '-' && !file)
            file = std::string(arg);
        else
            return usage();
    }
    if (!file || mode == Mode::None)
        return usage();

    if (mode == Mode::Rebuild) {
        auto done = dbase::rebuildProductionIndex(*file);
        if (!done) {
            std::fprintf(stderr, "dbfindex: %s\n", done.error().message.c_str());
            return 2;
        }
        std::printf("%s: index rebuilt\n", file->c_str());
        return 0;
    }
    auto problems = dbase::checkProductionIndex(*file);
    if (!problems) {
        std::fprintf(stderr, "dbfindex: %s\n", problems.error().message.c_str());
        return 2;
    }
    for (const auto& p : *problems)
        std::printf("%s: %s%s%s [%s]\n", file->c_str(), p.tag.c_str(), p.tag.empty() ? "" : ": ",
                    p.text.c_str(), std::string(dbase::reasonKey(p.id)).c_str());
    if (problems->empty()) {
        std::printf("%s: index sound\n", file->c_str());
        return 0;
    }
    return 1;
}
