/*
 * Runs the simulated printer as a child process and exchanges state with it through files in a
 * temporary directory. Start() creates that directory and waits for the child's ready file, so the
 * other calls need a successful Start() first. The setters write files the child looks up again
 * while it runs, and the getters parse logs it appends to. Those logs can lag behind the traffic,
 * so callers poll for an expected entry.
 */
#include "NetSim.h"

#include "NetSimProtocol.h"

#include <QFile>

#include <cstdio>

namespace velqortest {

namespace {

const int c_iStartTimeoutMs = 10000;

} // namespace

QByteArray NetStatusRequest()
{
    return QByteArray(reinterpret_cast<const char*>(c_ucNetStatusRequest),
                      int(sizeof(c_ucNetStatusRequest)));
}

QByteArray NetCancelDatagram()
{
    return QByteArray(reinterpret_cast<const char*>(c_ucNetCancel), int(sizeof(c_ucNetCancel)));
}

NetPrinterSim::NetPrinterSim() = default;

NetPrinterSim::~NetPrinterSim()
{
    Stop();
}

bool NetPrinterSim::Start(const QString& strAddr, const QString& strReplyFrom)
{
    // The old child must be gone before its directory is replaced, since assigning the pointer
    // deletes the former one. A new directory also means no ready, drain or status.bin file
    // carries over.
    Stop();
    m_pStateDir = std::make_unique<QTemporaryDir>("/tmp/velqor-netsim.XXXXXX");
    if (!m_pStateDir->isValid())
        return false;
    m_strAddr = strAddr;
    QStringList args{"--state", StateDir(), "--addr", strAddr};
    if (!strReplyFrom.isEmpty())
        args << "--reply-from" << strReplyFrom;
    if (!m_child.Start(BinPath("velqor-net-sim"), args, {}, StateDir() + "/sim.log"))
        return false;
    const QString strReady = StateDir() + "/ready";
    // A child that exits early, say after a failed bind, ends the wait at once; the ready file
    // alone then decides the result.
    WaitUntil([&] { return QFile::exists(strReady) || !m_child.IsRunning(); }, c_iStartTimeoutMs);
    if (!QFile::exists(strReady)) {
        m_child.Stop();
        return false;
    }
    return true;
}

void NetPrinterSim::Stop()
{
    // The directory stays, so the logs can still be read after a stop.
    m_child.Stop();
}

QString NetPrinterSim::StateDir() const
{
    return m_pStateDir ? m_pStateDir->path() : QString();
}

bool NetPrinterSim::SetStatusRecord(const QByteArray& record)
{
    // Written under another name first: the simulator may read at any time.
    const QString strTmp = StateDir() + "/status.bin.new";
    if (!WriteFileBytes(strTmp, record))
        return false;
    // rename() replaces an existing status.bin in one step, whereas QFile::rename() refuses if the
    // target exists.
    return std::rename(strTmp.toLocal8Bit().constData(),
                       (StateDir() + "/status.bin").toLocal8Bit().constData()) == 0;
}

bool NetPrinterSim::ClearStatusRecord()
{
    const QString strPath = StateDir() + "/status.bin";
    return !QFile::exists(strPath) || QFile::remove(strPath);
}

QList<QByteArray> NetPrinterSim::Datagrams() const
{
    QList<QByteArray> listDatagrams;
    for (const QByteArray& line : ReadFileBytes(StateDir() + "/datagrams.log").split('\n'))
        if (!line.isEmpty())
            listDatagrams << QByteArray::fromHex(line);
    return listDatagrams;
}

int NetPrinterSim::CountDatagrams(const QByteArray& payload) const
{
    return Datagrams().count(payload);
}

bool NetPrinterSim::Drain()
{
    return WriteFileBytes(StateDir() + "/drain", "1\n");
}

QByteArray NetPrinterSim::PrintedData() const
{
    return ReadFileBytes(StateDir() + "/print.bin");
}

QList<QByteArray> NetPrinterSim::Events() const
{
    QList<QByteArray> listEvents;
    for (const QByteArray& line : ReadFileBytes(StateDir() + "/events.log").split('\n'))
        if (!line.isEmpty())
            listEvents << line;
    return listEvents;
}

int NetPrinterSim::Connections() const
{
    // tcp.log also gets an "eof" line per closed connection, so closed connections stay in this
    // count.
    return ReadFileBytes(StateDir() + "/tcp.log").count("accept");
}

} // namespace velqortest
