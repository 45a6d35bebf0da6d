// --help and --version of the service, the only options it has: answered
// before anything else runs, so the install directory stays untouched.
#include "TestSupport.h"

#include <QDir>
#include <gtest/gtest.h>

using namespace velqortest;

TEST(CommandLine, MonitorAnswersHelpAndVersionAndStartsNothing)
{
    const QByteArray baVersion = "printer-monitor (velqor-printer) " VELQOR_VERSION "\n";
    const struct
    {
        QStringList listArgs;
        QByteArray baOutHas;
    } c_stCases[] = {
        {{"--help"}, "Usage: printer-monitor\n"},
        {{"--version"}, baVersion},
        {{"extra", "--help"}, "It takes no options"},
        {{"--version", "--help"}, baVersion},
    };
    for (const auto& stCase : c_stCases) {
        SCOPED_TRACE(stCase.listArgs.join(' ').toStdString());
        QDir(InstallDir()).removeRecursively();
        // A service that started would not end by itself: the bounded wait
        // then reports -1.
        const CommandResult result = RunCommand(BinPath("printer-monitor"), stCase.listArgs, 10000);
        EXPECT_EQ(result.iExitCode, 0);
        EXPECT_TRUE(result.out.contains(stCase.baOutHas)) << result.out.constData();
        EXPECT_EQ(result.err, QByteArray());
        EXPECT_FALSE(QDir(InstallDir()).exists());
    }
}
