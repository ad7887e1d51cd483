#include <cstdlib>

#include <gtest/gtest.h>

#include "ui/TApplication.h"

// Tests of the application boundary need the real application object, not a plain
// QApplication: its notify() is what reports exceptions.
int main(int argc, char** argv)
{
    // ctest's discovery runs the binary without the tests' environment.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::testing::InitGoogleTest(&argc, argv);
    ui::TApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
