#pragma once

// Test-side handle on velqor-net-sim: a network printer on a loopback
// address with the UDP status port 9300 and a raw print port 9100.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTemporaryDir>

#include <memory>

#include "TestSupport.h"

namespace velqortest {

// The 15-byte status request and the 8-byte cancel datagram of port 9300.
QByteArray NetStatusRequest();
QByteArray NetCancelDatagram();

class NetPrinterSim
{
public:
    NetPrinterSim();
    ~NetPrinterSim();
    NetPrinterSim(const NetPrinterSim&) = delete;
    NetPrinterSim& operator=(const NetPrinterSim&) = delete;

    // Starts the printer on strAddr (any 127.x.y.z); with strReplyFrom the
    // status answer is sent from that address instead. Waits (bounded)
    // until both ports listen.
    bool Start(const QString& strAddr, const QString& strReplyFrom = QString());
    void Stop();
    QString Address() const { return m_strAddr; }

    // The answer to the status request; re-read for every request.
    // Cleared: requests get no answer.
    bool SetStatusRecord(const QByteArray& record);
    bool ClearStatusRecord();

    // Every datagram received on port 9300, in order.
    QList<QByteArray> Datagrams() const;
    int CountDatagrams(const QByteArray& payload) const;

    // Port 9100 accepts connections but reads nothing until Drain(): a
    // raw CUPS job to socket://addr:9100 stays "printing". After Drain()
    // it reads everything and closes each connection at its end.
    bool Drain();
    // Bytes read from port 9100 so far, and connections accepted so far.
    QByteArray PrintedData() const;
    int Connections() const;
    // Datagrams and accepted print connections in the order they came:
    // "udp <hex of the datagram>" or "accept".
    QList<QByteArray> Events() const;

    QString StateDir() const;

private:
    std::unique_ptr<QTemporaryDir> m_pStateDir;
    ChildProcess m_child;
    QString m_strAddr;
};

} // namespace velqortest
