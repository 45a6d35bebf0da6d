// What the package ships, checked against the real parts: the PPDs on the
// sandbox's cupsd (driver test, print jobs through CUPS's filters), the tree
// that `cmake --install` lays out (and `lpinfo -m` finding the PPDs in it),
// the udev rule against the model table, and how far systemd confines the
// service.

#include "DriverMatch.h"
#include "InstallPaths.h"
#include "ModelInfo.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

using namespace velqortest;

namespace {

QString BuiltPpd(const stModelInfo& stModel)
{
    return QStringLiteral(VELQOR_PPD_BUILD_DIR "/") + stModel.strPPDFile;
}

// The sandbox's private root: scratch space that goes with the sandbox.
QString SandboxDir(const QString& strName)
{
    const QString strRoot = QString::fromLocal8Bit(qgetenv("VELQOR_SANDBOX_ROOT"));
    const QString strDir = strRoot + "/" + strName;
    QDir().mkpath(strDir);
    return strDir;
}

// True once the queue has no unfinished job (bounded wait).
bool WaitQueueDrained(const QString& strQueue)
{
    return WaitUntil([&] { return RunCommand("lpstat", {"-o", strQueue}).out.trimmed().isEmpty(); },
                     60000, 200);
}

// Value of the first "Key=" line of a unit or desktop file.
QString KeyValue(const QByteArray& baText, const QString& strKey)
{
    const QRegularExpression re(QStringLiteral("^%1=(.*)$").arg(QRegularExpression::escape(strKey)),
                                QRegularExpression::MultilineOption);
    return re.match(QString::fromUtf8(baText)).captured(1).trimmed();
}

} // namespace

// Every model's PPD is well-formed, accepted by cupsd for a USB queue, and
// recognised by the driver test as exactly that model.
TEST(PackagingPpd, EveryModelIsAcceptedAndMatched)
{
    for (int i = 0; i < c_iModelCount; ++i) {
        const stModelInfo& stModel = c_stModelInfoList[i];
        SCOPED_TRACE(stModel.strModelName.toStdString());
        const QString strPpd = BuiltPpd(stModel);
        ASSERT_TRUE(QFile::exists(strPpd)) << strPpd.toStdString();

        const CommandResult stCheck = RunCommand("cupstestppd", {"-q", strPpd});
        EXPECT_EQ(stCheck.iExitCode, 0) << stCheck.out.constData();

        const QString strQueue = QStringLiteral("PKG_%1").arg(i);
        const QString strUri = QStringLiteral("usb://Velqor/%1?serial=PKG%2").arg(stModel.strModelNo).arg(i);
        ASSERT_TRUE(AddQueue(strQueue, strUri, strPpd));
        EXPECT_TRUE(RunCommand("lpstat", {"-a", strQueue}).out.contains("accepting requests"));

        QString strModel;
        EXPECT_TRUE(CheckDriverMatch(strQueue, strModel));
        EXPECT_EQ(strModel, stModel.strModelName);
        EXPECT_TRUE(DeleteQueue(strQueue));
    }
}

// Documents and images print through CUPS's own filters to PWG raster: a
// page of real raster data behind the "RaS2" sync word and its header.
TEST(PackagingPpd, JobsRenderToPwgRaster)
{
    const QString strDir = SandboxDir("print");
    // PostScript goes through Ghostscript, a graymap through imagetoraster
    // and rastertopwg: the two roads the PPD's filter lines open.
    const struct
    {
        const char* szName;
        QByteArray baContent;
    } c_stInputs[] = {
        {"page.ps", "%!PS\n/Helvetica findfont 24 scalefont setfont 72 720 moveto (Velqor) show showpage\n"},
        {"page.pgm", QByteArray("P5\n16 16\n255\n") + QByteArray(256, '\x80')},
    };
    const int c_iPwgHeaderSize = 4 + 1796;
    for (int iModel = 0; iModel < c_iModelCount; ++iModel) {
        const stModelInfo& stModel = c_stModelInfoList[iModel];
        for (const auto& stInput : c_stInputs) {
            SCOPED_TRACE(stModel.strModelName.toStdString() + " " + stInput.szName);
            const QString strInput = strDir + "/" + stInput.szName;
            ASSERT_TRUE(WriteFileBytes(strInput, stInput.baContent));
            const QString strOut = strDir + QStringLiteral("/out-%1-%2.pwg").arg(iModel).arg(stInput.szName);
            const QString strQueue = QStringLiteral("PKGFILE_%1").arg(iModel);
            ASSERT_TRUE(AddQueue(strQueue, "file://" + strOut, BuiltPpd(stModel)));
            ASSERT_EQ(RunCommand("lp", {"-d", strQueue, strInput}).iExitCode, 0);
            ASSERT_TRUE(WaitQueueDrained(strQueue));
            const QByteArray baOut = ReadFileBytes(strOut);
            EXPECT_TRUE(baOut.startsWith("RaS2"));
            EXPECT_GT(baOut.size(), c_iPwgHeaderSize);
            EXPECT_TRUE(DeleteQueue(strQueue));
        }
    }
}

// `cmake --install` puts every file where its user looks for it, the paths
// inside the unit and the desktop entry point at installed programs, and
// CUPS lists the installed PPDs.
TEST(PackagingInstall, LayoutIsCompleteAndCupsListsThePpds)
{
    const QString strDest = SandboxDir("destdir");
    const CommandResult stInstall = RunCommand(VELQOR_CMAKE_COMMAND, {"--install", VELQOR_BUILD_DIR}, 120000,
                                               {"DESTDIR=" + strDest});
    ASSERT_EQ(stInstall.iExitCode, 0) << stInstall.err.constData();

    QStringList listFiles = {
        VELQOR_SYSTEMD_UNIT_DIR "/velqor-printer-monitor.service",
        VELQOR_UDEV_RULES_DIR "/60-velqor-printer.rules",
        "/usr/share/applications/velqor-firmware-updater.desktop",
        "/usr/share/metainfo/cn.velqor.printer.metainfo.xml",
        "/usr/share/doc/velqor-printer/copyright",
        "/usr/share/doc/velqor-printer/changelog.Debian.gz",
        "/usr/share/doc/velqor-printer/README.packaging.md",
    };
    for (int i = 0; i < c_iModelCount; ++i)
        listFiles << "/usr/share/ppd/velqor/" + c_stModelInfoList[i].strPPDFile;
    // The programs are installed when they are built (others may still be
    // in the making).
    for (const char* szProgram : {"printer-monitor", "firmware-updater", "queue-cleaner", "velqor-status"}) {
        if (QFile::exists(BinPath(szProgram)))
            listFiles << QStringLiteral(VELQOR_INSTALL_DIR "bin/") + szProgram;
    }
    // Each built program has its manual page.
    const struct { const char* szProgram; const char* szPage; } c_stPages[] = {
        {"printer-monitor", "/usr/share/man/man8/printer-monitor.8.gz"},
        {"queue-cleaner", "/usr/share/man/man8/queue-cleaner.8.gz"},
        {"firmware-updater", "/usr/share/man/man1/firmware-updater.1.gz"},
        {"velqor-status", "/usr/share/man/man1/velqor-status.1.gz"},
    };
    for (const auto& stPage : c_stPages) {
        if (QFile::exists(BinPath(stPage.szProgram)))
            listFiles << stPage.szPage;
    }
    // The installed guide is the one for users (how to install, add a
    // queue, check the service), not the packaging notes.
    EXPECT_TRUE(ReadFileBytes(strDest + "/usr/share/doc/velqor-printer/README.md").contains("## Install and set up a printer"));
    // velqor-status is also on the PATH, as a link to the installed program.
    if (QFile::exists(BinPath("velqor-status"))) {
        EXPECT_EQ(QFile::symLinkTarget(strDest + "/usr/bin/velqor-status"),
                  QStringLiteral(VELQOR_INSTALL_DIR "bin/velqor-status"));
    }
    for (const QString& strFile : listFiles)
        EXPECT_TRUE(QFile::exists(strDest + strFile)) << strFile.toStdString();

    const QByteArray baUnit = ReadFileBytes(strDest + VELQOR_SYSTEMD_UNIT_DIR "/velqor-printer-monitor.service");
    EXPECT_EQ(KeyValue(baUnit, "ExecStart"), QStringLiteral(VELQOR_INSTALL_DIR "bin/printer-monitor"));
    // The service comes back whatever its exit status, also 0 (it saw
    // another instance, which may have left at the same moment), soon.
    EXPECT_EQ(KeyValue(baUnit, "Restart"), "always");
    EXPECT_FALSE(QString::fromUtf8(baUnit).contains("RestartPreventExitStatus"));
    bool bSeconds = false;
    const int iRestartSec = KeyValue(baUnit, "RestartSec").toInt(&bSeconds);
    EXPECT_TRUE(bSeconds && iRestartSec >= 1 && iRestartSec <= 5) << KeyValue(baUnit, "RestartSec").toStdString();
    const QByteArray baDesktop = ReadFileBytes(strDest + "/usr/share/applications/velqor-firmware-updater.desktop");
    EXPECT_EQ(KeyValue(baDesktop, "Exec"), QStringLiteral(VELQOR_INSTALL_DIR "bin/firmware-updater"));

    // CUPS's driver list reads /usr/share/ppd; show it the installed tree
    // (the sandbox's mount namespace keeps this away from the host).
    ASSERT_EQ(RunCommand("mount", {"--bind", strDest + "/usr/share/ppd", "/usr/share/ppd"}).iExitCode, 0);
    const CommandResult stModels = RunCommand("lpinfo", {"-m"});
    RunCommand("umount", {"/usr/share/ppd"});
    for (int i = 0; i < c_iModelCount; ++i) {
        const QString strLine = QStringLiteral("velqor/%1 %2").arg(c_stModelInfoList[i].strPPDFile,
                                                                   c_stModelInfoList[i].strModelName);
        EXPECT_TRUE(QString::fromUtf8(stModels.out).contains(strLine)) << strLine.toStdString();
    }
}

// The udev rule grants the seat user access to exactly the models of the
// table (it is generated from the same header; this catches a parse slip).
TEST(PackagingUdev, RuleCoversExactlyTheModelTable)
{
    const QString strRules = QString::fromUtf8(ReadFileBytes(VELQOR_UDEV_RULE_BUILD_FILE));
    const QRegularExpression reRule(
        QStringLiteral("^SUBSYSTEM==\"usb\", ENV\\{DEVTYPE\\}==\"usb_device\", "
                       "ATTR\\{idVendor\\}==\"([0-9a-f]{4})\", ATTR\\{idProduct\\}==\"([0-9a-f]{4})\", "
                       "TAG\\+=\"uaccess\"$"));
    QSet<QString> setRuleIds;
    int iRuleLines = 0;
    for (const QString& strLine : strRules.split('\n')) {
        if (strLine.trimmed().isEmpty() || strLine.startsWith('#'))
            continue;
        ++iRuleLines;
        const QRegularExpressionMatch match = reRule.match(strLine);
        EXPECT_TRUE(match.hasMatch()) << strLine.toStdString();
        setRuleIds.insert(match.captured(1) + ":" + match.captured(2));
    }
    QSet<QString> setTableIds;
    for (int i = 0; i < c_iModelCount; ++i) {
        setTableIds.insert(QStringLiteral("%1:%2")
                               .arg(c_stModelInfoList[i].iVID, 4, 16, QChar('0'))
                               .arg(c_stModelInfoList[i].iPID, 4, 16, QChar('0')));
    }
    EXPECT_EQ(iRuleLines, c_iModelCount);
    EXPECT_EQ(setRuleIds, setTableIds);
}

// The service runs as root and parses what printers send, so its unit
// confines it: systemd's own rating of the unit's exposure stays at 2.5 or
// below (0 is fully confined, 10 not at all).
TEST(PackagingUnit, ExposureAtMostTwoAndAHalf)
{
    const CommandResult stAnalyze = RunCommand(
        "systemd-analyze", {"security", "--offline=yes", "--no-pager", VELQOR_SERVICE_BUILD_FILE}, 60000);
    ASSERT_NE(stAnalyze.iExitCode, -1) << "systemd-analyze did not run (Debian package systemd)";
    ASSERT_EQ(stAnalyze.iExitCode, 0) << stAnalyze.err.constData();
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("Overall exposure level for [^:]+: ([0-9]+\\.[0-9])"))
            .match(QString::fromUtf8(stAnalyze.out));
    ASSERT_TRUE(match.hasMatch()) << stAnalyze.out.constData();
    EXPECT_LE(match.captured(1).toDouble(), 2.5) << stAnalyze.out.constData();
}
