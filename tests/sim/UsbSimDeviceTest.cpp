// The emulated printer's data: option parsing, descriptors and answers.
#include "UsbSimDevice.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

// wIndex stays 0; AnswerControl does not look at it.
stControlSetup MakeSetup(uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue, uint16_t wLength)
{
    stControlSetup setup;
    setup.bmRequestType = bmRequestType;
    setup.bRequest = bRequest;
    setup.wValue = wValue;
    setup.wLength = wLength;
    return setup;
}

TEST(UsbSimDevice, ParsesDeviceOptions)
{
    stUsbSimConfig cfg;
    // The values differ from the defaults in stUsbSimConfig, so an item that is accepted but not
    // stored makes a check below fail.
    ASSERT_TRUE(ParseUsbDeviceOption(
        "vid=0x1234,pid=0x0430,serial=XY9,outep=0x02,claimfail,nodriver,stall=2,short=3,hang=4,once,"
        "openlimit=1,slow=250,hold",
        cfg));
    EXPECT_EQ(cfg.iVid, 0x1234);
    EXPECT_EQ(cfg.iPid, 0x0430);
    EXPECT_EQ(cfg.strSerial, "XY9");
    EXPECT_EQ(cfg.iOutEp, 0x02);
    EXPECT_TRUE(cfg.bClaimFail);
    EXPECT_FALSE(cfg.bKernelDriver);
    EXPECT_EQ(cfg.iStallChunk, 2);
    EXPECT_EQ(cfg.iShortChunk, 3);
    EXPECT_EQ(cfg.iHangChunk, 4);
    EXPECT_TRUE(cfg.bFaultOnce);
    EXPECT_EQ(cfg.iOpenLimit, 1);
    EXPECT_EQ(cfg.iSlowMs, 250);
    EXPECT_TRUE(cfg.bHoldChunks);

    // These fail for different reasons: not a number, an unknown key, a missing value, 0x1ffff
    // above 0xFFFF, and a serial without "=".
    for (const char* szBad : {"vid=zz", "bogus", "stall", "pid=0x1ffff", "serial"}) {
        stUsbSimConfig other;
        EXPECT_FALSE(ParseUsbDeviceOption(szBad, other)) << szBad;
    }
}

TEST(UsbSimDevice, DescriptorsNameThePrinterInterface)
{
    stUsbSimConfig cfg;
    cfg.iOutEp = 0x02;
    const ByteVec dev = BuildDeviceDescriptor(cfg);
    // ASSERT stops the test here on a wrong size, since the offsets read below reach up to byte
    // 16.
    ASSERT_EQ(dev.size(), 18u);
    EXPECT_EQ(dev[8] | (dev[9] << 8), 0x3F1C);
    EXPECT_EQ(dev[10] | (dev[11] << 8), 0x0210);
    EXPECT_EQ(dev[16], 3); // iSerialNumber

    const ByteVec config = BuildConfigDescriptor(cfg);
    // Byte 2 is the low half of the total length, which is enough because 32 fits in one byte.
    ASSERT_EQ(config.size(), size_t(config[2]));
    // Offsets are block start plus field: the interface follows the 9-byte configuration header,
    // and the endpoints start at 18 and 25.
    EXPECT_EQ(config[9 + 5], 7);         // interface class: printer
    EXPECT_EQ(config[18 + 2], 0x02);     // bulk OUT address as configured
    EXPECT_EQ(config[25 + 2], 0x81);     // bulk IN

    // Both sides of a missing serial are checked: index 0 in the device descriptor and no string
    // under index 3.
    cfg.bNoSerial = true;
    EXPECT_EQ(BuildDeviceDescriptor(cfg)[16], 0);
    EXPECT_TRUE(BuildStringDescriptor(cfg, 3).empty());
}

TEST(UsbSimDevice, AnswersControlRequests)
{
    stUsbSimConfig cfg;
    const ByteVec status = {0, 1, 2, 3, 4, 5};
    // Two rows pass a status record to requests that must ignore it: cancel gives no data and 0x35
    // still stalls.
    struct stCase
    {
        const char* szName;
        stControlSetup setup;
        const ByteVec* pStatus;
        int iErrno;
        ByteVec data;
    } const c_cases[] = {
        {"status record", MakeSetup(0xA1, 0x33, 0, 1024), &status, 0, status},
        {"status cut to wLength", MakeSetup(0xA1, 0x33, 0, 4), &status, 0, {0, 1, 2, 3}},
        {"status file missing", MakeSetup(0xA1, 0x33, 0, 1024), nullptr, EPIPE, {}},
        {"cancel", MakeSetup(0xA1, 0x34, 0, 1017), &status, 0, {}},
        {"language IDs", MakeSetup(0x80, 0x06, 0x0300, 255), nullptr, 0, {4, 3, 0x09, 0x04}},
        {"serial", MakeSetup(0x80, 0x06, 0x0303, 255), nullptr, 0,
         {14, 3, 'A', 0, 'B', 0, 'C', 0, '1', 0, '2', 0, '3', 0}},
        {"unknown string", MakeSetup(0x80, 0x06, 0x0309, 255), nullptr, EPIPE, {}},
        {"unknown class request", MakeSetup(0xA1, 0x35, 0, 8), &status, EPIPE, {}},
        {"vendor request", MakeSetup(0xC0, 0x01, 0, 8), nullptr, EPIPE, {}},
    };
    for (const stCase& c : c_cases) {
        const stControlAnswer answer = AnswerControl(cfg, c.setup, c.pStatus);
        EXPECT_EQ(answer.iErrno, c.iErrno) << c.szName;
        EXPECT_EQ(answer.data, c.data) << c.szName;
    }
}

TEST(UsbSimDevice, FormatsControlLogLines)
{
    // The bytes are as on the wire, low byte first, so F9 03 has to print as 03f9.
    uint8_t setup[8] = {0xA1, 0x34, 0x00, 0x00, 0x00, 0x00, 0xF9, 0x03};
    EXPECT_EQ(FormatControlLine(ParseSetup(setup)), "a1 34 0000 0000 03f9");
}

TEST(UsbSimDevice, InjectsBulkFaultsPerClaimSession)
{
    stUsbSimConfig cfg;
    cfg.iStallChunk = 2;
    cfg.iShortChunk = 3;
    EXPECT_EQ(BulkFaultFor(cfg, 1, 1), enBulkFault::None);
    EXPECT_EQ(BulkFaultFor(cfg, 2, 1), enBulkFault::Stall);
    EXPECT_EQ(BulkFaultFor(cfg, 3, 1), enBulkFault::Short);
    // Without bFaultOnce the same chunk fails again in the second session.
    EXPECT_EQ(BulkFaultFor(cfg, 2, 2), enBulkFault::Stall);
    cfg.bFaultOnce = true;
    // With it, session 2 gets no fault although chunk 2 still matches iStallChunk.
    EXPECT_EQ(BulkFaultFor(cfg, 2, 2), enBulkFault::None);
}

} // namespace
