// What each kind of post waits for with syncs on: how many fdatasync and fsync calls (the
// folder's too) and how long it takes, on tables of 1e4 and 1e7 records with and without a
// memo file and a production index, next to a bare pread, pwrite and fdatasync of one record
// of the same table measured in the same run. A post syncs its journal once and each file it
// writes once (src/Journal.h): a plain update 2, an indexed update 3, an indexed append with
// a memo 4; the first post of an open syncs the folder once more, made before the clock runs.
// Goal: a plain update at most 3x the bare write and sync.
//
//   dbase_sync_bench [--benchmark_filter=...] [--benchmark_min_time=2]
// Tables go to $HV_BENCH_DIR or $TMPDIR (1e7 rows: four tables of about 1.2 GB and two
// indexes) and are removed at the end; the free disk is checked first.
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>

#include <benchmark/benchmark.h>

#include "BenchTables.h"
#include "CallCounter.h"
#include "dbase/ProductionIndex.h"
#include "dbase/Table.h"

namespace {

constexpr std::size_t kQty = 2, kTicker = 1, kSector = 8, kNote = 9;
constexpr std::int64_t kSmall = 10'000, kLarge = 10'000'000;

enum Shape : std::int64_t { Plain, WithMemo, Indexed, IndexedWithMemo };
const char* const kShapeNames[] = {"plain", "memo", "index", "memo+index"};
bool hasMemo(std::int64_t s) { return s == WithMemo || s == IndexedWithMemo; }
bool hasIndex(std::int64_t s) { return s == Indexed || s == IndexedWithMemo; }

enum Kind : std::int64_t { Update, KeyUpdate, MemoUpdate, Append, AppendWithMemo, Delete };
const char* const kKindNames[] = {"update", "key update", "memo update", "append", "append with memo", "delete"};

// The files each kind writes besides the journal, on a shape: one sync each, and one for the
// journal.
int budget(std::int64_t kind, std::int64_t shape)
{
    const bool memo = kind == MemoUpdate || kind == AppendWithMemo;
    const bool index = hasIndex(shape) && (kind == KeyUpdate || kind == Append || kind == AppendWithMemo);
    return 2 + (memo ? 1 : 0) + (index ? 1 : 0);
}

void needDisk(std::uint64_t bytes)
{
    struct statvfs disk { };
    const auto& folder = benchtables::Folder::instance().path();
    if (::statvfs(folder.c_str(), &disk) == 0 && std::uint64_t(disk.f_bavail) * disk.f_frsize < bytes * 2) {
        std::fprintf(stderr, "bench: not enough free disk under %s\n", folder.c_str());
        std::exit(1);
    }
}

// The benchmark table in a shape of its own: the memo shapes turn NOTE (C10, blank but in
// every seventh record) into a memo field with an empty dBASE IV memo file; the index shapes
// have tags on TICKER and SECTOR.
std::filesystem::path shapedTable(std::int64_t rows, std::int64_t shape)
{
    static std::map<std::pair<std::int64_t, std::int64_t>, std::filesystem::path> made;
    auto& slot = made[{rows, shape}];
    if (!slot.empty())
        return slot;
    const auto source = benchtables::table(std::uint64_t(rows));
    needDisk(std::filesystem::file_size(source) + std::uint64_t(rows) * 64);
    slot =
        benchtables::Folder::instance().path() / ("sync" + std::to_string(shape) + "-" + std::to_string(rows) + ".dbf");
    std::filesystem::copy_file(source, slot, std::filesystem::copy_options::overwrite_existing);
    if (hasMemo(shape)) {
        std::fstream f(slot, std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(0);
        f.put(char(0x8B));
        f.seekp(std::streamoff(32 + 32 * kNote + 11));
        f.put('M');
        std::string header(512, '\0');
        header[0] = 1; // the next free block
        header[16] = 0x02;
        header[17] = 0x01;
        header[20] = 0x00;
        header[21] = 0x02; // 512-byte blocks
        auto memo = slot;
        memo.replace_extension(".dbt");
        std::ofstream(memo, std::ios::binary).write(header.data(), std::streamsize(header.size()));
    }
    if (hasIndex(shape))
        if (auto ok = dbase::createProductionIndex(
                slot, {{"TICKER", "TICKER", "", false, false}, {"SECTOR", "SECTOR", "", false, false}});
            !ok) {
            std::fprintf(stderr, "bench: %s\n", ok.error().message.c_str());
            std::abort();
        }
    return slot;
}

// A record no post has taken yet, whose NOTE is blank (a valid memo cell).
std::uint32_t nextRecord(std::int64_t rows)
{
    static std::uint64_t i = 0;
    for (;;) {
        const auto r = std::uint32_t((++i * 7919) % std::uint64_t(rows));
        if (r % 7 != 0)
            return r;
    }
}

void post(dbase::Table& t, std::int64_t kind, std::int64_t rows, std::int64_t n)
{
    char text[32];
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(n % 1000000));
    dbase::Result<void> done;
    if (kind == Append || kind == AppendWithMemo) {
        dbase::RecordEdit e = t.blankEdit();
        (void)t.setCell(e, kTicker, std::string("A") + text);
        (void)t.setCell(e, kSector, "Retail");
        if (kind == AppendWithMemo)
            (void)t.setCell(e, kNote, std::string("memo ") + text);
        auto a = t.append(e);
        done = a ? dbase::Result<void>{} : tl::unexpected(a.error());
    } else {
        std::uint32_t r = nextRecord(rows);
        auto bytes = t.readRecord(r);
        // A deletion takes a record not deleted yet (one that is already is no change).
        while (bytes && kind == Delete && (*bytes)[0] == '*')
            bytes = t.readRecord(r = nextRecord(rows));
        if (!bytes)
            std::abort();
        if (kind == Delete) {
            done = t.markDeleted(r, *bytes);
        } else {
            dbase::RecordEdit e = t.editOf(*bytes);
            if (kind == Update)
                (void)t.setCell(e, kQty, text);
            if (kind == KeyUpdate) {
                (void)t.setCell(e, kTicker, std::string("U") + text);
                (void)t.setCell(e, kSector, n % 2 ? "Energy" : "Finance");
            }
            if (kind == MemoUpdate)
                (void)t.setCell(e, kNote, std::string("memo ") + text);
            done = t.update(r, e);
        }
    }
    if (!done) {
        std::fprintf(stderr, "bench: %s\n", done.error().message.c_str());
        std::abort();
    }
}

void BM_Post(benchmark::State& state)
{
    const std::int64_t rows = state.range(0), shape = state.range(1), kind = state.range(2);
    benchcalls::CountingFileSystem counted;
    dbase::OpenOptions options;
    options.fileSystem = &counted;
    auto t = dbase::Table::open(shapedTable(rows, shape), options);
    if (!t || (*t)->readOnly())
        std::abort();
    static std::int64_t n = 0;
    counted.counts = {};
    post(**t, kind, rows, ++n); // makes the journal
    state.counters["first_post_syncs"] = double(counted.counts[benchcalls::Sync]);
    counted.counts = {};
    for (auto _ : state)
        post(**t, kind, rows, ++n);
    state.counters["syncs"] = double(counted.counts[benchcalls::Sync]) / double(state.iterations());
    state.counters["budget"] = budget(kind, shape);
}

// The floor of a post with syncs: a bare pread, pwrite and fdatasync of one random record of
// the same file.
void BM_BareWriteAndSync(benchmark::State& state)
{
    const std::int64_t rows = state.range(0);
    const int fd = ::open(shapedTable(rows, Plain).c_str(), O_RDWR | O_CLOEXEC);
    std::uint8_t header[12];
    if (fd < 0 || ::pread(fd, header, sizeof header, 0) != sizeof header)
        std::abort();
    const std::uint64_t headerLength = header[8] | header[9] << 8, recordLength = header[10] | header[11] << 8;
    std::vector<std::uint8_t> record(recordLength);
    for (auto _ : state) {
        const auto at = off_t(headerLength + recordLength * nextRecord(rows));
        if (::pread(fd, record.data(), record.size(), at) != ssize_t(record.size()) ||
            ::pwrite(fd, record.data(), record.size(), at) != ssize_t(record.size()) || ::fdatasync(fd) != 0)
            std::abort();
    }
    ::close(fd);
}

void kinds(benchmark::internal::Benchmark* b, bool deletions)
{
    b->ArgNames({"rows", "shape", "kind"});
    for (std::int64_t rows : {kSmall, kLarge})
        for (std::int64_t shape : {Plain, WithMemo, Indexed, IndexedWithMemo})
            for (std::int64_t kind : {Update, KeyUpdate, MemoUpdate, Append, AppendWithMemo, Delete}) {
                if ((kind == KeyUpdate && !hasIndex(shape)) ||
                    ((kind == MemoUpdate || kind == AppendWithMemo) && !hasMemo(shape)) ||
                    (kind == Delete) != deletions)
                    continue;
                b->Args({rows, shape, kind});
            }
    b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_BareWriteAndSync)->Arg(kSmall)->Arg(kLarge)->ArgName("rows")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Post)->Apply([](benchmark::internal::Benchmark* b) { kinds(b, false); });
// A table of 1e4 records has some 8,500 to delete: fewer deletions than that.
BENCHMARK(BM_Post)->Apply([](benchmark::internal::Benchmark* b) { kinds(b, true); })->Iterations(2000);

// The usual table, then one line a post: its syncs against the budget, its time and its
// time against the bare write and sync of the same run.
class SyncReporter : public benchmark::ConsoleReporter {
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
            if (r.run_type == Run::RT_Iteration)
                for (const char* c : {"syncs", "budget", "first_post_syncs"})
                    if (auto it = r.counters.find(c); it != r.counters.end())
                        m_counter[name][c] = it->second.value;
        }
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        auto& out = GetOutputStream();
        out << "\nper post, syncs on (same run):\n";
        char line[200];
        for (std::int64_t rows : {kSmall, kLarge}) {
            const auto bare = m_time.find("BM_BareWriteAndSync/rows:" + std::to_string(rows));
            if (bare == m_time.end())
                continue;
            std::snprintf(line, sizeof line, "  %lld rows: bare pwrite + fdatasync %.1f us\n",
                          static_cast<long long>(rows), bare->second);
            out << line;
            for (const auto& [name, t] : m_time) {
                const std::string prefix = "BM_Post/rows:" + std::to_string(rows) + "/";
                if (name.rfind(prefix, 0) != 0)
                    continue;
                long long shape = 0, kind = 0;
                if (std::sscanf(name.c_str() + prefix.size(), "shape:%lld/kind:%lld", &shape, &kind) != 2)
                    continue;
                const auto& c = m_counter[name];
                std::snprintf(line, sizeof line,
                              "    %-16s %-10s  syncs %.2f (budget %.0f, first post %.0f)  %8.1f us  %5.2fx bare\n",
                              kKindNames[kind], kShapeNames[shape], c.count("syncs") ? c.at("syncs") : 0.0,
                              c.count("budget") ? c.at("budget") : 0.0,
                              c.count("first_post_syncs") ? c.at("first_post_syncs") : 0.0, t, t / bare->second);
                out << line;
            }
        }
    }

private:
    std::map<std::string, double> m_time;
    std::map<std::string, std::map<std::string, double>> m_counter;
    std::set<std::string> m_fromMedian;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    SyncReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
