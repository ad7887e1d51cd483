#include "GridIndicator.h"

#include <QPainter>
#include <QPainterPath>

#include "GridModel.h"

namespace ui {

GridIndicator::GridIndicator(QWidget* parent)
    : QHeaderView(Qt::Vertical, parent)
{
    // Every row has the same height: Qt then keeps no more than a few bytes a row, and
    // scrolling never measures rows.
    setSectionResizeMode(QHeaderView::Fixed);
    setSectionsClickable(false);
    setHighlightSections(false);
}

QSize GridIndicator::sizeHint() const
{
    // Fixed: the base measures sections' contents, which we do not have.
    const int width = fontMetrics().height() + 4;
    return {width, defaultSectionSize()};
}

void GridIndicator::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const
{
    // The style may leave the painter clipped to nothing once the section is drawn.
    painter->save();
    QHeaderView::paintSection(painter, rect, logicalIndex);
    painter->restore();
    if (model() == nullptr)
        return;
    const auto mark =
        static_cast<RowMark>(model()->headerData(logicalIndex, Qt::Vertical, GridModel::RowMarkRole).toInt());
    if (mark == RowMark::None)
        return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QColor ink = palette().color(QPalette::ButtonText);
    const int size = std::max(6, std::min(rect.width(), rect.height()) - 6);
    const QRectF box(rect.center().x() - size / 2.0 + 0.5, rect.center().y() - size / 2.0 + 0.5, size, size);
    switch (mark) {
    case RowMark::Current: {
        // A triangle pointing at the row.
        QPainterPath path;
        path.moveTo(box.left() + size * 0.2, box.top());
        path.lineTo(box.right() - size * 0.1, box.center().y());
        path.lineTo(box.left() + size * 0.2, box.bottom());
        path.closeSubpath();
        painter->fillPath(path, ink);
        break;
    }
    case RowMark::Editing: {
        // A text cursor (I-beam).
        painter->setPen(QPen(ink, 1.2));
        const qreal x = box.center().x();
        const qreal arm = size * 0.22;
        painter->drawLine(QPointF(x, box.top()), QPointF(x, box.bottom()));
        painter->drawLine(QPointF(x - arm, box.top()), QPointF(x + arm, box.top()));
        painter->drawLine(QPointF(x - arm, box.bottom()), QPointF(x + arm, box.bottom()));
        break;
    }
    case RowMark::Inserting: {
        // An asterisk.
        painter->setPen(QPen(ink, 1.4));
        const QPointF c = box.center();
        const qreal r = size * 0.4;
        for (int i = 0; i < 3; ++i) {
            const qreal angle = 3.14159265358979 / 3 * i + 3.14159265358979 / 2;
            const QPointF d(r * std::cos(angle), r * std::sin(angle));
            painter->drawLine(c - d, c + d);
        }
        break;
    }
    case RowMark::None:
        break;
    }
    painter->restore();
}

} // namespace ui
