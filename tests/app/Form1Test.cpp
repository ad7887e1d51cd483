#include <QElapsedTimer>
#include <QFontMetrics>
#include <QScreen>
#include <QWindow>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include "Unit1.h"

namespace {

// The layout is designed at a text height of 13; the probe stands in for systems whose
// font measures otherwise.
class Form1Layout : public ::testing::TestWithParam<int> { };

int scaled(int value, int textHeight) { return (value * textHeight + 6) / 13; }

TEST_P(Form1Layout, IsTheStoredLayoutScaledByTheMeasuredTextHeight)
{
    const int h = GetParam();
    const auto previous = ui::TForm::setTextHeightProbe([h](const QFont&) { return h; });
    TForm1 form;
    ui::TForm::setTextHeightProbe(previous);
    form.show();
    EXPECT_EQ(form.Caption(), QStringLiteral("Form1"));
    EXPECT_EQ(form.size(), QSize(scaled(404, h), scaled(266, h)));
    EXPECT_EQ(form.Panel1->geometry(), QRect(0, 0, scaled(404, h), scaled(33, h)));
    EXPECT_EQ(form.Button1->geometry(), QRect(scaled(9, h), scaled(4, h), scaled(75, h), scaled(25, h)));
    EXPECT_EQ(form.Button1->parentWidget(), form.Panel1);
    EXPECT_EQ(form.Button1->Caption(), QStringLiteral("Button1"));
    EXPECT_TRUE(form.Panel1->Caption().isEmpty());
    EXPECT_EQ(form.DBGrid1->geometry(), QRect(0, scaled(33, h), scaled(404, h), scaled(266, h) - scaled(33, h)));
}

INSTANTIATE_TEST_SUITE_P(TextHeights, Form1Layout, ::testing::Values(13, 16, 26),
                         [](const auto& info) { return "Height" + std::to_string(info.param); });

TEST(Form1, MeasuresTheRequestedFontInLogicalPixels)
{
    TForm1 form;
    QFont requested(QStringLiteral("Tahoma"));
    requested.setPixelSize(11);
    const int measured = QFontMetrics(requested).height();
    EXPECT_EQ(form.measuredTextHeight(), measured);
    EXPECT_EQ(form.designedTextHeight(), 13);
    EXPECT_EQ(form.ClientWidth(), scaled(404, measured));
    EXPECT_EQ(form.DBGrid1->TitleFont().pixelSize(), 11);
    EXPECT_FALSE(form.windowIcon().isNull());
}

TEST(Form1, IsCentredOnTheScreenWhenFirstShown)
{
    TForm1 form;
    EXPECT_EQ(form.Left(), 384);
    EXPECT_EQ(form.Top(), 178);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // Under a window manager (see CMakeLists.txt) the frame it draws is what is centred, the
    // title bar and the borders with the client area: it comes once the window is shown.
    const auto waitFor = [](const auto& done, int ms) {
        QElapsedTimer waited;
        waited.start();
        while (!done() && waited.elapsed() < ms)
            QTest::qWait(10);
        return done();
    };
    // The frame as the platform reports it now (the widget's own figure lags until it moves).
    const auto frame = [&] { return form.geometry().marginsAdded(form.windowHandle()->frameMargins()); };
    if (qEnvironmentVariableIsSet("HV_WINDOW_MANAGER")) {
        ASSERT_TRUE(waitFor([&] { return frame() != form.geometry(); }, 5000)) << "no window manager framed the window";
    }
    const QRect screen = form.screen()->geometry();
    const auto offCentre = [&] {
        const QPoint off = frame().center() - screen.center();
        return std::max(std::abs(off.x()), std::abs(off.y()));
    };
    EXPECT_TRUE(waitFor([&] { return offCentre() <= 1; }, 3000))
        << "the frame " << frame().x() << "," << frame().y() << " " << frame().width() << "x" << frame().height()
        << " is off the screen's centre by " << offCentre();
}

// The tab order is the grid, then the button. With two stops Tab from either goes to the
// other whichever comes first, so the order shows in which one has the focus when the
// window opens; the steps then show that nothing else is a stop and both keys move on.
TEST(Form1, TabOrderIsTheGridThenTheButton)
{
    TForm1 form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    ASSERT_EQ(QApplication::focusWidget(), form.DBGrid1) << "the first tab stop is not the grid";

    // A key goes where the focus is, as the keyboard's would; the answer is where it went.
    const auto press = [](Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        if (QWidget* focused = QApplication::focusWidget())
            QTest::keyClick(focused, key, modifiers);
        return QApplication::focusWidget();
    };
    EXPECT_EQ(press(Qt::Key_Tab), form.Button1);
    EXPECT_EQ(press(Qt::Key_Tab), form.DBGrid1);
    form.Button1->setFocus();
    EXPECT_EQ(press(Qt::Key_Backtab, Qt::ShiftModifier), form.DBGrid1);
    EXPECT_EQ(press(Qt::Key_Backtab, Qt::ShiftModifier), form.Button1);
}

TEST(Form1, EnlargingGrowsOnlyTheGrid)
{
    const auto previous = ui::TForm::setTextHeightProbe([](const QFont&) { return 13; });
    TForm1 form;
    ui::TForm::setTextHeightProbe(previous);
    form.show();
    form.resize(700, 500);
    EXPECT_EQ(form.Panel1->geometry(), QRect(0, 0, 700, 33));
    EXPECT_EQ(form.Button1->geometry(), QRect(9, 4, 75, 25));
    EXPECT_EQ(form.DBGrid1->geometry(), QRect(0, 33, 700, 467));
}

TEST(Form1, CreationLinksTheComponents)
{
    TForm1 form;
    EXPECT_EQ(form.DBGrid1->DataSource(), nullptr);
    form.AfterConstruction();
    EXPECT_FALSE(form.ADOConnection1->Connected());
    EXPECT_FALSE(form.ADOConnection1->LoginPrompt());
    EXPECT_EQ(form.ADOQuery1->Connection(), form.ADOConnection1);
    EXPECT_EQ(form.DataSource1->DataSet(), form.ADOQuery1);
    EXPECT_EQ(form.DBGrid1->DataSource(), form.DataSource1);
    EXPECT_EQ(form.ADOQuery1->SQL().Count(), 0);
    EXPECT_EQ(form.ADOQuery1->parameterCount(), 0);
}

TEST(Form1, ClosesBeforeAnyLoadWithoutAsking)
{
    TForm1 form;
    form.AfterConstruction();
    form.show();
    EXPECT_TRUE(form.close());
    EXPECT_FALSE(form.ADOQuery1->Active());
    EXPECT_FALSE(form.ADOConnection1->Connected());
}

} // namespace
