// Reading benchmarks on generated tables of 1e4 to 1e7 rows. Each reports its time against a
// baseline measured in the same run on the same file: one plain sequential read() of the file,
// or a plain cat (read() and write() to /dev/null).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "BenchTables.h"
#include "dbase/TableScan.h"
#include "dbase/UsableCpus.h"
#include "TsvDump.h"
#include "dbase/Table.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// One plain sequential read of the whole file (what the flag pass competes with); with
// toNull, a cat to /dev/null.
double plainRead(const std::filesystem::path& p, bool toNull)
{
    static std::vector<char> buf(1 << 20);
    const int out = toNull ? ::open("/dev/null", O_WRONLY) : -1;
    const auto start = Clock::now();
    const int fd = ::open(p.c_str(), O_RDONLY);
    ssize_t n;
    while ((n = ::read(fd, buf.data(), buf.size())) > 0) {
        if (toNull && ::write(out, buf.data(), std::size_t(n)) != n)
            std::abort();
    }
    ::close(fd);
    const auto end = Clock::now();
    if (out >= 0)
        ::close(out);
    return seconds(start, end);
}

std::unique_ptr<dbase::Table> openOrDie(const std::filesystem::path& p)
{
    dbase::OpenOptions o;
    o.readOnly = true;
    auto t = dbase::Table::open(p, o);
    if (!t) {
        std::fprintf(stderr, "%s\n", t.error().message.c_str());
        std::abort();
    }
    return std::move(*t);
}

// Open, then decode every cell of the first 50 records: the time until a grid can paint.
void BM_OpenAndFirst50(benchmark::State& state)
{
    const auto p = benchtables::table(std::uint64_t(state.range(0)), state.range(1) != 0);
    plainRead(p, false); // warm the page cache for both sides alike
    double openTotal = 0, readTotal = 0;
    for (auto _ : state) {
        const double base = plainRead(p, false);
        const auto start = Clock::now();
        auto t = openOrDie(p);
        dbase::Cell cell;
        for (std::uint32_t i = 0; i < 50 && i < t->liveCount(); ++i) {
            auto r = t->readRecord(t->physicalOf(i)).value();
            for (std::size_t f = 0; f < t->fields().size(); ++f)
                t->decode(r, f, cell);
        }
        const double took = seconds(start, Clock::now());
        state.SetIterationTime(took);
        openTotal += took;
        readTotal += base;
    }
    state.counters["read_ms"] = 1000 * readTotal / double(state.iterations());
    state.counters["ratio_to_read"] = openTotal / readTotal;
}
BENCHMARK(BM_OpenAndFirst50)
    ->ArgsProduct({{10'000, 100'000, 1'000'000, 10'000'000}, {0, 1}})
    ->ArgNames({"rows", "deleted"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Read and decode one record at a random place: should not grow with the table.
void BM_DecodeOneRecord(benchmark::State& state)
{
    const auto p = benchtables::table(std::uint64_t(state.range(0)));
    auto t = openOrDie(p);
    std::mt19937 rng(42);
    std::uniform_int_distribution<std::uint32_t> pick(0, t->liveCount() - 1);
    dbase::Cell cell;
    for (auto _ : state) {
        auto r = t->readRecord(t->physicalOf(pick(rng))).value();
        for (std::size_t f = 0; f < t->fields().size(); ++f)
            t->decode(r, f, cell);
        benchmark::DoNotOptimize(cell.text.data());
    }
}
BENCHMARK(BM_DecodeOneRecord)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Arg(10'000'000)
    ->ArgName("rows")
    ->Unit(benchmark::kMicrosecond);

// The grid's hot path: the same few records asked for again and again, served by the block
// cache. Against copying the same bytes out of a buffer into a new record, the least a read
// that hands out its own copy can cost.
void BM_CachedRecords(benchmark::State& state)
{
    const auto p = benchtables::table(10'000);
    auto t = openOrDie(p);
    const std::size_t recordLength = t->header().recordLength;
    const std::vector<std::uint8_t> source(40 * recordLength, 0x20);
    constexpr int kRounds = 1000;
    double cachedTotal = 0, copyTotal = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        for (int round = 0; round < kRounds; ++round)
            for (std::uint32_t i = 0; i < 40; ++i) {
                auto r = source.begin() + std::ptrdiff_t(i * recordLength);
                dbase::RecordBytes bytes(r, r + std::ptrdiff_t(recordLength));
                benchmark::DoNotOptimize(bytes.data());
            }
        const double copied = seconds(start, Clock::now());
        start = Clock::now();
        for (int round = 0; round < kRounds; ++round)
            for (std::uint32_t i = 0; i < 40; ++i) {
                auto r = t->readRecord(i).value();
                benchmark::DoNotOptimize(r.data());
            }
        const double took = seconds(start, Clock::now());
        state.SetIterationTime(took);
        cachedTotal += took;
        copyTotal += copied;
    }
    state.counters["ns_per_record"] = 1e9 * cachedTotal / double(state.iterations() * kRounds * 40);
    state.counters["ratio_to_copy"] = cachedTotal / copyTotal;
}
BENCHMARK(BM_CachedRecords)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Every cell of every live record to display text, as dbfdump prints them, to /dev/null:
// threads 0 is dbfdump's own choice (one per CPU the process may use: run under taskset for
// fewer); path 0 the table scan, 1 the general decoder cell by cell.
void BM_FullScan(benchmark::State& state)
{
    const auto rows = std::uint64_t(state.range(0));
    const unsigned threads = state.range(1) ? unsigned(state.range(1)) : std::min(16u, dbase::usableCpus());
    const auto path = state.range(2) ? dbfdump::DumpPath::General : dbfdump::DumpPath::Scan;
    const auto p = benchtables::table(rows);
    const auto size = std::filesystem::file_size(p);
    auto t = openOrDie(p);
    std::FILE* null = std::fopen("/dev/null", "w");
    plainRead(p, true);
    double scanTotal = 0, catTotal = 0;
    for (auto _ : state) {
        const double base = plainRead(p, true);
        const auto start = Clock::now();
        if (!dbfdump::writeTsv(*t, null, threads, path))
            std::abort();
        const double took = seconds(start, Clock::now());
        state.SetIterationTime(took);
        scanTotal += took;
        catTotal += base;
    }
    std::fclose(null);
    const double perIteration = scanTotal / double(state.iterations());
    state.counters["threads_used"] = threads;
    state.counters["records_per_s"] = double(rows) / perIteration;
    state.counters["MB_per_s"] = double(size) / 1e6 / perIteration;
    state.counters["cat_ms"] = 1000 * catTotal / double(state.iterations());
    state.counters["ratio_to_cat"] = scanTotal / catTotal;
}
BENCHMARK(BM_FullScan)
    ->ArgsProduct({{100'000, 1'000'000, 10'000'000}, {1, 2, 0}, {0, 1}})
    ->ArgNames({"rows", "threads", "general"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The scan's kernels alone on one thread, records already in memory (blocks of 1 MiB, as
// dbfdump reads them): ns per record, and the ratio to copying the same bytes.
void BM_ScanKernel(benchmark::State& state)
{
    const auto kernels = dbase::availableScanKernels();
    if (std::size_t(state.range(0)) >= kernels.size()) {
        state.SkipWithError("kernel not available on this CPU or build");
        return;
    }
    const auto kernel = kernels[std::size_t(state.range(0))];
    const auto p = benchtables::table(1'000'000);
    auto t = openOrDie(p);
    std::vector<std::uint8_t> records;
    if (!t->readRecords(0, t->recordCount(), records))
        std::abort();
    const dbase::TableScan scan(*t, kernel);
    const std::size_t block = (std::size_t(1) << 20) / t->header().recordLength * t->header().recordLength;
    dbase::ScanText out;
    dbase::ScanScratch scratch;
    std::vector<std::uint8_t> copy(block);
    double scanTotal = 0, copyTotal = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        for (std::size_t at = 0; at < records.size(); at += block) {
            out.clear();
            scan.appendLines(std::span(records).subspan(at, std::min(block, records.size() - at)), out, scratch);
            benchmark::DoNotOptimize(out.data());
        }
        const double took = seconds(start, Clock::now());
        start = Clock::now();
        for (std::size_t at = 0; at < records.size(); at += block) {
            std::memcpy(copy.data(), records.data() + at, std::min(block, records.size() - at));
            benchmark::DoNotOptimize(copy.data());
        }
        copyTotal += seconds(start, Clock::now());
        state.SetIterationTime(took);
        scanTotal += took;
    }
    state.SetLabel(dbase::scanKernelName(kernel));
    state.counters["ns_per_record"] = 1e9 * scanTotal / double(state.iterations() * t->recordCount());
    state.counters["ratio_to_copy"] = scanTotal / copyTotal;
}
BENCHMARK(BM_ScanKernel)->DenseRange(0, 2)->ArgName("kernel")->UseManualTime()->Unit(benchmark::kMillisecond);

// Private memory the open table holds (the live set: nothing when no record is deleted).
std::uint64_t privateBytes()
{
    std::ifstream in("/proc/self/smaps_rollup");
    std::string key;
    std::uint64_t kb = 0, total = 0;
    while (in >> key) {
        if (key == "Private_Clean:" || key == "Private_Dirty:") {
            in >> kb;
            total += kb * 1024;
        }
    }
    return total;
}

// Heap in use: freed pages stay private to the process, so the heap's own count is the
// honest measure of what an open table holds.
std::uint64_t heapInUse()
{
    const struct mallinfo2 m = ::mallinfo2();
    return m.uordblks + m.hblkhd;
}

void BM_MemoryAfterOpen(benchmark::State& state)
{
    const auto rows = std::uint64_t(state.range(0));
    const auto p = benchtables::table(rows, state.range(1) != 0);
    double heap = 0, priv = 0;
    for (auto _ : state) {
        const auto heapBefore = heapInUse();
        const auto privBefore = privateBytes();
        auto t = openOrDie(p);
        auto r = t->readRecord(0); // the cache's first block
        benchmark::DoNotOptimize(r);
        heap = double(heapInUse()) - double(heapBefore);
        priv = double(privateBytes()) - double(privBefore);
    }
    state.counters["heap_MB"] = heap / 1e6;
    state.counters["private_MB"] = priv / 1e6;
    state.counters["heap_bytes_per_record"] = heap / double(rows);
}
BENCHMARK(BM_MemoryAfterOpen)
    ->ArgsProduct({{1'000'000, 10'000'000}, {0, 1}})
    ->ArgNames({"rows", "deleted"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
