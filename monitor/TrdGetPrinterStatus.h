#pragma once

#include "PrinterManager.h"
#include "UtilThreadBase.h"

#include <QString>
#include <cstdint>

class QTextCodec;

// Status worker: serves the printer at one index of the shared list, in a
// thread of its own, for the life of the service.
class TrdGetPrinterStatus : public UtilThreadBase
{
    Q_OBJECT
public:
    explicit TrdGetPrinterStatus(QObject* parent = nullptr);

    // Stores the worker's index and the shared list; called once before the start signal.
    void Init(int iIndex, PrinterManagerList* pListPrinter);

public slots:
    // The polling loop; returns only when an idle wait sees a stop request.
    void SlotTaskStart();
    // Requests the loop to stop at its next idle wait.
    void SlotThreadQuit();

private:
    int m_iIndex = -1;
    PrinterManagerList* m_pListPrinter = nullptr;
    stPrinterManager m_stCurrentPrinter;
    int m_iLastRecvLen = 0;
    unsigned char m_ucLastRecvBuf[2048] = {};
    QTextCodec* m_pCodec = nullptr;
};
