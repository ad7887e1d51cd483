/*
 * Runs the linked tests under one plain QApplication.
 */
#include <QApplication>
#include <gtest/gtest.h>

#include "OffscreenPlatform.h"

int main(int argc, char** argv)
{
    // QApplication's constructor reads the platform variable this sets.
    selectOffscreenPlatform();
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
