// Job supervision of the status worker: the job check and the cancel
// requests it forwards to the printer.
#include "TrdGetPrinterStatus.h"

#include "UtilJobDecision.h"
#include "UtilLog.h"
#include "UtilNetPrinter.h"
#include "UtilTcpPeer.h"
#include "UtilUsbPrinter.h"

#include <algorithm>

namespace {

constexpr uint16_t c_usCancelLength = 1017;
constexpr int c_iCancelAreaSize = 1024;
constexpr int c_iCancelReplyOffset = 7;

// The log lines of a failed USB cancel.
void log_cancel_failure(const stUsbControlOutcome& stOut)
{
    switch (stOut.iResult) {
    case -2: LOG_WRITE("Init Error"); break;
    case -3: LOG_WRITE("Get Device Error"); break;
    case -4:
        if (stOut.iBadDescriptorIndex >= 0)
            LOG_WRITE("*** libusb_get_device_descriptor failed! i:%d", stOut.iBadDescriptorIndex);
        LOG_WRITE("*** get_device_descriptor failed!");
        break;
    case -5: LOG_WRITE("Cannot open device"); break;
    case -6: LOG_WRITE("Cannot Claim Interface"); break;
    case -99: LOG_WRITE("throw error"); break;
    default: break;
    }
}

} // namespace

// Asks cupsd for the queue's jobs, keeps those being printed and forwards user cancels.
int TrdGetPrinterStatus::CheckJobStatus()
{
    RunJobCheck();
    return 0;
}

// The job check; its result says how the request to cupsd ended.
enCupsOutcome TrdGetPrinterStatus::RunJobCheck()
{
    LOG_WRITE("job.size:%d", m_stCurrentPrinter.listJob.size());
    const QString& strQueue = m_stCurrentPrinter.stInfo.strName;
    QList<stCupsJob> listCups;
    const enCupsOutcome enOut =
        m_cups.GetJobs(strQueue, PrintingJobNumbers(strQueue, m_stCurrentPrinter.listJob), listCups);
    // A request given up at its time limit, or refused (cupsd busy, not
    // allowed), says nothing about the jobs: the previous check's list
    // stays, so that a job it saw printing and the user cancels meanwhile
    // still has its cancel forwarded. A cupsd that is not there, or does not
    // know the queue, has no jobs for the printer.
    if (enOut == enCupsTimedOut || enOut == enCupsRefused)
        return enOut;
    const stJobCheckResult stResult = DecideJobs(strQueue, listCups, m_stCurrentPrinter.listJob);
    QList<stJobState> listJob = stResult.listJob;
    enCupsOutcome enResult = enOut;
    for (const QString& strJobID : stResult.listCancelJobID) {
        const enCupsOutcome enCancel = ForwardCancel(strJobID);
        if (enCancel == enCupsAnswered)
            continue;
        // Not sent, as cupsd could not say whether the printer is still on
        // the job: the job stays as the previous check saw it, so the next
        // check decides its cancel again.
        KeepPreviousEntry(strJobID, listJob);
        if (enCancel == enCupsTimedOut)
            enResult = enCancel;
    }
    for (int i = 0; i < stResult.listJob.size(); ++i) {
        const stJobState& stJob = stResult.listJob.at(i);
        LOG_WRITE("job[%d] status: %d jobid:%s ", i, stJob.iJobState, stJob.strJobID.toLocal8Bit().constData());
    }
    m_stCurrentPrinter.listJob = listJob;
    return enResult;
}

void TrdGetPrinterStatus::WakeForCancel(int iCanceledJob)
{
    if (iCanceledJob > 0)
        m_iCanceledHint.store(iCanceledJob);
    Wake();
}

// The job check a wake asks for. When the event said that a job the
// previous check saw printing ended cancelled by the user, its cancel goes
// first: cupsd's notifier (the only sender whose events wake a worker)
// sends that event right after cupsd told the job's backend to stop, and
// cupsd starts the queue's next job once that backend has ended; the next
// backend reaches the printer some milliseconds later. The job check would
// see the cancel only once cupsd has dealt with the ended backend (until
// then the job keeps its printing reasons), by which time cupsd is busy
// starting the next job, so asking it first often lets that job win.
enCupsOutcome TrdGetPrinterStatus::RunWokenJobCheck()
{
    const int iHint = m_iCanceledHint.exchange(0);
    const stPrinterInfo& stInfo = m_stCurrentPrinter.stInfo;
    const QString strJobID = JobIdentifier(stInfo.strName, iHint);
    if (iHint > 0 && SawPrinting(strJobID)) {
        const bool bSent = stInfo.iConnectType == c_iConnectUsb ? ForwardSignalledUsbCancel(strJobID)
                                                                : ForwardSignalledNetCancel();
        // Forwarded: the job check must not send it again.
        if (bSent)
            ForgetJob(strJobID);
    }
    return RunJobCheck();
}

// True when the previous check saw strJobID printing (its list keeps the
// printing jobs only).
bool TrdGetPrinterStatus::SawPrinting(const QString& strJobID) const
{
    const QList<stJobState>& listJob = m_stCurrentPrinter.listJob;
    return std::any_of(listJob.cbegin(), listJob.cend(),
                       [&](const stJobState& stJob) { return stJob.strJobID == strJobID; });
}

// Takes strJobID out of the previous check's list: the next check neither
// asks for it nor forwards its cancel.
void TrdGetPrinterStatus::ForgetJob(const QString& strJobID)
{
    QList<stJobState>& listJob = m_stCurrentPrinter.listJob;
    listJob.erase(std::remove_if(listJob.begin(), listJob.end(),
                                 [&](const stJobState& stJob) { return stJob.strJobID == strJobID; }),
                  listJob.end());
}

// The cancel of strJobID, which the notifier says ended cancelled, to the
// USB printer: interface 0 is claimed at once (again every few
// milliseconds while the ending backend still holds it), so the claim
// comes before the next backend's; the printer has moved on only when a
// job after the cancelled one has already finished (AskMovedOn, asked
// while the claim is held). True when the request went out. Without the
// claim (printer gone, or the next job's backend holds it) the job check
// decides as usual.
bool TrdGetPrinterStatus::ForwardSignalledUsbCancel(const QString& strJobID)
{
    enCupsOutcome enOut = enCupsAnswered;
    bool bSent = false;
    CancelUsbUnlessMovedOn(strJobID, enOut, bSent);
    return bSent;
}

// The USB cancel of strJobID: claims interface 0, asks cupsd while holding
// it whether the printer has moved on (AskMovedOn), and sends the request
// unless it has. While the interface is held no backend can send the
// printer anything, so the answer still holds when the request goes out.
// enOut gets cupsd's answer (enCupsAnswered when it was not asked), bSent
// whether the request went out; returns CancelPrinterJob's result.
int TrdGetPrinterStatus::CancelUsbUnlessMovedOn(const QString& strJobID, enCupsOutcome& enOut, bool& bSent)
{
    LOG_WRITE("Cancel printer job:%s", m_stCurrentPrinter.stInfo.strName.toLocal8Bit().constData());
    enOut = enCupsAnswered;
    bSent = false;
    return CancelPrinterJob(m_stCurrentPrinter.stInfo.strPort, [&] {
        bool bMovedOn = false;
        bool bNextStarted = false; // a USB backend sends nothing while the interface is held here
        enOut = AskMovedOn(strJobID, bMovedOn, bNextStarted);
        bSent = enOut == enCupsAnswered && !bMovedOn;
        return bSent;
    });
}

// The cancel of a job that the notifier says ended cancelled, to the
// network printer. A connection from this host to the printer's data
// ports is the ending backend's or, once that has ended, the next job's:
// either way the cancel is left to the job check, which tells the two
// apart. With none there, the printer has taken no other job and the
// cancel goes out (the last look is taken with the datagram ready to
// leave). True when it went out.
bool TrdGetPrinterStatus::ForwardSignalledNetCancel()
{
    const stPrinterInfo& stInfo = m_stCurrentPrinter.stInfo;
    const QList<unsigned short> listPorts = DataPortsOfSamePrinter();
    LOG_WRITE("Cancel printer NET job:%s", stInfo.strName.toLocal8Bit().constData());
    return CancelPrinterNetJob(stInfo.strPort, [&] {
               QList<unsigned short> listNow;
               return tcp_peer_connections(stInfo.strPort, listPorts, listNow) && listNow.isEmpty();
           })
        == 0;
}

// Forwards the cancel of strJobID unless the printer has moved on to another
// job: the cancel request names no job, so once the printer has taken the
// next one it would stop that. cupsd finishes the cancelled job and starts
// the next one in the same step, but the printer takes the next job only
// when that job's backend reaches it, some milliseconds later: the cancel
// may still go out while cupsd shows the next job started, as long as
// nothing of it reached the printer (AskMovedOn). cupsd is asked right
// before the send, and nothing else comes between that answer and the
// send. For a USB printer the question is asked while the service holds
// interface 0: no backend can send the printer anything meanwhile, so the
// answer still holds when the request goes out. enCupsAnswered when cupsd
// answered (the cancel went out, or the printer has moved on and it never
// will); any other outcome sent nothing.
enCupsOutcome TrdGetPrinterStatus::ForwardCancel(const QString& strJobID)
{
    const stPrinterInfo& stInfo = m_stCurrentPrinter.stInfo;
    enCupsOutcome enOut = enCupsAnswered;
    bool bMovedOn = false;
    if (stInfo.iConnectType == c_iConnectUsb) {
        bool bSent = false;
        const int iResult = CancelUsbUnlessMovedOn(strJobID, enOut, bSent);
        // Not claimed (printer gone, or busy with another job's backend
        // for good): cupsd was not asked, and there is nothing to retry.
        if (iResult == -6 || iResult == -5)
            return enCupsAnswered;
        return enOut;
    }
    // cupsd shows a backend's progress only once it has read the backend's
    // messages, which may lag behind its connect; the kernel's table of
    // connections does not. Once another job runs (so the cancelled job's
    // backend has ended), a connection to the printer is that job's; and a
    // connection that was not there before cupsd was asked is the next
    // job's in any case. The last look is taken with the datagram ready to
    // leave: a connection made after it meets the cancel already on its way.
    const QList<unsigned short> listPorts = DataPortsOfSamePrinter();
    QList<unsigned short> listBefore;
    const bool bBefore = tcp_peer_connections(stInfo.strPort, listPorts, listBefore);
    bool bNextStarted = false;
    enOut = AskMovedOn(strJobID, bMovedOn, bNextStarted);
    if (enOut != enCupsAnswered || bMovedOn)
        return enOut;
    LOG_WRITE("Cancel printer NET job:%s", stInfo.strName.toLocal8Bit().constData());
    CancelPrinterNetJob(stInfo.strPort, [&] {
        QList<unsigned short> listNow;
        if (!tcp_peer_connections(stInfo.strPort, listPorts, listNow))
            return true;
        return std::none_of(listNow.cbegin(), listNow.cend(), [&](unsigned short usLocal) {
            return bNextStarted || (bBefore && !listBefore.contains(usLocal));
        });
    });
    return enCupsAnswered;
}

// The queues that name the worker's printer (same connection type and port:
// the same network address, or the same USB model and serial number); the
// worker's own queue first.
QList<stPrinterInfo> TrdGetPrinterStatus::QueuesOfSamePrinter() const
{
    const stPrinterInfo& stInfo = m_stCurrentPrinter.stInfo;
    QList<stPrinterInfo> listQueues{stInfo};
    const QList<stPrinterManager> listPrinter = m_pListPrinter->CopyOut();
    for (const stPrinterManager& stEntry : listPrinter) {
        const stPrinterInfo& stOther = stEntry.stInfo;
        const bool bKnown = std::any_of(listQueues.cbegin(), listQueues.cend(),
                                        [&](const stPrinterInfo& stSeen) { return stSeen.strName == stOther.strName; });
        if (stOther.iConnectType == stInfo.iConnectType && stOther.strPort == stInfo.strPort && !bKnown)
            listQueues.append(stOther);
    }
    return listQueues;
}

// The TCP ports the network printer's queues send their jobs to.
QList<unsigned short> TrdGetPrinterStatus::DataPortsOfSamePrinter() const
{
    QList<unsigned short> listPorts;
    for (const stPrinterInfo& stQueue : QueuesOfSamePrinter())
        listPorts.append(tcp_data_port(stQueue.strURI));
    return listPorts;
}

// Whether the printer has taken another job than strJobID, on any queue
// that names it. Asked once cupsd reported the cancelled job finished.
// A network printer has once a queue of it is processing (another job,
// then) and that job's backend may have reached the printer
// (BackendReachedPrinter). A USB printer is asked while the service holds
// its interface 0: a backend sends data only while it holds the interface,
// and CUPS's usb backend holds it until its job ends, so the printer has
// taken another job only when one numbered after the cancelled one has
// already finished; a job that cupsd merely started has sent nothing.
enCupsOutcome TrdGetPrinterStatus::AskMovedOn(const QString& strJobID, bool& bMovedOn, bool& bNextStarted)
{
    bMovedOn = false;
    bNextStarted = false;
    const stPrinterInfo& stInfo = m_stCurrentPrinter.stInfo;
    const bool bUsb = stInfo.iConnectType == c_iConnectUsb;
    const int iNextJob = JobNumber(stInfo.strName, strJobID) + 1;
    for (const stPrinterInfo& stQueue : QueuesOfSamePrinter()) {
        const QString& strQueue = stQueue.strName;
        enCupsOutcome enOut = enCupsAnswered;
        if (bUsb) {
            enOut = m_cups.HasFinishedJobFrom(strQueue, iNextJob, bMovedOn);
        } else {
            stCupsPrinterProgress stProgress;
            enOut = m_cups.GetPrinterProgress(strQueue, stProgress);
            const bool bProcessing = enOut == enCupsAnswered && stProgress.iState == c_iCupsPrinterProcessing;
            bNextStarted = bNextStarted || bProcessing;
            bMovedOn = bProcessing && BackendReachedPrinter(stProgress);
        }
        if (enOut == enCupsNotFound)
            continue; // the queue went away meanwhile
        if (enOut != enCupsAnswered || bMovedOn)
            return enOut;
    }
    return enCupsAnswered;
}

// Puts strJobID's entry of the previous check's list into listJob.
void TrdGetPrinterStatus::KeepPreviousEntry(const QString& strJobID, QList<stJobState>& listJob) const
{
    for (const stJobState& stOld : m_stCurrentPrinter.listJob) {
        if (stOld.strJobID == strJobID) {
            listJob.append(stOld);
            return;
        }
    }
}

// Cancel request (class request 0x34) to the USB printer of strPort.
int TrdGetPrinterStatus::CancelPrinterJob(const QString& strPort, const std::function<bool()>& fnMaySend)
{
    int iVid = 0;
    int iPid = 0;
    if (!GetPrinterVidPid(strPort, iVid, iPid))
        return -1;
    unsigned char ucArea[c_iCancelAreaSize] = {};
    const stUsbControlRequest stRequest{0xA1, 0x34, 0, 0, c_usCancelLength, ucArea + c_iCancelReplyOffset,
                                        fnMaySend};
    const stUsbControlOutcome stOut = usb_printer_control(iVid, iPid, strPort, stRequest);
    if (stOut.bKernelDriverActive)
        LOG_WRITE("Kernel Driver Active");
    if (stOut.bKernelDriverDetached)
        LOG_WRITE("Kernel Driver Detached!");
    // Once the request went out, the transfer's own result is the answer; its
    // error codes are the library's and must not be read as the steps' codes.
    if (stOut.bTransferDone && stOut.iResult != -99)
        return stOut.iTransferred;
    log_cancel_failure(stOut);
    return stOut.iResult;
}

// Cancel datagram (the cancel request's setup bytes) to the network
// printer, unless fnMaySend, asked right before the send, says the printer
// has taken another job meanwhile (-4).
int TrdGetPrinterStatus::CancelPrinterNetJob(const QString& strPort, const std::function<bool()>& fnMaySend)
{
    LOG_WRITE("strPort:%s\n", strPort.toLocal8Bit().constData());
    const int iResult = net_send_cancel(strPort, fnMaySend);
    if (iResult == 0)
        LOG_WRITE("cancel job\n");
    else if (iResult == -4)
        LOG_WRITE("the printer has taken the next job: no cancel\n");
    return iResult;
}
