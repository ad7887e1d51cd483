// bench_dbase_make_table ROWS PATH: writes the benchmarks' generated table (for bench/compare).
#include <cstdio>
#include <string>

#include "BenchTables.h"

// Sets HV_BENCH_DIR to the target's folder, or "." for a bare file name, before asking
// benchtables::table for the rows, then renames the returned file to PATH.
int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fputs("usage: bench_dbase_make_table ROWS PATH\n", stderr);
        return 2;
    }
    const std::filesystem::path target = argv[2];
    ::setenv("HV_BENCH_DIR", target.parent_path().empty() ? "." : target.parent_path().c_str(), 1);
    const auto made = benchtables::table(std::stoull(argv[1]));
    std::filesystem::rename(made, target);
    return 0;
}
