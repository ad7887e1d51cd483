// Writes the seeds of the .ndx fuzz target (fuzz/ndx-corpus): an .inf naming T.NDX joined with
// an index over the target's small table (a text key, a number, UPPER() of a name, a date-free
// concatenation), and one of three levels whose records repeat, which the open refuses but
// the reader walks whole. Run by hand when the format's seeds change:
//   build/<dir>/fuzz/fuzz_make_ndx_seeds fuzz/ndx-corpus
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "FuzzInput.h"
#include "NdxFuzzTable.h"
#include "dbase/SingleKeyIndex.h"
#include "ndx/NdxBuild.h"

namespace {

std::string readAll(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeSeed(const std::filesystem::path& p, const std::string& index)
{
    const std::string inf = "[dBASE III]\r\nNDX1=T.NDX\r\n";
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    const std::string joined = fuzzinput::join(inf, index);
    out.write(joined.data(), std::streamsize(joined.size()));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_make_ndx_seeds FOLDER\n");
        return 2;
    }
    const std::filesystem::path out = argv[1];
    const auto scratch = std::filesystem::temp_directory_path() / "hv-ndx-seeds";
    std::filesystem::create_directories(scratch);
    const auto table = scratch / "t.dbf";
    {
        std::ofstream t(table, std::ios::binary | std::ios::trunc);
        const std::string bytes = ndxfuzz::smallTable();
        t.write(bytes.data(), std::streamsize(bytes.size()));
    }
    const struct {
        const char* name;
        const char* expression;
    } seeds[] = {
        {"ticker", "TICKER"}, {"number", "QTY"}, {"upper-name", "UPPER(NAME)"}, {"concatenation", "TICKER+NAME"}};
    for (const auto& s : seeds) {
        if (auto made = dbase::createSingleKeyIndex(table, "T.NDX", s.expression); !made) {
            std::fprintf(stderr, "%s: %s\n", s.name, made.error().message.c_str());
            return 1;
        }
        writeSeed(out / s.name, readAll(scratch / "T.NDX"));
    }
    // Three levels of text keys whose records repeat 1 to 3.
    dbase::ndx::NdxHeader h;
    h.keyLength = 8;
    h.groupLength = dbase::ndx::NdxHeader::groupFor(8);
    h.keysPerBlock = 4;
    h.expression = "TICKER";
    std::vector<dbase::ndx::NdxEntry> entries;
    for (int i = 0; i < 100; ++i) {
        std::string key = "K" + std::to_string(1000 + i);
        key.resize(8, ' ');
        entries.push_back({dbase::ndx::Key(key.begin(), key.end()), std::uint32_t(1 + i % 3)});
    }
    const auto bytes = dbase::ndx::layOut(h, entries);
    writeSeed(out / "three-levels", std::string(bytes.begin(), bytes.end()));
    std::filesystem::remove_all(scratch);
    return 0;
}
