/*
 * Checks that the running application uses Qt's offscreen platform, needing no display.
 */
#include <QGuiApplication>
#include <gtest/gtest.h>

TEST(GuiTestMain, RunsOnTheOffscreenPlatform)
{
    EXPECT_EQ(QGuiApplication::platformName(), QStringLiteral("offscreen"));
}
