#include <atomic>
#include <thread>

#include <QElapsedTimer>
#include <QScrollBar>
#include <QSignalSpy>
#include <QWheelEvent>

#include "FileDataSet.h"
#include "GridFixture.h"
#include "data/TField.h"

namespace ui::test {
namespace {

using ModelTest = GridTest;

// Six blocks' worth of records numbered from 0, every ninth deleted: a table the background
// pass takes a while over.
constexpr int kRecords = 6 * 4096;

TableBuilder numberedTable()
{
    TableBuilder b;
    b.field("N", 'N', 7);
    for (int i = 0; i < kRecords; ++i)
        i % 9 == 4 ? b.deleted({std::to_string(i)}) : b.record({std::to_string(i)});
    return b;
}

TEST_F(ModelTest, ShowsOneColumnPerFieldAndTheLiveRecords)
{
    open();
    const QAbstractItemModel* model = grid->model();
    ASSERT_EQ(model->columnCount(), 5);
    ASSERT_EQ(model->rowCount(), 3); // the deleted record is not shown
    const QStringList titles = {"ITEM", "QTY", "PRICE", "ARRIVED", "ONSALE"};
    for (int c = 0; c < 5; ++c)
        EXPECT_EQ(model->headerData(c, Qt::Horizontal).toString(), titles[c]);
    EXPECT_EQ(cell(0, 0), "Teapot");
    EXPECT_EQ(cell(1, 2), "42.00");
    EXPECT_EQ(cell(2, 0), "Saucer");
    EXPECT_EQ(cell(2, 3), ""); // blank date
    const auto align = [&](int c) {
        const auto alignment = model->index(0, c).data(Qt::TextAlignmentRole).value<Qt::Alignment>();
        return alignment & Qt::AlignHorizontal_Mask;
    };
    EXPECT_EQ(align(1), Qt::AlignRight);
    EXPECT_EQ(align(0), Qt::AlignLeft);
}

TEST_F(ModelTest, TitleIsTheDisplayLabelWhenThereIsOne)
{
    open();
    query->Fields(1).setDisplayLabel(u"Quantity");
    EXPECT_EQ(grid->model()->headerData(1, Qt::Horizontal).toString(), "Quantity");
    EXPECT_EQ(grid->model()->headerData(0, Qt::Horizontal).toString(), "ITEM");
}

TEST_F(ModelTest, RowIndicatorShowsMarksAndNoNumbers)
{
    open();
    const QAbstractItemModel* model = grid->model();
    EXPECT_EQ(model->headerData(0, Qt::Vertical).toString(), "");
    EXPECT_EQ(model->headerData(1, Qt::Vertical).toString(), "");
    EXPECT_EQ(indicator(0), int(RowMark::Current));
    EXPECT_EQ(indicator(1), int(RowMark::None));

    QSignalSpy spy(model, &QAbstractItemModel::headerDataChanged);
    goTo(1, 0);
    EXPECT_EQ(indicator(0), int(RowMark::None));
    EXPECT_EQ(indicator(1), int(RowMark::Current));
    EXPECT_GE(spy.count(), 1);

    spy.clear();
    type("K");
    EXPECT_EQ(indicator(1), int(RowMark::Editing));
    EXPECT_GE(spy.count(), 1);
    key(Qt::Key_Escape);
    key(Qt::Key_Escape);
    EXPECT_EQ(indicator(1), int(RowMark::Current));

    key(Qt::Key_Insert);
    EXPECT_EQ(indicator(1), int(RowMark::Inserting));
    EXPECT_EQ(indicator(2), int(RowMark::None));
}

// Every change of the dataset reaches the view as the one Qt change it is: never a reset, and
// a state change repaints the indicator alone, not every cell.
TEST_F(ModelTest, EachChangeOfTheRowsIsTheOneQtChangeItIs)
{
    open();
    const QAbstractItemModel* model = grid->model();
    QSignalSpy resets(model, &QAbstractItemModel::modelReset);
    QSignalSpy cells(model, &QAbstractItemModel::dataChanged);
    QSignalSpy marks(model, &QAbstractItemModel::headerDataChanged);
    QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy moved(model, &QAbstractItemModel::rowsMoved);
    const auto rowOf = [](const QSignalSpy& spy) { return spy.last().at(1).toInt(); };

    query->Edit();
    EXPECT_EQ(cells.count(), 0);
    ASSERT_EQ(marks.count(), 1);
    EXPECT_EQ(marks.last().at(1).toInt(), 0);
    query->Cancel();

    goTo(1, 0);
    key(Qt::Key_Insert); // before Kettle
    ASSERT_EQ(inserted.count(), 1);
    EXPECT_EQ(rowOf(inserted), 1);
    EXPECT_EQ(cell(1, 0), "");
    EXPECT_EQ(cell(2, 0), "Kettle");
    type("Jug");
    key(Qt::Key_Up); // posted: the new record takes its place at the end, in file order
    ASSERT_EQ(moved.count(), 1);
    EXPECT_EQ(moved.last().at(1).toInt(), 1);
    EXPECT_EQ(moved.last().at(4).toInt(), 4); // lands before the row past the last
    EXPECT_EQ(cell(3, 0), "Jug");
    EXPECT_EQ(cell(1, 0), "Kettle");
    EXPECT_EQ(current().row(), 0);

    goTo(1, 0);
    key(Qt::Key_Delete, Qt::ControlModifier);
    ASSERT_EQ(removed.count(), 1);
    EXPECT_EQ(rowOf(removed), 1);
    EXPECT_EQ(cell(1, 0), "Saucer");
    EXPECT_EQ(resets.count(), 0);
    EXPECT_TRUE(reports.empty());
}

// Dark pixels in a row's indicator section: the mark's ink.
int inkBeside(const TDBGrid& grid, int row)
{
    const QHeaderView* header = grid.verticalHeader();
    const QImage image = const_cast<QHeaderView*>(header)->grab().toImage();
    const int top = header->sectionViewportPosition(row);
    int ink = 0;
    for (int y = top; y < top + header->sectionSize(row) && y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ink += qGray(image.pixel(x, y)) < 90 ? 1 : 0;
    return ink;
}

TEST_F(ModelTest, RowIndicatorPaintsTheMarkOnlyBesideTheCurrentRow)
{
    open();
    EXPECT_GT(inkBeside(*grid, 0), 5);
    EXPECT_EQ(inkBeside(*grid, 1), 0);
    goTo(1, 0);
    type("K");
    EXPECT_EQ(inkBeside(*grid, 0), 0);
    EXPECT_GT(inkBeside(*grid, 1), 5);
}

// Counts the paints a widget gets.
class PaintCount : public QObject {
public:
    explicit PaintCount(QWidget& widget) { widget.installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        paints += event->type() == QEvent::Paint ? 1 : 0;
        return false;
    }
};

// The view lays its scroll bars out again after every change of rows; a bar that shows the
// same is not repainted for it, and one that moves is.
TEST_F(ModelTest, ARowChangeRepaintsNoScrollBarThatLooksTheSame)
{
    TableBuilder table = stockTable();
    for (int i = 0; i < 30; ++i)
        table.record({"Spoon " + std::to_string(i), "1", "1.00", "20250101", "T"});
    open(table.bytes());
    grid->resize(220, 300); // narrower than the columns, shorter than the rows: both bars show
    QApplication::processEvents();
    QScrollBar* across = grid->horizontalScrollBar();
    ASSERT_TRUE(across->isVisible());
    PaintCount acrossPaints(*across);

    key(Qt::Key_Insert);
    key(Qt::Key_Escape);
    EXPECT_EQ(cell(0, 0), "Teapot");
    EXPECT_EQ(acrossPaints.paints, 0);

    grid->resize(220, 280); // the bar moves up
    QApplication::processEvents();
    EXPECT_GT(acrossPaints.paints, 0);
}

// The scroll bar is the current row's place among the rows; with every row in sight there is
// nowhere to scroll, and the bar shows no slider (Qt's, as it does then, goes).
TEST_F(ModelTest, WithEveryRowInSightTheScrollBarHasNothingToScroll)
{
    open();
    QScrollBar* bar = grid->verticalScrollBar();
    EXPECT_EQ(bar->maximum(), 0);
    EXPECT_FALSE(bar->isVisible());
    goTo(2, 0);
    key(Qt::Key_Down); // a new row: still in sight
    EXPECT_EQ(bar->maximum(), 0);
    grid->resize(600, grid->verticalHeader()->defaultSectionSize() * 4);
    QApplication::processEvents();
    EXPECT_EQ(bar->maximum(), 3); // now rows are out of sight
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->value(), 3);
}

TEST_F(ModelTest, ClosingTheQueryEmptiesTheGrid)
{
    open();
    const QModelIndex stale = grid->model()->index(1, 1);
    query->Close();
    EXPECT_EQ(grid->model()->rowCount(), 0);
    EXPECT_EQ(grid->model()->columnCount(), 0);
    EXPECT_FALSE(stale.data().isValid());
    query->Open();
    EXPECT_EQ(grid->model()->rowCount(), 3);
    EXPECT_EQ(current().row(), 0);
}

TEST_F(ModelTest, ADisabledOrDestroyedSourceShowsNothing)
{
    open();
    source->setEnabled(false);
    EXPECT_EQ(grid->model()->rowCount(), 0);
    source->setEnabled(true);
    EXPECT_EQ(grid->model()->rowCount(), 3);
    source.reset();
    EXPECT_EQ(grid->DataSource(), nullptr);
    EXPECT_EQ(grid->model()->rowCount(), 0);
}

TEST_F(ModelTest, ClickOnATitleDoesNothing)
{
    open();
    goTo(1, 2);
    QHeaderView* titles = grid->horizontalHeader();
    const QPoint inTitle(titles->sectionViewportPosition(0) + 5, titles->height() / 2);
    QTest::mouseClick(titles->viewport(), Qt::LeftButton, {}, inTitle);
    QApplication::processEvents();
    EXPECT_EQ(current(), grid->model()->index(1, 2));
    EXPECT_EQ(grid->selectionModel()->selectedIndexes().size(), 1);
    EXPECT_EQ(cell(0, 0), "Teapot"); // no sorting
    EXPECT_EQ(query->RecNo(), 2);
}

TEST_F(ModelTest, TheTitleUnderThePointerIsHighlighted)
{
    open();
    QHeaderView* titles = grid->horizontalHeader();
    const auto sectionImage = [&](int section) {
        return titles
            ->grab(QRect(titles->sectionViewportPosition(section) + 2, 2, titles->sectionSize(section) - 4,
                         titles->height() - 4))
            .toImage();
    };
    const QImage plain1 = sectionImage(1);
    const QImage plain2 = sectionImage(2);
    QTest::mouseMove(titles->viewport(), QPoint(titles->sectionViewportPosition(1) + 5, 5));
    QApplication::processEvents();
    EXPECT_NE(sectionImage(1), plain1);
    EXPECT_EQ(sectionImage(2), plain2);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(titles->viewport(), &leave);
    EXPECT_EQ(sectionImage(1), plain1);
}

// A cell shows one line: a memo of megabytes would be converted and laid out whole for
// every paint, freezing the window, while the editor still needs all of it.
TEST_F(ModelTest, ALongMemoShowsABoundedLineAndItsEditorGetsAllOfIt)
{
    std::string notes;
    while (notes.size() < 200'000)
        notes += "Handled with care; line " + std::to_string(notes.size()) + "\r\n";
    auto memo = dbase::test::MemoBuilder::dbase4();
    const std::uint32_t block = memo.add(notes);
    dir.write("stock.dbt", memo.bytes());
    open(TableBuilder()
             .version(0x8B)
             .field("ITEM", 'C', 10)
             .field("NOTES", 'M', 10)
             .record({"Vase", dbase::test::MemoBuilder::pointer(block)})
             .bytes());
    const QString shown = cell(0, 1);
    EXPECT_LT(shown.size(), 4096);
    EXPECT_TRUE(shown.startsWith(QStringLiteral("Handled with care; line 0 Handled")));
    EXPECT_TRUE(shown.endsWith(QChar(0x2026)));
    EXPECT_EQ(grid->model()->index(0, 1).data(Qt::EditRole).toString().size(), qsizetype(notes.size()));
}

TEST_F(ModelTest, RowsHaveOneFixedHeightFromTheFont)
{
    open();
    const int height = grid->verticalHeader()->defaultSectionSize();
    EXPECT_EQ(grid->rowHeight(0), height);
    EXPECT_EQ(grid->rowHeight(2), height);
    QFont big = grid->font();
    big.setPixelSize(30);
    grid->setFont(big);
    EXPECT_GT(grid->verticalHeader()->defaultSectionSize(), height);
    EXPECT_EQ(grid->verticalHeader()->sectionResizeMode(1), QHeaderView::Fixed);
}

// Whether a cell shows its text whole: its picture is the same cell's picture in a far wider
// column, cut to its width on the side the text is aligned to, where a text cut short ends in
// an ellipsis instead.
bool showsWhole(TDBGrid& grid, int row, int column)
{
    const QModelIndex index = grid.model()->index(row, column);
    const QRect rect = grid.visualRect(index);
    const QImage shown = grid.viewport()->grab(rect).toImage();
    const int width = grid.columnWidth(column);
    grid.setColumnWidth(column, width + 300);
    QRect wider = grid.visualRect(index);
    const auto alignment = index.data(Qt::TextAlignmentRole).value<Qt::Alignment>();
    if (alignment & Qt::AlignRight)
        wider.setLeft(wider.right() + 1 - rect.width());
    const QImage wide = grid.viewport()->grab(QRect(wider.topLeft(), rect.size())).toImage();
    grid.setColumnWidth(column, width);
    return !rect.isEmpty() && shown == wide;
}

// Columns are as wide as the longest text their field's type and width can show, whatever
// the rows hold: "false" in a logical column, the date as shown, every character of a short
// text or number, at the grid's font.
TEST_F(ModelTest, EveryColumnShowsTheLongestTextItsFieldCanHoldWhole)
{
    open(TableBuilder()
             .field("L", 'L', 1)
             .field("D", 'D', 8)
             .field("N", 'N', 6, 2)
             .field("C", 'C', 3)
             .record({"", "", "", ""}) // the current row, drawn apart
             .record({"T", "20261228", "888.88", "WWW"})
             .record({"F", "20260105", "-99.99", "MWM"})
             .bytes());
    ASSERT_EQ(cell(2, 0), "false");
    ASSERT_EQ(cell(1, 1), "2026/12/28");
    for (const int pixels : {0, 24}) {
        if (pixels > 0) {
            QFont big = grid->font();
            big.setPixelSize(pixels);
            grid->setFont(big);
            QApplication::processEvents();
        }
        for (int row : {1, 2})
            for (int column = 0; column < 4; ++column)
                EXPECT_TRUE(showsWhole(*grid, row, column))
                    << cell(row, column).toStdString() << " at " << QFontInfo(grid->font()).pixelSize() << " px";
    }
}

TEST_F(ModelTest, TitlesFitAndAWideTextColumnIsCapped)
{
    open(TableBuilder()
             .field("ONSALEFLAG", 'L', 1)
             .field("WIDE", 'C', 254)
             .field("NAME", 'C', 12)
             .record({"T", "Teapot", "Teapot"})
             .bytes());
    QHeaderView* titles = grid->horizontalHeader();
    for (int column = 0; column < 3; ++column)
        EXPECT_GE(grid->columnWidth(column), titles->sectionSizeHint(column)) << column;
    const int wide = grid->columnWidth(1);
    EXPECT_GT(wide, grid->columnWidth(2));
    EXPECT_LT(wide, grid->fontMetrics().horizontalAdvance(QString(80, QLatin1Char('0'))));
}

TEST_F(ModelTest, AColumnTheUserResizesKeepsItsWidth)
{
    open();
    QHeaderView* titles = grid->horizontalHeader();
    EXPECT_EQ(titles->sectionResizeMode(0), QHeaderView::Interactive);
    titles->resizeSection(0, 31);
    goTo(0, 0);
    type(QStringLiteral("Cup"));
    key(Qt::Key_Down); // posts
    ASSERT_EQ(cell(0, 0), "Cup");
    EXPECT_EQ(grid->columnWidth(0), 31);
}

// The pass's thread runs out of memory: the window thread's error report says so once, the
// grid shows the rows found, and moving on reads the rest on the window thread.
TEST_F(ModelTest, AnExceptionOnThePassThreadIsReportedAndTheGridGoesOn)
{
    TableBuilder b = numberedTable();
    data::test::FileDataSet set(dir.write("short.dbf", b.bytes()));
    const std::thread::id window = std::this_thread::get_id();
    std::atomic<int> passReads{0};
    set.files.plan.onRead = [&](const std::filesystem::path&, std::uint64_t, std::size_t) {
        if (std::this_thread::get_id() != window && ++passReads > 1)
            throw std::bad_alloc();
    };
    data::TDataSource shortSource;
    shortSource.setDataSet(&set);
    TDBGrid shortGrid;
    shortGrid.resize(600, 300);
    shortGrid.setDataSource(&shortSource);
    QAbstractItemModelTester check(shortGrid.model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    set.Open();
    shortGrid.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&shortGrid));
    QElapsedTimer waited;
    waited.start();
    while (reports.empty() && waited.elapsed() < 20000)
        QTest::qWait(5);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], QStringLiteral("Out of memory."));
    EXPECT_EQ(shortGrid.model()->index(4, 0).data().toString(), "5");
    shortGrid.setFocus();
    QTest::keyClick(&shortGrid, Qt::Key_End, Qt::ControlModifier);
    QApplication::processEvents();
    EXPECT_EQ(shortGrid.currentIndex().data().toString(), QString::number(kRecords - 1));
    EXPECT_EQ(reports.size(), 1u);
    shortGrid.setDataSource(nullptr);
    set.Close();
}

} // namespace
} // namespace ui::test

namespace ui::test {
namespace {

// A table larger than the first block of flags: the grid shows its rows at once, counted as
// the header has them, and the count settles as the pass finds the deleted ones, the current
// row staying where it is.
TEST_F(ModelTest, RowsSettleAsThePassCountsThemAndTheCurrentRowStays)
{
    TableBuilder b;
    b.field("N", 'N', 7);
    std::vector<int> live;
    for (int i = 0; i < 5 * 4096; ++i) {
        if (i % 40 == 3) {
            b.deleted({std::to_string(i)});
        } else {
            b.record({std::to_string(i)});
            live.push_back(i);
        }
    }
    open(b.bytes());
    const auto* model = static_cast<const GridModel*>(grid->model());
    query->setRecNo(21);
    QApplication::processEvents();
    const int shownAt = current().row();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->dataSetRows() == static_cast<int>(live.size()); }, 20000))
        << model->dataSetRows() << " rows counted";
    EXPECT_EQ(query->RecNo(), 21);
    EXPECT_EQ(model->top() + current().row(), 20);
    EXPECT_EQ(current().row(), shownAt);
    EXPECT_EQ(grid->verticalScrollBar()->value(), 20);
    EXPECT_EQ(grid->verticalScrollBar()->maximum(), static_cast<int>(live.size()) - 1);
    for (int row : {0, 19, 20, 4095, 4096, static_cast<int>(live.size()) - 1})
        EXPECT_EQ(data::narrow(query->displayTextAt(row, 0)), std::to_string(live[static_cast<std::size_t>(row)]))
            << row;
    EXPECT_TRUE(reports.empty());
}

// A table whose first records are all deleted: the grid opens without reading them, its
// first row current, and the rows fill in as the pass finds them; the current row stays the
// first.
TEST_F(ModelTest, LeadingDeletedRecordsFillInAsThePassFindsTheRows)
{
    constexpr int kDeleted = 100'000;
    constexpr int kLive = 300;
    TableBuilder b;
    b.field("N", 'N', 7);
    for (int i = 0; i < kDeleted + kLive; ++i)
        i < kDeleted ? b.deleted({std::to_string(i)}) : b.record({std::to_string(i)});
    open(b.bytes());
    const auto* model = static_cast<const GridModel*>(grid->model());
    EXPECT_GT(model->rowCount(), 5);
    EXPECT_EQ(current().row(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->dataSetRows() == kLive; }, 20000))
        << model->dataSetRows() << " rows counted";
    ASSERT_TRUE(QTest::qWaitFor([&] { return cell(0, 0) == QString::number(kDeleted); }, 5000))
        << "the first row shows " << cell(0, 0).toStdString();
    for (int row = 0; row < model->rowCount(); ++row)
        EXPECT_EQ(cell(row, 0), QString::number(kDeleted + row)) << row;
    EXPECT_EQ(current().row(), 0);
    EXPECT_EQ(indicator(0), static_cast<int>(RowMark::Current));
    EXPECT_EQ(query->RecNo(), 1);
    EXPECT_EQ(grid->verticalScrollBar()->maximum(), kLive - 1);
    key(Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(query->RecNo(), kLive);
    EXPECT_EQ(current().data().toString(), QString::number(kDeleted + kLive - 1));
    EXPECT_TRUE(reports.empty());
}

// The pass cannot read a part of the file: the grid shows the rows before it, and Ctrl+End
// reports why in the error box, the cursor staying; once the file reads again it goes there.
TEST_F(ModelTest, FlagsThePassCannotReadAreReportedWhenTheCursorNeedsThem)
{
    TableBuilder b = numberedTable();
    data::test::FileDataSet set(dir.write("faulty.dbf", b.bytes()));
    data::TDataSource faultySource;
    faultySource.setDataSet(&set);
    TDBGrid faultyGrid;
    faultyGrid.resize(600, 300);
    faultyGrid.setDataSource(&faultySource);
    QAbstractItemModelTester check(faultyGrid.model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    set.Open();
    set.files.plan.failReadsFrom = b.recordOffset(2 * 4096 + 1024); // before the pass starts
    faultyGrid.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&faultyGrid));
    faultyGrid.setFocus();
    const int before = 2 * 4096 - (2 * 4096 + 4) / 9; // live records in the first two blocks
    ASSERT_TRUE(QTest::qWaitFor([&] { return set.displayRowCount() == before + 4 * 4096; }, 20000))
        << set.displayRowCount() << " rows counted";
    const auto* model = static_cast<const GridModel*>(faultyGrid.model());
    EXPECT_EQ(model->index(1, 0).data().toString(), "1");
    EXPECT_EQ(model->index(4, 0).data().toString(), "5");
    QTest::keyClick(&faultyGrid, Qt::Key_End, Qt::ControlModifier);
    QApplication::processEvents();
    ASSERT_EQ(reports.size(), 1u);
    // The code's own sentence (Japanese once the program's translation is installed) and the
    // system's reason.
    EXPECT_TRUE(reports[0].startsWith(QStringLiteral("The table could not be read: "))) << reports[0].toStdString();
    EXPECT_TRUE(reports[0].contains(QStringLiteral("faulty.dbf"))) << reports[0].toStdString();
    EXPECT_EQ(set.currentDisplayRow(), 0);
    EXPECT_EQ(faultyGrid.currentIndex().row(), 0);
    set.files.plan.failReadsFrom.reset();
    QTest::keyClick(&faultyGrid, Qt::Key_End, Qt::ControlModifier);
    QApplication::processEvents();
    EXPECT_EQ(reports.size(), 1u);
    EXPECT_EQ(faultyGrid.currentIndex().data().toString(), QString::number(kRecords - 1));
    faultyGrid.setDataSource(nullptr);
    set.Close();
}

} // namespace
} // namespace ui::test

namespace ui::test {
namespace {

// Closing or dropping the query while its pass runs cancels the pass and waits for it; the
// notices it posted before find nothing when they arrive.
TEST_F(ModelTest, ClosingOrDroppingTheQueryDuringThePassIsSafe)
{
    TableBuilder b;
    b.field("N", 'N', 7);
    for (int i = 0; i < 100 * 4096; ++i)
        i % 10 == 0 ? b.deleted({"0"}) : b.record({"1"});
    open(b.bytes());
    query->Close();
    EXPECT_EQ(grid->model()->rowCount(), 0);
    query->Open();
    QApplication::processEvents(); // the pass starts
    EXPECT_EQ(cell(0, 0), "1");
    tester.reset();
    grid->setDataSource(nullptr);
    query.reset();
    for (int i = 0; i < 20; ++i) {
        QApplication::processEvents();
        QTest::qWait(5);
    }
    EXPECT_EQ(grid->model()->rowCount(), 0);
    EXPECT_TRUE(reports.empty());
}

} // namespace
} // namespace ui::test

namespace ui::test {
namespace {

// A long table: the grid holds only the rows it has room for, whatever the table's length;
// the keys, the wheel and the scroll bar move the current record and the window follows it,
// the indicator beside it.
TEST_F(ModelTest, ALongTableIsShownThroughAWindowThatFollowsTheCurrentRecord)
{
    TableBuilder b;
    b.field("N", 'N', 7).field("NAME", 'C', 8);
    for (int i = 0; i < 3 * 4096; ++i)
        b.record({std::to_string(i), "r" + std::to_string(i)});
    open(b.bytes());
    const auto* model = static_cast<const GridModel*>(grid->model());
    QApplication::processEvents();
    const int window = grid->model()->rowCount();
    EXPECT_LT(window, 40);
    EXPECT_GT(window, 3);
    const auto at = [&] { return model->top() + current().row(); };
    const auto shown = [&] { return cell(current().row(), 0); };

    key(Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(query->RecNo(), 3 * 4096);
    EXPECT_EQ(at(), 3 * 4096 - 1);
    EXPECT_EQ(current().row(), window - 1); // the last record at the bottom, the window full
    EXPECT_EQ(shown(), QString::number(3 * 4096 - 1));
    EXPECT_EQ(indicator(current().row()), int(RowMark::Current));
    EXPECT_EQ(grid->verticalScrollBar()->value(), 3 * 4096 - 1);

    key(Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(at(), 0);
    for (int i = 0; i < window + 2; ++i)
        key(Qt::Key_Down); // past the window's last row
    EXPECT_EQ(at(), window + 2);
    EXPECT_EQ(shown(), QString::number(window + 2));
    key(Qt::Key_PageDown);
    EXPECT_EQ(at(), window + 2 + window - 1);
    key(Qt::Key_PageUp);
    key(Qt::Key_PageUp);
    EXPECT_EQ(at(), std::max(window + 2 - (window - 1), 0));

    // An edit posts when the record changes by scroll bar, as by any other move.
    type("5");
    EXPECT_EQ(query->State(), data::TDataSetState::dsEdit);
    grid->verticalScrollBar()->setValue(9000);
    QApplication::processEvents();
    EXPECT_EQ(query->State(), data::TDataSetState::dsBrowse);
    EXPECT_EQ(at(), 9000);
    EXPECT_EQ(shown(), "9000");

    QWheelEvent down(QPointF(20, 40), grid->viewport()->mapToGlobal(QPointF(20, 40)), QPoint(), QPoint(0, -120),
                     Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(grid->viewport(), &down);
    EXPECT_EQ(at(), 9003);

    // Tab off the window's last cell goes on to the next record.
    key(Qt::Key_End, Qt::ControlModifier);
    key(Qt::Key_Home, Qt::ControlModifier);
    for (int i = 0; i < window - 1; ++i)
        key(Qt::Key_Down);
    goTo(current().row(), 1);
    key(Qt::Key_Tab);
    EXPECT_EQ(at(), window);
    EXPECT_EQ(current().column(), 0);
    EXPECT_TRUE(reports.empty());
}

} // namespace
} // namespace ui::test
