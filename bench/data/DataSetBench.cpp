// Opening a query and moving in it must not grow with the table: each benchmark times its
// operation on a table of N rows and, in the same run, on a small baseline table, and reports
// the ratio (1.0 means no growth): opening against a 100-row table and against the engine's
// own open of the same table, jumps against a 10,000-row table (big enough that the jumps
// miss every cache there too). Tables are generated in a temporary folder, removed at exit.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/statvfs.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <memory>
#include <string>

#include "TableBuilder.h"
#include "data/ConnectionString.h"
#include "data/TADOQuery.h"
#include "data/OwnerThread.h"
#include "dbase/Table.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kFields = 4;
constexpr std::uint32_t kBaselineRows = 100;
constexpr std::uint32_t kJumpBaselineRows = 10'000;

class Tables {
public:
    ~Tables()
    {
        std::error_code ec;
        if (!m_folder.empty())
            std::filesystem::remove_all(m_folder, ec);
    }
    // The folder holding t<rows>.dbf, generated on first use.
    const std::filesystem::path& folder() { return ensureFolder(); }
    std::string table(std::uint32_t rows)
    {
        const std::string name = "t" + std::to_string(rows) + ".dbf";
        if (!m_made.count(rows)) {
            generate(ensureFolder() / name, rows);
            m_made[rows] = true;
        }
        return name;
    }

private:
    const std::filesystem::path& ensureFolder()
    {
        if (m_folder.empty()) {
            std::string templ = (std::filesystem::temp_directory_path() / "hv-bench-XXXXXX").string();
            if (!::mkdtemp(templ.data()))
                std::abort();
            m_folder = templ;
        }
        return m_folder;
    }

    static void generate(const std::filesystem::path& path, std::uint32_t rows)
    {
        dbase::test::TableBuilder header;
        header.field("NAME", 'C', 20)
            .field("QTY", 'N', 10, 2)
            .field("DAY", 'D', 8)
            .field("OK", 'L', 1)
            .headerCount(rows)
            .endOfFile(false);
        const std::uint64_t need = header.headerLength() + std::uint64_t(rows) * header.recordLength();
        struct statvfs fs { };
        if (::statvfs(path.parent_path().c_str(), &fs) == 0 && std::uint64_t(fs.f_bavail) * fs.f_frsize < need * 2) {
            std::fprintf(stderr, "not enough free disk for %u rows\n", rows);
            std::abort();
        }
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        const auto bytes = header.bytes();
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        std::string block;
        char record[64];
        for (std::uint32_t i = 0; i < rows; ++i) {
            std::snprintf(record, sizeof record, " Holding %-12u%7u.%02u2026%02u%02u%c", i, i % 100000, i % 100,
                          1 + i % 12, 1 + i % 28, i % 2 ? 'T' : 'F');
            block.append(record, header.recordLength());
            if (block.size() > (1u << 20)) {
                out.write(block.data(), std::streamsize(block.size()));
                block.clear();
            }
        }
        block += '\x1A';
        out.write(block.data(), std::streamsize(block.size()));
    }

    std::filesystem::path m_folder;
    std::map<std::uint32_t, bool> m_made;
};

Tables& tables()
{
    static Tables t;
    return t;
}

data::WideString connectionString()
{
    data::ConnectionString cs;
    cs.set(u"Provider", u"Microsoft.Jet.OLEDB.4.0");
    cs.set(u"Data Source", data::widen(tables().folder().string()));
    cs.set(u"Extended Properties", u"dBASE 5.0");
    return cs.compose();
}

void point(data::TADOQuery& query, const std::string& table)
{
    query.setConnectionString(connectionString());
    query.SQL().Clear();
    query.SQL().Add(data::widen("select * from " + table));
}

// Heap bytes in use: what an open query keeps, whatever the allocator's arenas hold already.
double heapInUseKiB() { return double(::mallinfo2().uordblks) / 1024.0; }

// Open the query and take the display texts of the first 50 rows, as a grid's first paint does.
double openAndShow(const std::string& table)
{
    const auto start = Clock::now();
    data::TADOQuery query;
    point(query, table);
    query.Open();
    std::size_t chars = 0;
    for (int r = 0; r < 50 && r < query.displayRowCount(); ++r)
        for (int f = 0; f < kFields; ++f)
            chars += query.displayTextAt(r, f).size();
    benchmark::DoNotOptimize(chars);
    query.Close();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_OpenAndShow50(benchmark::State& state)
{
    const auto rows = std::uint32_t(state.range(0));
    const std::string big = tables().table(rows);
    const std::string small = tables().table(kBaselineRows);
    double bigTotal = 0;
    double smallTotal = 0;
    for (auto _ : state) {
        const double t = openAndShow(big);
        bigTotal += t;
        smallTotal += openAndShow(small);
        state.SetIterationTime(t);
    }
    state.counters["vs_100_rows"] = bigTotal / smallTotal;
    // The engine's own open alone, to show what the components add on top of it.
    double engineTotal = 0;
    for (int i = 0; i < 5; ++i) {
        const auto start = Clock::now();
        auto table = dbase::Table::open(tables().folder() / big);
        benchmark::DoNotOptimize(table);
        engineTotal += std::chrono::duration<double>(Clock::now() - start).count();
    }
    double queryTotal = 0;
    for (int i = 0; i < 5; ++i)
        queryTotal += openAndShow(big);
    state.counters["vs_engine_open"] = queryTotal / engineTotal;
    // Memory that stays while the query is open (the engine's live set included).
    const double before = heapInUseKiB();
    {
        data::TADOQuery query;
        point(query, big);
        query.Open();
        benchmark::DoNotOptimize(query.displayTextAt(0, 0));
        state.counters["open_heap_KiB"] = heapInUseKiB() - before;
        auto table = dbase::Table::open(tables().folder() / big);
        state.counters["engine_only_heap_KiB"] = heapInUseKiB() - before - state.counters["open_heap_KiB"];
    }
}

// An owner thread's event loop run by hand, as a window's would run it: with it installed a
// query leaves its count to the background pass.
class OwnerLoop {
public:
    OwnerLoop()
    {
        data::setOwnerPost([this](std::function<void()> work) {
            const std::lock_guard lock(m_lock);
            m_work.push_back(std::move(work));
        });
    }
    ~OwnerLoop() { data::setOwnerPost({}); }
    void runPosted()
    {
        std::deque<std::function<void()>> work;
        {
            const std::lock_guard lock(m_lock);
            work.swap(m_work);
        }
        for (auto& w : work)
            w();
    }
    // Until the query's rows are its exact count (the pass has finished and told it).
    void runUntilSettled(const data::TADOQuery& query)
    {
        while (query.displayRowCount() != query.RecordCount()) {
            runPosted();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }

private:
    std::mutex m_lock;
    std::deque<std::function<void()>> m_work;
};

// The same open as a window makes it, its count left to the background pass: against the
// 100-row table, the pass's own time until the count settles, and the memory once it has.
void BM_OpenAndShow50WithPass(benchmark::State& state)
{
    OwnerLoop loop;
    const auto rows = std::uint32_t(state.range(0));
    const std::string big = tables().table(rows);
    const std::string small = tables().table(kBaselineRows);
    double bigTotal = 0;
    double smallTotal = 0;
    for (auto _ : state) {
        const double t = openAndShow(big);
        bigTotal += t;
        smallTotal += openAndShow(small);
        loop.runPosted(); // for closed queries: nothing
        state.SetIterationTime(t);
    }
    state.counters["vs_100_rows"] = bigTotal / smallTotal;
    const double before = heapInUseKiB();
    data::TADOQuery query;
    point(query, big);
    query.Open();
    const auto start = Clock::now();
    loop.runPosted();
    // The pass counts; RecordCount would count on this thread instead, so it is asked only
    // once the rows shown have settled.
    for (int last = -1; query.displayRowCount() != last;) {
        last = query.displayRowCount();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        loop.runPosted();
    }
    loop.runUntilSettled(query);
    state.counters["pass_ms"] = std::chrono::duration<double>(Clock::now() - start).count() * 1e3;
    state.counters["settled_heap_KiB"] = heapInUseKiB() - before;
}

// Jump to a record and read every field: a middle record first, then records spread over the
// whole table, each a different one so no cache answers it.
double jumps(data::TADOQuery& query, int count, std::uint64_t& salt)
{
    const auto rows = std::uint64_t(query.RecordCount());
    const auto start = Clock::now();
    std::size_t chars = 0;
    for (int i = 0; i < count; ++i) {
        query.setRecNo(int((rows / 2 + salt++ * 2654435761u) % rows) + 1);
        for (int f = 0; f < kFields; ++f)
            chars += query.Fields(f).AsString().size();
    }
    benchmark::DoNotOptimize(chars);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_JumpToMiddle(benchmark::State& state)
{
    const auto rows = std::uint32_t(state.range(0));
    data::TADOQuery big;
    point(big, tables().table(rows));
    big.Open();
    // Two baselines: 1e4 rows fit in the engine's block cache, so a jump there reads no file;
    // 1e6 rows do not, so a jump there costs one read like every larger table.
    data::TADOQuery small;
    point(small, tables().table(kJumpBaselineRows));
    small.Open();
    data::TADOQuery uncached;
    point(uncached, tables().table(1'000'000));
    uncached.Open();
    std::uint64_t salt[3] = {0, 0, 0};
    double total[3] = {0, 0, 0};
    for (auto _ : state) {
        const double t = jumps(big, 1, salt[0]);
        total[0] += t;
        total[1] += jumps(small, 1, salt[1]);
        total[2] += jumps(uncached, 1, salt[2]);
        state.SetIterationTime(t);
    }
    state.counters["vs_1e4_rows"] = total[0] / total[1];
    state.counters["vs_1e6_rows"] = total[0] / total[2];
}

BENCHMARK(BM_OpenAndShow50)
    ->Arg(10'000)
    ->Arg(1'000'000)
    ->Arg(10'000'000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenAndShow50WithPass)
    ->Arg(10'000)
    ->Arg(1'000'000)
    ->Arg(10'000'000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_JumpToMiddle)
    ->Arg(10'000)
    ->Arg(1'000'000)
    ->Arg(10'000'000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
