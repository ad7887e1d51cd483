/*
 * Draws a raised box with its caption centred inside the frame, and realigns its child controls on
 * each resize.
 */
#include "ui/TPanel.h"

#include <QPainter>

#include "ui/TControlAlign.h"

namespace ui {

TPanel::TPanel(QWidget* parent)
    : QFrame(parent)
{
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setLineWidth(1);
    setAutoFillBackground(true);
    setFocusPolicy(Qt::NoFocus);
}

void TPanel::setCaption(const QString& caption)
{
    m_caption = caption;
    // Only schedules a repaint; paintEvent reads m_caption when it runs.
    update();
}

void TPanel::paintEvent(QPaintEvent* event)
{
    QFrame::paintEvent(event);
    if (m_caption.isEmpty())
        return;
    QPainter painter(this);
    // contentsRect() leaves out the frame, so the text centres within the border.
    painter.drawText(contentsRect(), Qt::AlignCenter, m_caption);
}

void TPanel::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    alignControls(this);
}

} // namespace ui
