#pragma once

#include <QList>
#include <QString>

// Whether this host has a TCP connection to a printer's data port.
enum enTcpPeer
{
    enTcpPeerNone,      // no connection to that address and port, or none being made
    enTcpPeerConnected, // one is made or being made (SYN sent, or established)
    enTcpPeerUnknown,   // the kernel could not be asked
};

// Asks the kernel (sock_diag over netlink, so no /proc is needed) for the
// TCP connections of this network namespace that are being made or are
// established towards strAddr (dotted IPv4) on one of listPorts.
enTcpPeer tcp_peer_connection(const QString& strAddr, const QList<unsigned short>& listPorts);

// The TCP port a network queue's device URI sends its jobs to
// ("socket://host:port", 9100 when the URI gives none).
unsigned short tcp_data_port(const QString& strUri);
