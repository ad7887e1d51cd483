// dbfdump [--codepage CP] [--threads N] FILE.dbf: the live records as UTF-8 TSV.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "ToolPlatform.h"
#include "TsvDump.h"

namespace {

int usage()
{
    std::fputs("usage: dbfdump [--codepage CP] [--threads N] FILE.dbf\n", stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    dbase::OpenOptions options;
    options.readOnly = true;
    unsigned threads = std::max(1u, std::min(16u, std::thread::hardware_concurrency()));
    int file = 0; // the argument that names the table
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--codepage") == 0 && i + 1 < argc) {
            options.codePage = argv[++i];
        } else if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
            threads = unsigned(std::max(1, std::atoi(argv[++i])));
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
    auto done = dbfdump::writeTsv(**table, stdout, threads);
    if (!done) {
        std::fprintf(stderr, "dbfdump: %s\n", done.error().message.c_str());
        return 1;
    }
    return 0;
}
