#pragma once

#include "PrinterInfo.h"
#include "PrinterState.h"

#include <QList>
#include <QString>
#include <mutex>

// One CUPS job as the job check saw it.
struct stJobState
{
    QString strJobID;  // "<queue>-<number>" as lpstat prints it
    int iJobState = 0; // 0 none, 1 printing, 2 other, 3 cancelled by user, 4 reasons not read yet
    int iSpare = -1;
};

// Everything the service keeps about one printer.
struct stPrinterManager
{
    stPrinterInfo stInfo;
    stPrinterState stState;
    QList<stJobState> listJob;
    bool bReady = false;
};

// The per-printer list shared by the device manager and the status workers,
// with the one lock that serialises every access to it. Owned by main().
// A standard mutex rather than QMutex, so ThreadSanitizer sees the locking.
class PrinterManagerList : public QList<stPrinterManager>
{
public:
    std::mutex m_mutex;
};
