// velqor-net-sim: a network printer on a loopback address. UDP 9300 answers
// the status request with a file's bytes and logs every datagram; TCP 9100
// takes raw print jobs but reads nothing until told to drain. See README.md.

#include "NetSimProtocol.h"
#include "SimFile.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

const int c_iStatusPort = 9300;
const int c_iPrintPort = 9100;
const int c_iPollMs = 20;
const int c_iMaxDatagramsPerRound = 1024;
// Small, so that a job that is not read soon blocks the sender.
const int c_iPrintRecvBuf = 4096;

volatile sig_atomic_t s_bStop = 0;

struct stNetSim
{
    std::string strDir;
    int iUdp = -1;
    int iReplyUdp = -1; // socket the answers leave from
    int iListen = -1;
    std::vector<int> listConns;
};

void OnStop(int)
{
    s_bStop = 1;
}

bool FileExists(const std::string& strPath)
{
    struct stat st;
    return stat(strPath.c_str(), &st) == 0;
}

void AppendFile(const std::string& strPath, const void* pData, size_t uLen)
{
    FILE* pFile = std::fopen(strPath.c_str(), "ab");
    if (!pFile)
        return;
    std::fwrite(pData, 1, uLen, pFile);
    std::fclose(pFile);
}

void AppendLine(const std::string& strPath, const std::string& strLine)
{
    const std::string strText = strLine + "\n";
    AppendFile(strPath, strText.data(), strText.size());
}

// A socket of this type bound to addr:port; -1 on failure.
int BoundSocket(int iType, const std::string& strAddr, int iPort)
{
    sockaddr_in addr;
    std::memset(&addr, 0, sizeof(addr));
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(iPort));
    if (inet_pton(AF_INET, strAddr.c_str(), &addr.sin_addr) != 1)
        return -1;
    const int iFd = socket(AF_INET, iType | SOCK_CLOEXEC, 0);
    if (iFd < 0)
        return -1;
    const int iOne = 1;
    setsockopt(iFd, SOL_SOCKET, SO_REUSEADDR, &iOne, sizeof(iOne));
    if (iType == SOCK_STREAM)
        setsockopt(iFd, SOL_SOCKET, SO_RCVBUF, &c_iPrintRecvBuf, sizeof(c_iPrintRecvBuf));
    if (bind(iFd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        close(iFd);
        return -1;
    }
    return iFd;
}

// One datagram waiting on port 9300: log it, answer a status request.
// False when none was waiting.
bool ServeDatagram(stNetSim& sim)
{
    uint8_t buf[65536] = {0};
    sockaddr_in peer;
    socklen_t peerLen = sizeof(peer);
    const ssize_t iLen = recvfrom(sim.iUdp, buf, sizeof(buf), MSG_DONTWAIT,
                                  reinterpret_cast<sockaddr*>(&peer), &peerLen);
    if (iLen < 0)
        return false;
    AppendLine(sim.strDir + "/datagrams.log", DatagramHex(buf, size_t(iLen)));
    AppendLine(sim.strDir + "/events.log", "udp " + DatagramHex(buf, size_t(iLen)));
    if (!IsNetStatusRequest(buf, size_t(iLen)))
        return true;
    std::vector<uint8_t> record;
    if (!ReadWholeFile(sim.strDir + "/status.bin", record))
        return true;
    sendto(sim.iReplyUdp, record.data(), record.size(), 0,
           reinterpret_cast<sockaddr*>(&peer), peerLen);
    return true;
}

void AcceptConnection(stNetSim& sim)
{
    const int iConn = accept4(sim.iListen, nullptr, nullptr, SOCK_CLOEXEC);
    if (iConn < 0)
        return;
    sim.listConns.push_back(iConn);
    AppendLine(sim.strDir + "/tcp.log", "accept");
    AppendLine(sim.strDir + "/events.log", "accept");
}

// Reads what a print connection has; closes it at its end. False when closed.
bool DrainConnection(stNetSim& sim, int iConn)
{
    char buf[65536] = {0};
    const ssize_t iLen = read(iConn, buf, sizeof(buf));
    if (iLen > 0) {
        AppendFile(sim.strDir + "/print.bin", buf, size_t(iLen));
        return true;
    }
    if (iLen < 0 && (errno == EINTR || errno == EAGAIN))
        return true;
    close(iConn);
    AppendLine(sim.strDir + "/tcp.log", "eof");
    return false;
}

// One round of the event loop.
void RunOnce(stNetSim& sim)
{
    const bool bDrain = FileExists(sim.strDir + "/drain");
    std::vector<pollfd> listFds = {{sim.iUdp, POLLIN, 0}, {sim.iListen, POLLIN, 0}};
    if (bDrain)
        for (int iConn : sim.listConns)
            listFds.push_back({iConn, POLLIN, 0});
    if (poll(listFds.data(), listFds.size(), c_iPollMs) <= 0)
        return;
    // Every datagram that came before a connection is taken is handled
    // first, as a printer works off what it has received in order: one
    // datagram a round would log a connection ahead of datagrams that were
    // waiting before it whenever the simulator had fallen behind.
    for (int i = 0; i < c_iMaxDatagramsPerRound && ServeDatagram(sim); ++i) {
    }
    if (listFds[1].revents & POLLIN)
        AcceptConnection(sim);
    std::vector<int> listKeep;
    for (size_t i = 2; i < listFds.size(); ++i)
        if (!listFds[i].revents || DrainConnection(sim, listFds[i].fd))
            listKeep.push_back(listFds[i].fd);
    if (bDrain)
        sim.listConns = listKeep;
}

bool WriteReady(const std::string& strDir)
{
    const std::string strTmp = strDir + "/ready.tmp";
    FILE* pFile = std::fopen(strTmp.c_str(), "wb");
    if (!pFile)
        return false;
    std::fputs("1\n", pFile);
    return std::fclose(pFile) == 0 && std::rename(strTmp.c_str(), (strDir + "/ready").c_str()) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    stNetSim sim;
    std::string strAddr;
    std::string strReplyFrom;
    bool bBadOption = argc % 2 == 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string strOpt = argv[i];
        if (strOpt == "--state") sim.strDir = argv[i + 1];
        else if (strOpt == "--addr") strAddr = argv[i + 1];
        else if (strOpt == "--reply-from") strReplyFrom = argv[i + 1];
        else bBadOption = true;
    }
    if (sim.strDir.empty() || strAddr.empty() || bBadOption) {
        std::fprintf(stderr, "usage: velqor-net-sim --state DIR --addr 127.0.0.X [--reply-from 127.0.0.Y]\n");
        return 2;
    }
    sim.iUdp = BoundSocket(SOCK_DGRAM, strAddr, c_iStatusPort);
    sim.iReplyUdp = strReplyFrom.empty() ? sim.iUdp : BoundSocket(SOCK_DGRAM, strReplyFrom, c_iStatusPort);
    sim.iListen = BoundSocket(SOCK_STREAM, strAddr, c_iPrintPort);
    if (sim.iUdp < 0 || sim.iReplyUdp < 0 || sim.iListen < 0 || listen(sim.iListen, 8) != 0) {
        std::fprintf(stderr, "velqor-net-sim: cannot bind %s: %s\n", strAddr.c_str(), std::strerror(errno));
        return 1;
    }
    struct sigaction act;
    std::memset(&act, 0, sizeof(act));
    act.sa_handler = OnStop;
    sigaction(SIGTERM, &act, nullptr);
    sigaction(SIGINT, &act, nullptr);
    signal(SIGPIPE, SIG_IGN);
    if (!WriteReady(sim.strDir))
        return 1;
    while (!s_bStop)
        RunOnce(sim);
    for (int iConn : sim.listConns)
        close(iConn);
    close(sim.iListen);
    if (sim.iReplyUdp != sim.iUdp)
        close(sim.iReplyUdp);
    close(sim.iUdp);
    return 0;
}
