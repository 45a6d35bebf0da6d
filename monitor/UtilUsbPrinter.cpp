#include "UtilUsbPrinter.h"

#include "UsbSerial.h"

#include <libusb.h>

#include <thread>

namespace {

constexpr int c_iInterface = 0;
constexpr unsigned int c_uiTimeoutMs = 2000;
constexpr int c_iSerialBufSize = 64;
constexpr int c_iBusyClaimTries = 100;
constexpr std::chrono::milliseconds c_msBusyClaimStep(5);

// Opens dev when it is the wanted printer; nullptr when it is not (or cannot
// be asked). bCallFailed tells whether the last library call failed.
libusb_device_handle* open_if_printer(libusb_device* dev, const libusb_device_descriptor& stDesc,
                                      const QString& strPort, bool& bCallFailed)
{
    libusb_device_handle* pHandle = nullptr;
    bCallFailed = libusb_open(dev, &pHandle) != 0;
    if (bCallFailed)
        return nullptr;
    // The library ends the string with a zero inside the given length, so the
    // whole buffer is handed over: a 63-character serial still fits.
    unsigned char szSerial[c_iSerialBufSize] = {};
    const int iLen = libusb_get_string_descriptor_ascii(pHandle, stDesc.iSerialNumber, szSerial,
                                                        sizeof(szSerial));
    bCallFailed = iLen < 0;
    if (!bCallFailed && SerialMatches(reinterpret_cast<const char*>(szSerial), strPort))
        return pHandle;
    libusb_close(pHandle);
    return nullptr;
}

// Walks the device list for the printer; 0 with *ppHandle open, -4 or -5.
int find_printer(libusb_device** ppList, ssize_t lCount, int iVid, int iPid, const QString& strPort,
                 libusb_device_handle** ppHandle, int& iBadIndex)
{
    bool bLastCallFailed = false;
    for (ssize_t i = 0; i < lCount; ++i) {
        libusb_device_descriptor stDesc = {};
        if (libusb_get_device_descriptor(ppList[i], &stDesc) != 0) {
            iBadIndex = static_cast<int>(i);
            return -4;
        }
        bLastCallFailed = false;
        if (stDesc.idVendor != iVid || stDesc.idProduct != iPid)
            continue;
        *ppHandle = open_if_printer(ppList[i], stDesc, strPort, bLastCallFailed);
        if (*ppHandle != nullptr)
            return 0;
    }
    return (lCount == 0 || bLastCallFailed) ? -4 : -5;
}

// Detaches a kernel driver (usblp) from interface 0; it is not re-attached.
void detach_kernel_driver(libusb_device_handle* pHandle, stUsbControlOutcome& stOut)
{
    stOut.bKernelDriverActive = libusb_kernel_driver_active(pHandle, c_iInterface) == 1;
    if (stOut.bKernelDriverActive)
        stOut.bKernelDriverDetached = libusb_detach_kernel_driver(pHandle, c_iInterface) == 0;
}

// What one request holds of the library; released together at the end.
struct stUsbResources
{
    libusb_context* pContext = nullptr;
    libusb_device** ppList = nullptr;
    libusb_device_handle* pHandle = nullptr;
    bool bClaimed = false;
};

// Claims interface 0 and sends the request; fills the result fields.
void claim_and_send(stUsbResources& stRes, const stUsbControlRequest& stReq, stUsbControlOutcome& stOut)
{
    detach_kernel_driver(stRes.pHandle, stOut);
    int iClaim = libusb_claim_interface(stRes.pHandle, c_iInterface);
    for (int i = 1; iClaim == LIBUSB_ERROR_BUSY && stReq.fnMaySend && i < c_iBusyClaimTries; ++i) {
        std::this_thread::sleep_for(c_msBusyClaimStep);
        iClaim = libusb_claim_interface(stRes.pHandle, c_iInterface);
    }
    if (iClaim != 0) {
        stOut.iResult = -6;
        return;
    }
    stRes.bClaimed = true;
    if (stReq.fnMaySend && !stReq.fnMaySend()) {
        stOut.iResult = -7;
        return;
    }
    stOut.bTransferDone = true;
    stOut.iTransferred = libusb_control_transfer(stRes.pHandle, stReq.ucRequestType, stReq.ucRequest,
                                                 stReq.usValue, stReq.usIndex, stReq.pData, stReq.usLength,
                                                 c_uiTimeoutMs);
    stOut.iResult = stOut.iTransferred < 0 ? stOut.iTransferred : 0;
}

// Library, device list, scan, then the request; the list is freed before the claim.
void find_and_send(int iVid, int iPid, const QString& strPort, const stUsbControlRequest& stReq,
                   stUsbResources& stRes, stUsbControlOutcome& stOut)
{
    if (libusb_init(&stRes.pContext) != 0) {
        stRes.pContext = nullptr;
        stOut.iResult = -2;
        return;
    }
    const ssize_t lCount = libusb_get_device_list(stRes.pContext, &stRes.ppList);
    if (lCount < 0) {
        stRes.ppList = nullptr;
        stOut.iResult = -3;
        return;
    }
    stOut.iResult = find_printer(stRes.ppList, lCount, iVid, iPid, strPort, &stRes.pHandle,
                                 stOut.iBadDescriptorIndex);
    libusb_free_device_list(stRes.ppList, 1);
    stRes.ppList = nullptr;
    if (stOut.iResult == 0)
        claim_and_send(stRes, stReq, stOut);
}

// Releases whatever the request acquired, in reverse order.
void release_resources(stUsbResources& stRes)
{
    if (stRes.bClaimed)
        libusb_release_interface(stRes.pHandle, c_iInterface);
    if (stRes.pHandle != nullptr)
        libusb_close(stRes.pHandle);
    if (stRes.ppList != nullptr)
        libusb_free_device_list(stRes.ppList, 1);
    if (stRes.pContext != nullptr)
        libusb_exit(stRes.pContext);
}

} // namespace

// Finds the printer, claims interface 0 and sends one control request.
stUsbControlOutcome usb_printer_control(int iVid, int iPid, const QString& strPort,
                                        const stUsbControlRequest& stRequest)
{
    stUsbControlOutcome stOut;
    stUsbResources stRes;
    try {
        find_and_send(iVid, iPid, strPort, stRequest, stRes, stOut);
    } catch (...) {
        stOut.iResult = -99;
    }
    release_resources(stRes);
    return stOut;
}
