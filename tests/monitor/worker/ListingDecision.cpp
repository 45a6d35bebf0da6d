/*
 * Walks an lpstat listing line by line and derives which jobs count as printing and which cancels
 * go out. One stParseState carries the current job from its job line to the detail lines below it,
 * and the alerts line settles the job from the status text seen so far and the previous check's
 * list. Nothing is kept between calls.
 */
#include "ListingDecision.h"

namespace {

struct stParseState
{
    stJobState stJob;
    bool bProcessingSeen = false;
};

bool WasPrinting(const QList<stJobState>& listPrevious, const QString& strJobID)
{
    for (const stJobState& stOld : listPrevious)
        if (stOld.strJobID == strJobID && stOld.iJobState == 1)
            return true;
    return false;
}

// A line without leading tab: a job line when it has more than three words.
void JobLine(const QString& strLine, stParseState& stState)
{
    const QStringList listParts = strLine.trimmed().split(' ', Qt::SkipEmptyParts);
    // Too few words: the former job stays current, and details that follow are booked on it.
    if (listParts.size() <= 3)
        return;
    stState.stJob.strJobID = listParts.first();
    stState.stJob.iJobState = 4;
    stState.bProcessingSeen = false;
}

// The reason line: words tested in a fixed order.
void ReasonLine(const QString& strDetail, stParseState& stState, const QList<stJobState>& listPrevious,
                stListingDecision& stResult)
{
    stJobState& stJob = stState.stJob;
    // The first match wins, so "processing-to-stop-point job-canceled-by-user" gives state 1 and
    // no cancel.
    if (strDetail.contains("none")) {
        stJob.iJobState = 0;
    } else if (strDetail.contains("job-printing") || strDetail.contains("processing-to-stop-point")) {
        stJob.iJobState = 1;
        stResult.listJob.append(stJob);
    } else if (strDetail.contains("job-canceled-by-user")) {
        stJob.iJobState = 3;
        if (WasPrinting(listPrevious, stJob.strJobID))
            stResult.listCancelJobID.append(stJob.strJobID);
    } else if (stState.bProcessingSeen) {
        stJob.iJobState = 1;
        stResult.listJob.append(stJob);
    } else {
        stJob.iJobState = 2;
    }
}

} // namespace

stListingDecision DecideFromListing(const QStringList& listLines, const QList<stJobState>& listPrevious)
{
    stListingDecision stResult;
    stParseState stState;
    for (const QString& strLine : listLines) {
        if (!strLine.startsWith('\t')) {
            JobLine(strLine, stState);
            continue;
        }
        const QString strDetail = strLine.trimmed();
        // The job is decided here, so a Status line counts only when it comes before the Alerts
        // line.
        if (strDetail.startsWith("Alerts:"))
            ReasonLine(strDetail, stState, listPrevious, stResult);
        else if (strDetail.startsWith("Status:") && strDetail.contains("Processing"))
            stState.bProcessingSeen = true;
    }
    return stResult;
}
