// What the worker makes of a queue's port string before it talks to anything.
#include "TrdGetPrinterStatus.h"

#include <gtest/gtest.h>

TEST(WorkerPort, ModelIdsFromUsbPort)
{
    const struct { const char* szPort; bool bFound; int iPid; } c_rows[] = {
        {"Velqor/KT-210?serial=ABC123", true, 0x0210},
        {"Velqor/KT-430?serial=1", true, 0x0430},
        {"Velqor/KM-450?", true, 0x0450},
        {"Velqor/KT-210", false, 0},          // the model code must be followed by "?"
        {"Velqor/kt-210?serial=1", false, 0}, // and is compared with case
        {"", false, 0},
    };
    TrdGetPrinterStatus worker;
    for (const auto& row : c_rows) {
        int iVid = -1, iPid = -1;
        EXPECT_EQ(worker.GetPrinterVidPid(row.szPort, iVid, iPid), row.bFound) << row.szPort;
        if (row.bFound) {
            EXPECT_EQ(iVid, 0x3F1C) << row.szPort;
            EXPECT_EQ(iPid, row.iPid) << row.szPort;
        }
    }
}

// Only a dotted IPv4 address is ever sent to; anything else fails at once.
TEST(WorkerPort, NetworkPortMustBeDottedAddress)
{
    TrdGetPrinterStatus worker;
    for (const char* szPort : {"", "printer.local", "localhost", "127.0.0.1:9300", "::1", "1.2.3"}) {
        EXPECT_EQ(worker.GetPrinterStatusUDP(szPort), -1) << szPort;
        EXPECT_EQ(worker.CancelPrinterNetJob(szPort), -1) << szPort;
    }
    EXPECT_EQ(worker.GetUSBStatus("Velqor/KT-210", 0xA1, 0x33, 0, 0, 0, nullptr, nullptr), -1);
    EXPECT_EQ(worker.CancelPrinterJob("usb-printer"), -1);
}
