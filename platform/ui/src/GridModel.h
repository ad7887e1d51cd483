#pragma once
// The grid's table model: one column per field, one row per row the dataset shows, each
// cell read through the dataset only when the view asks for it.
#include <QAbstractTableModel>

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

    // Bring the model in step after a dataset notification. None of them throws.
    void reload();
    void syncRows();
    void refreshRecord(const data::TField* field);
    void refreshIndicator();
    // The grid is about to delete the record shown in this row: when the dataset then has
    // one row fewer, that row is the one that went.
    void expectRemoval(int row) { m_pendingRemoval = row; }

    // The dataset's current row, -1 when none.
    int currentRow() const;
    RowMark markAt(int row) const;
    // Why a cell cannot show its value (see data::TDataSet::ProblemAt); empty for none.
    QString problemAt(const QModelIndex& index) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    struct Shape {
        int rows = 0;
        int columns = 0;
        bool inserting = false;
        int current = -1;
    };
    Shape readShape() const noexcept;
    void resetTo(const Shape& shape);
    void notifyAllCells();
    // The dataset's row for a row of ours, -1 for none: the dataset changes first, and while
    // the matching begin/end signals run, the model still answers in its old shape.
    int dataSetRow(int row) const;

    data::TDataSet* m_dataSet = nullptr;
    int m_rows = 0;
    int m_columns = 0;
    int m_insertRow = -1;      // the new row while the dataset inserts
    int m_markRow = -1;        // where the indicator stands
    RowMark m_mark = RowMark::None;
    int m_pendingRemoval = -1;
    int m_extraRow = -1; // a row the dataset shows and we are about to insert
    int m_gapRow = -1;   // a row of ours the dataset no longer shows, about to be removed
};

} // namespace ui
