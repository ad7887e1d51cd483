#pragma once
// The grid's title row: one title per column, the title under the pointer highlighted
// (hot-tracking) whatever the style draws, and pressed-looking while clicked.
#include <QHeaderView>

namespace ui {

class GridTitles : public QHeaderView {
    Q_OBJECT
public:
    explicit GridTitles(QWidget* parent = nullptr);

    // The column whose title is under the pointer, -1 for none.
    int hotSection() const { return m_hot; }

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
    void mouseMoveEvent(QMouseEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    void setHot(int section);

    int m_hot = -1;
};

} // namespace ui
