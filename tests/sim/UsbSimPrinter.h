#pragma once

// One emulated printer inside the umockdev testbed: answers the usbdevfs
// ioctls of every client that opens its device node, and records what the
// clients sent in files under its state directory.

#include "UsbSimDevice.h"

#include <umockdev.h>

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class UsbSimPrinter
{
public:
    // iIndex: position among the emulated printers (device 001/00<iIndex+2>).
    UsbSimPrinter(const stUsbSimConfig& cfg, int iIndex, const std::string& strDevDir);
    ~UsbSimPrinter();
    UsbSimPrinter(const UsbSimPrinter&) = delete;
    UsbSimPrinter& operator=(const UsbSimPrinter&) = delete;

    // Attaches the ioctl handler and adds the device to the testbed.
    bool Plug(UMockdevTestbed* pTestbed);
    // Fails in-flight URBs with ESHUTDOWN, answers ENODEV from now on and
    // removes the device from the testbed (remove uevent). The ioctl
    // handler stays until the object goes, for clients still holding it.
    void Unplug(UMockdevTestbed* pTestbed);
    // Plugs an unplugged printer in again with a fresh handler; clients of
    // the old one keep getting ENODEV, as with a real re-enumeration.
    bool Replug(UMockdevTestbed* pTestbed);
    bool IsGone() const { return m_bGone; }
    // Ends the claim of a client that closed the device node (or whose
    // process ended), as the kernel does at the close.
    void ForgetClosedOwner();
    const std::string& DevDir() const { return m_strDevDir; }

private:
    // A URB whose result the client has not reaped yet.
    struct stDoneUrb
    {
        UMockdevIoctlData* pUrb = nullptr;
        int iStatus = 0;
        int iActual = 0;
        ByteVec data; // bytes for the client's buffer (behind the setup)
    };
    struct stHangingUrb
    {
        UMockdevIoctlClient* pClient = nullptr;
        UMockdevIoctlData* pUrb = nullptr;
    };
    // A bulk OUT URB of a slow or holding printer: done, but not to be
    // reaped before iDueUs, nor while held.
    struct stDelayedUrb
    {
        UMockdevIoctlClient* pClient = nullptr;
        stDoneUrb done;
        gint64 iDueUs = 0; // g_get_monotonic_time() scale
        int iSession = 0;  // the claim session and chunk number it came in
        int iChunk = 0;
    };

    static gboolean OnIoctl(UMockdevIoctlBase* pHandler, UMockdevIoctlClient* pClient,
                            gpointer pSelf);
    static void OnClientConnected(UMockdevIoctlBase* pHandler, UMockdevIoctlClient* pClient,
                                  gpointer pSelf);
    static void OnClientVanished(UMockdevIoctlBase* pHandler, UMockdevIoctlClient* pClient,
                                 gpointer pSelf);
    static gboolean OnSlowTick(gpointer pSelf);
    static void OnOwnerFinalized(gpointer pSelf, GObject* pGone);

    bool HandleIoctl(UMockdevIoctlClient* pClient, bool bCurrent);
    void HandleGetDriver(UMockdevIoctlClient* pClient);
    void HandleUsbIoctl(UMockdevIoctlClient* pClient);
    void HandleClaim(UMockdevIoctlClient* pClient);
    void HandleRelease(UMockdevIoctlClient* pClient);
    void SetClaimOwner(UMockdevIoctlClient* pClient);
    bool HeldByOther(UMockdevIoctlClient* pClient);
    bool UrbNeedsInterface(const struct usbdevfs_urb& urb, UMockdevIoctlData* pBuffer) const;
    void HandleSubmit(UMockdevIoctlClient* pClient);
    void HandleReap(UMockdevIoctlClient* pClient, bool bGone);
    void HandleDiscard(UMockdevIoctlClient* pClient);
    stDoneUrb RunControl(UMockdevIoctlData* pUrb, UMockdevIoctlData* pBuffer);
    bool RunBulkOut(UMockdevIoctlData* pBuffer, stDoneUrb& done);
    void DropClient(UMockdevIoctlClient* pClient);
    void ReleaseDueUrbs();
    bool IsTaken(const stDelayedUrb& delayed);
    void RemoveNode();

    void AppendLine(const char* szFile, const std::string& strLine) const;
    void AppendBytes(const char* szFile, const uint8_t* pData, size_t uLen) const;
    bool ReadStatusFile(ByteVec& out) const;

    stUsbSimConfig m_stConfig;
    int m_iIndex;
    std::string m_strDevDir;
    std::string m_strDevNode;
    std::string m_strSysPath;
    UMockdevIoctlBase* m_pHandler = nullptr;
    std::vector<UMockdevIoctlBase*> m_listOldHandlers; // of earlier plug-ins
    bool m_bDriverBound;
    // The client (open device node) that holds interface 0, as usbfs keeps
    // it per open file: nobody else can claim it or use it until that
    // client releases it or closes the node. Watched by a weak reference:
    // umockdev drops a client whose process died in the middle of an ioctl
    // without ever marking it disconnected.
    UMockdevIoctlClient* m_pClaimOwner = nullptr;
    // The ioctls come on umockdev's worker thread, the test's requests and
    // the timers on the simulator's main thread.
    std::recursive_mutex m_mutex;
    bool m_bGone = false;
    int m_iSession = 0;   // successful claims so far
    int m_iChunk = 0;     // bulk OUT URBs in the current claim session
    std::map<UMockdevIoctlClient*, std::deque<stDoneUrb>> m_mapDone;
    std::vector<stHangingUrb> m_listHanging;
    std::deque<stDelayedUrb> m_listDelayed; // in submission order, so also in due order
    guint m_uiSlowTimer = 0;
    int m_iTakeSession = 0; // holding printer: URBs up to this session and
    int m_iTakeChunk = 0;   // chunk may complete (the test's "take" file)
    std::string m_strNodeFile; // the node inside the testbed directory
    int m_iOpens = 0;
};
