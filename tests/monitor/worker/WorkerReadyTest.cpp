// A status worker in-process with a simulated network printer: an entry
// that is not ready when the worker first looks (the device manager marks
// it ready moments after it rebuilt the list) is queried as soon as it is
// ready, not a whole pass later.
#include "TrdGetPrinterStatus.h"

#include "NetSim.h"
#include "PrinterManager.h"
#include "StatusRecordBuilder.h"
#include "TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>
#include <thread>

using namespace velqortest;

namespace {

// Far below the 10 s pass of a printer not heard from yet, far above the
// worker's look every 100 ms plus the 2 s receive time-out of one query.
constexpr int c_iFirstQueryBoundMs = 6000;

stPrinterManager NetEntry(const QString& strAddr)
{
    stPrinterManager stEntry;
    stEntry.stInfo.strName = "KT210_NET";
    stEntry.stInfo.strModel = "Velqor KT-210";
    stEntry.stInfo.iConnectType = c_iConnectNet;
    stEntry.stInfo.strPort = strAddr;
    stEntry.stInfo.strURI = "socket://" + strAddr + ":9100";
    stEntry.stState.iPrinterStatus = c_iPrinterStatusNoContact;
    stEntry.bReady = false;
    return stEntry;
}

} // namespace

TEST(WorkerReady, EntryReadyLaterIsQueriedAtOnce)
{
    ASSERT_TRUE(QDir().mkpath(CfgDir()));
    const QString strAddr = "127.0.0.13";
    NetPrinterSim sim;
    ASSERT_TRUE(sim.Start(strAddr));
    ASSERT_TRUE(sim.SetStatusRecord(BuildStatusRecord(TypicalStatusRecord())));

    PrinterManagerList listPrinter;
    listPrinter.WithLock([&](QList<stPrinterManager>& list) { list.append(NetEntry(strAddr)); });
    TrdGetPrinterStatus worker;
    worker.Init(0, &listPrinter);
    // The loop itself on a plain thread: no event loop is needed to run it.
    std::thread thread([&worker] { worker.SlotTaskStart(); });

    // Long enough for the worker to find the entry not ready.
    QThread::msleep(500);
    EXPECT_EQ(sim.CountDatagrams(NetStatusRequest()), 0);
    listPrinter.WithLock([](QList<stPrinterManager>& list) { list[0].bReady = true; });
    QElapsedTimer timer;
    timer.start();
    const bool bQueried = WaitUntil([&] { return sim.CountDatagrams(NetStatusRequest()) >= 1; }, 15000, 20);
    const qint64 llMs = timer.elapsed();

    // The loop ends at an idle wait: with its entry gone it has only those.
    listPrinter.WithLock([](QList<stPrinterManager>& list) { list.clear(); });
    worker.RequestStop();
    thread.join();
    ASSERT_TRUE(bQueried);
    EXPECT_LT(llMs, c_iFirstQueryBoundMs);
}
