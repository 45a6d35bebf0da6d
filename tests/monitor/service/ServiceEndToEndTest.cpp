// printer-monitor end to end: the real program, started and stopped by its
// PID, against the sandbox's real cupsd, with queues made by lpadmin. Each
// case runs in a sandbox of its own (see CMakeLists.txt).
#include "PrinterListFile.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QPair>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <csignal>
#include <cstdlib>
#include <sys/stat.h>
#include <gtest/gtest.h>

using namespace velqortest;

namespace {

// A pass every 5 s plus its own time; room for about three of them.
constexpr int c_iPassWaitMs = 20000;
// While cupsd does not answer, a pass first waits 3 s for it.
constexpr int c_iFallbackWaitMs = 40000;

QString CfgPath(const QString& strName)
{
    return CfgDir() + strName;
}

QString ListFilePath()
{
    return CfgPath("printerlist.ini");
}

QStringList ListedNames()
{
    QStringList listName;
    for (const stPrinterInfo& stInfo : ReadPrinterListFile())
        listName.append(stInfo.strName);
    return listName;
}

// Waits until the printer list file exists and names exactly these queues.
bool WaitForListed(const QStringList& listName, int iTimeoutMs = c_iPassWaitMs)
{
    return WaitUntil([&listName] { return QFile::exists(ListFilePath()) && ListedNames() == listName; },
                     iTimeoutMs, 100);
}

// Writes a printers.conf (or its backup) as cupsd would: one block per queue.
bool WritePrintersConf(const QString& strPath, const QList<QPair<QString, QString>>& listQueue)
{
    QByteArray baConf = "# Printer configuration file for CUPS\n";
    for (const auto& pairQueue : listQueue) {
        baConf += "<Printer " + pairQueue.first.toUtf8() + ">\nMakeModel Velqor\nDeviceURI "
            + pairQueue.second.toUtf8() + "\nState Idle\n</Printer>\n";
    }
    return WriteFileBytes(strPath, baConf);
}

// True while pid runs (not ended, not a zombie left for its parent).
bool IsLiveProcess(pid_t pid)
{
    const QByteArray baStat = ReadFileBytes(QString("/proc/%1/stat").arg(pid));
    const int iEnd = baStat.lastIndexOf(')');
    return iEnd > 0 && baStat.mid(iEnd + 2, 1) != "Z";
}

// Ends the sandbox's cupsd (SIGTERM) and waits until it is gone.
bool StopSandboxCupsd()
{
    const pid_t pid = SandboxCupsdPid();
    return pid > 0 && kill(pid, SIGTERM) == 0 && WaitUntil([&] { return !IsLiveProcess(pid); }, 10000, 20);
}

bool IsHeartbeat(const QByteArray& text)
{
    // \z rather than $, which would also accept a line end behind the bracket.
    static const QRegularExpression c_re("^\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\]\\z");
    return c_re.match(QString::fromLatin1(text)).hasMatch();
}

// Every entry of a directory (hidden ones too) with its content.
QMap<QString, QByteArray> Snapshot(const QString& strDir)
{
    QMap<QString, QByteArray> mapFile;
    const QDir dir(strDir);
    for (const QFileInfo& info : dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        mapFile.insert(info.fileName(), ReadFileBytes(info.filePath()));
    return mapFile;
}

// Inode number of a file (0 when it is missing).
ino_t FileInode(const QString& strPath)
{
    struct stat stInfo;
    return stat(QFile::encodeName(strPath).constData(), &stInfo) == 0 ? stInfo.st_ino : 0;
}

// True when every thread of the process is stopped (state T).
bool IsProcessStopped(pid_t pid)
{
    const QDir dirTask(QString("/proc/%1/task").arg(pid));
    const QStringList listTask = dirTask.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    if (listTask.isEmpty())
        return false;
    for (const QString& strTask : listTask) {
        const QByteArray stat = ReadFileBytes(dirTask.filePath(strTask + "/stat"));
        const int iClose = stat.lastIndexOf(')');
        if (iClose < 0 || stat.mid(iClose + 2, 1) != "T")
            return false;
    }
    return true;
}

class ServiceEndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dirTmp.isValid());
        m_strPpdKt210 = MakePpd(m_dirTmp.path(), "Velqor KT-210");
        m_strPpdKm450 = MakePpd(m_dirTmp.path(), "Velqor KM-450");
        m_strPpdOther = MakePpd(m_dirTmp.path(), "Acme Laser 9");
        ASSERT_TRUE(QDir().mkpath(CfgDir()));
    }

    // A sanitizer build of the service reports on its own output; a report
    // fails the case even when everything else went right.
    void TearDown() override
    {
        m_cupsdFreeze.Thaw();
        m_monitor.Stop();
        const QByteArray log = ReadFileBytes(m_dirTmp.filePath("monitor.log"));
        EXPECT_FALSE(log.contains("Sanitizer") || log.contains("runtime error")) << log.constData();
    }

    bool StartMonitor()
    {
        return m_monitor.Start(BinPath("printer-monitor"), {}, {}, m_dirTmp.filePath("monitor.log"));
    }

    // Puts a file into cfg/ as if a status worker or someone else had.
    static void PutCfgFile(const QString& strName)
    {
        ASSERT_TRUE(WriteFileBytes(CfgPath(strName), "x"));
    }

    QTemporaryDir m_dirTmp;
    CupsdFreeze m_cupsdFreeze; // until the end of the case at the latest
    QString m_strPpdKt210;
    QString m_strPpdKm450;
    QString m_strPpdOther;
    ChildProcess m_monitor;
};

} // namespace

// The first pass lists the supported USB and network queues, writes the
// heartbeat and removes only the status files of queues that do not exist.
TEST_F(ServiceEndToEnd, FirstPass)
{
    ASSERT_TRUE(AddQueue("KT210_Net", "socket://127.0.0.1:9100", m_strPpdKt210));
    ASSERT_TRUE(AddQueue("KM450_Usb", "usb://Velqor/KM-450?serial=S1", m_strPpdKm450));
    ASSERT_TRUE(AddQueue("Acme_Net", "socket://127.0.0.2:9100", m_strPpdOther));
    ASSERT_TRUE(AddQueue("KT210_Ipp", "ipp://127.0.0.3/ipp/print", m_strPpdKt210));
    // A network worker keeps its printer's file for about a minute without
    // answers, so KT210_Net.dat may only go if the device manager removes it.
    for (const char* szName : {"KT210_Net.dat", "Gone.dat", "Acme_Net.dat", "notes.txt", ".hidden.dat", "..dat", "target.bin"})
        PutCfgFile(szName);
    ASSERT_TRUE(QFile::link(CfgPath("target.bin"), CfgPath("link.dat")));

    ASSERT_TRUE(StartMonitor());
    ASSERT_TRUE(WaitForListed({"KM450_Usb", "KT210_Net"})) << ListedNames().join(",").toStdString();

    const QList<stPrinterInfo> listInfo = ReadPrinterListFile();
    EXPECT_EQ(listInfo[0].strModel, "Velqor KM-450");
    EXPECT_EQ(listInfo[0].iConnectType, 1);
    EXPECT_EQ(listInfo[0].strPort, "Velqor/KM-450?serial=S1");
    EXPECT_EQ(listInfo[0].strURI, "usb://Velqor/KM-450?serial=S1");
    EXPECT_EQ(listInfo[1].strModel, "Velqor KT-210");
    EXPECT_EQ(listInfo[1].iConnectType, 2);
    EXPECT_EQ(listInfo[1].strPort, "127.0.0.1");
    EXPECT_EQ(listInfo[1].strURI, "socket://127.0.0.1:9100");

    EXPECT_FALSE(QFile::exists(CfgPath("Gone.dat")));
    EXPECT_FALSE(QFile::exists(CfgPath("Acme_Net.dat")));
    // A queue named ".hidden" would have had this one.
    EXPECT_FALSE(QFile::exists(CfgPath(".hidden.dat")));
    EXPECT_TRUE(QFile::exists(CfgPath("KT210_Net.dat")));
    // No queue can be named ".", so no status file of the service is "..dat".
    for (const char* szName : {"notes.txt", "..dat", "target.bin"})
        EXPECT_TRUE(QFile::exists(CfgPath(szName))) << szName;
    EXPECT_TRUE(QFileInfo(CfgPath("link.dat")).isSymLink());

    const QByteArray heartbeat = ReadFileBytes(CfgPath("service.hb"));
    EXPECT_TRUE(IsHeartbeat(heartbeat)) << heartbeat.constData();
    // Rewritten on every pass, also when nothing changed; replaced whole
    // (a new file renamed over the old one), so no reader finds it empty.
    const ino_t inoOld = FileInode(CfgPath("service.hb"));
    EXPECT_TRUE(WaitUntil([&heartbeat] {
        const QByteArray now = ReadFileBytes(CfgPath("service.hb"));
        return IsHeartbeat(now) && now != heartbeat;
    }, c_iPassWaitMs, 100));
    EXPECT_NE(FileInode(CfgPath("service.hb")), inoOld);
}

// Without a supported queue nothing changes, yet the first pass still
// rewrites an old printer list file; status files stay where they are.
TEST_F(ServiceEndToEnd, NoSupportedQueue)
{
    ASSERT_TRUE(AddQueue("Acme_Net", "socket://127.0.0.2:9100", m_strPpdOther));
    ASSERT_TRUE(AddQueue("KT210_Ipp", "ipp://127.0.0.3/ipp/print", m_strPpdKt210));
    ASSERT_TRUE(WriteFileBytes(ListFilePath(), "[Main]\nCount=2\n\n[printer_0]\nName=Old0\n\n[printer_1]\nName=Old1\n"));
    PutCfgFile("Old0.dat");

    ASSERT_TRUE(StartMonitor());
    ASSERT_TRUE(WaitForListed({})) << ListedNames().join(",").toStdString();
    EXPECT_TRUE(QFile::exists(CfgPath("Old0.dat")));
    EXPECT_TRUE(IsHeartbeat(ReadFileBytes(CfgPath("service.hb"))));
}

// Queues added, changed, renamed and deleted while the service runs; a
// deleted printer list file comes back. cupsd runs with its stock settings,
// so printers.conf follows a change only half a minute later.
TEST_F(ServiceEndToEnd, QueueChanges)
{
    ASSERT_TRUE(AddQueue("Alpha", "socket://127.0.0.1:9100", m_strPpdKt210));
    ASSERT_TRUE(StartMonitor());
    ASSERT_TRUE(WaitForListed({"Alpha"}));
    PutCfgFile("Alpha.dat");

    ASSERT_TRUE(AddQueue("Beta", "socket://127.0.0.2:9100", m_strPpdKm450));
    ASSERT_TRUE(WaitForListed({"Alpha", "Beta"})) << ListedNames().join(",").toStdString();
    PutCfgFile("Beta.dat");

    // Another printer for the same queue: its new address is followed.
    ASSERT_EQ(RunCommand("lpadmin", {"-p", "Beta", "-v", "socket://127.0.0.4:9100"}).iExitCode, 0);
    EXPECT_TRUE(WaitUntil([] {
        const QList<stPrinterInfo> listInfo = ReadPrinterListFile();
        return listInfo.size() == 2 && listInfo[1].strURI == "socket://127.0.0.4:9100"
            && listInfo[1].strPort == "127.0.0.4";
    }, c_iPassWaitMs, 100)) << ReadFileBytes(ListFilePath()).constData();

    // Renamed: the same device under a new queue name.
    ASSERT_TRUE(DeleteQueue("Alpha"));
    ASSERT_TRUE(AddQueue("Gamma", "socket://127.0.0.1:9100", m_strPpdKt210));
    ASSERT_TRUE(WaitForListed({"Beta", "Gamma"})) << ListedNames().join(",").toStdString();
    EXPECT_FALSE(QFile::exists(CfgPath("Alpha.dat")));
    EXPECT_TRUE(QFile::exists(CfgPath("Beta.dat")));

    ASSERT_TRUE(QFile::remove(ListFilePath()));
    ASSERT_TRUE(WaitForListed({"Beta", "Gamma"}));

    ASSERT_TRUE(DeleteQueue("Beta"));
    ASSERT_TRUE(DeleteQueue("Gamma"));
    ASSERT_TRUE(WaitForListed({})) << ListedNames().join(",").toStdString();
    EXPECT_FALSE(QFile::exists(CfgPath("Beta.dat")));
}

// A second instance sees the first in the process list and leaves at once
// with status 0. The first one is frozen meanwhile, so any change to the
// files would be the second one's.
TEST_F(ServiceEndToEnd, SecondInstance)
{
    ASSERT_TRUE(AddQueue("Alpha", "socket://127.0.0.1:9100", m_strPpdKt210));
    ASSERT_TRUE(StartMonitor());
    ASSERT_TRUE(WaitForListed({"Alpha"}));

    ASSERT_EQ(kill(m_monitor.Pid(), SIGSTOP), 0);
    ASSERT_TRUE(WaitUntil([this] { return IsProcessStopped(m_monitor.Pid()); }, 5000));
    const QMap<QString, QByteArray> mapCfg = Snapshot(CfgDir());
    const QMap<QString, QByteArray> mapTemp = Snapshot(TempDir());

    const CommandResult result = RunCommand(BinPath("printer-monitor"), {}, 20000);
    EXPECT_EQ(result.iExitCode, 0);
    EXPECT_TRUE(result.out.isEmpty());
    EXPECT_TRUE(result.err.isEmpty());
    EXPECT_EQ(Snapshot(CfgDir()), mapCfg);
    EXPECT_EQ(Snapshot(TempDir()), mapTemp);

    kill(m_monitor.Pid(), SIGCONT);
    EXPECT_TRUE(m_monitor.IsRunning());
}

// cupsd without any queue answers "not found": that is an answer, so a
// printers.conf that still names a queue is not read.
TEST_F(ServiceEndToEnd, NoQueueInCupsIsAnAnswer)
{
    ASSERT_TRUE(WritePrintersConf("/etc/cups/printers.conf", {{"Stale", "socket://127.0.0.1:9100"}}));
    ASSERT_TRUE(QFile::copy(m_strPpdKt210, "/etc/cups/ppd/Stale.ppd"));
    ASSERT_TRUE(StartMonitor());
    ASSERT_TRUE(WaitForListed({})) << ListedNames().join(",").toStdString();
}

// While cupsd does not answer, the queues are read from printers.conf, then
// from its backup, and with neither there is no queue (every status file
// goes). Frozen (SIGSTOP): each pass waits for cupsd up to its limit first;
// thawed, cupsd's own list counts again; not running: the file again.
TEST_F(ServiceEndToEnd, CupsdNotAnswering)
{
    ASSERT_TRUE(AddQueue("Alpha", "socket://127.0.0.1:9100", m_strPpdKt210));
    ASSERT_TRUE(AddQueue("Beta", "socket://127.0.0.2:9100", m_strPpdKm450));
    for (const char* szName : {"Alpha.dat", "Beta.dat", "notes.txt"})
        PutCfgFile(szName);
    ASSERT_TRUE(StartMonitor());
    ASSERT_TRUE(WaitForListed({"Alpha", "Beta"}));

    ASSERT_TRUE(m_cupsdFreeze.Freeze());
    // Files only an editor would make now: what is listed can only come from them.
    ASSERT_TRUE(QFile::copy(m_strPpdKt210, "/etc/cups/ppd/Gamma.ppd"));
    ASSERT_TRUE(WritePrintersConf("/etc/cups/printers.conf",
                                  {{"Alpha", "socket://127.0.0.1:9100"}, {"Gamma", "socket://127.0.0.3:9100"}}));
    ASSERT_TRUE(WaitForListed({"Alpha", "Gamma"}, c_iFallbackWaitMs)) << ListedNames().join(",").toStdString();
    EXPECT_FALSE(QFile::exists(CfgPath("Beta.dat")));

    ASSERT_TRUE(QFile::remove("/etc/cups/printers.conf"));
    ASSERT_TRUE(WritePrintersConf("/etc/cups/printers.conf.O", {{"Gamma", "socket://127.0.0.3:9100"}}));
    ASSERT_TRUE(WaitForListed({"Gamma"}, c_iFallbackWaitMs)) << ListedNames().join(",").toStdString();

    ASSERT_TRUE(QFile::remove("/etc/cups/printers.conf.O"));
    ASSERT_TRUE(WaitForListed({}, c_iFallbackWaitMs)) << ListedNames().join(",").toStdString();
    EXPECT_FALSE(QFile::exists(CfgPath("Alpha.dat")));
    EXPECT_TRUE(QFile::exists(CfgPath("notes.txt")));

    ASSERT_TRUE(m_cupsdFreeze.Thaw());
    ASSERT_TRUE(WaitForListed({"Alpha", "Beta"}, c_iFallbackWaitMs)) << ListedNames().join(",").toStdString();

    // cupsd saves its configuration as it ends; the file written after that
    // is the one read.
    ASSERT_TRUE(StopSandboxCupsd());
    ASSERT_TRUE(WritePrintersConf("/etc/cups/printers.conf", {{"Gamma", "socket://127.0.0.3:9100"}}));
    ASSERT_TRUE(WaitForListed({"Gamma"}, c_iFallbackWaitMs)) << ListedNames().join(",").toStdString();
}
