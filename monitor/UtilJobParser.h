#pragma once

#include "PrinterManager.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

// What one job check concluded from the lpstat job listing.
struct stJobCheckResult
{
    QList<stJobState> listJob;     // jobs being printed now, in listing order
    QStringList listCancelJobID;   // jobs the printer must be told to cancel
};

// Classifies the lines of "lpstat -u USER -W all -l -o QUEUE" (already
// decoded, line ends allowed). listPrevious is the job list of the previous
// check: a job found cancelled by the user is forwarded to the printer only
// when that check saw it printing. fnCancel, when given, is called with the
// job's identifier right there, before the lines that follow are read.
stJobCheckResult ParseJobListing(const QStringList& listLines, const QList<stJobState>& listPrevious,
                                 const std::function<void(const QString&)>& fnCancel = {});

// User name for the job listing: the last component of the home directory
// path (empty when there is none, e.g. "/" or "/root/").
QString JobUserFromHome(const QString& strHome);
