// The main window on a generated holdings table of ten million rows: from pressing Button1 to
// the first painted rows, jumping to the last row with the keyboard and painting it, and the
// peak memory of it all. Each time comes with a baseline measured in the same run (the load
// without the window; the jump to the first row), so the ratios hold on a noisy machine.
//
//   HV_BENCH_ROWS=1000000 ui_window_bench   (default 10000000)
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include <QtTest/QTest>
#include <benchmark/benchmark.h>

#include "BenchSupport.h"
#include "TableBuilder.h"
#include "Unit1.h"
#include "holdings/HoldingsLoad.h"
#include "ui/ErrorReport.h"
#include "ui/TApplication.h"

namespace {

using bench::Clock;
using bench::rowsWanted;
using bench::seconds;
using bench::statusKb;

struct World {
    dbase::test::TempDir dir;
    int rows = rowsWanted();
    std::unique_ptr<TForm1> form;
    long rssBeforeWindowKb = 0;
    long rssAfterFirstLoadKb = 0;

    World()
    {
        const auto folder = dir / "Merivane Shared" / "Data";
        std::filesystem::create_directories(folder);
        writeTable(folder / "holdings.dbf");
        setenv("CommonProgramFiles", dir.path().c_str(), 1);
        ui::setErrorReporter([](const QString&, const QString& message) {
            std::fprintf(stderr, "error report: %s\n", message.toUtf8().constData());
            std::abort();
        });
        rssBeforeWindowKb = statusKb("VmRSS:");
        form = std::make_unique<TForm1>();
        form->AfterConstruction();
        form->resize(800, 600);
        form->show();
        if (!QTest::qWaitForWindowExposed(form.get()))
            std::abort();
        QTest::mouseClick(form->Button1, Qt::LeftButton);
        form->DBGrid1->viewport()->repaint();
        rssAfterFirstLoadKb = statusKb("VmRSS:");
    }

    void writeTable(const std::filesystem::path& path)
    {
        auto header = dbase::test::TableBuilder()
                          .field("TICKER", 'C', 8)
                          .field("QTY", 'N', 8)
                          .headerCount(static_cast<std::uint32_t>(rows))
                          .endOfFile(false)
                          .bytes();
        bench::writeBulkTable(path, header, rows, [](int i, std::string& out) {
            char record[32];
            std::snprintf(record, sizeof record, " T%07d%8d", i % 10'000'000, i % 1'000'000);
            out.append(record, 17);
        });
    }

    static std::unique_ptr<World>& instance()
    {
        static std::unique_ptr<World> world;
        return world;
    }
    static World& get() { return *instance(); }
};

// Pressing the button (close, compose, open, grid reset) up to the painted first screen,
// against the same load into a query that no window shows.
void BM_ButtonPressToFirstPaint(benchmark::State& state)
{
    World& w = World::get();
    data::TADOConnection connection;
    data::TADOQuery query;
    Clock::duration window{};
    Clock::duration alone{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        holdings::loadHoldings(connection, query);
        alone += Clock::now() - t0;
        // Only one of the two is open at a time, so the peak is the window's own.
        query.Close();
        const auto t1 = Clock::now();
        QTest::mouseClick(w.form->Button1, Qt::LeftButton);
        w.form->DBGrid1->viewport()->repaint();
        window += Clock::now() - t1;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["press_to_paint_ms"] = seconds(window) / n * 1e3;
    state.counters["load_alone_ms"] = seconds(alone) / n * 1e3;
    state.counters["ratio"] = bench::ratio(window, alone);
    state.counters["rows"] = w.form->DBGrid1->model()->rowCount();
}
BENCHMARK(BM_ButtonPressToFirstPaint)->Unit(benchmark::kMillisecond)->Iterations(5);

// Ctrl+End in the grid and the paint of the last row, against Ctrl+Home and its paint.
void BM_JumpToLastRowAndPaint(benchmark::State& state)
{
    World& w = World::get();
    ui::TDBGrid* grid = w.form->DBGrid1;
    grid->setFocus();
    Clock::duration last{};
    Clock::duration first{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        QTest::keyClick(grid, Qt::Key_Home, Qt::ControlModifier);
        grid->viewport()->repaint();
        const auto t1 = Clock::now();
        QTest::keyClick(grid, Qt::Key_End, Qt::ControlModifier);
        grid->viewport()->repaint();
        const auto t2 = Clock::now();
        first += t1 - t0;
        last += t2 - t1;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["to_last_ms"] = seconds(last) / n * 1e3;
    state.counters["to_first_ms"] = seconds(first) / n * 1e3;
    state.counters["ratio"] = bench::ratio(last, first);
    state.counters["at_last"] = w.form->ADOQuery1->RecNo() == w.rows ? 1 : 0;
}
BENCHMARK(BM_JumpToLastRowAndPaint)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ui::TApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    World::instance() = std::make_unique<World>();
    benchmark::RunSpecifiedBenchmarks();
    World& w = World::get();
    const long peakKb = statusKb("VmHWM:");
    std::printf("rows %d, table file %.1f MB\n", w.rows, static_cast<double>(w.rows) * 17 / 1e6);
    std::printf("memory: before window %ld KB, after first load %ld KB, peak %ld KB "
                "(%.1f bytes a row over the window's start)\n",
                w.rssBeforeWindowKb, w.rssAfterFirstLoadKb, peakKb,
                static_cast<double>(peakKb - w.rssBeforeWindowKb) * 1024.0 / w.rows);
    World::instance().reset();
    benchmark::Shutdown();
    return 0;
}
