// What the worker makes of a queue's port string before it talks to anything.
#include "TrdGetPrinterStatus.h"
#include "UtilNetPrinter.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

// The cancel datagram goes out only on the last check's yes, asked once per
// cancel; a no sends nothing.
TEST(WorkerPort, NetCancelOnlyOnTheLastWord)
{
    const int iFd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(iFd, 0);
    sockaddr_in stAddr{};
    stAddr.sin_family = AF_INET;
    stAddr.sin_port = htons(c_usPrinterUdpPort);
    ASSERT_EQ(inet_pton(AF_INET, "127.0.0.77", &stAddr.sin_addr), 1);
    ASSERT_EQ(bind(iFd, reinterpret_cast<sockaddr*>(&stAddr), sizeof(stAddr)), 0) << std::strerror(errno);
    timeval stWait{0, 300000};
    setsockopt(iFd, SOL_SOCKET, SO_RCVTIMEO, &stWait, sizeof(stWait));
    TrdGetPrinterStatus worker;
    for (const bool bYes : {false, true}) {
        SCOPED_TRACE(bYes);
        int iAsked = 0;
        EXPECT_EQ(worker.CancelPrinterNetJob("127.0.0.77", [&] { return ++iAsked, bYes; }), bYes ? 0 : -4);
        EXPECT_EQ(iAsked, 1);
        unsigned char ucBuf[64];
        EXPECT_EQ(recv(iFd, ucBuf, sizeof(ucBuf), 0), bYes ? 8 : -1);
    }
    close(iFd);
}
