/*
 * Passes each dataset notification on to the grid as a direct call, so the grid has handled it
 * before the dataset goes on. The link holds only a reference, so the grid must outlive every
 * notification.
 */
#include "GridDataLink.h"

#include "ui/TDBGrid.h"

namespace ui {

// The grid's handlers never throw (they catch at their own boundary); these only route.
void GridDataLink::activeChanged() { m_grid.dataSetActivated(); }

void GridDataLink::dataSetChanged() { m_grid.dataSetRowsChanged(); }

void GridDataLink::rowInserted(int displayRow) { m_grid.dataSetRowInserted(displayRow); }

void GridDataLink::rowRemoved(int displayRow) { m_grid.dataSetRowRemoved(displayRow); }

void GridDataLink::rowMoved(int from, int to) { m_grid.dataSetRowMoved(from, to); }

void GridDataLink::rowCountSettled() { m_grid.dataSetRowCountSettled(); }

// The distance is dropped; the grid learns only that a scroll took place.
void GridDataLink::dataSetScrolled(int) { m_grid.dataSetScrolled(); }

void GridDataLink::recordChanged(const data::TField* field) { m_grid.dataSetRecordChanged(field); }

void GridDataLink::stateChanged() { m_grid.dataSetStateChanged(); }

void GridDataLink::backgroundFailed(std::exception_ptr error) { m_grid.report(error); }

void GridDataLink::sourceDestroyed() { m_grid.dataSourceDestroyed(); }

// Nothing is caught here, so a refusal thrown by the hand-over reaches the dataset.
void GridDataLink::updateData() { m_grid.handOverEditor(); }

} // namespace ui
