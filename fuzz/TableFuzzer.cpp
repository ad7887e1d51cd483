// Opens a table (and a memo file) made of the fuzzer's bytes and decodes every cell of every
// record. Any outcome but a crash, a hang or a sanitizer report is fine, except that the
// table scan must print the same text as the general decoder, with every kernel.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>

#include "FuzzInput.h"
#include "dbase/Table.h"
#include "dbase/TableScan.h"

namespace {

// Removed at exit by its own destructor: a handler registered with atexit while the folder
// was being made would run after the folder's name was destroyed.
struct WorkDir {
    std::filesystem::path path;
    ~WorkDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

const std::filesystem::path& workDir()
{
    static const WorkDir dir{[] {
        std::error_code ec;
        const std::filesystem::path base = std::filesystem::exists("/dev/shm", ec)
                                               ? std::filesystem::path("/dev/shm")
                                               : std::filesystem::temp_directory_path();
        // A folder of our own: created here, so no other process shares it.
        std::random_device seed;
        std::filesystem::path made;
        for (int attempt = 0; attempt < 100 && made.empty(); ++attempt) {
            auto candidate = base / ("hv-fuzz-" + std::to_string(seed()));
            if (std::filesystem::create_directory(candidate, ec))
                made = candidate;
        }
        if (made.empty())
            std::abort();
        return made;
    }()};
    return dir.path;
}

void writeFile(const std::filesystem::path& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    if (!out.flush())
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto files = fuzzinput::split(data, size);
    const auto table = workDir() / "t.dbf";
    const auto memo = workDir() / "t.dbt";
    std::error_code ec;
    writeFile(table, files.table);
    if (files.hasMemo)
        writeFile(memo, files.memo);
    else
        std::filesystem::remove(memo, ec);

    dbase::OpenOptions options;
    options.readOnly = true;
    auto opened = dbase::Table::open(table, options);
    if (!opened)
        return 0;
    const dbase::Table& t = **opened;
    (void)dbase::joinReasons(t.readOnlyReasons());
    const std::size_t fields = t.fields().size();
    dbase::Cell cell;
    // Every live record through the cache, and a few past the end.
    const std::uint32_t live = t.liveCount();
    for (std::uint32_t i = 0; i < live && i < 20000; ++i) {
        auto record = t.readRecord(t.physicalOf(i));
        if (!record)
            continue;
        for (std::size_t f = 0; f < fields; ++f)
            t.decode(*record, f, cell);
    }
    for (std::uint32_t extra = 0; extra < 3; ++extra)
        (void)t.readRecord(t.recordCount() + extra);
    std::vector<std::uint8_t> buffer;
    if (t.readRecords(0, std::min<std::uint32_t>(t.recordCount(), 1000), buffer)) {
        dbase::ScanText expected;
        dbase::ScanScratch scratch;
        dbase::TableScan(t, dbase::ScanKernel::Scalar).appendGeneralLines(buffer, expected, scratch);
        for (dbase::ScanKernel kernel : dbase::availableScanKernels()) {
            dbase::ScanText got;
            const dbase::TableScan scan(t, kernel);
            std::span<const std::uint8_t> rest(buffer);
            while (!rest.empty())
                rest = rest.subspan(scan.appendLines(rest, got, scratch, 1 << 16) * t.header().recordLength);
            if (got.view() != expected.view()) {
                std::fprintf(stderr, "table scan (%s) and decoder differ\n", dbase::scanKernelName(kernel));
                std::abort();
            }
        }
    }
    // A record shorter than the table's: decode must not read past it.
    if (fields) {
        const std::vector<std::uint8_t> shortRecord(t.header().recordLength / 2, ' ');
        for (std::size_t f = 0; f < fields; ++f)
            t.decode(shortRecord, f, cell);
    }
    return 0;
}
