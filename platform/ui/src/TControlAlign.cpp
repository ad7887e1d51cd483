/*
 * Docks child controls to the edges of their parent. setAlign records the alignment as a dynamic
 * property and lays the parent out again; alignControls cuts each docked child's strip off the
 * remaining rectangle and gives what is left to the client.
 */
#include "ui/TControlAlign.h"

#include <algorithm>

#include <QVariant>
#include <QWidget>

namespace ui {

namespace {
const char* const alignProperty = "hvAlign";
}

void setAlign(QWidget* control, TAlign value)
{
    control->setProperty(alignProperty, static_cast<int>(value));
    // Without a parent only the property is kept, for a later alignControls to use.
    if (control->parentWidget() != nullptr)
        alignControls(control->parentWidget());
}

TAlign align(const QWidget* control)
{
    const QVariant value = control->property(alignProperty);
    return value.isValid() ? static_cast<TAlign>(value.toInt()) : TAlign::alNone;
}

void alignControls(QWidget* parent)
{
    QRect rest = parent->contentsRect();
    const auto children = parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    QWidget* client = nullptr;
    // Top and bottom go first and span the full width; left and right fit between them. In a
    // 400x300 parent, a top bar 30 high and a left one 80 wide leave the client 320x270 at (80,
    // 30).
    for (TAlign side : {TAlign::alTop, TAlign::alBottom, TAlign::alLeft, TAlign::alRight}) {
        for (QWidget* child : children) {
            if (align(child) != side || child->isWindow())
                continue;
            // Caps what is taken from the remainder, not the child's own size.
            const int height = std::min(child->height(), std::max(rest.height(), 0));
            const int width = std::min(child->width(), std::max(rest.width(), 0));
            switch (side) {
            case TAlign::alTop:
                child->setGeometry(rest.left(), rest.top(), rest.width(), child->height());
                rest.setTop(rest.top() + height);
                break;
            case TAlign::alBottom:
                // QRect::bottom() is top + height - 1, hence the + 1.
                child->setGeometry(rest.left(), rest.bottom() + 1 - child->height(), rest.width(), child->height());
                rest.setBottom(rest.bottom() - height);
                break;
            case TAlign::alLeft:
                child->setGeometry(rest.left(), rest.top(), child->width(), rest.height());
                rest.setLeft(rest.left() + width);
                break;
            case TAlign::alRight:
                child->setGeometry(rest.right() + 1 - child->width(), rest.top(), child->width(), rest.height());
                rest.setRight(rest.right() - width);
                break;
            default:
                break;
            }
        }
    }
    for (QWidget* child : children)
        if (align(child) == TAlign::alClient && !child->isWindow())
            client = child;
    if (client != nullptr)
        client->setGeometry(rest.left(), rest.top(), std::max(rest.width(), 0), std::max(rest.height(), 0));
}

} // namespace ui
