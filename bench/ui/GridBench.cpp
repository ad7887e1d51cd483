// The grid on a generated table of ten million rows: reading cells through the model, opening
// and painting, jumping to the last row, and what it all costs in memory. Each figure comes
// with a baseline measured in the same run, so the ratio holds on a noisy machine.
//
//   HV_BENCH_ROWS=1000000 ui_grid_bench   (default 10000000)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include <QApplication>
#include <QHeaderView>
#include <benchmark/benchmark.h>

#include "BenchSupport.h"
#include "DataFixture.h"
#include "data/TDataSource.h"
#include "ui/TDBGrid.h"

namespace {

using bench::Clock;
using bench::rowsWanted;
using bench::seconds;
using bench::statusKb;

// One table, query and grid for the whole run: generating ten million records takes a while.
struct World {
    dbase::test::TempDir dir;
    int rows = rowsWanted();
    std::unique_ptr<data::TADOQuery> query;
    std::unique_ptr<data::TDataSource> source;
    std::unique_ptr<ui::TDBGrid> grid;
    long rssBeforeGridKb = 0;
    long rssAfterGridKb = 0;

    World()
    {
        writeTable();
        query = std::make_unique<data::TADOQuery>();
        data::test::pointQuery(*query, dir.path(), "big");
        query->Open();
        rssBeforeGridKb = statusKb("VmRSS:");
        source = std::make_unique<data::TDataSource>();
        source->setDataSet(query.get());
        grid = std::make_unique<ui::TDBGrid>();
        grid->resize(800, 600);
        grid->setDataSource(source.get());
        grid->show();
        QApplication::processEvents();
        grid->viewport()->repaint();
        rssAfterGridKb = statusKb("VmRSS:");
    }

    void writeTable()
    {
        auto header = dbase::test::TableBuilder()
                          .field("ITEM", 'C', 10)
                          .field("QTY", 'N', 6)
                          .headerCount(static_cast<std::uint32_t>(rows))
                          .endOfFile(false)
                          .bytes();
        bench::writeBulkTable(dir / "big.dbf", header, rows, [](int i, std::string& out) {
            char record[32];
            std::snprintf(record, sizeof record, " I%08d %5d", i, i % 100000);
            out.append(record, 17);
        });
    }

    // Made in main and torn down there, before the application object goes.
    static std::unique_ptr<World>& instance()
    {
        static std::unique_ptr<World> world;
        return world;
    }
    static World& get() { return *instance(); }
};

// A screenful of cells at random places, through the model and, as the baseline, straight
// from the dataset.
void BM_ModelCellReads(benchmark::State& state)
{
    World& w = World::get();
    const QAbstractItemModel* model = w.grid->model();
    std::mt19937 random(7);
    std::uniform_int_distribution<int> top(0, w.rows - 40);
    Clock::duration viaModel{};
    Clock::duration direct{};
    for (auto _ : state) {
        // Different rows for each, so neither reads what the other left in the row cache.
        const int first = top(random);
        const int other = top(random);
        // The grid's window follows the record there (not timed); then its rows are read.
        state.PauseTiming();
        w.query->setRecNo(first + 1);
        state.ResumeTiming();
        const auto t0 = Clock::now();
        const int rowCount = model->rowCount();
        for (int r = 0; r < rowCount; ++r)
            for (int c = 0; c < 2; ++c)
                benchmark::DoNotOptimize(model->index(r, c).data());
        const auto t1 = Clock::now();
        for (int r = other; r < other + rowCount; ++r)
            for (int c = 0; c < 2; ++c)
                benchmark::DoNotOptimize(w.query->displayTextAt(r, c));
        const auto t2 = Clock::now();
        benchmark::DoNotOptimize(rowCount);
        viaModel += t1 - t0;
        direct += t2 - t1;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["model_us"] = seconds(viaModel) / n * 1e6;
    state.counters["dataset_us"] = seconds(direct) / n * 1e6;
    state.counters["ratio"] = bench::ratio(viaModel, direct);
}
BENCHMARK(BM_ModelCellReads)->Unit(benchmark::kMicrosecond);

// Jumping to the last row and painting it, against painting the first screen.
void BM_JumpToLastRowAndPaint(benchmark::State& state)
{
    World& w = World::get();
    // The grid holds a window of rows: the record moves, the window follows it.
    Clock::duration jump{};
    Clock::duration baseline{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        w.query->First();
        w.grid->viewport()->repaint();
        const auto t1 = Clock::now();
        w.query->Last();
        w.grid->viewport()->repaint();
        w.grid->verticalHeader()->viewport()->repaint();
        const auto t2 = Clock::now();
        baseline += t1 - t0;
        jump += t2 - t1;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["last_ms"] = seconds(jump) / n * 1e3;
    state.counters["first_ms"] = seconds(baseline) / n * 1e3;
    state.counters["ratio"] = bench::ratio(jump, baseline);
    state.counters["at_last"] = w.query->RecNo() == w.rows ? 1 : 0;
}
BENCHMARK(BM_JumpToLastRowAndPaint)->Unit(benchmark::kMillisecond);

// A new row in the middle of the table and dropping it again (Insert, then Esc): the grid's
// window of rows takes the row, nothing per row of the table moves. The baseline starts and cancels an edit of the same
// row.
void BM_InsertRowAndDropIt(benchmark::State& state)
{
    World& w = World::get();
    w.query->setRecNo(w.rows / 2);
    Clock::duration insert{};
    Clock::duration baseline{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        w.query->Edit();
        w.query->Cancel();
        w.grid->viewport()->repaint();
        const auto t1 = Clock::now();
        w.query->Insert();
        w.grid->viewport()->repaint();
        w.query->Cancel();
        w.grid->viewport()->repaint();
        const auto t2 = Clock::now();
        baseline += t1 - t0;
        insert += t2 - t1;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["insert_ms"] = seconds(insert) / n * 1e3;
    state.counters["edit_ms"] = seconds(baseline) / n * 1e3;
    state.counters["ratio"] = bench::ratio(insert, baseline);
}
BENCHMARK(BM_InsertRowAndDropIt)->Unit(benchmark::kMillisecond);

// Reopening the query with the grid bound (model reset, header re-sized, first paint),
// against reopening it alone.
void BM_ReopenAndPaint(benchmark::State& state)
{
    World& w = World::get();
    Clock::duration withGrid{};
    Clock::duration alone{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        w.grid->setDataSource(nullptr);
        w.query->Close();
        w.query->Open();
        const auto t1 = Clock::now();
        w.grid->setDataSource(w.source.get());
        w.query->Close();
        w.query->Open();
        w.grid->viewport()->repaint();
        const auto t2 = Clock::now();
        alone += t1 - t0;
        withGrid += t2 - t1;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["grid_ms"] = seconds(withGrid) / n * 1e3;
    state.counters["query_ms"] = seconds(alone) / n * 1e3;
    state.counters["ratio"] = bench::ratio(withGrid, alone);
}
BENCHMARK(BM_ReopenAndPaint)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    const long startKb = statusKb("VmRSS:");
    World::instance() = std::make_unique<World>();
    World& w = World::get();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const long peakKb = statusKb("VmHWM:");
    std::printf("rows: %d\n", w.rows);
    std::printf("memory: start %.1f MB, query open %.1f MB, grid shown %.1f MB "
                "(grid adds %.1f MB, %.1f bytes a row), peak %.1f MB\n",
                startKb / 1024.0, w.rssBeforeGridKb / 1024.0, w.rssAfterGridKb / 1024.0,
                (w.rssAfterGridKb - w.rssBeforeGridKb) / 1024.0,
                (w.rssAfterGridKb - w.rssBeforeGridKb) * 1024.0 / w.rows, peakKb / 1024.0);
    World::instance().reset();
    return 0;
}
