#include "TrdDeviceManage.h"

#include "DriverMatch.h"
#include "InstallPaths.h"
#include "PrinterListFile.h"
#include "QueueEnum.h"
#include "TrdGetPrinterStatus.h"
#include "UtilLog.h"
#include "UtilPrinterList.h"
#include "UtilSafeFile.h"
#include "UtilStatusFile.h"

#include <QDateTime>
#include <QDir>
#include <QThread>

// Pause between two passes of the loop.
static const int c_iPassIntervalMs = 5000;

// No workers yet.
TrdDeviceManage::TrdDeviceManage(QObject* parent)
    : UtilThreadBase(parent)
{
}

// Workers and their threads live as long as the process and are never
// stopped, so they are not deleted here either.
TrdDeviceManage::~TrdDeviceManage() = default;

// Stores the shared list that main() owns.
void TrdDeviceManage::Init(PrinterManagerList* pListPrinter, const std::atomic<bool>* pbEventsFlowing)
{
    m_pListPrinter = pListPrinter;
    m_pbEventsFlowing = pbEventsFlowing;
}

void TrdDeviceManage::RequestPass()
{
    Wake();
}

// The list's lock is taken first and released before the workers' one, so
// the two never nest the other way round.
void TrdDeviceManage::WakeQueueWorkers(const QString& strQueue, int iCanceledJob)
{
    QList<int> listIndex;
    m_pListPrinter->WithLock([&](const QList<stPrinterManager>& listPrinter) {
        for (int i = 0; i < listPrinter.size(); ++i)
            if (listPrinter.at(i).stInfo.strName == strQueue)
                listIndex.append(i);
    });
    std::lock_guard<std::mutex> lock(m_mutexWorkers);
    for (int i : listIndex)
        if (i < m_listStatusWorker.size())
            m_listStatusWorker.at(i)->WakeForCancel(iCanceledJob);
}

void TrdDeviceManage::WakeAllWorkers()
{
    std::lock_guard<std::mutex> lock(m_mutexWorkers);
    for (TrdGetPrinterStatus* pWorker : m_listStatusWorker)
        pWorker->Wake();
}

// One pass every five seconds: heartbeat, queues, workers, list file.
void TrdDeviceManage::SlotTaskStart()
{
    if (m_bRunning)
        return;
    m_bRunning = true;
    bool bFirstPass = true;
    QList<stPrinterInfo> listInfo;
    for (;;) {
        LOG_WRITE("get printer list");
        WriteHeartbeat();
        listInfo = GetPrinterInfo(true);
        LOG_WRITE("printer num:%d", listInfo.size());

        const bool bChanged = !IsManagedList(listInfo);
        if (bChanged) {
            StartNewWorkers(listInfo.size());
            ReplacePrinterList(listInfo);
        }
        SavePrinterInfo(listInfo, bFirstPass || bChanged);
        MarkPrintersReady();

        if (WaitForWake(c_iPassIntervalMs))
            return;
        bFirstPass = false;
    }
}

// Sets the stop flag; the loop ends at its next wait.
void TrdDeviceManage::SlotThreadQuit()
{
    RequestStop();
}

// True when the queues are the ones the shared list already holds.
bool TrdDeviceManage::IsManagedList(const QList<stPrinterInfo>& listInfo)
{
    return m_pListPrinter->WithLock([&](const QList<stPrinterManager>& listPrinter) {
        return IsSamePrinterList(listInfo, listPrinter);
    });
}

// Creates and starts a worker for every list position that has none yet.
void TrdDeviceManage::StartNewWorkers(int iCount)
{
    const int iFirstNew = m_listStatusWorker.size();
    for (int k = iFirstNew; k < iCount; ++k) {
        TrdGetPrinterStatus* pWorker = new TrdGetPrinterStatus();
        QThread* pThread = new QThread();
        pWorker->moveToThread(pThread);
        // Everything the worker reads is set before its thread starts, so the
        // thread start itself publishes it (also to a race detector, which
        // cannot see the locking inside Qt's event delivery).
        pWorker->Init(k, m_pListPrinter, m_pbEventsFlowing);
        connect(this, &TrdDeviceManage::SgnStatusThreadStart, pWorker, &TrdGetPrinterStatus::SlotTaskStart);
        connect(this, &TrdDeviceManage::SgnThreadQuit, pWorker, &TrdGetPrinterStatus::SlotThreadQuit);
        pThread->start(QThread::InheritPriority);
        std::lock_guard<std::mutex> lock(m_mutexWorkers);
        m_listStatusWorker.append(pWorker);
        m_listThread.append(pThread);
    }
    // One start request for all; workers whose loop runs never see it.
    if (iCount > iFirstNew)
        emit SgnStatusThreadStart();
}

// Deletes the status files ("*.dat" in cfg/) of queues that are gone.
void TrdDeviceManage::RemoveStaleStatusFiles(const QList<stPrinterInfo>& listInfo)
{
    QDir dirCfg(VELQOR_CFG_DIR);
    if (!dirCfg.exists())
        return;
    // Regular files only (a link named *.dat is not ours to delete), hidden
    // ones too (a queue named ".x" has ".x.dat").
    const QStringList listFile = ListStatusFileNames(dirCfg.path());
    for (const QString& strFile : StaleStatusFiles(listFile, listInfo))
        RemoveFileSafely(dirCfg.filePath(strFile));
}

// Deletes the status files of queues that are gone and gives every printer
// a fresh entry; workers see it at their next pass. Both happen under one
// hold of the list's lock: a worker commits a status file under that lock
// only while its queue is still in the list, so no file of a removed queue
// can come back between the deletion and the rebuild.
void TrdDeviceManage::ReplacePrinterList(const QList<stPrinterInfo>& listInfo)
{
    QList<stPrinterManager> listNew = GetInitPrinterList(listInfo);
    m_pListPrinter->WithLock([&](QList<stPrinterManager>& listPrinter) {
        RemoveStaleStatusFiles(listInfo);
        listPrinter.swap(listNew);
    });
}

// Lets the workers query their printers, now that the list file names them.
void TrdDeviceManage::MarkPrintersReady()
{
    m_pListPrinter->WithLock([](QList<stPrinterManager>& listPrinter) {
        for (stPrinterManager& stManager : listPrinter)
            stManager.bReady = true;
    });
}

// Replaces the heartbeat file with the current local time. It is written
// under a temporary name and renamed over the old one, so a reader never
// finds it empty or cut, also when the disk is full.
void TrdDeviceManage::WriteHeartbeat()
{
    MakePathExist(VELQOR_CFG_DIR);
    const QString strText = QDateTime::currentDateTime().toString("[yyyy-MM-dd hh:mm:ss.zzz]");
    ReplaceFileWhole(VELQOR_HEARTBEAT_FILE, strText.toLocal8Bit());
}

// The queues as cupsd lists them. cupsd writes printers.conf only some time
// after a change (30 s with its stock settings), so the file is read only
// when cupsd cannot be asked: not running, frozen, or refusing.
QList<stPrinterInfo> TrdDeviceManage::GetPrinterInfo(bool bFilter)
{
    QList<stCupsQueue> listQueue;
    if (m_cups.GetQueues(listQueue) != enCupsAnswered)
        return ReadPrintersConf(bFilter);
    QList<stPrinterInfo> listInfo;
    for (const stCupsQueue& stQueue : listQueue) {
        stPrinterInfo stInfo;
        if (MakeQueueRecord(stQueue.strName, stQueue.strDeviceUri, bFilter, stInfo))
            listInfo.append(stInfo);
    }
    return listInfo;
}

// The driver test on the queue's installed PPD.
bool TrdDeviceManage::CheckDriverMatch(const QString& strQueueName, QString& strModel)
{
    return ::CheckDriverMatch(strQueueName, strModel);
}

// Empty strings, connection type 0.
void TrdDeviceManage::InitStPrinterInfo(stPrinterInfo& stInfo)
{
    ::InitStPrinterInfo(stInfo);
}

// Writes the printer list file. After a failed write (disk full, say) the
// next pass writes it again, or the file would keep an old list until the
// queues change.
void TrdDeviceManage::SavePrinterInfo(QList<stPrinterInfo> listInfo, bool bForce)
{
    m_bListFileFailed = !SavePrinterListFile(listInfo, bForce || m_bListFileFailed);
}

// One fresh entry per queue, in order.
QList<stPrinterManager> TrdDeviceManage::GetInitPrinterList(QList<stPrinterInfo> listInfo)
{
    stPrinterState stState;
    InitStPrinterState(stState);
    QList<stPrinterManager> listManager;
    for (const stPrinterInfo& stInfo : listInfo) {
        stPrinterManager stManager;
        stManager.stInfo = stInfo;
        stManager.stState = stState;
        stManager.bReady = false;
        listManager.append(stManager);
    }
    return listManager;
}

// Empty texts and lists, zero counts, status 2 (no contact yet).
void TrdDeviceManage::InitStPrinterState(stPrinterState& stState)
{
    stState = stPrinterState();
    stState.iPrinterStatus = c_iPrinterStatusNoContact;
}
