// Cost of keeping a production index: a post that changes a key and an append, on tables of
// 1e4 to 1e7 records with two tags (TICKER, nearly one key a record, and SECTOR, five keys in
// all), with and without syncs, as ratios to the same post on the same table without its
// index, measured in this run (goal: under 3x without syncs; the cost grows with the trees'
// height only). And `dbfindex --rebuild` of 1e7 records with one C tag against reading the
// table file once, as `cat` does (goal: at most 20x).
//
//   dbase_index_bench [--benchmark_filter=...] [--benchmark_min_time=5]
// Tables go to $HV_BENCH_DIR or $TMPDIR (1e7 rows: about 1.2 GB a table, two of them, and
// their index) and are removed at the end; the free disk is checked first.
//
// Runs on the shared 15-core build machine (RelWithDebInfo, ext4, Linux 6.18), µs a post,
// indexed against plain in the same run, --benchmark_min_time=5 (the default run is too
// short at 1e7: the node cache is still filling and the ratio reads 1-2 higher). These figures
// are from before every post went through the table's journal (src/Journal.h); how many syncs
// each kind of post waits for now, and how long it takes with them, dbase_sync_bench measures.
//
//   post     rows  no sync: plain  indexed  ratio   with syncs: plain  indexed  ratio
//   update   1e4           15.0     73.3    4.9                  128      686    5.3
//   update   1e5           15.1     71.6    4.7                  166      762    4.6
//   update   1e6           15.9     91.9    5.8                  148      921    6.2
//   update   1e7           16.6      134    8.1                  126     1127    8.9
//   append   1e4           19.4     59.8    3.1                  278      794    2.9
//   append   1e5           18.0     58.4    3.2                  306      758    2.5
//   append   1e6           18.1     61.4    3.4                  284      782    2.8
//   append   1e7           18.4     64.0    3.5                  306      817    2.7
//
// (Plain posts got 2-6 µs faster once a post's look at its files stopped asking for their
// times and reads stopped storing access times; indexed ones gained about as much, so the
// ratios rose: appends were 2.9-3.0x with plain appends of 23.5 µs.)
//
// Why an update stays over 3x: the calls. BM_PostCalls counts, by kind, the file system
// calls an update makes through the engine's file layer (5,000 updates after 20,000 that
// fill the caches), and BM_Call prices each kind alone in the same run (1 KB read 0.95 µs,
// 1 KB write 1.63, lock or unlock 1.12, look at an open file 0.80, look-up by name 1.85).
// The calls an indexed update makes beyond a plain one, with nothing else, already come
// to more than 3x the plain update at every size:
//
//   rows  reads  writes  lock calls  looks  names   calls alone   floor   measured
//   1e4   +2.0   +14.6   +4          +1     +2      34.7 µs       3.31x   4.88x
//   1e5   +2.5   +15.5   +4          +1     +2      36.6 µs       3.42x   4.73x
//   1e6   +4.5   +16.3   +4          +1     +2      39.9 µs       3.51x   5.79x
//   1e7   +8.2   +18.0   +4          +1     +2      46.2 µs       3.79x   8.10x
//
// The plain update is itself 12 calls and little else (11 since a post stopped looking at
// its open table file again to tell it is still the file its name names: 13.3 µs at 1e4).
// Most of the indexed ones are the write rules: every changed node to a fresh page (2 x
// height - 1 a tag when the old and new entries lie in different leaves, both tags here;
// one write each, since the fresh pages are the spare pages earlier commits gave up and lie
// where replaced nodes lay), the header when the page count or free chain changed, each tag
// switched by one write of its header, the note written and cleared, the index lock and the
// re-read of the header under it. Without the turnstile of the lock and the checks that the
// note and the index are still the files their names name (about 5.8 µs), the floor would
// still be 2.92x at 1e4 and 3.04x at 1e5, before any work between the calls. A commit of
// several nodes in one call needs their pages to be one run (the file would grow by a path
// a post while scattered spare pages wait) or a batched or mapped write path.
//
// Against the code before the writer advised random access, the rebuild wrote 16 KB a write
// and the search among children ending in the same key halved instead of looking up every
// child (the same runs of both, twice, --benchmark_min_time=4): an update at 1e4 68-69 ->
// 70-71 µs, at 1e6 117-127 -> 102-103 µs, at 1e7 175-182 -> 130-141 µs (ratios 3.9 -> 3.7-4.0,
// 6.2-6.8 -> 5.0-5.3, 8.8-9.2 -> 6.6-7.1). The first two are about the system's cache: on
// ext4 with large folios a file written a megabyte a write, or read with read-ahead, is
// cached in units that large, and every later 1 KB write into such a unit cost 12-15 µs
// in a 400 MB file (2 µs in one cached a page at a time; measured apart from this program).
//
// Past 1e6 the leaves a random update touches are rarely in the cache (8192 nodes; 1e6 rows
// have some 30,000 leaves in the two tags), and SECTOR, five keys over all records, places
// an entry among children that end in the same key by the last record under each
// (remembered in IndexCache once read): the work between the calls grows from about 23 µs
// at 1e4 to 71 µs at 1e7, a tenth of it allocation.
//
// `dbfindex --rebuild` of 1e7 rows: 757 ms against 42 ms for the read, 18.0x (the keys of
// several tags are made and sorted at once; a single tag has a thread reading the table).
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>

#include <benchmark/benchmark.h>

#include "BenchTables.h"
#include "CallCounter.h"
#include "dbase/ProductionIndex.h"
#include "dbase/Table.h"

namespace {

constexpr std::size_t kTicker = 1, kSector = 8;

void needDisk(std::uint64_t bytes)
{
    struct statvfs disk { };
    const auto& folder = benchtables::Folder::instance().path();
    if (::statvfs(folder.c_str(), &disk) == 0 && std::uint64_t(disk.f_bavail) * disk.f_frsize < bytes * 2) {
        std::fprintf(stderr, "bench: not enough free disk under %s\n", folder.c_str());
        std::exit(1);
    }
}

// A copy of the benchmark table of `rows` records with a production index of these tags;
// `plain` gives a copy without one (so that both tables take the same posts).
std::filesystem::path tableCopy(std::uint64_t rows, const std::vector<dbase::IndexTagSpec>& tags,
                                const std::string& name)
{
    static std::map<std::string, std::filesystem::path> made;
    auto& slot = made[name + std::to_string(rows)];
    if (!slot.empty())
        return slot;
    const auto source = benchtables::table(rows);
    needDisk(std::filesystem::file_size(source) + rows * 64);
    slot = benchtables::Folder::instance().path() / (name + std::to_string(rows) + ".dbf");
    std::filesystem::copy_file(source, slot, std::filesystem::copy_options::overwrite_existing);
    if (!tags.empty())
        if (auto made = dbase::createProductionIndex(slot, tags); !made) {
            std::fprintf(stderr, "bench: %s\n", made.error().message.c_str());
            std::abort();
        }
    return slot;
}

const std::vector<dbase::IndexTagSpec> kTwoTags = {{"TICKER", "TICKER", "", false, false},
                                                   {"SECTOR", "SECTOR", "", false, false}};

std::unique_ptr<dbase::Table> openTable(std::uint64_t rows, bool indexed, bool durable,
                                        dbase::FileSystem* fileSystem = nullptr)
{
    dbase::OpenOptions options;
    options.fileSystem = fileSystem;
    auto t = dbase::Table::open(
        tableCopy(rows, indexed ? kTwoTags : std::vector<dbase::IndexTagSpec>{}, indexed ? "indexed" : "plain"),
        options);
    if (!t || (*t)->readOnly())
        std::abort();
    (*t)->setDurable(durable);
    return std::move(*t);
}

// A post of a new TICKER and another SECTOR on a random record (both tags change). The
// record is read before the clock runs: the grid holds it already when the user edits.
struct KeyPoster {
    dbase::Table& table;
    std::uint64_t rows;

    dbase::RecordEdit next(std::uint32_t& physical)
    {
        static const char* sectors[] = {"Energy", "Retail", "Utilities", "Finance", "Transport"};
        static std::mt19937 random(11);
        static std::int64_t i = 0;
        physical = std::uniform_int_distribution<std::uint32_t>(0, std::uint32_t(rows - 1))(random);
        dbase::RecordEdit edit = table.editOf(*table.readRecord(physical));
        char ticker[16];
        std::snprintf(ticker, sizeof ticker, "U%06lld", static_cast<long long>(++i % 1000000));
        if (!table.setCell(edit, kTicker, ticker) || !table.setCell(edit, kSector, sectors[i % 5]))
            std::abort();
        return edit;
    }
    void post(std::uint32_t physical, dbase::RecordEdit& edit)
    {
        if (auto r = table.update(physical, edit); !r) {
            std::fprintf(stderr, "bench: %s\n", r.error().message.c_str());
            std::abort();
        }
    }
};

void BM_PostKey(benchmark::State& state)
{
    const auto rows = std::uint64_t(state.range(0));
    auto table = openTable(rows, state.range(1) != 0, state.range(2) != 0);
    KeyPoster poster{*table, rows};
    for (auto _ : state) {
        state.PauseTiming();
        std::uint32_t physical = 0;
        dbase::RecordEdit edit = poster.next(physical);
        state.ResumeTiming();
        poster.post(physical, edit);
    }
}

void BM_Append(benchmark::State& state)
{
    auto table = openTable(std::uint64_t(state.range(0)), state.range(1) != 0, state.range(2) != 0);
    static std::int64_t i = 0;
    for (auto _ : state) {
        dbase::RecordEdit edit = table->blankEdit();
        char ticker[16];
        std::snprintf(ticker, sizeof ticker, "A%06lld", static_cast<long long>(++i % 1000000));
        if (!table->setCell(edit, 0, "appended") || !table->setCell(edit, kTicker, ticker) ||
            !table->setCell(edit, kSector, "Retail") || !table->append(edit))
            std::abort();
    }
}

void sizes(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"rows", "indexed", "durable"});
    for (int durable : {0, 1})
        for (std::int64_t rows : {10'000, 100'000, 1'000'000, 10'000'000})
            for (int indexed : {0, 1})
                b->Args({rows, indexed, durable});
    b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_PostKey)->Apply(sizes);
BENCHMARK(BM_Append)->Apply(sizes);

// The file system calls of one key-changing post, by kind, without syncs (counted through
// the file system the table is opened with, after enough posts that the index's node cache
// has settled), so that the reporter can price them at what each call costs alone.
void BM_PostCalls(benchmark::State& state)
{
    const auto rows = std::uint64_t(state.range(0));
    benchcalls::CountingFileSystem counted;
    auto table = openTable(rows, state.range(1) != 0, false, &counted);
    KeyPoster poster{*table, rows};
    constexpr int kWarm = 20'000, kCounted = 5'000;
    for (auto _ : state) {
        for (int n = 0; n < kWarm + kCounted; ++n) {
            if (n == kWarm)
                counted.counts = {};
            std::uint32_t physical = 0;
            dbase::RecordEdit edit = poster.next(physical);
            poster.post(physical, edit);
        }
    }
    // The record read before each post (the grid's) is counted too, in both tables alike.
    for (std::size_t k = 0; k < benchcalls::kKinds; ++k)
        state.counters[benchcalls::kKindNames[k]] = double(counted.counts[k]) / kCounted;
}

void callSizes(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"rows", "indexed"});
    for (std::int64_t rows : {10'000, 100'000, 1'000'000, 10'000'000})
        for (int indexed : {0, 1})
            b->Args({rows, indexed});
    b->Iterations(1)->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_PostCalls)->Apply(callSizes);

// What one call of each kind costs alone, through the engine's file layer: a 1 KB read and
// write at random blocks of a 16 MB file in the system's cache (opened as the index writer
// opens its file), a one-byte lock taken and released (a call each), a look at the open
// file's size, and a look-up of the file's identity by name.
std::filesystem::path scratchPath() { return benchtables::Folder::instance().path() / "calls.bin"; }

std::unique_ptr<dbase::File> scratchFile()
{
    const auto path = scratchPath();
    std::filesystem::remove(path);
    auto file = dbase::FileSystem::os().create(path);
    if (!file)
        std::abort();
    std::vector<std::uint8_t> page(4096, 0x20);
    for (std::uint64_t at = 0; at < (16u << 20); at += page.size())
        if (!(*file)->writeAt(at, page))
            std::abort();
    (*file)->adviseRandomAccess();
    return std::move(*file);
}

void BM_Call(benchmark::State& state)
{
    static auto file = scratchFile();
    const auto path = scratchPath();
    std::mt19937 random(5);
    std::uniform_int_distribution<std::uint64_t> block(0, (16u << 10) - 1);
    std::vector<std::uint8_t> bytes(1024, 0x41);
    const auto kind = benchcalls::Kind(state.range(0));
    for (auto _ : state) {
        switch (kind) {
        case benchcalls::Read:
            benchmark::DoNotOptimize(file->readAt(block(random) * 1024, bytes.data(), bytes.size()));
            break;
        case benchcalls::Write:
            benchmark::DoNotOptimize(file->writeAt(block(random) * 1024, bytes));
            break;
        case benchcalls::Lock:
            benchmark::DoNotOptimize(file->tryLock(std::uint64_t(1) << 62, 1));
            file->unlock(std::uint64_t(1) << 62, 1);
            break;
        case benchcalls::Examine:
            benchmark::DoNotOptimize(file->size());
            break;
        default:
            benchmark::DoNotOptimize(dbase::FileSystem::os().identityOf(path));
            break;
        }
    }
    if (kind == benchcalls::Lock)
        state.SetItemsProcessed(state.iterations() * 2);
}

BENCHMARK(BM_Call)
    ->ArgName("kind")
    ->Arg(benchcalls::Read)
    ->Arg(benchcalls::Write)
    ->Arg(benchcalls::Lock)
    ->Arg(benchcalls::Examine)
    ->Arg(benchcalls::Name)
    ->Unit(benchmark::kMicrosecond);

// The baseline of the rebuild: the table file read once from start to end, as `cat` does.
void BM_CatTable(benchmark::State& state)
{
    const auto path = tableCopy(std::uint64_t(state.range(0)), {{"TICKER", "TICKER", "", false, false}}, "rebuild");
    std::vector<char> buffer(1 << 17);
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        std::uint64_t total = 0;
        ssize_t n;
        while ((n = ::read(fd, buffer.data(), buffer.size())) > 0)
            total += std::uint64_t(n);
        ::close(fd);
        benchmark::DoNotOptimize(total);
    }
}

void BM_Rebuild(benchmark::State& state)
{
    const auto path = tableCopy(std::uint64_t(state.range(0)), {{"TICKER", "TICKER", "", false, false}}, "rebuild");
    for (auto _ : state)
        if (!dbase::rebuildProductionIndex(path))
            std::abort();
}

BENCHMARK(BM_CatTable)->Arg(10'000'000)->ArgName("rows")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rebuild)->Arg(10'000'000)->ArgName("rows")->Unit(benchmark::kMillisecond)->Iterations(1);

// The usual table, then the ratios from this run: indexed against plain for each post, size
// and sync mode, and the rebuild against the plain read.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            const std::string name = r.run_name.str();
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
                m_time[name] = r.GetAdjustedRealTime();
                m_fromMedian.insert(name);
            } else if (r.run_type == Run::RT_Iteration && r.iterations > 0 && !m_fromMedian.count(name)) {
                m_time[name] = r.GetAdjustedRealTime();
            }
            if (r.run_type == Run::RT_Iteration && name.rfind("BM_PostCalls/", 0) == 0)
                for (std::size_t k = 0; k < benchcalls::kKinds; ++k)
                    if (auto c = r.counters.find(benchcalls::kKindNames[k]); c != r.counters.end())
                        m_calls[name][k] = c->second.value;
        }
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        auto& out = GetOutputStream();
        out << "\nratios (same run): indexed / plain\n";
        for (const char* op : {"BM_PostKey", "BM_Append"})
            for (int durable : {0, 1})
                for (const char* rows : {"10000", "100000", "1000000", "10000000"}) {
                    const std::string base = std::string(op) + "/rows:" + rows + "/indexed:";
                    const std::string tail = "/durable:" + std::to_string(durable);
                    const auto plain = m_time.find(base + "0" + tail), indexed = m_time.find(base + "1" + tail);
                    if (plain != m_time.end() && indexed != m_time.end() && plain->second > 0)
                        out << "  " << op << " rows " << rows << tail << ": " << indexed->second / plain->second
                            << "\n";
                }
        reportCalls(out);
        const auto cat = m_time.find("BM_CatTable/rows:10000000");
        const auto rebuild = m_time.find("BM_Rebuild/rows:10000000/iterations:1");
        if (cat != m_time.end() && rebuild != m_time.end() && cat->second > 0)
            out << "  dbfindex --rebuild / cat, 1e7 rows, one C tag: " << rebuild->second / cat->second << "\n";
    }

private:
    // The calls an indexed update makes beyond a plain one, each at what it costs alone: the
    // least an indexed update could cost with no work of its own between the calls.
    void reportCalls(std::ostream& out)
    {
        std::array<double, benchcalls::kKinds> cost{};
        for (std::size_t k = 0; k < benchcalls::kKinds; ++k)
            if (auto t = m_time.find("BM_Call/kind:" + std::to_string(k)); t != m_time.end())
                cost[k] = k == benchcalls::Lock ? t->second / 2 : t->second;
        bool first = true;
        for (const char* rows : {"10000", "100000", "1000000", "10000000"}) {
            const std::string base = std::string("BM_PostCalls/rows:") + rows + "/indexed:";
            const auto plainCalls = m_calls.find(base + "0/iterations:1");
            const auto indexedCalls = m_calls.find(base + "1/iterations:1");
            const auto plain = m_time.find(std::string("BM_PostKey/rows:") + rows + "/indexed:0/durable:0");
            const auto indexed = m_time.find(std::string("BM_PostKey/rows:") + rows + "/indexed:1/durable:0");
            if (plainCalls == m_calls.end() || indexedCalls == m_calls.end() || cost[benchcalls::Write] == 0)
                continue;
            if (first)
                out << "\nan update's calls beyond a plain update's (no syncs), each at its cost alone:\n";
            first = false;
            double extra = 0;
            out << "  rows " << rows << ":";
            for (std::size_t k = 0; k < benchcalls::kKinds; ++k) {
                const double more = indexedCalls->second[k] - plainCalls->second[k];
                extra += more * cost[k];
                out << " " << benchcalls::kKindNames[k] << " +" << std::round(more * 10) / 10;
            }
            char line[160];
            std::snprintf(line, sizeof line, " = %.1f us", extra);
            out << line;
            if (plain != m_time.end() && plain->second > 0) {
                std::snprintf(line, sizeof line, "; with the plain update's %.1f us, at least %.2fx", plain->second,
                              (plain->second + extra) / plain->second);
                out << line;
                if (indexed != m_time.end()) {
                    std::snprintf(line, sizeof line, " (measured %.2fx)", indexed->second / plain->second);
                    out << line;
                }
            }
            out << "\n";
        }
    }

    std::map<std::string, std::array<double, benchcalls::kKinds>> m_calls;
    std::map<std::string, double> m_time;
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
    return 0;
}
