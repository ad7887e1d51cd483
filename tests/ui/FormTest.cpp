/*
 * Builds ui::TForm objects from a JSON layout and checks settings, handler binding, alignment,
 * scaling, tab order and closing. TestForm creates its widgets, registers them by name and class,
 * and then has readLayout match the JSON against them; its handlers only count calls in public
 * fields, which the tests read and steer. Each test starts from its own copy of the stored layout,
 * so it can alter one setting freely. Broken layouts must make the constructor throw. The last
 * test runs in a child process, because it needs an application whose main form fails and which
 * then ends.
 */
#include <initializer_list>
#include <span>
#include <stdexcept>

#include <QApplication>
#include <QFontMetrics>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include "ui/ErrorReport.h"
#include "ui/TApplication.h"
#include "ui/TButton.h"
#include "ui/TDBGrid.h"
#include "ui/TForm.h"
#include "ui/TPanel.h"

namespace {

// The tests address components by position: Grid is 0, Strip is 1, Source is 2, and Go is child 0
// of Strip. TextHeight 13 is the base for scaling, so a measured height of 13 leaves every stored
// number as it is.
const char* const layoutText = R"({
    "Object": "Form9", "Class": "TForm9", "Caption": "Form9",
    "ClientWidth": 300, "ClientHeight": 200, "Left": 10, "Top": 20,
    "Position": "poDesigned", "TextHeight": 13,
    "Font": {"Name": "Tahoma", "Height": -11},
    "OnCreate": "FormCreate", "OnCloseQuery": "FormCloseQuery",
    "Children": [
        {"Object": "Grid", "Class": "TDBGrid", "Left": 0, "Top": 30, "Width": 300, "Height": 170,
         "Align": "alClient", "TabOrder": 0},
        {"Object": "Strip", "Class": "TPanel", "Left": 0, "Top": 0, "Width": 300, "Height": 30,
         "Align": "alTop", "TabOrder": 1, "Children": [
            {"Object": "Go", "Class": "TButton", "Left": 5, "Top": 3, "Width": 60, "Height": 24,
             "Caption": "Go", "TabOrder": 0, "OnClick": "GoClick"}]},
        {"Object": "Source", "Class": "TDataSource"}
    ]})";

QJsonObject storedLayout() { return QJsonDocument::fromJson(layoutText).object(); }

// A form whose layout the test supplies, with handlers that record what happened.
class TestForm : public ui::TForm {
public:
    // The order matters: the names and handlers the layout refers to have to be registered before
    // readLayout looks them up. The counters already have their initial values here, since members
    // are initialised before the constructor's body.
    explicit TestForm(const QJsonObject& root)
    {
        grid = new ui::TDBGrid(this);
        strip = new ui::TPanel(this);
        // The button's parent is the panel, as in the nesting of the layout, so its stored
        // position is relative to the panel.
        go = new ui::TButton(strip);
        registerComponent(QStringLiteral("Grid"), QStringLiteral("TDBGrid"), grid);
        registerComponent(QStringLiteral("Strip"), QStringLiteral("TPanel"), strip);
        registerComponent(QStringLiteral("Go"), QStringLiteral("TButton"), go);
        // Registered without a widget, as a component that has no visual part.
        registerComponent(QStringLiteral("Source"), QStringLiteral("TDataSource"));
        ui::FormHandlers handlers;
        handlers.notify[QStringLiteral("FormCreate")] = [this](QObject*) { ++created; };
        handlers.notify[QStringLiteral("GoClick")] = [this](QObject*) { ++clicked; };
        handlers.closeQuery[QStringLiteral("FormCloseQuery")] = [this](QObject*, bool& canClose) {
            // Counted before the throw, so that a question answered by an exception is included.
            ++asked;
            if (throwOnClose)
                throw std::runtime_error("cannot close");
            canClose = allowClose;
        };
        // Throws for a layout it refuses. The exception leaves the constructor, and the finished
        // TForm base then deletes the child widgets.
        readLayout(root, handlers);
    }

    // Owned by their Qt parents; the form never deletes them itself.
    ui::TDBGrid* grid;
    ui::TPanel* strip;
    ui::TButton* go;
    int created = 0;
    int clicked = 0;
    int asked = 0;
    bool allowClose = true;
    bool throwOnClose = false;
};

class FormTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_previous =
            ui::setErrorReporter([this](const QString&, const QString& message) { reports.push_back(message); });
    }
    void TearDown() override { ui::setErrorReporter(m_previous); }

    std::vector<QString> reports;

private:
    ui::ErrorReporter m_previous;
};

TEST_F(FormTest, ReadsSettingsAndBindsHandlersByName)
{
    TestForm form(storedLayout());
    EXPECT_EQ(form.Caption(), QStringLiteral("Form9"));
    EXPECT_EQ(form.go->Caption(), QStringLiteral("Go"));
    EXPECT_EQ(form.go->parentWidget(), form.strip);
    EXPECT_EQ(form.font().family(), QFont(QStringLiteral("Tahoma")).family());
    // A negative stored Height is taken as a size in pixels, so -11 becomes 11.
    EXPECT_EQ(form.font().pixelSize(), 11);
    // OnCreate is bound while the layout is read but runs only from AfterConstruction, so the
    // count is still zero here.
    EXPECT_EQ(form.created, 0);
    form.AfterConstruction();
    EXPECT_EQ(form.created, 1);
    form.go->Click();
    EXPECT_EQ(form.clicked, 1);
}

TEST_F(FormTest, AlignedChildrenFollowTheClientArea)
{
    // Fixes the measured height at the stored 13, so that the geometry does not depend on the
    // fonts of the machine. The probe is needed only while the constructor lays out the form, and
    // is put back straight after.
    const auto previous = ui::TForm::setTextHeightProbe([](const QFont&) { return 13; });
    TestForm form(storedLayout());
    ui::TForm::setTextHeightProbe(previous);
    EXPECT_EQ(form.size(), QSize(300, 200));
    EXPECT_EQ(form.strip->geometry(), QRect(0, 0, 300, 30));
    // The strip takes 30 from the top and the grid gets the rest: 200 - 30 = 170, and after the
    // resize below 90 - 30 = 60.
    EXPECT_EQ(form.grid->geometry(), QRect(0, 30, 300, 170));
    // Qt delivers resize events at once only to a visible widget; for a hidden one they wait until
    // it is shown.
    form.show();
    form.resize(500, 90);
    EXPECT_EQ(form.strip->geometry(), QRect(0, 0, 500, 30));
    // The button has no alignment, so it keeps its place when the strip grows wider.
    EXPECT_EQ(form.go->geometry(), QRect(5, 3, 60, 24));
    EXPECT_EQ(form.grid->geometry(), QRect(0, 30, 500, 60));
    // Smaller than the strip: the client part shrinks to nothing, never below.
    form.resize(100, 20);
    EXPECT_EQ(form.grid->geometry().height(), 0);
}

TEST_F(FormTest, CloseIsAskedAndARefusalKeepsTheWindowOpen)
{
    TestForm form(storedLayout());
    form.show();
    form.allowClose = false;
    EXPECT_FALSE(form.close());
    EXPECT_TRUE(form.isVisible());
    // Replaces the polite refusal by an exception, which must also keep the window open but,
    // unlike a refusal, is reported.
    form.throwOnClose = true;
    EXPECT_FALSE(form.close());
    EXPECT_TRUE(form.isVisible());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], QStringLiteral("cannot close"));
    form.throwOnClose = false;
    form.allowClose = true;
    EXPECT_TRUE(form.close());
    // One question for each close(): refused, failed, allowed.
    EXPECT_EQ(form.asked, 3);
}

TEST_F(FormTest, SessionEndIsAskedThroughCloseQuery)
{
    TestForm form(storedLayout());
    // The argument says whether the user may be shown anything. It affects only the report of a
    // failure: the same throwing handler gives no report with false and one with true, and refuses
    // both times.
    EXPECT_TRUE(form.sessionCloseQuery(false));
    form.allowClose = false;
    EXPECT_FALSE(form.sessionCloseQuery(true));
    form.throwOnClose = true;
    // Without interaction the failure still refuses, but nothing is shown.
    EXPECT_FALSE(form.sessionCloseQuery(false));
    EXPECT_TRUE(reports.empty());
    EXPECT_FALSE(form.sessionCloseQuery(true));
    EXPECT_EQ(reports.size(), 1u);
}

TEST_F(FormTest, ScalesTheStoredLayoutByTheMeasuredTextHeight)
{
    // Twice the stored 13, so every coordinate doubles. The grid then gets 400 - 60 = 340.
    const auto previous = ui::TForm::setTextHeightProbe([](const QFont&) { return 26; });
    TestForm form(storedLayout());
    ui::TForm::setTextHeightProbe(previous);
    EXPECT_EQ(form.measuredTextHeight(), 26);
    EXPECT_EQ(form.size(), QSize(600, 400));
    EXPECT_EQ(form.strip->geometry(), QRect(0, 0, 600, 60));
    EXPECT_EQ(form.go->geometry(), QRect(10, 6, 120, 48));
    EXPECT_EQ(form.grid->geometry(), QRect(0, 60, 600, 340));
}

TEST_F(FormTest, ALargerFontMeasuresTallerAndScalesTheLayoutByItsOwnHeight)
{
    QJsonObject root = storedLayout();
    // toObject() returns a copy, so the changed font has to be written back into the root.
    QJsonObject font = root.value(u"Font").toObject();
    font[u"Height"] = -22;
    root[u"Font"] = font;
    TestForm form(root);
    QFont requested(QStringLiteral("Tahoma"));
    requested.setPixelSize(22);
    // Measured here with the same font request as the layout's, because the height depends on
    // which font the machine supplies for it.
    const int h = QFontMetrics(requested).height();
    // At 13 the scaled layout would equal the stored one and the checks below would prove nothing.
    ASSERT_GT(h, 13);
    EXPECT_EQ(form.measuredTextHeight(), h);
    // Adding 6, half of 13 rounded down, before the integer division rounds to the nearest pixel.
    // With h = 27 the button's height of 24 gives 648 / 13 = 49.8, and (648 + 6) / 13 yields 50.
    EXPECT_EQ(form.size(), QSize((300 * h + 6) / 13, (200 * h + 6) / 13));
    EXPECT_EQ(form.go->geometry(), QRect((5 * h + 6) / 13, (3 * h + 6) / 13, (60 * h + 6) / 13, (24 * h + 6) / 13));
}

TEST_F(FormTest, TabOrderFollowsTheStoredOrderDepthFirst)
{
    TestForm form(storedLayout());
    std::vector<QWidget*> stops;
    QWidget* widget = &form;
    // The focus chain is a ring through all the widgets of the window, including those that cannot
    // take focus, so the walk ends on returning to the form and the policy filters the stops.
    do {
        if (widget->focusPolicy() & Qt::TabFocus)
            stops.push_back(widget);
        widget = widget->nextInFocusChain();
    } while (widget != &form);
    // Grid has tab order 0. Strip comes next but is no stop itself, so its child Go follows.
    EXPECT_EQ(stops, (std::vector<QWidget*>{form.grid, form.go}));
    form.show();
    // A focus widget exists only in an active window, and activation arrives asynchronously.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    EXPECT_EQ(QApplication::focusWidget(), form.grid);
}

struct BrokenLayout {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*mutate)(QJsonObject& root);
};

// Sets one setting of a component, found by its place among the children at each level.
void setSetting(QJsonObject& object, std::span<const int> path, const QString& key, const QJsonValue& value)
{
    if (path.empty()) {
        object[key] = value;
        return;
    }
    // Qt's JSON containers are values: toArray() and toObject() return copies. Each level
    // therefore changes its copy and stores it back on the way out, or the change would be lost.
    // For the path {1, 0}, Go is changed, put back into Strip's children, and Strip into the
    // root's. Each index must name an existing child.
    QJsonArray children = object.value(u"Children").toArray();
    QJsonObject child = children[path.front()].toObject();
    setSetting(child, path.subspan(1), key, value);
    children[path.front()] = child;
    object[u"Children"] = children;
}

// Lets the table write a path as {1, 0}, which does not convert to a span by itself. The span
// refers to the list's own storage, which lasts until the call returns.
void setSetting(QJsonObject& root, std::initializer_list<int> path, const char16_t* key, const QJsonValue& value)
{
    setSetting(root, std::span<const int>(path.begin(), path.size()), QString::fromUtf16(key), value);
}

class BrokenLayoutTest : public ::testing::TestWithParam<BrokenLayout> { };

TEST_P(BrokenLayoutTest, IsRefusedWithAClearError)
{
    QJsonObject root = storedLayout();
    GetParam().mutate(root);
    try {
        TestForm form(root);
        // Reached only when the constructor did not throw.
        FAIL() << "the layout was accepted";
    } catch (const std::runtime_error& e) {
        // The prefix shows that the refusal came from reading the layout and not from some other
        // runtime_error.
        EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(u"Stored layout: ")) << e.what();
    }
}

// Each case changes one setting of a layout that is otherwise accepted, so the refusal can only
// come from that change.
INSTANTIATE_TEST_SUITE_P(
    Layouts, BrokenLayoutTest,
    ::testing::Values(
        BrokenLayout{"UnknownFormSetting", [](QJsonObject& r) { r[u"Colour"] = 1; }},
        BrokenLayout{"MissingHandler", [](QJsonObject& r) { r[u"OnCreate"] = QStringLiteral("Nope"); }},
        BrokenLayout{"NumberAsText", [](QJsonObject& r) { r[u"ClientWidth"] = QStringLiteral("300"); }},
        BrokenLayout{"UnknownComponent",
                     [](QJsonObject& r) { setSetting(r, {0}, u"Object", QStringLiteral("Grid2")); }},
        BrokenLayout{"WrongClass", [](QJsonObject& r) { setSetting(r, {0}, u"Class", QStringLiteral("TPanel")); }},
        BrokenLayout{"UnknownAlignment",
                     [](QJsonObject& r) { setSetting(r, {0}, u"Align", QStringLiteral("alMiddle")); }},
        BrokenLayout{"SettingOfAnotherKindOfControl",
                     [](QJsonObject& r) { setSetting(r, {0}, u"Caption", QStringLiteral("Grid")); }},
        BrokenLayout{"ClickOnAPanel",
                     [](QJsonObject& r) { setSetting(r, {1}, u"OnClick", QStringLiteral("GoClick")); }},
        BrokenLayout{"MissingClickHandler",
                     [](QJsonObject& r) {
                         // The path leads to Go inside Strip, where OnClick itself is allowed, so
                         // only the missing handler name is wrong.
                         setSetting(r, {1, 0}, u"OnClick", QStringLiteral("Nope"));
                     }},
        BrokenLayout{"SettingOnANonVisualComponent", [](QJsonObject& r) { setSetting(r, {2}, u"Enabled", false); }}),
    [](const auto& info) { return std::string(info.param.name); });

struct Centring {
    const char* name;
    QRect screen;
    QRect desktop;
    QSize frame;
    QPoint expected;
};

class CentringTest : public ::testing::TestWithParam<Centring> { };

TEST_P(CentringTest, CentresAndKeepsTheCornerOnTheDesktop)
{
    const Centring& c = GetParam();
    // Called without a form, so the arithmetic can be tested for screens this machine does not
    // have.
    EXPECT_EQ(ui::TForm::centredPosition(c.screen, c.desktop, c.frame), c.expected);
}

// The position is the screen's origin plus half the space left over: 1920 + (1280 - 400) / 2 =
// 2360 on the second screen. A frame larger than the screen gives a negative space, and the corner
// is then held at the desktop's edge: -1280 + (1280 - 1400) / 2 = -1340 becomes -1280.
INSTANTIATE_TEST_SUITE_P(
    Screens, CentringTest,
    ::testing::Values(
        Centring{"Fits", {0, 0, 800, 600}, {0, 0, 800, 600}, {404, 266}, {198, 167}},
        Centring{"SecondScreen", {1920, 0, 1280, 1024}, {0, 0, 3200, 1080}, {400, 300}, {2360, 362}},
        Centring{"WiderThanTheScreen", {0, 0, 800, 600}, {0, 0, 800, 600}, {1000, 700}, {0, 0}},
        Centring{"DesktopStartsLeftOfZero", {-1280, 0, 1280, 1024}, {-1280, 0, 3200, 1080}, {1400, 300}, {-1280, 362}}),
    [](const auto& info) { return std::string(info.param.name); });

// A form whose creation handler fails: the program reports it and ends without a window.
class FailingForm : public TestForm {
public:
    FailingForm()
        : TestForm(storedLayout())
    {
        // Assigned after the base constructor has read the layout, so it replaces the counting
        // handler bound there.
        OnCreate = [](QObject*) { throw std::runtime_error("no provider"); };
    }
};

TEST(ApplicationEntry, FailureWhileCreatingTheMainFormEndsTheProgramWithoutAWindow)
{
    // In this style the child process runs the test program again from the start instead of
    // continuing from a fork, which suits a program that may already have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child ends with 0 only if every condition holds: no form was handed back, the
    // application is terminated without a main form, Run() returns 1, there is exactly one report,
    // and no top-level widget is left. Any other outcome gives 3 and fails the test. The replaced
    // reporter needs no restoring, since it exists only in the child.
    EXPECT_EXIT(
        {
            std::vector<QString> reports;
            ui::setErrorReporter([&](const QString&, const QString& m) { reports.push_back(m); });
            auto* app = ui::TApplication::instance();
            FailingForm* form = nullptr;
            app->CreateForm(form);
            const bool ok = form == nullptr && app->Terminated() && app->MainForm() == nullptr && app->Run() == 1 &&
                            reports.size() == 1 && reports[0] == QStringLiteral("no provider") &&
                            QApplication::topLevelWidgets().isEmpty();
            // No exit handlers: the application object is never torn down here.
            std::_Exit(ok ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
