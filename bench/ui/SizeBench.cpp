// The main window on tables of one record shape (12 fields, 104-byte records, 1% deleted) and
// growing size: pressing Button1 to the first painted rows (warm, and with the table's pages
// evicted first), Ctrl+End to the painted last row, and an insert of a new row, each against
// the same on a 1,000-row table measured in the same run; the insert is also split into the
// grid's own work and the paint of the screen after it, beside a repaint of the unchanged
// screen. A delete (Ctrl+Delete, answered yes) is timed with its post, and the post alone (the
// engine's mark of a record on a copy of the small table, with and without its sync) beside
// it. Then the viewer's memory after each load once the background pass has finished.
//
//   HV_BENCH_SIZES=1000,100000,10000000 ui_size_bench   (default 1e3, 1e5, 1e6, 1e7)
//   HV_BENCH_RSS_ROWS=10000000 ui_size_bench            (memory alone, one load in a fresh process)
//   HV_BENCH_TINY_ROWS=100000000 ui_size_bench          (also a table of 2-byte records)
//   HV_BENCH_RSS_TINY=1 HV_BENCH_RSS_ROWS=100000000 ui_size_bench  (memory alone, 2-byte records)
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <QtTest/QTest>
#include <benchmark/benchmark.h>

#include "BenchSupport.h"
#include "TableBuilder.h"
#include "dbase/Table.h"
#include "Unit1.h"
#include "ui/ErrorReport.h"
#include "ui/TApplication.h"

namespace {

using bench::Clock;
using bench::seconds;
using bench::statusKb;

constexpr int kBaseRows = 1000;

std::vector<int> sizesWanted()
{
    const char* text = std::getenv("HV_BENCH_SIZES");
    std::stringstream in(text != nullptr ? text : "1000,100000,1000000,10000000");
    std::vector<int> sizes;
    std::string item;
    while (std::getline(in, item, ','))
        if (const long n = std::strtol(item.c_str(), nullptr, 10); n > 0)
            sizes.push_back(static_cast<int>(n));
    return sizes;
}

struct World {
    dbase::test::TempDir dir;
    std::map<int, std::filesystem::path> roots; // rows -> CommonProgramFiles for that table
    std::unique_ptr<TForm1> form;

    explicit World(const std::vector<int>& sizes)
    {
        for (int rows : sizes)
            addTable(rows);
        addTable(kBaseRows);
        ui::setErrorReporter([](const QString&, const QString& message) {
            std::fprintf(stderr, "error report: %s\n", message.toUtf8().constData());
            std::abort();
        });
        form = std::make_unique<TForm1>();
        form->AfterConstruction();
        form->resize(800, 600);
        form->show();
        if (!QTest::qWaitForWindowExposed(form.get()))
            std::abort();
    }

    void addTable(int rows)
    {
        if (roots.count(rows) != 0)
            return;
        const auto root = dir / std::to_string(rows);
        const auto folder = root / "Merivane Shared" / "Data";
        std::filesystem::create_directories(folder);
        auto header = dbase::test::TableBuilder()
                          .field("TICKER", 'C', 8)
                          .field("NAME", 'C', 20)
                          .field("QTY", 'N', 10)
                          .field("PRICE", 'N', 12, 2)
                          .field("COST", 'N', 12, 2)
                          .field("BOUGHT", 'D', 8)
                          .field("ACTIVE", 'L', 1)
                          .field("SECTOR", 'C', 10)
                          .field("REGION", 'C', 4)
                          .field("CUR", 'C', 3)
                          .field("BOOK", 'C', 5)
                          .field("NOTE", 'C', 10)
                          .headerCount(static_cast<std::uint32_t>(rows))
                          .endOfFile(false)
                          .bytes();
        bench::writeBulkTable(folder / "holdings.dbf", header, rows, [](int i, std::string& out) {
            char record[160];
            const int n = std::snprintf(
                record, sizeof record, "%c%-8.8s%-20.20s%10d%12.2f%12.2f%8s%c%-10.10s%-4.4s%-3.3s%-5.5s%-10.10s",
                i % 100 == 42 ? '*' : ' ', ("T" + std::to_string(i % 100000)).c_str(),
                ("Holding number " + std::to_string(i)).c_str(), i % 100000, (i % 9973) / 100.0, (i % 7919) / 100.0,
                "20240115", i % 2 ? 'T' : 'F', "Utilities", "EU", "EUR", "MAIN", "none");
            out.append(record, static_cast<std::size_t>(n));
        });
        roots[rows] = root;
    }

    // Records of two bytes (flag and one letter), 1% deleted, the last one live: a table of
    // a hundred million rows in 200 MB. Kept under the key -rows.
    void addTinyTable(int rows)
    {
        const auto root = dir / ("tiny" + std::to_string(rows));
        const auto folder = root / "Merivane Shared" / "Data";
        std::filesystem::create_directories(folder);
        auto header = dbase::test::TableBuilder()
                          .field("L", 'C', 1)
                          .headerCount(static_cast<std::uint32_t>(rows))
                          .endOfFile(false)
                          .bytes();
        bench::writeBulkTable(folder / "holdings.dbf", header, rows, [rows](int i, std::string& out) {
            out.push_back(i % 100 == 42 && i != rows - 1 ? '*' : ' ');
            out.push_back(static_cast<char>('A' + i % 26));
        });
        roots[-rows] = root;
    }

    std::filesystem::path table(int rows) const { return roots.at(rows) / "Merivane Shared" / "Data" / "holdings.dbf"; }

    // Presses Button1 on the table of this size and paints the first rows.
    Clock::duration press(int rows)
    {
        setenv("CommonProgramFiles", roots.at(rows).c_str(), 1);
        const auto t0 = Clock::now();
        QTest::mouseClick(form->Button1, Qt::LeftButton);
        form->DBGrid1->viewport()->repaint();
        return Clock::now() - t0;
    }

    // The grid takes the keys, and the screen is painted as the user sees it before a key:
    // the focus moving back from Button1 repaints the whole grid, which is no part of what
    // the key costs.
    void focusGrid()
    {
        form->DBGrid1->setFocus();
        form->repaint();
    }

    // Lets the background pass finish and its notices arrive: the rows shown stay the same
    // for longer than the pass takes between two notices. (RecordCount would count the rest
    // on this thread instead of waiting for the pass.)
    void settle()
    {
        const auto until = Clock::now() + std::chrono::seconds(60);
        int last = -1;
        auto steadySince = Clock::now();
        while (Clock::now() < until) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            const int rows = form->ADOQuery1->displayRowCount();
            if (rows != last) {
                last = rows;
                steadySince = Clock::now();
            } else if (Clock::now() - steadySince > std::chrono::milliseconds(300)) {
                break;
            }
        }
        QCoreApplication::processEvents();
    }

    // Writes the generated table out, so that the first post's sync does not write all of it.
    void flush(const std::filesystem::path& file) const
    {
        const int fd = ::open(file.c_str(), O_RDONLY);
        if (fd < 0)
            return;
        ::fdatasync(fd);
        ::close(fd);
    }

    void evict(int rows) const
    {
        const int fd = ::open(table(rows).c_str(), O_RDONLY);
        if (fd < 0)
            return;
        ::fdatasync(fd);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }

    static std::unique_ptr<World>& instance()
    {
        static std::unique_ptr<World> world;
        return world;
    }
};

void pressToFirstPaint(benchmark::State& state, int rows, bool cold)
{
    World& w = *World::instance();
    Clock::duration big{};
    Clock::duration base{};
    for (auto _ : state) {
        if (cold)
            w.evict(kBaseRows);
        base += w.press(kBaseRows);
        w.settle();
        if (cold)
            w.evict(rows);
        big += w.press(rows);
        state.PauseTiming();
        w.settle();
        state.ResumeTiming();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["press_to_paint_ms"] = seconds(big) / n * 1e3;
    state.counters["base_1e3_ms"] = seconds(base) / n * 1e3;
    state.counters["ratio"] = bench::ratio(big, base);
}

void jumpToLast(benchmark::State& state, int rows)
{
    World& w = *World::instance();
    w.press(rows);
    w.settle();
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
        last += Clock::now() - t1;
        first += t1 - t0;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["to_last_ms"] = seconds(last) / n * 1e3;
    state.counters["to_first_ms"] = seconds(first) / n * 1e3;
    state.counters["ratio"] = bench::ratio(last, first);
    state.counters["at_last"] = w.form->ADOQuery1->RecNo() == w.form->ADOQuery1->RecordCount() ? 1 : 0;
}

// A new row before the current one, until painted (cancelled again outside the timing): the
// grid's work (the key to the model and view in step) and the paint of the screen after it.
struct InsertTimes {
    Clock::duration work{};
    Clock::duration paint{};
    Clock::duration repaint{}; // the same screen painted again, nothing changed
};

void insertOnce(World& w, InsertTimes& times)
{
    ui::TDBGrid* grid = w.form->DBGrid1;
    const auto t0 = Clock::now();
    QTest::keyClick(grid, Qt::Key_Insert);
    // What the key left queued for the grid (its scroll bars laid out again) is part of it.
    QCoreApplication::sendPostedEvents(grid, QEvent::MetaCall);
    const auto t1 = Clock::now();
    grid->viewport()->repaint();
    const auto t2 = Clock::now();
    grid->viewport()->repaint();
    const auto t3 = Clock::now();
    times.work += t1 - t0;
    times.paint += t2 - t1;
    times.repaint += t3 - t2;
    QTest::keyClick(grid, Qt::Key_Escape);
}

// The hundred-million-row table of tiny records: press to first paint and Ctrl+End to its
// last record, each against the same on the 1,000-row table; at_last says the last record
// shown is the right one.
void tinyTable(benchmark::State& state, int rows)
{
    World& w = *World::instance();
    ui::TDBGrid* grid = w.form->DBGrid1;
    Clock::duration press{};
    Clock::duration base{};
    Clock::duration toLast{};
    bool right = true;
    for (auto _ : state) {
        base += w.press(kBaseRows);
        press += w.press(-rows);
        grid->setFocus();
        const auto t0 = Clock::now();
        QTest::keyClick(grid, Qt::Key_End, Qt::ControlModifier);
        grid->viewport()->repaint();
        toLast += Clock::now() - t0;
        const QString shown = grid->currentIndex().data().toString();
        right = right && shown == QString(QChar('A' + (rows - 1) % 26)) &&
                w.form->ADOQuery1->RecNo() == w.form->ADOQuery1->RecordCount();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["press_to_paint_ms"] = seconds(press) / n * 1e3;
    state.counters["base_1e3_ms"] = seconds(base) / n * 1e3;
    state.counters["ratio"] = bench::ratio(press, base);
    state.counters["to_last_ms"] = seconds(toLast) / n * 1e3;
    state.counters["at_last"] = right ? 1 : 0;
    state.counters["rows_shown"] = w.form->ADOQuery1->RecordCount();
}

void insertRow(benchmark::State& state, int rows)
{
    World& w = *World::instance();
    InsertTimes big;
    InsertTimes base;
    for (auto _ : state) {
        state.PauseTiming();
        w.press(kBaseRows);
        w.settle();
        w.focusGrid();
        state.ResumeTiming();
        insertOnce(w, base);
        state.PauseTiming();
        w.press(rows);
        w.settle();
        w.focusGrid();
        state.ResumeTiming();
        insertOnce(w, big);
    }
    const double n = static_cast<double>(state.iterations());
    const auto ms = [n](Clock::duration d) { return seconds(d) / n * 1e3; };
    state.counters["insert_ms"] = ms(big.work + big.paint);
    state.counters["base_1e3_ms"] = ms(base.work + base.paint);
    state.counters["ratio"] = bench::ratio(big.work + big.paint, base.work + base.paint);
    state.counters["grid_work_ms"] = ms(big.work);
    state.counters["base_work_ms"] = ms(base.work);
    state.counters["paint_ms"] = ms(big.paint);
    state.counters["repaint_ms"] = ms(big.repaint);
}

// Ctrl+Delete on the current row, answered yes, until painted, with the post's sync as the
// program makes it; and the post alone: the engine marking a record of a copy of the small
// table deleted, durable and not. The delete's cost apart from its post is the first less
// the second.
void deleteRow(benchmark::State& state, int rows)
{
    World& w = *World::instance();
    ui::TDBGrid* grid = w.form->DBGrid1;
    grid->setConfirmFunction([](QWidget*, const QString&) { return true; });
    const auto copy = w.dir / ("marks" + std::to_string(rows) + ".dbf");
    std::filesystem::copy_file(w.table(kBaseRows), copy, std::filesystem::copy_options::overwrite_existing);
    auto marks = dbase::Table::open(copy);
    if (!marks)
        std::abort();
    Clock::duration whole{};
    Clock::duration synced{};
    Clock::duration unsynced{};
    std::uint32_t next = 0;
    const auto markOne = [&](bool durable) {
        (*marks)->setDurable(durable);
        while (next < (*marks)->recordCount()) {
            const std::uint32_t record = next++;
            auto bytes = (*marks)->readRecord(record);
            if (!bytes || (*bytes)[0] == '*')
                continue;
            const auto t0 = Clock::now();
            if (!(*marks)->markDeleted(record, *bytes))
                std::abort();
            return Clock::now() - t0;
        }
        std::abort();
    };
    w.flush(w.table(rows));
    w.flush(copy);
    w.press(rows);
    w.settle();
    w.focusGrid();
    QTest::keyClick(grid, Qt::Key_Down); // not the first row
    for (auto _ : state) {
        const auto t0 = Clock::now();
        QTest::keyClick(grid, Qt::Key_Delete, Qt::ControlModifier);
        grid->viewport()->repaint();
        whole += Clock::now() - t0;
        synced += markOne(true);
        unsynced += markOne(false);
    }
    grid->setConfirmFunction({});
    const double n = static_cast<double>(state.iterations());
    const auto ms = [n](Clock::duration d) { return seconds(d) / n * 1e3; };
    state.counters["delete_ms"] = ms(whole);
    state.counters["post_sync_ms"] = ms(synced);
    state.counters["post_nosync_ms"] = ms(unsynced);
    state.counters["apart_from_post_ms"] = ms(whole - synced);
    state.counters["delete_nosync_ms"] = ms(whole - synced + unsynced);
}

} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ui::TApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (const char* only = std::getenv("HV_BENCH_RSS_ROWS")) {
        // Memory alone, in a process of its own: one load of one table, its pass finished.
        const int rows = static_cast<int>(std::strtol(only, nullptr, 10));
        // HV_BENCH_RSS_TINY=1: the table of 2-byte records, so 1e8 rows fit in 200 MB.
        const bool tiny = std::getenv("HV_BENCH_RSS_TINY") != nullptr;
        World::instance() = std::make_unique<World>(tiny ? std::vector<int>{} : std::vector<int>{rows});
        if (tiny)
            World::instance()->addTinyTable(rows);
        const long before = statusKb("VmRSS:");
        World::instance()->press(tiny ? -rows : rows);
        World::instance()->settle();
        std::printf("rows %d: RSS after load %.1f MB (%.1f MB over the window's before it)\n", rows,
                    statusKb("VmRSS:") / 1024.0, (statusKb("VmRSS:") - before) / 1024.0);
        World::instance().reset();
        return 0;
    }
    const std::vector<int> sizes = sizesWanted();
    World::instance() = std::make_unique<World>(sizes);
    for (int rows : sizes) {
        const std::string n = std::to_string(rows);
        benchmark::RegisterBenchmark(("PressToFirstPaint/warm/" + n).c_str(),
                                     [rows](benchmark::State& s) { pressToFirstPaint(s, rows, false); })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(5);
        benchmark::RegisterBenchmark(("PressToFirstPaint/cold/" + n).c_str(),
                                     [rows](benchmark::State& s) { pressToFirstPaint(s, rows, true); })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(3);
        benchmark::RegisterBenchmark(("JumpToLastRow/" + n).c_str(),
                                     [rows](benchmark::State& s) { jumpToLast(s, rows); })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(5);
        benchmark::RegisterBenchmark(("InsertRow/" + n).c_str(), [rows](benchmark::State& s) { insertRow(s, rows); })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(5);
        benchmark::RegisterBenchmark(("DeleteRow/" + n).c_str(), [rows](benchmark::State& s) { deleteRow(s, rows); })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(20);
    }
    if (const char* tiny = std::getenv("HV_BENCH_TINY_ROWS")) {
        const int rows = static_cast<int>(std::strtol(tiny, nullptr, 10));
        World::instance()->addTinyTable(rows);
        benchmark::RegisterBenchmark(("TinyRecords/" + std::to_string(rows)).c_str(),
                                     [rows](benchmark::State& s) { tinyTable(s, rows); })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(2);
    }
    benchmark::RunSpecifiedBenchmarks();
    // The viewer's memory after each load, once its background pass has finished.
    World& w = *World::instance();
    for (int rows : sizes) {
        w.press(rows);
        w.settle();
        std::printf("rows %d: RSS after load %.1f MB\n", rows, statusKb("VmRSS:") / 1024.0);
    }
    World::instance().reset();
    benchmark::Shutdown();
    return 0;
}
