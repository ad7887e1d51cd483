/*
 * Turns a parsed JSON tree into a live Qt form. The root object's settings go to the form or into
 * the caller's FormLayout, then the child objects are walked recursively, each matched by name and
 * class to an already existing component. Unknown names, classes and settings throw through
 * layoutError, which ends the walk where it stands. The tab order comes last, since it needs the
 * parents set and the tab numbers that the walk leaves on the widgets as a dynamic property.
 */
#include "LayoutReader.h"

#include <algorithm>
#include <functional>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPalette>
#include <QWidget>

#include "ControlKinds.h"
#include "LayoutValues.h"
#include "ui/TControlAlign.h"

namespace ui {

namespace {

// Written by readChild and read back by chainTabOrder; a widget without it takes no part in the
// tab chain.
const char* const tabOrderProperty = "hvTabOrder";

TPosition positionValue(const QString& name)
{
    if (name == u"poDesigned")
        return TPosition::poDesigned;
    if (name == u"poScreenCenter")
        return TPosition::poScreenCenter;
    if (name == u"poMainFormCenter")
        return TPosition::poMainFormCenter;
    layoutError(QStringLiteral("unknown position %1").arg(name));
}

// Returns a copy of the handler. A name the map lacks, an empty one included, throws instead of
// leaving the event unbound.
template <class Handler> Handler handlerValue(const std::map<QString, Handler>& handlers, const QString& name)
{
    const auto handler = handlers.find(name);
    if (handler == handlers.end())
        layoutError(QStringLiteral("no handler %1").arg(name));
    return handler->second;
}

// Calls apply(key, value) for each setting of a layout object: each member but its name, its
// class and its children.
template <class Apply> void forEachSetting(const QJsonObject& object, Apply&& apply)
{
    // QJsonObject iterates sorted by key, not in the order of the file, so apply must not depend
    // on the stored order.
    for (auto it = object.begin(); it != object.end(); ++it)
        if (it.key() != u"Object" && it.key() != u"Class" && it.key() != u"Children")
            apply(it.key(), it.value());
}

void setPaletteColor(QWidget& widget, QPalette::ColorRole role, const QColor& color)
{
    // palette() gives a value to change and set back. Starting from the widget's current one keeps
    // roles set earlier, so a form's Color survives the text colour of its Font.
    QPalette palette = widget.palette();
    palette.setColor(role, color);
    widget.setPalette(palette);
}

} // namespace

// Both arguments are held by reference and must outlive the reader.
LayoutReader::LayoutReader(const std::map<QString, FormComponent>& components, const FormHandlers& handlers)
    : m_components(components)
    , m_handlers(handlers)
{
}

QJsonObject LayoutReader::load(const QString& resourcePath)
{
    QFile file(resourcePath);
    if (!file.open(QIODevice::ReadOnly))
        layoutError(QStringLiteral("cannot read %1").arg(resourcePath));
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    // A syntax error yields a null document, but a top-level array parses without error, so the
    // object check is needed as well.
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        layoutError(QStringLiteral("%1 is not a layout: %2").arg(resourcePath, parseError.errorString()));
    return document.object();
}

void LayoutReader::read(const QJsonObject& root, QWidget& form, FormLayout& layout) const
{
    form.setObjectName(root.value(u"Object").toString());
    readForm(root, form, layout);
    for (const QJsonValue child : root.value(u"Children").toArray())
        readChild(child.toObject(), &form, layout);
    // Runs after the whole tree is parented: QWidget::setTabOrder needs both widgets in the same
    // window.
    chainTabOrder(form, layout);
}

void LayoutReader::readForm(const QJsonObject& object, QWidget& form, FormLayout& layout) const
{
    forEachSetting(object, [&](const QString& key, const QJsonValue& value) {
        if (key == u"Caption") {
            form.setWindowTitle(value.toString());
        } else if (key == u"ClientWidth") {
            layout.placement.clientWidth = layoutInt(object, key);
        } else if (key == u"ClientHeight") {
            layout.placement.clientHeight = layoutInt(object, key);
        } else if (key == u"Left") {
            layout.placement.left = layoutInt(object, key);
        } else if (key == u"Top") {
            layout.placement.top = layoutInt(object, key);
        } else if (key == u"Position") {
            layout.placement.position = positionValue(value.toString());
        } else if (key == u"Color") {
            setPaletteColor(form, QPalette::Window, layoutColor(value.toString()));
        } else if (key == u"Font") {
            form.setFont(layoutFont(value));
            // The text colour is stored inside the font object, but a QFont has no colour, so it
            // goes to the palette. Without one the form keeps its present text colour.
            const QString color = value.toObject().value(u"Color").toString();
            if (!color.isEmpty())
                setPaletteColor(form, QPalette::WindowText, layoutColor(color));
        } else if (key == u"PixelsPerInch") {
            // Lengths follow the text height, and Qt scales logical pixels to the device.
            layoutInt(object, key);
        } else if (key == u"TextHeight") {
            layout.placement.textHeight = layoutInt(object, key);
        } else if (key == u"OnCreate") {
            layout.onCreate = handlerValue(m_handlers.notify, value.toString());
        } else if (key == u"OnCloseQuery") {
            layout.onCloseQuery = handlerValue(m_handlers.closeQuery, value.toString());
        } else {
            layoutError(QStringLiteral("unknown setting %1 of the form").arg(key));
        }
    });
}

void LayoutReader::readChild(const QJsonObject& object, QWidget* parent, FormLayout& layout) const
{
    const QString name = object.value(u"Object").toString();
    const QString className = object.value(u"Class").toString();
    const auto found = m_components.find(name);
    if (found == m_components.end())
        layoutError(QStringLiteral("the form has no component %1").arg(name));
    // Checked before anything is applied, so a mismatched class leaves the component untouched.
    if (found->second.className != className)
        layoutError(QStringLiteral("%1 is a %2, not a %3").arg(name, found->second.className, className));
    QWidget* widget = found->second.widget;
    if (widget == nullptr) {
        // Non-visual components keep their own defaults; their few stored settings are
        // the empty values they start with.
        for (auto it = object.begin(); it != object.end(); ++it) {
            const QString key = it.key();
            if (key == u"Object" || key == u"Class")
                continue;
            // An empty Parameters array passes; one with an entry falls through to the error
            // below, as does a Children member, which this loop does not skip.
            if (key == u"Parameters" && it.value().isArray() && it.value().toArray().isEmpty())
                continue;
            layoutError(QStringLiteral("unknown setting %1 of %2").arg(key, name));
        }
        return;
    }
    // A change of parent hides the widget, which is why show() follows at the end.
    widget->setParent(parent);
    // The settings every control has; the others depend on its kind.
    QRect geometry = widget->geometry();
    // The sides are gathered in a local rectangle in whatever order they come: moveLeft and
    // moveTop keep the size, setWidth and setHeight keep the corner. From (0, 0, 100, 30), Left 8
    // and Width 75 give (8, 0, 75, 30). A side the layout omits keeps its present value.
    forEachSetting(object, [&](const QString& key, const QJsonValue& value) {
        if (key == u"Left") {
            geometry.moveLeft(layoutInt(object, key));
        } else if (key == u"Top") {
            geometry.moveTop(layoutInt(object, key));
        } else if (key == u"Width") {
            geometry.setWidth(layoutInt(object, key));
        } else if (key == u"Height") {
            geometry.setHeight(layoutInt(object, key));
        } else if (key == u"Align") {
            setAlign(widget, layoutAlign(value.toString()));
        } else if (key == u"TabOrder") {
            widget->setProperty(tabOrderProperty, layoutInt(object, key));
        } else if (const ControlSetting* setting = findControlSetting(*widget, key)) {
            // Kind-specific settings are applied at once, before the gathered geometry is set.
            setting->apply(*widget, value, m_handlers);
        } else if (isControlSetting(key)) {
            layoutError(QStringLiteral("%1 has no setting %2").arg(name, key));
        } else {
            layoutError(QStringLiteral("unknown setting %1 of %2").arg(key, name));
        }
    });
    widget->setGeometry(geometry);
    // A container is recorded before its children, which the loop below adds.
    layout.placed.push_back(widget);
    for (const QJsonValue child : object.value(u"Children").toArray())
        readChild(child.toObject(), widget, layout);
    widget->show();
}

void LayoutReader::chainTabOrder(QWidget& form, FormLayout& layout) const
{
    // Depth first: the children of each container in their stored order.
    std::vector<QWidget*> chain;
    // A std::function, because the lambda has to call itself by name.
    std::function<void(QWidget*)> visit = [&](QWidget* container) {
        auto children = container->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        std::vector<QWidget*> ordered;
        // Leaves out widgets the layout gave no TabOrder, such as the inner parts of a Qt control,
        // together with all they contain.
        for (QWidget* child : children)
            if (child->property(tabOrderProperty).isValid())
                ordered.push_back(child);
        // Tab numbers count within one container, so siblings alone are compared; the stable sort
        // keeps equal numbers in the order found.
        std::stable_sort(ordered.begin(), ordered.end(), [](QWidget* a, QWidget* b) {
            return a->property(tabOrderProperty).toInt() < b->property(tabOrderProperty).toInt();
        });
        for (QWidget* child : ordered) {
            // A container that takes no tab focus is left out itself but still visited. Such a
            // panel numbered 0 holding edits 0 and 1, beside a button numbered 1, gives first
            // edit, second edit, button.
            if (child->focusPolicy() & Qt::TabFocus)
                chain.push_back(child);
            visit(child);
        }
    };
    visit(&form);
    // Links neighbours pairwise; with fewer than two tab stops there is nothing to link.
    for (std::size_t i = 1; i < chain.size(); ++i)
        QWidget::setTabOrder(chain[i - 1], chain[i]);
    layout.firstTabStop = chain.empty() ? nullptr : chain.front();
}

} // namespace ui
