// The job check's decision over the values cupsd reports for a queue's jobs.
#include "UtilJobDecision.h"

#include <cups/ipp.h>
#include <gtest/gtest.h>

namespace {

stCupsJob Job(int iId, int iState, const QStringList& listReasons, const QString& strMessage = QString())
{
    stCupsJob stJob;
    stJob.iJobId = iId;
    stJob.iJobState = iState;
    stJob.listReasons = listReasons;
    stJob.strPrinterMessage = strMessage;
    return stJob;
}

// "id:state" for every job, in order: compact to compare in a table.
QStringList Describe(const QList<stJobState>& listJob)
{
    QStringList list;
    for (const stJobState& stJob : listJob)
        list << QString("%1:%2").arg(stJob.strJobID).arg(stJob.iJobState);
    return list;
}

QList<stJobState> Printing(const QStringList& listIds)
{
    QList<stJobState> list;
    for (const QString& strId : listIds) {
        stJobState stJob;
        stJob.strJobID = strId;
        stJob.iJobState = 1;
        list << stJob;
    }
    return list;
}

struct stDecisionCase
{
    const char* szName;
    QList<stCupsJob> listJobs;
    QStringList listPreviousPrinting;
    QStringList listExpectJobs;
    QStringList listExpectCancel;
};

std::vector<stDecisionCase> Cases()
{
    return {
        {"printing", {Job(1, IPP_JSTATE_PROCESSING, {"job-printing"}, "Sending data to printer.")}, {}, {"Q-1:1"}, {}},
        {"reason none", {Job(1, IPP_JSTATE_PROCESSING, {"none"})}, {"Q-1"}, {}, {}},
        {"none comes before the printing words", {Job(1, IPP_JSTATE_PROCESSING, {"job-printing", "none"})}, {}, {}, {}},
        {"stop point with cancel still counts as printing",
         {Job(1, IPP_JSTATE_PROCESSING, {"processing-to-stop-point", "job-canceled-by-user"})}, {"Q-1"}, {"Q-1:1"}, {}},
        {"cancelled while printing", {Job(1, IPP_JSTATE_CANCELED, {"job-canceled-by-user"})}, {"Q-1"}, {}, {"Q-1"}},
        {"cancelled, never seen printing", {Job(1, IPP_JSTATE_CANCELED, {"job-canceled-by-user"})}, {"Q-3"}, {}, {}},
        {"cancelled, no previous jobs", {Job(1, IPP_JSTATE_CANCELED, {"job-canceled-by-user"})}, {}, {}, {}},
        {"cancelled, seen on another queue of a similar name", {Job(1, IPP_JSTATE_CANCELED, {"job-canceled-by-user"})},
         {"Q-1-1"}, {}, {}},
        {"Processing message, unknown reason",
         {Job(1, IPP_JSTATE_HELD, {"job-hold-until-specified"}, "Processing page 2")}, {}, {"Q-1:1"}, {}},
        {"unknown reason without Processing", {Job(1, IPP_JSTATE_PENDING, {"job-incoming"}, "Waiting")}, {}, {}, {}},
        {"the message of one job does not count for the next",
         {Job(1, IPP_JSTATE_PROCESSING, {"none"}, "Processing"), Job(2, IPP_JSTATE_PENDING, {"job-incoming"})}, {}, {}, {}},
        {"several printing, in job order",
         {Job(1, IPP_JSTATE_PROCESSING, {"job-printing"}), Job(4, IPP_JSTATE_PROCESSING, {"job-printing"})}, {}, {"Q-1:1", "Q-4:1"},
         {}},
        // A finished job keeps its last reasons but can no longer be cancelled.
        {"completed at its stop point is not kept", {Job(1, IPP_JSTATE_COMPLETED, {"processing-to-stop-point"})}, {"Q-1"},
         {}, {}},
        {"aborted while printing is not kept", {Job(1, IPP_JSTATE_ABORTED, {"job-printing"})}, {"Q-1"}, {}, {}},
        {"cancelled while pending, at its stop point", {Job(2, IPP_JSTATE_CANCELED, {"processing-to-stop-point"})}, {},
         {"Q-2:1"}, {}},
        // cupsd has started the next job; whether the printer has taken it
        // is asked right before the cancel goes out, not decided here.
        {"cancel decided while cupsd processes the next job",
         {Job(1, IPP_JSTATE_CANCELED, {"job-canceled-by-user"}), Job(2, IPP_JSTATE_PROCESSING, {"job-printing"})}, {"Q-1"},
         {"Q-2:1"}, {"Q-1"}},
        {"a pending job does not hold the cancel back",
         {Job(1, IPP_JSTATE_CANCELED, {"job-canceled-by-user"}), Job(2, IPP_JSTATE_PENDING, {"none"})}, {"Q-1"}, {}, {"Q-1"}},
        {"no jobs", {}, {"Q-1"}, {}, {}},
    };
}

} // namespace

TEST(JobDecision, TableOfJobStates)
{
    for (const stDecisionCase& stCase : Cases()) {
        SCOPED_TRACE(stCase.szName);
        const stJobCheckResult stResult = DecideJobs("Q", stCase.listJobs, Printing(stCase.listPreviousPrinting));
        EXPECT_EQ(Describe(stResult.listJob), stCase.listExpectJobs);
        EXPECT_EQ(stResult.listCancelJobID, stCase.listExpectCancel);
    }
}

// A job that stays cancelled is forwarded once: it leaves the job list.
TEST(JobDecision, CancelIsForwardedOnce)
{
    const stJobCheckResult stFirst = DecideJobs("Q", {Job(1, IPP_JSTATE_PROCESSING, {"job-printing"})}, {});
    const QList<stCupsJob> listCanceled = {Job(1, IPP_JSTATE_CANCELED, {"job-canceled-by-user"})};
    const stJobCheckResult stSecond = DecideJobs("Q", listCanceled, stFirst.listJob);
    const stJobCheckResult stThird = DecideJobs("Q", listCanceled, stSecond.listJob);
    EXPECT_EQ(stSecond.listCancelJobID, QStringList{"Q-1"});
    EXPECT_TRUE(stThird.listCancelJobID.isEmpty());
}

// The next check asks for the previous check's printing jobs by number,
// whatever the queue's name; entries of other queues or states are left out.
TEST(JobDecision, NumbersAskedForAgain)
{
    const QString strWide = QString::fromUtf8("Büro_办公室");
    QList<stJobState> listPrevious = Printing({strWide + "-12", strWide + "-3", "Other-4", strWide + "-x"});
    stJobState stOld;
    stOld.strJobID = strWide + "-5";
    stOld.iJobState = 3;
    listPrevious << stOld;
    EXPECT_EQ(PrintingJobNumbers(strWide, listPrevious), QList<int>({12, 3}));
    EXPECT_EQ(JobIdentifier(strWide, 7), strWide + "-7");
}

// What cupsd shows of a network queue's printer while the next job's
// backend starts: cupsd empties the message when it starts a job; the
// socket backend reports "connecting-to-device" while it resolves the
// address and says "Connecting to printer." right before it connects.
TEST(JobDecision, BackendReachedPrinter)
{
    struct stCase
    {
        const char* szName;
        QStringList listReasons;
        QString strMessage;
        bool bReached;
    };
    const stCase c_stCases[] = {
        {"job just started", {"none"}, "", false},
        {"resolving the address", {"connecting-to-device"}, "", false},
        {"resolving, with a message", {"connecting-to-device"}, "Connecting to printer.", false},
        {"about to connect", {"none"}, "Connecting to printer.", true},
        {"connected, in another language", {"none"}, QString::fromUtf8("正在连接打印机。"), true},
        {"data sent", {"cups-waiting-for-job-completed"}, "Waiting for printer to finish.", true},
    };
    for (const stCase& st : c_stCases) {
        SCOPED_TRACE(st.szName);
        stCupsPrinterProgress stProgress;
        stProgress.iState = 4;
        stProgress.listReasons = st.listReasons;
        stProgress.strMessage = st.strMessage;
        EXPECT_EQ(BackendReachedPrinter(stProgress), st.bReached);
    }
}
