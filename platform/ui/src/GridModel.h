#pragma once
// The grid's table model: one column per field, and a window of the rows the dataset shows,
// as many as the view has room for, around the current one; each cell read through the
// dataset only when the view asks for it. Nothing is kept per row of the table, so Qt's
// headers hold a few dozen sections whatever its size. Model rows are window rows; the
// dataset's row of model row r is top() + r.
#include <QAbstractTableModel>

#include "data/Reason.h"

namespace data {
class TDataSet;
class TField;
} // namespace data

namespace ui {

// What the row indicator shows beside a row.
enum class RowMark { None, Current, Editing, Inserting };

class GridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // headerData(row, Qt::Vertical, RowMarkRole) gives the row's RowMark as an int.
    static constexpr int RowMarkRole = Qt::UserRole + 1;

    explicit GridModel(QObject* parent = nullptr);

    data::TDataSet* dataSet() const { return m_dataSet; }
    // Rebuilds rows and columns from the dataset (nullptr or closed: none).
    void setDataSet(data::TDataSet* dataSet);
    // The field shown in a column, or nullptr.
    data::TField* field(int column) const;

    // Bring the model in step after a dataset notification, each the one Qt change it names.
    // None of them throws; a notice that does not match the dataset's rows reloads.
    void reload();
    void rowInserted(int row);
    void rowRemoved(int row);
    void rowMoved(int from, int to);
    // Rows came or went at the end, after every row shown so far, or rows shown empty were
    // found: the window's cells are read afresh.
    void rowCountSettled();
    void refreshRecord(const data::TField* field);
    // The indicator's mark follows the dataset's state and current row; only it repaints.
    void refreshIndicator();

    // How many rows the window holds at most (the rows the view has room for).
    void setCapacity(int rows);
    // Moves the window so that it holds this dataset row; true when it moved.
    bool showRow(int dataSetRow);
    int top() const { return m_top; }
    // Rows the dataset shows (the window's are rowCount()).
    int dataSetRows() const { return m_rows; }

    // The dataset's current row in the window, -1 when none or outside it; and in the
    // dataset's rows.
    int currentRow() const;
    int currentDataSetRow() const;
    RowMark markAt(int row) const;
    // Why a cell cannot show its value (see data::TDataSet::problemAt); empty for none.
    data::ReasonId problemAt(const QModelIndex& index) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    struct Shape {
        int rows = 0;
        int columns = 0;
        int current = -1;
    };
    Shape readShape() const noexcept;
    // The dataset has `change` more rows than the model shows (or fewer, or as many).
    bool inStep(int change) const noexcept;
    void resetTo(const Shape& shape);
    // The dataset's row for a row of ours, -1 for none: the dataset changes first, and while
    // the matching begin/end signals run, the model still answers in its old shape.
    int dataSetRow(int modelRow) const;
    // The window's rows follow the dataset's and the capacity, added or taken at its end.
    void fitWindow();

    // The one change under way between a begin and its end signal.
    struct Shift {
        enum Kind { None, Inserted, Removed, Moved } kind = None;
        int from = -1;
        int to = -1;
    };

    data::TDataSet* m_dataSet = nullptr;
    int m_rows = 0; // the dataset's rows
    int m_columns = 0;
    int m_top = 0;       // the dataset row of the window's first
    int m_shown = 0;     // rows in the window
    int m_capacity = 64; // until the view says how many it has room for
    int m_markRow = -1;  // where the indicator stands, in the dataset's rows
    RowMark m_mark = RowMark::None;
    Shift m_shift;
};

} // namespace ui
