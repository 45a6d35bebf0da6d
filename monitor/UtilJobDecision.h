#pragma once

#include "PrinterManager.h"
#include "UtilCupsClient.h"

#include <QList>
#include <QString>
#include <QStringList>

// What one job check concluded from the queue's jobs.
struct stJobCheckResult
{
    QList<stJobState> listJob;     // jobs being printed now, in job-id order
    QStringList listCancelJobID;   // jobs the printer must be told to cancel
};

// Decides, from the jobs cupsd reported for the queue strQueue (in job-id
// order), which are being printed and which cancels the printer must hear
// of. listPrevious is the previous check's job list: a job found cancelled
// by the user is forwarded only when that check saw it printing. Whether
// the printer has meanwhile taken another job (a cancel, which names no
// job, would then stop the wrong one) is asked right before the send.
stJobCheckResult DecideJobs(const QString& strQueue, const QList<stCupsJob>& listJobs,
                            const QList<stJobState>& listPrevious);

// The job numbers of the previous check's printing jobs of strQueue: the
// jobs whose own state the next check asks for, finished or not.
QList<int> PrintingJobNumbers(const QString& strQueue, const QList<stJobState>& listPrevious);

// The job identifier the service uses: "<queue>-<number>".
QString JobIdentifier(const QString& strQueue, int iJobNumber);

// The number of a job identifier of strQueue; 0 when strJobID is none.
int JobNumber(const QString& strQueue, const QString& strJobID);

// True when a network queue's printer, processing a job, shows that the
// job's backend may have reached the printer: it has said anything
// (printer-state-message is no longer empty) and is not still looking for
// the printer ("connecting-to-device").
bool BackendReachedPrinter(const stCupsPrinterProgress& stProgress);
