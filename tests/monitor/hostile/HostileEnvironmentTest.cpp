// printer-monitor when the environment works against it: a FIFO as a PPD,
// queue names that look like paths, a full disk under cfg/, a frozen or
// restarted cupsd.
// The real service, the sandbox's real cupsd and the simulated printers;
// each case runs in a sandbox of its own (see CMakeLists.txt).
#include "NetSim.h"
#include "PrinterListFile.h"
#include "StatusRecordBuilder.h"
#include "TestSupport.h"
#include "UsbSim.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace velqortest;

namespace {

// A pass every 5 s plus its own time: room for several of them.
constexpr int c_iWaitMs = 60000;

QString CfgPath(const QString& strName)
{
    return CfgDir() + strName;
}

QStringList ListedNames()
{
    QStringList listName;
    for (const stPrinterInfo& stInfo : ReadPrinterListFile())
        listName.append(stInfo.strName);
    return listName;
}

bool WaitForListed(const QStringList& listName, int iTimeoutMs = c_iWaitMs)
{
    return WaitUntil([&] { return ListedNames() == listName; }, iTimeoutMs, 100);
}

// A network printer's record that keeps it queried every second.
QByteArray NetRecord()
{
    stStatusRecord st = TypicalStatusRecord();
    st.ucStatusCode = 1;
    return BuildStatusRecord(st);
}

// Every file below strDir whose name ends in strSuffix.
QStringList FilesEndingIn(const QString& strDir, const QString& strSuffix)
{
    QStringList listFound;
    QDirIterator it(strDir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString strPath = it.next();
        if (strPath.endsWith(strSuffix))
            listFound.append(strPath);
    }
    return listFound;
}

class HostileEnvironment : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dirTmp.isValid());
        m_strPpd = MakePpd(m_dirTmp.path(), "Velqor KT-210");
        ASSERT_FALSE(m_strPpd.isEmpty());
        ASSERT_TRUE(QDir().mkpath(CfgDir()));
    }

    void TearDown() override
    {
        m_cupsdFreeze.Thaw();
        m_monitor.Stop();
        m_cupsd.Stop();
        m_usbSim.Stop();
        m_netSim.Stop();
        if (!m_strTmpfs.isEmpty())
            RunCommand("umount", {m_strTmpfs});
    }

    bool StartMonitor(const QStringList& listEnv = {})
    {
        return m_monitor.Start(BinPath("printer-monitor"), {}, listEnv, m_dirTmp.filePath("monitor.log"));
    }

    // Adds a queue block to printers.conf as an editor of the file could;
    // cupsd itself would refuse such names.
    static bool AppendQueueBlock(const QString& strName, const QString& strUri)
    {
        QFile file("/etc/cups/printers.conf");
        if (!file.open(QIODevice::Append))
            return false;
        const QByteArray block = "<Printer " + strName.toUtf8() + ">\nDeviceURI " + strUri.toUtf8()
            + "\nState Idle\n</Printer>\n";
        return file.write(block) == block.size();
    }

    // Prints a raw job on queue KT210_NET (network printer) and waits until
    // the worker's job checks have seen it printing: two status queries
    // after CUPS reports it printing. Returns the job's id, empty on failure.
    QString PrintJobSeenPrinting()
    {
        const QString strData = m_dirTmp.filePath("job.bin");
        if (!WriteFileBytes(strData, QByteArray(4096, 'x')))
            return QString();
        const QString strJob = PrintRawJob("KT210_NET", strData);
        if (strJob.isEmpty() || !WaitForJobPrinting("KT210_NET", c_iWaitMs))
            return QString();
        const auto requests = [this] { return m_netSim.CountDatagrams(NetStatusRequest()); };
        const int iSeen = requests();
        return WaitUntil([&] { return requests() >= iSeen + 2; }, c_iWaitMs, 100) ? strJob : QString();
    }

    // Ends the sandbox's cupsd (SIGTERM) and waits until it is gone.
    static bool StopSandboxCupsd()
    {
        const pid_t pid = SandboxCupsdPid();
        return pid > 0 && kill(pid, SIGTERM) == 0 && WaitUntil([&] { return !IsLiveProcess(pid); }, 10000, 20);
    }

    // Starts a cupsd of the test's own in the sandbox's place and waits
    // until it answers.
    bool StartCupsdAgain()
    {
        return m_cupsd.Start(QStandardPaths::findExecutable("cupsd"), {"-f"}, {}, m_dirTmp.filePath("cupsd.log"))
            && WaitUntil([] { return RunCommand("lpstat", {"-r"}).out.contains("scheduler is running"); }, 10000,
                         50);
    }

    // Prints a job, cancels it once the worker has seen it printing and
    // tells whether the cancel reached the network printer.
    void ExpectPrintingJobCancelForwarded()
    {
        const QString strJob = PrintJobSeenPrinting();
        ASSERT_FALSE(strJob.isEmpty());
        ASSERT_EQ(RunCommand("cancel", {strJob}).iExitCode, 0);
        EXPECT_TRUE(
            WaitUntil([this] { return m_netSim.CountDatagrams(NetCancelDatagram()) >= 1; }, c_iWaitMs, 100))
            << "no cancel datagram";
    }

    // True while pid runs (not ended, not a zombie left for its parent).
    static bool IsLiveProcess(pid_t pid)
    {
        const QByteArray baStat = ReadFileBytes(QString("/proc/%1/stat").arg(pid));
        const int iEnd = baStat.lastIndexOf(')');
        return iEnd > 0 && baStat.size() > iEnd + 2 && baStat.at(iEnd + 2) != 'Z';
    }

    QTemporaryDir m_dirTmp;
    QString m_strPpd;
    NetPrinterSim m_netSim;
    UsbPrinterSim m_usbSim;
    ChildProcess m_monitor;
    CupsdFreeze m_cupsdFreeze;
    QString m_strTmpfs;
    ChildProcess m_cupsd; // a cupsd the test started in place of the sandbox's
};

} // namespace

// A FIFO in place of a queue's PPD is passed over at once: the pass goes
// on, lists the other queue and keeps the heartbeat fresh.
TEST_F(HostileEnvironment, FifoPpdDoesNotBlockThePass)
{
    ASSERT_TRUE(AddQueue("A_Fifo", "socket://127.0.0.21:9100", m_strPpd));
    ASSERT_TRUE(AddQueue("B_Plain", "socket://127.0.0.22:9100", m_strPpd));
    ASSERT_TRUE(QFile::remove("/etc/cups/ppd/A_Fifo.ppd"));
    ASSERT_EQ(mkfifo("/etc/cups/ppd/A_Fifo.ppd", 0644), 0);

    ASSERT_TRUE(StartMonitor());
    ASSERT_TRUE(WaitForListed({"B_Plain"})) << ListedNames().join(",").toStdString();
    const QByteArray heartbeat = ReadFileBytes(CfgPath("service.hb"));
    EXPECT_TRUE(WaitUntil([&] { return ReadFileBytes(CfgPath("service.hb")) != heartbeat; }, c_iWaitMs, 100));
}

// A queue name with "/" gets no status file (it stays listed): nothing is
// written outside cfg/, while a plain queue of the same printer gets one.
// cupsd refuses such a name, but printers.conf may hold it, and the file is
// what the service reads while cupsd does not answer (here: not running).
TEST_F(HostileEnvironment, QueueNameNeverLeavesCfg)
{
    ASSERT_TRUE(m_netSim.Start("127.0.0.23"));
    ASSERT_TRUE(m_netSim.SetStatusRecord(NetRecord()));
    ASSERT_TRUE(AddQueue("Plain", "socket://127.0.0.23:9100", m_strPpd));
    ASSERT_TRUE(StopSandboxCupsd());
    // "cfg/../log/escape.dat" would land in log/; its PPD sits where the
    // same name leads from the PPD directory.
    const QString strHostile = "../log/escape";
    ASSERT_TRUE(QDir().mkpath("/etc/cups/log"));
    ASSERT_TRUE(QFile::copy(m_strPpd, "/etc/cups/log/escape.ppd"));
    ASSERT_TRUE(QDir().mkpath(InstallDir() + "log"));
    ASSERT_TRUE(AppendQueueBlock(strHostile, "socket://127.0.0.23:9100"));

    ASSERT_TRUE(StartMonitor());
    ASSERT_TRUE(WaitForListed({"Plain", strHostile})) << ListedNames().join(",").toStdString();
    ASSERT_TRUE(WaitUntil([] { return QFile::exists(CfgPath("Plain.dat")); }, c_iWaitMs, 100));
    // Four more queries: both workers have had answers by then (a pass
    // with its ten job listings can take seconds on a busy machine).
    const int iRequests = m_netSim.CountDatagrams(NetStatusRequest());
    ASSERT_TRUE(WaitUntil([&] { return m_netSim.CountDatagrams(NetStatusRequest()) >= iRequests + 4; },
                          2 * c_iWaitMs, 100));
    EXPECT_EQ(FilesEndingIn(InstallDir(), "escape.dat"), QStringList());
    EXPECT_EQ(FilesEndingIn("/etc/cups", "escape.dat"), QStringList());
}

// A queue whose name begins with a dot has a hidden status file; it goes
// with the queue like any other.
TEST_F(HostileEnvironment, HiddenQueueStatusFileSwept)
{
    ASSERT_TRUE(m_netSim.Start("127.0.0.24"));
    ASSERT_TRUE(m_netSim.SetStatusRecord(NetRecord()));
    ASSERT_TRUE(AddQueue(".hid", "socket://127.0.0.24:9100", m_strPpd));
    ASSERT_TRUE(AddQueue("Plain", "socket://127.0.0.24:9100", m_strPpd));
    ASSERT_TRUE(StartMonitor());
    // Both files first: the plain queue's must be there before the
    // deletion to show that the sweep leaves it.
    for (const char* szFile : {".hid.dat", "Plain.dat"})
        ASSERT_TRUE(WaitUntil([&] { return QFile::exists(CfgPath(szFile)); }, c_iWaitMs, 100)) << szFile;

    ASSERT_TRUE(DeleteQueue(".hid"));
    ASSERT_TRUE(WaitForListed({"Plain"})) << ListedNames().join(",").toStdString();
    EXPECT_TRUE(WaitUntil([] { return !QFile::exists(CfgPath(".hid.dat")); }, c_iWaitMs, 100));
    EXPECT_TRUE(QFile::exists(CfgPath("Plain.dat")));
}

// cfg/ full: the printer list file stays whole (old content), the heartbeat
// is never seen empty, and once there is room again the list is written
// although the queues have not changed since.
TEST_F(HostileEnvironment, DiskFullListFileWrittenAgain)
{
    m_strTmpfs = CfgDir();
    ASSERT_EQ(RunCommand("mount", {"-t", "tmpfs", "-o", "size=64k,nr_inodes=64", "velqor-full", m_strTmpfs}).iExitCode, 0);
    ASSERT_TRUE(AddQueue("Alpha", "socket://127.0.0.25:9100", m_strPpd));
    ASSERT_TRUE(StartMonitor());
    ASSERT_TRUE(WaitForListed({"Alpha"}));

    // Fill every block that is left.
    const CommandResult fill = RunCommand("dd", {"if=/dev/zero", "of=" + CfgPath("filler"), "bs=4k"});
    ASSERT_TRUE(fill.err.contains("No space left")) << fill.err.constData();
    ASSERT_TRUE(AddQueue("Beta", "socket://127.0.0.26:9100", m_strPpd));

    // Three passes or so with the disk full: every look at the two files
    // finds them whole.
    int iLooks = 0;
    WaitUntil([&] {
        ++iLooks;
        const QByteArray heartbeat = ReadFileBytes(CfgPath("service.hb"));
        EXPECT_FALSE(heartbeat.isEmpty());
        EXPECT_EQ(ListedNames(), QStringList({"Alpha"})) << ReadFileBytes(CfgPath("printerlist.ini")).constData()
                                                         << RunCommand("ls", {"-la", CfgDir()}).out.constData();
        return false;
    }, 15000, 5);
    EXPECT_GT(iLooks, 100);

    ASSERT_TRUE(QFile::remove(CfgPath("filler")));
    EXPECT_TRUE(WaitForListed({"Alpha", "Beta"})) << ListedNames().join(",").toStdString();
}

// cupsd stopped (SIGSTOP): the worker's requests to it are given up after
// a few seconds, so an unplugged printer loses its status file within a
// pass or two instead of minutes.
TEST_F(HostileEnvironment, FrozenCupsdDoesNotHoldTheStatus)
{
    ASSERT_TRUE(m_usbSim.Start({stUsbSimDevice()}));
    ASSERT_TRUE(m_usbSim.SetStatusRecord(0, BuildUsbStatusReply(TypicalStatusRecord())));
    ASSERT_TRUE(AddQueue("KT210_USB", "usb://Velqor/KT-210?serial=ABC123", m_strPpd));
    ASSERT_TRUE(StartMonitor(m_usbSim.ClientEnv()));
    ASSERT_TRUE(WaitUntil([] { return QFile::exists(CfgPath("KT210_USB.dat")); }, c_iWaitMs, 100));

    ASSERT_TRUE(m_cupsdFreeze.Freeze());
    ASSERT_TRUE(m_usbSim.Unplug(0));
    EXPECT_TRUE(WaitUntil([] { return !QFile::exists(CfgPath("KT210_USB.dat")); }, 30000, 200));
}

// With cupsd frozen, a pass gives up at its first job check that runs out
// of time and leaves its other checks out: the printer is still asked for
// its status every few seconds, not every half minute.
TEST_F(HostileEnvironment, FrozenCupsdKeepsThePollingRhythm)
{
    ASSERT_TRUE(m_netSim.Start("127.0.0.41"));
    ASSERT_TRUE(m_netSim.SetStatusRecord(NetRecord()));
    ASSERT_TRUE(AddQueue("KT210_NET", "socket://127.0.0.41:9100", m_strPpd));
    ASSERT_TRUE(StartMonitor());
    // The first pass, before the first answer was decoded, lasts 10 s;
    // two queries more and the printer is asked every second.
    const auto requests = [this] { return m_netSim.CountDatagrams(NetStatusRequest()); };
    ASSERT_TRUE(WaitUntil([&] { return requests() >= 3; }, c_iWaitMs, 100));

    ASSERT_TRUE(m_cupsdFreeze.Freeze());
    QThread::msleep(1000); // the pass under way ends
    const int iBefore = m_netSim.CountDatagrams(NetStatusRequest());
    QThread::msleep(15000);
    // A pass is its query, one check of at most 3 s and its waits: at
    // least three passes in 15 s (ten checks of 3 s each would make one).
    EXPECT_GE(m_netSim.CountDatagrams(NetStatusRequest()), iBefore + 3);
}

// Requests to cupsd that run past the worker's limit tell nothing about the
// jobs: a job seen printing before cupsd froze, and cancelled by the user
// while it was frozen, still has its cancel forwarded once cupsd goes on.
TEST_F(HostileEnvironment, FrozenCupsdDoesNotLoseACancel)
{
    ASSERT_TRUE(m_netSim.Start("127.0.0.40"));
    ASSERT_TRUE(m_netSim.SetStatusRecord(NetRecord()));
    ASSERT_TRUE(AddQueue("KT210_NET", "socket://127.0.0.40:9100", m_strPpd));
    ASSERT_TRUE(StartMonitor());
    const QString strJob = PrintJobSeenPrinting();
    ASSERT_FALSE(strJob.isEmpty());

    ASSERT_TRUE(m_cupsdFreeze.Freeze());
    QThread::msleep(8000); // checks given up at their limit, passes going on
    ChildProcess cancel; // waits for cupsd; it answers once it runs again
    ASSERT_TRUE(cancel.Start(QStandardPaths::findExecutable("cancel"), {strJob}));
    QThread::msleep(500);
    ASSERT_TRUE(m_cupsdFreeze.Thaw());
    int iExit = -1;
    ASSERT_TRUE(cancel.WaitExit(c_iWaitMs, &iExit));
    ASSERT_EQ(iExit, 0);
    EXPECT_TRUE(WaitUntil([this] { return m_netSim.CountDatagrams(NetCancelDatagram()) >= 1; }, c_iWaitMs, 100))
        << "no cancel datagram";
}

// cupsd stopped and started again while the service runs: the worker opens
// a new connection (the service survives writing to the old one) and a job
// cancelled afterwards still reaches the printer.
TEST_F(HostileEnvironment, CupsdRestartedThenCancelForwarded)
{
    ASSERT_TRUE(m_netSim.Start("127.0.0.42"));
    ASSERT_TRUE(m_netSim.SetStatusRecord(NetRecord()));
    ASSERT_TRUE(AddQueue("KT210_NET", "socket://127.0.0.42:9100", m_strPpd));
    ASSERT_TRUE(StartMonitor());
    ASSERT_TRUE(WaitUntil([] { return QFile::exists(CfgPath("KT210_NET.dat")); }, c_iWaitMs, 100));

    ASSERT_TRUE(StopSandboxCupsd());
    QThread::msleep(3000); // job checks find no cupsd
    ASSERT_TRUE(m_monitor.IsRunning());
    ASSERT_TRUE(StartCupsdAgain());

    ExpectPrintingJobCancelForwarded();
    EXPECT_TRUE(m_monitor.IsRunning());
}

// cupsd not running when the workers first ask it (here: stopped before the
// service starts), then started: its local socket was missing at that
// moment, which must not leave a worker asking another server for good. A
// job cancelled once cupsd runs reaches the printer.
TEST_F(HostileEnvironment, CupsdStartedLaterThenCancelForwarded)
{
    ASSERT_TRUE(m_netSim.Start("127.0.0.43"));
    ASSERT_TRUE(m_netSim.SetStatusRecord(NetRecord()));
    ASSERT_TRUE(AddQueue("KT210_NET", "socket://127.0.0.43:9100", m_strPpd));
    ASSERT_TRUE(StopSandboxCupsd());
    ASSERT_TRUE(StartMonitor());
    ASSERT_TRUE(WaitUntil([] { return QFile::exists(CfgPath("KT210_NET.dat")); }, c_iWaitMs, 100));
    QThread::msleep(3000); // job checks find no cupsd
    ASSERT_TRUE(StartCupsdAgain());

    ExpectPrintingJobCancelForwarded();
}
