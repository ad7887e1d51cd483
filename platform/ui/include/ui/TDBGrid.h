#pragma once
// The data-aware grid: a table view over the rows of a data source's dataset, read only as
// they are shown, with in-place editing that posts through the dataset.
#include <QFont>
#include <QTableView>

namespace data {
class TDataSource;
}

namespace ui {

class TDBGrid : public QTableView {
    Q_OBJECT
public:
    explicit TDBGrid(QWidget* parent = nullptr);
    ~TDBGrid() override;

    data::TDataSource* DataSource() const { return m_dataSource; }
    void setDataSource(data::TDataSource* dataSource);

    QFont TitleFont() const { return m_titleFont; }
    void setTitleFont(const QFont& font);

    // Hands an open cell editor's text to its field without posting, as leaving the grid does.
    void commitEditor();

private:
    data::TDataSource* m_dataSource = nullptr;
    QFont m_titleFont;
};

} // namespace ui
