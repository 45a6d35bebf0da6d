/*
 * Runs velqor-usb-sim as a child process and talks to it through files in a temporary state
 * directory. Start passes the devices as options and waits for the ready file, whose text is the
 * testbed directory that ClientEnv, UseInThisProcess and ShareWithCupsBackend then hand to
 * clients. The test steers a device by writing files under its devN directory and checks it by
 * reading the logs there. Stop ends the child but keeps the directory, so the logs stay readable
 * until the next Start or the destructor.
 */
#include "UsbSim.h"

#include <QFile>
#include <QTextStream>

#include <cstdlib>

namespace velqortest {

namespace {

const int c_iStartTimeoutMs = 15000;
const int c_iUnplugTimeoutMs = 5000;
const char c_szPreload[] = "libumockdev-preload.so.0";
// The file in which the sandbox's usb backend wrapper looks for a testbed.
const char c_szBackendTestbedVar[] = "VELQOR_USB_BACKEND_TESTBED";

// Lines of a text file, without empty ones.
QStringList ReadLines(const QString& strPath)
{
    QStringList listLines;
    for (const QByteArray& line : ReadFileBytes(strPath).split('\n'))
        if (!line.trimmed().isEmpty())
            listLines << QString::fromLatin1(line.trimmed());
    return listLines;
}

} // namespace

// Builds the comma-separated text that ParseUsbDeviceOption reads back, so key names must match on
// both sides. The defaults give "vid=0x3f1c,pid=0x0210,outep=0x01,serial=ABC123". A serial with a
// comma would be cut into two items.
QString stUsbSimDevice::ToOption() const
{
    QStringList listItems;
    listItems << QString("vid=0x%1").arg(iVid, 4, 16, QChar('0'))
              << QString("pid=0x%1").arg(iPid, 4, 16, QChar('0'))
              << QString("outep=0x%1").arg(iOutEp, 2, 16, QChar('0'));
    if (bNoSerial)
        listItems << "noserial";
    else
        listItems << "serial=" + strSerial;
    if (bClaimFail)
        listItems << "claimfail";
    if (!bKernelDriver)
        listItems << "nodriver";
    if (iStallChunk > 0)
        listItems << QString("stall=%1").arg(iStallChunk);
    if (iShortChunk > 0)
        listItems << QString("short=%1").arg(iShortChunk);
    if (iHangChunk > 0)
        listItems << QString("hang=%1").arg(iHangChunk);
    if (bFaultOnce)
        listItems << "once";
    // Zero is a real limit here, unlike for the chunk numbers, and -1 is left out because
    // ParseNumber refuses negative values.
    if (iOpenLimit >= 0)
        listItems << QString("openlimit=%1").arg(iOpenLimit);
    if (iSlowMs > 0)
        listItems << QString("slow=%1").arg(iSlowMs);
    if (bHoldChunks)
        listItems << "hold";
    return listItems.join(',');
}

UsbPrinterSim::UsbPrinterSim() = default;

UsbPrinterSim::~UsbPrinterSim()
{
    Stop();
}

bool UsbPrinterSim::Start(const QList<stUsbSimDevice>& listDevices)
{
    // The old child has to end before the next line replaces m_pStateDir, which deletes the
    // directory it works in.
    Stop();
    m_pStateDir = std::make_unique<QTemporaryDir>("/tmp/velqor-usbsim.XXXXXX");
    if (!m_pStateDir->isValid())
        return false;
    QStringList args{"--state", m_pStateDir->path()};
    for (const stUsbSimDevice& dev : listDevices)
        args << "--device" << dev.ToOption();
    m_iDeviceCount = listDevices.size();
    if (!m_child.Start(BinPath("velqor-usb-sim"), args, {}, StateDir() + "/sim.log"))
        return false;
    const QString strReady = StateDir() + "/ready";
    // A child that exits early ends the wait at once instead of using up the 15 seconds, so the
    // ready file is checked again below.
    const bool bReady = WaitUntil([&] { return QFile::exists(strReady) || !m_child.IsRunning(); },
                                  c_iStartTimeoutMs);
    if (!bReady || !QFile::exists(strReady)) {
        m_child.Stop();
        return false;
    }
    m_strUmockdevDir = QString::fromLocal8Bit(ReadFileBytes(strReady).trimmed());
    return !m_strUmockdevDir.isEmpty();
}

void UsbPrinterSim::Stop()
{
    if (m_bSharedWithBackend) {
        // Withdrawn while the child still runs, so a backend starting now is not sent to a testbed
        // that is gone. The variable must still name the file ShareWithCupsBackend wrote.
        QFile::remove(qEnvironmentVariable(c_szBackendTestbedVar));
        m_bSharedWithBackend = false;
    }
    if (m_bInProcess) {
        unsetenv("UMOCKDEV_DIR");
        m_bInProcess = false;
    }
    m_child.Stop();
    m_strUmockdevDir.clear();
}

QStringList UsbPrinterSim::ClientEnv() const
{
    QString strPreload = QString::fromLocal8Bit(qgetenv("LD_PRELOAD"));
    // The preload goes in front of inherited entries: "libx.so" becomes
    // "libumockdev-preload.so.0:libx.so", while a list that already names it stays as it is.
    if (!strPreload.contains(c_szPreload))
        strPreload = strPreload.isEmpty() ? c_szPreload : QString(c_szPreload) + ":" + strPreload;
    return {"UMOCKDEV_DIR=" + m_strUmockdevDir, "LD_PRELOAD=" + strPreload};
}

bool UsbPrinterSim::UseInThisProcess()
{
    // The dynamic linker reads LD_PRELOAD at program start, so setting it now would come too late;
    // the preload has to be there already.
    if (m_strUmockdevDir.isEmpty() || !qgetenv("LD_PRELOAD").contains(c_szPreload))
        return false;
    // The preload looks UMOCKDEV_DIR up on every call it intercepts.
    setenv("UMOCKDEV_DIR", m_strUmockdevDir.toLocal8Bit().constData(), 1);
    m_bInProcess = true;
    return true;
}

bool UsbPrinterSim::ShareWithCupsBackend()
{
    const QString strFile = qEnvironmentVariable(c_szBackendTestbedVar);
    if (strFile.isEmpty() || m_strUmockdevDir.isEmpty())
        return false;
    // Under another name first: a backend may start at any time.
    const QString strTmp = strFile + ".new";
    if (!WriteFileBytes(strTmp, m_strUmockdevDir.toLocal8Bit() + "\n"))
        return false;
    // rename replaces the target in one step, so a reader finds the old or the new content
    // complete. The flag is set on success alone, which tells Stop whether there is a file to take
    // back.
    m_bSharedWithBackend =
        ::rename(strTmp.toLocal8Bit().constData(), strFile.toLocal8Bit().constData()) == 0;
    return m_bSharedWithBackend;
}

QString UsbPrinterSim::DeviceNode(int iDev) const
{
    return QString("/dev/bus/usb/001/%1").arg(iDev + 2, 3, 10, QChar('0'));
}

QString UsbPrinterSim::StateDir() const
{
    return m_pStateDir ? m_pStateDir->path() : QString();
}

QString UsbPrinterSim::DevFile(int iDev, const QString& strName) const
{
    return QString("%1/dev%2/%3").arg(StateDir()).arg(iDev).arg(strName);
}

// An empty record still leaves a file, which is not the same as ClearStatusRecord: AnswerControl
// returns no data for the first and EPIPE for the second.
bool UsbPrinterSim::SetStatusRecord(int iDev, const QByteArray& record)
{
    // Written under another name first: the simulator may read at any time.
    const QString strTmp = DevFile(iDev, "status.bin.new");
    if (!WriteFileBytes(strTmp, record))
        return false;
    return ::rename(strTmp.toLocal8Bit().constData(),
                    DevFile(iDev, "status.bin").toLocal8Bit().constData()) == 0;
}

bool UsbPrinterSim::TakeChunk(int iDev, int iSession, int iChunk)
{
    // Under another name first: the simulator reads it at any time.
    const QString strTmp = DevFile(iDev, "take.new");
    if (!WriteFileBytes(strTmp, QString("%1 %2\n").arg(iSession).arg(iChunk).toLatin1()))
        return false;
    return ::rename(strTmp.toLocal8Bit().constData(), DevFile(iDev, "take").toLocal8Bit().constData()) == 0;
}

bool UsbPrinterSim::ClearStatusRecord(int iDev)
{
    const QString strPath = DevFile(iDev, "status.bin");
    return !QFile::exists(strPath) || QFile::remove(strPath);
}

QStringList UsbPrinterSim::ControlLog(int iDev) const
{
    return ReadLines(DevFile(iDev, "control.log"));
}

int UsbPrinterSim::CountControlRequests(int iDev, int iRequestType, int iRequest) const
{
    // FormatControlLine prints the same two-digit lower-case hex, so 0xA1 and 0x33 give the prefix
    // "a1 33 ".
    const QString strPrefix = QString("%1 %2 ").arg(iRequestType, 2, 16, QChar('0'))
                                  .arg(iRequest, 2, 16, QChar('0'));
    int iCount = 0;
    for (const QString& strLine : ControlLog(iDev))
        if (strLine.startsWith(strPrefix))
            ++iCount;
    return iCount;
}

QByteArray UsbPrinterSim::BulkData(int iDev) const
{
    return ReadFileBytes(DevFile(iDev, "bulk.bin"));
}

QList<int> UsbPrinterSim::BulkChunkSizes(int iDev) const
{
    QList<int> listSizes;
    for (const QString& strLine : ReadLines(DevFile(iDev, "bulk.log")))
        listSizes << strLine.toInt();
    return listSizes;
}

QStringList UsbPrinterSim::TrafficLog(int iDev) const
{
    return ReadLines(DevFile(iDev, "traffic.log"));
}

QStringList UsbPrinterSim::EventLog(int iDev) const
{
    return ReadLines(DevFile(iDev, "events.log"));
}

bool UsbPrinterSim::Unplug(int iDev)
{
    // An index outside the started list is refused before a file is written or a wait begins.
    // False can also mean that the gone file did not appear within 5 seconds.
    if (iDev < 0 || iDev >= m_iDeviceCount || !WriteFileBytes(DevFile(iDev, "unplug"), "1\n"))
        return false;
    const QString strGone = DevFile(iDev, "gone");
    return WaitUntil([&] { return QFile::exists(strGone); }, c_iUnplugTimeoutMs, 10);
}

bool UsbPrinterSim::Replug(int iDev)
{
    if (iDev < 0 || iDev >= m_iDeviceCount || !WriteFileBytes(DevFile(iDev, "replug"), "1\n"))
        return false;
    const QString strBack = DevFile(iDev, "back");
    return WaitUntil([&] { return QFile::exists(strBack); }, c_iUnplugTimeoutMs, 10);
}

} // namespace velqortest
