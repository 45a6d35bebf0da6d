#include "UtilJobParser.h"

#include "UtilLog.h"

namespace {

// Job states as the job check books them.
constexpr int c_iJobNone = 0;
constexpr int c_iJobPrinting = 1;
constexpr int c_iJobOther = 2;
constexpr int c_iJobCanceled = 3;
constexpr int c_iJobNotRead = 4;

// Working state that carries over from line to line; only a job line resets it.
struct stParseState
{
    stJobState stJob;
    bool bProcessingSeen = false;
    const std::function<void(const QString&)>* pfnCancel = nullptr;
};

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

// A line without leading tab: a job line when it has more than three words.
void HandleJobLine(const QString& strLine, stParseState& stState)
{
    const QStringList listParts = strLine.trimmed().split(' ', Qt::SkipEmptyParts);
    if (listParts.size() <= 3)
        return; // detail lines that follow stay booked on the previous job
    stState.stJob.strJobID = listParts.first();
    LOG_WRITE("685 line:%s stJob.strJobID: %s", strLine.toLocal8Bit().constData(),
              stState.stJob.strJobID.toLocal8Bit().constData());
    stState.stJob.iJobState = c_iJobNotRead;
    stState.bProcessingSeen = false;
}

// The job's reason line; the reason words are tested in a fixed order.
void HandleReasonLine(const QString& strDetail, stParseState& stState,
                      const QList<stJobState>& listPrevious, stJobCheckResult& stResult)
{
    stJobState& stJob = stState.stJob;
    if (strDetail.contains("none")) {
        stJob.iJobState = c_iJobNone;
    } else if (strDetail.contains("job-printing") || strDetail.contains("processing-to-stop-point")) {
        stJob.iJobState = c_iJobPrinting;
        stResult.listJob.append(stJob);
    } else if (strDetail.contains("job-canceled-by-user")) {
        stJob.iJobState = c_iJobCanceled;
        if (FindCanceledPrintingJob(listPrevious, stJob.strJobID)) {
            stResult.listCancelJobID.append(stJob.strJobID);
            if (*stState.pfnCancel)
                (*stState.pfnCancel)(stJob.strJobID);
        }
    } else if (stState.bProcessingSeen) {
        stJob.iJobState = c_iJobPrinting;
        stResult.listJob.append(stJob);
    } else {
        stJob.iJobState = c_iJobOther;
    }
}

// A tab-indented line: the reason line, a status line, or something to skip.
void HandleDetailLine(const QString& strLine, stParseState& stState,
                      const QList<stJobState>& listPrevious, stJobCheckResult& stResult)
{
    const QString strDetail = strLine.trimmed();
    if (strDetail.startsWith("Alerts:") || strDetail.startsWith(QString::fromUtf8("警告"))) {
        HandleReasonLine(strDetail, stState, listPrevious, stResult);
        return;
    }
    const bool bStatusLine = strDetail.startsWith("Status:") || strDetail.startsWith(QString::fromUtf8("状态"));
    if (bStatusLine && strDetail.contains("Processing"))
        stState.bProcessingSeen = true;
}

} // namespace

// Classifies the lpstat job listing line by line.
stJobCheckResult ParseJobListing(const QStringList& listLines, const QList<stJobState>& listPrevious,
                                 const std::function<void(const QString&)>& fnCancel)
{
    stJobCheckResult stResult;
    stParseState stState;
    stState.pfnCancel = &fnCancel;
    for (const QString& strLine : listLines) {
        LOG_WRITE("line:%s", strLine.toLocal8Bit().constData());
        if (strLine.startsWith('\t'))
            HandleDetailLine(strLine, stState, listPrevious, stResult);
        else
            HandleJobLine(strLine, stState);
    }
    return stResult;
}

// The text behind the last "/" of the home directory path.
QString JobUserFromHome(const QString& strHome)
{
    return strHome.mid(strHome.lastIndexOf('/') + 1);
}
