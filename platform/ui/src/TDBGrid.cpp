#include "ui/TDBGrid.h"

namespace ui {

TDBGrid::TDBGrid(QWidget* parent) : QTableView(parent) {}

TDBGrid::~TDBGrid() = default;

void TDBGrid::setDataSource(data::TDataSource* dataSource)
{
    m_dataSource = dataSource;
}

void TDBGrid::setTitleFont(const QFont& font)
{
    m_titleFont = font;
}

void TDBGrid::commitEditor() {}

} // namespace ui
