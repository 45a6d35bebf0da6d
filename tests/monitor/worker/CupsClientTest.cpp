// The worker's CUPS client in-process against the sandbox's cupsd: what it
// reports for queues and jobs, and how a frozen or missing cupsd ends its
// requests.
#include "UtilCupsClient.h"

#include "TestSupport.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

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

// An idle queue whose name says "Printing" is idle; a held job is listed
// with its state and reasons; a finished job asked for by number is there
// too; a queue that does not exist is refused.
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

    EXPECT_EQ(client.GetJobs("NoSuchQueue", {}, listJobs), enCupsRefused);
    EXPECT_EQ(client.GetPrinterState("NoSuchQueue", iState), enCupsRefused);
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
