// A table's .inf and one single-key index (.ndx) made of the fuzzer's bytes (a 4-byte
// little-endian length, the .inf's bytes, then the index's; see FuzzInput.h). The .inf is
// read in memory, every name judged and shown; the index too: its header, every node walked,
// and an entry removed and two added on a copy. Then both files go to a scratch folder of
// this process beside a small table (the index as T.NDX, which a seed's .inf names) and take
// the maintenance path as the viewer and the tools do: the table opened for writing (the
// checks at open), a key changed, a record appended where it opened writable, the index
// checked against the table, and rebuilt. Any outcome but a crash, a hang or a sanitizer
// report is fine.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>

#include "FuzzInput.h"
#include "NdxFuzzTable.h"
#include "dbase/SingleKeyIndex.h"
#include "dbase/Table.h"
#include "ndx/InfFile.h"
#include "ndx/NdxTree.h"

namespace {

void readInf(std::string_view bytes)
{
    const auto entries =
        dbase::ndx::parseInf(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    std::size_t shown = 0;
    for (const auto& e : entries)
        if (dbase::ndx::isPlainFileName(e.name))
            shown += dbase::ndx::shownName(e.name).size();
    (void)shown;
}

void readIndex(std::string_view bytes)
{
    using namespace dbase::ndx;
    dbase::mdx::MemoryIndexIo io(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), "fuzz.ndx");
    auto header = readHeader(io);
    if (!header)
        return;
    constexpr std::uint32_t kRecords = 1000;
    std::size_t seen = 0;
    std::vector<std::uint8_t> first;
    std::uint32_t firstRecord = 0;
    NdxTree tree(io, *header, kRecords);
    (void)tree.walk([&](std::span<const std::uint8_t> key, std::uint32_t record) {
        if (seen++ == 0) {
            first.assign(key.begin(), key.end());
            firstRecord = record;
        }
        return seen < 200000;
    });
    // The write path, while the file's block count keeps its growth in memory small.
    if (std::uint64_t(header->blocks) * kBlockSize > bytes.size() + (1u << 20))
        return;
    const std::vector<std::uint8_t> key(header->keyLength, ' ');
    if (!first.empty())
        (void)tree.remove(first, firstRecord);
    if (tree.insert(key, 1))
        (void)tree.insert(key, 2);
    (void)tree.contains(key, 2);
}

// This process's scratch folder, made once and removed at its end.
struct Scratch {
    std::filesystem::path dir;
    Scratch()
    {
        std::random_device seed;
        dir =
            std::filesystem::temp_directory_path() / ("hv-ndx-fuzz-" + std::to_string(seed()) + std::to_string(seed()));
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

void open(std::string_view inf, std::string_view index)
{
    if (inf.size() > (1u << 16) || index.size() > (1u << 20))
        return;
    const auto& dir = scratch();
    std::error_code ec;
    std::filesystem::remove(dir / "t.dbf-journal", ec);
    static const std::string table = ndxfuzz::smallTable();
    write(dir / "t.dbf", table);
    write(dir / "t.inf", inf);
    write(dir / "T.NDX", index);
    {
        auto t = dbase::Table::open(dir / "t.dbf");
        if (!t)
            return;
        dbase::Table& tb = **t;
        if (!tb.readOnly()) {
            tb.setDurable(false);
            if (auto r = tb.readRecord(0)) {
                auto edit = tb.editOf(*r);
                if (tb.setCell(edit, 0, "ZZ9") && tb.setCell(edit, 1, "-7"))
                    (void)tb.update(0, edit);
            }
            auto added = tb.blankEdit();
            if (tb.setCell(added, 0, "AA1") && tb.setCell(added, 2, "aa one"))
                (void)tb.append(added);
        }
    }
    (void)dbase::checkNamedIndexes(dir / "t.dbf");
    (void)dbase::rebuildNamedIndexes(dir / "t.dbf");
    (void)dbase::checkNamedIndexes(dir / "t.dbf");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto files = fuzzinput::split(data, size);
    readInf(files.table);
    readIndex(files.memo);
    open(files.table, files.memo);
    return 0;
}
