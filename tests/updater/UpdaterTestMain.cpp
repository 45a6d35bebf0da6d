// main() for the updater tests: the window needs a widget application.
#include "UtilLog.h"

#include <QApplication>
#include <gtest/gtest.h>

const char c_szLogPrefix[] = "log_test";

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
