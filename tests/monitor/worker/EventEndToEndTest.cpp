// The real printer-monitor hearing cupsd's events over a private system bus
// (the sandbox's dbus-daemon, which cupsd's D-Bus notifier also uses), with
// cupsd's stock job timing: cancels with a job waiting behind, spoofed
// signals, and the service's subscription from start to exit.
#include "NetSim.h"
#include "StatusRecordBuilder.h"
#include "TestSupport.h"
#include "UsbSim.h"
#include "UtilCupsClient.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

using namespace velqortest;

namespace {

constexpr int c_iWaitMs = 40000;
const QByteArray c_baTag("velqor-printer-monitor");
const QByteArray c_baCancelEvent = "udp " + NetCancelDatagram().toHex();
const QString c_strUsbCancel = "control a1 34 0000 0000 03f9";

// A ready network printer: asked only while its queue prints.
stStatusRecord ReadyStatus()
{
    stStatusRecord st = TypicalStatusRecord();
    st.ucStatusCode = 0;
    return st;
}

QByteArray ReadyRecord()
{
    return BuildStatusRecord(ReadyStatus());
}

void Pause(int iMs)
{
    QThread::msleep(static_cast<unsigned long>(iMs));
}

QList<int> TaggedSubscriptions()
{
    UtilCupsClient cups(3000);
    QList<int> listIds;
    EXPECT_EQ(cups.GetTaggedSubscriptions(c_baTag, listIds), enCupsAnswered);
    return listIds;
}

class EventEndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DBUS_SYSTEM_BUS_ADDRESS"))
            GTEST_SKIP() << "needs the sandbox's private system bus (--dbus)";
        ASSERT_TRUE(m_dirTmp.isValid());
        m_strPpd = MakePpd(m_dirTmp.path(), "Velqor KT-210");
        ASSERT_FALSE(m_strPpd.isEmpty());
        ASSERT_TRUE(QDir().mkpath(CfgDir()));
    }

    void TearDown() override
    {
        m_monitor.Stop();
        // cupsd's usb backends stop with their jobs; none may outlive the
        // emulated printer they use.
        if (m_bUsb) {
            RunCommand("cancel", {"-a", m_strUsbQueue});
            EXPECT_TRUE(WaitUntil([this] { return RunCommand("lpstat", {"-o", m_strUsbQueue}).out.trimmed().isEmpty(); },
                                  c_iWaitMs, 100));
        }
        m_usbSim.Stop();
        m_netSim.Stop();
        // Sanitizer builds: the service's own reports land in its log.
        const QByteArray baLog = ReadFileBytes(m_dirTmp.filePath("monitor.log"));
        EXPECT_FALSE(baLog.contains("Sanitizer") || baLog.contains("runtime error")) << baLog.constData();
    }

    void StartNet(const QString& strAddr, const QStringList& listEnv = {})
    {
        ASSERT_TRUE(m_netSim.Start(strAddr));
        ASSERT_TRUE(m_netSim.SetStatusRecord(ReadyRecord()));
        ASSERT_TRUE(AddQueue(m_strQueue, "socket://" + strAddr + ":9100", m_strPpd));
        ASSERT_TRUE(m_monitor.Start(BinPath("printer-monitor"), {}, listEnv, m_dirTmp.filePath("monitor.log")));
        // Until the printer first answers, its passes last 10 s: a job that
        // prints and is cancelled in between is not seen printing by polling.
        ASSERT_TRUE(WaitUntil([this] { return QFile::exists(CfgDir() + m_strQueue + ".dat"); }, c_iWaitMs, 50));
    }

    QString PrintRaw()
    {
        const QString strData = m_dirTmp.filePath("job.bin");
        WriteFileBytes(strData, QByteArray(4096, 'x'));
        return PrintRawJob(m_strQueue, strData);
    }

    // A status query after the job started printing: a pass of the printer's
    // real length is under way (until the printer first answers, a pass
    // lasts 10 s, with job checks 1 s apart).
    bool WaitForStatusQuery()
    {
        const int iStart = m_netSim.CountDatagrams(NetStatusRequest());
        return WaitUntil([&] { return m_netSim.CountDatagrams(NetStatusRequest()) > iStart; }, c_iWaitMs, 20);
    }

    int Cancels() const { return m_netSim.CountDatagrams(NetCancelDatagram()); }

    bool QueueEmpty() const
    {
        return WaitUntil([this] { return RunCommand("lpstat", {"-o", m_strQueue}).out.trimmed().isEmpty(); },
                         c_iWaitMs, 100);
    }

    // One printing job cancelled with nothing behind it: its cancel reaches
    // the printer. Also lets the service hear its first events.
    void CancelAlone()
    {
        const int iCancels = Cancels();
        const QString strJob = PrintRaw();
        ASSERT_FALSE(strJob.isEmpty());
        ASSERT_TRUE(WaitForJobPrinting(m_strQueue, c_iWaitMs));
        ASSERT_TRUE(WaitUntil([this] { return m_netSim.Connections() > m_iAccepts; }, c_iWaitMs, 20));
        m_iAccepts = m_netSim.Connections();
        ASSERT_TRUE(WaitForStatusQuery());
        Pause(300);
        ASSERT_EQ(RunCommand("cancel", {strJob}).iExitCode, 0);
        EXPECT_TRUE(WaitUntil([&] { return Cancels() > iCancels; }, 15000, 20))
            << "the cancel of " << strJob.toStdString() << " never reached the printer";
        ASSERT_TRUE(QueueEmpty());
    }

    // A printing job cancelled with another waiting behind it. Returns
    // 1 when the cancel came before the next job's connection, 0 when none
    // came, -1 when it came after (the printer was on the next job).
    int CancelWithJobBehind()
    {
        const int iAcceptsBefore = m_netSim.Connections();
        const QString strFirst = PrintRaw();
        const QString strSecond = PrintRaw();
        EXPECT_FALSE(strFirst.isEmpty());
        EXPECT_FALSE(strSecond.isEmpty());
        EXPECT_TRUE(WaitUntil([&] { return m_netSim.Connections() > iAcceptsBefore; }, c_iWaitMs, 20));
        EXPECT_TRUE(WaitForStatusQuery());
        Pause(300);
        const int iEventsBefore = m_netSim.Events().size();
        EXPECT_EQ(RunCommand("cancel", {strFirst}).iExitCode, 0);
        EXPECT_TRUE(WaitUntil([&] { return m_netSim.Connections() > iAcceptsBefore + 1; }, c_iWaitMs, 20));
        Pause(1500); // a late cancel would come by now
        const QList<QByteArray> listEvents = m_netSim.Events().mid(iEventsBefore);
        const int iAccept = listEvents.indexOf("accept");
        const int iCancel = listEvents.indexOf(c_baCancelEvent);
        EXPECT_LE(listEvents.count(c_baCancelEvent), 1) << "the cancel of " << strFirst.toStdString()
                                                        << " reached the printer more than once";
        // The second job ends by a cancel of its own (nothing behind it).
        const int iCancels = Cancels();
        EXPECT_EQ(RunCommand("cancel", {strSecond}).iExitCode, 0);
        EXPECT_TRUE(WaitUntil([&] { return Cancels() > iCancels; }, 15000, 20));
        EXPECT_TRUE(QueueEmpty());
        m_iAccepts = m_netSim.Connections();
        if (iCancel < 0)
            return 0;
        return iAccept >= 0 && iAccept < iCancel ? -1 : 1;
    }

    // A USB printer that CUPS's own usb backend prints to (the sandbox's
    // --usb-backend) and that takes no data: each job's backend claims it,
    // sends its first bulk transfer and stays on it, so the job stays
    // printing until it is cancelled.
    void StartUsb()
    {
        stUsbSimDevice stDevice;
        stDevice.bHoldChunks = true;
        ASSERT_TRUE(m_usbSim.Start({stDevice}));
        ASSERT_TRUE(m_usbSim.SetStatusRecord(0, BuildUsbStatusReply(ReadyStatus())));
        ASSERT_TRUE(m_usbSim.ShareWithCupsBackend()) << "needs the sandbox's --usb-backend";
        m_bUsb = true;
        ASSERT_TRUE(AddQueue(m_strUsbQueue, "usb://Velqor/KT-210?serial=ABC123", m_strPpd));
        ASSERT_TRUE(m_monitor.Start(BinPath("printer-monitor"), {}, m_usbSim.ClientEnv(),
                                    m_dirTmp.filePath("monitor.log")));
        ASSERT_TRUE(WaitUntil([this] { return QFile::exists(CfgDir() + m_strUsbQueue + ".dat"); }, c_iWaitMs, 50));
    }

    QStringList UsbTraffic() const { return m_usbSim.TrafficLog(0); }

    int UsbCancels() const { return m_usbSim.CountControlRequests(0, 0xA1, 0x34); }

    // Whether a bulk transfer came after position iFrom of the traffic log.
    bool UsbDataSince(int iFrom) const
    {
        const QStringList listTraffic = UsbTraffic().mid(iFrom);
        return std::any_of(listTraffic.cbegin(), listTraffic.cend(),
                           [](const QString& strLine) { return strLine.startsWith("bulk "); });
    }

    QString PrintRawUsb()
    {
        const QString strData = m_dirTmp.filePath("usbjob.bin");
        WriteFileBytes(strData, QByteArray(4096, 'u'));
        return PrintRawJob(m_strUsbQueue, strData);
    }

    bool UsbQueueEmpty() const
    {
        return WaitUntil([this] { return RunCommand("lpstat", {"-o", m_strUsbQueue}).out.trimmed().isEmpty(); },
                         c_iWaitMs, 100);
    }

    // A printing USB job cancelled with nothing behind it: the printer gets
    // the cancel once the job's backend has gone.
    void UsbCancelAlone()
    {
        const int iCancels = UsbCancels();
        const int iTraffic = UsbTraffic().size();
        const QString strJob = PrintRawUsb();
        ASSERT_FALSE(strJob.isEmpty());
        ASSERT_TRUE(WaitUntil([&] { return UsbDataSince(iTraffic); }, c_iWaitMs, 20));
        ASSERT_TRUE(WaitForJobPrinting(m_strUsbQueue, c_iWaitMs));
        Pause(300);
        ASSERT_EQ(RunCommand("cancel", {strJob}).iExitCode, 0);
        EXPECT_TRUE(WaitUntil([&] { return UsbCancels() > iCancels; }, 15000, 20))
            << "the cancel of " << strJob.toStdString() << " never reached the printer";
        ASSERT_TRUE(UsbQueueEmpty());
    }

    // A printing USB job cancelled with another waiting behind it. Returns
    // 1 when the cancel came before the next job's first bulk transfer, 0
    // when none came, -1 when it came after (the printer was on the next job).
    int UsbCancelWithJobBehind()
    {
        const int iTraffic = UsbTraffic().size();
        const QString strFirst = PrintRawUsb();
        const QString strSecond = PrintRawUsb();
        EXPECT_FALSE(strFirst.isEmpty());
        EXPECT_FALSE(strSecond.isEmpty());
        EXPECT_TRUE(WaitUntil([&] { return UsbDataSince(iTraffic); }, c_iWaitMs, 20));
        EXPECT_TRUE(WaitForJobPrinting(m_strUsbQueue, c_iWaitMs));
        Pause(300);
        const int iMark = UsbTraffic().size();
        EXPECT_EQ(RunCommand("cancel", {strFirst}).iExitCode, 0);
        // The next job's backend finds the printer held while the service
        // sends its cancel and tries again some seconds later.
        EXPECT_TRUE(WaitUntil([&] { return UsbDataSince(iMark); }, c_iWaitMs, 20));
        Pause(1500); // a late cancel would come by now
        const QStringList listTraffic = UsbTraffic().mid(iMark);
        int iData = -1;
        for (int i = 0; i < listTraffic.size() && iData < 0; ++i)
            iData = listTraffic.at(i).startsWith("bulk ") ? i : -1;
        const int iCancel = listTraffic.indexOf(c_strUsbCancel);
        EXPECT_LE(listTraffic.count(c_strUsbCancel), 1) << "the cancel of " << strFirst.toStdString()
                                                        << " reached the printer more than once";
        const int iCancels = UsbCancels();
        EXPECT_EQ(RunCommand("cancel", {strSecond}).iExitCode, 0);
        EXPECT_TRUE(WaitUntil([&] { return UsbCancels() > iCancels; }, 15000, 20));
        EXPECT_TRUE(UsbQueueEmpty());
        if (iCancel < 0)
            return 0;
        return iData >= 0 && iData < iCancel ? -1 : 1;
    }

    // Ends the sandbox's cupsd and starts one of the test's own in its
    // place (same configuration, state and subscriptions).
    bool RestartCupsd()
    {
        const pid_t pid = static_cast<pid_t>(qEnvironmentVariableIntValue("VELQOR_CUPSD_PID"));
        if (pid <= 0 || kill(pid, SIGTERM) != 0)
            return false;
        if (!WaitUntil([&] { return kill(pid, 0) != 0; }, 10000, 20))
            return false;
        return m_cupsd.Start(QStandardPaths::findExecutable("cupsd"), {"-f"}, {}, m_dirTmp.filePath("cupsd.log"))
            && WaitUntil([] { return RunCommand("lpstat", {"-r"}).out.contains("scheduler is running"); }, 10000,
                         50);
    }

    QTemporaryDir m_dirTmp;
    QString m_strPpd;
    QString m_strQueue = "KT210_NET";
    QString m_strUsbQueue = "KT210_USB";
    bool m_bUsb = false;
    NetPrinterSim m_netSim;
    UsbPrinterSim m_usbSim; // stopped after the service and the backends that use it
    ChildProcess m_monitor;
    ChildProcess m_cupsd; // a cupsd of the test's own, after a restart
    int m_iAccepts = 0;
};

} // namespace

// The office case: the user cancels the printing job while another waits.
// The service hears the cancel within milliseconds and tells the printer
// before the next job's backend reaches it; never after.
TEST_F(EventEndToEnd, NetCancelWithJobBehindReachesThePrinterFirst)
{
    StartNet("127.0.0.31");
    CancelAlone();
    Pause(2000); // the service compares what it heard with what cupsd kept
    int iDelivered = 0;
    const int iRounds = 5;
    for (int i = 0; i < iRounds; ++i) {
        SCOPED_TRACE(i);
        const int iResult = CancelWithJobBehind();
        EXPECT_NE(iResult, -1) << "a cancel reached the printer while it printed the next job";
        iDelivered += iResult == 1 ? 1 : 0;
    }
    // Whether a round is in time is a race between the service and the
    // next job's backend, which a loaded or sanitized build can lose (a lost
    // round sends nothing); how often it is won is bench/cancel-race's
    // figure. Here: the cancel does reach the printer with a job behind.
    EXPECT_GE(iDelivered, 1);
}

// The same over USB, to CUPS's own usb backend: the service holds the
// printer's interface 0 while it asks cupsd and sends the cancel, so the next
// job's backend cannot reach the printer in between; a cancel comes before
// the next job's first data, never after.
TEST_F(EventEndToEnd, UsbCancelWithJobBehindReachesThePrinterFirst)
{
    StartUsb();
    UsbCancelAlone();
    Pause(2000); // the service compares what it heard with what cupsd kept
    int iDelivered = 0;
    const int iRounds = 5;
    for (int i = 0; i < iRounds; ++i) {
        SCOPED_TRACE(i);
        const int iResult = UsbCancelWithJobBehind();
        EXPECT_NE(iResult, -1) << "a cancel reached the printer after the next job's data: "
                               << UsbTraffic().join(" | ").toStdString();
        iDelivered += iResult == 1 ? 1 : 0;
    }
    // A round is lost (never misplaced) when the next job's backend claims
    // the printer before the service does, a race that a loaded or
    // sanitized build can lose; how often it is won is bench/cancel-race's
    // figure. Here: the cancel does reach the printer with a job behind.
    EXPECT_GE(iDelivered, 1);
}

// Anybody may send a signal with the notifier's interface: another user's
// JobCompleted naming the printing job (a single one, then a flood) makes
// the service cancel nothing; the real cancel later still goes through.
TEST_F(EventEndToEnd, SpoofedJobCompletedCancelsNothing)
{
    const QString strSetpriv = QStandardPaths::findExecutable("setpriv");
    const QString strDbusSend = QStandardPaths::findExecutable("dbus-send");
    if (strSetpriv.isEmpty() || strDbusSend.isEmpty())
        GTEST_SKIP() << "needs setpriv and dbus-send";
    StartNet("127.0.0.32");
    CancelAlone();
    const QString strJob = PrintRaw();
    ASSERT_FALSE(strJob.isEmpty());
    ASSERT_TRUE(WaitForJobPrinting(m_strQueue, c_iWaitMs));
    const QString strJobNumber = strJob.mid(strJob.lastIndexOf('-') + 1);
    const QStringList listSignal{"--system", "--type=signal", "/org/cups/cupsd/Notifier",
                                 "org.cups.cupsd.Notifier.JobCompleted", "string:Job canceled by user.",
                                 "string:ipp://localhost/printers/" + m_strQueue, "string:" + m_strQueue,
                                 "uint32:3", "string:none", "boolean:true", "uint32:" + strJobNumber,
                                 "uint32:7", "string:job-canceled-by-user", "string:job", "uint32:0"};
    const int iCancels = Cancels();
    for (int i = 0; i < 50; ++i) {
        const CommandResult res = RunCommand(strSetpriv, QStringList{"--reuid=nobody", "--regid=nogroup",
                                                                     "--clear-groups", strDbusSend} + listSignal);
        ASSERT_EQ(res.iExitCode, 0) << res.err.toStdString();
    }
    // Root's signals are no more the notifier's than anybody's.
    ASSERT_EQ(RunCommand(strDbusSend, listSignal).iExitCode, 0);
    Pause(2000);
    EXPECT_EQ(Cancels(), iCancels);
    EXPECT_TRUE(RunCommand("lpstat", {"-o", m_strQueue}).out.contains(strJob.toUtf8()));
    ASSERT_EQ(RunCommand("cancel", {strJob}).iExitCode, 0);
    EXPECT_TRUE(WaitUntil([&] { return Cancels() > iCancels; }, 15000, 20));
}

// Without a system bus the service polls as before: the cancel still goes out.
TEST_F(EventEndToEnd, NoBusStillForwardsTheCancel)
{
    StartNet("127.0.0.33", {"DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/bus"});
    CancelAlone();
    CancelAlone();
    EXPECT_TRUE(TaggedSubscriptions().isEmpty());
}

// One subscription of the service's own while it runs, a stale one of an
// earlier run cancelled at start, none left once SIGTERM ended it.
TEST_F(EventEndToEnd, SubscriptionFoundAgainAndCancelledAtExit)
{
    UtilCupsClient cups(3000);
    int iStale = 0;
    ASSERT_EQ(cups.CreateDbusSubscription({"job-completed"}, c_baTag, 0, iStale), enCupsAnswered);
    ASSERT_GT(iStale, 0);
    StartNet("127.0.0.34");
    ASSERT_TRUE(WaitUntil([&] {
        const QList<int> listIds = TaggedSubscriptions();
        return listIds.size() == 1 && !listIds.contains(iStale);
    }, c_iWaitMs, 100));
    CancelAlone();
    EXPECT_EQ(TaggedSubscriptions().size(), 1);
    ASSERT_EQ(kill(m_monitor.Pid(), SIGTERM), 0);
    ASSERT_TRUE(m_monitor.WaitExit(10000));
    EXPECT_TRUE(TaggedSubscriptions().isEmpty());
}

// An administrator removes the service's subscription: the service makes a
// new one, and cancels reach the printer meanwhile and afterwards.
TEST_F(EventEndToEnd, SubscriptionRemovedByAdministrator)
{
    StartNet("127.0.0.35");
    CancelAlone();
    QList<int> listIds = TaggedSubscriptions();
    ASSERT_EQ(listIds.size(), 1);
    UtilCupsClient cups(3000);
    ASSERT_EQ(cups.CancelSubscription(listIds.first()), enCupsAnswered);
    CancelAlone();
    ASSERT_TRUE(WaitUntil([&] { return TaggedSubscriptions().size() == 1; }, c_iWaitMs, 200));
    Pause(2000);
    EXPECT_NE(CancelWithJobBehind(), -1);
}

// The bus daemon restarts (on the same address): the service notices, polls
// meanwhile and subscribes again; no cancel is lost or misplaced.
TEST_F(EventEndToEnd, BusRestarted)
{
    const QString strConfig = qEnvironmentVariable("VELQOR_DBUS_CONFIG");
    const pid_t pidBus = static_cast<pid_t>(qEnvironmentVariableIntValue("VELQOR_DBUS_PID"));
    if (strConfig.isEmpty() || pidBus <= 0)
        GTEST_SKIP() << "needs the sandbox's bus details";
    StartNet("127.0.0.36");
    CancelAlone();
    ASSERT_EQ(kill(pidBus, SIGTERM), 0);
    const QString strSocket = qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS").mid(QString("unix:path=").size());
    ASSERT_TRUE(WaitUntil([&] { return !QFile::exists(strSocket); }, 10000, 20));
    CancelAlone(); // no bus at all now
    ChildProcess bus;
    ASSERT_TRUE(bus.Start(QStandardPaths::findExecutable("dbus-daemon"), {"--config-file=" + strConfig, "--nofork"}));
    ASSERT_TRUE(WaitUntil([&] { return QFile::exists(strSocket); }, 10000, 20));
    CancelAlone();
    Pause(3000);
    EXPECT_NE(CancelWithJobBehind(), -1);
    m_monitor.Stop();
    bus.Stop();
}

// cupsd restarts while the service runs: the subscription survives with its
// id, what happened meanwhile is not heard; cancels still reach the printer
// and never the next job.
TEST_F(EventEndToEnd, CupsdRestarted)
{
    StartNet("127.0.0.37");
    CancelAlone();
    const QList<int> listBefore = TaggedSubscriptions();
    ASSERT_EQ(listBefore.size(), 1);
    ASSERT_TRUE(RestartCupsd());
    CancelAlone();
    Pause(2000);
    EXPECT_NE(CancelWithJobBehind(), -1);
    EXPECT_EQ(TaggedSubscriptions(), listBefore);
}

// Another program's "dbus://" subscription started cupsd's D-Bus notifier
// first and holds its lock: the notifier of the service's subscription stays
// silent, and the other one sends printer events only. The service finds its
// job events unheard and polls: cancels still reach the printer, never the
// next job.
TEST_F(EventEndToEnd, OtherNotifierHoldsTheLock)
{
    UtilCupsClient cups(3000);
    int iOther = 0;
    ASSERT_EQ(cups.CreateDbusSubscription({"printer-added"}, "another program", 0, iOther), enCupsAnswered);
    ASSERT_TRUE(AddQueue("Other", "socket://127.0.0.99:9100", m_strPpd)); // its notifier starts
    Pause(500);
    StartNet("127.0.0.38");
    CancelAlone();
    CancelAlone();
    Pause(2000);
    EXPECT_NE(CancelWithJobBehind(), -1);
    CancelAlone();
}
