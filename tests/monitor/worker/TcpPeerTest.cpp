// The cancel's last look before it goes out: whether this host has a TCP
// connection to the printer's data port, asked of the real kernel over
// loopback.
#include "UtilTcpPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// A listening socket on 127.0.0.1 with a port of its own, closed at the end.
struct stListener
{
    int iFd = -1;
    unsigned short usPort = 0;
    stListener()
    {
        iFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in stAddr = {};
        stAddr.sin_family = AF_INET;
        stAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t iLen = sizeof(stAddr);
        if (bind(iFd, reinterpret_cast<sockaddr*>(&stAddr), iLen) == 0 && listen(iFd, 4) == 0
            && getsockname(iFd, reinterpret_cast<sockaddr*>(&stAddr), &iLen) == 0)
            usPort = ntohs(stAddr.sin_port);
    }
    ~stListener() { close(iFd); }
};

int ConnectTo(unsigned short usPort)
{
    const int iFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in stAddr = {};
    stAddr.sin_family = AF_INET;
    stAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    stAddr.sin_port = htons(usPort);
    if (connect(iFd, reinterpret_cast<sockaddr*>(&stAddr), sizeof(stAddr)) != 0) {
        close(iFd);
        return -1;
    }
    return iFd;
}

} // namespace

// What tcp_peer_connections found: "-" when the kernel could not be asked,
// else the number of connections.
QString Look(const char* szAddr, const QList<unsigned short>& listPorts, QList<unsigned short>& listLocal)
{
    return tcp_peer_connections(szAddr, listPorts, listLocal) ? QString::number(listLocal.size()) : "-";
}

TEST(TcpPeer, ConnectionToThePrintersPortIsSeenOnlyWhileItLasts)
{
    stListener listener;
    ASSERT_NE(listener.usPort, 0);
    const unsigned short usPort = listener.usPort;
    const unsigned short usOther = static_cast<unsigned short>(usPort == 65535 ? usPort - 1 : usPort + 1);
    QList<unsigned short> listLocal;
    EXPECT_EQ(Look("127.0.0.1", {usPort}, listLocal), "0"); // listening is no connection

    const int iClient = ConnectTo(usPort);
    ASSERT_GE(iClient, 0);
    sockaddr_in stOwn = {};
    socklen_t iLen = sizeof(stOwn);
    ASSERT_EQ(getsockname(iClient, reinterpret_cast<sockaddr*>(&stOwn), &iLen), 0);
    struct stCase
    {
        const char* szAddr;
        QList<unsigned short> listPorts;
        const char* szFound;
    };
    const stCase c_stCases[] = {
        {"127.0.0.1", {usPort}, "1"},
        {"127.0.0.1", {usOther, usPort}, "1"}, // any port of the printer's queues
        {"127.0.0.1", {usOther}, "0"},         // another port of the same host
        {"127.0.0.2", {usPort}, "0"},          // another printer
        {"", {usPort}, "-"},                   // no address to look for
        {"printer.local", {usPort}, "-"},
    };
    for (const stCase& stC : c_stCases)
        EXPECT_EQ(Look(stC.szAddr, stC.listPorts, listLocal), stC.szFound) << stC.szAddr;
    ASSERT_TRUE(tcp_peer_connections("127.0.0.1", {usPort}, listLocal));
    EXPECT_EQ(listLocal, QList<unsigned short>{ntohs(stOwn.sin_port)}); // told apart by its local port

    shutdown(iClient, SHUT_WR); // all sent, waiting for the printer: still the job's
    EXPECT_EQ(Look("127.0.0.1", {usPort}, listLocal), "1");
    close(iClient); // what the kernel keeps of it now belongs to nobody
    EXPECT_EQ(Look("127.0.0.1", {usPort}, listLocal), "0");
}

TEST(TcpPeer, DataPortOfTheQueuesUri)
{
    const struct
    {
        const char* szUri;
        unsigned short usPort;
    } c_stCases[] = {
        {"socket://192.168.5.7:9100", 9100},
        {"socket://192.168.5.7:9101", 9101},
        {"socket://192.168.5.7", 9100},
        {"velqorsocket://10.1.2.3:9200/queue", 9200},
        {"SOCKET://10.1.2.3", 9100},
    };
    for (const auto& stC : c_stCases)
        EXPECT_EQ(tcp_data_port(stC.szUri), stC.usPort) << stC.szUri;
}
