/*
 * Turns a table file's notices into one text and shows a warning sign while there is any. The
 * tooltip doubles as the stored state: setNotices compares against it to skip repeated work, and
 * hasNotices reads it. Painting draws a blank header section first, then the sign over it.
 */
#include "GridCorner.h"

#include <algorithm>

#include <QPainter>
#include <QStyle>
#include <QStyleOptionHeader>

#include "DatabaseErrorText.h"
#include "data/TDataSet.h"

namespace ui {

namespace {

QString toQString(const data::WideString& text) { return QString::fromStdU16String(text); }

} // namespace

GridCorner::GridCorner(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("fileNotices"));
    setFocusPolicy(Qt::NoFocus);
    hide();
}

void GridCorner::setNotices(const std::vector<data::FileNotice>& notices)
{
    QStringList lines;
    bool readOnly = false;
    for (const data::FileNotice& notice : notices) {
        QStringList details;
        for (const data::WideString& detail : notice.details)
            details << toQString(detail);
        lines << reasonText(notice.id, details);
        // One notice that makes the table read-only is enough, and the closing sentence is added
        // once however many do.
        readOnly = readOnly || notice.makesReadOnly;
    }
    if (readOnly)
        lines << tr("Because of this the table is open read-only.");
    const QString text = lines.join(QLatin1Char('\n'));
    // A new corner has an empty tooltip, so an empty list stops here and leaves it hidden as
    // constructed.
    if (text == toolTip())
        return;
    setToolTip(text);
    setAccessibleName(lines.isEmpty() ? QString() : tr("Problems of the table file"));
    setAccessibleDescription(text);
    setVisible(!lines.isEmpty());
    update();
}

void GridCorner::setRowHeight(int height)
{
    if (height == m_rowHeight)
        return;
    m_rowHeight = height;
    update();
}

void GridCorner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The same blank header section the view's own corner shows.
    QStyleOptionHeader option;
    option.initFrom(this);
    // initFrom may also set focus or mouse-over flags; only the enabled and active ones are put
    // back.
    option.state = QStyle::State_None;
    if (isEnabled())
        option.state |= QStyle::State_Enabled;
    if (isActiveWindow())
        option.state |= QStyle::State_Active;
    option.rect = rect();
    option.position = QStyleOptionHeader::OnlyOneSection;
    // The style may leave the painter clipped to nothing once the section is drawn.
    painter.save();
    style()->drawControl(QStyle::CE_Header, &option, &painter, this);
    painter.restore();

    // The smallest of the three sizes less 4, but at least 8: a row height of 16 in a 40 by 20
    // corner gives 12, while 10 would give 6 and so becomes 8.
    const int side = std::max(8, std::min({m_rowHeight, width(), height()}) - 4);
    QRect sign(0, 0, side, side);
    sign.moveCenter(rect().center());
    style()->standardIcon(QStyle::SP_MessageBoxWarning, nullptr, this).paint(&painter, sign);
}

} // namespace ui
