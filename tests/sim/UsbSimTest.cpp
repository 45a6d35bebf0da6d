// velqor-usb-sim against the real libusb, inside this process (as the
// updater tests use it) and in a separate process (as printer-monitor).
#include "UsbSim.h"

#include <gtest/gtest.h>
#include <libusb.h>

#include <future>
#include <memory>

using namespace velqortest;

namespace {

// Unit in which SendImage cuts an image. The simulated printer numbers these bulk transfers as
// chunks, counting from 1.
const int c_iMiB = 1024 * 1024;

// A libusb context of its own, opened on the device with this serial.
struct stUsbSession
{
    libusb_context* pCtx = nullptr;
    libusb_device_handle* pHandle = nullptr;

    // Closes the handle before the context it came from, as libusb requires. Closing also gives up
    // a claim still held, which the exclusive-claim test uses by destroying its holder. Both
    // pointers start null, so a session whose Open failed halfway can be destroyed too.
    ~stUsbSession()
    {
        if (pHandle)
            libusb_close(pHandle);
        if (pCtx)
            libusb_exit(pCtx);
    }

    // Opens the first device with the KT-210 IDs whose serial is strSerial.
    bool Open(const std::string& strSerial)
    {
        // Call Open once per session: the context pointer is overwritten here, and the search
        // below does not run while pHandle is set.
        if (libusb_init(&pCtx) != 0)
            return false;
        libusb_device** ppList = nullptr;
        const ssize_t iCount = libusb_get_device_list(pCtx, &ppList);
        // A set pHandle ends the search. Devices with another serial are closed and the pointer is
        // reset to null, so the loop goes on to the next one.
        for (ssize_t i = 0; i < iCount && !pHandle; ++i) {
            libusb_device_descriptor desc;
            // The open comes last in the condition, so devices with other IDs are not opened. A
            // device that refuses to open is skipped like a stranger, and Open then reports plain
            // false.
            if (libusb_get_device_descriptor(ppList[i], &desc) != 0 || desc.idVendor != 0x3F1C ||
                desc.idProduct != 0x0210 || libusb_open(ppList[i], &pHandle) != 0)
                continue;
            // The serial is a string descriptor that has to be read from the device, hence the
            // open before the comparison.
            if (Serial(desc.iSerialNumber) != strSerial) {
                libusb_close(pHandle);
                pHandle = nullptr;
            }
        }
        // Drops the list's reference to each device. The opened one stays valid because its handle
        // holds a reference of its own.
        if (iCount >= 0)
            libusb_free_device_list(ppList, 1);
        return pHandle != nullptr;
    }

    std::string Serial(int iIndex)
    {
        unsigned char szSerial[64] = {0};
        if (libusb_get_string_descriptor_ascii(pHandle, uint8_t(iIndex), szSerial, sizeof(szSerial)) < 0)
            return "<none>";
        return reinterpret_cast<char*>(szSerial);
    }

    // Detaches the kernel driver and claims interface 0, as the programs do.
    int Claim()
    {
        // The result of the detach is not looked at, since the claim that follows reports whether
        // the interface could be had. When another client holds it through usbfs, libusb reports
        // no kernel driver, so the detach is skipped and the claim returns LIBUSB_ERROR_BUSY.
        if (libusb_kernel_driver_active(pHandle, 0) == 1)
            libusb_detach_kernel_driver(pHandle, 0);
        return libusb_claim_interface(pHandle, 0);
    }

    // Sends data in 1 MiB bulk transfers; the first failure's code, else 0.
    int SendImage(const QByteArray& image, unsigned char ucEp = 0x01, unsigned int uTimeoutMs = 0)
    {
        // For 2.5 MiB the loop sends 1 MiB, 1 MiB and 0.5 MiB. An empty image sends nothing and
        // returns 0. A uTimeoutMs of 0 means libusb waits without limit.
        for (int iPos = 0; iPos < image.size(); iPos += c_iMiB) {
            const int iLen = std::min(c_iMiB, int(image.size()) - iPos);
            int iDone = 0;
            // libusb has one non-const buffer type for both directions, hence the const_cast; on
            // an OUT endpoint the buffer is just read.
            const int iRc = libusb_bulk_transfer(
                pHandle, ucEp, reinterpret_cast<unsigned char*>(const_cast<char*>(image.constData() + iPos)),
                iLen, &iDone, uTimeoutMs);
            if (iRc != 0)
                return iRc;
            // A short transfer can come with return code 0. The positive 1 keeps it apart from
            // libusb's error codes, which are negative.
            if (iDone != iLen)
                return 1;
        }
        return 0;
    }
};

// Serial numbers of all devices with the Velqor vendor ID, in libusb's order.
std::vector<std::string> ListSerials()
{
    // Each call makes a new context and so takes a new look at the bus, which lets WaitUntil poll
    // it after an unplug or replug. A failed libusb_init gives an empty list, the same as no
    // devices.
    std::vector<std::string> listSerials;
    libusb_context* pCtx = nullptr;
    if (libusb_init(&pCtx) != 0)
        return listSerials;
    libusb_device** ppList = nullptr;
    const ssize_t iCount = libusb_get_device_list(pCtx, &ppList);
    for (ssize_t i = 0; i < iCount; ++i) {
        libusb_device_descriptor desc;
        libusb_device_handle* pHandle = nullptr;
        if (libusb_get_device_descriptor(ppList[i], &desc) != 0 || desc.idVendor != 0x3F1C ||
            libusb_open(ppList[i], &pHandle) != 0)
            continue;
        unsigned char szSerial[64] = {0};
        if (libusb_get_string_descriptor_ascii(pHandle, desc.iSerialNumber, szSerial, sizeof(szSerial)) < 0)
            listSerials.push_back("<none>");
        else
            listSerials.push_back(reinterpret_cast<char*>(szSerial));
        libusb_close(pHandle);
    }
    if (iCount >= 0)
        libusb_free_device_list(ppList, 1);
    libusb_exit(pCtx);
    return listSerials;
}

// Test data whose bytes depend on their position. i * 7 alone would repeat every 256 bytes; i /
// 4096 shifts each 4096-byte block by one more, so byte 0 is 0 and byte 4096 is (28672 + 1) & 0xFF
// = 1.
QByteArray Pattern(int iLen)
{
    QByteArray data(iLen, Qt::Uninitialized);
    for (int i = 0; i < iLen; ++i)
        data[i] = char((i * 7 + i / 4096) & 0xFF);
    return data;
}

// gtest builds a new fixture for each test, so each starts with its own simulator and logs.
// Sessions local to a test body are closed before m_sim is destroyed. The first argument of the
// m_sim calls is the device's position in the list given to StartSim, from 0.
class UsbSimTest : public ::testing::Test
{
protected:
    // A failed ASSERT leaves just this helper, not the test that called it. Tests that use libusb
    // in this process call it before their first session.
    void StartSim(const QList<stUsbSimDevice>& listDevices)
    {
        ASSERT_TRUE(m_sim.Start(listDevices)) << "velqor-usb-sim did not start (preload missing?)";
        ASSERT_TRUE(m_sim.UseInThisProcess());
    }

    UsbPrinterSim m_sim;
};

TEST_F(UsbSimTest, StatusAndCancelRequests)
{
    StartSim({stUsbSimDevice()});
    // The length is given because the record starts with a zero byte; taken as a C string it would
    // be empty.
    const QByteArray record("\x00\x01\x02\x03\x04\xE9", 6);
    ASSERT_TRUE(m_sim.SetStatusRecord(0, record));

    stUsbSession usb;
    ASSERT_TRUE(usb.Open("ABC123"));
    ASSERT_EQ(usb.Claim(), 0);
    // Reading at offset 7 leaves room for the 7-byte head that a network record has and a USB
    // reply lacks. The call returns the 6 bytes that came, as a reply shorter than the 1024 asked
    // for is no error.
    unsigned char reply[1024 + 7] = {0};
    ASSERT_EQ(libusb_control_transfer(usb.pHandle, 0xA1, 0x33, 0, 0, reply + 7, 1024, 2000), 6);
    EXPECT_EQ(QByteArray(reinterpret_cast<char*>(reply + 7), 6), record);

    // The file is read anew for every request; without it the request stalls.
    ASSERT_TRUE(m_sim.SetStatusRecord(0, "XYZ"));
    EXPECT_EQ(libusb_control_transfer(usb.pHandle, 0xA1, 0x33, 0, 0, reply, 1024, 2000), 3);
    ASSERT_TRUE(m_sim.ClearStatusRecord(0));
    EXPECT_EQ(libusb_control_transfer(usb.pHandle, 0xA1, 0x33, 0, 0, reply, 1024, 2000),
              LIBUSB_ERROR_PIPE);

    // 1017 is the 1024-byte buffer less the 7 bytes skipped, and shows up as length 03f9 in the
    // log; the 1024 of the status request shows up as 0400.
    EXPECT_EQ(libusb_control_transfer(usb.pHandle, 0xA1, 0x34, 0, 0, reply + 7, 1017, 2000), 0);
    // The stalled request counts too: the 6-byte record, "XYZ" and the stall make 3.
    EXPECT_EQ(m_sim.CountControlRequests(0, 0xA1, 0x33), 3);
    EXPECT_TRUE(m_sim.ControlLog(0).contains("a1 34 0000 0000 03f9"));
    EXPECT_TRUE(m_sim.ControlLog(0).contains("a1 33 0000 0000 0400"));
}

TEST_F(UsbSimTest, KernelDriverBlocksClaimUntilDetached)
{
    // With bClaimFail the interface stays busy even after the detach that Claim does, unlike the
    // default device, whose claim works once its driver is gone.
    stUsbSimDevice busy;
    busy.strSerial = "BUSY1";
    busy.bClaimFail = true;
    StartSim({stUsbSimDevice(), busy});

    stUsbSession usb;
    ASSERT_TRUE(usb.Open("ABC123"));
    EXPECT_EQ(libusb_kernel_driver_active(usb.pHandle, 0), 1);
    EXPECT_EQ(libusb_claim_interface(usb.pHandle, 0), LIBUSB_ERROR_BUSY);
    EXPECT_EQ(libusb_detach_kernel_driver(usb.pHandle, 0), 0);
    EXPECT_EQ(libusb_kernel_driver_active(usb.pHandle, 0), 0);
    EXPECT_EQ(libusb_claim_interface(usb.pHandle, 0), 0);
    EXPECT_EQ(libusb_release_interface(usb.pHandle, 0), 0);
    // The refused claim is logged as well, so the list shows the whole order of calls.
    EXPECT_EQ(m_sim.EventLog(0), QStringList({"claim 0 busy", "detach 0", "claim 0", "release 0"}));

    stUsbSession other;
    ASSERT_TRUE(other.Open("BUSY1"));
    EXPECT_EQ(other.Claim(), LIBUSB_ERROR_BUSY);
}

// Interface 0 belongs to one open device node at a time, as with usbfs:
// another client's claim and its transfers to the interface fail with EBUSY
// until the holder releases it or closes the node.
TEST_F(UsbSimTest, ClaimIsExclusiveUntilReleasedOrClosed)
{
    StartSim({stUsbSimDevice()});
    // Held by pointer so that the test can end this session midway with reset().
    auto pHolder = std::make_unique<stUsbSession>();
    stUsbSession other;
    ASSERT_TRUE(pHolder->Open("ABC123"));
    ASSERT_TRUE(other.Open("ABC123"));
    ASSERT_EQ(pHolder->Claim(), 0);
    EXPECT_EQ(libusb_kernel_driver_active(other.pHandle, 0), 0) << "usbfs holds it, no kernel driver";
    EXPECT_EQ(other.Claim(), LIBUSB_ERROR_BUSY);
    unsigned char reply[1024] = {0};
    // libusb reports a refused submission as an I/O error.
    EXPECT_EQ(libusb_control_transfer(other.pHandle, 0xA1, 0x34, 0, 0, reply + 7, 1017, 2000), LIBUSB_ERROR_IO);
    EXPECT_EQ(other.SendImage(Pattern(1000)), LIBUSB_ERROR_IO);
    // The refused transfers must leave neither bulk data nor a logged control request.
    EXPECT_TRUE(m_sim.BulkData(0).isEmpty());
    EXPECT_EQ(m_sim.CountControlRequests(0, 0xA1, 0x34), 0);

    ASSERT_EQ(libusb_release_interface(pHolder->pHandle, 0), 0);
    // No detach is needed again: releasing the interface does not bring the kernel driver back, so
    // the log below has a single "detach 0".
    ASSERT_EQ(other.Claim(), 0);
    EXPECT_EQ(pHolder->Claim(), LIBUSB_ERROR_BUSY);
    ASSERT_EQ(libusb_release_interface(other.pHandle, 0), 0);

    // A holder that closes the node (or whose process ends) without a
    // release gives the interface up too.
    ASSERT_EQ(pHolder->Claim(), 0);
    EXPECT_EQ(other.Claim(), LIBUSB_ERROR_BUSY);
    pHolder.reset();
    // Waits until the simulator has noticed the close; a claim made at once could still find the
    // interface busy.
    ASSERT_TRUE(WaitUntil([&] { return m_sim.EventLog(0).contains("release 0 closed"); }, 5000));
    EXPECT_EQ(other.Claim(), 0);
    // Marks the end of the log so far, so that mid() below yields just the two transfers made
    // after the claim.
    const int iTraffic = m_sim.TrafficLog(0).size();
    EXPECT_EQ(libusb_control_transfer(other.pHandle, 0xA1, 0x34, 0, 0, reply + 7, 1017, 2000), 0);
    EXPECT_EQ(other.SendImage(Pattern(1000)), 0);
    EXPECT_EQ(m_sim.TrafficLog(0).mid(iTraffic), QStringList({"control a1 34 0000 0000 03f9", "bulk 1000"}));
    // The first three busy entries are other's Claim and its two refused transfers, since a
    // transfer without a claim is logged as an attempt to claim. The later two are the failed
    // claims of the holder and then of other.
    EXPECT_EQ(m_sim.EventLog(0),
              QStringList({"detach 0", "claim 0", "claim 0 busy", "claim 0 busy", "claim 0 busy", "release 0",
                           "claim 0", "claim 0 busy", "release 0", "claim 0", "claim 0 busy", "release 0 closed",
                           "claim 0"}));
}

TEST_F(UsbSimTest, BulkImageArrivesInMiBChunks)
{
    StartSim({stUsbSimDevice()});
    // 2.5 MiB, so that the last chunk is a partial one of 524288 bytes.
    const QByteArray image = Pattern(5 * c_iMiB / 2);
    stUsbSession usb;
    ASSERT_TRUE(usb.Open("ABC123"));
    ASSERT_EQ(usb.Claim(), 0);
    ASSERT_EQ(usb.SendImage(image), 0);
    EXPECT_EQ(m_sim.BulkChunkSizes(0), QList<int>({c_iMiB, c_iMiB, c_iMiB / 2}));
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of image data.
    EXPECT_TRUE(m_sim.BulkData(0) == image);
}

TEST_F(UsbSimTest, BulkFaultsAndEndpointAddress)
{
    // Three faults on three devices. Stalling chunk 2 lets the first MiB through, iShortChunk = 1
    // cuts the first chunk to half, and the last device takes its data on endpoint 0x02 instead of
    // 0x01.
    stUsbSimDevice stall;
    stall.strSerial = "STALL";
    stall.iStallChunk = 2;
    stUsbSimDevice shortChunk;
    shortChunk.strSerial = "SHORT";
    shortChunk.iShortChunk = 1;
    stUsbSimDevice otherEp;
    otherEp.strSerial = "EP2";
    otherEp.iOutEp = 0x02;
    StartSim({stall, shortChunk, otherEp});
    const QByteArray image = Pattern(3 * c_iMiB);

    {
        stUsbSession usb;
        ASSERT_TRUE(usb.Open("STALL"));
        ASSERT_EQ(usb.Claim(), 0);
        EXPECT_EQ(usb.SendImage(image), LIBUSB_ERROR_PIPE);
        // The stalled chunk adds nothing, so just the first MiB is there.
        EXPECT_EQ(m_sim.BulkData(0).size(), c_iMiB);
        // The fault comes back with every claim: each update attempt sees it.
        ASSERT_EQ(libusb_release_interface(usb.pHandle, 0), 0);
        ASSERT_EQ(libusb_claim_interface(usb.pHandle, 0), 0);
        EXPECT_EQ(usb.SendImage(image), LIBUSB_ERROR_PIPE);
    }
    {
        stUsbSession usb;
        ASSERT_TRUE(usb.Open("SHORT"));
        ASSERT_EQ(usb.Claim(), 0);
        int iDone = 0;
        // Calls libusb directly to see the count: the code is 0 although half the chunk was taken.
        // SendImage would turn this into its return value 1.
        EXPECT_EQ(libusb_bulk_transfer(usb.pHandle, 0x01,
                                       reinterpret_cast<unsigned char*>(const_cast<char*>(image.constData())),
                                       c_iMiB, &iDone, 0), 0);
        EXPECT_EQ(iDone, c_iMiB / 2);
    }
    {
        stUsbSession usb;
        ASSERT_TRUE(usb.Open("EP2"));
        libusb_config_descriptor* pConfig = nullptr;
        ASSERT_EQ(libusb_get_active_config_descriptor(libusb_get_device(usb.pHandle), &pConfig), 0);
        // A reference into pConfig, so the descriptor may be freed only after the last check of
        // setting. In endpoint addresses the top bit gives the direction: 0x02 is OUT, 0x81 is IN.
        const libusb_interface_descriptor& setting = pConfig->interface[0].altsetting[0];
        EXPECT_EQ(setting.bInterfaceClass, 7);
        ASSERT_EQ(setting.bNumEndpoints, 2);
        EXPECT_EQ(setting.endpoint[0].bEndpointAddress, 0x02);
        EXPECT_EQ(setting.endpoint[1].bEndpointAddress, 0x81);
        libusb_free_config_descriptor(pConfig);
        ASSERT_EQ(usb.Claim(), 0);
        EXPECT_EQ(usb.SendImage(Pattern(100), 0x02), 0);
        EXPECT_EQ(m_sim.BulkChunkSizes(2), QList<int>({100}));
    }
}

TEST_F(UsbSimTest, SerialsMissingSerialAndFailingOpen)
{
    stUsbSimDevice second;
    second.strSerial = "XYZ789";
    stUsbSimDevice noSerial;
    noSerial.bNoSerial = true;
    stUsbSimDevice closed;
    closed.strSerial = "CLOSED";
    // A limit of 0 makes the very first open fail.
    closed.iOpenLimit = 0;
    StartSim({stUsbSimDevice(), second, noSerial, closed});
    // libusb lists the device added last first: tests of "the first device
    // with the model's IDs" rely on this order. The closed one is listed
    // but cannot be opened.
    EXPECT_EQ(ListSerials(), std::vector<std::string>({"<none>", "XYZ789", "ABC123"}));
}

TEST_F(UsbSimTest, OpenLimitLetsTheSecondOpenFail)
{
    stUsbSimDevice once;
    once.iOpenLimit = 1;
    StartSim({once});
    // Listing the serial uses up the one open allowed, so the Open below finds no device it can
    // open.
    EXPECT_EQ(ListSerials(), std::vector<std::string>({"ABC123"}));
    stUsbSession usb;
    EXPECT_FALSE(usb.Open("ABC123"));
    // Unplug and replug restore a working node.
    ASSERT_TRUE(m_sim.Unplug(0));
    ASSERT_TRUE(m_sim.Replug(0));
    EXPECT_TRUE(WaitUntil([] { return ListSerials() == std::vector<std::string>({"ABC123"}); }, 5000));
}

TEST_F(UsbSimTest, UnplugFailsPendingTransferAndRemovesDevice)
{
    stUsbSimDevice hanging;
    hanging.iHangChunk = 1;
    stUsbSimDevice other;
    other.strSerial = "STAYS";
    StartSim({hanging, other});

    stUsbSession usb;
    ASSERT_TRUE(usb.Open("ABC123"));
    ASSERT_EQ(usb.Claim(), 0);
    // The thread uses image and usb by reference. Both are declared before the future, whose
    // destructor waits for the thread, so they outlive it.
    const QByteArray image = Pattern(4096);
    // The time-out only bounds the thread should the unplug not end it.
    auto transfer = std::async(std::launch::async, [&] { return usb.SendImage(image, 0x01, 30000); });
    // The chunk is logged on arrival, before it completes. Waiting for it makes sure the transfer
    // is pending when the device is unplugged.
    ASSERT_TRUE(WaitUntil([&] { return m_sim.BulkChunkSizes(0).size() == 1; }, 5000));
    ASSERT_TRUE(m_sim.Unplug(0));
    // 10 seconds is well below the transfer's own 30, so a time-out in libusb cannot pass for the
    // effect of the unplug.
    ASSERT_EQ(transfer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(transfer.get(), LIBUSB_ERROR_NO_DEVICE);

    unsigned char reply[64] = {0};
    EXPECT_EQ(libusb_control_transfer(usb.pHandle, 0xA1, 0x33, 0, 0, reply, sizeof(reply), 2000),
              LIBUSB_ERROR_NO_DEVICE);
    EXPECT_TRUE(WaitUntil([] { return ListSerials() == std::vector<std::string>({"STAYS"}); }, 5000));

    // Back again: a fresh open works, the old handle stays dead.
    ASSERT_TRUE(m_sim.Replug(0));
    // Open does not retry, so the replugged device has to be listed first.
    ASSERT_TRUE(WaitUntil([] { return ListSerials().size() == 2; }, 5000));
    ASSERT_TRUE(m_sim.SetStatusRecord(0, "again"));
    stUsbSession fresh;
    ASSERT_TRUE(fresh.Open("ABC123"));
    // The replugged device starts over with its kernel driver attached. The status request is
    // answered all the same without a claim, which is how velqor-usb-probe reads it too.
    EXPECT_EQ(libusb_kernel_driver_active(fresh.pHandle, 0), 1);
    EXPECT_EQ(libusb_control_transfer(fresh.pHandle, 0xA1, 0x33, 0, 0, reply, sizeof(reply), 2000), 5);
    EXPECT_EQ(libusb_control_transfer(usb.pHandle, 0xA1, 0x33, 0, 0, reply, sizeof(reply), 2000),
              LIBUSB_ERROR_NO_DEVICE);
}

TEST_F(UsbSimTest, HangingChunkTimesOut)
{
    stUsbSimDevice hanging;
    hanging.iHangChunk = 1;
    hanging.bFaultOnce = true;
    StartSim({hanging});
    stUsbSession usb;
    ASSERT_TRUE(usb.Open("ABC123"));
    ASSERT_EQ(usb.Claim(), 0);
    QByteArray data = Pattern(1000);
    // Starts at -1 so that the 0 checked below must have been written by libusb.
    int iDone = -1;
    EXPECT_EQ(libusb_bulk_transfer(usb.pHandle, 0x01, reinterpret_cast<unsigned char*>(data.data()),
                                   data.size(), &iDone, 200), LIBUSB_ERROR_TIMEOUT);
    EXPECT_EQ(iDone, 0);
    // Only the first claim session had the fault.
    ASSERT_EQ(libusb_release_interface(usb.pHandle, 0), 0);
    ASSERT_EQ(libusb_claim_interface(usb.pHandle, 0), 0);
    EXPECT_EQ(usb.SendImage(data), 0);
    // The data equals the second attempt alone; the chunk that timed out is not part of it.
    EXPECT_TRUE(m_sim.BulkData(0) == data);
}

// A holding printer completes a chunk only once the test has let it go,
// chunk by chunk within a claim session; a later session waits for its own.
TEST_F(UsbSimTest, HeldChunksGoOnlyWhenTaken)
{
    stUsbSimDevice holding;
    holding.bHoldChunks = true;
    StartSim({holding});
    stUsbSession usb;
    ASSERT_TRUE(usb.Open("ABC123"));
    ASSERT_EQ(usb.Claim(), 0);
    // Makes two chunks, 1 MiB and 1000 bytes, which are let go one by one.
    const QByteArray image = Pattern(c_iMiB + 1000);
    // The time-out only bounds the thread should a take not arrive.
    auto transfer = std::async(std::launch::async, [&] { return usb.SendImage(image, 0x01, 30000); });
    ASSERT_TRUE(WaitUntil([&] { return m_sim.BulkChunkSizes(0).size() == 1; }, 5000));
    // A wait of 0 seconds just asks for the state: the chunk has arrived, yet the transfer must
    // still be running.
    EXPECT_NE(transfer.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    // The arguments are the device, the claim session and the chunk within it, the last two
    // counted from 1.
    ASSERT_TRUE(m_sim.TakeChunk(0, 1, 1));
    ASSERT_TRUE(WaitUntil([&] { return m_sim.BulkChunkSizes(0).size() == 2; }, 5000));
    EXPECT_NE(transfer.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    ASSERT_TRUE(m_sim.TakeChunk(0, 1, 2));
    ASSERT_EQ(transfer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(transfer.get(), 0);
    EXPECT_TRUE(m_sim.BulkData(0) == image);

    ASSERT_EQ(libusb_release_interface(usb.pHandle, 0), 0);
    ASSERT_EQ(libusb_claim_interface(usb.pHandle, 0), 0);
    QByteArray data = Pattern(1000);
    int iDone = -1;
    EXPECT_EQ(libusb_bulk_transfer(usb.pHandle, 0x01, reinterpret_cast<unsigned char*>(data.data()),
                                   data.size(), &iDone, 200), LIBUSB_ERROR_TIMEOUT);
    EXPECT_EQ(iDone, 0);
    // The chunk that timed out was the first of session 2, so the next one is chunk 2. It is let
    // go before it is sent, and SendImage then completes.
    ASSERT_TRUE(m_sim.TakeChunk(0, 2, 2));
    EXPECT_EQ(usb.SendImage(data, 0x01, 30000), 0);
}

TEST_F(UsbSimTest, SeparateProcessUsesClientEnv)
{
    // Starts the simulator without UseInThisProcess, because just the child talks to it, through
    // the variables from ClientEnv.
    ASSERT_TRUE(m_sim.Start({stUsbSimDevice()}));
    ASSERT_TRUE(m_sim.SetStatusRecord(0, "\x01\x02\xff"));
    const CommandResult result =
        RunCommand(BinPath("velqor-usb-probe"), {"3f1c", "0210"}, 20000, m_sim.ClientEnv());
    EXPECT_EQ(result.iExitCode, 0) << result.err.constData();
    EXPECT_EQ(result.out, QByteArray("serial=ABC123\nstatus=0102ff\n"));
}

} // namespace
