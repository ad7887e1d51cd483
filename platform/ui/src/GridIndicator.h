#pragma once
// The row indicator: the grid's vertical header, showing no row numbers but a mark beside
// the current row (browsing, editing or inserting).
#include <QHeaderView>

namespace ui {

class GridIndicator : public QHeaderView {
    Q_OBJECT
public:
    explicit GridIndicator(QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
};

} // namespace ui
