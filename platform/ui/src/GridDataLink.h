#pragma once
// Forwards the data source's notifications to the grid. Never lets an exception into the
// dataset that notifies, except the editor's refusal in updateData, which stops a post.
#include "data/TDataSet.h"

namespace ui {

class TDBGrid;

class GridDataLink : public data::DataSetObserver {
public:
    explicit GridDataLink(TDBGrid& grid)
        : m_grid(grid)
    {
    }

    void activeChanged() override;
    void dataSetChanged() override;
    void rowInserted(int displayRow) override;
    void rowRemoved(int displayRow) override;
    void rowMoved(int from, int to) override;
    void rowCountSettled() override;
    void dataSetScrolled(int distance) override;
    void recordChanged(const data::TField* field) override;
    void stateChanged() override;
    void backgroundFailed(std::exception_ptr error) override;
    void updateData() override;
    void sourceDestroyed() override;

private:
    TDBGrid& m_grid;
};

} // namespace ui
