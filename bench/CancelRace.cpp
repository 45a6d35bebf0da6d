// One setup of bench/cancel-race, inside the sandbox (private cupsd and, when
// DBUS_SYSTEM_BUS_ADDRESS is set, a private system bus): the real
// printer-monitor watching a simulated network printer, N trials of "the
// printing job is cancelled while another waits behind it", then N of "the
// printing job is cancelled with nothing behind it". For each trial it
// notes when `cancel` returned (cupsd has processed the cancel), when the
// printer got the cancel datagram and when it accepted the next job's
// connection, polling the simulator's log every millisecond.
//
//   bench_cancel_race N LABEL [MONITOR_ENV...]
//
// With VELQOR_RACE_PROBE=1 it also asks cupsd for the queue's printer-state,
// printer-state-reasons and printer-state-message about every half
// millisecond after each cancel with a job behind, and prints, per trial,
// how these changed up to the next job's connection (times in ms after
// `cancel` returned): what cupsd shows of the next job's backend.
#include "NetSim.h"
#include "CancelRaceTrials.h"
#include "StatusRecordBuilder.h"
#include "TestSupport.h"
#include "UtilCupsClient.h"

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

const QString c_strQueue = "KT210_NET";
const QByteArray c_baCancelEvent = "udp " + NetCancelDatagram().toHex();

class Race
{
public:
    bool Start(const QStringList& listEnv)
    {
        if (!m_dirTmp.isValid() || !m_sim.Start("127.0.0.41"))
            return false;
        stStatusRecord st = TypicalStatusRecord();
        st.ucStatusCode = 0;
        m_sim.SetStatusRecord(BuildStatusRecord(st));
        const QString strPpd = MakePpd(m_dirTmp.path(), "Velqor KT-210");
        QDir().mkpath(CfgDir());
        if (!AddQueue(c_strQueue, "socket://127.0.0.41:9100", strPpd))
            return false;
        WriteFileBytes(m_dirTmp.filePath("job.bin"), QByteArray(4096, 'x'));
        if (!m_monitor.Start(BinPath("printer-monitor"), {}, listEnv, m_dirTmp.filePath("monitor.log")))
            return false;
        return WaitUntil([] { return QFile::exists(CfgDir() + c_strQueue + ".dat"); }, 40000, 50);
    }

    // One trial; bBehind puts a second job behind the cancelled one.
    stTrial Run(bool bBehind, int iPauseMs)
    {
        stTrial st;
        const int iAccepts = m_sim.Connections();
        const QString strFirst = PrintRawJob(c_strQueue, m_dirTmp.filePath("job.bin"));
        const QString strSecond = bBehind ? PrintRawJob(c_strQueue, m_dirTmp.filePath("job.bin")) : QString();
        WaitUntil([&] { return m_sim.Connections() > iAccepts; }, 40000, 5);
        const int iQueries = m_sim.CountDatagrams(NetStatusRequest());
        WaitUntil([&] { return m_sim.CountDatagrams(NetStatusRequest()) > iQueries; }, 40000, 5);
        QThread::msleep(static_cast<unsigned long>(iPauseMs));
        const int iFrom = m_sim.Events().size();
        RunCommand("cancel", {strFirst});
        const Clock::time_point t0 = Clock::now();
        Clock::time_point tCancel, tAccept;
        bool bAccept = false;
        const Clock::time_point tEnd = t0 + std::chrono::milliseconds(1500);
        QString strLastShown;
        QStringList listTimeline;
        while (Clock::now() < tEnd) {
            if (m_bProbe && bBehind && !bAccept) {
                stCupsPrinterProgress stProgress;
                m_cupsProbe.GetPrinterProgress(c_strQueue, stProgress);
                const QString strShown = QString("%1 [%2] '%3'").arg(stProgress.iState)
                                             .arg(stProgress.listReasons.join(','), stProgress.strMessage);
                if (strShown != strLastShown)
                    listTimeline << QString("%1: %2").arg(MsSince(t0, Clock::now()), 0, 'f', 1).arg(strShown);
                strLastShown = strShown;
            }
            const QList<QByteArray> list = m_sim.Events().mid(iFrom);
            const Clock::time_point tNow = Clock::now();
            if (!st.bCancel && list.contains(c_baCancelEvent)) {
                st.bCancel = true;
                tCancel = tNow;
                st.bStray = list.indexOf("accept") >= 0 && list.indexOf("accept") < list.indexOf(c_baCancelEvent);
            }
            if (!bAccept && list.contains("accept")) {
                bAccept = true;
                tAccept = tNow;
            }
            QThread::usleep(m_bProbe && bBehind && !bAccept ? 200 : 1000);
        }
        if (m_bProbe && bBehind) {
            listTimeline << QString("%1: next job's connection accepted").arg(bAccept ? MsSince(t0, tAccept) : -1, 0, 'f', 1);
            std::printf("probe: %s\n", qPrintable(listTimeline.join(" | ")));
        }
        NoteTimes(st, t0, tCancel, bAccept, tAccept);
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
    NetPrinterSim m_sim;
    ChildProcess m_monitor;
    UtilCupsClient m_cupsProbe{3000};
    const bool m_bProbe = qEnvironmentVariableIntValue("VELQOR_RACE_PROBE") == 1;
};

} // namespace

int main(int argc, char* argv[])
{
    return RunTrials<Race>(argc, argv, "cancel-race: set-up failed");
}
