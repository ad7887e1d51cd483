#include <gtest/gtest.h>

#include "OffscreenPlatform.h"
#include "ui/TApplication.h"

// Tests of the application boundary need the real application object, not a plain
// QApplication: its notify() is what reports exceptions.
int main(int argc, char** argv)
{
    selectOffscreenPlatform();
    ::testing::InitGoogleTest(&argc, argv);
    ui::TApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
