#pragma once

#include "PrinterManager.h"
#include "UtilCupsClient.h"
#include "UtilThreadBase.h"

#include <QString>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

// Longest wait for one of the status worker's requests to cupsd (printing
// test, job check). cupsd answers in a millisecond or so; a frozen one is
// given up soon, so that it cannot hold the printer's status query back.
constexpr int c_iWorkerCupsLimitMs = 3000;


// Status worker: serves the printer at one index of the shared list, in a
// thread of its own, for the life of the service. Each pass it queries the
// printer's status record, keeps it in the printer's status file, decodes it,
// and watches the queue's CUPS jobs, forwarding user cancels to the printer.
class TrdGetPrinterStatus : public UtilThreadBase
{
    Q_OBJECT
public:
    explicit TrdGetPrinterStatus(QObject* parent = nullptr);

    // Stores the worker's index and the shared list; called once before the
    // start signal. pbEventsFlowing (when given) is true while cupsd's
    // events reach the service: the worker is then woken when its queue's
    // jobs change and polls cupsd far less.
    void Init(int iIndex, PrinterManagerList* pListPrinter, const std::atomic<bool>* pbEventsFlowing = nullptr);

    // Takes the pass's copy of the worker's entry; false when the index is outside the list.
    bool CopyOutEntry();
    // Puts the copy back, unless another printer took the index meanwhile.
    void CopyBackEntry();
    // True when a status query is due; iPassMs gets the pass length.
    bool CheckNeedStatus(int& iPassMs);
    // Status query over USB; 0 or a negative code naming the failed step.
    int GetPrinterStatusUSB(const QString& strPort);
    // Status query over UDP; 0 or a negative code naming the failed step.
    int GetPrinterStatusUDP(const QString& strPort);
    // One class request to the USB printer of strPort; *puiCount gets the transfer's result.
    int GetUSBStatus(const QString& strPort, uint8_t ucRequestType, uint8_t ucRequest, uint16_t usValue,
                     uint16_t usIndex, uint16_t usLength, unsigned char* pData, uint32_t* puiCount);
    // USB IDs of the model named in strPort; false when it names none.
    bool GetPrinterVidPid(const QString& strPort, int& iVid, int& iPid);
    // Keeps the record in the status file when it changed and decodes it; 0, or -1 undecodable.
    int CheckPrinterStatus(const unsigned char* pRecord, uint64_t ulLen);
    // True when the record differs from the remembered one (which it then becomes).
    bool CheckRecvBufChange(const unsigned char* pRecord, uint64_t ulLen);
    // Asks cupsd for the queue's jobs, keeps the printing ones, forwards user cancels. Always 0.
    int CheckJobStatus();
    // After a failed query (iResult): forgets the printer's contact when the
    // failure means it is gone, deleting its status file while the worker
    // still serves that queue.
    void ApplyLostContact(int iResult);
    // Cancel request to the USB printer of strPort; the transfer's result or a
    // negative code. fnMaySend (when given) is asked while interface 0 is
    // claimed, right before the request; false keeps it back (-7).
    int CancelPrinterJob(const QString& strPort, const std::function<bool()>& fnMaySend = {});
    // Cancel datagram to the network printer at strPort; 0 or a negative code.
    int CancelPrinterNetJob(const QString& strPort, const std::function<bool()>& fnMaySend = {});

    // Wake() for an event of the queue; iCanceledJob (when not 0) is the job
    // that cupsd's notifier says ended cancelled by the user: when the
    // previous check saw it printing, the cancel goes first and the job
    // check after it (RunWokenJobCheck). Safe from any thread.
    void WakeForCancel(int iCanceledJob);

    // The worker's copy of its entry (the current pass's state).
    const stPrinterManager& CurrentPrinter() const { return m_stCurrentPrinter; }

public slots:
    // The polling loop; returns only when an idle wait sees a stop request.
    void SlotTaskStart();
    // Requests the loop to stop at its next idle wait.
    void SlotThreadQuit();

private:
    bool IsIndexInList();
    void RunPass(int iPassMs);
    void QueryPrinter();
    bool IsQueuePrinting(const QString& strName);
    enCupsOutcome RunJobCheck();
    enCupsOutcome RunWokenJobCheck();
    bool SawPrinting(const QString& strJobID) const;
    void ForgetJob(const QString& strJobID);
    bool ForwardSignalledUsbCancel(const QString& strJobID);
    int CancelUsbUnlessMovedOn(const QString& strJobID, enCupsOutcome& enOut, bool& bSent);
    bool ForwardSignalledNetCancel();
    enCupsOutcome ForwardCancel(const QString& strJobID);
    void KeepPreviousEntry(const QString& strJobID, QList<stJobState>& listJob) const;
    void RunJobCheckOnly();
    bool EventsFlowing() const;
    void LimitCupsToPass(std::chrono::steady_clock::time_point tPassEnd);
    bool WaitStep(std::chrono::steady_clock::time_point tEnd, std::chrono::steady_clock::time_point tPassEnd,
                  bool& bCupsStuck);
    enCupsOutcome AskMovedOn(const QString& strJobID, bool& bMovedOn, bool& bNextStarted);
    QList<stPrinterInfo> QueuesOfSamePrinter() const;
    QList<unsigned short> DataPortsOfSamePrinter() const;
    bool WriteRecordIfChanged(const unsigned char* pRecord, uint64_t ulLen);
    bool IsCurrentPrinter(const stPrinterManager& stEntry) const;
    bool IsServing(const QList<stPrinterManager>& listPrinter) const;
    bool CommitStatusFileIfCurrent(const QString& strTemp, const QString& strPath);
    void RemoveStatusFileIfCurrent(const QString& strPath);

    int m_iIndex = -1;
    PrinterManagerList* m_pListPrinter = nullptr;
    stPrinterManager m_stCurrentPrinter;
    int m_iLastRecvLen = 0;
    unsigned char m_ucLastRecvBuf[2048] = {};
    UtilCupsClient m_cups{c_iWorkerCupsLimitMs}; // this worker's connection to cupsd
    bool m_bLastPrinting = false;                // the last printing test that cupsd answered
    const std::atomic<bool>* m_pbEventsFlowing = nullptr;
    std::chrono::steady_clock::time_point m_tLastWokenCheck; // the latest job check a wake asked for
    std::atomic<int> m_iCanceledHint{0}; // job number a wake's event said the user cancelled
};
