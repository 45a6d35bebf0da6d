// printer-monitor (root) against a local user who would like to stop it or
// steer its writes: a process of another user under the service's name,
// instances started at the same moment, and links planted in cfg/ and
// temp/ while a bad umask had left them open to everyone. The real service
// (and queue-cleaner) in the sandbox; each case in a sandbox of its own.
#include "NetSim.h"
#include "PrinterListFile.h"
#include "StatusRecordBuilder.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace velqortest;

namespace {

constexpr int c_iWaitMs = 60000;
// The unprivileged user of the tests.
constexpr uid_t c_uidNobody = 65534;

QString CfgPath(const QString& strName)
{
    return CfgDir() + strName;
}

QString TempPath(const QString& strName)
{
    return TempDir() + strName;
}

// What a file outside the install directory looks like: whether it is
// there, its bytes and its mode.
struct stFileState
{
    bool bExists = false;
    QByteArray content;
    mode_t mode = 0;
    bool operator==(const stFileState& o) const
    {
        return bExists == o.bExists && content == o.content && mode == o.mode;
    }
};

stFileState FileState(const QString& strPath)
{
    stFileState st;
    struct stat stFile = {};
    if (lstat(QFile::encodeName(strPath).constData(), &stFile) != 0)
        return st;
    st.bExists = true;
    st.mode = stFile.st_mode;
    st.content = ReadFileBytes(strPath);
    return st;
}

// A regular file under the name itself, not a link.
bool IsPlainFile(const QString& strPath)
{
    const QFileInfo info(strPath);
    return info.isFile() && !info.isSymLink();
}

mode_t DirMode(const QString& strDir)
{
    struct stat stDir = {};
    lstat(QFile::encodeName(strDir).constData(), &stDir);
    return stDir.st_mode & 07777;
}

// Whether the process pid has ended; its status goes to *piStatus. Reaps it.
bool HasEnded(pid_t pid, int* piStatus)
{
    return waitpid(pid, piStatus, WNOHANG) == pid;
}

// Starts the program twice at the same moment: both children wait on one
// pipe and exec together when it closes. Their output goes to /dev/null.
bool StartTwoAtOnce(const QByteArray& baProgram, pid_t apid[2])
{
    int aiGate[2] = {-1, -1};
    if (pipe2(aiGate, O_CLOEXEC) != 0)
        return false;
    const int iNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    for (int i = 0; i < 2; ++i) {
        apid[i] = fork();
        if (apid[i] == 0) {
            close(aiGate[1]);
            char c = 0;
            while (read(aiGate[0], &c, 1) < 0 && errno == EINTR) {
            }
            dup2(iNull, STDOUT_FILENO);
            dup2(iNull, STDERR_FILENO);
            execl(baProgram.constData(), baProgram.constData(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    close(iNull);
    close(aiGate[0]);
    close(aiGate[1]); // both children go
    return apid[0] > 0 && apid[1] > 0;
}

// Stops a started process by its PID and reaps it.
void StopAndReap(pid_t pid)
{
    kill(pid, SIGTERM);
    if (!WaitUntil([pid] { int iStatus = 0; return HasEnded(pid, &iStatus); }, 5000, 5)) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

class LocalUser : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dirTmp.isValid()); }

    void TearDown() override
    {
        m_monitor.Stop();
        m_squatter.Stop();
        m_netSim.Stop();
    }

    bool StartMonitor()
    {
        return m_monitor.Start(BinPath("printer-monitor"), {}, {}, m_dirTmp.filePath("monitor.log"));
    }

    QTemporaryDir m_dirTmp;
    ChildProcess m_monitor;
    ChildProcess m_squatter;
    NetPrinterSim m_netSim;
};

} // namespace

// Another user runs a program under the name printer-monitor: the service
// starts all the same and does its work.
TEST_F(LocalUser, SquatterOfAnotherUserDoesNotStopTheService)
{
    // A copy of sleep named printer-monitor, where nobody can run it.
    const QString strDir = m_dirTmp.filePath("squat");
    ASSERT_TRUE(QDir().mkpath(strDir));
    ASSERT_EQ(chmod(QFile::encodeName(m_dirTmp.path()).constData(), 0755), 0);
    const QString strSquat = strDir + "/printer-monitor";
    ASSERT_TRUE(QFile::copy(QStandardPaths::findExecutable("sleep"), strSquat));
    const QString strSetpriv = QStandardPaths::findExecutable("setpriv");
    ASSERT_FALSE(strSetpriv.isEmpty());
    ASSERT_TRUE(m_squatter.Start(strSetpriv, {"--reuid=65534", "--regid=65534", "--clear-groups", strSquat, "600"}));
    ASSERT_TRUE(WaitUntil([] { return RunCommand("ps", {"-A"}).out.contains(" printer-monitor\n"); }, 10000));

    ASSERT_TRUE(StartMonitor());
    ASSERT_TRUE(WaitUntil([] { return QFile::exists(CfgPath("printerlist.ini")); }, c_iWaitMs, 50));
    const QByteArray baBeat = ReadFileBytes(CfgPath("service.hb"));
    EXPECT_TRUE(WaitUntil([&] { return ReadFileBytes(CfgPath("service.hb")) != baBeat; }, c_iWaitMs, 100));
    EXPECT_TRUE(m_monitor.IsRunning());
    EXPECT_TRUE(m_squatter.IsRunning());
}

// Two instances started at the same moment, 100 times: every time exactly
// one stays (it writes the heartbeat), the other leaves at once with 0.
TEST_F(LocalUser, SimultaneousStartsLeaveExactlyOne)
{
    const QByteArray baMonitor = QFile::encodeName(BinPath("printer-monitor"));
    ASSERT_TRUE(QDir().mkpath(CfgDir()));
    int iFailed = 0;
    for (int iRound = 0; iRound < 100 && iFailed < 3; ++iRound) {
        QFile::remove(CfgPath("service.hb"));
        pid_t apid[2] = {-1, -1};
        ASSERT_TRUE(StartTwoAtOnce(baMonitor, apid));
        bool abEnded[2] = {false, false};
        int aiStatus[2] = {0, 0};
        // Settled: one has left and the other has passed the check.
        const bool bSettled = WaitUntil([&] {
            for (int i = 0; i < 2; ++i)
                abEnded[i] = abEnded[i] || HasEnded(apid[i], &aiStatus[i]);
            return (abEnded[0] && abEnded[1]) || ((abEnded[0] || abEnded[1]) && QFile::exists(CfgPath("service.hb")));
        }, 20000, 2);
        const int iLeft = (abEnded[0] ? 1 : 0) + (abEnded[1] ? 1 : 0);
        if (!bSettled || iLeft != 1) {
            ++iFailed;
            ADD_FAILURE() << "round " << iRound << ": " << (2 - iLeft) << " instances kept running";
        }
        for (int i = 0; i < 2; ++i) {
            if (abEnded[i]) {
                EXPECT_TRUE(WIFEXITED(aiStatus[i]) && WEXITSTATUS(aiStatus[i]) == 0) << "round " << iRound;
            } else {
                StopAndReap(apid[i]);
            }
        }
    }
}

// cfg/ and temp/ left open to everyone (a start under umask 000), and a
// local user has planted links under every name the service and
// queue-cleaner write, to files elsewhere (existing ones of root, mode
// 0600, and missing ones). The programs run their usual course; no file
// outside the install directory changes, appears or changes its mode, and
// the directories are closed again.
TEST_F(LocalUser, PlantedLinksChangeNothingOutside)
{
    ASSERT_TRUE(m_netSim.Start("127.0.0.41"));
    stStatusRecord stRecord = TypicalStatusRecord();
    stRecord.ucStatusCode = 1;
    ASSERT_TRUE(m_netSim.SetStatusRecord(BuildStatusRecord(stRecord)));
    const QString strPpd = MakePpd(m_dirTmp.path(), "Velqor KT-210");
    ASSERT_FALSE(strPpd.isEmpty());
    ASSERT_TRUE(AddQueue("Q", "socket://127.0.0.41:9100", strPpd));

    for (const QString& strDir : {CfgDir(), TempDir()}) {
        ASSERT_TRUE(QDir().mkpath(strDir));
        ASSERT_EQ(chmod(QFile::encodeName(strDir).constData(), 0777), 0);
    }
    const QStringList listPlanted = {
        CfgPath("printerlist.ini"), CfgPath("printerlist.ini.tmp"), CfgPath("printerlist.ini.lock"),
        CfgPath("service.hb"), CfgPath("service.hb.tmp"), CfgPath("Q.dat"), CfgPath("Q.dat.tmp"),
        CfgPath("printer_0.tmp"), CfgPath("printjob_0.tmp"), TempPath("un_printerlist.tmp"),
        TempPath("printer-monitor.lock"),
    };
    // Targets outside: every second one exists (root's, 0600), the others
    // are missing and must stay so.
    const QString strOutside = m_dirTmp.filePath("outside");
    ASSERT_TRUE(QDir().mkpath(strOutside));
    QMap<QString, stFileState> mapBefore;
    for (int i = 0; i < listPlanted.size(); ++i) {
        const QString strTarget = strOutside + "/target" + QString::number(i);
        if (i % 2 == 0) {
            ASSERT_TRUE(WriteFileBytes(strTarget, "root's file " + QByteArray::number(i) + "\n"));
            ASSERT_EQ(chmod(QFile::encodeName(strTarget).constData(), 0600), 0);
        }
        ASSERT_EQ(symlink(QFile::encodeName(strTarget).constData(), QFile::encodeName(listPlanted[i]).constData()), 0)
            << listPlanted[i].toStdString();
        ASSERT_EQ(lchown(QFile::encodeName(listPlanted[i]).constData(), c_uidNobody, c_uidNobody), 0);
        mapBefore.insert(strTarget, FileState(strTarget));
    }

    ASSERT_TRUE(StartMonitor());
    // The list names the queue, and the printer's record is kept: the
    // service has written every kind of file it writes.
    ASSERT_TRUE(WaitUntil([] {
        const QList<stPrinterInfo> listInfo = ReadPrinterListFile();
        return listInfo.size() == 1 && listInfo[0].strName == "Q";
    }, c_iWaitMs, 100)) << ReadFileBytes(m_dirTmp.filePath("monitor.log")).constData();
    ASSERT_TRUE(WaitUntil([] { return IsPlainFile(CfgPath("Q.dat")); }, c_iWaitMs, 100));
    const int iRequests = m_netSim.CountDatagrams(NetStatusRequest());
    ASSERT_TRUE(
        WaitUntil([&] { return m_netSim.CountDatagrams(NetStatusRequest()) >= iRequests + 3; }, c_iWaitMs, 100));
    EXPECT_TRUE(m_monitor.IsRunning());
    // queue-cleaner as well (it removes the queue).
    EXPECT_EQ(RunCommand(BinPath("queue-cleaner"), {}, 60000).iExitCode, 0);
    EXPECT_FALSE(ListQueues().contains("Q"));

    for (auto it = mapBefore.cbegin(); it != mapBefore.cend(); ++it)
        EXPECT_TRUE(FileState(it.key()) == it.value()) << it.key().toStdString() << " changed";
    EXPECT_EQ(QDir(strOutside).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).size(),
              (listPlanted.size() + 1) / 2);
    EXPECT_EQ(DirMode(CfgDir()), mode_t(0755));
    EXPECT_EQ(DirMode(TempDir()), mode_t(0755));
    for (const char* szName : {"printerlist.ini", "service.hb", "Q.dat"}) {
        EXPECT_TRUE(IsPlainFile(CfgPath(szName))) << szName;
    }
}

// What a killed or crashed service left in cfg/ under the temporary names
// of its writes (regular files of root) is swept once the next instance
// holds the lock; a link, another user's file or another name stays.
TEST_F(LocalUser, CrashLeftTemporariesSwept)
{
    ASSERT_TRUE(QDir().mkpath(CfgDir()));
    const QStringList listSwept = {"service.hb.Ab12Cd.tmp", "Q.dat.x1Y2z3.tmp", "printerlist.ini.Zz99Yy.tmp"};
    const QStringList listKept = {"printerlist.ini.Lk12Cd.tmp", "service.hb.Nb12Cd.tmp", "notes.Ab12Cd.tmp",
                                  "Q.dat.tmp", "Q.dat.Ab-2Cd.tmp"};
    for (const QString& strName : listSwept + listKept)
        ASSERT_TRUE(WriteFileBytes(CfgPath(strName), "left\n")) << strName.toStdString();
    const QString strOutside = m_dirTmp.filePath("outside");
    ASSERT_TRUE(WriteFileBytes(strOutside, "root's file\n"));
    QFile::remove(CfgPath("printerlist.ini.Lk12Cd.tmp"));
    ASSERT_EQ(symlink(QFile::encodeName(strOutside).constData(),
                      QFile::encodeName(CfgPath("printerlist.ini.Lk12Cd.tmp")).constData()), 0);
    ASSERT_EQ(chown(QFile::encodeName(CfgPath("service.hb.Nb12Cd.tmp")).constData(), c_uidNobody, c_uidNobody), 0);

    ASSERT_TRUE(StartMonitor());
    ASSERT_TRUE(WaitUntil([] { return QFile::exists(CfgPath("printerlist.ini")); }, c_iWaitMs, 50));
    for (const QString& strName : listSwept)
        EXPECT_FALSE(QFileInfo::exists(CfgPath(strName))) << strName.toStdString();
    for (const QString& strName : listKept)
        EXPECT_TRUE(QFileInfo(CfgPath(strName)).exists() || QFileInfo(CfgPath(strName)).isSymLink())
            << strName.toStdString();
    EXPECT_EQ(ReadFileBytes(strOutside), QByteArray("root's file\n"));
}

// cfg/ and temp/ of root, but sticky and open to everyone (mode 1777): the
// service does not write into them as they are. It closes them (they are
// its own) before its first write, so nobody else can plant a status file
// or a lock name in them any more.
TEST_F(LocalUser, StickyOpenDirectoriesNotTrusted)
{
    for (const QString& strDir : {CfgDir(), TempDir()}) {
        ASSERT_TRUE(QDir().mkpath(strDir));
        ASSERT_EQ(chmod(QFile::encodeName(strDir).constData(), 01777), 0);
    }
    ASSERT_TRUE(StartMonitor());
    ASSERT_TRUE(WaitUntil([] { return QFile::exists(CfgPath("printerlist.ini")); }, c_iWaitMs, 50));
    for (const QString& strDir : {CfgDir(), TempDir()})
        EXPECT_EQ(DirMode(strDir) & 022, mode_t(0)) << strDir.toStdString();
    const CommandResult stPlant = RunCommand("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "touch",
                                                         CfgPath("Q.dat"), TempPath("printer-monitor.lock.1")});
    EXPECT_NE(stPlant.iExitCode, 0);
    EXPECT_FALSE(QFileInfo::exists(CfgPath("Q.dat")));
    EXPECT_FALSE(QFileInfo::exists(TempPath("printer-monitor.lock.1")));
}
