// Cost of a post of one changed cell and of an append, on a table of 1e4 and one of 1e7
// rows, with and without fdatasync: both touch O(record size) bytes, so the ratio of the
// large to the small table, printed at the end from this same run, should be about 1. The
// floor is a bare pread and pwrite (and fdatasync) of one record in the same file, whose
// cost grows a little with the file in the kernel; io_bytes/op counts the bytes each
// operation passes through read and write calls, which do not grow at all.
//
//   dbase_write_bench [--benchmark_repetitions=5] [--benchmark_filter=...]
// The tables go to $TMPDIR (about 640 MB for 1e7 rows) and are removed at the end. Disks
// are noisy under fdatasync: take the medians of a few repetitions.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>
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
    std::string record = " Holding name        "
                         "      1234"
                         "     1234.50"
                         "20240115"
                         "T"
                         "ABC-123     ";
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
constexpr std::uint32_t kMedium = 1'000'000;
constexpr std::uint32_t kLarge = 10'000'000;

// Bytes this process has passed through read and write calls (/proc/self/io), to show
// what an operation touches whatever the table's size.
std::uint64_t ioBytes()
{
    const int fd = ::open("/proc/self/io", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char buf[512];
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0)
        return 0;
    buf[n] = 0;
    std::uint64_t total = 0;
    for (const char* key : {"rchar: ", "wchar: "}) {
        if (const char* at = std::strstr(buf, key))
            total += std::strtoull(at + std::strlen(key), nullptr, 10);
    }
    return total;
}

// The floor of any post: a bare pread and pwrite (of the same bytes) of one random record
// of the same table file, and an fdatasync when durable. The kernel's cost of touching a
// random page grows with the file (page-cache and CPU-cache misses); this shows how much.
void BM_BareWrite(benchmark::State& state)
{
    const auto rows = std::uint32_t(state.range(0));
    const bool durable = state.range(1) != 0;
    const int fd = ::open(makeTable(rows).c_str(), O_RDWR | O_CLOEXEC);
    std::uint8_t header[12];
    if (fd < 0 || ::pread(fd, header, sizeof header, 0) != sizeof header)
        std::abort();
    const std::uint64_t headerLength = header[8] | header[9] << 8;
    const std::uint64_t recordLength = header[10] | header[11] << 8;
    static std::mt19937 random(7);
    std::vector<std::uint8_t> record(recordLength);
    for (auto _ : state) {
        const auto at =
            off_t(headerLength + recordLength * std::uniform_int_distribution<std::uint32_t>(0, rows - 1)(random));
        if (::pread(fd, record.data(), record.size(), at) != ssize_t(record.size()) ||
            ::pwrite(fd, record.data(), record.size(), at) != ssize_t(record.size()))
            std::abort();
        if (durable)
            ::fdatasync(fd);
    }
    ::close(fd);
}

// One post of one changed cell on a random record. The record is read before the clock
// runs: the grid holds it already when the user edits.
void BM_PostOneCell(benchmark::State& state)
{
    const auto rows = std::uint32_t(state.range(0));
    auto table = openTable(rows, state.range(1) != 0);
    // Shared by every run and repetition: a value never repeats, so no post is a no-op.
    static std::mt19937 random(42);
    static std::int64_t i = 0;
    // One reading of /proc/self/io counts its own bytes into the next: measure that once.
    const std::uint64_t probe = ioBytes();
    const std::uint64_t probeCost = ioBytes() - probe;
    std::uint64_t touched = 0, before = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto physical = std::uniform_int_distribution<std::uint32_t>(0, rows - 1)(random);
        dbase::RecordEdit edit = table->editOf(*table->readRecord(physical));
        if (!table->setCell(edit, 1, std::to_string(++i)))
            std::abort();
        before = ioBytes();
        state.ResumeTiming();
        if (!table->update(physical, edit))
            std::abort();
        state.PauseTiming();
        touched += ioBytes() - before - probeCost;
        state.ResumeTiming();
    }
    state.counters["io_bytes/op"] = double(touched) / double(state.iterations());
}

void BM_Append(benchmark::State& state)
{
    auto table = openTable(std::uint32_t(state.range(0)), state.range(1) != 0);
    std::int64_t i = 0;
    const std::uint64_t before = ioBytes();
    for (auto _ : state) {
        dbase::RecordEdit edit = table->blankEdit();
        if (!table->setCell(edit, 0, "appended") || !table->setCell(edit, 1, std::to_string(++i)) ||
            !table->append(edit))
            std::abort();
    }
    state.counters["io_bytes/op"] = double(ioBytes() - before) / double(state.iterations());
}

void sizes(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"rows", "durable"});
    for (int durable : {0, 1}) {
        for (std::int64_t rows : {std::int64_t(kSmall), std::int64_t(kMedium), std::int64_t(kLarge)})
            b->Args({rows, durable});
    }
    b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_BareWrite)->Apply(sizes);
BENCHMARK(BM_PostOneCell)->Apply(sizes);
BENCHMARK(BM_Append)->Apply(sizes);

// Prints the usual table, then the ratios that matter: each operation on 1e7 (and 1e6) rows
// against the same on 1e4 rows, and against the bare syscalls on the same file, all from
// this run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        // With --benchmark_repetitions the median stands for the benchmark; else its one run.
        for (const Run& r : runs) {
            const std::string name = r.run_name.str();
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
                m_micros[name] = r.GetAdjustedRealTime();
                m_fromMedian.insert(name);
            } else if (r.run_type == Run::RT_Iteration && r.iterations > 0 && !m_fromMedian.count(name)) {
                m_micros[name] = r.GetAdjustedRealTime();
            }
        }
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        auto& out = GetOutputStream();
        out << "\nratios (same run; 1.0 means the table's size does not matter)\n";
        for (const char* op : {"BM_PostOneCell", "BM_Append"}) {
            for (int durable : {0, 1}) {
                const std::string suffix = "/durable:" + std::to_string(durable);
                const auto find = [&](const std::string& name, const char* rows) {
                    const auto it = m_micros.find(name + "/rows:" + rows + suffix);
                    return it == m_micros.end() ? 0.0 : it->second;
                };
                const double small = find(op, "10000"), medium = find(op, "1000000"), large = find(op, "10000000");
                if (small == 0 || large == 0)
                    continue;
                out << "  " << op << suffix << ": 1e7/1e4 rows = " << large / small;
                if (medium > 0)
                    out << ", 1e6/1e4 rows = " << medium / small;
                // Against the bare syscalls on a random record of the same file: the engine's
                // own share of a post (an append writes at the end, which the floor does not).
                for (const char* rows : {"10000", "1000000", "10000000"}) {
                    if (std::string(op) != "BM_PostOneCell")
                        break;
                    const double bare = find("BM_BareWrite", rows);
                    const double ours = find(op, rows);
                    if (bare > 0 && ours > 0)
                        out << ", /bare at " << rows << " rows = " << ours / bare;
                }
                out << "\n";
            }
        }
    }

private:
    std::map<std::string, double> m_micros;
    std::set<std::string> m_fromMedian;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(benchFolder(), ec);
    return 0;
}
