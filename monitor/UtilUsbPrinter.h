#pragma once

#include <QString>
#include <cstdint>
#include <functional>

// One class-specific control request to a printer's interface 0.
struct stUsbControlRequest
{
    uint8_t ucRequestType = 0;
    uint8_t ucRequest = 0;
    uint16_t usValue = 0;
    uint16_t usIndex = 0;
    uint16_t usLength = 0;
    unsigned char* pData = nullptr; // room for usLength bytes
    // Asked once interface 0 is claimed, before the transfer: false keeps
    // the request back (result -7). While the claim is held nobody else
    // can send the printer data. With it, a busy interface is tried again
    // for a short while (the claim of a job's backend that cupsd is
    // ending goes with it).
    std::function<bool()> fnMaySend;
};

// How one request went; the callers log from it in their own words.
struct stUsbControlOutcome
{
    // 0 sent; -2 library init, -3 device list, -4 descriptor read or the scan
    // ended on a failed call / an empty list, -5 no matching device, -6 claim,
    // -7 kept back by fnMaySend, -99 exception; otherwise the control
    // transfer's negative error code.
    int iResult = 0;
    bool bTransferDone = false;     // the control transfer was made
    int iTransferred = 0;           // its own result: bytes, or the library's error code
    int iBadDescriptorIndex = -1;   // list position whose descriptor could not be read
    bool bKernelDriverActive = false;
    bool bKernelDriverDetached = false;
};

// Finds the printer (vendor and product ID, serial number of strPort), detaches
// a kernel driver from interface 0, claims it and sends stRequest. Uses a
// library context of its own and releases everything before returning.
stUsbControlOutcome usb_printer_control(int iVid, int iPid, const QString& strPort,
                                        const stUsbControlRequest& stRequest);
