// The job check's reading of "lpstat -u USER -W all -l -o QUEUE" output.
#include "UtilJobParser.h"

#include <gtest/gtest.h>

namespace {

// A job line as lpstat prints it (the -l form).
QString JobLine(const QString& strId)
{
    // Nine words once split at the spaces, well over the three that a shortened line such as "Q-2
    // root 1024" has in the table below.
    return strId + "                    root          27648   Thu 17 Dec 2026 00:00:00 UTC";
}

// "id:state" for every job, in order: compact to compare in a table.
QStringList Describe(const QList<stJobState>& listJob)
{
    QStringList list;
    for (const stJobState& stJob : listJob)
        list << QString("%1:%2").arg(stJob.strJobID).arg(stJob.iJobState);
    return list;
}

// Stands in for the job list that an earlier check returned: state 1 is what the expectations show
// for a printing job, and a cancel is expected only for an id that is in this list.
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

struct stParseCase
{
    const char* szName;
    QStringList listLines;
    QStringList listPreviousPrinting;
    // In the "id:state" form of Describe, such as "Q-1:1"; the lists are compared whole, so the
    // order counts too.
    QStringList listExpectJobs;
    // Checked twice: against the ids in the result and against those handed to the callback.
    QStringList listExpectCancel;
};

// The leading tab marks a detail line, and the colon is the full-width one, so a match on the
// ASCII "Status:" or "Alerts:" would miss these lines.
const QString c_strZhStatus = QString::fromUtf8("\t状态：");
const QString c_strZhAlerts = QString::fromUtf8("\t警告：");

std::vector<stParseCase> Cases()
{
    // Rows that differ in one word or line pin down the precedence of the reasons. In the short
    // job line row, "Q-2 root 1024" does not start a new job, so the job-printing below it goes to
    // Q-1, which gives "Q-1:1" although its own alert was none. The R-7 line is long enough for a
    // job line but has no details, so it adds nothing.
    return {
        {"printing", {JobLine("Q-1"), "\tStatus: Sending data to printer.", "\tAlerts: job-printing", "\tqueued for Q"},
         {}, {"Q-1:1"}, {}},
        {"printing, Chinese lpstat", {JobLine("Q-2"), c_strZhStatus + "Sending data", c_strZhAlerts + "job-printing"},
         {}, {"Q-2:1"}, {}},
        {"reason none", {JobLine("Q-1"), "\tStatus: ", "\tAlerts: none"}, {"Q-1"}, {}, {}},
        {"stop point with cancel still counts as printing",
         {JobLine("Q-1"), "\tAlerts: processing-to-stop-point job-canceled-by-user"}, {"Q-1"}, {"Q-1:1"}, {}},
        {"cancelled while printing", {JobLine("Q-1"), "\tStatus: ", "\tAlerts: job-canceled-by-user"},
         {"Q-1"}, {}, {"Q-1"}},
        {"cancelled while printing, Chinese lpstat", {JobLine("Q-1"), c_strZhAlerts + "job-canceled-by-user"},
         {"Q-1"}, {}, {"Q-1"}},
        {"cancelled, never seen printing", {JobLine("Q-1"), "\tAlerts: job-canceled-by-user"}, {"Q-3"}, {}, {}},
        {"cancelled, no previous jobs", {JobLine("Q-1"), "\tAlerts: job-canceled-by-user"}, {}, {}, {}},
        {"Processing status, unknown reason",
         {JobLine("Q-1"), "\tStatus: Processing page 2", "\tAlerts: job-hold-until-specified"}, {}, {"Q-1:1"}, {}},
        {"unknown reason without Processing",
         {JobLine("Q-1"), "\tStatus: Waiting", "\tAlerts: job-hold-until-specified"}, {}, {}, {}},
        {"Processing does not carry over to the next job",
         {JobLine("Q-1"), "\tStatus: Processing", "\tAlerts: none", JobLine("Q-2"), "\tAlerts: job-incoming"},
         {}, {}, {}},
        {"short job line books details on the previous job",
         {JobLine("Q-1"), "\tAlerts: none", "Q-2 root 1024", "\tAlerts: job-printing"}, {}, {"Q-1:1"}, {}},
        {"short-form lines of other queues, then the queue's jobs",
         {"R-7 root 1024 Thu 17 Dec 2026", JobLine("Q-1"), "\tAlerts: job-printing", JobLine("Q-4"),
          "\tAlerts: job-printing"},
         {}, {"Q-1:1", "Q-4:1"}, {}},
        {"empty output", {}, {"Q-1"}, {}, {}},
    };
}

} // namespace

TEST(JobParser, TableOfListings)
{
    for (const stParseCase& stCase : Cases()) {
        SCOPED_TRACE(stCase.szName);
        QStringList listForwarded;
        const stJobCheckResult stResult =
            ParseJobListing(stCase.listLines, Printing(stCase.listPreviousPrinting),
                            [&](const QString& strJobID) { listForwarded << strJobID; });
        EXPECT_EQ(Describe(stResult.listJob), stCase.listExpectJobs);
        EXPECT_EQ(stResult.listCancelJobID, stCase.listExpectCancel);
        // The callback has to see the same ids in the same order as the result, and must not be
        // called at all when no cancel is expected.
        EXPECT_EQ(listForwarded, stCase.listExpectCancel);
    }
}

// A job that stays cancelled is forwarded once: it leaves the job list.
TEST(JobParser, CancelIsForwardedOnce)
{
    const QStringList listPrinting = {JobLine("Q-1"), "\tAlerts: job-printing"};
    const QStringList listCanceled = {JobLine("Q-1"), "\tAlerts: job-canceled-by-user"};
    // Each check gets the list the one before it returned: the first yields Q-1 in state 1, the
    // second finds it there and forwards the cancel, and the third gets a list without Q-1. No
    // callback is passed, so the result alone has to carry the ids.
    const stJobCheckResult stFirst = ParseJobListing(listPrinting, {});
    const stJobCheckResult stSecond = ParseJobListing(listCanceled, stFirst.listJob);
    const stJobCheckResult stThird = ParseJobListing(listCanceled, stSecond.listJob);
    EXPECT_EQ(stSecond.listCancelJobID, QStringList{"Q-1"});
    EXPECT_TRUE(stThird.listCancelJobID.isEmpty());
}

TEST(JobParser, UserFromHomeDirectory)
{
    // The user is what follows the last slash, so "/home/alice" gives alice, while "/root/" ends
    // in a slash and gives an empty name.
    const struct { const char* szHome; const char* szUser; } c_rows[] = {
        {"/root", "root"}, {"/home/alice", "alice"}, {"/", ""}, {"", ""}, {"/root/", ""},
    };
    for (const auto& row : c_rows)
        EXPECT_EQ(JobUserFromHome(row.szHome), QString(row.szUser)) << row.szHome;
}
