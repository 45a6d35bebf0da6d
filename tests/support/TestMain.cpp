// main() for test programs that need a Qt core application object.
#include <QCoreApplication>
#include <gtest/gtest.h>

// extern: a namespace-scope const would otherwise stay local to this file.
extern const char c_szLogPrefix[];
const char c_szLogPrefix[] = "log_test";

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
