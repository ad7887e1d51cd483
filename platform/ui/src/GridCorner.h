#pragma once
// The grid's top-left corner, between the title row and the row indicator: a warning sign
// while the table's file has notices (damage, header flags, a missing memo file, warnings),
// its tooltip and accessible description listing them in the program's language. Hidden
// when there is nothing to tell: the view's own blank corner shows then.
#include <vector>

#include <QWidget>

namespace data {
struct FileNotice;
}

namespace ui {

class GridCorner : public QWidget {
    Q_OBJECT
public:
    explicit GridCorner(QWidget* parent = nullptr);

    // Shows the mark for these notices, or hides it when there are none.
    void setNotices(const std::vector<data::FileNotice>& notices);
    bool hasNotices() const { return !toolTip().isEmpty(); }
    // The sign's size follows the grid's rows.
    void setRowHeight(int height);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_rowHeight = 16;
};

} // namespace ui
