// bench_dbase_make_table ROWS PATH [--shape classic|holdings|tiny] [--index FIELD,...]:
// writes one of the benchmarks' generated tables (for bench/compare), and with --index a
// production index with one tag on each field named.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "BenchTables.h"
#include "dbase/ProductionIndex.h"

namespace {

int usage()
{
    std::fputs("usage: bench_dbase_make_table ROWS PATH [--shape classic|holdings|tiny] [--index FIELD,...]\n", stderr);
    // Status 2 marks bad arguments, while a failed index build ends with 1.
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return usage();
    const std::filesystem::path target = argv[2];
    auto shape = benchtables::Shape::Classic;
    std::vector<dbase::IndexTagSpec> tags;
    for (int i = 3; i < argc; ++i) {
        // An option given last, without its value, fails the i + 1 test and falls through to the
        // usage message.
        if (std::strcmp(argv[i], "--shape") == 0 && i + 1 < argc) {
            const std::string name = argv[++i];
            if (name == "holdings")
                shape = benchtables::Shape::Holdings;
            else if (name == "tiny")
                shape = benchtables::Shape::Tiny;
            else if (name != "classic")
                return usage();
        } else if (std::strcmp(argv[i], "--index") == 0 && i + 1 < argc) {
            std::string list = argv[++i];
            // With "A,B" (size 3), at goes 0, 2, 4: a missing comma is clamped to the size, so the
            // last name is still taken and the next step ends the loop.
            for (std::size_t at = 0; at <= list.size();) {
                const std::size_t comma = std::min(list.find(',', at), list.size());
                const std::string name = list.substr(at, comma - at);
                // Empty names add no tag, so "A,,B" gives two.
                if (!name.empty())
                    tags.push_back({name, name, "", false, false});
                at = comma + 1;
            }
        } else {
            return usage();
        }
    }
    ::setenv("HV_BENCH_DIR", target.parent_path().empty() ? "." : target.parent_path().c_str(), 1);
    const auto made = benchtables::table(shape, std::stoull(argv[1]));
    // The table was generated under HV_BENCH_DIR, set above to the target's folder, because a
    // rename cannot cross file systems. It comes before indexing, which opens the table by its
    // final name.
    std::filesystem::rename(made, target);
    if (!tags.empty())
        if (auto indexed = dbase::createProductionIndex(target, tags); !indexed) {
            std::fprintf(stderr, "bench_dbase_make_table: %s\n", indexed.error().message.c_str());
            return 1;
        }
    return 0;
}
