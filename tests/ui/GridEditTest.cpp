#include <fstream>

#include <QClipboard>
#include <QScrollBar>
#include <QStyle>
#include <QWheelEvent>
#include <QSignalSpy>
#include <QTimer>
#include <QVBoxLayout>

#include "GridFixture.h"
#include "data/EDatabaseError.h"
#include "data/TField.h"
#include "data/OwnerThread.h"
#ifdef _WIN32
#include "SystemDialog.h"
#endif

namespace ui::test {
namespace {

using data::TDataSetState;
using EditTest = GridTest;

// The grid shown in a window beside another control the focus can move to; the grid leaves
// the window again before the window goes, also when a test stops early.
struct BesideAnotherControl {
    explicit BesideAnotherControl(TDBGrid& shown)
        : grid(shown)
    {
        auto* layout = new QVBoxLayout(&window);
        other = new QLineEdit(&window);
        grid.setParent(&window);
        layout->addWidget(&grid);
        layout->addWidget(other);
        window.show();
    }
    ~BesideAnotherControl() { grid.setParent(nullptr); }

    TDBGrid& grid;
    QWidget window;
    QLineEdit* other = nullptr;
};

// Enter closes the editor and hands its text to the record buffer. The grid then shows Teacup
// while the file still holds Teapot, because the row has not been left.
TEST_F(EditTest, TypingStartsAnEditAndEnterDoesNotPost)
{
    open();
    type("Teacup");
    ASSERT_NE(openEditor(), nullptr);
    EXPECT_EQ(editorText(), "Teacup");
    EXPECT_EQ(query->State(), TDataSetState::dsEdit);
    key(Qt::Key_Return);
    EXPECT_EQ(openEditor(), nullptr);
    EXPECT_EQ(query->State(), TDataSetState::dsEdit);
    EXPECT_EQ(cell(0, 0), "Teacup");
    EXPECT_EQ(fileRows()[0][0], "Teapot");
    EXPECT_TRUE(reports.empty());
}

// With automatic editing off a typed letter is simply ignored: no editor opens, the dataset stays
// in browse state and nothing is reported.
TEST_F(EditTest, WithoutAutoEditTypingDoesNotStartAnEdit)
{
    open();
    source->setAutoEdit(false);
    type("S");
    EXPECT_EQ(openEditor(), nullptr);
    EXPECT_EQ(current().row(), 0); // no search for a row starting with S
    EXPECT_EQ(query->State(), TDataSetState::dsBrowse);
    EXPECT_TRUE(reports.empty());
}

// The table has columns but no records, so the first Down has no row to move to and creates one.
// The second Down posts Spoon and opens another row, which Up discards, leaving one record in the
// file.
TEST_F(EditTest, OnAnEmptyTableDownStartsTheFirstRecord)
{
    open(TableBuilder().field("ITEM", 'C', 12).field("QTY", 'N', 5).bytes());
    ASSERT_EQ(grid->model()->rowCount(), 0);
    key(Qt::Key_Down);
    ASSERT_EQ(grid->model()->rowCount(), 1);
    EXPECT_EQ(current(), grid->model()->index(0, 0));
    type("Spoon");
    key(Qt::Key_Tab);
    type("6");
    key(Qt::Key_Down); // posts, then a new row after it
    key(Qt::Key_Up);   // which, untouched, is dropped
    EXPECT_EQ(grid->model()->rowCount(), 1);
    const auto rows = fileRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], "Spoon");
    EXPECT_EQ(rows[0][1], "6");
}

TEST_F(EditTest, EnterOpensTheEditorOnTheCurrentCell)
{
    open();
    goTo(1, 0);
    key(Qt::Key_Return);
    ASSERT_NE(openEditor(), nullptr);
    EXPECT_EQ(editorText(), "Kettle");
    key(Qt::Key_Escape);
    ASSERT_EQ(openEditor(), nullptr);
    key(Qt::Key_Enter, Qt::KeypadModifier); // the keypad's Enter does the same
    ASSERT_NE(openEditor(), nullptr);
    EXPECT_EQ(editorText(), "Kettle");
}

// Row numbers in the grid start at 0 and RecNo at 1, so being on row 1 means RecNo 2.
TEST_F(EditTest, MovingToAnotherRowPostsTheRow)
{
    open();
    type("Teacup");
    key(Qt::Key_Down);
    EXPECT_EQ(query->State(), TDataSetState::dsBrowse);
    EXPECT_EQ(current().row(), 1);
    EXPECT_EQ(query->RecNo(), 2);
    EXPECT_EQ(fileRows()[0][0], "Teacup");
    EXPECT_EQ(fileRows()[0][1], "12"); // the other cells as they were
    EXPECT_TRUE(reports.empty());
}

TEST_F(EditTest, ClickingAnotherRowPostsTheRow)
{
    open();
    goTo(0, 1);
    type("7");
    // The rectangle is in viewport coordinates, so the click has to be sent to the viewport and
    // not to the grid. Events are then processed to let queued work finish before the checks.
    const QRect target = grid->visualRect(grid->model()->index(2, 0));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, target.center());
    QApplication::processEvents();
    EXPECT_EQ(current().row(), 2);
    EXPECT_EQ(query->RecNo(), 3);
    EXPECT_EQ(fileRows()[0][1], "7");
}

// Escape works on two levels. The first discards the 99 in the open editor and keeps Teacup, which
// Tab had already put in the buffer; the second discards the buffer and returns to browse state.
// Moving down afterwards shows that nothing was left to post.
TEST_F(EditTest, EscUndoesTheCellThenASecondEscCancelsTheRow)
{
    open();
    type("Teacup");
    key(Qt::Key_Tab); // into the buffer, on to QTY
    type("99");
    key(Qt::Key_Escape);
    EXPECT_EQ(openEditor(), nullptr);
    EXPECT_EQ(query->State(), TDataSetState::dsEdit);
    EXPECT_EQ(cell(0, 0), "Teacup");
    EXPECT_EQ(cell(0, 1), "12");
    key(Qt::Key_Escape);
    EXPECT_EQ(query->State(), TDataSetState::dsBrowse);
    EXPECT_EQ(cell(0, 0), "Teapot");
    key(Qt::Key_Down);
    EXPECT_EQ(fileRows()[0][0], "Teapot");
}

// Tab goes along the columns, keeps the focus inside the grid and goes from the last column to the
// first one of the next row. That change of row posts the edit like any other.
TEST_F(EditTest, TabMovesBetweenCellsInsideTheGrid)
{
    open();
    key(Qt::Key_Tab);
    EXPECT_EQ(current(), grid->model()->index(0, 1));
    key(Qt::Key_Tab);
    EXPECT_EQ(current(), grid->model()->index(0, 2));
    key(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(current(), grid->model()->index(0, 1));
    EXPECT_TRUE(grid->hasFocus());
    goTo(0, 4);
    type("F");
    key(Qt::Key_Tab); // on to the next row, posting this one, with no edit started there
    EXPECT_EQ(current(), grid->model()->index(1, 0));
    EXPECT_EQ(openEditor(), nullptr);
    EXPECT_EQ(query->State(), TDataSetState::dsBrowse);
    EXPECT_EQ(fileRows()[0][4], "false");
    // Row 2 is the last of three, so Tab from its last cell adds row 3 in insert state.
    goTo(2, 4);
    key(Qt::Key_Tab); // past the last cell: a new row
    EXPECT_EQ(grid->model()->rowCount(), 4);
    EXPECT_EQ(current(), grid->model()->index(3, 0));
    EXPECT_EQ(query->State(), TDataSetState::dsInsert);
}

// The new row takes the place of the current one and pushes it down: Insert on row 1 leaves a
// blank row 1 and Kettle on row 2. Going up drops the blank row, and the count returns from 4 to
// 3.
TEST_F(EditTest, InsertAddsARowAndAnUntouchedOneIsDroppedOnLeaving)
{
    open();
    goTo(1, 0);
    key(Qt::Key_Insert);
    EXPECT_EQ(query->State(), TDataSetState::dsInsert);
    EXPECT_EQ(grid->model()->rowCount(), 4);
    EXPECT_EQ(current().row(), 1);
    EXPECT_EQ(cell(1, 0), "");
    EXPECT_EQ(cell(2, 0), "Kettle");
    key(Qt::Key_Up);
    EXPECT_EQ(query->State(), TDataSetState::dsBrowse);
    EXPECT_EQ(grid->model()->rowCount(), 3);
    EXPECT_EQ(current().row(), 0);
    EXPECT_EQ(cell(0, 0), "Teapot");
    EXPECT_EQ(fileRows().size(), 3u);
}

// Kettle is on row 2 while the new row is shown. Dropping that row moves Kettle back to row 1, so
// the cursor has to end on 1 and not on the 2 it was heading for.
TEST_F(EditTest, LeavingAnUntouchedInsertedRowDownwardsLandsOnTheRecordBelow)
{
    open();
    goTo(1, 0);
    key(Qt::Key_Insert);
    key(Qt::Key_Down); // from the new row onto Kettle, shown below it
    EXPECT_EQ(grid->model()->rowCount(), 3);
    EXPECT_EQ(current().row(), 1);
    EXPECT_EQ(query->Fields(0).AsString(), u"Kettle");
}

// Where the row was inserted does not decide where its record is stored: Jug was typed on row 1
// but is appended to the file as its fourth record, and the grid shows it on row 3 after the post.
TEST_F(EditTest, AnInsertedRowWithValuesIsPosted)
{
    open();
    goTo(1, 0);
    key(Qt::Key_Insert);
    type("Jug");
    key(Qt::Key_Up); // onto Teapot; the new record goes to the end of the file
    EXPECT_EQ(query->State(), TDataSetState::dsBrowse);
    EXPECT_EQ(grid->model()->rowCount(), 4);
    EXPECT_EQ(current().row(), 0);
    EXPECT_EQ(query->Fields(0).AsString(), u"Teapot");
    const auto rows = fileRows();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[3][0], "Jug");
    EXPECT_EQ(cell(3, 0), "Jug");
}

// Leaving a new row, dropped or posted to the end of the file, the rows below it shift: the
// cursor, the selection and the row mark all land on the same record.
struct LeaveNewRowCase {
    const char* name;
    const char* typed; // "" leaves the new row untouched
    Qt::Key key;
    const char16_t* landsOn;
};

class LeaveNewRowTest : public GridTest, public ::testing::WithParamInterface<LeaveNewRowCase> { };

// The record reached is compared with the cursor, the selection and the mark, as each could be
// left on the old row number. For PostedDown, Kettle is on row 2 beside the new row; Jug then goes
// to the end, Kettle returns to row 1 and RecNo is 2.
TEST_P(LeaveNewRowTest, CursorSelectionAndRecordAgree)
{
    open();
    goTo(1, 0);
    key(Qt::Key_Insert);
    // An empty string sends no keys, so the same steps cover a new row that was left untouched.
    type(GetParam().typed);
    key(GetParam().key);
    EXPECT_EQ(query->State(), TDataSetState::dsBrowse);
    EXPECT_EQ(query->Fields(0).AsString(), GetParam().landsOn);
    EXPECT_EQ(current().row(), query->RecNo() - 1);
    EXPECT_EQ(grid->selectionModel()->selectedIndexes(), QModelIndexList{current()});
    EXPECT_EQ(indicator(current().row()), static_cast<int>(RowMark::Current));
}

INSTANTIATE_TEST_SUITE_P(NewRows, LeaveNewRowTest,
                         ::testing::Values(LeaveNewRowCase{"UntouchedUp", "", Qt::Key_Up, u"Teapot"},
                                           LeaveNewRowCase{"UntouchedDown", "", Qt::Key_Down, u"Kettle"},
                                           LeaveNewRowCase{"PostedUp", "Jug", Qt::Key_Up, u"Teapot"},
                                           LeaveNewRowCase{"PostedDown", "Jug", Qt::Key_Down, u"Kettle"}),
                         [](const ::testing::TestParamInfo<LeaveNewRowCase>& info) {
                             return std::string(info.param.name);
                         });

// Going down adds a row only if the present one holds something, or else holding the key would
// pile up blank rows. The count goes from 3 to 4, stays at 4 for the untouched row, becomes 5 once
// Cup is posted and falls back to 4 when the last row is dropped.
TEST_F(EditTest, DownPastTheLastRowAppendsOnce)
{
    open();
    goTo(2, 0);
    key(Qt::Key_Down);
    EXPECT_EQ(query->State(), TDataSetState::dsInsert);
    EXPECT_EQ(grid->model()->rowCount(), 4);
    EXPECT_EQ(current().row(), 3);
    key(Qt::Key_Down); // an untouched new row: nothing more
    EXPECT_EQ(grid->model()->rowCount(), 4);
    type("Cup");
    key(Qt::Key_Down); // posts it and starts the next
    EXPECT_EQ(grid->model()->rowCount(), 5);
    EXPECT_EQ(current().row(), 4);
    key(Qt::Key_Up);
    EXPECT_EQ(grid->model()->rowCount(), 4);
    const auto rows = fileRows();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[3][0], "Cup");
}

// The same key is pressed twice with different answers. After No the rows and the file are
// unchanged; after Yes Saucer moves up to row 1, and the cursor stays on that row number.
TEST_F(EditTest, CtrlDeleteAsksAndDeletesOnlyOnYes)
{
    open();
    goTo(1, 0);
    answer = false;
    key(Qt::Key_Delete, Qt::ControlModifier);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0], "Delete record?");
    EXPECT_EQ(grid->model()->rowCount(), 3);
    EXPECT_EQ(fileRows().size(), 3u);

    answer = true;
    key(Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(questions.size(), 2u);
    EXPECT_EQ(grid->model()->rowCount(), 2);
    EXPECT_EQ(cell(1, 0), "Saucer");
    EXPECT_EQ(current().row(), 1);
    const auto rows = fileRows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1][0], "Saucer");
    // Marked deleted, not removed: the file still holds all four records.
    auto table = dbase::Table::open(path(), {std::nullopt, true});
    ASSERT_TRUE(table);
    EXPECT_EQ((*table)->recordCount(), 4u);
    EXPECT_TRUE(reports.empty());
}

// Deleting a row under edit must also end the edit, and still appear to the view as one removed
// row. A model reset would make the view drop its current cell and selection.
TEST_F(EditTest, CtrlDeleteOfARowBeingEditedRemovesJustThatRow)
{
    open();
    goTo(0, 0);
    type("Teacup");
    key(Qt::Key_Return);
    // The spies are attached after the edit has reached the buffer, so they count the signals of
    // the deletion alone.
    QSignalSpy resets(grid->model(), &QAbstractItemModel::modelReset);
    QSignalSpy removals(grid->model(), &QAbstractItemModel::rowsRemoved);
    key(Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(removals.count(), 1);
    EXPECT_EQ(grid->model()->rowCount(), 2);
    EXPECT_EQ(cell(0, 0), "Kettle");
    EXPECT_EQ(current().row(), 0);
    ASSERT_EQ(fileRows().size(), 2u);
    EXPECT_EQ(fileRows()[0][0], "Kettle");
}

// The new row exists just in the grid and the buffer, so dropping it leaves the file at three
// records. The key has to work while the editor has the focus, and the question is still asked
// once.
TEST_F(EditTest, CtrlDeleteOnANewRowDropsIt)
{
    open();
    key(Qt::Key_Insert);
    type("Jug");
    ASSERT_NE(openEditor(), nullptr);
    key(Qt::Key_Delete, Qt::ControlModifier); // from the editor too
    EXPECT_EQ(openEditor(), nullptr);
    EXPECT_EQ(questions.size(), 1u);
    EXPECT_EQ(query->State(), TDataSetState::dsBrowse);
    EXPECT_EQ(grid->model()->rowCount(), 3);
    EXPECT_EQ(fileRows().size(), 3u);
}

// However the user tries to leave a cell whose value is refused, the refusal is said again,
// once for each gesture; the editor stays open with the text and the caret as they were, the
// cursor and the selection stay on that cell, and the file as it was. Typing then corrects the
// text in place.
enum class LeaveBy { Down, Up, PageDown, Tab, Backtab, Enter, ClickOtherRow, ClickSameRow, Wheel, ScrollBar };

struct LeaveCase {
    const char* name;
    LeaveBy by;
};

class RefusedLeaveTest : public GridTest, public ::testing::WithParamInterface<LeaveCase> {
protected:
    // More rows than the grid shows, so that its scroll bar has somewhere to go.
    void openLong()
    {
        TableBuilder table = stockTable();
        for (int i = 0; i < 40; ++i)
            table.record({"Spoon " + std::to_string(i), std::to_string(i), "1.00", "20250101", "T"});
        open(table.bytes());
    }
    void leave(LeaveBy by)
    {
        const auto clickCell = [&](int row, int column) {
            QTest::mouseClick(grid->viewport(), Qt::LeftButton, {},
                              grid->visualRect(grid->model()->index(row, column)).center());
        };
        switch (by) {
        case LeaveBy::Down:
            key(Qt::Key_Down);
            break;
        case LeaveBy::Up:
            key(Qt::Key_Up);
            break;
        case LeaveBy::PageDown:
            key(Qt::Key_PageDown);
            break;
        case LeaveBy::Tab:
            key(Qt::Key_Tab);
            break;
        case LeaveBy::Backtab:
            key(Qt::Key_Backtab, Qt::ShiftModifier);
            break;
        case LeaveBy::Enter:
            key(Qt::Key_Return);
            break;
        case LeaveBy::ClickOtherRow:
            clickCell(3, 0);
            break;
        case LeaveBy::ClickSameRow:
            clickCell(1, 3);
            break;
        case LeaveBy::Wheel: {
            // Steps of one turn come closer together than this.
            QTest::qWait(450);
            const QPointF at = grid->visualRect(grid->model()->index(2, 0)).center();
            QWheelEvent turn(at, grid->viewport()->mapToGlobal(at), {}, QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                             Qt::NoScrollPhase, false);
            QApplication::sendEvent(grid->viewport(), &turn);
            break;
        }
        case LeaveBy::ScrollBar: {
            QScrollBar* bar = grid->verticalScrollBar();
            QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(bar->width() / 2, bar->height() * 3 / 4));
            break;
        }
        }
        QApplication::processEvents();
    }
    const QString refusal = QStringLiteral("The value for the field \"QTY\" is not valid: "
                                           "\"1.5\" has more than 0 decimals.");
};

TEST_P(RefusedLeaveTest, SaysTheRefusalAgainAtEveryAttemptAndKeepsTheEdit)
{
    openLong();
    const auto before = fileRows();
    goTo(1, 1);
    type("1.5");
    key(Qt::Key_Left);
    key(Qt::Key_Left); // the caret after the "1"
    const QModelIndex edited = grid->model()->index(1, 1);
    for (std::size_t attempt = 1; attempt <= 3; ++attempt) {
        leave(GetParam().by);
        ASSERT_EQ(reports.size(), attempt) << "attempt " << attempt;
        EXPECT_EQ(reports.back(), refusal);
        auto* editor = qobject_cast<QLineEdit*>(openEditor());
        ASSERT_NE(editor, nullptr) << "attempt " << attempt;
        EXPECT_EQ(editor->text(), "1.5");
        EXPECT_EQ(editor->cursorPosition(), 1);
        EXPECT_EQ(QApplication::focusWidget(), editor);
        EXPECT_EQ(query->RecNo(), 2);
        EXPECT_EQ(current(), edited);
        EXPECT_EQ(grid->selectionModel()->selectedIndexes(), QModelIndexList{edited});
        EXPECT_EQ(grid->verticalScrollBar()->value(), 1);
    }
    EXPECT_EQ(fileRows(), before);
    // Corrected in place, the same gesture goes through.
    key(Qt::Key_Delete);
    key(Qt::Key_Delete); // "1"
    key(Qt::Key_Down);
    EXPECT_EQ(reports.size(), 3u);
    EXPECT_EQ(query->RecNo(), 3);
    EXPECT_EQ(fileRows()[1][1], "1");
}

INSTANTIATE_TEST_SUITE_P(Gestures, RefusedLeaveTest,
                         ::testing::Values(LeaveCase{"Down", LeaveBy::Down}, LeaveCase{"Up", LeaveBy::Up},
                                           LeaveCase{"PageDown", LeaveBy::PageDown}, LeaveCase{"Tab", LeaveBy::Tab},
                                           LeaveCase{"Backtab", LeaveBy::Backtab}, LeaveCase{"Enter", LeaveBy::Enter},
                                           LeaveCase{"ClickOtherRow", LeaveBy::ClickOtherRow},
                                           LeaveCase{"ClickSameRow", LeaveBy::ClickSameRow},
                                           LeaveCase{"Wheel", LeaveBy::Wheel},
                                           LeaveCase{"ScrollBar", LeaveBy::ScrollBar}),
                         [](const ::testing::TestParamInfo<LeaveCase>& info) { return std::string(info.param.name); });

using RefusedGestureTest = RefusedLeaveTest;

// One turn of the wheel, or one press held on the scroll bar, is one gesture: its later steps
// neither move nor say the refusal again. The next turn says it again.
TEST_F(RefusedGestureTest, AWheelTurnOrAHeldPressOnTheBarSaysItOnce)
{
    openLong();
    goTo(1, 1);
    type("1.5");
    const QPointF at = grid->visualRect(grid->model()->index(2, 0)).center();
    for (int step = 0; step < 4; ++step) {
        QWheelEvent turn(at, grid->viewport()->mapToGlobal(at), {}, QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                         Qt::NoScrollPhase, false);
        QApplication::sendEvent(grid->viewport(), &turn);
    }
    EXPECT_EQ(reports.size(), 1u);
    leave(LeaveBy::Wheel); // after a pause: another turn
    EXPECT_EQ(reports.size(), 2u);

    QScrollBar* bar = grid->verticalScrollBar();
    const QPoint groove(bar->width() / 2, bar->height() * 3 / 4);
    QTest::mousePress(bar, Qt::LeftButton, {}, groove);
    QTest::qWait(800); // past the bar's delay before it repeats its step
    QTest::mouseRelease(bar, Qt::LeftButton, {}, groove);
    QApplication::processEvents();
    EXPECT_EQ(reports.size(), 3u);
    EXPECT_EQ(query->RecNo(), 2);
    EXPECT_EQ(editorText(), "1.5");
}

TEST_F(EditTest, ARefusedValueIsReportedOnEnterAndFixedItGoesThrough)
{
    open();
    goTo(0, 3);
    type("2026-02-30");
    key(Qt::Key_Return);
    ASSERT_EQ(reports.size(), 1u);
    // Worded from the refusal's id, not the engine's sentence (no translator is loaded here).
    EXPECT_TRUE(reports[0].startsWith(QStringLiteral("The value for the field \"ARRIVED\" is not valid: "
                                                     "\"2026-02-30\" is not a valid date")))
        << reports[0].toStdString();
    ASSERT_NE(openEditor(), nullptr);
    EXPECT_EQ(editorText(), "2026-02-30");
    key(Qt::Key_Backspace);
    key(Qt::Key_Backspace);
    type("28");
    key(Qt::Key_Down);
    EXPECT_EQ(reports.size(), 1u);
    EXPECT_EQ(current().row(), 1);
    EXPECT_EQ(fileRows()[0][3], "2026-02-28");
}

TEST_F(EditTest, TheRealErrorBoxTakingTheFocusIsNotASecondRefusal)
{
    open();
    ui::setErrorReporter({}); // the real, modal box
    int boxes = 0;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
#ifdef _WIN32
        if (auto box = hv::test::findSystemDialog(::GetCurrentProcessId())) {
            ++boxes;
            hv::test::pressOk(*box);
        }
#else
        if (QWidget* box = QApplication::activeModalWidget()) {
            ++boxes;
            box->close();
        }
#endif
    });
    closer.start(20);
    goTo(0, 3);
    type("2026-02-30");
    key(Qt::Key_Left);
    key(Qt::Key_Return);
    key(Qt::Key_Down);
    closer.stop();
    EXPECT_EQ(boxes, 2);
    auto* editor = qobject_cast<QLineEdit*>(openEditor());
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->text(), "2026-02-30");
    EXPECT_EQ(editor->cursorPosition(), 9);
    EXPECT_EQ(query->State(), TDataSetState::dsEdit);
    EXPECT_EQ(query->RecNo(), 1);
}

// The edit is in the buffer before the file changes, so the post meets a record that differs from
// the one it started from. It is refused: the file keeps Milk jug, the buffer keeps Teacup in edit
// state, and Escape gives the edit up.
TEST_F(EditTest, AFailedPostIsReportedAndTheCursorGoesBackToTheRow)
{
    open();
    type("Teacup");
    key(Qt::Key_Return);
    {
        // Another program changes the record meanwhile: the post must not overwrite it.
        std::fstream file(path(), std::ios::in | std::ios::out | std::ios::binary);
        // A dBASE record begins with a one-byte deletion flag, so the first field starts one byte
        // after the record's offset.
        file.seekp(static_cast<std::streamoff>(stockTable().recordOffset(0) + 1));
        // ITEM is 12 bytes wide: the 8 characters of the name and 4 blanks overwrite the old value
        // completely. The file object closes at the end of this block, which writes the bytes out
        // before the post is tried.
        file.write("Milk jug    ", 12);
    }
    key(Qt::Key_Down);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(current().row(), 0);
    EXPECT_EQ(query->State(), TDataSetState::dsEdit);
    EXPECT_EQ(cell(0, 0), "Teacup");
    EXPECT_EQ(fileRows()[0][0], "Milk jug");
    key(Qt::Key_Escape);
    EXPECT_EQ(query->State(), TDataSetState::dsBrowse);
}

TEST_F(EditTest, OnAReadOnlyTableTheFirstEditIsRefusedWithTheReason)
{
    Bytes bytes = stockTable().bytes();
    bytes[dbase::test::Offset::kTransaction] = 1;
    open(bytes);
    ASSERT_FALSE(query->CanModify());
    ASSERT_FALSE(query->readOnlyReasons().empty());
    type("x");
    ASSERT_EQ(reports.size(), 1u);
    // Worded from the reason's id, not the engine's sentence (no translator is loaded here).
    EXPECT_EQ(reports[0], QStringLiteral("The data cannot be changed: "
                                         "An incomplete transaction is marked in the table's header."));
    EXPECT_EQ(openEditor(), nullptr);
    EXPECT_EQ(query->State(), TDataSetState::dsBrowse);

    key(Qt::Key_Insert);
    EXPECT_EQ(reports.size(), 2u);
    key(Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_TRUE(questions.empty());
    EXPECT_EQ(reports.size(), 3u);
    goTo(2, 0);
    key(Qt::Key_Down); // no new row at the end of a table that cannot change
    EXPECT_EQ(reports.size(), 3u);
    EXPECT_EQ(grid->model()->rowCount(), 3);
}

TEST_F(EditTest, LeavingTheGridHandsTheEditorTextToItsFieldWithoutPosting)
{
    open();
    BesideAnotherControl beside(*grid);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&beside.window));
    QLineEdit* other = beside.other;
    grid->setFocus();
    goTo(1, 0);
    type("Pan");
    other->setFocus();
    QApplication::processEvents();
    EXPECT_EQ(openEditor(), nullptr);
    EXPECT_EQ(query->State(), TDataSetState::dsEdit);
    EXPECT_TRUE(query->Modified());
    EXPECT_EQ(query->Fields(0).AsString(), u"Pan");
    EXPECT_EQ(fileRows()[1][0], "Kettle");
}

// The focus moved to another control with a refused text in the cell: the editor keeps the
// text and takes the focus back, and the refusal is said once the gesture is over (nothing
// else said it meanwhile), once.
TEST_F(EditTest, LeavingTheGridWithARefusedTextSaysItOnceTheGestureIsOver)
{
    open();
    BesideAnotherControl beside(*grid);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&beside.window));
    QLineEdit* other = beside.other;
    grid->setFocus();
    goTo(1, 1);
    type("1.5");
    QTest::mouseClick(other, Qt::LeftButton);
    EXPECT_TRUE(reports.empty()); // not while the click that moved the focus is handled
    ASSERT_TRUE(QTest::qWaitFor([&] { return reports.size() == 1; }, 2000)) << reports.size() << " reports";
    QTest::qWait(100);
    EXPECT_EQ(reports.size(), 1u);
    EXPECT_TRUE(reports[0].endsWith(QStringLiteral("\"1.5\" has more than 0 decimals."))) << reports[0].toStdString();
    EXPECT_EQ(QApplication::focusWidget(), openEditor());
    EXPECT_EQ(editorText(), "1.5");
    EXPECT_EQ(query->State(), TDataSetState::dsEdit);
    EXPECT_EQ(fileRows()[1][1], "3");
}

TEST_F(EditTest, LeavingTheGridDropsAnUntouchedNewRowAndKeepsATouchedOne)
{
    open();
    BesideAnotherControl beside(*grid);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&beside.window));
    QLineEdit* other = beside.other;
    grid->setFocus();
    key(Qt::Key_Insert);
    ASSERT_EQ(grid->model()->rowCount(), 4);
    other->setFocus();
    QApplication::processEvents();
    EXPECT_EQ(query->State(), TDataSetState::dsBrowse);
    EXPECT_EQ(grid->model()->rowCount(), 3);

    grid->setFocus();
    key(Qt::Key_Insert);
    type("Jug");
    other->setFocus();
    QApplication::processEvents();
    EXPECT_EQ(query->State(), TDataSetState::dsInsert);
    EXPECT_EQ(grid->model()->rowCount(), 4);
    EXPECT_EQ(query->Fields(0).AsString(), u"Jug");
}

// Called from code, a refusal reaches the caller as an exception and nothing is put in reports, so
// the caller decides what to show. The editor keeps the refused text, here a date with month 13.
TEST_F(EditTest, CommitEditorHandsOverTheTextOrThrowsTheRefusal)
{
    open();
    type("Pan");
    grid->commitEditor();
    EXPECT_EQ(openEditor(), nullptr);
    EXPECT_EQ(query->Fields(0).AsString(), u"Pan");
    EXPECT_EQ(query->State(), TDataSetState::dsEdit);

    goTo(0, 3);
    type("2026-13-01");
    EXPECT_THROW(grid->commitEditor(), data::EDatabaseError);
    EXPECT_EQ(editorText(), "2026-13-01");
    EXPECT_TRUE(reports.empty());
}

// The dataset is told to finish the edit while the editor is still open. The editor's text has to
// be collected before the post, or Pan would be missing from the file.
TEST_F(EditTest, APostFromElsewhereTakesTheOpenEditorsText)
{
    open();
    type("Pan");
    query->CheckBrowseMode();
    EXPECT_EQ(openEditor(), nullptr);
    EXPECT_EQ(fileRows()[0][0], "Pan");
}

// A new row posted while the table's count is still the estimate: the post counts the rest
// first, the rows after the shown ones settle, and the cursor lands on the row clicked.
TEST_F(EditTest, ANewRowPostedBeforeTheCountIsKnownLandsWhereTheUserClicked)
{
    TableBuilder b;
    b.field("ITEM", 'C', 12).field("QTY", 'N', 5);
    std::vector<std::string> live;
    for (int i = 0; i < 5 * 4096; ++i) {
        const std::string item = "Item " + std::to_string(i);
        if (i % 40 == 3) {
            b.deleted({item, "1"});
        } else {
            b.record({item, "1"});
            live.push_back(item);
        }
    }
    // The pass never starts: its start is posted where nothing runs it.
    std::vector<std::function<void()>> held;
    beforeOpen = [&held] { data::setOwnerPost([&held](std::function<void()> w) { held.push_back(std::move(w)); }); };
    open(b.bytes());
    const auto* model = static_cast<const GridModel*>(grid->model());
    EXPECT_GT(model->dataSetRows(), static_cast<int>(live.size()));
    goTo(2, 0);
    key(Qt::Key_Insert);
    type("Lamp");
    const QRect target = grid->visualRect(grid->model()->index(5, 0));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, target.center());
    QApplication::processEvents();
    EXPECT_TRUE(reports.empty()) << reports.front().toStdString();
    EXPECT_EQ(model->dataSetRows(), static_cast<int>(live.size()) + 1);
    EXPECT_EQ(model->top() + current().row(), 4);
    EXPECT_EQ(query->RecNo(), 5);
    EXPECT_EQ(cell(current().row(), 0), QString::fromStdString(live[4]));
    EXPECT_EQ(data::narrow(query->displayTextAt(static_cast<int>(live.size()), 0)), "Lamp");
    query->Close();
    held.clear();
    data::setOwnerPost({}); // the next grid installs its own
}

// --- editors by field type ---------------------------------------------------------------

struct EditorCase {
    const char* name;
    int column;
    const char* typed;
    const char* inFile; // the cell as the file then holds it
};

void PrintTo(const EditorCase& c, std::ostream* os) { *os << c.name; }

class EditorTest : public GridTest, public ::testing::WithParamInterface<EditorCase> { };

// The value has to survive two stages unchanged in meaning: the editor must show exactly what was
// typed, and the file must hold the value after Up has posted the row.
TEST_P(EditorTest, KeepsEveryTypedCharacterAndPostsTheValue)
{
    const EditorCase& c = GetParam();
    open();
    goTo(2, c.column); // Saucer: blank date and logical
    type(c.typed);
    ASSERT_NE(qobject_cast<QLineEdit*>(openEditor()), nullptr);
    EXPECT_EQ(editorText(), c.typed);
    key(Qt::Key_Up);
    EXPECT_TRUE(reports.empty()) << reports.front().toStdString();
    EXPECT_EQ(fileRows()[2][static_cast<std::size_t>(c.column)], c.inFile);
}

INSTANTIATE_TEST_SUITE_P(Types, EditorTest,
                         ::testing::Values(EditorCase{"TextOfTheFieldsWidth", 0, "Serving dish", "Serving dish"},
                                           EditorCase{"WholeNumber", 1, "-4", "-4"},
                                           EditorCase{"DecimalsUpToTheFieldsOwn", 2, "3.14", "3.14"},
                                           EditorCase{"Date", 3, "2026/07/04", "2026-07-04"},
                                           EditorCase{"LogicalWord", 4, "yes", "true"},
                                           EditorCase{"LogicalLetter", 4, "F", "false"}),
                         [](const ::testing::TestParamInfo<EditorCase>& info) { return std::string(info.param.name); });

// Dates through the editor: the short form the grid shows them in, ISO and the stored digits,
// with single digits and a two-digit year as typed; anything else is refused, saying the form.
// The file holds the date; the grid shows it as yyyy/MM/dd.
struct DateCase {
    const char* name;
    const char* typed;
    const char* inFile; // nullptr: refused
};

void PrintTo(const DateCase& c, std::ostream* os) { *os << c.name; }

class DateEditTest : public GridTest, public ::testing::WithParamInterface<DateCase> { };

TEST_P(DateEditTest, TakesTheShortAndTheIsoFormAndShowsTheShortOne)
{
    const DateCase& c = GetParam();
    open();
    EXPECT_EQ(cell(0, 3), "2026/01/05");
    goTo(0, 3);
    key(Qt::Key_Return);
    EXPECT_EQ(editorText(), "2026/01/05"); // the editor starts from what the cell shows
    type(c.typed);                         // over the selected text
    key(Qt::Key_Down);
    if (c.inFile == nullptr) {
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0], QStringLiteral("The value for the field \"ARRIVED\" is not valid: \"%1\" is not a "
                                             "valid date (YYYY/MM/DD).")
                                  .arg(QString::fromLatin1(c.typed)));
        EXPECT_EQ(editorText(), c.typed);
        EXPECT_EQ(fileRows()[0][3], "2026-01-05");
        return;
    }
    EXPECT_TRUE(reports.empty()) << reports.front().toStdString();
    EXPECT_EQ(fileRows()[0][3], c.inFile);
    QString shown = QString::fromLatin1(c.inFile);
    shown.replace(u'-', u'/');
    EXPECT_EQ(cell(0, 3), shown);
}

INSTANTIATE_TEST_SUITE_P(Forms, DateEditTest,
                         ::testing::Values(DateCase{"ShortForm", "2024/01/31", "2024-01-31"},
                                           DateCase{"ShortFormSingleDigits", "2024/1/5", "2024-01-05"},
                                           DateCase{"TwoDigitYear", "24/1/31", "2024-01-31"},
                                           DateCase{"Iso", "2024-01-31", "2024-01-31"},
                                           DateCase{"StoredDigits", "20240131", "2024-01-31"},
                                           DateCase{"NotADayOfTheCalendar", "2024/02/30", nullptr},
                                           DateCase{"DayFirst", "31/01/2024", nullptr},
                                           DateCase{"Dots", "2024.01.31", nullptr},
                                           DateCase{"MixedSeparators", "2024/01-31", nullptr}),
                         [](const ::testing::TestParamInfo<DateCase>& info) { return std::string(info.param.name); });

// A value the field cannot hold is never cut, rounded or stripped of characters while it is
// typed: it stays in the editor as typed and is refused, with its reason, when the cell is
// left. The row stays where it is and the file as it was.
struct RefusedEditCase {
    const char* name;
    int column;
    const char* typed;
    const char* reason; // the end of the report
};

void PrintTo(const RefusedEditCase& c, std::ostream* os) { *os << c.name; }

class RefusedEditTest : public GridTest, public ::testing::WithParamInterface<RefusedEditCase> { };

// The file is read before the edit and compared as a whole afterwards, so a change in another row
// or column would show too. The message is checked by its ending, which is where the reason
// stands.
TEST_P(RefusedEditTest, KeepsTheTypedTextAndRefusesItOnLeavingTheCell)
{
    const RefusedEditCase& c = GetParam();
    open();
    const auto before = fileRows();
    goTo(2, c.column);
    type(c.typed);
    EXPECT_EQ(editorText(), c.typed);
    key(Qt::Key_Up);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(reports[0].endsWith(QString::fromUtf8(c.reason))) << reports[0].toStdString();
    ASSERT_NE(openEditor(), nullptr);
    EXPECT_EQ(editorText(), c.typed);
    EXPECT_EQ(current().row(), 2);
    EXPECT_EQ(fileRows(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Types, RefusedEditTest,
    ::testing::Values(
        RefusedEditCase{"FractionInAWholeNumberField", 1, "1.5", "\"1.5\" has more than 0 decimals."},
        RefusedEditCase{"NumberWiderThanTheField", 1, "1234567",
                        "\"1234567\" does not fit in 5 characters with 0 decimals."},
        RefusedEditCase{"MoreDecimalsThanTheField", 2, "3.14159", "\"3.14159\" has more than 2 decimals."},
        RefusedEditCase{"LettersInANumber", 1, "-4x", "\"-4x\" is not a number."},
        RefusedEditCase{"DecimalComma", 2, "7,5", "\"7,5\" is not a number."},
        RefusedEditCase{"LettersInADate", 3, "20260704x", "\"20260704x\" is not a valid date (YYYY/MM/DD)."},
        RefusedEditCase{"NotALogicalWord", 4, "Fx", "\"Fx\" is not true or false."}),
    [](const ::testing::TestParamInfo<RefusedEditCase>& info) { return std::string(info.param.name); });

// A text's editor stops at the field's size in the table's code page: in cp932 a kanji takes
// two bytes. A key past the size puts nothing in; a paste or the input method's word that
// would pass it is refused whole and said, the text in the editor as it was.
class TextLimitTest : public GridTest {
protected:
    void openJapanese()
    {
        // Shift-JIS by the language driver; ITEM holds 6 bytes.
        open(TableBuilder()
                 .languageDriver(0x13)
                 .field("ITEM", 'C', 6)
                 .field("QTY", 'N', 3)
                 .record({"Cup", "1"})
                 .bytes());
        goTo(0, 0);
        key(Qt::Key_Return);
        key(Qt::Key_End);
    }
    // Each character as a key that types it, as a keyboard layout for the script would send.
    void typeText(const QString& text)
    {
        for (QChar c : text) {
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(focused(), &press);
            QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(focused(), &release);
        }
        QApplication::processEvents();
    }
};

TEST_F(TextLimitTest, TypingStopsAtTheFieldsSizeInTheCodePagesBytes)
{
    openJapanese();
    typeText(QStringLiteral("漢")); // 3 + 2 bytes
    typeText(QStringLiteral("字")); // would be 7: not taken
    EXPECT_EQ(editorText(), QStringLiteral("Cup漢"));
    typeText(QStringLiteral("s")); // 6
    typeText(QStringLiteral("!"));
    EXPECT_EQ(editorText(), QStringLiteral("Cup漢s"));
    EXPECT_TRUE(reports.empty());
    // Trailing spaces are the field's padding: they do not count.
    typeText(QStringLiteral("  "));
    EXPECT_EQ(editorText(), QStringLiteral("Cup漢s  "));
    key(Qt::Key_Down);
    EXPECT_TRUE(reports.empty()) << reports.front().toStdString();
    EXPECT_EQ(fileRows()[0][0], "Cup漢s");
}

TEST_F(TextLimitTest, APasteOrAWordThatDoesNotFitIsRefusedWholeWithTheReason)
{
    openJapanese();
    QApplication::clipboard()->setText(QStringLiteral("漢字"));
    key(Qt::Key_V, Qt::ControlModifier); // 3 + 4 bytes
    QApplication::processEvents();
    EXPECT_EQ(editorText(), QStringLiteral("Cup"));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], QStringLiteral("The value for the field \"ITEM\" is not valid: "
                                         "the text takes 7 bytes and the field holds 6."));
    QInputMethodEvent word;
    word.setCommitString(QStringLiteral("茶碗"));
    QApplication::sendEvent(openEditor(), &word);
    QApplication::processEvents();
    EXPECT_EQ(editorText(), QStringLiteral("Cup"));
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_TRUE(reports[1].endsWith(QStringLiteral("the text takes 7 bytes and the field holds 6.")))
        << reports[1].toStdString();
    // One that fits goes in whole.
    QApplication::clipboard()->setText(QStringLiteral("碗"));
    key(Qt::Key_V, Qt::ControlModifier);
    QApplication::processEvents();
    EXPECT_EQ(editorText(), QStringLiteral("Cup碗"));
    EXPECT_EQ(reports.size(), 2u);
    EXPECT_EQ(fileRows()[0][0], "Cup");
}

// A click on the current cell opens its editor only after the double-click interval; keys
// typed before then open it at once, and every one of them reaches the cell.
TEST_F(EditTest, TypingStraightAfterAClickOnTheCurrentCellKeepsEveryCharacter)
{
    open();
    goTo(1, 0);
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(current()).center());
    type("QWERT");
    EXPECT_EQ(editorText(), "QWERT");
    // The click's own wait running out leaves the editor and its text as they are.
    QTest::qWait(QApplication::doubleClickInterval() + 200);
    EXPECT_EQ(editorText(), "QWERT");
    key(Qt::Key_Down);
    EXPECT_EQ(fileRows()[1][0], "QWERT");
    EXPECT_TRUE(reports.empty());
}

TEST_F(EditTest, AClickOnTheCurrentCellOpensItsEditorOnceNoDoubleClickFollows)
{
    open();
    goTo(1, 0);
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(current()).center());
    EXPECT_EQ(openEditor(), nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return openEditor() != nullptr; }, QApplication::doubleClickInterval() + 2000));
    EXPECT_EQ(editorText(), "Kettle");
    EXPECT_EQ(query->State(), TDataSetState::dsEdit);
}

// The delayed opening belongs to the cell that was clicked. Once the cursor has moved it must
// lapse, or an editor would open, and an edit begin, on a cell the user did not ask for.
TEST_F(EditTest, AClickOnAnotherCellOpensNoEditorLater)
{
    open();
    goTo(1, 0);
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(current()).center());
    goTo(1, 1); // the cursor moves on before the click's wait is over
    QTest::qWait(QApplication::doubleClickInterval() + 200);
    EXPECT_EQ(openEditor(), nullptr);
    EXPECT_EQ(query->State(), TDataSetState::dsBrowse);
}

TEST_F(EditTest, ABlankedDateIsStoredBlank)
{
    open();
    goTo(0, 3);
    key(Qt::Key_Return);
    EXPECT_EQ(editorText(), "2026/01/05");
    key(Qt::Key_Backspace); // the text is selected: this clears it
    key(Qt::Key_Down);
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(fileRows()[0][3], "");
}

TEST_F(EditTest, MemoTextIsEditedOnSeveralLines)
{
    TableBuilder table = TableBuilder().version(0x8B).field("ITEM", 'C', 10).field("NOTES", 'M', 10);
    auto memo = dbase::test::MemoBuilder::dbase4();
    const std::uint32_t block = memo.add("Fragile");
    table.record({"Vase", dbase::test::MemoBuilder::pointer(block)});
    dir.write("stock.dbt", memo.bytes());
    open(table.bytes());
    ASSERT_EQ(cell(0, 1), "Fragile");
    // The memo's cell says how to edit it; the others need no telling.
    EXPECT_EQ(grid->model()->index(0, 1).data(Qt::ToolTipRole).toString(),
              "F2 or Enter opens the memo for editing; there Enter starts a new line, and Ctrl+Enter or Tab ends "
              "the edit. Esc undoes it.");
    EXPECT_FALSE(grid->model()->index(0, 0).data(Qt::ToolTipRole).isValid());
    goTo(0, 1);
    key(Qt::Key_Return);
    auto* editor = qobject_cast<QPlainTextEdit*>(openEditor());
    ASSERT_NE(editor, nullptr);
    editor->moveCursor(QTextCursor::End);
    key(Qt::Key_Return); // a line break, not the end of the edit
    type("Top shelf");
    EXPECT_EQ(editor->toPlainText(), "Fragile\nTop shelf");
    key(Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(openEditor(), nullptr);
    EXPECT_EQ(cell(0, 1), "Fragile Top shelf"); // one line in the grid
    query->CheckBrowseMode();
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(fileRows()[0][1], "Fragile\r\nTop shelf");
}

// Memos break lines with CR LF; the editor shows them as plain line breaks. Opening a memo
// and leaving it must not rewrite its line breaks, and an edit keeps the memo's own style.
struct MemoCase {
    const char* name;
    const char* stored;
    const char* appended; // "" leaves the memo untouched
    const char* expected;
};

class MemoLineBreakTest : public GridTest, public ::testing::WithParamInterface<MemoCase> { };

TEST_P(MemoLineBreakTest, KeepTheMemosOwnStyle)
{
    TableBuilder table = TableBuilder().version(0x8B).field("ITEM", 'C', 10).field("NOTES", 'M', 10);
    auto memo = dbase::test::MemoBuilder::dbase4();
    const std::uint32_t block = memo.add(GetParam().stored);
    table.record({"Vase", dbase::test::MemoBuilder::pointer(block)});
    dir.write("stock.dbt", memo.bytes());
    open(table.bytes());
    goTo(0, 1);
    key(Qt::Key_Return);
    auto* editor = qobject_cast<QPlainTextEdit*>(openEditor());
    ASSERT_NE(editor, nullptr);
    editor->moveCursor(QTextCursor::End);
    type(GetParam().appended);
    key(Qt::Key_Return, Qt::ControlModifier);
    query->CheckBrowseMode();
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(fileRows()[0][1], GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Memos, MemoLineBreakTest,
    ::testing::Values(
        MemoCase{"UntouchedCrLf", "Handle with care\r\nTop shelf", "", "Handle with care\r\nTop shelf"},
        MemoCase{"UntouchedBareLf", "Handle with care\nTop shelf", "", "Handle with care\nTop shelf"},
        MemoCase{"EditedCrLf", "Handle with care\r\nTop shelf", " only", "Handle with care\r\nTop shelf only"},
        MemoCase{"EditedBareLf", "Handle with care\nTop shelf", " only", "Handle with care\nTop shelf only"}),
    [](const ::testing::TestParamInfo<MemoCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace ui::test
