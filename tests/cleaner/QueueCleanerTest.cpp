// queue-cleaner end to end: the built program run against the sandbox's
// private cupsd, with real lpstat and lpadmin.
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace velqortest;

namespace {

const char c_szScratch[] = "/opt/velqor/cn.velqor-printer-k207/temp/un_printerlist.tmp";

class QueueCleanerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const QString& strName : ListQueues())
            ASSERT_TRUE(DeleteQueue(strName));
        ASSERT_TRUE(m_dirWork.isValid());
        m_strKT210 = MakePpd(m_dirWork.path(), "Velqor KT-210");
        m_strKT430 = MakePpd(m_dirWork.path(), "Velqor KT-430");
        m_strKM450 = MakePpd(m_dirWork.path(), "Velqor KM-450");
        m_strOther = MakePpd(m_dirWork.path(), "Acme Laser 9");
    }

    // An lpadmin in front of the real one that records each call's
    // arguments, so the order of deletions can be checked.
    QStringList RecordingEnv()
    {
        const QString strReal = QStandardPaths::findExecutable("lpadmin");
        const QString strWrapper = m_dirWork.filePath("bin/lpadmin");
        QDir().mkpath(m_dirWork.filePath("bin"));
        WriteFileBytes(strWrapper, "#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"" + LpadminLog().toUtf8() + "\"\nexec \""
                                       + strReal.toUtf8() + "\" \"$@\"\n");
        QFile::setPermissions(strWrapper, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return {"PATH=" + m_dirWork.filePath("bin") + ":" + qEnvironmentVariable("PATH")};
    }

    QString LpadminLog() const { return m_dirWork.filePath("lpadmin.log"); }

    // Runs the built queue-cleaner, optionally through setpriv.
    CommandResult RunCleaner(const QStringList& listEnv = QStringList(), const QStringList& listSetpriv = {})
    {
        if (listSetpriv.isEmpty())
            return RunCommand(BinPath("queue-cleaner"), {}, 60000, listEnv);
        return RunCommand("setpriv", listSetpriv + QStringList{BinPath("queue-cleaner")}, 60000, listEnv);
    }

    QTemporaryDir m_dirWork;
    QString m_strKT210, m_strKT430, m_strKM450, m_strOther;
};

} // namespace

TEST_F(QueueCleanerTest, RemovesOnlyTheMakersUsbAndNetworkQueuesInListOrder)
{
    ASSERT_TRUE(AddQueue("A_IPP", "ipp://127.0.0.1:631/ipp/print", m_strKT210));
    ASSERT_TRUE(AddQueue("B_OTHER_NET", "socket://127.0.0.3:9100", m_strOther));
    ASSERT_TRUE(AddQueue("C_KM450_NET", "socket://127.0.0.1:9100", m_strKM450));
    ASSERT_TRUE(AddQueue("D_KT210_USB", "usb://Velqor/KT-210?serial=ABC123", m_strKT210));
    // A queue without PPD for one of the maker's printers.
    ASSERT_EQ(RunCommand("lpadmin", {"-p", "E_RAW", "-E", "-v", "usb://Velqor/KT-430?serial=R1"}).iExitCode, 0);
    ASSERT_TRUE(AddQueue(QString::fromUtf8("F_打印机"), "socket://127.0.0.2", m_strKT430));
    // The package's own files are not the cleaner's business.
    ASSERT_TRUE(QDir().mkpath(CfgDir()));
    ASSERT_TRUE(WriteFileBytes(CfgDir() + "printerlist.ini", "[Main]\nCount=0\n"));

    const QStringList listMakers = {"C_KM450_NET", "D_KT210_USB", QString::fromUtf8("F_打印机")};
    QStringList listExpectedCalls;
    for (const QString& strName : ListQueues())
        if (listMakers.contains(strName))
            listExpectedCalls << "-x " + strName;
    ASSERT_EQ(listExpectedCalls.size(), 3);

    const CommandResult result = RunCleaner(RecordingEnv());
    EXPECT_EQ(result.iExitCode, 0);
    EXPECT_EQ(result.out, QByteArray());
    EXPECT_EQ(result.err, QByteArray());
    EXPECT_EQ(QString::fromUtf8(ReadFileBytes(LpadminLog())).split('\n', Qt::SkipEmptyParts), listExpectedCalls);
    EXPECT_EQ(ListQueues(), QStringList({"A_IPP", "B_OTHER_NET", "E_RAW"}));
    EXPECT_FALSE(QFile::exists(c_szScratch));
    EXPECT_EQ(ReadFileBytes(CfgDir() + "printerlist.ini"), QByteArray("[Main]\nCount=0\n"));
}

TEST_F(QueueCleanerTest, WithoutAdminRightsQueuesStayAndLpadminSpeaks)
{
    ASSERT_TRUE(AddQueue("C_KM450_NET", "socket://127.0.0.1:9100", m_strKM450));
    ASSERT_TRUE(AddQueue("D_KT210_USB", "usb://Velqor/KT-210?serial=ABC123", m_strKT210));
    // The scratch directory must be writable for the unprivileged user.
    ASSERT_TRUE(QDir().mkpath(TempDir()));
    ASSERT_EQ(chown(TempDir().toLocal8Bit().constData(), 65534, 65534), 0);

    struct stUserCase
    {
        const char* szGroup;
        QByteArray baErr;
    };
    // Group lp may read the PPDs (0640 root:lp) but is no CUPS admin group,
    // so each lpadmin is refused; a user outside lp cannot even read them.
    const stUserCase c_stCases[] = {
        {"lp", "lpadmin: Forbidden\nlpadmin: Forbidden\n"},
        {"nogroup", ""},
    };
    for (const stUserCase& stCase : c_stCases) {
        SCOPED_TRACE(stCase.szGroup);
        const CommandResult result =
            RunCleaner({}, {"--reuid=nobody", QString("--regid=") + stCase.szGroup, "--clear-groups"});
        EXPECT_EQ(result.iExitCode, 0);
        EXPECT_EQ(result.err, stCase.baErr);
        EXPECT_EQ(ListQueues(), QStringList({"C_KM450_NET", "D_KT210_USB"}));
        EXPECT_FALSE(QFile::exists(c_szScratch));
    }
}

TEST_F(QueueCleanerTest, NothingToDoRunsNoLpadmin)
{
    const QStringList listEnv = RecordingEnv();
    CommandResult result = RunCleaner(listEnv);
    EXPECT_EQ(result.iExitCode, 0);
    EXPECT_FALSE(QFile::exists(LpadminLog()));
    EXPECT_FALSE(QFile::exists(c_szScratch));
    EXPECT_TRUE(QDir(TempDir()).exists());

    // Scheduler out of reach: lpstat fails, still nothing deleted, status 0.
    ASSERT_TRUE(AddQueue("D_KT210_USB", "usb://Velqor/KT-210?serial=ABC123", m_strKT210));
    result = RunCleaner(listEnv + QStringList{"CUPS_SERVER=/run/cups/no-such.sock"});
    EXPECT_EQ(result.iExitCode, 0);
    EXPECT_FALSE(QFile::exists(LpadminLog()));
    EXPECT_FALSE(QFile::exists(c_szScratch));
    EXPECT_EQ(ListQueues(), QStringList({"D_KT210_USB"}));
}

// Someone asking what the program does loses nothing: --help and --version
// answer on stdout with status 0, run no lpstat or lpadmin, and leave every
// queue where it was.
TEST_F(QueueCleanerTest, HelpAndVersionLeaveTheQueues)
{
    ASSERT_TRUE(AddQueue("C_KM450_NET", "socket://127.0.0.1:9100", m_strKM450));
    ASSERT_TRUE(AddQueue("D_KT210_USB", "usb://Velqor/KT-210?serial=ABC123", m_strKT210));
    QDir(TempDir()).removeRecursively();
    const QStringList listEnv = RecordingEnv();
    const QByteArray baVersion = "queue-cleaner (velqor-printer) " VELQOR_VERSION "\n";

    const struct
    {
        QStringList listArgs;
        QByteArray baOutHas;
    } c_stCases[] = {
        {{"--help"}, "Usage: queue-cleaner\n"},
        {{"--version"}, baVersion},
        {{"-x", "--help"}, "It takes no options"},
        {{"--version", "--help"}, baVersion},
    };
    for (const auto& stCase : c_stCases) {
        SCOPED_TRACE(stCase.listArgs.join(' ').toStdString());
        const CommandResult result = RunCommand(BinPath("queue-cleaner"), stCase.listArgs, 60000, listEnv);
        EXPECT_EQ(result.iExitCode, 0);
        EXPECT_TRUE(result.out.contains(stCase.baOutHas)) << result.out.constData();
        EXPECT_EQ(result.err, QByteArray());
        EXPECT_EQ(ListQueues(), QStringList({"C_KM450_NET", "D_KT210_USB"}));
        EXPECT_FALSE(QFile::exists(LpadminLog()));
        EXPECT_FALSE(QDir(TempDir()).exists());
    }

    // Any other argument is ignored, as before: the queues go.
    const CommandResult result = RunCommand(BinPath("queue-cleaner"), {"-h"}, 60000, listEnv);
    EXPECT_EQ(result.iExitCode, 0);
    EXPECT_EQ(ListQueues(), QStringList());
}

namespace {

// True while pid runs (not ended, not a zombie left for its parent).
bool IsLiveProcess(pid_t pid)
{
    const QByteArray baStat = ReadFileBytes(QString("/proc/%1/stat").arg(pid));
    const int iEnd = baStat.lastIndexOf(')');
    return iEnd > 0 && baStat.size() > iEnd + 2 && baStat.at(iEnd + 2) != 'Z';
}

// The scratch files in temp/ of the cleaner's lpstat run, in name order.
std::string ScratchFiles()
{
    return QDir(TempDir())
        .entryList({"un_printerlist.*.tmp"}, QDir::Files | QDir::System | QDir::Hidden, QDir::Name)
        .join(' ')
        .toStdString();
}

} // namespace

// The uninstall step's time limit stops the cleaner (SIGTERM to it alone,
// as a limit that signals the process does) while lpstat or lpadmin hangs:
// the hanging child ends with it, no scratch file of the run is left, and
// one that a killed run left before (a regular file of root under the
// scratch name) is swept at the start, while a link or another user's file
// under such a name stays.
TEST_F(QueueCleanerTest, StoppedCleanerEndsItsChildAndLeavesNoScratch)
{
    ASSERT_TRUE(AddQueue("D_KT210_USB", "usb://Velqor/KT-210?serial=ABC123", m_strKT210));
    const QString strBin = m_dirWork.filePath("hang");
    ASSERT_TRUE(QDir().mkpath(strBin));
    const struct
    {
        const char* szProgram;
        QByteArray baBefore; // what the hanging program prints first
        QStringList listQueuesAfter;
    } c_stCases[] = {
        {"lpstat", "device for D_KT210_USB: usb://Velqor/KT-210?serial=ABC123\n", {"D_KT210_USB"}},
        {"lpadmin", "", {"D_KT210_USB"}},
    };
    for (const auto& stCase : c_stCases) {
        SCOPED_TRACE(stCase.szProgram);
        QFile::remove(strBin + "/lpstat");
        QFile::remove(strBin + "/lpadmin");
        const QString strPidFile = m_dirWork.filePath(QString(stCase.szProgram) + ".pid");
        const QString strHang = strBin + "/" + stCase.szProgram;
        ASSERT_TRUE(WriteFileBytes(strHang, "#!/bin/sh\nprintf '" + QByteArray(stCase.baBefore).replace("\n", "\\n")
                                                + "'\necho $$ > \"" + strPidFile.toUtf8() + ".tmp\"\nmv \""
                                                + strPidFile.toUtf8() + ".tmp\" \"" + strPidFile.toUtf8()
                                                + "\"\nexec sleep 120\n"));
        ASSERT_TRUE(QFile::setPermissions(strHang, QFileDevice::ReadOwner | QFileDevice::ExeOwner));

        ASSERT_TRUE(QDir().mkpath(TempDir()));
        const QString strLeft = TempDir() + "un_printerlist.Ab12Cd.tmp";
        const QString strLink = TempDir() + "un_printerlist.Lk12Cd.tmp";
        const QString strOther = TempDir() + "un_printerlist.Nb12Cd.tmp";
        ASSERT_TRUE(WriteFileBytes(strLeft, "device for OLD: usb://Velqor/KT-210?serial=OLD\n"));
        QFile::remove(strLink);
        ASSERT_EQ(symlink(QFile::encodeName(m_strKT210).constData(), QFile::encodeName(strLink).constData()), 0);
        ASSERT_TRUE(WriteFileBytes(strOther, "x"));
        ASSERT_EQ(chown(QFile::encodeName(strOther).constData(), 65534, 65534), 0);

        ChildProcess cleaner;
        ASSERT_TRUE(cleaner.Start(BinPath("queue-cleaner"), {},
                                  {"PATH=" + strBin + ":" + qEnvironmentVariable("PATH")}));
        ASSERT_TRUE(WaitUntil([&] { return QFile::exists(strPidFile); }, 20000, 20));
        const pid_t pidHang = static_cast<pid_t>(ReadFileBytes(strPidFile).trimmed().toInt());
        ASSERT_GT(pidHang, 0);
        QFile::remove(strPidFile);
        ASSERT_EQ(kill(cleaner.Pid(), SIGTERM), 0);
        int iExit = -1;
        EXPECT_TRUE(cleaner.WaitExit(20000, &iExit));
        EXPECT_EQ(iExit, 0);
        EXPECT_FALSE(IsLiveProcess(pidHang));
        if (IsLiveProcess(pidHang))
            kill(pidHang, SIGKILL);
        EXPECT_EQ(ScratchFiles(), "un_printerlist.Lk12Cd.tmp un_printerlist.Nb12Cd.tmp");
        EXPECT_EQ(ListQueues(), stCase.listQueuesAfter);
    }
}
