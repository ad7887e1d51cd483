// A table's .inf and one single-key index (.ndx) made of the fuzzer's bytes (a 4-byte
// little-endian length, the .inf's bytes, then the index's; see FuzzInput.h). The .inf is
// read in memory, every name judged and shown; then both files go to a scratch folder of this
// process beside a small table (the index as T.NDX, which a seed's .inf names) and the table
// is opened for writing, as the viewer and the tools open it. Any outcome but a crash, a hang
// or a sanitizer report is fine.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>

#include "FuzzInput.h"
#include "dbase/Table.h"
#include "ndx/InfFile.h"

namespace {

void readInf(std::string_view bytes)
{
    const auto entries = dbase::ndx::parseInf(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    std::size_t shown = 0;
    for (const auto& e : entries)
        if (dbase::ndx::isPlainFileName(e.name))
            shown += dbase::ndx::shownName(e.name).size();
    (void)shown;
}

// This process's scratch folder, made once and removed at its end.
struct Scratch {
    std::filesystem::path dir;
    Scratch()
    {
        std::random_device seed;
        dir = std::filesystem::temp_directory_path() / ("hv-ndx-fuzz-" + std::to_string(seed()) + std::to_string(seed()));
        std::filesystem::create_directories(dir);
    }
    ~Scratch()
    {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

const std::filesystem::path& scratch()
{
    static const Scratch s;
    return s.dir;
}

void write(const std::filesystem::path& p, std::string_view bytes)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

// TICKER C8, QTY N6, NAME C20: three records.
std::string smallTable()
{
    std::string t(32, '\0');
    t[0] = 0x03;
    t[1] = 124;
    t[2] = 1;
    t[3] = 1;
    const auto put16 = [&](std::size_t at, unsigned v) {
        t[at] = char(v & 0xFF);
        t[at + 1] = char(v >> 8);
    };
    t[4] = 3;
    const char* names[] = {"TICKER", "QTY", "NAME"};
    const char types[] = {'C', 'N', 'C'};
    const unsigned widths[] = {8, 6, 20};
    for (int i = 0; i < 3; ++i) {
        std::string d(32, '\0');
        d.replace(0, std::char_traits<char>::length(names[i]), names[i]);
        d[11] = types[i];
        d[16] = char(widths[i]);
        t += d;
    }
    t += '\r';
    put16(8, unsigned(t.size()));
    put16(10, 1 + 8 + 6 + 20);
    t += " ALBA        10Alba Mills          ";
    t += " BRIX        -3brix & co           ";
    t += "*CRAG      2.50Crag                ";
    t += '\x1A';
    return t;
}

void open(std::string_view inf, std::string_view index)
{
    if (inf.size() > (1u << 16) || index.size() > (1u << 20))
        return;
    const auto& dir = scratch();
    std::error_code ec;
    std::filesystem::remove(dir / "t.dbf-journal", ec);
    static const std::string table = smallTable();
    write(dir / "t.dbf", table);
    write(dir / "t.inf", inf);
    write(dir / "T.NDX", index);
    auto t = dbase::Table::open(dir / "t.dbf");
    if (!t)
        return;
    (void)(*t)->readOnlyReasons();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto files = fuzzinput::split(data, size);
    readInf(files.table);
    open(files.table, files.memo);
    return 0;
}
