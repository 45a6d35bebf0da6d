// The package's removal scripts (prerm, postrm as built) against running
// monitors, as on a machine without systemd, where only a start by hand
// runs the service. Runs in the sandbox: /opt/velqor is private, and the
// scripts get a PATH without the host's systemd and udev helpers.
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velqortest;

namespace {

const QString c_strInstalledMonitor = InstallDir() + "bin/printer-monitor";

// A directory with only the tools the scripts use besides the shell's
// built-ins; deb-systemd-helper, systemctl and udevadm are left out, so
// nothing on the host is asked to change.
QString MakeScriptPath(const QString& strDir)
{
    for (const char* szTool : {"readlink", "sleep", "rm", "rmdir", "dirname", "timeout"}) {
        const QString strTool = QStandardPaths::findExecutable(szTool);
        if (strTool.isEmpty() || !QFile::link(strTool, strDir + "/" + szTool))
            return QString();
    }
    return strDir;
}

// Puts the built monitor where the package installs it.
bool InstallMonitor()
{
    QFile::remove(c_strInstalledMonitor);
    return QDir().mkpath(InstallDir() + "bin") && QFile::copy(BinPath("printer-monitor"), c_strInstalledMonitor)
        && QFile::setPermissions(c_strInstalledMonitor, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                            | QFileDevice::ExeOwner | QFileDevice::ReadOther
                                                            | QFileDevice::ExeOther);
}

// Starts the installed monitor by hand and waits for its first heartbeat.
bool StartByHand(ChildProcess& monitor)
{
    QFile::remove(CfgDir() + "service.hb");
    return monitor.Start(c_strInstalledMonitor, {})
        && WaitUntil([] { return QFile::exists(CfgDir() + "service.hb"); }, 20000, 50);
}

CommandResult RunScript(const QString& strScript, const QString& strArg, const QString& strPath)
{
    return RunCommand(VELQOR_DEB_SCRIPT_DIR "/" + strScript, {strArg}, 60000, {"PATH=" + strPath});
}

} // namespace

// prerm remove stops the monitor whoever started it, by the program it
// runs: look-alikes (another program under its name, one whose command line
// names the installed path) go on. A monitor started after that runs the
// deleted program; postrm purge stops it too, and then nothing of the
// package is left under /opt/velqor, and nothing writes there again.
TEST(PackageRemoval, StopsAHandStartedMonitorAndPurgeLeavesNothing)
{
    QTemporaryDir dirWork;
    ASSERT_TRUE(dirWork.isValid());
    ASSERT_TRUE(QDir().mkpath(dirWork.filePath("path")));
    const QString strPath = MakeScriptPath(dirWork.filePath("path"));
    ASSERT_FALSE(strPath.isEmpty());

    ASSERT_TRUE(InstallMonitor());
    ChildProcess monitor;
    ASSERT_TRUE(StartByHand(monitor));
    const QString strSameName = dirWork.filePath("printer-monitor");
    ASSERT_TRUE(QFile::copy(QStandardPaths::findExecutable("sleep"), strSameName));
    ChildProcess sameName;
    ASSERT_TRUE(sameName.Start(strSameName, {"600"}));
    ChildProcess sameCommandLine;
    ASSERT_TRUE(sameCommandLine.Start(QStandardPaths::findExecutable("bash"),
                                      {"-c", "exec -a " + c_strInstalledMonitor + " sleep 600"}));

    const CommandResult stPrerm = RunScript("prerm", "remove", strPath);
    EXPECT_EQ(stPrerm.iExitCode, 0) << stPrerm.err.constData();
    EXPECT_TRUE(monitor.WaitExit(10000));
    EXPECT_TRUE(sameName.IsRunning());
    EXPECT_TRUE(sameCommandLine.IsRunning());

    // Started again between removal and purge; dpkg then deletes the program.
    ChildProcess late;
    ASSERT_TRUE(StartByHand(late));
    ASSERT_TRUE(QDir(InstallDir() + "bin").removeRecursively());
    const CommandResult stPostrm = RunScript("postrm", "purge", strPath);
    EXPECT_EQ(stPostrm.iExitCode, 0) << stPostrm.err.constData();
    EXPECT_TRUE(late.WaitExit(10000));
    EXPECT_FALSE(QFileInfo::exists(InstallDir())) << QDir(InstallDir()).entryList().join(' ').toStdString();
    // dpkg removes /opt/velqor itself (the package owns it); here it is the
    // sandbox's mount point.
    EXPECT_TRUE(QDir("/opt/velqor").isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
    EXPECT_TRUE(sameName.IsRunning());
}

// An upgrade leaves a monitor started by hand running.
TEST(PackageRemoval, UpgradeLeavesTheMonitorRunning)
{
    QTemporaryDir dirWork;
    ASSERT_TRUE(dirWork.isValid());
    const QString strPath = MakeScriptPath(dirWork.path());
    ASSERT_FALSE(strPath.isEmpty());
    ASSERT_TRUE(InstallMonitor());
    ChildProcess monitor;
    ASSERT_TRUE(StartByHand(monitor));
    const CommandResult stPrerm = RunScript("prerm", "upgrade", strPath);
    EXPECT_EQ(stPrerm.iExitCode, 0) << stPrerm.err.constData();
    EXPECT_TRUE(monitor.IsRunning());
}
