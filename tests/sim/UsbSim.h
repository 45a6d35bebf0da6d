#pragma once

// Test-side handle on velqor-usb-sim: one umockdev testbed with emulated
// Velqor USB printers that the real libusb talks to, either in a program
// under test (ClientEnv) or inside the test process itself (UseInThisProcess).

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

#include "TestSupport.h"

namespace velqortest {

// One emulated printer; the defaults are a healthy KT-210 with serial ABC123.
struct stUsbSimDevice
{
    int iVid = 0x3F1C;
    int iPid = 0x0210;
    QString strSerial = "ABC123";
    bool bNoSerial = false;     // iSerialNumber 0: the serial cannot be read
    int iOutEp = 0x01;          // address of the bulk OUT endpoint
    bool bClaimFail = false;    // every CLAIMINTERFACE fails with EBUSY
    bool bKernelDriver = true;  // "usblp" bound until detached
    // Chunks count from 1 again at every successful claim (one claim per
    // update attempt), so a fault hits every attempt unless bFaultOnce.
    int iStallChunk = 0;        // 1-based bulk OUT URB that fails with EPIPE
    int iShortChunk = 0;        // 1-based bulk OUT URB accepted only in half
    int iHangChunk = 0;         // 1-based bulk OUT URB that never completes
    bool bFaultOnce = false;    // the faults above only in the first claim session
    int iOpenLimit = -1;        // opens that work before libusb_open fails; -1 any
    int iSlowMs = 0;            // every bulk OUT URB completes only this long after submission
    bool bHoldChunks = false;   // every bulk OUT URB completes only once TakeChunk lets it go

    // The --device option value velqor-usb-sim takes for this device.
    QString ToOption() const;
};

class UsbPrinterSim
{
public:
    UsbPrinterSim();
    ~UsbPrinterSim();
    UsbPrinterSim(const UsbPrinterSim&) = delete;
    UsbPrinterSim& operator=(const UsbPrinterSim&) = delete;

    // Starts velqor-usb-sim with these devices (index = position) and waits
    // (bounded) until its testbed is ready. Needs LD_PRELOAD with the
    // umockdev preload library (velqor_add_test(... UMOCKDEV)).
    bool Start(const QList<stUsbSimDevice>& listDevices = {stUsbSimDevice()});
    // Stops the simulator by its PID; undoes UseInThisProcess. Clients of
    // the devices must have ended before.
    void Stop();

    QString UmockdevDir() const { return m_strUmockdevDir; }
    // Environment entries for a program under test (UMOCKDEV_DIR, LD_PRELOAD).
    QStringList ClientEnv() const;
    // Points libusb in this process at the testbed (setenv UMOCKDEV_DIR);
    // call before libusb_init. Returns false when the preload is missing.
    bool UseInThisProcess();
    // Lets CUPS's own usb backend (run by the sandbox's cupsd) print to
    // these devices: names the testbed in the file the sandbox's backend
    // wrapper reads (velqor_add_test(... USB_BACKEND)); Stop() takes it
    // back. False without that wrapper or before Start().
    bool ShareWithCupsBackend();
    // "/dev/bus/usb/001/00N" of device iDev.
    QString DeviceNode(int iDev) const;

    // The bytes the device answers class request 0x33 with; re-read on
    // every request. Clear: the request then stalls (EPIPE).
    bool SetStatusRecord(int iDev, const QByteArray& record);
    bool ClearStatusRecord(int iDev);

    // Every control request so far, one line each:
    // "bmRequestType bRequest wValue wIndex wLength" in hex, e.g.
    // "a1 33 0000 0000 0400".
    QStringList ControlLog(int iDev) const;
    // Lines of ControlLog with this bmRequestType and bRequest.
    int CountControlRequests(int iDev, int iRequestType, int iRequest) const;
    // All bulk OUT bytes accepted, and the length of every bulk OUT URB
    // as submitted.
    QByteArray BulkData(int iDev) const;
    QList<int> BulkChunkSizes(int iDev) const;
    // Lets a printer with bHoldChunks complete its bulk OUT URBs up to
    // chunk iChunk (1-based) of claim session iSession (1-based; one a
    // successful claim), and every URB of the sessions before.
    bool TakeChunk(int iDev, int iSession, int iChunk);

    // Control requests and bulk OUT URBs in the order they came, a line
    // each: "control a1 34 0000 0000 03f9", "bulk 8192" (whether a cancel
    // came before or after the next job's data).
    QStringList TrafficLog(int iDev) const;

    // Claim/release/detach events, one word a line ("claim 0", "detach 0").
    QStringList EventLog(int iDev) const;

    // Unplugs device iDev: in-flight URBs fail with ESHUTDOWN, every later
    // ioctl with ENODEV, and the device leaves the testbed (remove uevent).
    // Waits (bounded) until done.
    bool Unplug(int iDev);
    // Plugs an unplugged device in again (same node, kernel driver bound
    // again). Handles opened before the unplug stay dead. Waits (bounded).
    bool Replug(int iDev);

    QString StateDir() const;

private:
    QString DevFile(int iDev, const QString& strName) const;

    std::unique_ptr<QTemporaryDir> m_pStateDir;
    ChildProcess m_child;
    QString m_strUmockdevDir;
    int m_iDeviceCount = 0;
    bool m_bInProcess = false;
    bool m_bSharedWithBackend = false;
};

} // namespace velqortest
