#pragma once

// The job check as it was made from `lpstat -u USER -W all -l -o QUEUE`
// output, kept as the reference that the IPP-based check is compared with.

#include "PrinterManager.h"

#include <QList>
#include <QStringList>

struct stListingDecision
{
    QList<stJobState> listJob;    // jobs taken as being printed, in listing order
    QStringList listCancelJobID;  // jobs whose cancel would go to the printer
};

stListingDecision DecideFromListing(const QStringList& listLines, const QList<stJobState>& listPrevious);
