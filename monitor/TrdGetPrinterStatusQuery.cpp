// Status acquisition of the status worker: USB and UDP queries, the status
// file and the lost-contact rule.
#include "TrdGetPrinterStatus.h"

#include "InstallPaths.h"
#include "ModelInfo.h"
#include "UtilLog.h"
#include "UtilNetPrinter.h"
#include "UtilPrinterStatus.h"
#include "UtilStatusFile.h"
#include "UtilUsbPrinter.h"

#include <QFile>

#include <cstring>
#include <libusb.h>

namespace {

constexpr uint16_t c_usStatusLength = 1024;
constexpr int c_iUsbHeadLength = 7; // where a network reply has its head
constexpr int c_iUdpBufSize = 2048;
constexpr int c_iNetFailLimit = 5;  // the sixth failure in a row counts as lost

} // namespace

// USB IDs of the first model whose code followed by "?" occurs in strPort.
bool TrdGetPrinterStatus::GetPrinterVidPid(const QString& strPort, int& iVid, int& iPid)
{
    for (const stModelInfo& stModel : c_stModelInfoList) {
        if (strPort.contains(stModel.strModelNo + "?")) {
            iVid = stModel.iVID;
            iPid = stModel.iPID;
            return true;
        }
    }
    return false;
}

// Status request over USB; the reply lands behind seven zero bytes.
int TrdGetPrinterStatus::GetPrinterStatusUSB(const QString& strPort)
{
    unsigned char ucReply[c_iUsbHeadLength + c_usStatusLength] = {};
    uint32_t uiCount = 0;
    const int iResult = GetUSBStatus(strPort, 0xA1, 0x33, 0, 0, c_usStatusLength, ucReply + c_iUsbHeadLength,
                                     &uiCount);
    if (iResult != 0)
        return iResult;
    return CheckPrinterStatus(ucReply, uiCount + c_iUsbHeadLength);
}

// One class request to the USB printer named by strPort.
int TrdGetPrinterStatus::GetUSBStatus(const QString& strPort, uint8_t ucRequestType, uint8_t ucRequest,
                                      uint16_t usValue, uint16_t usIndex, uint16_t usLength,
                                      unsigned char* pData, uint32_t* puiCount)
{
    int iVid = 0;
    int iPid = 0;
    if (!GetPrinterVidPid(strPort, iVid, iPid))
        return -1;
    const stUsbControlRequest stRequest{ucRequestType, ucRequest, usValue, usIndex, usLength, pData, {}};
    const stUsbControlOutcome stOut = usb_printer_control(iVid, iPid, strPort, stRequest);
    if (stOut.bKernelDriverDetached)
        LOG_WRITE("1");
    *puiCount = static_cast<uint32_t>(stOut.iTransferred);
    if (stOut.iResult != 0)
        LOG_WRITE("*** error=%s \n", libusb_error_name(stOut.iResult));
    return stOut.iResult;
}

// Status query over UDP; only a reply from the printer's own address counts.
int TrdGetPrinterStatus::GetPrinterStatusUDP(const QString& strPort)
{
    unsigned char ucReply[c_iUdpBufSize] = {};
    int iRecvLen = 0;
    const int iResult = net_status_query(strPort, ucReply, sizeof(ucReply), &iRecvLen);
    if (iResult != 0)
        return iResult;
    return CheckPrinterStatus(ucReply, static_cast<uint64_t>(iRecvLen));
}

// Keeps the record in the status file when needed and decodes it into the pass's state.
int TrdGetPrinterStatus::CheckPrinterStatus(const unsigned char* pRecord, uint64_t ulLen)
{
    MakePathExist(VELQOR_CFG_DIR);
    WriteRecordIfChanged(pRecord, ulLen);
    return DecodeStatusRecord(pRecord, ulLen, m_stCurrentPrinter.stState) ? 0 : -1;
}

// Writes the status file when it is missing or the record changed. The
// record is remembered only once it is safely on disk, so a failed write is
// retried with the next record instead of leaving a stale file for good.
// A queue removed while the printer was answering gets no file: the device
// manager has already deleted it and would not look again.
bool TrdGetPrinterStatus::WriteRecordIfChanged(const unsigned char* pRecord, uint64_t ulLen)
{
    if (!IsStatusFileName(m_stCurrentPrinter.stInfo.strName))
        return false;
    const QString strPath = StatusFilePath(m_stCurrentPrinter.stInfo.strName);
    const bool bExisted = QFile::exists(strPath);
    const int iOldLen = m_iLastRecvLen;
    unsigned char ucOld[sizeof(m_ucLastRecvBuf)];
    std::memcpy(ucOld, m_ucLastRecvBuf, sizeof(ucOld));
    if (bExisted && !CheckRecvBufChange(pRecord, ulLen))
        return false;
    const QString strTemp = PrepareStatusFile(strPath, pRecord, ulLen);
    if (!strTemp.isEmpty() && CommitStatusFileIfCurrent(strTemp, strPath))
        return true;
    m_iLastRecvLen = iOldLen;
    std::memcpy(m_ucLastRecvBuf, ucOld, sizeof(ucOld));
    return false;
}

// Compares with the remembered record and remembers the new one when it differs.
bool TrdGetPrinterStatus::CheckRecvBufChange(const unsigned char* pRecord, uint64_t ulLen)
{
    const bool bSame = ulLen == static_cast<uint64_t>(m_iLastRecvLen)
        && std::memcmp(pRecord, m_ucLastRecvBuf, ulLen) == 0;
    if (bSame)
        return false;
    if (ulLen > sizeof(m_ucLastRecvBuf)) {
        m_iLastRecvLen = -1; // cannot be kept: every such record counts as new
        return true;
    }
    m_iLastRecvLen = static_cast<int>(ulLen);
    std::memcpy(m_ucLastRecvBuf, pRecord, ulLen);
    return true;
}

// After a failed query: forget the printer's contact when the failure means it is gone.
void TrdGetPrinterStatus::ApplyLostContact(int iResult)
{
    stPrinterState& stState = m_stCurrentPrinter.stState;
    if (m_stCurrentPrinter.stInfo.iConnectType == c_iConnectUsb) {
        if (iResult != -5)
            return;
    } else if (++stState.iFailCount <= c_iNetFailLimit) {
        return;
    }
    if (IsStatusFileName(m_stCurrentPrinter.stInfo.strName))
        RemoveStatusFileIfCurrent(StatusFilePath(m_stCurrentPrinter.stInfo.strName));
    stState.iPrinterStatus = c_iPrinterStatusNoContact;
    stState.iErrorCountA = 0;
    stState.iErrorCountB = 0;
    stState.listErrorA.clear();
    stState.listErrorB.clear();
    stState.iFailCount = 0;
}
