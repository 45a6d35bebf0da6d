#pragma once

#include "PrinterInfo.h"
#include "PrinterManager.h"

#include <QList>
#include <QStringList>

// Decisions of the device manager's pass, kept apart from files and locks.

// True when the queues just read are the printers already managed: same
// count and, position by position, the same name, port and URI (exact).
// Model and connection type do not count; a different order does.
bool IsSamePrinterList(const QList<stPrinterInfo>& listInfo, const QList<stPrinterManager>& listManager);

// The status file names ("*.dat") among listFileName that belong to none of
// the queues: name + ".dat", compared exactly. Only names the service could
// have written count (see IsStatusFileName); hidden ones do as well, since a
// queue's name may begin with a dot.
QStringList StaleStatusFiles(const QStringList& listFileName, const QList<stPrinterInfo>& listInfo);
