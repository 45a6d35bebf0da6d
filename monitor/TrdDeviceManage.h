#pragma once

#include "PrinterInfo.h"
#include "PrinterManager.h"
#include "UtilCupsClient.h"
#include "UtilThreadBase.h"

#include <QList>
#include <QString>

#include <atomic>
#include <mutex>

class QThread;

// How long the device manager waits for cupsd's queue list before it reads
// the configuration file instead.
constexpr int c_iQueueListLimitMs = 3000;
class TrdGetPrinterStatus;

// Device manager: follows the CUPS queues of the supported models, keeps one
// status worker per list position and publishes the printer list file. Runs
// its loop on the main thread for the life of the service.
class TrdDeviceManage : public UtilThreadBase
{
    Q_OBJECT
public:
    explicit TrdDeviceManage(QObject* parent = nullptr);
    ~TrdDeviceManage() override;

    // Stores the shared list; called once before SlotTaskStart. Workers
    // started later read pbEventsFlowing (when given) to know whether
    // cupsd's events reach the service.
    void Init(PrinterManagerList* pListPrinter, const std::atomic<bool>* pbEventsFlowing = nullptr);

    // Starts the next pass at once instead of after the rest of the wait
    // (a queue was added, changed or deleted). Safe from any thread; a
    // request during a pass starts another one right after it.
    void RequestPass();
    // Wakes the workers that serve strQueue, so that they ask cupsd about its
    // jobs now; iCanceledJob (when not 0) is the job an event says the user
    // cancelled. Safe from any thread.
    void WakeQueueWorkers(const QString& strQueue, int iCanceledJob = 0);
    // Wakes every worker (the way the service hears cupsd changed).
    void WakeAllWorkers();

    // Writes the heartbeat file: the time of the latest pass.
    void WriteHeartbeat();
    // The CUPS queues; with bFilter only those of the supported models.
    // Asked of cupsd; when it does not answer within its limit, read from
    // printers.conf (or its backup), which is what cupsd starts with.
    QList<stPrinterInfo> GetPrinterInfo(bool bFilter);
    // True when the queue's PPD declares a supported model (written to strModel).
    bool CheckDriverMatch(const QString& strQueueName, QString& strModel);
    // Resets a queue record.
    void InitStPrinterInfo(stPrinterInfo& stInfo);
    // Writes the printer list file; without bForce only when it is missing.
    void SavePrinterInfo(QList<stPrinterInfo> listInfo, bool bForce);
    // Fresh entries for the queues: default state, no jobs, not ready.
    QList<stPrinterManager> GetInitPrinterList(QList<stPrinterInfo> listInfo);
    // Sets the state of a printer not heard from yet.
    void InitStPrinterState(stPrinterState& stState);

signals:
    void SgnStatusThreadStart();
    void SgnThreadQuit();

public slots:
    // The device manager's loop; returns only after a stop request.
    void SlotTaskStart();
    // Requests the loop to stop at its next wait.
    void SlotThreadQuit();

private:
    bool IsManagedList(const QList<stPrinterInfo>& listInfo);
    void StartNewWorkers(int iCount);
    void RemoveStaleStatusFiles(const QList<stPrinterInfo>& listInfo);
    void ReplacePrinterList(const QList<stPrinterInfo>& listInfo);
    void MarkPrintersReady();

    std::mutex m_mutexWorkers;                      // guards m_listStatusWorker's growth against wakes
    QList<TrdGetPrinterStatus*> m_listStatusWorker; // entry k serves index k; never shrinks
    QList<QThread*> m_listThread;                   // the thread of each worker
    PrinterManagerList* m_pListPrinter = nullptr;   // owned by main()
    bool m_bListFileFailed = false;                 // the last list file write failed
    UtilCupsClient m_cups{c_iQueueListLimitMs};     // the main thread's connection to cupsd
    const std::atomic<bool>* m_pbEventsFlowing = nullptr; // owned by the event listener
};
