// The USB setups of bench/cancel-race, inside the sandbox (private cupsd
// whose own usb backend prints to the emulated printer, --usb-backend, and,
// when DBUS_SYSTEM_BUS_ADDRESS is set, a private system bus): the real
// printer-monitor watching an emulated USB printer that takes no data (each
// job's backend claims it, sends its first bulk transfer and stays on it),
// N trials of "the printing job is cancelled while another waits behind
// it", then N of "the printing job is cancelled with nothing behind it".
// For each trial it notes when `cancel` returned (cupsd has processed the
// cancel), when the printer got the cancel request (class request 0x34) and
// when the next job's first bulk transfer came, polling the simulator's
// traffic log every millisecond.
//
//   bench_cancel_race_usb N LABEL [MONITOR_ENV...]
//
// With VELQOR_RACE_DEBUG=1 it prints, per trial, the printer's traffic and
// claim events after the cancel and what lpstat then lists.
#include "CancelRaceTrials.h"
#include "StatusRecordBuilder.h"
#include "TestSupport.h"
#include "UsbSim.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>

using namespace velqortest;
using namespace cancelrace;

namespace {

const QString c_strQueue = "KT210_USB";
const QString c_strCancel = "control a1 34 0000 0000 03f9";
constexpr int c_iWaitMs = 40000;

// Position of the first bulk transfer in listTraffic, -1 when none.
int FirstBulk(const QStringList& listTraffic)
{
    for (int i = 0; i < listTraffic.size(); ++i)
        if (listTraffic.at(i).startsWith("bulk "))
            return i;
    return -1;
}

class UsbRace
{
public:
    bool Start(const QStringList& listEnv)
    {
        stUsbSimDevice stDevice;
        stDevice.bHoldChunks = true;
        if (!m_dirTmp.isValid() || !m_sim.Start({stDevice}) || !m_sim.ShareWithCupsBackend())
            return false;
        stStatusRecord st = TypicalStatusRecord();
        st.ucStatusCode = 0;
        m_sim.SetStatusRecord(0, BuildUsbStatusReply(st));
        const QString strPpd = MakePpd(m_dirTmp.path(), "Velqor KT-210");
        QDir().mkpath(CfgDir());
        if (!AddQueue(c_strQueue, "usb://Velqor/KT-210?serial=ABC123", strPpd))
            return false;
        WriteFileBytes(m_dirTmp.filePath("job.bin"), QByteArray(4096, 'u'));
        if (!m_monitor.Start(BinPath("printer-monitor"), {}, listEnv + m_sim.ClientEnv(),
                             m_dirTmp.filePath("monitor.log")))
            return false;
        return WaitUntil([] { return QFile::exists(CfgDir() + c_strQueue + ".dat"); }, c_iWaitMs, 50);
    }

    // One trial; bBehind puts a second job behind the cancelled one.
    stTrial Run(bool bBehind, int iPauseMs)
    {
        stTrial st;
        const int iBefore = m_sim.TrafficLog(0).size();
        const QString strFirst = PrintRawJob(c_strQueue, m_dirTmp.filePath("job.bin"));
        if (bBehind)
            PrintRawJob(c_strQueue, m_dirTmp.filePath("job.bin"));
        WaitUntil([&] { return FirstBulk(m_sim.TrafficLog(0).mid(iBefore)) >= 0; }, c_iWaitMs, 5);
        QThread::msleep(static_cast<unsigned long>(iPauseMs));
        const int iFrom = m_sim.TrafficLog(0).size();
        RunCommand("cancel", {strFirst});
        const Clock::time_point t0 = Clock::now();
        Clock::time_point tCancel, tData;
        bool bData = false;
        const Clock::time_point tEnd = t0 + std::chrono::milliseconds(1500);
        while (Clock::now() < tEnd) {
            const QStringList list = m_sim.TrafficLog(0).mid(iFrom);
            const Clock::time_point tNow = Clock::now();
            const int iCancel = list.indexOf(c_strCancel);
            const int iData = FirstBulk(list);
            if (!st.bCancel && iCancel >= 0) {
                st.bCancel = true;
                tCancel = tNow;
                st.bStray = iData >= 0 && iData < iCancel;
            }
            if (!bData && iData >= 0) {
                bData = true;
                tData = tNow;
            }
            QThread::usleep(1000);
        }
        if (qEnvironmentVariableIntValue("VELQOR_RACE_DEBUG") == 1)
            std::fprintf(stderr, "trial %s: traffic %s | events %s | jobs %s\n", bBehind ? "behind" : "alone",
                         qPrintable(m_sim.TrafficLog(0).mid(iFrom).join(", ")),
                         qPrintable(m_sim.EventLog(0).mid(m_iEvents).join(", ")),
                         RunCommand("lpstat", {"-l", "-o", c_strQueue}).out.simplified().constData());
        m_iEvents = m_sim.EventLog(0).size();
        NoteTimes(st, t0, tCancel, bData, tData);
        EmptyQueue(c_strQueue);
        return st;
    }

    void Stop()
    {
        m_monitor.Stop();
        m_sim.Stop();
    }

private:
    QTemporaryDir m_dirTmp;
    UsbPrinterSim m_sim; // outlives the service and the backends that use it
    ChildProcess m_monitor;
    int m_iEvents = 0;
};

} // namespace

int main(int argc, char* argv[])
{
    return RunTrials<UsbRace>(argc, argv, "cancel-race: USB set-up failed");
}
