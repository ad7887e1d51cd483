#pragma once
// A form: a top-level window built from a stored layout. The layout names the form's
// components and their settings; it was designed at a text height, and the form scales it
// by the text height measured with its own font.
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <QBasicTimer>
#include <QElapsedTimer>
#include <QRect>
#include <QString>
#include <QWidget>

class QJsonObject;

namespace ui {

enum class TPosition { poDesigned, poScreenCenter, poMainFormCenter };

using TNotifyEvent = std::function<void(QObject* Sender)>;
using TCloseQueryEvent = std::function<void(QObject* Sender, bool& CanClose)>;

// The handlers a form offers to its layout, by name.
struct FormHandlers {
    std::map<QString, TNotifyEvent> notify;
    std::map<QString, TCloseQueryEvent> closeQuery;
};

// Where a form's layout puts it and how large, at the text height it was designed with.
struct FormPlacement {
    int left = 0;
    int top = 0;
    int clientWidth = 0;
    int clientHeight = 0;
    TPosition position = TPosition::poDesigned;
    int textHeight = 0;
};

// A component a form offers to its layout: its class as the layout names it, and its widget
// (none for a non-visual component).
struct FormComponent {
    QString className;
    QWidget* widget = nullptr;
};

class TForm : public QWidget {
    Q_OBJECT
public:
    explicit TForm(QWidget* parent = nullptr);
    ~TForm() override;

    QString Caption() const { return windowTitle(); }
    void setCaption(const QString& caption) { setWindowTitle(caption); }
    int ClientWidth() const { return width(); }
    int ClientHeight() const { return height(); }
    // The position stored in the layout; Position decides whether it is used.
    int Left() const { return m_placement.left; }
    int Top() const { return m_placement.top; }
    TPosition Position() const { return m_placement.position; }
    void setPosition(TPosition position) { m_placement.position = position; }

    // The text heights the layout was designed with and the one measured at creation.
    int designedTextHeight() const { return m_placement.textHeight; }
    int measuredTextHeight() const { return m_measuredTextHeight; }

    TNotifyEvent OnCreate;
    TCloseQueryEvent OnCloseQuery;

    // Runs OnCreate once the form and its components exist. Exceptions pass to the caller.
    void AfterConstruction();
    // Asks OnCloseQuery whether the form may close; CanClose starts true. Exceptions pass to
    // the caller, which treats them as a refusal.
    bool CloseQuery();
    // The desktop session is ending: whether it may, by CloseQuery. A failure is a refusal,
    // reported only when the session manager lets the program interact with the user; without
    // that, CloseQuery runs without user interaction (see ui/UserInteraction.h), so what would
    // ask the user takes its unattended course.
    bool sessionCloseQuery(bool interactionAllowed) noexcept;

    // Where the form goes when first shown: its stored place, or centred on `screen` and
    // kept right of and below the desktop's top-left corner.
    static QPoint centredPosition(const QRect& screen, const QRect& desktop, const QSize& frame);

    // The measured text height of a font, in logical pixels. Tests replace the probe to
    // simulate other systems; an empty function restores the real measurement.
    using TextHeightProbe = std::function<int(const QFont&)>;
    static TextHeightProbe setTextHeightProbe(TextHeightProbe probe);

protected:
    // A component the layout may name. Widgets are reparented as the layout says; other
    // components are only checked against their class.
    void registerComponent(const QString& name, const QString& className, QWidget* widget);
    void registerComponent(const QString& name, const QString& className);
    // Keeps a non-visual component alive as long as the form; released after the widgets.
    template <class T> T* own(std::unique_ptr<T> component)
    {
        T* raw = component.get();
        m_owned.push_back(std::shared_ptr<void>(std::move(component)));
        return raw;
    }

    // Applies a stored layout: settings of the form and of each named component, handlers
    // bound by name, tab order, then the scaling. Throws std::runtime_error when the layout
    // does not fit the form.
    //
    // A layout is a JSON object for the form: "Object" (its name), "Class", its settings
    // (Caption, ClientWidth, ClientHeight, Left, Top, Position, Color, Font, PixelsPerInch,
    // TextHeight, OnCreate, OnCloseQuery) and "Children", an array of objects of the same
    // shape for the components it owns, nested as the controls are parented. A control's
    // settings are Left, Top, Width, Height, Align, TabOrder, Caption, TitleFont, OnClick;
    // lengths are at the layout's TextHeight. A font is {Name, Height (negative: pixels of
    // the characters), Color, Charset, Style: [fsBold, ...]}. Unknown settings are refused,
    // so a typo never passes silently.
    void readLayout(const QString& resourcePath, const FormHandlers& handlers);
    void readLayout(const QJsonObject& root, const FormHandlers& handlers);

    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    void scaleLayout();
    // Moves the frame to the centre of m_centreOn, by the frame's size as now known.
    void centre();
    // The frame the window has now around its client area.
    QMargins windowFrame() const;

    std::map<QString, FormComponent> m_components;
    std::vector<std::shared_ptr<void>> m_owned;
    std::vector<QWidget*> m_scaled; // widgets whose stored geometry the scaling adjusts
    FormPlacement m_placement;
    int m_measuredTextHeight = 0;
    QWidget* m_firstTabStop = nullptr;
    bool m_placed = false;
    // Centring on first show: on what, where the frame went and at what size, and the wait for
    // the frame a window manager adds.
    QRect m_centreOn;
    QPoint m_clientAt;
    QSize m_centredFrame;
    QBasicTimer m_frameCheck;
    QElapsedTimer m_frameWait;
};

} // namespace ui
