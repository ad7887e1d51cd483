#include "ui/TForm.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include <QCloseEvent>
#include <QFontMetrics>
#include <QJsonObject>
#include <QScreen>
#include <QTimerEvent>
#include <QWindow>

#include "LayoutReader.h"
#include "ui/ErrorReport.h"
#include "ui/TApplication.h"
#include "ui/TControlAlign.h"
#include "ui/UserInteraction.h"

namespace ui {

namespace {

TForm::TextHeightProbe& textHeightProbe()
{
    // One probe shared by all forms; while it is empty, scaleLayout measures with QFontMetrics.
    static TForm::TextHeightProbe probe;
    return probe;
}

// Scales a stored length the way the layout was designed to grow: rounded to the nearest pixel.
int scaled(int value, int measured, int designed)
{
    // Widened before multiplying so the product cannot overflow int. Half the divisor is added
    // away from zero: 101 scaled from 13 to 15 gives (1515 + 6) / 13 = 117, and -101 gives -117.
    // The caller must pass a positive designed.
    const long long product = static_cast<long long>(value) * measured;
    const long long half = designed / 2;
    return static_cast<int>(product >= 0 ? (product + half) / designed : (product - half) / designed);
}

} // namespace

TForm::TForm(QWidget* parent)
    : QWidget(parent)
{
}

TForm::~TForm()
{
    // Bound controls hold pointers to the non-visual components: the widgets go first.
    const auto children = findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (QWidget* child : children)
        delete child;
    // Popped from the back, so the component added last goes first.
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
    m_components[name] = FormComponent{className, widget};
}

void TForm::registerComponent(const QString& name, const QString& className)
{
    m_components[name] = FormComponent{className, nullptr};
}

void TForm::readLayout(const QString& resourcePath, const FormHandlers& handlers)
{
    readLayout(LayoutReader::load(resourcePath), handlers);
}

void TForm::readLayout(const QJsonObject& root, const FormHandlers& handlers)
{
    FormLayout layout;
    layout.placement = m_placement;
    LayoutReader(m_components, handlers).read(root, *this, layout);
    m_placement = layout.placement;
    // A handler set earlier stays unless this layout supplies one.
    if (layout.onCreate)
        OnCreate = std::move(layout.onCreate);
    if (layout.onCloseQuery)
        OnCloseQuery = std::move(layout.onCloseQuery);
    m_scaled.insert(m_scaled.end(), layout.placed.begin(), layout.placed.end());
    m_firstTabStop = layout.firstTabStop;
    scaleLayout();
}

void TForm::scaleLayout()
{
    const QFont measuredFont = font();
    m_measuredTextHeight = textHeightProbe() ? textHeightProbe()(measuredFont) : QFontMetrics(measuredFont).height();
    const int designed = m_placement.textHeight;
    const int measured = m_measuredTextHeight;
    if (designed > 0 && measured > 0 && designed != measured) {
        m_placement.clientWidth = scaled(m_placement.clientWidth, measured, designed);
        m_placement.clientHeight = scaled(m_placement.clientHeight, measured, designed);
        for (QWidget* widget : m_scaled) {
            const QRect g = widget->geometry();
            widget->setGeometry(scaled(g.left(), measured, designed), scaled(g.top(), measured, designed),
                                scaled(g.width(), measured, designed), scaled(g.height(), measured, designed));
        }
    }
    move(m_placement.left, m_placement.top);
    resize(m_placement.clientWidth, m_placement.clientHeight);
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
        std::optional<WithoutUserInteraction> quiet;
        if (!interactionAllowed)
            quiet.emplace();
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
    // Keeps the top left corner reachable when the frame is larger than the area: 2000 wide on a
    // 1920 screen at 0 gives -40, moved to 0.
    place.setX(std::max(place.x(), desktop.left()));
    place.setY(std::max(place.y(), desktop.top()));
    return place;
}

void TForm::closeEvent(QCloseEvent* event)
{
    // Starts false, so a handler that throws leaves the form open.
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
    if (m_placement.position == TPosition::poDesigned)
        return;
    TApplication* app = TApplication::instance();
    TForm* mainForm = app != nullptr ? app->MainForm() : nullptr;
    QScreen* screen = this->screen();
    if (screen == nullptr)
        return;
    m_centreOn = screen->geometry();
    if (m_placement.position == TPosition::poMainFormCenter && mainForm != nullptr && mainForm != this &&
        mainForm->isVisible())
        m_centreOn = mainForm->frameGeometry();
    centre();
    // Under a window manager the frame comes after the window is shown (on Windows it is known
    // already): until it has, the frame's size is the client area's. Once it is known, the
    // frame is centred again, unless the window has been moved meanwhile.
    m_frameWait.start();
    m_frameCheck.start(20, this);
}

QMargins TForm::windowFrame() const
{
    // Asked of the window itself: the widget's own figure of its frame is refreshed only when
    // the window moves, and a frame that comes around it where it is does not move it.
    return windowHandle() != nullptr ? windowHandle()->frameMargins() : QMargins();
}

void TForm::centre()
{
    const QScreen* screen = this->screen();
    const QMargins frame = windowFrame();
    m_centredFrame = size().grownBy(frame);
    const QPoint at =
        centredPosition(m_centreOn, screen != nullptr ? screen->virtualGeometry() : m_centreOn, m_centredFrame);
    // The client area's place, the frame's own being what it is around it.
    m_clientAt = at + QPoint(frame.left(), frame.top());
    setGeometry(QRect(m_clientAt, size()));
}

void TForm::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != m_frameCheck.timerId()) {
        QWidget::timerEvent(event);
        return;
    }
    constexpr qint64 kFrameWaitMs = 2000;
    // The frame comes around the client area where it is; the client area moved otherwise.
    if (geometry().topLeft() != m_clientAt || m_frameWait.elapsed() > kFrameWaitMs) {
        m_frameCheck.stop(); // moved by someone else, or no frame is coming
        return;
    }
    if (size().grownBy(windowFrame()) != m_centredFrame) {
        m_frameCheck.stop();
        centre();
    }
}

void TForm::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    alignControls(this);
}

} // namespace ui
