#include "ui/TForm.h"

#include <algorithm>
#include <stdexcept>

#include <QCloseEvent>
#include <QFile>
#include <QFontMetrics>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScreen>

#include "ui/ErrorReport.h"
#include "ui/TApplication.h"
#include "ui/TButton.h"
#include "ui/TControlAlign.h"
#include "ui/TDBGrid.h"
#include "ui/TPanel.h"

namespace ui {

namespace {

TForm::TextHeightProbe& textHeightProbe()
{
    static TForm::TextHeightProbe probe;
    return probe;
}

[[noreturn]] void layoutError(const QString& what)
{
    throw std::runtime_error(("Stored layout: " + what).toStdString());
}

// Scales a stored length the way the layout was designed to grow: rounded to the nearest pixel.
int scaled(int value, int measured, int designed)
{
    const long long product = static_cast<long long>(value) * measured;
    const long long half = designed / 2;
    return static_cast<int>(product >= 0 ? (product + half) / designed : (product - half) / designed);
}

int intValue(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    if (!value.isDouble())
        layoutError(QStringLiteral("%1 of %2 is not a number").arg(key, object.value(u"Object").toString()));
    return value.toInt();
}

QColor colorValue(const QString& name)
{
    if (name == u"clBtnFace")
        return QPalette().color(QPalette::Window);
    if (name == u"clWindowText")
        return QPalette().color(QPalette::WindowText);
    if (name == u"clWindow")
        return QPalette().color(QPalette::Base);
    layoutError(QStringLiteral("unknown colour %1").arg(name));
}

// A stored font: a negative height is the character height in pixels, a positive one the
// cell height; both map to a pixel size, so device-pixel scaling stays Qt's alone.
QFont fontValue(const QJsonValue& value)
{
    const QJsonObject object = value.toObject();
    QFont font(object.value(u"Name").toString());
    const int height = object.value(u"Height").toInt(-11);
    font.setPixelSize(std::max(1, height < 0 ? -height : height));
    const QString charset = object.value(u"Charset").toString(QStringLiteral("DEFAULT_CHARSET"));
    if (charset != u"DEFAULT_CHARSET")
        layoutError(QStringLiteral("unsupported charset %1").arg(charset));
    for (const QJsonValue style : object.value(u"Style").toArray()) {
        const QString name = style.toString();
        if (name == u"fsBold")
            font.setBold(true);
        else if (name == u"fsItalic")
            font.setItalic(true);
        else if (name == u"fsUnderline")
            font.setUnderline(true);
        else if (name == u"fsStrikeOut")
            font.setStrikeOut(true);
        else
            layoutError(QStringLiteral("unknown font style %1").arg(name));
    }
    return font;
}

TAlign alignValue(const QString& name)
{
    static const std::pair<const char16_t*, TAlign> names[] = {
        {u"alNone", TAlign::alNone}, {u"alTop", TAlign::alTop}, {u"alBottom", TAlign::alBottom},
        {u"alLeft", TAlign::alLeft}, {u"alRight", TAlign::alRight}, {u"alClient", TAlign::alClient},
    };
    for (const auto& [text, value] : names)
        if (name == QStringView(text))
            return value;
    layoutError(QStringLiteral("unknown alignment %1").arg(name));
}

const char* const tabOrderProperty = "hvTabOrder";

} // namespace

TForm::TForm(QWidget* parent) : QWidget(parent) {}

TForm::~TForm()
{
    // Bound controls hold pointers to the non-visual components: the widgets go first.
    const auto children = findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (QWidget* child : children)
        delete child;
    while (!m_owned.empty())
        m_owned.pop_back();
}

TForm::TextHeightProbe TForm::setTextHeightProbe(TextHeightProbe probe)
{
    return std::exchange(textHeightProbe(), std::move(probe));
}

void TForm::registerComponent(const QString& name, const QString& className, QWidget* widget)
{
    widget->setObjectName(name);
    m_components[name] = Component{className, widget};
}

void TForm::registerComponent(const QString& name, const QString& className)
{
    m_components[name] = Component{className, nullptr};
}

void TForm::readLayout(const QString& resourcePath, const FormHandlers& handlers)
{
    QFile file(resourcePath);
    if (!file.open(QIODevice::ReadOnly))
        layoutError(QStringLiteral("cannot read %1").arg(resourcePath));
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        layoutError(QStringLiteral("%1 is not a layout: %2").arg(resourcePath, parseError.errorString()));
    readLayout(document.object(), handlers);
}

void TForm::readLayout(const QJsonObject& root, const FormHandlers& handlers)
{
    setObjectName(root.value(u"Object").toString());
    readFormProperties(root, handlers);
    for (const QJsonValue child : root.value(u"Children").toArray())
        readChild(child.toObject(), this, handlers);
    applyTabOrder();
    scaleLayout();
}

void TForm::readFormProperties(const QJsonObject& object, const FormHandlers& handlers)
{
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QString key = it.key();
        const QJsonValue value = it.value();
        if (key == u"Object" || key == u"Class" || key == u"Children")
            continue;
        if (key == u"Caption") {
            setCaption(value.toString());
        } else if (key == u"ClientWidth") {
            m_clientWidth = intValue(object, key);
        } else if (key == u"ClientHeight") {
            m_clientHeight = intValue(object, key);
        } else if (key == u"Left") {
            m_left = intValue(object, key);
        } else if (key == u"Top") {
            m_top = intValue(object, key);
        } else if (key == u"Position") {
            const QString name = value.toString();
            if (name == u"poDesigned")
                m_position = TPosition::poDesigned;
            else if (name == u"poScreenCenter")
                m_position = TPosition::poScreenCenter;
            else if (name == u"poMainFormCenter")
                m_position = TPosition::poMainFormCenter;
            else
                layoutError(QStringLiteral("unknown position %1").arg(name));
        } else if (key == u"Color") {
            QPalette palette = this->palette();
            palette.setColor(QPalette::Window, colorValue(value.toString()));
            setPalette(palette);
        } else if (key == u"Font") {
            setFont(fontValue(value));
            const QString color = value.toObject().value(u"Color").toString();
            if (!color.isEmpty()) {
                QPalette palette = this->palette();
                palette.setColor(QPalette::WindowText, colorValue(color));
                setPalette(palette);
            }
        } else if (key == u"PixelsPerInch") {
            // Lengths follow the text height, and Qt scales logical pixels to the device.
            intValue(object, key);
        } else if (key == u"TextHeight") {
            m_designedTextHeight = intValue(object, key);
        } else if (key == u"OnCreate") {
            const auto handler = handlers.notify.find(value.toString());
            if (handler == handlers.notify.end())
                layoutError(QStringLiteral("no handler %1").arg(value.toString()));
            OnCreate = handler->second;
        } else if (key == u"OnCloseQuery") {
            const auto handler = handlers.closeQuery.find(value.toString());
            if (handler == handlers.closeQuery.end())
                layoutError(QStringLiteral("no handler %1").arg(value.toString()));
            OnCloseQuery = handler->second;
        } else {
            layoutError(QStringLiteral("unknown setting %1 of the form").arg(key));
        }
    }
}

void TForm::readChild(const QJsonObject& object, QWidget* parent, const FormHandlers& handlers)
{
    const QString name = object.value(u"Object").toString();
    const QString className = object.value(u"Class").toString();
    const auto found = m_components.find(name);
    if (found == m_components.end())
        layoutError(QStringLiteral("the form has no component %1").arg(name));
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
            if (key == u"Parameters" && it.value().isArray() && it.value().toArray().isEmpty())
                continue;
            layoutError(QStringLiteral("unknown setting %1 of %2").arg(key, name));
        }
        return;
    }
    widget->setParent(parent);
    QRect geometry = widget->geometry();
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QString key = it.key();
        const QJsonValue value = it.value();
        if (key == u"Object" || key == u"Class" || key == u"Children")
            continue;
        if (key == u"Left") {
            geometry.moveLeft(intValue(object, key));
        } else if (key == u"Top") {
            geometry.moveTop(intValue(object, key));
        } else if (key == u"Width") {
            geometry.setWidth(intValue(object, key));
        } else if (key == u"Height") {
            geometry.setHeight(intValue(object, key));
        } else if (key == u"Align") {
            setAlign(widget, alignValue(value.toString()));
        } else if (key == u"TabOrder") {
            widget->setProperty(tabOrderProperty, intValue(object, key));
        } else if (key == u"Caption") {
            if (auto* button = qobject_cast<TButton*>(widget))
                button->setCaption(value.toString());
            else if (auto* panel = qobject_cast<TPanel*>(widget))
                panel->setCaption(value.toString());
            else
                layoutError(QStringLiteral("%1 has no caption").arg(name));
        } else if (key == u"TitleFont") {
            auto* grid = qobject_cast<TDBGrid*>(widget);
            if (grid == nullptr)
                layoutError(QStringLiteral("%1 has no title font").arg(name));
            grid->setTitleFont(fontValue(value));
        } else if (key == u"OnClick") {
            auto* button = qobject_cast<TButton*>(widget);
            const auto handler = handlers.notify.find(value.toString());
            if (button == nullptr || handler == handlers.notify.end())
                layoutError(QStringLiteral("cannot bind %1 to %2").arg(value.toString(), name));
            button->OnClick = handler->second;
        } else {
            layoutError(QStringLiteral("unknown setting %1 of %2").arg(key, name));
        }
    }
    widget->setGeometry(geometry);
    m_scaled.push_back(widget);
    for (const QJsonValue child : object.value(u"Children").toArray())
        readChild(child.toObject(), widget, handlers);
    widget->show();
}

void TForm::applyTabOrder()
{
    // Depth first: the children of each container in their stored order.
    std::vector<QWidget*> chain;
    std::function<void(QWidget*)> visit = [&](QWidget* container) {
        auto children = container->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        std::vector<QWidget*> ordered;
        for (QWidget* child : children)
            if (child->property(tabOrderProperty).isValid())
                ordered.push_back(child);
        std::stable_sort(ordered.begin(), ordered.end(), [](QWidget* a, QWidget* b) {
            return a->property(tabOrderProperty).toInt() < b->property(tabOrderProperty).toInt();
        });
        for (QWidget* child : ordered) {
            if (child->focusPolicy() & Qt::TabFocus)
                chain.push_back(child);
            visit(child);
        }
    };
    visit(this);
    for (std::size_t i = 1; i < chain.size(); ++i)
        QWidget::setTabOrder(chain[i - 1], chain[i]);
    m_firstTabStop = chain.empty() ? nullptr : chain.front();
}

void TForm::scaleLayout()
{
    const QFont measuredFont = font();
    m_measuredTextHeight = textHeightProbe() ? textHeightProbe()(measuredFont)
                                             : QFontMetrics(measuredFont).height();
    const int designed = m_designedTextHeight;
    const int measured = m_measuredTextHeight;
    if (designed > 0 && measured > 0 && designed != measured) {
        m_clientWidth = scaled(m_clientWidth, measured, designed);
        m_clientHeight = scaled(m_clientHeight, measured, designed);
        for (QWidget* widget : m_scaled) {
            const QRect g = widget->geometry();
            widget->setGeometry(scaled(g.left(), measured, designed), scaled(g.top(), measured, designed),
                                scaled(g.width(), measured, designed), scaled(g.height(), measured, designed));
        }
    }
    move(m_left, m_top);
    resize(m_clientWidth, m_clientHeight);
    alignControls(this);
}

void TForm::AfterConstruction()
{
    if (OnCreate)
        OnCreate(this);
}

bool TForm::CloseQuery()
{
    bool canClose = true;
    if (OnCloseQuery)
        OnCloseQuery(this, canClose);
    return canClose;
}

bool TForm::sessionCloseQuery(bool interactionAllowed) noexcept
{
    try {
        return CloseQuery();
    } catch (...) {
        if (interactionAllowed)
            showException(std::current_exception());
        return false;
    }
}

QPoint TForm::centredPosition(const QRect& screen, const QRect& desktop, const QSize& frame)
{
    QPoint place(screen.left() + (screen.width() - frame.width()) / 2,
                 screen.top() + (screen.height() - frame.height()) / 2);
    place.setX(std::max(place.x(), desktop.left()));
    place.setY(std::max(place.y(), desktop.top()));
    return place;
}

void TForm::closeEvent(QCloseEvent* event)
{
    bool canClose = false;
    guarded([&] { canClose = CloseQuery(); });
    if (canClose)
        event->accept();
    else
        event->ignore();
}

void TForm::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_placed)
        return;
    m_placed = true;
    // The first tab stop starts with the focus, as the tab order says.
    if (m_firstTabStop != nullptr && focusWidget() == nullptr)
        m_firstTabStop->setFocus(Qt::OtherFocusReason);
    if (m_position == TPosition::poDesigned)
        return;
    TApplication* app = TApplication::instance();
    TForm* mainForm = app != nullptr ? app->MainForm() : nullptr;
    QScreen* screen = this->screen();
    if (screen == nullptr)
        return;
    QRect area = screen->geometry();
    if (m_position == TPosition::poMainFormCenter && mainForm != nullptr && mainForm != this
        && mainForm->isVisible())
        area = mainForm->frameGeometry();
    move(centredPosition(area, screen->virtualGeometry(), frameGeometry().size()));
}

void TForm::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    alignControls(this);
}

} // namespace ui
