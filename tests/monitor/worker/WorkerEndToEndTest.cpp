// The status worker inside the real printer-monitor, against the sandbox's
// real cupsd and the simulated printers: status files, lost contact and the
// cancel forwarding. Each case runs in a sandbox of its own.
#include "NetSim.h"
#include "StatusRecordBuilder.h"
#include "TestSupport.h"
#include "UsbSim.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <array>

using namespace velqortest;

namespace {

// A network printer without contact waits 10 s between queries, plus the
// 2 s receive time-out: room for a few such passes.
constexpr int c_iWaitMs = 40000;

const QByteArray c_baMarker = "marker: not written by the service";

// A network printer's record; status code 1 keeps it queried every second,
// status code 0 (ready) only while its queue prints.
QByteArray NetRecord(int iStatusCode)
{
    stStatusRecord st = TypicalStatusRecord();
    st.ucStatusCode = static_cast<uint8_t>(iStatusCode);
    return BuildStatusRecord(st);
}

QString StatusFile(const QString& strQueue)
{
    return CfgDir() + strQueue + ".dat";
}

// "Count" of the printer list file and the name of its record i ("" when missing).
QString ListFileCount()
{
    return QSettings(CfgDir() + "printerlist.ini", QSettings::IniFormat).value("Main/Count").toString();
}

QString ListFileName(int i)
{
    return QSettings(CfgDir() + "printerlist.ini", QSettings::IniFormat)
        .value(QString("printer_%1/Name").arg(i))
        .toString();
}

// Number of threads of a process (entries of /proc/<pid>/task).
int ThreadCount(pid_t pid)
{
    return QDir(QString("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot).count();
}

// Sleeps without polling anything: for "nothing happens" windows.
void Pause(int iMs)
{
    QThread::msleep(static_cast<unsigned long>(iMs));
}

class WorkerEndToEnd : public ::testing::Test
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
        m_monitor.Stop();
        m_usbSim.Stop();
        m_netSim.Stop();
        for (NetPrinterSim& sim : m_arMoreNetSim)
            sim.Stop();
    }

    bool StartMonitor(const QStringList& listEnv = {})
    {
        return m_monitor.Start(BinPath("printer-monitor"), {}, listEnv, m_dirTmp.filePath("monitor.log"));
    }

    // A network printer on strAddr with a queue and the service watching it.
    void StartNet(const QString& strAddr, const QByteArray& baRecord, const QString& strReplyFrom = QString())
    {
        ASSERT_TRUE(m_netSim.Start(strAddr, strReplyFrom));
        ASSERT_TRUE(m_netSim.SetStatusRecord(baRecord));
        ASSERT_TRUE(AddQueue(m_strNetQueue, "socket://" + strAddr + ":9100", m_strPpd));
        ASSERT_TRUE(StartMonitor());
    }

    // A USB printer (emulated) with a queue and the service watching it.
    void StartUsb(const stUsbSimDevice& stDevice, const QString& strUri)
    {
        ASSERT_TRUE(m_usbSim.Start({stDevice}));
        m_baUsbReply = BuildUsbStatusReply(TypicalStatusRecord());
        ASSERT_TRUE(m_usbSim.SetStatusRecord(0, m_baUsbReply));
        ASSERT_TRUE(AddQueue(m_strUsbQueue, strUri, m_strPpd));
        ASSERT_TRUE(StartMonitor(m_usbSim.ClientEnv()));
    }

    int NetRequests() const { return m_netSim.CountDatagrams(NetStatusRequest()); }
    int UsbRequests(int iRequest) const { return m_usbSim.CountControlRequests(0, 0xA1, iRequest); }

    // Waits until counter() has grown by iMore from now.
    static bool WaitForMore(const std::function<int()>& counter, int iMore)
    {
        const int iStart = counter();
        return WaitUntil([&] { return counter() >= iStart + iMore; }, c_iWaitMs, 100);
    }

    bool WaitForFile(const QString& strPath, const QByteArray& baContent)
    {
        return WaitUntil([&] { return ReadFileBytes(strPath) == baContent; }, c_iWaitMs, 100);
    }

    // Submits a raw job and returns its id ("<queue>-<n>"), empty on failure.
    QString PrintRaw(const QString& strQueue)
    {
        const QString strData = m_dirTmp.filePath("job.bin");
        WriteFileBytes(strData, QByteArray(4096, 'x'));
        return PrintRawJob(strQueue, strData);
    }

    QTemporaryDir m_dirTmp;
    QString m_strPpd;
    QString m_strNetQueue = "KT210_NET";
    QString m_strUsbQueue = "KT210_USB";
    NetPrinterSim m_netSim;
    std::array<NetPrinterSim, 3> m_arMoreNetSim; // further network printers
    UsbPrinterSim m_usbSim;
    QByteArray m_baUsbReply;
    ChildProcess m_monitor;
};

} // namespace

// The file holds the record exactly; an unchanged record is not written again.
TEST_F(WorkerEndToEnd, NetStatusFileKept)
{
    const QByteArray baRecord = NetRecord(1);
    StartNet("127.0.0.5", baRecord);
    ASSERT_TRUE(WaitForFile(StatusFile(m_strNetQueue), baRecord));
    // The second answer is written once more (nothing was remembered yet);
    // from then on the record is known.
    ASSERT_TRUE(WaitForMore([this] { return NetRequests(); }, 2));
    ASSERT_TRUE(WriteFileBytes(StatusFile(m_strNetQueue), c_baMarker));
    ASSERT_TRUE(WaitForMore([this] { return NetRequests(); }, 3));
    EXPECT_EQ(ReadFileBytes(StatusFile(m_strNetQueue)), c_baMarker);
}

// An answer from another address is no answer.
TEST_F(WorkerEndToEnd, NetReplyFromOtherAddressIgnored)
{
    StartNet("127.0.0.6", NetRecord(1), "127.0.0.7");
    ASSERT_TRUE(WaitUntil([this] { return NetRequests() >= 2; }, c_iWaitMs, 100));
    EXPECT_FALSE(QFile::exists(StatusFile(m_strNetQueue)));
}

// Five failed queries keep the file, the sixth deletes it; the next answer brings it back.
TEST_F(WorkerEndToEnd, NetLostContactAndBack)
{
    const QByteArray baRecord = NetRecord(1);
    StartNet("127.0.0.8", baRecord);
    ASSERT_TRUE(WaitForFile(StatusFile(m_strNetQueue), baRecord));
    ASSERT_TRUE(WaitForMore([this] { return NetRequests(); }, 2)); // past the first, long pass
    ASSERT_TRUE(m_netSim.ClearStatusRecord());
    const int iCleared = NetRequests();
    // Request iCleared + 5 is out, so at most five queries have failed.
    ASSERT_TRUE(WaitUntil([&] { return NetRequests() >= iCleared + 5; }, c_iWaitMs, 50));
    EXPECT_TRUE(QFile::exists(StatusFile(m_strNetQueue)));
    ASSERT_TRUE(WaitUntil([&] { return !QFile::exists(StatusFile(m_strNetQueue)); }, c_iWaitMs, 100));
    EXPECT_GE(NetRequests(), iCleared + 5);
    ASSERT_TRUE(m_netSim.SetStatusRecord(baRecord));
    EXPECT_TRUE(WaitForFile(StatusFile(m_strNetQueue), baRecord));
}

// A ready printer with an idle queue is not asked again until its queue
// prints; a queue whose name says "Printing" is no exception.
TEST_F(WorkerEndToEnd, NetReadyPrinterQueriedOnlyWhilePrinting)
{
    m_strNetQueue = "PrintingRoom";
    StartNet("127.0.0.9", NetRecord(0));
    ASSERT_TRUE(WaitForFile(StatusFile(m_strNetQueue), NetRecord(0)));
    Pause(12000); // the first pass (no contact before the answer) lasts 10 s
    const int iIdle = NetRequests();
    Pause(4000);
    EXPECT_EQ(NetRequests(), iIdle);
    ASSERT_FALSE(PrintRaw(m_strNetQueue).isEmpty());
    EXPECT_TRUE(WaitUntil([&] { return NetRequests() > iIdle; }, c_iWaitMs, 100));
}

// A printing raw job cancelled in CUPS: the printer gets the cancel datagram once.
TEST_F(WorkerEndToEnd, NetCancelForwardedOnce)
{
    StartNet("127.0.0.10", NetRecord(1));
    const QString strJob = PrintRaw(m_strNetQueue);
    ASSERT_FALSE(strJob.isEmpty());
    ASSERT_TRUE(WaitForJobPrinting(m_strNetQueue, c_iWaitMs));
    ASSERT_TRUE(WaitForMore([this] { return NetRequests(); }, 2)); // job checks have seen it printing
    ASSERT_EQ(RunCommand("cancel", {strJob}).iExitCode, 0);
    ASSERT_TRUE(WaitUntil([this] { return m_netSim.CountDatagrams(NetCancelDatagram()) >= 1; }, c_iWaitMs, 100));
    ASSERT_TRUE(WaitForMore([this] { return NetRequests(); }, 2));
    EXPECT_EQ(m_netSim.CountDatagrams(NetCancelDatagram()), 1);
    EXPECT_EQ(NetCancelDatagram(), QByteArray::fromHex("a13400000000f903"));
}

// Three queues, then the last one deleted: its status file goes and the list
// file says Count 2. A new queue in third place is served by the worker that
// served index 2 before: the service gets no new thread.
TEST_F(WorkerEndToEnd, NetShrinkThenGrowReusesIdleWorker)
{
    const QByteArray baRecord = NetRecord(1);
    const QStringList listQueue = {"KT210_A", "KT210_B", "KT210_C"};
    const QStringList listAddr = {"127.0.0.21", "127.0.0.22", "127.0.0.23"};
    std::array<NetPrinterSim*, 3> arSim = {&m_netSim, &m_arMoreNetSim[0], &m_arMoreNetSim[1]};
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(arSim[i]->Start(listAddr[i]));
        ASSERT_TRUE(arSim[i]->SetStatusRecord(baRecord));
        ASSERT_TRUE(AddQueue(listQueue[i], "socket://" + listAddr[i] + ":9100", m_strPpd));
    }
    ASSERT_TRUE(StartMonitor());
    for (const QString& strQueue : listQueue)
        ASSERT_TRUE(WaitForFile(StatusFile(strQueue), baRecord)) << strQueue.toStdString();
    ASSERT_TRUE(WaitUntil([] { return ListFileCount() == "3"; }, c_iWaitMs, 100));
    ASSERT_EQ(ListFileName(2), listQueue[2]);
    const int iThreads = ThreadCount(m_monitor.Pid());
    ASSERT_GT(iThreads, 3);

    // The third printer stops answering first, so that its worker cannot
    // write the file again after the service deleted it. Losing contact
    // would take six failed queries; the file must go before that.
    NetPrinterSim& simC = *arSim[2];
    ASSERT_TRUE(simC.ClearStatusRecord());
    const int iCleared = simC.CountDatagrams(NetStatusRequest());
    ASSERT_TRUE(DeleteQueue(listQueue[2]));
    ASSERT_TRUE(WaitUntil([&] { return !QFile::exists(StatusFile(listQueue[2])); }, c_iWaitMs, 100));
    EXPECT_LT(simC.CountDatagrams(NetStatusRequest()), iCleared + 6);
    ASSERT_TRUE(WaitUntil([] { return ListFileCount() == "2"; }, c_iWaitMs, 100));
    EXPECT_EQ(ListFileName(0), listQueue[0]);
    EXPECT_EQ(ListFileName(1), listQueue[1]);
    EXPECT_TRUE(QFile::exists(StatusFile(listQueue[0])));
    EXPECT_TRUE(QFile::exists(StatusFile(listQueue[1])));

    // A fourth printer under a new name takes the third place.
    NetPrinterSim& simD = m_arMoreNetSim[2];
    const QString strQueueD = "KT210_D";
    ASSERT_TRUE(simD.Start("127.0.0.24"));
    ASSERT_TRUE(simD.SetStatusRecord(baRecord));
    ASSERT_TRUE(AddQueue(strQueueD, "socket://127.0.0.24:9100", m_strPpd));
    ASSERT_TRUE(WaitForFile(StatusFile(strQueueD), baRecord));
    ASSERT_TRUE(WaitUntil([] { return ListFileCount() == "3"; }, c_iWaitMs, 100));
    EXPECT_EQ(ListFileName(2), strQueueD);
    EXPECT_EQ(ThreadCount(m_monitor.Pid()), iThreads);
    EXPECT_FALSE(QFile::exists(StatusFile(listQueue[2])));
}

// The reply behind seven zero bytes; the serial matches without regard to
// case; unplugging deletes the file at the first pass without the device.
TEST_F(WorkerEndToEnd, UsbStatusFileAndUnplug)
{
    StartUsb(stUsbSimDevice(), "usb://Velqor/KT-210?serial=abc123");
    ASSERT_TRUE(WaitForFile(StatusFile(m_strUsbQueue), QByteArray(7, '\0') + m_baUsbReply));
    ASSERT_TRUE(m_usbSim.Unplug(0));
    EXPECT_TRUE(WaitUntil([&] { return !QFile::exists(StatusFile(m_strUsbQueue)); }, c_iWaitMs, 100));
}

// A printer that refuses the claim is still there: its file stays.
TEST_F(WorkerEndToEnd, UsbClaimRefusedIsNotLost)
{
    const QByteArray baOld = QByteArray(7, '\0') + BuildUsbStatusReply(TypicalStatusRecord());
    ASSERT_TRUE(WriteFileBytes(StatusFile(m_strUsbQueue), baOld));
    stUsbSimDevice stDevice;
    stDevice.bClaimFail = true;
    StartUsb(stDevice, "usb://Velqor/KT-210?serial=ABC123");
    ASSERT_TRUE(WaitUntil([this] { return m_usbSim.EventLog(0).count("claim 0 busy") >= 3; }, c_iWaitMs, 100));
    EXPECT_EQ(ReadFileBytes(StatusFile(m_strUsbQueue)), baOld);
}

// A job cancelled while CUPS's usb backend waits for the printer: one 0x34
// request with wLength 1017 reaches the printer.
TEST_F(WorkerEndToEnd, UsbCancelForwardedOnce)
{
    StartUsb(stUsbSimDevice(), "usb://Velqor/KT-210?serial=ABC123");
    const QString strJob = PrintRaw(m_strUsbQueue);
    ASSERT_FALSE(strJob.isEmpty());
    ASSERT_TRUE(WaitForJobPrinting(m_strUsbQueue, c_iWaitMs));
    ASSERT_TRUE(WaitForMore([this] { return UsbRequests(0x33); }, 2));
    const int iQueries = UsbRequests(0x33);
    ASSERT_EQ(RunCommand("cancel", {strJob}).iExitCode, 0);
    // On failure: whether the worker still ran its passes (status requests
    // went on) or stood still, and what the printer saw last.
    ASSERT_TRUE(WaitUntil([this] { return UsbRequests(0x34) >= 1; }, c_iWaitMs, 100))
        << "status requests since the cancel: " << UsbRequests(0x33) - iQueries << "; last requests: "
        << m_usbSim.ControlLog(0).mid(qMax(0, m_usbSim.ControlLog(0).size() - 5)).join(" | ").toStdString();
    ASSERT_TRUE(WaitForMore([this] { return UsbRequests(0x33); }, 2));
    EXPECT_EQ(UsbRequests(0x34), 1);
    EXPECT_TRUE(m_usbSim.ControlLog(0).contains("a1 34 0000 0000 03f9"));
}

// A queue named beyond ASCII: a job cancelled in CUPS while it prints
// reaches the network printer, then the USB printer.
TEST_F(WorkerEndToEnd, WideNameCancelForwarded)
{
    m_strNetQueue = QString::fromUtf8("Büro_办公室");
    m_strUsbQueue = QString::fromUtf8("Büro_办公室_USB");
    ASSERT_TRUE(m_usbSim.Start({stUsbSimDevice()}));
    ASSERT_TRUE(m_usbSim.SetStatusRecord(0, BuildUsbStatusReply(TypicalStatusRecord())));
    ASSERT_TRUE(AddQueue(m_strUsbQueue, "usb://Velqor/KT-210?serial=ABC123", m_strPpd));
    ASSERT_TRUE(m_netSim.Start("127.0.0.12"));
    ASSERT_TRUE(m_netSim.SetStatusRecord(NetRecord(1)));
    ASSERT_TRUE(AddQueue(m_strNetQueue, "socket://127.0.0.12:9100", m_strPpd));
    ASSERT_TRUE(StartMonitor(m_usbSim.ClientEnv()));

    const QString strNetJob = PrintRaw(m_strNetQueue);
    const QString strUsbJob = PrintRaw(m_strUsbQueue);
    ASSERT_FALSE(strNetJob.isEmpty());
    ASSERT_FALSE(strUsbJob.isEmpty());
    ASSERT_TRUE(WaitUntil([] { return RunCommand("lpstat", {"-l", "-o"}).out.count("job-printing") >= 2; },
                          c_iWaitMs, 200));
    ASSERT_TRUE(WaitForMore([this] { return NetRequests(); }, 2));
    ASSERT_TRUE(WaitForMore([this] { return UsbRequests(0x33); }, 2));
    ASSERT_EQ(RunCommand("cancel", {strNetJob}).iExitCode, 0);
    EXPECT_TRUE(WaitUntil([this] { return m_netSim.CountDatagrams(NetCancelDatagram()) >= 1; }, c_iWaitMs, 100));
    ASSERT_EQ(RunCommand("cancel", {strUsbJob}).iExitCode, 0);
    EXPECT_TRUE(WaitUntil([this] { return UsbRequests(0x34) >= 1; }, c_iWaitMs, 100));
}

namespace {

// Position of the first event at or after iFrom that equals baEvent; -1 when none.
int FindEvent(const QList<QByteArray>& listEvents, int iFrom, const QByteArray& baEvent)
{
    for (int i = qMax(iFrom, 0); i < listEvents.size(); ++i)
        if (listEvents.at(i) == baEvent)
            return i;
    return -1;
}

const QByteArray c_baCancelEvent = "udp " + NetCancelDatagram().toHex();

} // namespace

// A ready network printer is asked only while its queue prints, in passes of
// 1 s with ten job checks. A job cancelled at any moment of the pass, also
// after its last check (the queue then looks idle and no pass follows),
// has its cancel reach the printer.
TEST_F(WorkerEndToEnd, NetCancelAtAnyMomentOfThePass)
{
    StartNet("127.0.0.13", NetRecord(0));
    for (const int iDelayMs : {0, 300, 600, 880, 940, 990}) {
        SCOPED_TRACE(iDelayMs);
        const int iCancels = m_netSim.CountDatagrams(NetCancelDatagram());
        const QString strJob = PrintRaw(m_strNetQueue);
        ASSERT_FALSE(strJob.isEmpty());
        ASSERT_TRUE(WaitForJobPrinting(m_strNetQueue, c_iWaitMs));
        ASSERT_TRUE(WaitForMore([this] { return NetRequests(); }, 2)); // a pass began: the query
        Pause(iDelayMs);
        ASSERT_EQ(RunCommand("cancel", {strJob}).iExitCode, 0);
        EXPECT_TRUE(WaitUntil([&] { return m_netSim.CountDatagrams(NetCancelDatagram()) > iCancels; }, 15000, 50))
            << "cancel of " << strJob.toStdString() << " never reached the printer";
        ASSERT_TRUE(WaitUntil([&] { return !RunCommand("lpstat", {"-o", m_strNetQueue}).out.contains(strJob.toUtf8()); },
                              c_iWaitMs, 100));
    }
}

// Two jobs in a row: the first is cancelled at some moment of a pass, and
// CUPS goes on with the second at once. A cancel datagram names no job, so
// none may arrive once the printer has taken the second job. A datagram and
// a connection waiting at the same round of the simulator are logged
// datagram first, so an accept logged before a cancel came before it.
// The worker asks cupsd once more right before it sends a cancel, and cupsd
// starts the second job in the same step in which it finishes the first:
// a cancel decided on the first job's end is never sent once the second
// has started, however slow the worker (under emulation, on a loaded
// machine, its requests lie tens of milliseconds apart).
TEST_F(WorkerEndToEnd, NetCancelNeverHitsTheNextJob)
{
    StartNet("127.0.0.14", NetRecord(0));
    for (const int iDelayMs : {0, 500, 900, 980}) {
        SCOPED_TRACE(iDelayMs);
        const int iAccepts = m_netSim.Connections();
        const QString strFirst = PrintRaw(m_strNetQueue);
        const QString strSecond = PrintRaw(m_strNetQueue);
        ASSERT_FALSE(strFirst.isEmpty());
        ASSERT_FALSE(strSecond.isEmpty());
        ASSERT_TRUE(WaitForJobPrinting(m_strNetQueue, c_iWaitMs));
        ASSERT_TRUE(WaitForMore([this] { return NetRequests(); }, 2));
        Pause(iDelayMs);
        ASSERT_EQ(RunCommand("cancel", {strFirst}).iExitCode, 0);
        // The second job is at the printer, and the worker's passes go on.
        ASSERT_TRUE(WaitUntil([&] { return m_netSim.Connections() >= iAccepts + 2; }, c_iWaitMs, 20));
        ASSERT_TRUE(WaitForMore([this] { return NetRequests(); }, 3));
        const QList<QByteArray> listEvents = m_netSim.Events();
        int iSecondAccept = -1;
        for (int i = 0, iSeen = 0; i < listEvents.size(); ++i)
            if (listEvents.at(i) == "accept" && ++iSeen == iAccepts + 2)
                iSecondAccept = i;
        ASSERT_GE(iSecondAccept, 0);
        EXPECT_EQ(FindEvent(listEvents, iSecondAccept, c_baCancelEvent), -1)
            << "a cancel reached the printer while it printed the next job";
        // The second job ends by a cancel of its own before the next round.
        const int iCancels = m_netSim.CountDatagrams(NetCancelDatagram());
        ASSERT_EQ(RunCommand("cancel", {strSecond}).iExitCode, 0);
        ASSERT_TRUE(WaitUntil([&] { return m_netSim.CountDatagrams(NetCancelDatagram()) > iCancels; }, 15000, 50));
        ASSERT_TRUE(WaitUntil([&] { return RunCommand("lpstat", {"-o", m_strNetQueue}).out.trimmed().isEmpty(); },
                              c_iWaitMs, 100));
    }
}
