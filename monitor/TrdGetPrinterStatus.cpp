#include "TrdGetPrinterStatus.h"

#include "UtilLog.h"
#include "UtilSafeFile.h"
#include "UtilStatusFile.h"

namespace {

constexpr int c_iIdleWaitMs = 1000;
constexpr int c_iUsbPassMs = 1500;
constexpr int c_iNetPassMs = 1000;
constexpr int c_iNetNoContactPassMs = 10000;
constexpr int c_iNetIdlePassMs = 100;
constexpr int c_iJobChecksPerPass = 10;
// How soon an entry that is not ready yet is looked at again.
constexpr int c_iNotReadyWaitMs = 100;
// While cupsd's events reach the service, a ready network printer whose
// queue does not print is looked at again after this long even when no
// event wakes its worker.
constexpr int c_iNetIdleEventPassMs = 30000;
// Least time between two job checks that wakes asked for: a flood of
// events costs cupsd a bounded rate of requests.
constexpr std::chrono::milliseconds c_msWokenCheckGap(5);
// The least time a request to cupsd gets inside a pass, also at its end
// (the client ends a request a wait step, 250 ms, before the time given).
constexpr std::chrono::milliseconds c_msLeastCupsTime(350);

} // namespace

// No index or list until Init.
TrdGetPrinterStatus::TrdGetPrinterStatus(QObject* parent)
    : UtilThreadBase(parent)
{
}

// Stores the worker's index and the shared list.
void TrdGetPrinterStatus::Init(int iIndex, PrinterManagerList* pListPrinter, const std::atomic<bool>* pbEventsFlowing)
{
    m_iIndex = iIndex;
    m_pListPrinter = pListPrinter;
    m_pbEventsFlowing = pbEventsFlowing;
}

bool TrdGetPrinterStatus::EventsFlowing() const
{
    return m_pbEventsFlowing != nullptr && m_pbEventsFlowing->load();
}

// The polling loop; returns only when an idle wait sees a stop request.
void TrdGetPrinterStatus::SlotTaskStart()
{
    if (m_bRunning)
        return;
    m_bRunning = true;
    for (;;) {
        int iPassMs = c_iNetPassMs;
        int iIdleMs = c_iIdleWaitMs;
        if (IsIndexInList()) {
            if (CheckNeedStatus(iPassMs)) {
                RunPass(iPassMs);
                continue;
            }
            RunJobCheckOnly();
            // Idle ready network printer: while events flow, an event of
            // its queue wakes the worker and the printing test runs again.
            iIdleMs = EventsFlowing() ? c_iNetIdleEventPassMs : iPassMs;
        }
        if (WaitForWake(iIdleMs))
            return;
    }
}

// One polling pass: copy out, query when ready, ten job checks, copy back.
// While cupsd's events reach the service only the first of the ten checks
// runs; a wake (an event of the queue) adds a check at once, without
// moving the pass's end. Once a job check runs out of time (cupsd frozen),
// the pass's remaining checks are left out: they would only wait for their
// limits too and hold the next status query back.
void TrdGetPrinterStatus::RunPass(int iPassMs)
{
    if (!CopyOutEntry())
        return; // the list shrank meanwhile; the next round idles
    if (!m_stCurrentPrinter.bReady) {
        // The device manager has just rebuilt the list and not yet written
        // the list file that names this printer; it marks the entry ready
        // within moments. Looking again soon, rather than after a whole
        // pass without a query (10 s for a printer not heard from yet),
        // keeps a new printer's first status a matter of seconds.
        WaitForSleep(c_iNotReadyWaitMs);
        return;
    }
    QueryPrinter();
    const bool bEvents = EventsFlowing();
    const auto tStart = std::chrono::steady_clock::now();
    const auto msStep = std::chrono::milliseconds(iPassMs / c_iJobChecksPerPass);
    const auto tEnd = tStart + std::chrono::milliseconds(iPassMs);
    bool bCupsStuck = false;
    for (int i = 0; i < c_iJobChecksPerPass; ++i) {
        LimitCupsToPass(tEnd);
        if (!bCupsStuck && (i == 0 || !bEvents))
            bCupsStuck = RunJobCheck() == enCupsTimedOut;
        if (WaitStep(tStart + msStep * (i + 1), tEnd, bCupsStuck))
            break;
    }
    m_cups.ClearLimit();
    CopyBackEntry();
}

// No request to cupsd outlasts the pass ending at tPassEnd by more than
// its least time: the next status query keeps its rhythm however slow
// cupsd is, and a job check near the pass's end still gets its answer.
void TrdGetPrinterStatus::LimitCupsToPass(std::chrono::steady_clock::time_point tPassEnd)
{
    m_cups.LimitUntil(std::max(tPassEnd, std::chrono::steady_clock::now() + c_msLeastCupsTime));
}

// Waits until tEnd, running a job check for every wake meanwhile (wakes
// close together count as one, and two such checks lie at least
// c_msWokenCheckGap apart). True when a stop was requested.
bool TrdGetPrinterStatus::WaitStep(std::chrono::steady_clock::time_point tEnd,
                                   std::chrono::steady_clock::time_point tPassEnd, bool& bCupsStuck)
{
    using namespace std::chrono;
    for (;;) {
        const auto msLeft = duration_cast<milliseconds>(tEnd - steady_clock::now()).count();
        if (msLeft <= 0)
            return false;
        bool bWoken = false;
        if (WaitForWake(static_cast<int>(msLeft), &bWoken))
            return true;
        if (!bWoken)
            return false;
        const auto msSince = duration_cast<milliseconds>(steady_clock::now() - m_tLastWokenCheck);
        if (msSince < c_msWokenCheckGap && WaitForSleep(static_cast<int>((c_msWokenCheckGap - msSince).count())))
            return true;
        m_tLastWokenCheck = steady_clock::now();
        LimitCupsToPass(tPassEnd);
        if (!bCupsStuck)
            bCupsStuck = RunWokenJobCheck() == enCupsTimedOut;
    }
}

// Between passes (a ready network printer whose queue does not print) the
// jobs are checked once more while the last check saw one printing: a cancel
// made after the pass's last check still reaches the printer, before it can
// start on another job.
void TrdGetPrinterStatus::RunJobCheckOnly()
{
    if (!CopyOutEntry() || m_stCurrentPrinter.listJob.isEmpty())
        return;
    RunJobCheck();
    CopyBackEntry();
}

// Sets only the atomic stop flag, so a direct call from another thread is safe.
void TrdGetPrinterStatus::SlotThreadQuit()
{
    RequestStop();
}

// True when the worker's index lies inside the shared list.
bool TrdGetPrinterStatus::IsIndexInList()
{
    if (m_pListPrinter == nullptr)
        return false;
    return m_iIndex >= 0 && m_iIndex < m_pListPrinter->Size();
}

// Takes the pass's copy of the worker's entry; false when it is gone.
bool TrdGetPrinterStatus::CopyOutEntry()
{
    return m_pListPrinter->CopyOutEntry(m_iIndex, m_stCurrentPrinter);
}

// Puts the pass's results back, unless another printer took the index meanwhile.
void TrdGetPrinterStatus::CopyBackEntry()
{
    m_pListPrinter->WithLock([&](QList<stPrinterManager>& listPrinter) {
        if (!IsServing(listPrinter))
            return;
        stPrinterManager& stEntry = listPrinter[m_iIndex];
        m_stCurrentPrinter.bReady = stEntry.bReady; // the device manager owns the flag
        stEntry = m_stCurrentPrinter;
    });
}

// True when stEntry names the printer of the pass's copy (same queue and URI).
bool TrdGetPrinterStatus::IsCurrentPrinter(const stPrinterManager& stEntry) const
{
    return stEntry.stInfo.strName == m_stCurrentPrinter.stInfo.strName
        && stEntry.stInfo.strURI == m_stCurrentPrinter.stInfo.strURI;
}

// True when the worker's index still holds the printer of the pass's copy.
// Called with the list's lock held.
bool TrdGetPrinterStatus::IsServing(const QList<stPrinterManager>& listPrinter) const
{
    return m_iIndex >= 0 && m_iIndex < listPrinter.size() && IsCurrentPrinter(listPrinter.at(m_iIndex));
}

// Lets the prepared status file appear only while the printer still sits at
// the worker's index. The device manager deletes the files of removed queues
// and rebuilds the list under the same lock, so a file committed here is
// either deleted by it or belongs to a queue that is still there.
bool TrdGetPrinterStatus::CommitStatusFileIfCurrent(const QString& strTemp, const QString& strPath)
{
    return m_pListPrinter->WithLock([&](const QList<stPrinterManager>& listPrinter) {
        if (!IsServing(listPrinter)) {
            DropStatusFile(strTemp);
            return false;
        }
        return CommitStatusFile(strTemp, strPath);
    });
}

// Deletes the status file only while the printer still sits at the worker's
// index: once the list has moved on, the file may be another worker's,
// which serves the same queue at its new position.
void TrdGetPrinterStatus::RemoveStatusFileIfCurrent(const QString& strPath)
{
    m_pListPrinter->WithLock([&](const QList<stPrinterManager>& listPrinter) {
        if (IsServing(listPrinter))
            RemoveFileSafely(strPath);
    });
}

// Decides from the shared entry whether to query now and how long the pass lasts.
bool TrdGetPrinterStatus::CheckNeedStatus(int& iPassMs)
{
    stPrinterManager stEntry;
    if (!m_pListPrinter->CopyOutEntry(m_iIndex, stEntry)) {
        iPassMs = c_iIdleWaitMs; // the entry went away since the index check
        return false;
    }
    const int iConnectType = stEntry.stInfo.iConnectType;
    const int iPrinterStatus = stEntry.stState.iPrinterStatus;
    const QString& strName = stEntry.stInfo.strName;
    if (iConnectType == c_iConnectUsb) {
        iPassMs = c_iUsbPassMs;
        return true;
    }
    iPassMs = c_iNetIdlePassMs;
    if (iPrinterStatus == c_iPrinterStatusNoContact) {
        iPassMs = c_iNetNoContactPassMs;
        return true;
    }
    if (iPrinterStatus == c_iPrinterStatusReady) {
        // A ready printer is asked again only while its queue prints.
        if (!IsQueuePrinting(strName))
            return false;
        iPassMs = c_iNetPassMs;
        return true;
    }
    iPassMs = c_iNetPassMs;
    return true;
}

// The printing test: cupsd says the queue's printer is processing a job.
// When cupsd does not answer in time, or refuses the question, the last
// answer stands.
bool TrdGetPrinterStatus::IsQueuePrinting(const QString& strName)
{
    int iState = 0;
    const enCupsOutcome enOut = m_cups.GetPrinterState(strName, iState);
    if (enOut == enCupsTimedOut || enOut == enCupsRefused)
        return m_bLastPrinting;
    m_bLastPrinting = enOut == enCupsAnswered && iState == c_iCupsPrinterProcessing;
    return m_bLastPrinting;
}

// Asks the printer for its status record and applies the lost-contact rule on failure.
void TrdGetPrinterStatus::QueryPrinter()
{
    const stPrinterInfo& stInfo = m_stCurrentPrinter.stInfo;
    LOG_WRITE("try to connect %s", stInfo.strName.toLocal8Bit().constData());
    const int iResult = stInfo.iConnectType == c_iConnectUsb ? GetPrinterStatusUSB(stInfo.strPort)
                                                              : GetPrinterStatusUDP(stInfo.strPort);
    if (iResult >= 0)
        return;
    LOG_WRITE("connect %s fail, ret = %d", stInfo.strName.toLocal8Bit().constData(), iResult);
    ApplyLostContact(iResult);
}
