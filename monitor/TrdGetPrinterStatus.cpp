#include "TrdGetPrinterStatus.h"

#include <QMutexLocker>
#include <QTextCodec>

TrdGetPrinterStatus::TrdGetPrinterStatus(QObject* parent)
    : UtilThreadBase(parent)
    , m_pCodec(QTextCodec::codecForName("utf-8"))
{
}

// Stores the worker's index and the shared list.
void TrdGetPrinterStatus::Init(int iIndex, PrinterManagerList* pListPrinter)
{
    m_iIndex = iIndex;
    m_pListPrinter = pListPrinter;
}

// The polling loop; returns only when an idle wait sees a stop request.
void TrdGetPrinterStatus::SlotTaskStart()
{
    if (m_bRunning)
        return;
    m_bRunning = true;
    for (;;) {
        bool bInside = false;
        if (m_pListPrinter != nullptr) {
            QMutexLocker locker(&m_pListPrinter->m_mutex);
            bInside = m_iIndex >= 0 && m_iIndex < m_pListPrinter->size();
        }
        (void)bInside;
        if (WaitForSleep(1000))
            return;
    }
}

// Sets only the atomic stop flag, so a direct call from another thread is safe.
void TrdGetPrinterStatus::SlotThreadQuit()
{
    RequestStop();
}
