/*
 * Turns cupsd notifier signals into checked records and weighs them against the events cupsd kept,
 * so a caller can tell when signals stop arriving. ParseNotifierSignal validates the raw arguments
 * and fills the record that Heard counts; Kept counts the events fetched from cupsd. Both count
 * under the same key text and finish in Match, which cancels equal amounts on the two sides, so
 * what remains on the kept side is what HasUnheard judges by age. Times come from the caller and
 * nothing here locks, so calls on one ledger must not overlap.
 */
#include "UtilCupsEventSignal.h"

#include <QMetaType>

namespace {

// The notifier's signal names and the events they stand for.
struct stSignalEvent
{
    const char* szMember;
    const char* szEvent;
    // Selects the argument layout: 11 arguments when true, 6 when false.
    bool bJob;
};

const stSignalEvent c_stSignalEvents[] = {
    {"JobCreated", "job-created", true},
    {"JobState", "job-state-changed", true},
    {"JobCompleted", "job-completed", true},
    {"JobStopped", "job-stopped", true},
    {"JobConfigChanged", "job-config-changed", true},
    {"JobProgress", "job-progress", true},
    {"PrinterStateChanged", "printer-state-changed", false},
    {"PrinterAdded", "printer-added", false},
    {"PrinterDeleted", "printer-deleted", false},
    {"PrinterModified", "printer-modified", false},
    {"PrinterRestarted", "printer-restarted", false},
    {"PrinterShutdown", "printer-shutdown", false},
    {"PrinterStopped", "printer-stopped", false},
    {"PrinterFinishingsChanged", "printer-finishings-changed", false},
    {"PrinterMediaChanged", "printer-media-changed", false},
};

// Arguments of a printer signal: text, printer-uri, printer-name,
// printer-state, printer-state-reasons, accepting; a job signal adds job-id,
// job-state, job-state-reasons, job-name, job-impressions-completed.
const int c_iPrinterArgTypes[] = {QMetaType::QString, QMetaType::QString, QMetaType::QString,
                                  QMetaType::UInt,    QMetaType::QString, QMetaType::Bool};
const int c_iJobArgTypes[] = {QMetaType::UInt, QMetaType::UInt, QMetaType::QString, QMetaType::QString,
                              QMetaType::UInt};

// job-state of a job that ended cancelled (IPP's "canceled").
constexpr uint c_uiJobCanceled = 7;
// CUPS keeps queue names below 128 bytes.
constexpr int c_iMaxPrinterNameBytes = 127;
// Unmatched entries kept at most; beyond, the oldest knowledge is dropped.
constexpr int c_iMaxLedgerKeys = 4096;

// The types must be identical, so an int where a uint belongs is refused. The caller checks the
// list's size first, because at() needs an index in range.
bool HasTypes(const QList<QVariant>& listArgs, int iFrom, const int* piTypes, int iCount)
{
    for (int i = 0; i < iCount; ++i)
        if (listArgs.at(iFrom + i).userType() != piTypes[i])
            return false;
    return true;
}

// The separator keeps neighbouring fields from running together: queue "Office" and job 12 end in
// "Office", 0x1f, "12". Printer events carry job 0 on both sides, so they match too.
QByteArray LedgerKey(const QByteArray& baEvent, const QString& strPrinter, int iJobId)
{
    return baEvent + '\x1f' + strPrinter.toUtf8() + '\x1f' + QByteArray::number(iJobId);
}


} // namespace

bool ParseNotifierSignal(const QString& strMember, const QList<QVariant>& listArgs, stNotifierSignal& stSignal)
{
    const stSignalEvent* pFound = nullptr;
    for (const stSignalEvent& st : c_stSignalEvents)
        if (strMember == QLatin1String(st.szMember))
            pFound = &st;
    if (pFound == nullptr)
        return false;
    const int iPrinterArgs = 6;
    const int iArgs = pFound->bJob ? iPrinterArgs + 5 : iPrinterArgs;
    if (listArgs.size() != iArgs || !HasTypes(listArgs, 0, c_iPrinterArgTypes, iPrinterArgs))
        return false;
    if (pFound->bJob && !HasTypes(listArgs, iPrinterArgs, c_iJobArgTypes, 5))
        return false;
    const QString strPrinter = listArgs.at(2).toString();
    // The limit applies to UTF-8 bytes, not characters: 43 characters of three bytes each make 129
    // and are refused.
    if (strPrinter.isEmpty() || strPrinter.toUtf8().size() > c_iMaxPrinterNameBytes)
        return false;
    // The output is written only after the last check, so a refused signal leaves stSignal as it
    // was.
    stSignal.baEvent = pFound->szEvent;
    stSignal.strPrinter = strPrinter;
    stSignal.iJobId = pFound->bJob ? static_cast<int>(listArgs.at(iPrinterArgs).toUInt()) : 0;
    // A job cancelled while printing stays processing (processing-to-stop-point)
    // until its backend has ended; only then is it canceled.
    stSignal.bCanceledByUser = pFound->bJob && listArgs.at(iPrinterArgs + 1).toUInt() == c_uiJobCanceled
        && listArgs.at(iPrinterArgs + 2).toString().contains(QLatin1String("job-canceled-by-user"));
    return true;
}

bool IsQueueSetEvent(const QByteArray& baEvent)
{
    return baEvent == "printer-added" || baEvent == "printer-deleted" || baEvent == "printer-modified";
}

QList<QByteArray> SubscribedEvents()
{
    return {"job-created", "job-state-changed", "job-completed", "job-stopped",
            "printer-added", "printer-deleted", "printer-modified"};
}

void UtilEventLedger::Heard(const stNotifierSignal& stSignal, Clock::time_point tNow)
{
    if (m_hashHeard.size() >= c_iMaxLedgerKeys)
        m_hashHeard.clear();
    stCount& st = m_hashHeard[LedgerKey(stSignal.baEvent, stSignal.strPrinter, stSignal.iJobId)];
    // Only the first of several equal signals sets the time; repeats just raise the count.
    if (st.iCount++ == 0)
        st.tFirst = tNow;
    Match(tNow);
}

// Sequence numbers are not compared: an event passed in twice counts twice and needs two signals
// to clear, so the caller hands over each event once.
void UtilEventLedger::Kept(const QList<stCupsEvent>& listEvents, Clock::time_point tNow)
{
    for (const stCupsEvent& stEvent : listEvents) {
        if (m_hashKept.size() >= c_iMaxLedgerKeys)
            break;
        stCount& st = m_hashKept[LedgerKey(stEvent.baEvent, stEvent.strPrinter, stEvent.iJobId)];
        if (st.iCount++ == 0)
            st.tFirst = tNow;
    }
    Match(tNow);
}

// Pairs kept events with heard signals of the same key. Heard signals left
// over for long (another notifier's events, not subscribed here) go.
void UtilEventLedger::Match(Clock::time_point tNow)
{
    for (auto it = m_hashKept.begin(); it != m_hashKept.end();) {
        auto itHeard = m_hashHeard.find(it.key());
        if (itHeard == m_hashHeard.end()) {
            ++it;
            continue;
        }
        // With 3 kept and 2 heard, both give up 2: the heard entry goes and the kept one stays
        // with 1. Entries at zero are erased, so iBoth is at least 1 here.
        const int iBoth = qMin(it->iCount, itHeard->iCount);
        m_bFlowSeen = true;
        it->iCount -= iBoth;
        itHeard->iCount -= iBoth;
        if (itHeard->iCount == 0)
            m_hashHeard.erase(itHeard);
        it = it->iCount == 0 ? m_hashKept.erase(it) : std::next(it);
    }
    // Expiry follows pairing, so an old signal can still match in this pass. Kept events do not
    // expire; they wait for a signal or Reset.
    for (auto it = m_hashHeard.begin(); it != m_hashHeard.end();)
        it = tNow - it->tFirst > std::chrono::minutes(1) ? m_hashHeard.erase(it) : std::next(it);
}

bool UtilEventLedger::HasUnheard(Clock::time_point tNow, std::chrono::milliseconds msGrace)
{
    Match(tNow);
    // Age runs from when Kept first saw the event, not from when cupsd recorded it. With a grace
    // of 5000 ms, an event seen at 10 s counts as unheard from 15 s on.
    for (const stCount& st : m_hashKept)
        if (tNow - st.tFirst >= msGrace)
            return true;
    return false;
}

void UtilEventLedger::Reset()
{
    m_hashHeard.clear();
    m_hashKept.clear();
    m_bFlowSeen = false;
}
