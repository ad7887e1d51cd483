#pragma once
#include <vector>

#include "data/TDataSet.h"

namespace data {

// Links a dataset to bound controls: forwards the dataset's notifications to every link
// while enabled, and starts an edit when a bound control changes a value (AutoEdit).
class TDataSource : private DataSetObserver {
public:
    TDataSource() = default;
    ~TDataSource() override;

    TDataSet* DataSet() const { return m_dataSet; }
    void setDataSet(TDataSet* dataSet);

    bool Enabled() const { return m_enabled; }
    void setEnabled(bool enabled);
    bool AutoEdit() const { return m_autoEdit; }
    void setAutoEdit(bool autoEdit) { m_autoEdit = autoEdit; }

    TDataSetState State() const;
    // A bound control is about to change the current record: in browse state with AutoEdit
    // on, this starts Edit; returns whether the dataset is now in edit or insert state.
    bool Edit();

    void addLink(DataSetObserver* link);
    void removeLink(DataSetObserver* link);

private:
    void activeChanged() override;
    void dataSetChanged() override;
    void rowInserted(int displayRow) override;
    void rowRemoved(int displayRow) override;
    void rowMoved(int from, int to) override;
    void rowCountSettled() override;
    void dataSetScrolled(int distance) override;
    void recordChanged(const TField* field) override;
    void stateChanged() override;
    void backgroundFailed(std::exception_ptr error) override;
    void updateData() override;
    void sourceDestroyed() override;

    TDataSet* m_dataSet = nullptr;
    std::vector<DataSetObserver*> m_links;
    bool m_enabled = true;
    bool m_autoEdit = true;
};

} // namespace data
