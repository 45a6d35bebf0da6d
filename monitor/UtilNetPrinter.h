#pragma once

#include <QString>

#include <functional>

// UDP port of a network printer: status query and job cancel.
constexpr unsigned short c_usPrinterUdpPort = 9300;

// Sends the status request to strAddr (dotted IPv4) and waits up to 2 s for a
// datagram from that address; any other sender is ignored. pBuf (iBufSize
// bytes, zero-filled here) gets the reply and *piRecvLen its length.
// 0 replied; -1 empty or not a dotted IPv4 address (nothing sent); -2 socket;
// -3 request not sent whole; -4 receive time-out not set; -5 no reply.
int net_status_query(const QString& strAddr, unsigned char* pBuf, int iBufSize, int* piRecvLen);

// Sends the 8-byte job cancel datagram to strAddr; no answer is awaited.
// fnMaySend, when given, is the last word: it is asked with the socket
// already open, and only the send itself follows its yes.
// 0 sent; -1 empty or not a dotted IPv4 address; -2 socket; -3 not sent
// whole; -4 fnMaySend said no (nothing sent).
int net_send_cancel(const QString& strAddr, const std::function<bool()>& fnMaySend = {});
