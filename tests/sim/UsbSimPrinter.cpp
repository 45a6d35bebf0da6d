#include "UsbSimPrinter.h"

#include "SimFile.h"

#include <linux/ioctl.h>
#include <linux/usbdevice_fs.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

const char c_szControlLog[] = "control.log";
const char c_szBulkData[] = "bulk.bin";
const char c_szBulkLog[] = "bulk.log";
const char c_szEventLog[] = "events.log";
const char c_szTrafficLog[] = "traffic.log";
const char c_szStatusFile[] = "status.bin";
const char c_szTakeFile[] = "take";
const char c_szKernelDriver[] = "usblp";
// The driver name the kernel reports for an interface a usbfs client holds.
const char c_szUsbfsDriver[] = "usbfs";

// Hex text of a byte block, for the H: line of a device.
std::string ToHex(const ByteVec& data)
{
    std::string out;
    char szByte[3] = {0};
    for (uint8_t b : data) {
        std::snprintf(szByte, sizeof(szByte), "%02x", b);
        out += szByte;
    }
    return out;
}

// The arg of an ioctl resolved as a struct of uLen bytes in client memory.
UMockdevIoctlData* ResolveArg(UMockdevIoctlClient* pClient, size_t uLen)
{
    return umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(pClient), 0, uLen, nullptr);
}

} // namespace

UsbSimPrinter::UsbSimPrinter(const stUsbSimConfig& cfg, int iIndex, const std::string& strDevDir)
    : m_stConfig(cfg), m_iIndex(iIndex), m_strDevDir(strDevDir),
      m_bDriverBound(cfg.bKernelDriver)
{
    char szNode[64] = {0};
    std::snprintf(szNode, sizeof(szNode), "/dev/bus/usb/001/%03d", iIndex + 2);
    m_strDevNode = szNode;
    m_strSysPath = "/sys/devices/usb1/1-" + std::to_string(iIndex + 1);
}

UsbSimPrinter::~UsbSimPrinter()
{
    SetClaimOwner(nullptr);
    if (m_uiSlowTimer != 0)
        g_source_remove(m_uiSlowTimer);
    for (stDelayedUrb& delayed : m_listDelayed)
        g_object_unref(delayed.done.pUrb);
    for (auto& entry : m_mapDone)
        for (stDoneUrb& done : entry.second)
            g_object_unref(done.pUrb);
    for (stHangingUrb& hanging : m_listHanging)
        g_object_unref(hanging.pUrb);
    if (m_pHandler)
        g_object_unref(m_pHandler);
    for (UMockdevIoctlBase* pOld : m_listOldHandlers)
        g_object_unref(pOld);
}

bool UsbSimPrinter::Plug(UMockdevTestbed* pTestbed)
{
    m_pHandler = umockdev_ioctl_base_new();
    g_signal_connect(m_pHandler, "handle-ioctl", G_CALLBACK(OnIoctl), this);
    g_signal_connect(m_pHandler, "client-connected", G_CALLBACK(OnClientConnected), this);
    g_signal_connect(m_pHandler, "client-vanished", G_CALLBACK(OnClientVanished), this);
    // The handler must exist before the node, or an early open misses it.
    if (!umockdev_testbed_attach_ioctl(pTestbed, m_strDevNode.c_str(), m_pHandler, nullptr))
        return false;

    const int iDevNum = m_iIndex + 2;
    char szIds[128] = {0};
    std::snprintf(szIds, sizeof(szIds),
                  "E: PRODUCT=%x/%x/100\nA: idVendor=%04x\\n\nA: idProduct=%04x\\n\n",
                  m_stConfig.iVid, m_stConfig.iPid, m_stConfig.iVid, m_stConfig.iPid);
    std::string strDesc = "P: " + m_strSysPath.substr(4) + "\n"
        "N: " + m_strDevNode.substr(5) + "\n"
        "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\n"
        "E: BUSNUM=001\nE: DEVNUM=" + m_strDevNode.substr(m_strDevNode.size() - 3) + "\n"
        "E: DEVNAME=" + m_strDevNode + "\n" + szIds +
        "A: busnum=1\\n\nA: devnum=" + std::to_string(iDevNum) + "\\n\n"
        "A: speed=480\\n\nA: bConfigurationValue=1\\n\n"
        "A: manufacturer=Velqor\\n\n";
    if (!m_stConfig.bNoSerial)
        strDesc += "A: serial=" + m_stConfig.strSerial + "\\n\n";
    strDesc += "H: descriptors=" + ToHex(BuildSysfsDescriptors(m_stConfig)) + "\n";
    if (!umockdev_testbed_add_from_string(pTestbed, strDesc.c_str(), nullptr))
        return false;
    gchar* szRoot = umockdev_testbed_get_root_dir(pTestbed);
    m_strNodeFile = std::string(szRoot) + m_strDevNode;
    g_free(szRoot);
    m_iOpens = 0;
    if (m_stConfig.iOpenLimit == 0)
        RemoveNode();
    // Often enough that a delay of a few hundred ms is kept closely, and
    // that a held URB goes soon after the test lets it go.
    if ((m_stConfig.iSlowMs > 0 || m_stConfig.bHoldChunks) && m_uiSlowTimer == 0)
        m_uiSlowTimer = g_timeout_add(5, OnSlowTick, this);
    return true;
}

// Without its node file, libusb_open fails while the device stays listed.
void UsbSimPrinter::RemoveNode()
{
    unlink(m_strNodeFile.c_str());
    AppendLine(c_szEventLog, "node removed");
}

void UsbSimPrinter::Unplug(UMockdevTestbed* pTestbed)
{
    const std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_bGone)
        return;
    m_bGone = true;
    SetClaimOwner(nullptr); // the interfaces went with the device
    // A vanished device completes its pending URBs with ESHUTDOWN; the
    // client reaps them before it sees ENODEV.
    for (stHangingUrb& hanging : m_listHanging) {
        stDoneUrb done;
        done.pUrb = hanging.pUrb;
        done.iStatus = -ESHUTDOWN;
        m_mapDone[hanging.pClient].push_back(done);
    }
    m_listHanging.clear();
    for (stDelayedUrb& delayed : m_listDelayed) {
        delayed.done.iStatus = -ESHUTDOWN;
        delayed.done.iActual = 0;
        m_mapDone[delayed.pClient].push_back(delayed.done);
    }
    m_listDelayed.clear();
    AppendLine(c_szEventLog, "unplug");
    umockdev_testbed_uevent(pTestbed, m_strSysPath.c_str(), "remove");
    umockdev_testbed_remove_device(pTestbed, m_strSysPath.c_str());
}

bool UsbSimPrinter::Replug(UMockdevTestbed* pTestbed)
{
    const std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (!m_bGone)
        return true;
    // The old handler stays for the clients that still hold the old node.
    umockdev_testbed_detach_ioctl(pTestbed, m_strDevNode.c_str(), nullptr);
    m_listOldHandlers.push_back(m_pHandler);
    m_pHandler = nullptr;
    m_bGone = false;
    m_bDriverBound = m_stConfig.bKernelDriver;
    AppendLine(c_szEventLog, "replug");
    return Plug(pTestbed);
}

gboolean UsbSimPrinter::OnIoctl(UMockdevIoctlBase* pHandler, UMockdevIoctlClient* pClient,
                                gpointer pSelf)
{
    auto* pPrinter = static_cast<UsbSimPrinter*>(pSelf);
    const std::lock_guard<std::recursive_mutex> lock(pPrinter->m_mutex);
    return pPrinter->HandleIoctl(pClient, pHandler == pPrinter->m_pHandler);
}

void UsbSimPrinter::OnClientConnected(UMockdevIoctlBase*, UMockdevIoctlClient*, gpointer pSelf)
{
    auto* pPrinter = static_cast<UsbSimPrinter*>(pSelf);
    const std::lock_guard<std::recursive_mutex> lock(pPrinter->m_mutex);
    ++pPrinter->m_iOpens;
    if (pPrinter->m_iOpens == pPrinter->m_stConfig.iOpenLimit)
        pPrinter->RemoveNode();
}

// The slow or holding printer's 5 ms timer.
gboolean UsbSimPrinter::OnSlowTick(gpointer pSelf)
{
    auto* pPrinter = static_cast<UsbSimPrinter*>(pSelf);
    const std::lock_guard<std::recursive_mutex> lock(pPrinter->m_mutex);
    pPrinter->ReleaseDueUrbs();
    return G_SOURCE_CONTINUE;
}

// Lets the client reap the delayed URBs whose time has come and, on a
// holding printer, that the test has let go.
void UsbSimPrinter::ReleaseDueUrbs()
{
    const gint64 iNowUs = g_get_monotonic_time();
    while (!m_listDelayed.empty() && m_listDelayed.front().iDueUs <= iNowUs &&
           IsTaken(m_listDelayed.front())) {
        m_mapDone[m_listDelayed.front().pClient].push_back(m_listDelayed.front().done);
        m_listDelayed.pop_front();
    }
}

// Whether the test has let this URB go: the "take" file holds "SESSION
// CHUNK", and every URB up to that chunk of that claim session may complete.
bool UsbSimPrinter::IsTaken(const stDelayedUrb& delayed)
{
    if (!m_stConfig.bHoldChunks)
        return true;
    ByteVec text;
    if (ReadWholeFile(m_strDevDir + "/" + c_szTakeFile, text)) {
        int iSession = 0;
        int iChunk = 0;
        const std::string strText(text.begin(), text.end());
        if (std::sscanf(strText.c_str(), "%d %d", &iSession, &iChunk) == 2) {
            m_iTakeSession = iSession;
            m_iTakeChunk = iChunk;
        }
    }
    return delayed.iSession < m_iTakeSession ||
           (delayed.iSession == m_iTakeSession && delayed.iChunk <= m_iTakeChunk);
}

void UsbSimPrinter::OnClientVanished(UMockdevIoctlBase*, UMockdevIoctlClient* pClient,
                                     gpointer pSelf)
{
    auto* pPrinter = static_cast<UsbSimPrinter*>(pSelf);
    const std::lock_guard<std::recursive_mutex> lock(pPrinter->m_mutex);
    pPrinter->DropClient(pClient);
}

// Forgets the URBs of a client that closed the device node (or whose
// process ended) and, as the kernel does, ends its claim.
void UsbSimPrinter::DropClient(UMockdevIoctlClient* pClient)
{
    if (m_pClaimOwner == pClient) {
        SetClaimOwner(nullptr);
        AppendLine(c_szEventLog, "release 0 closed");
    }
    auto it = m_mapDone.find(pClient);
    if (it != m_mapDone.end()) {
        for (stDoneUrb& done : it->second)
            g_object_unref(done.pUrb);
        m_mapDone.erase(it);
    }
    for (size_t i = m_listHanging.size(); i-- > 0;) {
        if (m_listHanging[i].pClient == pClient) {
            g_object_unref(m_listHanging[i].pUrb);
            m_listHanging.erase(m_listHanging.begin() + long(i));
        }
    }
    for (size_t i = m_listDelayed.size(); i-- > 0;) {
        if (m_listDelayed[i].pClient == pClient) {
            g_object_unref(m_listDelayed[i].done.pUrb);
            m_listDelayed.erase(m_listDelayed.begin() + long(i));
        }
    }
}

// Dispatches one ioctl of a client; false leaves it to umockdev (ENOTTY).
// bCurrent: the client opened the device since it was last plugged in.
bool UsbSimPrinter::HandleIoctl(UMockdevIoctlClient* pClient, bool bCurrent)
{
    const unsigned long ulRequest = umockdev_ioctl_client_get_request(pClient);
    const bool bReap = ulRequest == USBDEVFS_REAPURBNDELAY || ulRequest == USBDEVFS_REAPURB;
    const bool bGone = m_bGone || !bCurrent;
    if (bGone && !bReap) {
        umockdev_ioctl_client_complete(pClient, -1, ENODEV);
        return true;
    }
    if (bReap) {
        HandleReap(pClient, bGone);
    } else if (ulRequest == USBDEVFS_GET_CAPABILITIES) {
        UMockdevIoctlData* pCaps = ResolveArg(pClient, sizeof(uint32_t));
        // Whole 1 MiB bulk transfers arrive as one URB, as on a real xHCI.
        *reinterpret_cast<uint32_t*>(pCaps->data) =
            USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION |
            USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_BULK_SCATTER_GATHER |
            USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
        umockdev_ioctl_client_complete(pClient, 0, 0);
        g_object_unref(pCaps);
    } else if (ulRequest == USBDEVFS_GETDRIVER) {
        HandleGetDriver(pClient);
    } else if (ulRequest == USBDEVFS_IOCTL) {
        HandleUsbIoctl(pClient);
    } else if (ulRequest == USBDEVFS_CLAIMINTERFACE) {
        HandleClaim(pClient);
    } else if (ulRequest == USBDEVFS_RELEASEINTERFACE) {
        HandleRelease(pClient);
    } else if (ulRequest == USBDEVFS_SUBMITURB) {
        HandleSubmit(pClient);
    } else if (ulRequest == USBDEVFS_DISCARDURB) {
        HandleDiscard(pClient);
    } else if (ulRequest == USBDEVFS_CLEAR_HALT || ulRequest == USBDEVFS_RESETEP ||
               ulRequest == USBDEVFS_SETCONFIGURATION || ulRequest == USBDEVFS_SETINTERFACE) {
        umockdev_ioctl_client_complete(pClient, 0, 0);
    } else {
        return false;
    }
    return true;
}

// GETDRIVER: the name of the driver bound to interface 0: the kernel
// driver, or "usbfs" while a client holds it.
void UsbSimPrinter::HandleGetDriver(UMockdevIoctlClient* pClient)
{
    UMockdevIoctlData* pArg = ResolveArg(pClient, sizeof(usbdevfs_getdriver));
    auto* pDriver = reinterpret_cast<usbdevfs_getdriver*>(pArg->data);
    ForgetClosedOwner();
    const char* szDriver = m_pClaimOwner ? c_szUsbfsDriver : m_bDriverBound ? c_szKernelDriver : nullptr;
    if (pDriver->interface != 0 || !szDriver) {
        umockdev_ioctl_client_complete(pClient, -1, ENODATA);
    } else {
        std::memset(pDriver->driver, 0, sizeof(pDriver->driver));
        std::strncpy(pDriver->driver, szDriver, sizeof(pDriver->driver) - 1);
        umockdev_ioctl_client_complete(pClient, 0, 0);
    }
    g_object_unref(pArg);
}

// USBDEVFS_IOCTL: detach (DISCONNECT) or re-attach (CONNECT) the driver.
void UsbSimPrinter::HandleUsbIoctl(UMockdevIoctlClient* pClient)
{
    UMockdevIoctlData* pArg = ResolveArg(pClient, sizeof(usbdevfs_ioctl));
    const auto* pCmd = reinterpret_cast<const usbdevfs_ioctl*>(pArg->data);
    const int iIfNo = pCmd->ifno;
    const unsigned int uCode = (unsigned int)pCmd->ioctl_code;
    if (iIfNo != 0) {
        umockdev_ioctl_client_complete(pClient, -1, EINVAL);
    } else if (uCode == USBDEVFS_DISCONNECT) {
        if (m_bDriverBound) {
            m_bDriverBound = false;
            AppendLine(c_szEventLog, "detach 0");
            umockdev_ioctl_client_complete(pClient, 0, 0);
        } else {
            umockdev_ioctl_client_complete(pClient, -1, ENODATA);
        }
    } else if (uCode == USBDEVFS_CONNECT) {
        m_bDriverBound = m_stConfig.bKernelDriver;
        AppendLine(c_szEventLog, "attach 0");
        umockdev_ioctl_client_complete(pClient, 0, 0);
    } else {
        umockdev_ioctl_client_complete(pClient, -1, ENOTTY);
    }
    g_object_unref(pArg);
}

// CLAIMINTERFACE: busy while the kernel driver is bound, while another
// client holds the interface, or when told to fail.
void UsbSimPrinter::HandleClaim(UMockdevIoctlClient* pClient)
{
    UMockdevIoctlData* pArg = ResolveArg(pClient, sizeof(unsigned int));
    const unsigned int uIfNo = *reinterpret_cast<const unsigned int*>(pArg->data);
    g_object_unref(pArg);
    if (uIfNo != 0) {
        umockdev_ioctl_client_complete(pClient, -1, ENOENT);
        return;
    }
    if (m_stConfig.bClaimFail || m_bDriverBound || HeldByOther(pClient)) {
        AppendLine(c_szEventLog, "claim 0 busy");
        umockdev_ioctl_client_complete(pClient, -1, EBUSY);
        return;
    }
    SetClaimOwner(pClient);
    ++m_iSession;
    m_iChunk = 0;
    AppendLine(c_szEventLog, "claim 0");
    umockdev_ioctl_client_complete(pClient, 0, 0);
}

// RELEASEINTERFACE: only the client that holds the interface can give it
// back; for anybody else it is not claimed (EINVAL, as usbfs answers).
void UsbSimPrinter::HandleRelease(UMockdevIoctlClient* pClient)
{
    UMockdevIoctlData* pArg = ResolveArg(pClient, sizeof(unsigned int));
    const unsigned int uIfNo = *reinterpret_cast<const unsigned int*>(pArg->data);
    g_object_unref(pArg);
    if (uIfNo != 0 || m_pClaimOwner != pClient) {
        umockdev_ioctl_client_complete(pClient, -1, EINVAL);
        return;
    }
    SetClaimOwner(nullptr);
    AppendLine(c_szEventLog, "release 0");
    umockdev_ioctl_client_complete(pClient, 0, 0);
}

void UsbSimPrinter::SetClaimOwner(UMockdevIoctlClient* pClient)
{
    if (m_pClaimOwner == pClient)
        return;
    if (m_pClaimOwner)
        g_object_weak_unref(G_OBJECT(m_pClaimOwner), OnOwnerFinalized, this);
    if (pClient)
        g_object_weak_ref(G_OBJECT(pClient), OnOwnerFinalized, this);
    m_pClaimOwner = pClient;
}

// The holder's client object went away (its node closed, or its process
// died during an ioctl, which umockdev never reports otherwise).
void UsbSimPrinter::OnOwnerFinalized(gpointer pSelf, GObject* pGone)
{
    auto* pPrinter = static_cast<UsbSimPrinter*>(pSelf);
    const std::lock_guard<std::recursive_mutex> lock(pPrinter->m_mutex);
    if (G_OBJECT(pPrinter->m_pClaimOwner) != pGone)
        return;
    pPrinter->m_pClaimOwner = nullptr; // no weak reference left to undo
    pPrinter->AppendLine(c_szEventLog, "release 0 closed");
}

// umockdev (0.17) tells of a closed node neither by client-vanished nor by
// a notification: the client's "connected" property is looked at instead,
// here and by the simulator's request poll.
void UsbSimPrinter::ForgetClosedOwner()
{
    const std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_pClaimOwner && !umockdev_ioctl_client_get_connected(m_pClaimOwner))
        DropClient(m_pClaimOwner);
}

bool UsbSimPrinter::HeldByOther(UMockdevIoctlClient* pClient)
{
    ForgetClosedOwner();
    return m_pClaimOwner != nullptr && m_pClaimOwner != pClient;
}

// Whether usbfs would check the claim of interface 0 for this URB: bulk
// transfers on its endpoints, and control requests addressed to it.
bool UsbSimPrinter::UrbNeedsInterface(const usbdevfs_urb& urb, UMockdevIoctlData* pBuffer) const
{
    if (urb.type == USBDEVFS_URB_TYPE_BULK)
        return true;
    if (urb.type != USBDEVFS_URB_TYPE_CONTROL || !pBuffer || urb.buffer_length < 8)
        return false;
    const stControlSetup setup = ParseSetup(pBuffer->data);
    return (setup.bmRequestType & 0x1F) == 0x01 && (setup.wIndex & 0xFF) == 0;
}

// SUBMITURB: runs the request at once; the client reaps the result later.
void UsbSimPrinter::HandleSubmit(UMockdevIoctlClient* pClient)
{
    UMockdevIoctlData* pUrb = ResolveArg(pClient, sizeof(usbdevfs_urb));
    auto* pRaw = reinterpret_cast<usbdevfs_urb*>(pUrb->data);
    UMockdevIoctlData* pBuffer = umockdev_ioctl_data_resolve(
        pUrb, offsetof(usbdevfs_urb, buffer), size_t(pRaw->buffer_length), nullptr);
    stDoneUrb done;
    done.pUrb = pUrb;
    int iErrno = 0;
    if (HeldByOther(pClient) && UrbNeedsInterface(*pRaw, pBuffer)) {
        // usbfs would claim the interface for this client first, which
        // fails while another one holds it.
        AppendLine(c_szEventLog, "claim 0 busy");
        iErrno = EBUSY;
    } else if (pRaw->type == USBDEVFS_URB_TYPE_CONTROL && pRaw->buffer_length >= 8) {
        done = RunControl(pUrb, pBuffer);
    } else if (pRaw->type == USBDEVFS_URB_TYPE_BULK && pRaw->endpoint == m_stConfig.iOutEp) {
        if (!RunBulkOut(pBuffer, done)) {
            m_listHanging.push_back({pClient, pUrb});
            pUrb = nullptr;
        } else if (m_stConfig.iSlowMs > 0 || m_stConfig.bHoldChunks) {
            m_listDelayed.push_back({pClient, done, g_get_monotonic_time() + gint64(m_stConfig.iSlowMs) * 1000,
                                     m_iSession, m_iChunk});
            pUrb = nullptr;
        }
    } else if (pRaw->type == USBDEVFS_URB_TYPE_BULK && pRaw->endpoint == 0x81) {
        // The printer has nothing to say: a read waits until discarded.
        m_listHanging.push_back({pClient, pUrb});
        pUrb = nullptr;
    } else {
        iErrno = EINVAL;
    }
    if (pBuffer)
        g_object_unref(pBuffer);
    if (iErrno != 0) {
        g_object_unref(pUrb);
        umockdev_ioctl_client_complete(pClient, -1, iErrno);
        return;
    }
    if (pUrb)
        m_mapDone[pClient].push_back(done);
    umockdev_ioctl_client_complete(pClient, 0, 0);
}

// A control URB: logs the setup and computes the answer.
UsbSimPrinter::stDoneUrb UsbSimPrinter::RunControl(UMockdevIoctlData* pUrb,
                                                   UMockdevIoctlData* pBuffer)
{
    stDoneUrb done;
    done.pUrb = pUrb;
    const stControlSetup setup = ParseSetup(pBuffer->data);
    AppendLine(c_szControlLog, FormatControlLine(setup));
    AppendLine(c_szTrafficLog, "control " + FormatControlLine(setup));
    ByteVec status;
    const bool bHaveStatus = IsStatusRequest(setup) && ReadStatusFile(status);
    const stControlAnswer answer = AnswerControl(m_stConfig, setup, bHaveStatus ? &status : nullptr);
    if (answer.iErrno != 0) {
        done.iStatus = -answer.iErrno;
    } else if (setup.bmRequestType & 0x80) {
        done.data = answer.data;
        done.iActual = int(answer.data.size());
    } else {
        done.iActual = setup.wLength;
    }
    return done;
}

// A bulk OUT URB; false when it is to hang (no result until discard/unplug).
bool UsbSimPrinter::RunBulkOut(UMockdevIoctlData* pBuffer, stDoneUrb& done)
{
    const int iLen = pBuffer ? pBuffer->data_len : 0;
    AppendLine(c_szBulkLog, std::to_string(iLen));
    AppendLine(c_szTrafficLog, "bulk " + std::to_string(iLen));
    ++m_iChunk;
    switch (BulkFaultFor(m_stConfig, m_iChunk, m_iSession)) {
    case enBulkFault::Stall:
        done.iStatus = -EPIPE;
        return true;
    case enBulkFault::Hang:
        return false;
    case enBulkFault::Short:
        done.iActual = iLen / 2;
        break;
    case enBulkFault::None:
        done.iActual = iLen;
        break;
    }
    if (done.iActual > 0)
        AppendBytes(c_szBulkData, pBuffer->data, size_t(done.iActual));
    return true;
}

// REAPURBNDELAY: hands back the oldest finished URB of this client.
void UsbSimPrinter::HandleReap(UMockdevIoctlClient* pClient, bool bGone)
{
    auto it = m_mapDone.find(pClient);
    if (it == m_mapDone.end() || it->second.empty()) {
        umockdev_ioctl_client_complete(pClient, -1, bGone ? ENODEV : EAGAIN);
        return;
    }
    stDoneUrb done = it->second.front();
    it->second.pop_front();
    auto* pRaw = reinterpret_cast<usbdevfs_urb*>(done.pUrb->data);
    pRaw->status = done.iStatus;
    pRaw->actual_length = done.iActual;
    if (!done.data.empty()) {
        // Control answers go behind the 8-byte setup packet.
        const size_t uOffset = pRaw->type == USBDEVFS_URB_TYPE_CONTROL ? 8 : 0;
        std::memcpy(static_cast<uint8_t*>(pRaw->buffer) + uOffset, done.data.data(),
                    done.data.size());
    }
    UMockdevIoctlData* pPtr = ResolveArg(pClient, sizeof(void*));
    umockdev_ioctl_data_set_ptr(pPtr, 0, done.pUrb);
    umockdev_ioctl_client_complete(pClient, 0, 0);
    g_object_unref(pPtr);
    g_object_unref(done.pUrb);
}

// DISCARDURB: a hanging URB of this client finishes with ENOENT.
void UsbSimPrinter::HandleDiscard(UMockdevIoctlClient* pClient)
{
    const gulong ulAddr = *reinterpret_cast<const gulong*>(umockdev_ioctl_client_get_arg(pClient)->data);
    for (size_t i = 0; i < m_listHanging.size(); ++i) {
        if (m_listHanging[i].pClient == pClient && m_listHanging[i].pUrb->client_addr == ulAddr) {
            stDoneUrb done;
            done.pUrb = m_listHanging[i].pUrb;
            done.iStatus = -ENOENT;
            m_mapDone[pClient].push_back(done);
            m_listHanging.erase(m_listHanging.begin() + long(i));
            umockdev_ioctl_client_complete(pClient, 0, 0);
            return;
        }
    }
    // A slow URB discarded before its time: its bytes are already logged.
    for (size_t i = 0; i < m_listDelayed.size(); ++i) {
        if (m_listDelayed[i].pClient == pClient && m_listDelayed[i].done.pUrb->client_addr == ulAddr) {
            stDoneUrb done = m_listDelayed[i].done;
            done.iStatus = -ENOENT;
            done.iActual = 0;
            m_mapDone[pClient].push_back(done);
            m_listDelayed.erase(m_listDelayed.begin() + long(i));
            umockdev_ioctl_client_complete(pClient, 0, 0);
            return;
        }
    }
    umockdev_ioctl_client_complete(pClient, -1, EINVAL);
}

void UsbSimPrinter::AppendLine(const char* szFile, const std::string& strLine) const
{
    const std::string strLineNl = strLine + "\n";
    AppendBytes(szFile, reinterpret_cast<const uint8_t*>(strLineNl.data()), strLineNl.size());
}

void UsbSimPrinter::AppendBytes(const char* szFile, const uint8_t* pData, size_t uLen) const
{
    FILE* pFile = std::fopen((m_strDevDir + "/" + szFile).c_str(), "ab");
    if (!pFile)
        return;
    std::fwrite(pData, 1, uLen, pFile);
    std::fclose(pFile);
}

// The status record file, read anew for every request; false when missing.
bool UsbSimPrinter::ReadStatusFile(ByteVec& out) const
{
    return ReadWholeFile(m_strDevDir + "/" + c_szStatusFile, out);
}
