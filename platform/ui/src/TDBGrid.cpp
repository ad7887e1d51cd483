#include "ui/TDBGrid.h"

#include <optional>
#include <vector>

#include <QApplication>
#include <QDeadlineTimer>
#include <QKeyEvent>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QWheelEvent>
#include <QMessageBox>
#include <QPointer>
#include <QScopedValueRollback>
#include <QTimerEvent>

#include "ColumnTexts.h"
#include "GridCorner.h"
#include "GridDataLink.h"
#include "GridDelegate.h"
#include "GridEditSession.h"
#include "GridIndicator.h"
#include "GridModel.h"
#include "GridScrollBar.h"
#include "GridTitles.h"
#include "data/EDatabaseError.h"
#include "data/TDataSet.h"
#include "data/TDataSource.h"
#include "data/TField.h"
#include "data/OwnerThread.h"
#include "ui/ErrorReport.h"
#include "ui/UserInteraction.h"

namespace ui {

namespace {

// Wheel steps closer together than this are one turn of the wheel.
constexpr qint64 kWheelTurnPauseMs = 400;

qint64 steadyNowMs() { return QDeadlineTimer::current().deadline(); }

bool askYesNo(QWidget* parent, const QString& question)
{
    return QMessageBox::question(parent, QApplication::applicationDisplayName(), question,
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

// The view lays out its scroll bars each time it lays out its rows, and raises each bar's
// holder over the other: a new stacking order that repaints both bars through the grid and
// the window beneath them, though nothing they show has changed. While this lives, those
// raises repaint nothing; a holder that did move, resize, show or hide is repainted, where it
// was and where it is now.
class BarHoldersStill {
public:
    explicit BarHoldersStill(QAbstractScrollArea& area)
    {
        for (QScrollBar* bar : {area.horizontalScrollBar(), area.verticalScrollBar()}) {
            QWidget* holder = bar != nullptr ? bar->parentWidget() : nullptr;
            if (holder == nullptr || holder == &area || holder->parentWidget() != &area || !holder->updatesEnabled())
                continue;
            m_held.push_back({holder, holder->geometry(), holder->isVisible()});
            holder->setAttribute(Qt::WA_UpdatesDisabled, true);
        }
    }

    ~BarHoldersStill()
    {
        for (const Held& held : m_held) {
            if (held.holder.isNull())
                continue;
            held.holder->setAttribute(Qt::WA_UpdatesDisabled, false);
            if (held.holder->geometry() != held.geometry || held.holder->isVisible() != held.visible) {
                QWidget* area = held.holder->parentWidget();
                area->update(held.geometry);
                area->update(held.holder->geometry());
            }
        }
    }

    BarHoldersStill(const BarHoldersStill&) = delete;
    BarHoldersStill& operator=(const BarHoldersStill&) = delete;

private:
    struct Held {
        QPointer<QWidget> holder;
        QRect geometry;
        bool visible = false;
    };
    std::vector<Held> m_held;
};

} // namespace

TDBGrid::TDBGrid(QWidget* parent)
    : QTableView(parent)
    , m_link(std::make_unique<GridDataLink>(*this))
    , m_session(std::make_unique<GridEditSession>())
    , m_confirm(askYesNo)
{
    m_model = new GridModel(this);
    m_delegate = new GridDelegate(*m_model, this);
    setHorizontalHeader(new GridTitles(this));
    setVerticalHeader(new GridIndicator(this));
    setModel(m_model);
    setItemDelegate(m_delegate);
    connect(m_delegate, &GridDelegate::deleteRequested, this, [this] { attempt([&] { deleteRow(); }); });
    connect(m_delegate, &GridDelegate::editorFocusLost, this, &TDBGrid::editorLeft);
    connect(m_delegate, &GridDelegate::textRefused, this, [this](QWidget* editor, const QString& wouldBe) {
        // The field's own refusal of the text it would have made.
        const data::TField* field = m_model->field(m_delegate->editorIndex(editor).column());
        if (field != nullptr)
            attempt([&] { field->checkValue(wouldBe.toStdU16String()); });
    });

    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setEditTriggers(QAbstractItemView::AnyKeyPressed | QAbstractItemView::EditKeyPressed |
                    QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked);
    setTabKeyNavigation(true);
    setShowGrid(true);
    setWordWrap(false);
    setSortingEnabled(false);
    setCornerButtonEnabled(false);
    m_corner = new GridCorner(this);

    QHeaderView* titles = horizontalHeader();
    // Titles are clickable for the pressed look, but a click does nothing: the view's own
    // column selection is unhooked.
    disconnect(titles, SIGNAL(sectionPressed(int)), this, nullptr);
    disconnect(titles, SIGNAL(sectionEntered(int)), this, nullptr);
    disconnect(titles, SIGNAL(sectionClicked(int)), this, nullptr);
    m_titleFont = titles->font();

    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    m_bar = new GridScrollBar(this);
    setVerticalScrollBar(m_bar);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this](int value) { attempt([&] { scrollBarMoved(value); }); });
    connect(m_bar, &GridScrollBar::pressStarted, this, [this] { m_barRefused = false; });
    // The wheel over the bar turns as over the rows: one turn, one gesture.
    m_bar->installEventFilter(this);
    applyRowHeight();
    // A dataset's background pass tells the grid through the window thread's event loop.
    data::setOwnerPost(
        [](std::function<void()> work) { QMetaObject::invokeMethod(qApp, std::move(work), Qt::QueuedConnection); });
    m_focusWatch = connect(qApp, &QApplication::focusChanged, this, &TDBGrid::focusMoved);
}

TDBGrid::~TDBGrid()
{
    // QWidget's destructor moves the focus away (out of an open editor too), after this part
    // of the grid is gone.
    disconnect(m_focusWatch);
    m_delegate->disconnect(this);
    if (m_dataSource != nullptr)
        m_dataSource->removeLink(m_link.get());
}

void TDBGrid::setDataSource(data::TDataSource* dataSource)
{
    if (dataSource == m_dataSource)
        return;
    if (m_dataSource != nullptr)
        m_dataSource->removeLink(m_link.get());
    m_dataSource = dataSource;
    if (m_dataSource != nullptr)
        m_dataSource->addLink(m_link.get());
    dataSetActivated();
}

void TDBGrid::setTitleFont(const QFont& font)
{
    m_titleFont = font;
    horizontalHeader()->setFont(font);
    applyColumnWidths();
}

void TDBGrid::setConfirmFunction(ConfirmFunction confirm)
{
    m_confirm = confirm ? std::move(confirm) : ConfirmFunction(askYesNo);
}

void TDBGrid::commitEditor() { commitOpenEditor(); }

data::TDataSet* TDBGrid::dataSet() const
{
    // To its links a disabled source looks like a closed dataset.
    return m_dataSource != nullptr && m_dataSource->Enabled() ? m_dataSource->DataSet() : nullptr;
}

template <class F> bool TDBGrid::attempt(F&& action) noexcept
{
    return guardedWith(std::forward<F>(action), [this](std::exception_ptr error) { report(error); });
}

void TDBGrid::report(std::exception_ptr error) noexcept
{
    m_session->told();
    const GridEditSession::ReportScope reporting(*m_session);
    showException(error);
}

// --- dataset notifications ----------------------------------------------------------------

template <class F> void TDBGrid::follow(F&& step) noexcept
{
    QScopedValueRollback syncing(m_syncing, true);
    attempt([&] {
        std::forward<F>(step)();
        syncCurrentCell();
    });
}

void TDBGrid::dataSetActivated()
{
    follow([&] {
        m_session->reset();
        m_model->setDataSet(dataSet());
        refreshNotices();
        applyColumnWidths();
    });
}

void TDBGrid::refreshNotices()
{
    try {
        const data::TDataSet* ds = dataSet();
        m_corner->setNotices(ds != nullptr ? ds->fileNotices() : std::vector<data::FileNotice>{});
    } catch (const data::EDatabaseError&) {
        // Not knowing the notices must not stop the table from showing; the mark goes.
        m_corner->setNotices({});
    }
}

void TDBGrid::dataSetRowsChanged()
{
    follow([&] {
        m_model->reload();
        refreshNotices();
    });
}

void TDBGrid::dataSetRowInserted(int row)
{
    follow([&] { m_model->rowInserted(row); });
}

void TDBGrid::dataSetRowRemoved(int row)
{
    follow([&] { m_model->rowRemoved(row); });
}

void TDBGrid::dataSetRowMoved(int from, int to)
{
    follow([&] { m_model->rowMoved(from, to); });
}

void TDBGrid::dataSetRowCountSettled()
{
    follow([&] { m_model->rowCountSettled(); });
}

void TDBGrid::dataSetStateChanged()
{
    follow([&] {
        m_model->refreshIndicator();
        // A post may add a warning (records found past the header's count taken in).
        refreshNotices();
    });
}

void TDBGrid::dataSetScrolled()
{
    follow([&] { m_model->refreshIndicator(); });
}

void TDBGrid::dataSetRecordChanged(const data::TField* field)
{
    attempt([&] { m_model->refreshRecord(field); });
}

void TDBGrid::dataSourceDestroyed()
{
    m_dataSource = nullptr;
    dataSetActivated();
}

void TDBGrid::handOverEditor()
{
    // Throws the field's refusal on purpose: the dataset's post stops there.
    QScopedValueRollback syncing(m_syncing, true);
    commitOpenEditor();
}

// --- cursor ------------------------------------------------------------------------------

void TDBGrid::syncCurrentCell()
{
    // The window holds the dataset's current row, wherever it went.
    m_model->showRow(m_model->currentDataSetRow());
    syncScrollBar();
    const int row = m_model->currentRow();
    if (row < 0 || selectionModel() == nullptr)
        return;
    int column = currentIndex().isValid() ? currentIndex().column() : 0;
    if (column >= m_model->columnCount())
        column = 0;
    const QModelIndex target = m_model->index(row, column);
    if (target == currentIndex())
        return;
    QScopedValueRollback syncing(m_syncing, true);
    selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect);
}

void TDBGrid::syncScrollBar()
{
    // The scroll bar is the current record's place among the dataset's rows, not pixels:
    // a table of any length scrolls to its last row.
    QScopedValueRollback barSync(m_barSync, true);
    QScrollBar* bar = verticalScrollBar();
    const int rows = m_model->dataSetRows();
    // When every row is in sight there is nowhere to scroll: no range, so no slider (and the
    // bar goes, as a bar does when it has nothing to do).
    const bool allInSight = m_capacity > 0 && m_model->top() == 0 && rows <= m_capacity;
    bar->setRange(0, allInSight ? 0 : std::max(rows - 1, 0));
    bar->setPageStep(std::max(m_model->rowCount(), 1));
    bar->setSingleStep(1);
    bar->setValue(std::max(m_model->currentDataSetRow(), 0));
}

void TDBGrid::scrollBarMoved(int value)
{
    if (m_barSync || m_syncing)
        return;
    if (m_barRefused && m_bar->pressed()) {
        syncScrollBar(); // the rest of a refused press on the bar
        return;
    }
    if (!goToDataSetRow(value) && m_bar->pressed())
        m_barRefused = true;
}

bool TDBGrid::goToDataSetRow(int row)
{
    data::TDataSet* ds = dataSet();
    if (ds == nullptr || m_model->dataSetRows() == 0)
        return true;
    row = std::clamp(row, 0, m_model->dataSetRows() - 1);
    if (row == m_model->currentDataSetRow()) {
        syncScrollBar();
        return true;
    }
    if (moveToRow(row)) {
        syncCurrentCell();
        return true;
    }
    syncScrollBar();
    return false;
}

void TDBGrid::scrollContentsBy(int dx, int)
{
    // The rows shown are the window's: nothing scrolls vertically in pixels.
    QTableView::scrollContentsBy(dx, 0);
}

void TDBGrid::scrollTo(const QModelIndex& index, ScrollHint hint)
{
    QScopedValueRollback barSync(m_barSync, true);
    QTableView::scrollTo(index, hint);
    syncScrollBar();
}

void TDBGrid::reset()
{
    QScopedValueRollback barSync(m_barSync, true);
    QTableView::reset();
}

void TDBGrid::wheelEvent(QWheelEvent* event)
{
    if (event->modifiers() != Qt::NoModifier || event->angleDelta().y() == 0) {
        QTableView::wheelEvent(event);
        return;
    }
    turnWheel(event);
}

bool TDBGrid::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_bar && event->type() == QEvent::Wheel) {
        auto* wheel = static_cast<QWheelEvent*>(event);
        if (wheel->modifiers() == Qt::NoModifier && wheel->angleDelta().y() != 0) {
            turnWheel(wheel);
            return true;
        }
    }
    return QTableView::eventFilter(watched, event);
}

void TDBGrid::turnWheel(QWheelEvent* event)
{
    // A notch (120 eighths of a degree, or as many from a finer wheel) moves the current
    // record three rows.
    event->accept();
    const qint64 now = steadyNowMs();
    if (now < m_wheelHeldUntil) {
        // The rest of a turn whose step was refused: said once, not once a step.
        m_wheelHeldUntil = now + kWheelTurnPauseMs;
        m_wheelTurned = 0;
        return;
    }
    m_wheelTurned += event->angleDelta().y();
    const int notches = m_wheelTurned / 120;
    if (notches == 0)
        return;
    m_wheelTurned -= notches * 120;
    bool moved = true;
    attempt([&] { moved = goToDataSetRow(m_model->currentDataSetRow() - notches * 3); });
    if (!moved) {
        m_wheelHeldUntil = steadyNowMs() + kWheelTurnPauseMs;
        m_wheelTurned = 0;
    }
}

void TDBGrid::restoreCell(const QPersistentModelIndex& cell)
{
    // The cell left, when it is still on the dataset's row; otherwise that row as it stands.
    if (selectionModel() == nullptr)
        return;
    QScopedValueRollback syncing(m_syncing, true);
    if (cell.isValid() && cell.row() == m_model->currentRow())
        selectionModel()->setCurrentIndex(cell, QItemSelectionModel::ClearAndSelect);
    else
        syncCurrentCell();
    const QModelIndex at = currentIndex();
    if (at.isValid() && !selectionModel()->isSelected(at))
        selectionModel()->select(at, QItemSelectionModel::ClearAndSelect);
}

void TDBGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    if (!m_syncing && current.isValid() && previous.isValid() && current.row() == previous.row()) {
        // To another cell of the row: the cell's text goes to its field first, and a refused
        // text keeps the cursor on its cell.
        QWidget* editor = m_delegate->openEditor();
        if (editor != nullptr && m_delegate->editorIndex(editor) == previous && !attempt([&] { commitOpenEditor(); })) {
            const QPersistentModelIndex back(previous);
            restoreCell(back);
            QMetaObject::invokeMethod(
                this, [this, back] { restoreCell(back); }, Qt::QueuedConnection);
            return;
        }
    }
    if (m_syncing || !current.isValid() || !previous.isValid() || current.row() == previous.row() ||
        dataSet() == nullptr) {
        QTableView::currentChanged(current, previous);
        return;
    }
    if (!moveToRow(m_model->top() + current.row())) {
        // Back to the row that is still being edited. The view selects the cell it moved to
        // once this returns, so the selection is put back again after it is done.
        const QPersistentModelIndex back(previous);
        restoreCell(back);
        QMetaObject::invokeMethod(
            this, [this, back] { restoreCell(back); }, Qt::QueuedConnection);
        return;
    }
    QTableView::currentChanged(current, previous);
    syncCurrentCell();
    if (currentIndex() != current) {
        // The rows shifted under the move (a new row posted to the end of the file): the view
        // selects the cell it was going to once this returns, so the selection follows later.
        const QPersistentModelIndex landed(currentIndex());
        QMetaObject::invokeMethod(
            this, [this, landed] { restoreCell(landed); }, Qt::QueuedConnection);
    }
}

bool TDBGrid::moveToRow(int target)
{
    data::TDataSet* ds = dataSet();
    if (ds == nullptr || !ds->Active())
        return true;
    QScopedValueRollback syncing(m_syncing, true);
    return attempt([&] {
        commitOpenEditor();
        const bool inserting = ds->State() == data::TDataSetState::dsInsert;
        const int newRow = inserting ? ds->currentDisplayRow() : -1;
        // A touched new row is posted (or the post throws), an untouched one dropped. Not
        // told by the count of rows: that may settle during the post as well.
        const bool posted = inserting && ds->Modified();
        ds->CheckBrowseMode();
        const int rows = ds->displayRowCount();
        int row = target;
        if (newRow >= 0) {
            // The new row was dropped (rows below it move up) or posted to where the dataset
            // now shows it (rows between shift towards the gap).
            const int postedAt = posted ? ds->currentDisplayRow() : -1;
            if (target == newRow) {
                row = posted ? postedAt : target;
            } else {
                row = target > newRow ? target - 1 : target;
                if (posted && postedAt >= 0 && row >= postedAt)
                    ++row;
            }
        }
        row = std::min(row, rows - 1);
        if (row >= 0 && row != ds->currentDisplayRow())
            ds->setRecNo(row + 1);
    });
}

// --- editing -----------------------------------------------------------------------------

bool TDBGrid::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event)
{
    const bool opens = index.isValid() && (index.flags() & Qt::ItemIsEditable) &&
                       state() != QAbstractItemView::EditingState && m_dataSource != nullptr &&
                       (trigger == QAbstractItemView::AllEditTriggers || (editTriggers() & trigger));
    if (!opens)
        return QTableView::edit(index, trigger, event);
    if (trigger == QAbstractItemView::SelectedClicked) {
        // A click on the current cell opens its editor once no double click can follow.
        // The view's own wait for that would refuse every key typed meanwhile, and the first
        // character typed straight after the click would be lost; this one leaves keys alone.
        m_clickedCell = index;
        m_clickEdit.start(QApplication::doubleClickInterval(), this);
        return true;
    }
    m_clickEdit.stop();
    if (trigger == QAbstractItemView::AnyKeyPressed) {
        const auto* key =
            event != nullptr && event->type() == QEvent::KeyPress ? static_cast<const QKeyEvent*>(event) : nullptr;
        if (key == nullptr || key->text().isEmpty() || !key->text().at(0).isPrint())
            return false;
    }
    // An editor opens only on the dataset's current row; the cursor has moved it there.
    if (index.row() != m_model->currentRow())
        return false;
    bool editing = false;
    const data::TField* field = m_model->field(index.column());
    // A refusal comes before the editor opens: a read-only table says why, and a value that
    // could not be read in full is never put in an editor to be posted back as less.
    // Without AutoEdit nothing starts an edit here, and nothing is refused either.
    const bool starts = m_dataSource->AutoEdit() || m_dataSource->State() != data::TDataSetState::dsBrowse;
    if (!attempt([&] {
            if (field != nullptr && starts)
                field->checkEditable();
            editing = m_dataSource->Edit();
        }))
        return false;
    if (!editing)
        return false;
    return QTableView::edit(index, trigger, event);
}

void TDBGrid::commitData(QWidget* editor)
{
    m_session->startHandOver();
    if (m_session->reporting()) {
        // An error box or a question is up: nothing to hand over now.
        m_session->holdClose();
        return;
    }
    if (attempt([&] { m_delegate->commit(editor); }))
        m_session->settled(editor);
    else
        m_session->refused(editor);
}

void TDBGrid::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint)
{
    if (m_session->reporting())
        return;
    if (m_session->takeHeldClose() && hint != QAbstractItemDelegate::RevertModelCache) {
        // A refused value stays in its editor for the user to fix or undo with Esc.
        editor->setFocus();
        return;
    }
    if (editor == m_delegate->openEditor())
        m_delegate->forgetEditor();
    m_session->settled(editor);
    if (hint == QAbstractItemDelegate::EditNextItem || hint == QAbstractItemDelegate::EditPreviousItem) {
        QTableView::closeEditor(editor, QAbstractItemDelegate::NoHint);
        tabTo(hint == QAbstractItemDelegate::EditNextItem, true);
        return;
    }
    // Enter ends the cell edit only: the row is posted when the cursor leaves it.
    if (hint == QAbstractItemDelegate::SubmitModelCache)
        hint = QAbstractItemDelegate::NoHint;
    QTableView::closeEditor(editor, hint);
}

bool TDBGrid::tabTo(bool forward, bool editAfter)
{
    const QModelIndex at = currentIndex();
    const int rows = m_model->rowCount();
    const int columns = m_model->columnCount();
    if (!at.isValid() || rows == 0 || columns == 0)
        return false;
    const int dsRow = m_model->top() + at.row();
    const int dsRows = m_model->dataSetRows();
    if (forward && at.column() == columns - 1 && at.row() == rows - 1 && dsRow < dsRows - 1) {
        // Off the window's last row onto the next record, at its first cell.
        goToDataSetRow(dsRow + 1);
        if (m_model->currentDataSetRow() != dsRow + 1)
            return false;
        selectionModel()->setCurrentIndex(m_model->index(m_model->currentRow(), 0),
                                          QItemSelectionModel::ClearAndSelect);
        return true;
    }
    if (!forward && at.column() == 0 && at.row() == 0 && dsRow > 0) {
        goToDataSetRow(dsRow - 1);
        if (m_model->currentDataSetRow() != dsRow - 1)
            return false;
        selectionModel()->setCurrentIndex(m_model->index(m_model->currentRow(), columns - 1),
                                          QItemSelectionModel::ClearAndSelect);
        return true;
    }
    if (forward && dsRow == dsRows - 1 && at.column() == columns - 1) {
        // Past the last cell, as past the last row: a new row, entered at its first cell.
        attempt([&] { appendRow(); });
        if (currentIndex().row() == at.row())
            return false;
        selectionModel()->setCurrentIndex(m_model->index(currentIndex().row(), 0), QItemSelectionModel::ClearAndSelect);
        return true;
    }
    if (!forward && dsRow == 0 && at.column() == 0)
        return false;
    const QModelIndex next = moveCursor(forward ? MoveNext : MovePrevious, Qt::NoModifier);
    if (!next.isValid())
        return false;
    selectionModel()->setCurrentIndex(next, QItemSelectionModel::ClearAndSelect);
    // An editor follows only within the row: tabbing off the row's end posts it without
    // starting an edit of the next one.
    if (editAfter && currentIndex() == next && next.row() == at.row())
        edit(next, QAbstractItemView::AllEditTriggers, nullptr);
    return true;
}

void TDBGrid::commitOpenEditor()
{
    QWidget* editor = m_delegate->openEditor();
    if (editor == nullptr)
        return;
    try {
        m_delegate->commit(editor);
    } catch (...) {
        m_session->refused(editor);
        // The refusal goes to the caller; no close of the editor follows to be held.
        m_session->startHandOver();
        throw;
    }
    m_delegate->forgetEditor();
    m_session->settled(editor);
    QTableView::closeEditor(editor, QAbstractItemDelegate::NoHint);
}

void TDBGrid::editorLeft(QWidget* editor)
{
    if (editor != m_delegate->openEditor())
        return;
    QWidget* to = QApplication::focusWidget();
    // Into a part of the editor, to an error box or question, or to another window (the user
    // switching programs): the edit waits as it is.
    if (to == nullptr || to == editor || editor->isAncestorOf(to) || m_session->reporting() || to->window() != window())
        return;
    if (to == this || isAncestorOf(to)) {
        // A click inside the grid: what it does decides (moving to another cell leaves this
        // one, with its refusal if any). Where it does nothing, the editor takes the focus
        // back once the click is handled.
        const QPointer<QWidget> open(editor);
        QMetaObject::invokeMethod(
            this,
            [this, open] {
                if (open != nullptr && open == m_delegate->openEditor() && hasFocus())
                    open->setFocus();
            },
            Qt::QueuedConnection);
        return;
    }
    // Another control of the window: the cell's text goes to its field without posting the
    // row, as when the focus leaves the grid.
    try {
        commitOpenEditor();
    } catch (...) {
        // The refused text stays in its editor, which keeps the focus, and what the focus
        // moved for (a press of a button) goes ahead; that command says the refusal when it
        // meets it, else it is said once the gesture is over.
        m_session->owe(std::current_exception());
        editor->setFocus();
        remindLater();
    }
}

void TDBGrid::remindLater() { m_remind.start(50, this); }

bool TDBGrid::postOrDiscard(AfterDiscard then)
{
    data::TDataSet* ds = dataSet();
    std::exception_ptr refusal;
    try {
        if (ds != nullptr)
            ds->CheckBrowseMode(); // the editor's text first; an untouched new row goes
        return true;
    } catch (...) {
        refusal = std::current_exception();
    }
    m_session->told();
    bool discard = true;
    if (userInteractionAllowed()) {
        const QString question = then == AfterDiscard::Close
                                     ? tr("Discard the changes to this record and close?")
                                     : tr("Discard the changes to this record and load the table again?");
        const GridEditSession::ReportScope asking(*m_session);
        discard = m_confirm(this, exceptionMessage(refusal) + QStringLiteral("\n\n") + question);
    }
    if (!discard) {
        if (QWidget* editor = m_delegate->openEditor())
            editor->setFocus();
        return false;
    }
    m_clickEdit.stop();
    cancelRow();
    return true;
}

void TDBGrid::dropOpenEditor()
{
    QWidget* editor = m_delegate->openEditor();
    if (editor == nullptr)
        return;
    m_delegate->forgetEditor();
    m_session->settled(editor);
    QTableView::closeEditor(editor, QAbstractItemDelegate::RevertModelCache);
}

void TDBGrid::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == m_remind.timerId()) {
        if (QGuiApplication::mouseButtons() != Qt::NoButton)
            return; // the gesture goes on
        m_remind.stop();
        if (std::exception_ptr owed = m_session->takeOwed())
            report(owed);
        return;
    }
    if (event->timerId() != m_clickEdit.timerId()) {
        QTableView::timerEvent(event);
        return;
    }
    m_clickEdit.stop();
    // Not when typing or a double click opened the editor meanwhile, or the cursor moved on.
    if (state() != QAbstractItemView::EditingState && m_clickedCell.isValid() && m_clickedCell == currentIndex())
        edit(m_clickedCell, QAbstractItemView::AllEditTriggers, nullptr);
}

// --- keys --------------------------------------------------------------------------------

namespace {

// The modifiers a key binding takes (the keypad's flag left out).
enum class KeyModifiers { None, Control, NoneOrShift, Any };

Qt::KeyboardModifiers heldModifiers(const QKeyEvent& event) { return event.modifiers() & ~Qt::KeypadModifier; }

bool modifiersMatch(KeyModifiers wanted, const QKeyEvent& event)
{
    const Qt::KeyboardModifiers held = heldModifiers(event);
    switch (wanted) {
    case KeyModifiers::None:
        return held == Qt::NoModifier;
    case KeyModifiers::Control:
        return held == Qt::ControlModifier;
    case KeyModifiers::NoneOrShift:
        return held == Qt::NoModifier || held == Qt::ShiftModifier;
    case KeyModifiers::Any:
        return true;
    }
    return false;
}

} // namespace

// A key runs one of the grid's row commands whenever it comes, or asks actionFor what it
// does now.
struct TDBGrid::KeyBinding {
    int key;
    KeyModifiers modifiers;
    KeyAction (TDBGrid::*actionFor)(const QKeyEvent& event) = nullptr;
    void (TDBGrid::*rowCommand)() = nullptr;
};

const TDBGrid::KeyBinding* TDBGrid::keyBindingFor(const QKeyEvent& event)
{
    static const KeyBinding bindings[] = {
        {Qt::Key_Escape, KeyModifiers::None, &TDBGrid::cancelRowKey},
        {Qt::Key_Insert, KeyModifiers::None, nullptr, &TDBGrid::insertRow},
        {Qt::Key_Delete, KeyModifiers::Control, nullptr, &TDBGrid::deleteRow},
        {Qt::Key_Down, KeyModifiers::None, &TDBGrid::downKey},
        {Qt::Key_Up, KeyModifiers::None, &TDBGrid::upKey},
        {Qt::Key_PageDown, KeyModifiers::None, &TDBGrid::pageKey},
        {Qt::Key_PageUp, KeyModifiers::None, &TDBGrid::pageKey},
        {Qt::Key_Home, KeyModifiers::Control, &TDBGrid::tableEndKey},
        {Qt::Key_End, KeyModifiers::Control, &TDBGrid::tableEndKey},
        {Qt::Key_Tab, KeyModifiers::NoneOrShift, &TDBGrid::tabKey},
        {Qt::Key_Backtab, KeyModifiers::NoneOrShift, &TDBGrid::tabKey},
        {Qt::Key_Return, KeyModifiers::Any, &TDBGrid::enterKey},
        {Qt::Key_Enter, KeyModifiers::Any, &TDBGrid::enterKey},
    };
    for (const KeyBinding& binding : bindings) {
        if (binding.key == event.key() && modifiersMatch(binding.modifiers, event))
            return &binding;
    }
    return nullptr;
}

void TDBGrid::keyPressEvent(QKeyEvent* event)
{
    const data::TDataSet* boundDataSet = dataSet();
    const bool open = boundDataSet != nullptr && boundDataSet->Active();
    const KeyBinding* binding = open ? keyBindingFor(*event) : nullptr;
    if (binding != nullptr) {
        const KeyAction action =
            binding->rowCommand != nullptr ? runs(binding->rowCommand) : (this->*binding->actionFor)(*event);
        if (action) {
            bool taken = true;
            attempt([&] { taken = action(); });
            event->setAccepted(taken);
            return;
        }
    }
    QTableView::keyPressEvent(event);
}

TDBGrid::KeyAction TDBGrid::moveBy(int distance)
{
    return [this, distance] {
        goToDataSetRow(m_model->currentDataSetRow() + distance);
        return true;
    };
}

TDBGrid::KeyAction TDBGrid::runs(void (TDBGrid::*step)())
{
    return [this, step] {
        (this->*step)();
        return true;
    };
}

TDBGrid::KeyAction TDBGrid::cancelRowKey(const QKeyEvent&)
{
    if (dataSet()->State() == data::TDataSetState::dsBrowse)
        return {};
    return runs(&TDBGrid::cancelRow);
}

TDBGrid::KeyAction TDBGrid::downKey(const QKeyEvent&)
{
    const int windowRows = m_model->rowCount();
    if (windowRows == 0 || m_model->currentDataSetRow() == m_model->dataSetRows() - 1)
        return runs(&TDBGrid::appendRow);
    // Below the window's last row: the window follows the record down.
    if (currentIndex().row() == windowRows - 1)
        return moveBy(1);
    return {};
}

TDBGrid::KeyAction TDBGrid::upKey(const QKeyEvent&)
{
    if (currentIndex().isValid() && currentIndex().row() == 0 && m_model->top() > 0)
        return moveBy(-1);
    return {};
}

TDBGrid::KeyAction TDBGrid::pageKey(const QKeyEvent& event)
{
    const int page = std::max(m_model->rowCount() - 1, 1);
    return moveBy(event.key() == Qt::Key_PageDown ? page : -page);
}

TDBGrid::KeyAction TDBGrid::tableEndKey(const QKeyEvent& event)
{
    const bool toLast = event.key() == Qt::Key_End;
    return [this, toLast] {
        goToDataSetRow(toLast ? m_model->dataSetRows() - 1 : 0);
        return true;
    };
}

TDBGrid::KeyAction TDBGrid::tabKey(const QKeyEvent& event)
{
    // At either end of the table the focus moves on to the next control.
    const bool forward = event.key() == Qt::Key_Tab && heldModifiers(event) == Qt::NoModifier;
    return [this, forward] { return tabTo(forward, false); };
}

TDBGrid::KeyAction TDBGrid::enterKey(const QKeyEvent&)
{
    if (state() == QAbstractItemView::EditingState || !currentIndex().isValid())
        return {};
    // Enter opens the cell's editor; it never posts.
    return [this] {
        edit(currentIndex(), QAbstractItemView::EditKeyPressed, nullptr);
        return true;
    };
}

void TDBGrid::focusMoved(QWidget* from, QWidget* to)
{
    const auto inside = [this](const QWidget* w) { return w == this || isAncestorOf(w); };
    // Only a move to another control of this window leaves the grid; a message box or
    // another window taking the focus does not.
    if (from == nullptr || to == nullptr || !inside(from) || inside(to) || to->window() != window())
        return;
    attempt([&] {
        // A new row nobody has touched goes when the user leaves the grid.
        data::TDataSet* ds = dataSet();
        if (ds != nullptr && m_delegate->openEditor() == nullptr && ds->State() == data::TDataSetState::dsInsert &&
            !ds->Modified())
            ds->Cancel();
    });
}

void TDBGrid::cancelRow()
{
    dropOpenEditor();
    dataSet()->Cancel();
}

void TDBGrid::insertRow()
{
    data::TDataSet* ds = dataSet();
    commitOpenEditor();
    ds->CheckBrowseMode();
    ds->Insert();
}

void TDBGrid::appendRow()
{
    data::TDataSet* ds = dataSet();
    // Moving down past the end of a table that cannot change does nothing.
    if (!ds->CanModify())
        return;
    commitOpenEditor();
    // Already on a new row that nobody has touched: nothing to post, nothing to add.
    if (ds->State() == data::TDataSetState::dsInsert && !ds->Modified())
        return;
    ds->CheckBrowseMode();
    ds->Append();
}

void TDBGrid::deleteRow()
{
    data::TDataSet* ds = dataSet();
    const int row = m_model->currentRow();
    if (row < 0)
        return;
    // On a table that cannot change, Delete itself reports why; nothing to ask first.
    if (ds->CanModify() && !m_confirm(this, tr("Delete record?")))
        return;
    dropOpenEditor();
    if (ds->State() == data::TDataSetState::dsInsert) {
        ds->Cancel();
        return;
    }
    ds->Delete();
}

// --- look --------------------------------------------------------------------------------

void TDBGrid::changeEvent(QEvent* event)
{
    QTableView::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        applyRowHeight();
        applyColumnWidths();
    }
}

void TDBGrid::applyRowHeight()
{
    // One fixed height for every row, from the font: rows are never measured.
    const int height = fontMetrics().height() + 4;
    verticalHeader()->setMinimumSectionSize(1);
    verticalHeader()->setDefaultSectionSize(height);
    if (m_corner != nullptr)
        m_corner->setRowHeight(height);
}

bool TDBGrid::event(QEvent* event)
{
    // A change of a scroll bar's range lays the bars out again in a queued call, after the
    // change of rows that made it.
    if (event->type() == QEvent::MetaCall) {
        BarHoldersStill still(*this);
        return QTableView::event(event);
    }
    return QTableView::event(event);
}

void TDBGrid::updateGeometries()
{
    {
        // The view sets the scroll bar for the window's rows, then it is the dataset's again:
        // repainted once, if at all.
        std::optional<GridScrollBar::Hold> hold;
        if (m_bar != nullptr) // not yet while the view is set up
            hold.emplace(*m_bar);
        {
            QScopedValueRollback barSync(m_barSync, true);
            BarHoldersStill still(*this);
            QTableView::updateGeometries();
        }
        if (m_model != nullptr)
            syncScrollBar();
    }
    // A grid not on screen has no room to measure: its window keeps the rows it holds.
    if (m_model != nullptr && !m_laying && isVisible() && viewport()->height() > 0) {
        // As many rows as the viewport shows in full. The window is fitted once this
        // returns: the view lays out while it handles a change of the model's rows, and the
        // model must not change again inside that.
        const int height = std::max(verticalHeader()->defaultSectionSize(), 1);
        const int capacity = std::max(viewport()->height() / height, 1);
        if (capacity != m_capacity) {
            m_capacity = capacity;
            m_laying = true;
            QMetaObject::invokeMethod(
                this,
                [this] {
                    m_laying = false;
                    follow([&] { m_model->setCapacity(m_capacity); });
                },
                Qt::QueuedConnection);
        }
    }
    if (m_corner == nullptr)
        return;
    // Over the view's own corner, between the title row and the row indicator.
    m_corner->setGeometry(verticalHeader()->x(), horizontalHeader()->y(), verticalHeader()->width(),
                          horizontalHeader()->height());
}

int TDBGrid::cellWidthFor(const QString& text) const
{
    // Measured as the style lays a cell's text out to paint it, grid line included.
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.features |= QStyleOptionViewItem::HasDisplay;
    option.text = text;
    return style()->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), this).width() + (showGrid() ? 1 : 0);
}

void TDBGrid::applyColumnWidths()
{
    // Each column as wide as the longest text its field can show, within the cap, and as
    // its title; the user may resize it after.
    if (m_model == nullptr)
        return;
    const QFontMetrics cells = fontMetrics();
    const int cap = cellWidthFor(columnCapText(cells));
    for (int column = 0; column < m_model->columnCount(); ++column) {
        const data::TField* field = m_model->field(column);
        if (field == nullptr)
            continue;
        const QStringList texts = longestCellTexts(*field, cells);
        int width = texts.isEmpty() ? cap : 0;
        for (const QString& text : texts)
            width = std::max(width, std::min(cellWidthFor(text), cap));
        setColumnWidth(column, std::max(width, horizontalHeader()->sectionSizeHint(column)));
    }
}

} // namespace ui
