#include "GridScrollBar.h"

#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionSlider>

namespace ui {

GridScrollBar::GridScrollBar(QWidget* parent)
    : QScrollBar(Qt::Vertical, parent)
{
}

GridScrollBar::Look GridScrollBar::look() const
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    return {style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this),
            value() <= minimum(), value() >= maximum()};
}

GridScrollBar::Hold::~Hold()
{
    if (--m_bar.m_held > 0)
        return;
    const Look now = m_bar.look();
    if (now != m_bar.m_look) {
        m_bar.m_look = now;
        m_bar.update();
    }
}

void GridScrollBar::sliderChange(SliderChange change)
{
    if (m_held > 0 && change != SliderOrientationChange)
        return; // decided when the hold ends

    // What was painted last is what a paint would show again: nothing to repaint. (A resize
    // or a change of style repaints by itself.)
    const Look now = look();
    if (change != SliderOrientationChange && now == m_look)
        return;
    m_look = now;
    QScrollBar::sliderChange(change);
}

void GridScrollBar::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton || event->button() == Qt::MiddleButton) {
        m_pressed = true;
        emit pressStarted();
    }
    QScrollBar::mousePressEvent(event);
}

void GridScrollBar::mouseReleaseEvent(QMouseEvent* event)
{
    QScrollBar::mouseReleaseEvent(event);
    if (event->buttons() == Qt::NoButton)
        m_pressed = false;
}

} // namespace ui
