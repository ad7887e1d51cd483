#include "GridModel.h"

#include <QGuiApplication>
#include <QPalette>

#include "CellProblemText.h"
#include "data/TDataSet.h"
#include "data/TField.h"

namespace ui {

namespace {

constexpr std::size_t kShownBytes = 2048;

QString toQString(const data::WideString& text) { return QString::fromStdU16String(text); }

bool isNumeric(data::TFieldType type) { return type == data::TFieldType::ftBCD || type == data::TFieldType::ftFloat; }

bool isEditableType(data::TFieldType type)
{
    return type != data::TFieldType::ftBlob && type != data::TFieldType::ftUnknown;
}

} // namespace

GridModel::GridModel(QObject* parent)
    : QAbstractTableModel(parent)
{
}

void GridModel::setDataSet(data::TDataSet* dataSet)
{
    m_dataSet = dataSet;
    reload();
}

data::TField* GridModel::field(int column) const
{
    if (m_dataSet == nullptr || column < 0 || column >= m_columns)
        return nullptr;
    if (!m_dataSet->Active() || column >= m_dataSet->FieldCount())
        return nullptr;
    return &m_dataSet->Fields(column);
}

GridModel::Shape GridModel::readShape() const noexcept
{
    Shape shape;
    if (m_dataSet == nullptr || !m_dataSet->Active())
        return shape;
    shape.columns = m_dataSet->FieldCount();
    shape.rows = shape.columns > 0 ? m_dataSet->displayRowCount() : 0;
    shape.current = m_dataSet->currentDisplayRow();
    if (shape.rows < 0)
        shape.rows = 0;
    if (shape.current >= shape.rows)
        shape.current = -1;
    return shape;
}

void GridModel::resetTo(const Shape& shape)
{
    beginResetModel();
    m_rows = shape.rows;
    m_columns = shape.columns;
    m_top = 0;
    m_shown = std::min(m_rows, m_capacity);
    m_markRow = -1;
    m_mark = RowMark::None;
    m_shift = {};
    endResetModel();
    refreshIndicator();
}

void GridModel::reload() { resetTo(readShape()); }

bool GridModel::inStep(int change) const noexcept
{
    const Shape shape = readShape();
    return shape.columns == m_columns && shape.rows == m_rows + change;
}

void GridModel::setCapacity(int rows)
{
    m_capacity = std::max(rows, 1);
    fitWindow();
}

void GridModel::fitWindow()
{
    // Near the end of the rows the window keeps as many rows as fit, the last at the bottom.
    const int wanted = std::clamp(m_rows - m_top, 0, m_capacity);
    if (wanted < m_shown) {
        beginRemoveRows({}, wanted, m_shown - 1);
        m_shown = wanted;
        endRemoveRows();
    } else if (wanted > m_shown) {
        beginInsertRows({}, m_shown, wanted - 1);
        m_shown = wanted;
        endInsertRows();
    }
}

bool GridModel::showRow(int row)
{
    if (row < 0 || row >= m_rows)
        return false;
    int top = m_top;
    if (row < top)
        top = row;
    else if (row >= top + m_capacity)
        top = row - m_capacity + 1;
    // No empty rows below the last one while rows above could fill them.
    top = std::clamp(std::min(top, m_rows - m_capacity), 0, row);
    if (top == m_top)
        return false;
    m_top = top;
    fitWindow();
    if (m_shown > 0 && m_columns > 0) {
        // The same model rows now show other records: every cell and mark is read afresh.
        emit dataChanged(index(0, 0), index(m_shown - 1, m_columns - 1));
        emit headerDataChanged(Qt::Vertical, 0, m_shown - 1);
    }
    return true;
}

void GridModel::rowInserted(int row)
{
    if (row < 0 || row > m_rows || !inStep(+1)) {
        reload(); // told out of step: start afresh rather than show the wrong records
        return;
    }
    ++m_rows;
    if (row < m_top) {
        ++m_top; // the records shown stay the rows shown
    } else if (row <= m_top + m_shown && row - m_top < m_capacity) {
        m_shift = {Shift::Inserted, row, row};
        beginInsertRows({}, row - m_top, row - m_top);
        ++m_shown;
        m_shift = {};
        endInsertRows();
    }
    fitWindow();
    // The view repaints every row after a change of rows; the mark is set afresh.
    m_markRow = -1;
    refreshIndicator();
}

void GridModel::rowRemoved(int row)
{
    if (row < 0 || row >= m_rows || !inStep(-1)) {
        reload();
        return;
    }
    --m_rows;
    if (row < m_top) {
        --m_top;
    } else if (row < m_top + m_shown) {
        m_shift = {Shift::Removed, row, row};
        beginRemoveRows({}, row - m_top, row - m_top);
        --m_shown;
        m_shift = {};
        endRemoveRows();
    }
    fitWindow();
    m_markRow = -1;
    refreshIndicator();
}

void GridModel::rowMoved(int from, int to)
{
    if (from < 0 || to < 0 || from >= m_rows || to >= m_rows || from == to || !inStep(0)) {
        reload();
        return;
    }
    const auto inWindow = [&](int row) { return row >= m_top && row < m_top + m_shown; };
    if (inWindow(from) && inWindow(to)) {
        // Qt names the place before which the row lands, counted in the old rows.
        m_shift = {Shift::Moved, from, to};
        beginMoveRows({}, from - m_top, from - m_top, {}, to > from ? to - m_top + 1 : to - m_top);
        m_shift = {};
        endMoveRows();
    } else if (inWindow(from) && to > from) {
        // Out past the window's end (a posted row joining the end of a long table): the rows
        // below it move up, and the window fills from below.
        m_shift = {Shift::Moved, from, to};
        beginRemoveRows({}, from - m_top, from - m_top);
        --m_shown;
        m_shift = {};
        endRemoveRows();
        fitWindow();
    } else if (!inWindow(from) && !inWindow(to) && (from < m_top) == (to < m_top)) {
        // Wholly before or after the window: nothing it shows moves.
    } else {
        beginResetModel();
        m_shown = std::clamp(m_rows - m_top, 0, m_capacity);
        endResetModel();
    }
    m_markRow = -1;
    refreshIndicator();
}

void GridModel::rowCountSettled()
{
    const Shape shape = readShape();
    if (shape.columns != m_columns) {
        resetTo(shape);
        return;
    }
    m_rows = shape.rows;
    fitWindow();
    // Rows shown empty while the pass had not found their records yet show them now; rows
    // found before stay the records they were.
    if (m_shown > 0 && m_columns > 0)
        emit dataChanged(index(0, 0), index(m_shown - 1, m_columns - 1));
    refreshIndicator();
}

void GridModel::refreshRecord(const data::TField* changed)
{
    const int row = currentRow();
    if (row < 0 || row >= m_shown || m_columns == 0)
        return;
    int first = 0;
    int last = m_columns - 1;
    if (changed != nullptr && changed->Index() >= 0 && changed->Index() < m_columns)
        first = last = changed->Index();
    emit dataChanged(index(row, first), index(row, last));
}

void GridModel::refreshIndicator()
{
    const Shape shape = readShape();
    int row = shape.rows == m_rows ? shape.current : -1;
    RowMark mark = RowMark::None;
    if (row >= 0) {
        mark = RowMark::Current;
        if (m_dataSet->State() == data::TDataSetState::dsEdit)
            mark = RowMark::Editing;
        else if (m_dataSet->State() == data::TDataSetState::dsInsert)
            mark = RowMark::Inserting;
    }
    if (row == m_markRow && mark == m_mark)
        return;
    const int old = m_markRow;
    m_markRow = row;
    m_mark = mark;
    if (old >= m_top && old < m_top + m_shown)
        emit headerDataChanged(Qt::Vertical, old - m_top, old - m_top);
    if (row >= m_top && row < m_top + m_shown && row != old)
        emit headerDataChanged(Qt::Vertical, row - m_top, row - m_top);
}

int GridModel::currentDataSetRow() const
{
    const Shape shape = readShape();
    return shape.rows == m_rows ? shape.current : -1;
}

int GridModel::currentRow() const
{
    const int row = currentDataSetRow();
    return row >= m_top && row < m_top + m_shown ? row - m_top : -1;
}

RowMark GridModel::markAt(int row) const { return row >= 0 && row + m_top == m_markRow ? m_mark : RowMark::None; }

int GridModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : m_shown; }

int GridModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : m_columns; }

int GridModel::dataSetRow(int modelRow) const
{
    const int row = m_top + modelRow;
    switch (m_shift.kind) {
    case Shift::None:
        return row;
    case Shift::Inserted:
        return row >= m_shift.from ? row + 1 : row;
    case Shift::Removed:
        return row == m_shift.from ? -1 : row > m_shift.from ? row - 1 : row;
    case Shift::Moved: {
        const int from = m_shift.from;
        const int to = m_shift.to;
        if (row == from)
            return to;
        if (from < to && row > from && row <= to)
            return row - 1;
        if (to < from && row >= to && row < from)
            return row + 1;
        return row;
    }
    }
    return row;
}

data::ReasonId GridModel::problemAt(const QModelIndex& index) const
{
    if (m_dataSet == nullptr || !index.isValid() || index.row() >= m_shown || index.column() >= m_columns)
        return data::ReasonId::None;
    const int row = dataSetRow(index.row());
    if (row < 0)
        return data::ReasonId::None;
    return m_dataSet->problemAt(row, index.column()); // reads nothing of the file
}

QVariant GridModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_shown || index.column() >= m_columns)
        return {};
    const int row = dataSetRow(index.row());
    if (row < 0)
        return {};
    try {
        switch (role) {
        case Qt::DisplayRole: {
            // No more than a wide column can show: a long memo is laid out for every paint.
            data::ReasonId problem = data::ReasonId::None;
            QString text = toQString(m_dataSet->displayTextAt(row, index.column(), kShownBytes, &problem));
            if (problem != data::ReasonId::None) {
                const QString marker = cellProblemMarker(problem);
                if (!marker.isNull())
                    return marker;
            }
            if (const data::TField* f = field(index.column());
                f != nullptr && f->DataType() == data::TFieldType::ftBlob)
                return binarySizeText(text);
            // One line per row: a memo's line breaks would be cut off by the row height.
            if (text.contains(QLatin1Char('\n')))
                text.replace(QLatin1Char('\n'), QLatin1Char(' ')).remove(QLatin1Char('\r'));
            return text;
        }
        case Qt::EditRole:
            if (row == currentDataSetRow())
                return toQString(m_dataSet->Fields(index.column()).Text());
            return toQString(m_dataSet->displayTextAt(row, index.column()));
        case Qt::ToolTipRole: {
            const data::ReasonId problem = problemAt(index);
            if (problem != data::ReasonId::None)
                return cellProblemDescription(problem);
            // A memo's editor keeps Enter for line breaks: how to start and end an edit is not
            // what the other cells teach.
            if (const data::TField* f = field(index.column());
                f != nullptr && f->DataType() == data::TFieldType::ftMemo && !f->ReadOnly() && m_dataSet->CanModify())
                return tr("F2 or Enter opens the memo for editing; there Enter starts a new line, and "
                          "Ctrl+Enter or Tab ends the edit. Esc undoes it.");
            return {};
        }
        case Qt::ForegroundRole: {
            // A marker in place of the value is set apart from text the file holds: greyed,
            // as italics do not suit Japanese text.
            if (cellProblemMarker(problemAt(index)).isNull())
                return {};
            return QGuiApplication::palette().brush(QPalette::PlaceholderText);
        }
        case Qt::TextAlignmentRole: {
            const data::TField* f = field(index.column());
            if (f != nullptr && isNumeric(f->DataType()))
                return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
            return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
        }
        default:
            return {};
        }
    } catch (const data::EDatabaseError&) {
        // Called while painting: a cell whose record cannot be read shows empty.
        return {};
    }
}

QVariant GridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal) {
        if (role != Qt::DisplayRole || section < 0 || section >= m_columns)
            return {};
        const data::TField* f = field(section);
        if (f == nullptr)
            return {};
        return toQString(f->DisplayName());
    }
    if (section < 0 || section >= m_shown)
        return {};
    if (role == RowMarkRole)
        return static_cast<int>(markAt(section));
    // No row numbers: the indicator draws its marks itself.
    if (role == Qt::DisplayRole)
        return QString();
    return {};
}

Qt::ItemFlags GridModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    const data::TField* f = field(index.column());
    if (f == nullptr || !isEditableType(f->DataType()))
        return flags;
    // On a read-only table every field is read-only, yet the cells stay editable here: the
    // first attempt to edit is what tells the user why the table cannot be changed.
    if (!f->ReadOnly() || !m_dataSet->CanModify())
        flags |= Qt::ItemIsEditable;
    return flags;
}

} // namespace ui
