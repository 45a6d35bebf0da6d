#include "UtilTcpPeer.h"

#include <QFile>
#include <QUrl>

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <memory>

namespace {

// The kernel's TCP states of a connection being made, in use, or being
// closed (a backend that has sent all of its job shuts its sending side
// down and waits for the printer to finish).
constexpr unsigned c_uTcpStates = (1U << 1)    // established
                                  | (1U << 2)  // SYN sent
                                  | (1U << 4)  // FIN wait 1
                                  | (1U << 5)  // FIN wait 2
                                  | (1U << 8)  // close wait
                                  | (1U << 9)  // last ACK
                                  | (1U << 11); // closing

constexpr unsigned short c_usDefaultDataPort = 9100;
// A dump of a desktop's TCP sockets takes a few datagrams; more than this
// many means something else is going on.
constexpr int c_iMaxDatagrams = 256;
constexpr int c_iMaxProcLines = 65536;

struct stFdCloser
{
    void operator()(const int* piFd) const
    {
        close(*piFd);
        delete piFd;
    }
};
using FdPtr = std::unique_ptr<int, stFdCloser>;

FdPtr open_diag_socket()
{
    const int iFd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (iFd < 0)
        return FdPtr();
    timeval stTimeout{0, 500000};
    setsockopt(iFd, SOL_SOCKET, SO_RCVTIMEO, &stTimeout, sizeof(stTimeout));
    return FdPtr(new int(iFd));
}

bool send_dump_request(int iFd)
{
    struct
    {
        nlmsghdr stHeader;
        inet_diag_req_v2 stRequest;
    } stMsg = {};
    stMsg.stHeader.nlmsg_len = sizeof(stMsg);
    stMsg.stHeader.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    stMsg.stHeader.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    stMsg.stRequest.sdiag_family = AF_INET;
    stMsg.stRequest.sdiag_protocol = IPPROTO_TCP;
    stMsg.stRequest.idiag_states = c_uTcpStates;
    sockaddr_nl stKernel = {};
    stKernel.nl_family = AF_NETLINK;
    return sendto(iFd, &stMsg, sizeof(stMsg), 0, reinterpret_cast<sockaddr*>(&stKernel), sizeof(stKernel))
        == static_cast<ssize_t>(sizeof(stMsg));
}

// The kernel's answer over sock_diag; false when it cannot be asked.
bool diag_connections(const in_addr& stAddr, const QList<unsigned short>& listPorts,
                      QList<unsigned short>& listLocalPorts)
{
    const FdPtr ptrFd = open_diag_socket();
    if (!ptrFd || !send_dump_request(*ptrFd))
        return false;
    alignas(nlmsghdr) char szBuf[16384];
    for (int i = 0; i < c_iMaxDatagrams; ++i) {
        const ssize_t llLen = recv(*ptrFd, szBuf, sizeof(szBuf), 0);
        if (llLen <= 0)
            return false;
        size_t uOffset = 0;
        const size_t uLen = static_cast<size_t>(llLen);
        while (uOffset + sizeof(nlmsghdr) <= uLen) {
            const auto* pHeader = reinterpret_cast<const nlmsghdr*>(szBuf + uOffset);
            if (pHeader->nlmsg_len < sizeof(nlmsghdr) || pHeader->nlmsg_len > uLen - uOffset)
                break;
            if (pHeader->nlmsg_type == NLMSG_DONE)
                return true;
            if (pHeader->nlmsg_type == NLMSG_ERROR)
                return false;
            if (pHeader->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
                const auto* pDiag = static_cast<const inet_diag_msg*>(NLMSG_DATA(pHeader));
                // A socket no process holds any more (inode 0) is the rest of
                // a connection whose backend has ended.
                if (pDiag->idiag_inode != 0 && pDiag->id.idiag_dst[0] == stAddr.s_addr
                    && listPorts.contains(ntohs(pDiag->id.idiag_dport)))
                    listLocalPorts.append(ntohs(pDiag->id.idiag_sport));
            }
            uOffset += NLMSG_ALIGN(pHeader->nlmsg_len);
        }
    }
    return false;
}

// The same from /proc/net/tcp, where sock_diag is not to be had (an
// emulator that passes only some netlink protocols on); false when it
// cannot be read.
bool proc_connections(const in_addr& stAddr, const QList<unsigned short>& listPorts,
                      QList<unsigned short>& listLocalPorts)
{
    QFile file(QStringLiteral("/proc/net/tcp"));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    file.readLine(); // the column names
    for (int i = 0; i < c_iMaxProcLines && !file.atEnd(); ++i) {
        const QList<QByteArray> listFields = file.readLine().simplified().split(' ');
        if (listFields.size() < 10)
            continue;
        const QList<QByteArray> listLocal = listFields.at(1).split(':');
        const QList<QByteArray> listRemote = listFields.at(2).split(':');
        if (listLocal.size() != 2 || listRemote.size() != 2)
            continue;
        bool bOk = false;
        // The address is printed as the number its four bytes in memory make.
        const uint32_t uiRemote = listRemote.at(0).toUInt(&bOk, 16);
        const unsigned uState = listFields.at(3).toUInt(nullptr, 16);
        if (!bOk || uiRemote != stAddr.s_addr || uState >= 32 || (c_uTcpStates & (1U << uState)) == 0
            || listFields.at(9) == "0" || !listPorts.contains(listRemote.at(1).toUShort(nullptr, 16)))
            continue;
        listLocalPorts.append(listLocal.at(1).toUShort(nullptr, 16));
    }
    return true;
}

} // namespace

bool tcp_peer_connections(const QString& strAddr, const QList<unsigned short>& listPorts,
                          QList<unsigned short>& listLocalPorts)
{
    listLocalPorts.clear();
    in_addr stAddr = {};
    if (inet_pton(AF_INET, strAddr.toLatin1().constData(), &stAddr) != 1)
        return false;
    if (diag_connections(stAddr, listPorts, listLocalPorts))
        return true;
    listLocalPorts.clear();
    return proc_connections(stAddr, listPorts, listLocalPorts);
}

unsigned short tcp_data_port(const QString& strUri)
{
    const int iPort = QUrl(strUri).port(c_usDefaultDataPort);
    return iPort > 0 && iPort <= 0xFFFF ? static_cast<unsigned short>(iPort) : c_usDefaultDataPort;
}
