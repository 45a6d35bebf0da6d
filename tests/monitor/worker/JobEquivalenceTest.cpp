// The job check asked through IPP decides what the check made from the
// `lpstat -u root -W all -l -o QUEUE` listing decided, for live jobs of
// the sandbox's cupsd in every state that matters: printing, pending,
// held, another user's, cancelled while pending (its stop point), cancelled
// while printing, completed, and failed in its filter: the same cancels, and the same jobs
// kept as printing, finished jobs aside. The listing kept a finished job at
// its stop point as printing, although it can no longer be cancelled; the
// new check asks only for unfinished jobs and for those the previous check
// saw printing, and keeps no completed or aborted job.
#include "ListingDecision.h"
#include "UtilCupsClient.h"
#include "UtilJobDecision.h"

#include "NetSim.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cups/ipp.h>
#include <gtest/gtest.h>

using namespace velqortest;

namespace {

constexpr int c_iWaitMs = 30000;

QStringList Ids(const QList<stJobState>& listJob)
{
    QStringList list;
    for (const stJobState& stJob : listJob)
        list << QString("%1:%2").arg(stJob.strJobID).arg(stJob.iJobState);
    list.sort();
    return list;
}

// Every job as printing: the previous check that makes the most cancels.
QList<stJobState> AllPrinting(const QString& strQueue, const QList<stCupsJob>& listJobs)
{
    QList<stJobState> list;
    for (const stCupsJob& stCups : listJobs) {
        stJobState stJob;
        stJob.strJobID = JobIdentifier(strQueue, stCups.iJobId);
        stJob.iJobState = 1;
        list << stJob;
    }
    return list;
}

// The job number of "<queue>-<n>".
int JobNumber(const QString& strJob)
{
    return strJob.mid(strJob.lastIndexOf('-') + 1).toInt();
}

class JobEquivalence : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dirTmp.isValid());
        m_strPpd = MakePpd(m_dirTmp.path(), "Velqor KT-210");
        ASSERT_FALSE(m_strPpd.isEmpty());
        // Readable by the other user too.
        m_strData = "/tmp/velqor-equivalence-job.bin";
        ASSERT_TRUE(WriteFileBytes(m_strData, QByteArray(4096, 'x')));
        QFile::setPermissions(m_strData, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther
                                             | QFileDevice::ReadGroup);
    }

    void TearDown() override
    {
        for (NetPrinterSim& sim : m_arSim)
            sim.Stop();
        QFile::remove(m_strData);
    }

    bool NetQueue(int i, const QString& strQueue)
    {
        const QString strAddr = QString("127.0.0.%1").arg(70 + i);
        return m_arSim[i].Start(strAddr) && AddQueue(strQueue, "socket://" + strAddr + ":9100", m_strPpd);
    }

    QString Lp(const QString& strQueue, const QStringList& listOptions = {})
    {
        const CommandResult stRun = RunCommand("lp", QStringList{"-d", strQueue, "-o", "raw"} + listOptions
                                                         + QStringList{m_strData});
        return stRun.out.contains("request id is ") ? QString::fromUtf8(stRun.out).section(' ', 3, 3) : QString();
    }

    // The job as the IPP check sees it: number and state, "" when missing.
    static int IppState(const QString& strQueue, int iJob)
    {
        UtilCupsClient client(3000);
        QList<stCupsJob> listJobs;
        client.GetJobs(strQueue, {iJob}, listJobs);
        for (const stCupsJob& stJob : listJobs)
            if (stJob.iJobId == iJob)
                return stJob.iJobState;
        return 0;
    }

    // Compares both decisions on the queue, from an empty previous check
    // and from one that saw every job printing.
    void ExpectSameDecisions(const QString& strQueue, const QList<int>& listNumbers)
    {
        SCOPED_TRACE(strQueue.toStdString());
        const CommandResult stList =
            RunCommand("lpstat", {"-u", "root", "-W", "all", "-l", "-o", strQueue}, 30000, {"LC_ALL=C", "LANG=C"});
        const QStringList listLines = QString::fromUtf8(stList.out).split('\n', Qt::SkipEmptyParts);
        SCOPED_TRACE(stList.out.constData());
        UtilCupsClient client(3000);
        QList<stCupsJob> listAll;
        ASSERT_EQ(client.GetJobs(strQueue, listNumbers, listAll), enCupsAnswered);
        for (const QList<stJobState>& listPrevious : {QList<stJobState>(), AllPrinting(strQueue, listAll)}) {
            QList<stCupsJob> listCups;
            ASSERT_EQ(client.GetJobs(strQueue, PrintingJobNumbers(strQueue, listPrevious), listCups), enCupsAnswered);
            const stJobCheckResult stNew = DecideJobs(strQueue, listCups, listPrevious);
            const stListingDecision stOld = DecideFromListing(listLines, listPrevious);
            QList<stJobState> listOldOpen;
            for (const stJobState& stJob : stOld.listJob) {
                const auto it = std::find_if(listAll.cbegin(), listAll.cend(), [&](const stCupsJob& stCups) {
                    return JobIdentifier(strQueue, stCups.iJobId) == stJob.strJobID;
                });
                const int iState = it == listAll.cend() ? 0 : it->iJobState;
                const bool bSeenPrinting = std::any_of(listPrevious.cbegin(), listPrevious.cend(),
                                                       [&](const stJobState& st) { return st.strJobID == stJob.strJobID; });
                const bool bOver = iState == IPP_JSTATE_COMPLETED || iState == IPP_JSTATE_ABORTED
                    || (iState == IPP_JSTATE_CANCELED && !bSeenPrinting);
                if (!bOver)
                    listOldOpen << stJob;
            }
            EXPECT_EQ(Ids(stNew.listJob), Ids(listOldOpen));
            EXPECT_EQ(stNew.listCancelJobID, stOld.listCancelJobID);
            m_iCancels += stNew.listCancelJobID.size();
            m_iKept += stNew.listJob.size();
        }
    }

    QTemporaryDir m_dirTmp;
    QString m_strPpd;
    QString m_strData;
    std::array<NetPrinterSim, 2> m_arSim;
    int m_iCancels = 0; // decisions compared that forward a cancel
    int m_iKept = 0;    // and jobs kept as printing
};

} // namespace

TEST_F(JobEquivalence, LiveJobStates)
{
    // A printing job with pending, held, another user's and cancelled pending jobs behind it.
    ASSERT_TRUE(NetQueue(0, "EqBusy"));
    const QString strPrinting = Lp("EqBusy");
    const QString strPending = Lp("EqBusy");
    const QString strHeld = Lp("EqBusy", {"-H", "hold"});
    const QString strCancelledPending = Lp("EqBusy");
    ASSERT_FALSE(strPrinting.isEmpty() || strPending.isEmpty() || strHeld.isEmpty() || strCancelledPending.isEmpty());
    const CommandResult stOther = RunCommand(
        "setpriv", {"--reuid=nobody", "--regid=nogroup", "--clear-groups", "lp", "-d", "EqBusy", "-o", "raw", m_strData});
    ASSERT_TRUE(stOther.out.contains("request id is ")) << stOther.err.constData();
    const QString strOther = QString::fromUtf8(stOther.out).section(' ', 3, 3);
    ASSERT_TRUE(WaitForJobPrinting("EqBusy", c_iWaitMs));
    ASSERT_EQ(RunCommand("cancel", {strCancelledPending}).iExitCode, 0);

    // A job cancelled while it printed.
    ASSERT_TRUE(NetQueue(1, "EqCancelled"));
    const QString strCancelled = Lp("EqCancelled");
    ASSERT_TRUE(WaitForJobPrinting("EqCancelled", c_iWaitMs));
    ASSERT_EQ(RunCommand("cancel", {strCancelled}).iExitCode, 0);
    ASSERT_TRUE(WaitUntil([&] { return IppState("EqCancelled", JobNumber(strCancelled)) == IPP_JSTATE_CANCELED; },
                          c_iWaitMs, 50));

    // A job that the device took whole.
    ASSERT_TRUE(AddQueue("EqDone", "file://" + m_dirTmp.filePath("out.bin"), m_strPpd));
    const QString strDone = Lp("EqDone");
    ASSERT_TRUE(WaitUntil([&] { return IppState("EqDone", JobNumber(strDone)) == IPP_JSTATE_COMPLETED; },
                          c_iWaitMs, 50));

    // A job whose filter fails, on a queue that is to abort such jobs.
    ASSERT_EQ(RunCommand("lpadmin", {"-p", "EqAborted", "-E", "-v", "file:///dev/null", "-P", m_strPpd, "-o",
                                     "printer-error-policy=abort-job"})
                  .iExitCode,
              0);
    const QString strBroken = m_dirTmp.filePath("broken.pdf");
    ASSERT_TRUE(WriteFileBytes(strBroken, "%PDF-1.4 not a document"));
    const CommandResult stBroken = RunCommand("lp", {"-d", "EqAborted", strBroken});
    const QString strAborted = QString::fromUtf8(stBroken.out).section(' ', 3, 3);
    ASSERT_FALSE(strAborted.isEmpty()) << stBroken.err.constData();
    // (CUPS 2.4 leaves it processing-stopped, state 6, "job-completed-with-errors".)
    ASSERT_TRUE(WaitUntil(
        [&] {
            const int iState = IppState("EqAborted", JobNumber(strAborted));
            return iState == IPP_JSTATE_STOPPED || iState == IPP_JSTATE_ABORTED;
        },
        c_iWaitMs, 50));

    const QList<int> listBusy = {JobNumber(strPrinting), JobNumber(strPending), JobNumber(strHeld),
                                 JobNumber(strCancelledPending), JobNumber(strOther)};
    ExpectSameDecisions("EqBusy", listBusy);
    ExpectSameDecisions("EqCancelled", {JobNumber(strCancelled)});
    ExpectSameDecisions("EqDone", {JobNumber(strDone)});
    ExpectSameDecisions("EqAborted", {JobNumber(strAborted)});
    // The comparison covered a forwarded cancel and printing jobs.
    EXPECT_EQ(m_iCancels, 1);
    EXPECT_GE(m_iKept, 2);
}
