// The worker's CUPS client in-process against the sandbox's cupsd: what it
// reports for queues and jobs, and how a frozen or missing cupsd ends its
// requests.
#include "UtilCupsClient.h"

#include "QueueEnum.h"

#include "TestSupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cups/cups.h>

#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <thread>

using namespace velqortest;

namespace {

constexpr int c_iLimitMs = 1000;

class CupsClient : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dirTmp.isValid());
        m_strPpd = MakePpd(m_dirTmp.path(), "Velqor KT-210");
        ASSERT_FALSE(m_strPpd.isEmpty());
        const char* szCupsd = std::getenv("VELQOR_CUPSD_PID");
        ASSERT_NE(szCupsd, nullptr);
        m_pidCupsd = static_cast<pid_t>(std::atoi(szCupsd));
    }

    void TearDown() override
    {
        if (m_bFrozen)
            kill(m_pidCupsd, SIGCONT);
    }

    QTemporaryDir m_dirTmp;
    QString m_strPpd;
    pid_t m_pidCupsd = 0;
    bool m_bFrozen = false;
};

} // namespace

// Any UTF-8 queue name becomes one percent-encoded path segment.
TEST(CupsPrinterUri, NamesEncoded)
{
    EXPECT_EQ(CupsPrinterUri("KT210_NET"), "ipp://localhost:631/printers/KT210_NET");
    EXPECT_EQ(CupsPrinterUri(QString::fromUtf8("Büro_办公室")),
              "ipp://localhost:631/printers/B%C3%BCro_%E5%8A%9E%E5%85%AC%E5%AE%A4");
}

// The queue list: printers only (a class is left out), name and device URI
// for each, in the order of printers.conf, so the service lists the same
// records in the same order whichever it reads; a cupsd without any queue
// answers with none.
TEST_F(CupsClient, QueuesAsPrintersConfListsThem)
{
    for (const QString& strQueue : ListQueues())
        ASSERT_TRUE(DeleteQueue(strQueue)) << strQueue.toStdString();
    UtilCupsClient client(c_iLimitMs);
    QList<stCupsQueue> listQueues{{"left", "over"}};
    ASSERT_EQ(client.GetQueues(listQueues), enCupsAnswered);
    EXPECT_TRUE(listQueues.isEmpty());

    const QStringList listNames{"beta", "Alpha", "_x", QString::fromUtf8("Büro_办公室"), "gamma", "Zeta"};
    for (int i = 0; i < listNames.size(); ++i)
        ASSERT_TRUE(AddQueue(listNames[i], QString("socket://127.0.0.%1:9100").arg(60 + i), m_strPpd));
    ASSERT_TRUE(AddQueue("Usb", "usb://Velqor/KT-210?serial=S1", m_strPpd));
    ASSERT_TRUE(AddQueue("Ipp", "ipp://127.0.0.70/ipp/print", m_strPpd));
    ASSERT_EQ(RunCommand("lpadmin", {"-p", "Alpha", "-c", "Group"}).iExitCode, 0);
    ASSERT_EQ(RunCommand("lpadmin", {"-d", "gamma"}).iExitCode, 0);
    // This sandbox's cupsd writes printers.conf right after each change.
    QList<stPrinterInfo> listFile;
    ASSERT_TRUE(WaitUntil([&listFile] {
        QFile fileConf("/etc/cups/printers.conf");
        if (!fileConf.open(QIODevice::ReadOnly))
            return false;
        listFile = ParsePrintersConf(fileConf, false);
        return listFile.size() == 7 && ReadFileBytes("/etc/cups/printers.conf").contains("<DefaultPrinter gamma>");
    }, 10000, 50));

    ASSERT_EQ(client.GetQueues(listQueues), enCupsAnswered);
    ASSERT_EQ(listQueues.size(), 8); // Ipp too, the class not
    QList<stPrinterInfo> listCups;
    for (const stCupsQueue& stQueue : listQueues) {
        stPrinterInfo stInfo;
        if (MakeQueueRecord(stQueue.strName, stQueue.strDeviceUri, false, stInfo))
            listCups.append(stInfo);
    }
    ASSERT_EQ(listCups.size(), listFile.size());
    for (int i = 0; i < listFile.size(); ++i) {
        SCOPED_TRACE(listFile[i].strName.toStdString());
        EXPECT_EQ(listCups[i].strName, listFile[i].strName);
        EXPECT_EQ(listCups[i].strURI, listFile[i].strURI);
        EXPECT_EQ(listCups[i].strPort, listFile[i].strPort);
        EXPECT_EQ(listCups[i].iConnectType, listFile[i].iConnectType);
    }
}

// An idle queue whose name says "Printing" is idle; a held job is listed
// with its state and reasons; a finished job asked for by number is there
// too; a queue that does not exist is not found.
TEST_F(CupsClient, PrinterStateAndJobs)
{
    const QString strQueue = "PrintingRoom";
    ASSERT_TRUE(AddQueue(strQueue, "socket://127.0.0.50:9100", m_strPpd));
    UtilCupsClient client(c_iLimitMs);
    int iState = 0;
    ASSERT_EQ(client.GetPrinterState(strQueue, iState), enCupsAnswered);
    EXPECT_EQ(iState, 3);
    EXPECT_NE(iState, c_iCupsPrinterProcessing);

    const QString strData = m_dirTmp.filePath("job.bin");
    ASSERT_TRUE(WriteFileBytes(strData, QByteArray(64, 'x')));
    const CommandResult stLp = RunCommand("lp", {"-d", strQueue, "-H", "hold", "-o", "raw", strData});
    ASSERT_EQ(stLp.iExitCode, 0) << stLp.err.constData();
    QList<stCupsJob> listJobs;
    ASSERT_EQ(client.GetJobs(strQueue, {}, listJobs), enCupsAnswered);
    ASSERT_EQ(listJobs.size(), 1);
    EXPECT_EQ(listJobs.at(0).iJobState, 4); // held
    EXPECT_TRUE(listJobs.at(0).listReasons.contains("job-hold-until-specified"));
    const int iJobId = listJobs.at(0).iJobId;

    ASSERT_EQ(RunCommand("cancel", {strQueue + "-" + QString::number(iJobId)}).iExitCode, 0);
    ASSERT_EQ(client.GetJobs(strQueue, {}, listJobs), enCupsAnswered);
    EXPECT_TRUE(listJobs.isEmpty());
    ASSERT_EQ(client.GetJobs(strQueue, {iJobId, 999999}, listJobs), enCupsAnswered);
    ASSERT_EQ(listJobs.size(), 1);
    EXPECT_EQ(listJobs.at(0).iJobId, iJobId);
    EXPECT_EQ(listJobs.at(0).iJobState, 7); // canceled

    // A finished job from that number on; none after it.
    bool bFound = false;
    ASSERT_EQ(client.HasFinishedJobFrom(strQueue, iJobId, bFound), enCupsAnswered);
    EXPECT_TRUE(bFound);
    ASSERT_EQ(client.HasFinishedJobFrom(strQueue, iJobId + 1, bFound), enCupsAnswered);
    EXPECT_FALSE(bFound);
    stCupsPrinterProgress stProgress;
    ASSERT_EQ(client.GetPrinterProgress(strQueue, stProgress), enCupsAnswered);
    EXPECT_EQ(stProgress.iState, 3);

    EXPECT_EQ(client.GetJobs("NoSuchQueue", {}, listJobs), enCupsNotFound);
    EXPECT_EQ(client.GetPrinterState("NoSuchQueue", iState), enCupsNotFound);
    EXPECT_TRUE(client.IsConnected()); // an error answer keeps the connection
}

// A frozen cupsd: each request ends at the client's limit and the
// connection is dropped; once cupsd goes on, the next request is answered
// on a new connection.
TEST_F(CupsClient, FrozenCupsdTimesOutThenAnswersAgain)
{
    ASSERT_TRUE(AddQueue("KT210_NET", "socket://127.0.0.51:9100", m_strPpd));
    UtilCupsClient client(c_iLimitMs);
    QList<stCupsJob> listJobs;
    ASSERT_EQ(client.GetJobs("KT210_NET", {}, listJobs), enCupsAnswered);

    ASSERT_EQ(kill(m_pidCupsd, SIGSTOP), 0);
    m_bFrozen = true;
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer timer;
        timer.start();
        int iState = 0;
        EXPECT_EQ(client.GetPrinterState("KT210_NET", iState), enCupsTimedOut);
        EXPECT_EQ(client.GetJobs("KT210_NET", {1}, listJobs), enCupsTimedOut);
        EXPECT_LT(timer.elapsed(), 10 * c_iLimitMs); // far below: nothing waits without a bound
        EXPECT_FALSE(client.IsConnected());
    }
    ASSERT_EQ(kill(m_pidCupsd, SIGCONT), 0);
    m_bFrozen = false;
    EXPECT_EQ(client.GetJobs("KT210_NET", {}, listJobs), enCupsAnswered);
    EXPECT_TRUE(client.IsConnected());
}

// True while pid runs (not ended, not a zombie left for its parent).
bool is_live_process(pid_t pid)
{
    const QByteArray baStat = ReadFileBytes(QString("/proc/%1/stat").arg(pid));
    const int iEnd = baStat.lastIndexOf(')');
    return iEnd > 0 && baStat.size() > iEnd + 2 && baStat.at(iEnd + 2) != 'Z';
}

// cupsd restarted with a policy under which the worker's questions need
// authentication: the connection the old cupsd closed is opened again
// within the next request, and the credentials are given as CUPS's own
// tools give them (root's local certificate), so both questions are
// answered at once. Replaces the sandbox's cupsd: a sandbox of its own
// (CMakeLists.txt).
TEST_F(CupsClient, RestartedCupsdAskingForAuthenticationIsAnswered)
{
    ASSERT_TRUE(AddQueue("KT210_NET", "socket://127.0.0.52:9100", m_strPpd));
    const QString strData = m_dirTmp.filePath("job.bin");
    ASSERT_TRUE(WriteFileBytes(strData, QByteArray(64, 'x')));
    ASSERT_EQ(RunCommand("lp", {"-d", "KT210_NET", "-H", "hold", "-o", "raw", strData}).iExitCode, 0);
    UtilCupsClient client(c_iLimitMs);
    int iState = 0;
    ASSERT_EQ(client.GetPrinterState("KT210_NET", iState), enCupsAnswered);

    QByteArray baConf = ReadFileBytes("/etc/cups/cupsd.conf");
    const int iAll = baConf.indexOf("  <Limit All>");
    ASSERT_GT(iAll, 0);
    baConf.insert(iAll, "  <Limit Get-Jobs Get-Job-Attributes Get-Printer-Attributes>\n"
                        "    AuthType Default\n    Require user @SYSTEM\n    Order deny,allow\n  </Limit>\n");
    ASSERT_TRUE(WriteFileBytes("/etc/cups/cupsd.conf", baConf)); // the sandbox's own
    ASSERT_EQ(kill(m_pidCupsd, SIGTERM), 0);
    ASSERT_TRUE(WaitUntil([this] { return !is_live_process(m_pidCupsd); }, 10000, 20));
    ChildProcess cupsd;
    ASSERT_TRUE(cupsd.Start(QStandardPaths::findExecutable("cupsd"), {"-f"}, {},
                            m_dirTmp.filePath("cupsd.log")));
    ASSERT_TRUE(WaitUntil([] { return RunCommand("lpstat", {"-r"}).out.contains("scheduler is running"); },
                          10000, 50));

    QList<stCupsJob> listJobs;
    EXPECT_EQ(client.GetJobs("KT210_NET", {}, listJobs), enCupsAnswered);
    EXPECT_EQ(listJobs.size(), 1);
    EXPECT_EQ(client.GetPrinterState("KT210_NET", iState), enCupsAnswered);
    EXPECT_EQ(iState, 3);
    EXPECT_TRUE(client.IsConnected());

    // cupsd did ask: a plain libcups request carries credentials afterwards.
    http_t* pHttp = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 5000, nullptr);
    ASSERT_NE(pHttp, nullptr);
    ipp_t* pRequest = ippNewRequest(IPP_OP_GET_JOBS);
    ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 CupsPrinterUri("KT210_NET").toUtf8().constData());
    ippDelete(cupsDoRequest(pHttp, pRequest, "/"));
    EXPECT_NE(httpGetAuthString(pHttp), nullptr);
    httpClose(pHttp);
}

// No cupsd at all: unreachable at once, not a time-out.
// (libcups reads the server setting once per thread: a thread of its own.)
TEST(CupsClientNoServer, Unreachable)
{
    qputenv("CUPS_SERVER", "/nonexistent/cups.sock");
    enCupsOutcome enJobs = enCupsAnswered;
    enCupsOutcome enState = enCupsAnswered;
    std::thread([&] {
        UtilCupsClient client(c_iLimitMs);
        QList<stCupsJob> listJobs;
        enJobs = client.GetJobs("KT210_NET", {}, listJobs);
        int iState = 0;
        enState = client.GetPrinterState("KT210_NET", iState);
    }).join();
    qunsetenv("CUPS_SERVER");
    EXPECT_EQ(enJobs, enCupsUnreachable);
    EXPECT_EQ(enState, enCupsUnreachable);
}

// The service's subscription requests against the real cupsd: created,
// found by its mark (and only by its mark), its events read back, renewed,
// cancelled; a cancelled one is refused afterwards.
TEST_F(CupsClient, DbusSubscriptionLifecycle)
{
    UtilCupsClient client(c_iLimitMs);
    int iOurs = 0;
    int iOther = 0;
    ASSERT_EQ(client.CreateDbusSubscription({"printer-added"}, "mark", 60, iOurs), enCupsAnswered);
    ASSERT_EQ(client.CreateDbusSubscription({"printer-added"}, "another mark", 60, iOther), enCupsAnswered);
    ASSERT_GT(iOurs, 0);
    QList<int> listIds;
    ASSERT_EQ(client.GetTaggedSubscriptions("mark", listIds), enCupsAnswered);
    EXPECT_EQ(listIds, QList<int>{iOurs});

    ASSERT_TRUE(AddQueue("Added", "socket://127.0.0.53:9100", m_strPpd));
    QList<stCupsEvent> listEvents;
    ASSERT_EQ(client.GetNotifications(iOurs, 1, listEvents), enCupsAnswered);
    ASSERT_FALSE(listEvents.isEmpty());
    EXPECT_EQ(listEvents.first().baEvent, "printer-added");
    EXPECT_EQ(listEvents.first().strPrinter, "Added");
    const int iNext = listEvents.last().iSequence + 1;
    ASSERT_EQ(client.GetNotifications(iOurs, iNext, listEvents), enCupsAnswered);
    EXPECT_TRUE(listEvents.isEmpty());

    EXPECT_EQ(client.RenewSubscription(iOurs, 120), enCupsAnswered);
    EXPECT_EQ(client.CancelSubscription(iOurs), enCupsAnswered);
    EXPECT_EQ(client.CancelSubscription(iOurs), enCupsNotFound);
    EXPECT_EQ(client.GetNotifications(iOurs, 1, listEvents), enCupsNotFound);
    ASSERT_EQ(client.GetTaggedSubscriptions("mark", listIds), enCupsAnswered);
    EXPECT_TRUE(listIds.isEmpty());
    EXPECT_EQ(client.CancelSubscription(iOther), enCupsAnswered);
}
