// dbfdump [--codepage CP] [--threads N] [--general] FILE.dbf: the live records as UTF-8 TSV.
// --general prints through the general decoder, cell by cell, instead of the table scan: the
// same text, slower, for comparing the two. Without --threads the dump picks its threads from
// the CPUs it may use, the table's size and where the text goes; --threads N runs N.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <string>

#include "ToolPlatform.h"
#include "TsvDump.h"
#include "dbase/UsableCpus.h"

namespace {

int usage()
{
    std::fputs("usage: dbfdump [--codepage CP] [--threads N] [--general] FILE.dbf\n", stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    dbase::OpenOptions options;
    options.readOnly = true;
    // One thread per CPU the process may run on (its affinity and CPU quota), not per core of
    // the machine: more threads than that only wait their turn.
    dbfdump::DumpOptions dump;
    dump.threads = std::min(16u, dbase::usableCpus());
    int file = 0; // the argument that names the table
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--codepage") == 0 && i + 1 < argc) {
            options.codePage = argv[++i];
        } else if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
            dump.threads = unsigned(std::clamp(std::atoi(argv[++i]), 1, 256));
            dump.exactThreads = true;
        } else if (std::strcmp(argv[i], "--general") == 0) {
            dump.path = dbfdump::DumpPath::General;
        } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
            return usage();
        } else if (!file) {
            file = i;
        } else {
            return usage();
        }
    }
    if (!file)
        return usage();

    tools::binaryStdout();
    auto table = dbase::Table::open(tools::argumentPath(file, argv), options);
    if (!table) {
        std::fprintf(stderr, "dbfdump: %s\n", table.error().message.c_str());
        return 1;
    }
    for (const auto& notice : (*table)->fileNotices())
        std::fprintf(stderr, "dbfdump: %s\n", notice.text.c_str());
    auto done = dbfdump::writeTsv(**table, stdout, dump);
    if (!done) {
        std::fprintf(stderr, "dbfdump: %s\n", done.error().message.c_str());
        return 1;
    }
    // The cells printed empty or cut short are not damage the dump can stop at, but the
    // reader of the dump must know they are not what the file meant.
    const auto cells = [](std::uint64_t n) { return std::to_string(n) + (n == 1 ? " memo cell" : " memo cells"); };
    if (done->unreadableMemos != 0)
        std::fprintf(stderr, "dbfdump: %s could not be read.\n", cells(done->unreadableMemos).c_str());
    if (done->cutMemos != 0)
        std::fprintf(stderr, "dbfdump: %s held more than %zu MiB of text and %s cut there.\n",
                     cells(done->cutMemos).c_str(), dbase::kMemoTextLimit >> 20, done->cutMemos == 1 ? "was" : "were");
    if (done->memoPointers != 0)
        std::fprintf(stderr, "dbfdump: %s held no block number and %s printed empty.\n",
                     cells(done->memoPointers).c_str(), done->memoPointers == 1 ? "was" : "were");
    const auto any = [](std::uint64_t n) { return std::to_string(n) + (n == 1 ? " cell" : " cells"); };
    if (done->unplaced != 0)
        std::fprintf(stderr,
                     "dbfdump: %s lay where the field widths do not tell (a field of width 0) and %s printed empty.\n",
                     any(done->unplaced).c_str(), done->unplaced == 1 ? "was" : "were");
    if (done->invalidValues != 0)
        std::fprintf(stderr, "dbfdump: %s not hold a value of %s field's type and %s printed as the file holds %s.\n",
                     (any(done->invalidValues) + (done->invalidValues == 1 ? " did" : " did")).c_str(),
                     done->invalidValues == 1 ? "its" : "their", done->invalidValues == 1 ? "was" : "were",
                     done->invalidValues == 1 ? "it" : "them");
    return 0;
}
