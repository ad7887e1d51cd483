#pragma once
// The data-aware grid: a table view over the rows of a data source's dataset, read only as
// they are shown, with in-place editing that posts through the dataset.
#include <functional>
#include <memory>

#include <QBasicTimer>
#include <QFont>
#include <QPointer>
#include <QTableView>

namespace data {
class TDataSet;
class TDataSource;
class TField;
} // namespace data

namespace ui {

class GridCorner;
class GridDataLink;
class GridDelegate;
class GridEditSession;
class GridModel;
class GridScrollBar;

class TDBGrid : public QTableView {
    Q_OBJECT
public:
    explicit TDBGrid(QWidget* parent = nullptr);
    ~TDBGrid() override;

    data::TDataSource* DataSource() const { return m_dataSource; }
    void setDataSource(data::TDataSource* dataSource);

    QFont TitleFont() const { return m_titleFont; }
    void setTitleFont(const QFont& font);

    // Hands an open cell editor's text to its field without posting, as leaving the grid does,
    // and closes the editor. Throws the field's refusal (data::EDatabaseError); the editor
    // then stays open with its text.
    void commitEditor();

    // Posts the row being edited (an open editor's text first) before its rows go away: the
    // window closes, or the table is loaded again. A post that is refused (the text, or the
    // row) is not a trap: the user is told why and asked, with the default No, whether to
    // discard the change and go on; true when the row was posted or discarded (or there was
    // none), false when the user keeps the edit, the editor, its text and its caret as they
    // were. When nobody can be asked (the desktop session ends unattended), the change is
    // discarded. Only a failure of the discard itself throws.
    enum class AfterDiscard { Close, Reload };
    bool postOrDiscard(AfterDiscard then);

    // Asks the grid's questions: before a record is deleted (Ctrl+Delete) and before a
    // refused change is discarded (postOrDiscard); true is Yes. The default asks with a Yes/No
    // question box whose default is No; tests put an answer in its place.
    using ConfirmFunction = std::function<bool(QWidget* parent, const QString& question)>;
    void setConfirmFunction(ConfirmFunction confirm);

    // No search by typing: it would read row after row, all ten million of them if need be.
    void keyboardSearch(const QString&) override { }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void updateGeometries() override;
    bool event(QEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

public:
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    void reset() override;

protected:
protected slots:
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void commitData(QWidget* editor) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;

private:
    friend class GridDataLink;

    data::TDataSet* dataSet() const;
    template <class F> bool attempt(F&& action) noexcept;
    void report(std::exception_ptr error) noexcept;

    // Dataset notifications, through the link.
    void dataSetActivated();
    void dataSetRowsChanged();
    void dataSetRowInserted(int row);
    void dataSetRowRemoved(int row);
    void dataSetRowMoved(int from, int to);
    void dataSetRowCountSettled();
    void dataSetStateChanged();
    void dataSetScrolled();
    void dataSetRecordChanged(const data::TField* field);
    // Runs a notification's handling: the cursor follows the dataset meanwhile, and a
    // failure is reported rather than let into the dataset that notifies.
    template <class F> void follow(F&& step) noexcept;
    void handOverEditor();
    void dataSourceDestroyed();

    // The corner's mark for the open table's file notices, none when closed or when they
    // cannot be read.
    void refreshNotices();
    void syncCurrentCell();
    void syncScrollBar();
    void scrollBarMoved(int value);
    // Moves the dataset to one of its rows (posting a pending row first), the window after;
    // false when the move was refused (and reported).
    bool goToDataSetRow(int row);
    void restoreCell(const QPersistentModelIndex& cell);
    void applyRowHeight();
    void applyColumnWidths();
    int cellWidthFor(const QString& text) const;
    bool moveToRow(int targetRow);
    void commitOpenEditor();
    void dropOpenEditor();
    // The editor lost the focus: to where, decides what becomes of its text.
    void editorLeft(QWidget* editor);
    // A refusal owed since the focus left for another control is said once no mouse button
    // is down any more, unless something has said it by then.
    void remindLater();
    // One wheel turn or one press on the scroll bar is one gesture: once a step of it is
    // refused, its later steps neither move nor say it again.
    void turnWheel(QWheelEvent* event);
    // Tab and Shift+Tab; false when the cursor could not move.
    bool tabTo(bool forward, bool editAfter);
    void insertRow();
    void appendRow();
    void deleteRow();
    void cancelRow();
    void focusMoved(QWidget* from, QWidget* to);

    // The keys the grid handles itself over an open dataset: a table from a key and its
    // modifiers to what the key does now (keyBindingFor), each run through attempt. An action
    // returns whether the key was taken: Tab at either end of the table is not, so the focus
    // moves on. An empty action leaves the key to the table view.
    using KeyAction = std::function<bool()>;
    struct KeyBinding;
    static const KeyBinding* keyBindingFor(const QKeyEvent& event);
    KeyAction cancelRowKey(const QKeyEvent& event);
    KeyAction downKey(const QKeyEvent& event);
    KeyAction upKey(const QKeyEvent& event);
    KeyAction pageKey(const QKeyEvent& event);
    KeyAction tableEndKey(const QKeyEvent& event);
    KeyAction tabKey(const QKeyEvent& event);
    KeyAction enterKey(const QKeyEvent& event);
    // Moves the current record by distance rows (the window follows).
    KeyAction moveBy(int distance);
    // Runs one of the grid's row commands; the key is taken.
    KeyAction runs(void (TDBGrid::*step)());

    data::TDataSource* m_dataSource = nullptr;
    QFont m_titleFont;
    GridModel* m_model = nullptr;
    GridDelegate* m_delegate = nullptr;
    GridCorner* m_corner = nullptr;
    GridScrollBar* m_bar = nullptr;
    std::unique_ptr<GridDataLink> m_link;
    std::unique_ptr<GridEditSession> m_session;
    ConfirmFunction m_confirm;
    QMetaObject::Connection m_focusWatch;
    bool m_syncing = false; // the cursor follows the dataset, not the other way round
    bool m_barSync = false; // the scroll bar follows the dataset (or the view sets it)
    bool m_laying = false;  // a fit of the window to the viewport is on its way
    int m_capacity = 0;     // rows the viewport shows in full
    // A click on the current cell waits out the double-click interval before its editor
    // opens (a double click opens it at once).
    QBasicTimer m_clickEdit;
    QPersistentModelIndex m_clickedCell;
    QBasicTimer m_remind;
    // The wheel: eighths of a degree turned and not yet a notch, and until when a refused
    // turn holds (the steady clock's milliseconds; steps closer together are one turn).
    int m_wheelTurned = 0;
    qint64 m_wheelHeldUntil = 0;
    bool m_barRefused = false; // a step of the press on the scroll bar was refused
};

} // namespace ui
