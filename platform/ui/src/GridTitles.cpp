/*
 * Keeps the section under the pointer in m_hot, fed by mouse moves and leave events through
 * setHot, and tints that title over the style's own drawing.
 */
#include "GridTitles.h"

#include <QMouseEvent>
#include <QPainter>

namespace ui {

GridTitles::GridTitles(QWidget* parent)
    : QHeaderView(Qt::Horizontal, parent)
{
    setMouseTracking(true);
    setSectionsClickable(true);
    setHighlightSections(false);
    setSectionsMovable(false);
    setSortIndicatorShown(false);
    setSectionResizeMode(QHeaderView::Interactive);
    setStretchLastSection(false);
}

void GridTitles::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const
{
    // Undoes what the base leaves on the painter, such as a clip, before the tint is drawn.
    painter->save();
    QHeaderView::paintSection(painter, rect, logicalIndex);
    painter->restore();
    if (logicalIndex != m_hot)
        return;
    QColor glow = palette().color(QPalette::Highlight);
    glow.setAlpha(48);
    // Leaves the right and bottom pixel lines untinted: a 100x20 title gets 99x19.
    painter->fillRect(rect.adjusted(0, 0, -1, -1), glow);
}

void GridTitles::mouseMoveEvent(QMouseEvent* event)
{
    // Past the last title this gives -1, which clears the highlight.
    setHot(logicalIndexAt(event->position().toPoint()));
    QHeaderView::mouseMoveEvent(event);
}

bool GridTitles::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::Leave || event->type() == QEvent::HoverLeave)
        setHot(-1);
    return QHeaderView::viewportEvent(event);
}

void GridTitles::setHot(int section)
{
    if (section == m_hot)
        return;
    const int old = m_hot;
    m_hot = section;
    if (old >= 0)
        updateSection(old);
    if (section >= 0)
        updateSection(section);
}

} // namespace ui
