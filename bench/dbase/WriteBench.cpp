// Cost of a post of one changed cell and of an append, on a small and a large table in
// the same run: both touch O(record size) bytes, so the ratio large/small should be ~1.
// Each iteration does the operation once on each table and times both; the counters give
// the mean microseconds per operation and the ratio, plus the ratio to a bare pwrite (and
// fdatasync) of one record, the floor of any write.
//
//   dbase_write_bench [--benchmark_filter=...]   (tables go to $TMPDIR, ~700 MB for 1e7 rows)
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "dbase/Table.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::vector<dbase::FieldSpec> kFields = {
    {"NAME", dbase::FieldType::Character, 20, 0}, {"QTY", dbase::FieldType::Numeric, 10, 0},
    {"PRICE", dbase::FieldType::Numeric, 12, 2},  {"DAY", dbase::FieldType::Date, 8, 0},
    {"OK", dbase::FieldType::Logical, 1, 0},      {"CODE", dbase::FieldType::Character, 12, 0},
};

std::filesystem::path benchFolder()
{
    static const std::filesystem::path folder = [] {
        auto p = std::filesystem::temp_directory_path() / ("hv-write-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(p);
        return p;
    }();
    return folder;
}

// A table of rows records, written in large chunks (creating it through append would take
// as long as the benchmark is meant to show is unnecessary).
std::filesystem::path makeTable(std::uint32_t rows)
{
    const auto path = benchFolder() / ("t" + std::to_string(rows) + ".dbf");
    if (std::filesystem::exists(path))
        return path;
    if (!dbase::createTable(path, kFields, 0x57, dbase::MemoFlavour::None))
        std::abort();
    const int fd = ::open(path.c_str(), O_RDWR);
    std::uint8_t header[12];
    if (fd < 0 || ::pread(fd, header, sizeof header, 0) != sizeof header)
        std::abort();
    const std::size_t headerLength = header[8] | header[9] << 8;
    const std::size_t recordLength = header[10] | header[11] << 8;
    std::string record = " Holding name        " "      1234" "     1234.50" "20240115" "T" "ABC-123     ";
    if (record.size() != recordLength)
        std::abort();
    constexpr std::uint32_t kChunk = 65536;
    std::string chunk;
    for (std::uint32_t i = 0; i < kChunk; ++i)
        chunk += record;
    std::uint64_t offset = headerLength;
    for (std::uint32_t done = 0; done < rows;) {
        const std::uint32_t n = std::min(kChunk, rows - done);
        if (::pwrite(fd, chunk.data(), std::size_t(n) * recordLength, off_t(offset)) < 0)
            std::abort();
        offset += std::uint64_t(n) * recordLength;
        done += n;
    }
    const std::uint8_t end = 0x1A;
    std::uint8_t count[4];
    for (int i = 0; i < 4; ++i)
        count[i] = std::uint8_t(rows >> (8 * i));
    if (::pwrite(fd, &end, 1, off_t(offset)) != 1 || ::pwrite(fd, count, 4, 4) != 4)
        std::abort();
    ::close(fd);
    return path;
}


std::unique_ptr<dbase::Table> openTable(std::uint32_t rows, bool durable)
{
    auto t = dbase::Table::open(makeTable(rows));
    if (!t || (*t)->readOnly())
        std::abort();
    (*t)->setDurable(durable);
    return std::move(*t);
}

constexpr std::uint32_t kSmall = 10'000;
constexpr std::uint32_t kLarge = 10'000'000;

void postOneCell(dbase::Table& t, std::uint32_t physical, std::int64_t value)
{
    auto record = t.readRecord(physical);
    dbase::RecordEdit edit = t.editOf(std::move(*record));
    if (!t.setCell(edit, 1, std::to_string(value)) || !t.update(physical, edit))
        std::abort();
}

void appendOne(dbase::Table& t, std::int64_t value)
{
    dbase::RecordEdit edit = t.blankEdit();
    if (!t.setCell(edit, 0, "appended") || !t.setCell(edit, 1, std::to_string(value)) || !t.append(edit))
        std::abort();
}

// A bare write of one record's bytes at a random place in a scratch file of the small
// table's size, flushed when durable: the floor.
double bareWriteMicros(int fd, std::uint32_t rows, std::mt19937& random, bool durable)
{
    std::uint8_t record[64];
    std::memset(record, ' ', sizeof record);
    const auto start = Clock::now();
    const off_t at = off_t(64 * std::uniform_int_distribution<std::uint32_t>(0, rows - 1)(random));
    if (::pwrite(fd, record, sizeof record, at) != sizeof record)
        std::abort();
    if (durable)
        ::fdatasync(fd);
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

template <class Op>
void compareSizes(benchmark::State& state, Op op)
{
    const bool durable = state.range(0) != 0;
    auto small = openTable(kSmall, durable);
    auto large = openTable(kLarge, durable);
    const auto scratch = benchFolder() / "scratch.bin";
    const int bare = ::open(scratch.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (bare < 0 || ::ftruncate(bare, off_t(64) * kSmall) != 0)
        std::abort();
    std::mt19937 random(42);
    double smallMicros = 0, largeMicros = 0, bareMicros = 0;
    std::int64_t i = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        op(*small, kSmall, random, ++i);
        smallMicros += std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        start = Clock::now();
        op(*large, kLarge, random, i);
        largeMicros += std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        bareMicros += bareWriteMicros(bare, kSmall, random, durable);
    }
    ::close(bare);
    const double n = double(state.iterations());
    state.counters["small_us"] = smallMicros / n;
    state.counters["large_us"] = largeMicros / n;
    state.counters["large/small"] = largeMicros / smallMicros;
    state.counters["small/bare"] = smallMicros / bareMicros;
}

void BM_PostOneCell(benchmark::State& state)
{
    compareSizes(state, [](dbase::Table& t, std::uint32_t rows, std::mt19937& random, std::int64_t i) {
        postOneCell(t, std::uniform_int_distribution<std::uint32_t>(0, rows - 1)(random), i);
    });
}

void BM_Append(benchmark::State& state)
{
    compareSizes(state, [](dbase::Table& t, std::uint32_t, std::mt19937&, std::int64_t i) { appendOne(t, i); });
}

BENCHMARK(BM_PostOneCell)->ArgName("durable")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Append)->ArgName("durable")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(benchFolder(), ec);
    return 0;
}
