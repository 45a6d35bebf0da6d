#pragma once

#include <QList>
#include <QString>

// Asks the kernel (sock_diag over netlink, so no /proc is needed) for the
// TCP connections of this network namespace towards strAddr (dotted IPv4)
// on one of listPorts that a process still holds (being made, in use, or
// being closed; not the remains of one whose process has ended);
// listLocalPorts gets their local ports. False when the kernel could not be
// asked (or strAddr is no dotted IPv4 address).
bool tcp_peer_connections(const QString& strAddr, const QList<unsigned short>& listPorts,
                          QList<unsigned short>& listLocalPorts);

// The TCP port a network queue's device URI sends its jobs to
// ("socket://host:port", 9100 when the URI gives none).
unsigned short tcp_data_port(const QString& strUri);
