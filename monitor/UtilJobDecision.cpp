#include "UtilJobDecision.h"

#include "UtilLog.h"

#include <cups/ipp.h>


namespace {

// Job states as the job check books them.
constexpr int c_iJobNone = 0;
constexpr int c_iJobPrinting = 1;
constexpr int c_iJobOther = 2;
constexpr int c_iJobCanceled = 3;

// Finds the job in the previous list; true when it was printing there, so the
// printer has to hear about the cancel. Only the first match counts.
bool FindCanceledPrintingJob(const QList<stJobState>& listPrevious, const QString& strJobID)
{
    for (const stJobState& stOld : listPrevious) {
        LOG_WRITE("cancle 637 m_stCurrentPrinter.listJob[i].strJobID :%s   stJob.strJobID:%s\n",
                  stOld.strJobID.toLocal8Bit().constData(), strJobID.toLocal8Bit().constData());
        if (stOld.strJobID == strJobID && stOld.iJobState == c_iJobPrinting)
            return true;
    }
    return false;
}

// The job's state from its reasons, tested word by word in a fixed order
// (the first word found anywhere among them decides), then from its message.
int ClassifyJob(const stCupsJob& stJob)
{
    const QString strReasons = stJob.listReasons.join(' ');
    if (strReasons.contains("none"))
        return c_iJobNone;
    if (strReasons.contains("job-printing") || strReasons.contains("processing-to-stop-point"))
        return c_iJobPrinting;
    if (strReasons.contains("job-canceled-by-user"))
        return c_iJobCanceled;
    return stJob.strPrinterMessage.contains("Processing") ? c_iJobPrinting : c_iJobOther;
}

} // namespace

QString JobIdentifier(const QString& strQueue, int iJobNumber)
{
    return strQueue + '-' + QString::number(iJobNumber);
}

int JobNumber(const QString& strQueue, const QString& strJobID)
{
    const QString strPrefix = strQueue + '-';
    if (!strJobID.startsWith(strPrefix))
        return 0;
    bool bOk = false;
    const int iNumber = strJobID.mid(strPrefix.size()).toInt(&bOk);
    return bOk && iNumber > 0 ? iNumber : 0;
}

stJobCheckResult DecideJobs(const QString& strQueue, const QList<stCupsJob>& listJobs,
                            const QList<stJobState>& listPrevious)
{
    stJobCheckResult stResult;
    for (const stCupsJob& stCups : listJobs) {
        stJobState stJob;
        stJob.strJobID = JobIdentifier(strQueue, stCups.iJobId);
        stJob.iJobState = ClassifyJob(stCups);
        // A finished job keeps its last reasons (a raw job that completed
        // may still say processing-to-stop-point) but can no longer be
        // cancelled: it is not kept, so its state is not asked for again.
        const bool bFinished = stCups.iJobState == IPP_JSTATE_COMPLETED || stCups.iJobState == IPP_JSTATE_ABORTED;
        if (stJob.iJobState == c_iJobPrinting && !bFinished)
            stResult.listJob.append(stJob);
        if (stJob.iJobState == c_iJobCanceled && FindCanceledPrintingJob(listPrevious, stJob.strJobID))
            stResult.listCancelJobID.append(stJob.strJobID);
    }
    return stResult;
}

QList<int> PrintingJobNumbers(const QString& strQueue, const QList<stJobState>& listPrevious)
{
    QList<int> listNumbers;
    for (const stJobState& stJob : listPrevious) {
        if (stJob.iJobState != c_iJobPrinting)
            continue;
        const int iNumber = JobNumber(strQueue, stJob.strJobID);
        if (iNumber > 0 && !listNumbers.contains(iNumber))
            listNumbers.append(iNumber);
    }
    return listNumbers;
}

bool BackendReachedPrinter(const stCupsPrinterProgress& stProgress)
{
    if (stProgress.strMessage.isEmpty())
        return false;
    return !stProgress.listReasons.contains(QStringLiteral("connecting-to-device"));
}
