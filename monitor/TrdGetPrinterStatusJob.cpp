// Job supervision of the status worker: the job check and the cancel
// requests it forwards to the printer.
#include "TrdGetPrinterStatus.h"

#include "InstallPaths.h"
#include "UtilJobParser.h"
#include "UtilLog.h"
#include "UtilNetPrinter.h"
#include "UtilScratchCommand.h"
#include "UtilUsbPrinter.h"

#include <QDir>

#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint16_t c_usCancelLength = 1017;
constexpr int c_iCancelAreaSize = 1024;
constexpr int c_iCancelReplyOffset = 7;

// Name of the effective user from the user database; empty when unknown.
QString effective_user_name()
{
    long lSize = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(static_cast<size_t>(lSize > 0 ? lSize : 16384), 0);
    passwd stPw = {};
    passwd* pResult = nullptr;
    if (getpwuid_r(geteuid(), &stPw, buf.data(), buf.size(), &pResult) != 0 || pResult == nullptr)
        return QString();
    return QString::fromLocal8Bit(pResult->pw_name);
}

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

// User name for the job listing: the home directory's last component, or the
// effective user's name when the process has no usable home directory.
QString TrdGetPrinterStatus::JobUserName() const
{
    const QString strUser = JobUserFromHome(QDir::homePath());
    return strUser.isEmpty() ? effective_user_name() : strUser;
}

// Lists the queue's jobs, keeps those being printed and forwards user cancels.
int TrdGetPrinterStatus::CheckJobStatus()
{
    LOG_WRITE("job.size:%d", m_stCurrentPrinter.listJob.size());
    const QString strScratch = QString::asprintf(VELQOR_CFG_DIR "printjob_%d.tmp", m_iIndex);
    const QStringList listArgs = {"-u", JobUserName(), "-W", "all", "-l", "-o", m_stCurrentPrinter.stInfo.strName};
    enCommandResult enRun = enCommandFinished;
    const QStringList listLines = RunCommandLines("lpstat", listArgs, strScratch, &enRun);
    // A listing given up at its time limit says nothing about the jobs: the
    // previous check's list stays, so that a job it saw printing and the
    // user cancels meanwhile still has its cancel forwarded.
    if (enRun == enCommandTimedOut)
        return 0;
    const stPrinterInfo& stInfo = m_stCurrentPrinter.stInfo;
    // The printer hears of a cancel as soon as its reason line is read.
    const auto fnCancel = [this, &stInfo](const QString&) {
        if (stInfo.iConnectType == c_iConnectUsb) {
            LOG_WRITE("Cancel printer job:%s", stInfo.strName.toLocal8Bit().constData());
            CancelPrinterJob(stInfo.strPort);
        } else {
            LOG_WRITE("Cancel printer NET job:%s", stInfo.strName.toLocal8Bit().constData());
            CancelPrinterNetJob(stInfo.strPort);
        }
    };
    const stJobCheckResult stResult = ParseJobListing(listLines, m_stCurrentPrinter.listJob, fnCancel);
    for (int i = 0; i < stResult.listJob.size(); ++i) {
        const stJobState& stJob = stResult.listJob.at(i);
        LOG_WRITE("job[%d] status: %d jobid:%s ", i, stJob.iJobState, stJob.strJobID.toLocal8Bit().constData());
    }
    m_stCurrentPrinter.listJob = stResult.listJob;
    return 0;
}

// Cancel request (class request 0x34) to the USB printer of strPort.
int TrdGetPrinterStatus::CancelPrinterJob(const QString& strPort)
{
    int iVid = 0;
    int iPid = 0;
    if (!GetPrinterVidPid(strPort, iVid, iPid))
        return -1;
    unsigned char ucArea[c_iCancelAreaSize] = {};
    const stUsbControlRequest stRequest{0xA1, 0x34, 0, 0, c_usCancelLength, ucArea + c_iCancelReplyOffset};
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

// Cancel datagram (the cancel request's setup bytes) to the network printer.
int TrdGetPrinterStatus::CancelPrinterNetJob(const QString& strPort)
{
    LOG_WRITE("strPort:%s\n", strPort.toLocal8Bit().constData());
    const int iResult = net_send_cancel(strPort);
    if (iResult == 0)
        LOG_WRITE("cancel job\n");
    return iResult;
}
