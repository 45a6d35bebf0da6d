// velqor-net-sim over real loopback sockets, and with the real CUPS socket
// backend printing to it.
#include "NetSim.h"
#include "NetSimProtocol.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace velqortest;

namespace {

// A UDP socket on loopback for talking to the simulated printer.
struct stUdpClient
{
    // Not bound here: the kernel assigns a port on the first send, and answers go to that port, so
    // SendTo() has to come before Receive().
    int iFd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);

    ~stUdpClient() { close(iFd); }

    bool SendTo(const QString& strAddr, const QByteArray& data)
    {
        sockaddr_in addr;
        memset(&addr, 0, sizeof(addr));
        addr.sin_family = AF_INET;
        addr.sin_port = htons(9300);
        inet_pton(AF_INET, strAddr.toLatin1().constData(), &addr.sin_addr);
        // sendto() returns the bytes sent or -1, so a failed send compares unequal and gives
        // false.
        return sendto(iFd, data.constData(), size_t(data.size()), 0,
                      reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == data.size();
    }

    // One datagram within iTimeoutMs (empty on time-out), and its sender.
    QByteArray Receive(int iTimeoutMs, QString* pFrom = nullptr)
    {
        // Splits milliseconds into seconds and microseconds: 300 becomes 0 s and 300000 us, 5000
        // becomes 5 s and 0 us. Zero would mean no time limit, so iTimeoutMs must be positive.
        timeval tv{iTimeoutMs / 1000, (iTimeoutMs % 1000) * 1000};
        setsockopt(iFd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        char buf[2048] = {0};
        sockaddr_in from;
        socklen_t fromLen = sizeof(from);
        const ssize_t iLen = recvfrom(iFd, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (iLen < 0)
            return QByteArray();
        if (pFrom) {
            char szAddr[INET_ADDRSTRLEN] = {0};
            inet_ntop(AF_INET, &from.sin_addr, szAddr, sizeof(szAddr));
            *pFrom = szAddr;
        }
        return QByteArray(buf, int(iLen));
    }
};

TEST(NetSimProtocol, OnlyTheExactStatusRequestIsAnswered)
{
    const QByteArray request = NetStatusRequest();
    // The literal has 32 hex digits; left(30) cuts it to the 15 bytes of the request.
    EXPECT_EQ(request.toHex(), QByteArray("a5000c50e07408030000000000000000").left(30));
    EXPECT_EQ(NetCancelDatagram().toHex(), QByteArray("a13400000000f903"));
    EXPECT_TRUE(IsNetStatusRequest(reinterpret_cast<const uint8_t*>(request.constData()), 15));
    // The same leading bytes, one fewer: only the length check can reject this.
    EXPECT_FALSE(IsNetStatusRequest(reinterpret_cast<const uint8_t*>(request.constData()), 14));
    const QByteArray cancel = NetCancelDatagram();
    EXPECT_FALSE(IsNetStatusRequest(reinterpret_cast<const uint8_t*>(cancel.constData()), 8));
    EXPECT_EQ(DatagramHex(reinterpret_cast<const uint8_t*>(cancel.constData()), 8), "a13400000000f903");
}

// One client socket serves all steps, so a stray answer to an earlier step would turn up in a
// later Receive() and fail its check.
TEST(NetSim, AnswersStatusRequestsAndLogsDatagrams)
{
    NetPrinterSim sim;
    ASSERT_TRUE(sim.Start("127.0.0.21"));
    stUdpClient client;

    // No record file: no answer.
    ASSERT_TRUE(client.SendTo("127.0.0.21", NetStatusRequest()));
    EXPECT_TRUE(client.Receive(300).isEmpty());

    // The length is given because the record contains zero bytes, which would otherwise end the
    // string early.
    const QByteArray record("\xA5\x00\x10\x00\x00\x00\x00\x01\x02\x03", 10);
    ASSERT_TRUE(sim.SetStatusRecord(record));
    ASSERT_TRUE(client.SendTo("127.0.0.21", NetStatusRequest()));
    QString strFrom;
    EXPECT_EQ(client.Receive(5000, &strFrom), record);
    EXPECT_EQ(strFrom, "127.0.0.21");

    // Re-read per request.
    ASSERT_TRUE(sim.SetStatusRecord("other bytes"));
    ASSERT_TRUE(client.SendTo("127.0.0.21", NetStatusRequest()));
    EXPECT_EQ(client.Receive(5000), QByteArray("other bytes"));

    // The cancel datagram and anything else are logged, never answered.
    ASSERT_TRUE(client.SendTo("127.0.0.21", NetCancelDatagram()));
    ASSERT_TRUE(client.SendTo("127.0.0.21", NetCancelDatagram()));
    ASSERT_TRUE(client.SendTo("127.0.0.21", NetStatusRequest().left(14)));
    // status.bin still exists here, so the silence comes from the content of the datagrams, not
    // from a lack of a record.
    EXPECT_TRUE(client.Receive(300).isEmpty());
    // Six in total: three full status requests, including the unanswered first one, two cancels
    // and the shortened request. The log is written by another process, hence the wait.
    ASSERT_TRUE(WaitUntil([&] { return sim.Datagrams().size() == 6; }, 5000));
    EXPECT_EQ(sim.CountDatagrams(NetCancelDatagram()), 2);
    EXPECT_EQ(sim.CountDatagrams(NetStatusRequest()), 3);
    EXPECT_EQ(sim.Datagrams().last(), NetStatusRequest().left(14));
}

// Each simulator test has its own loopback addresses, which keeps the fixed ports 9300 and 9100
// from clashing between them.
TEST(NetSim, ReplyFromAnotherAddress)
{
    NetPrinterSim sim;
    ASSERT_TRUE(sim.Start("127.0.0.22", "127.0.0.23"));
    ASSERT_TRUE(sim.SetStatusRecord("0123456789"));
    stUdpClient client;
    ASSERT_TRUE(client.SendTo("127.0.0.22", NetStatusRequest()));
    QString strFrom;
    // The client socket is not connected, so it accepts an answer from an address other than the
    // one it sent to.
    EXPECT_EQ(client.Receive(5000, &strFrom), QByteArray("0123456789"));
    EXPECT_EQ(strFrom, "127.0.0.23");
}

// The real socket backend keeps a raw job printing until the printer reads.
TEST(NetSim, CupsJobStaysPrintingUntilDrained)
{
    NetPrinterSim sim;
    ASSERT_TRUE(sim.Start("127.0.0.24"));
    QTemporaryDir dir;
    const QString strPpd = MakePpd(dir.path(), "Velqor KT-210");
    ASSERT_TRUE(AddQueue("NETSIM", "socket://127.0.0.24:9100", strPpd));

    const QString strJob = dir.path() + "/job.prn";
    // 512 KiB is far more than the 4096-byte receive buffer the simulator requests, so the printer
    // side cannot take in the whole job unread.
    const QByteArray job = QByteArray(512 * 1024, 'J');
    ASSERT_TRUE(WriteFileBytes(strJob, job));
    ASSERT_EQ(RunCommand("lp", {"-d", "NETSIM", "-o", "raw", strJob}).iExitCode, 0);

    // Connections are accepted and logged even before Drain(), so this shows the backend has
    // reached the printer before lpstat is asked.
    ASSERT_TRUE(WaitUntil([&] { return sim.Connections() == 1; }, 20000));
    EXPECT_TRUE(RunCommand("lpstat", {"-p", "NETSIM"}).out.contains("now printing"));

    ASSERT_TRUE(sim.Drain());
    // lpstat -o lists unfinished jobs, so empty output means the job has left the queue.
    EXPECT_TRUE(WaitUntil([] { return RunCommand("lpstat", {"-o", "NETSIM"}).out.isEmpty(); }, 30000));
    // Equality also shows that the raw option passed the bytes through unchanged.
    EXPECT_EQ(sim.PrintedData(), job);
    DeleteQueue("NETSIM");
}

} // namespace
