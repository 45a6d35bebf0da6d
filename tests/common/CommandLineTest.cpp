// --help and --version of the service and the updater, the only options
// they have: answered before anything else runs, so the install directory
// stays untouched and the updater needs no display.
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

// Without a display the updater answers --help and --version, and without
// them it says that it needs one instead of aborting.
TEST(CommandLine, UpdaterAnswersWithoutADisplay)
{
    const QByteArray baVersion = "firmware-updater (velqor-printer) " VELQOR_VERSION "\n";
    const struct
    {
        QStringList listArgs;
        int iExit;
        QByteArray baOutHas; // empty: stdout must be empty
        QByteArray baErrHas; // empty: stderr must be empty
    } c_stCases[] = {
        {{"--help"}, 0, "Usage: firmware-updater\n", ""},
        {{"--version"}, 0, baVersion, ""},
        {{"extra", "--help"}, 0, "It takes no options", ""},
        {{}, 1, "", "firmware-updater: no display"},
    };
    for (const auto& stCase : c_stCases) {
        SCOPED_TRACE(stCase.listArgs.join(' ').toStdString());
        const CommandResult result = RunCommand(BinPath("firmware-updater"), stCase.listArgs, 10000,
                                                {"QT_QPA_PLATFORM=", "DISPLAY=", "WAYLAND_DISPLAY="});
        EXPECT_EQ(result.iExitCode, stCase.iExit) << result.err.constData();
        if (stCase.baOutHas.isEmpty())
            EXPECT_TRUE(result.out.isEmpty()) << result.out.constData();
        else
            EXPECT_TRUE(result.out.contains(stCase.baOutHas)) << result.out.constData();
        if (stCase.baErrHas.isEmpty())
            EXPECT_TRUE(result.err.isEmpty()) << result.err.constData();
        else
            EXPECT_TRUE(result.err.contains(stCase.baErrHas)) << result.err.constData();
    }
}
