#include "UtilNetPrinter.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

const unsigned char c_ucStatusRequest[15] = {0xA5, 0x00, 0x0C, 0x50, 0xE0, 0x74, 0x08, 0x03,
                                             0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
// The setup fields of the USB cancel request, in USB byte order.
const unsigned char c_ucCancelDatagram[8] = {0xA1, 0x34, 0x00, 0x00, 0x00, 0x00, 0xF9, 0x03};
constexpr auto c_replyWait = std::chrono::seconds(2);

using SteadyClock = std::chrono::steady_clock;

// Printer address from its dotted form; false for anything else, so nothing
// is ever sent to an address the text did not name.
bool printer_address(const QString& strAddr, sockaddr_in& stAddr)
{
    std::memset(&stAddr, 0, sizeof(stAddr));
    stAddr.sin_family = AF_INET;
    stAddr.sin_port = htons(c_usPrinterUdpPort);
    return !strAddr.isEmpty() && inet_pton(AF_INET, strAddr.toLatin1().constData(), &stAddr.sin_addr) == 1;
}

// Sets the socket's receive time-out to what is left until the deadline.
bool set_receive_timeout(int iSocket, SteadyClock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - SteadyClock::now());
    const long lLeftUs = left.count() > 0 ? static_cast<long>(left.count()) : 1;
    timeval stTimeout = {};
    stTimeout.tv_sec = lLeftUs / 1000000;
    stTimeout.tv_usec = lLeftUs % 1000000;
    return setsockopt(iSocket, SOL_SOCKET, SO_RCVTIMEO, &stTimeout, sizeof(stTimeout)) == 0;
}

// Receives until a datagram from the printer arrives or the deadline passes;
// its length, or -1.
int receive_from_printer(int iSocket, const sockaddr_in& stPrinter, unsigned char* pBuf, int iBufSize,
                         SteadyClock::time_point deadline)
{
    while (SteadyClock::now() < deadline) {
        sockaddr_in stFrom = {};
        socklen_t uiFromLen = sizeof(stFrom);
        std::memset(pBuf, 0, static_cast<size_t>(iBufSize));
        const ssize_t lRecv = recvfrom(iSocket, pBuf, static_cast<size_t>(iBufSize), 0,
                                       reinterpret_cast<sockaddr*>(&stFrom), &uiFromLen);
        // Another thread's child ending (SIGCHLD) interrupts the wait; go on waiting.
        if (lRecv < 0 && errno != EINTR)
            return -1; // time-out (or a socket error): no reply
        if (lRecv >= 0 && stFrom.sin_family == AF_INET && stFrom.sin_addr.s_addr == stPrinter.sin_addr.s_addr)
            return static_cast<int>(lRecv);
        if (!set_receive_timeout(iSocket, deadline))
            return -1;
    }
    return -1;
}

// Sends the request and waits for the printer's reply on an open socket.
int query_on_socket(int iSocket, const sockaddr_in& stPrinter, unsigned char* pBuf, int iBufSize,
                    int* piRecvLen)
{
    const ssize_t lSent = sendto(iSocket, c_ucStatusRequest, sizeof(c_ucStatusRequest), 0,
                                 reinterpret_cast<const sockaddr*>(&stPrinter), sizeof(stPrinter));
    if (lSent < static_cast<ssize_t>(sizeof(c_ucStatusRequest)))
        return -3;
    const SteadyClock::time_point deadline = SteadyClock::now() + c_replyWait;
    if (!set_receive_timeout(iSocket, deadline))
        return -4;
    *piRecvLen = receive_from_printer(iSocket, stPrinter, pBuf, iBufSize, deadline);
    return *piRecvLen > 7 ? 0 : -5;
}

// Resolves the printer's address and opens a UDP socket: the socket, or −1
// for an address that is not dotted IPv4, −2 when no socket could be opened.
int open_printer_socket(const QString& strAddr, sockaddr_in& stPrinter)
{
    if (!printer_address(strAddr, stPrinter))
        return -1;
    const int iSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    return iSocket < 0 ? -2 : iSocket;
}

} // namespace

// Status request to the printer and its reply.
int net_status_query(const QString& strAddr, unsigned char* pBuf, int iBufSize, int* piRecvLen)
{
    *piRecvLen = 0;
    sockaddr_in stPrinter;
    const int iSocket = open_printer_socket(strAddr, stPrinter);
    if (iSocket < 0)
        return iSocket;
    const int iRet = query_on_socket(iSocket, stPrinter, pBuf, iBufSize, piRecvLen);
    close(iSocket);
    return iRet;
}

// The cancel datagram to the printer; fnMaySend is asked once the socket
// is open, right before the datagram leaves.
int net_send_cancel(const QString& strAddr, const std::function<bool()>& fnMaySend)
{
    sockaddr_in stPrinter;
    const int iSocket = open_printer_socket(strAddr, stPrinter);
    if (iSocket < 0)
        return iSocket;
    if (fnMaySend && !fnMaySend()) {
        close(iSocket);
        return -4;
    }
    const ssize_t lSent = sendto(iSocket, c_ucCancelDatagram, sizeof(c_ucCancelDatagram), 0,
                                 reinterpret_cast<const sockaddr*>(&stPrinter), sizeof(stPrinter));
    close(iSocket);
    return lSent < static_cast<ssize_t>(sizeof(c_ucCancelDatagram)) ? -3 : 0;
}
