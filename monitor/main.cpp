// printer-monitor: the status service. Follows the CUPS queues of the
// supported models and keeps one status worker per printer.
#include "InstallPaths.h"
#include "PrinterManager.h"
#include "TrdCupsEvents.h"
#include "TrdDeviceManage.h"
#include "UtilCommandLine.h"
#include "UtilCupsClient.h"
#include "UtilInstanceLock.h"
#include "UtilLog.h"
#include "UtilSafeFile.h"

#include <QCoreApplication>
#include <QThread>

#include <csignal>
#include <pthread.h>
#include <sys/stat.h>
#include <thread>

const char c_szLogPrefix[] = "log_srv";

// What `printer-monitor --help` prints.
static const char c_szHelp[] =
    "Usage: printer-monitor\n"
    "Status service of the Velqor printer package. Follows the CUPS queues of\n"
    "the Velqor printers, keeps each printer's status in\n"
    VELQOR_CFG_DIR "<queue>.dat and passes a job\n"
    "cancelled in CUPS on to the printer. It runs as root until it is stopped\n"
    "(systemd starts it: velqor-printer-monitor.service) and leaves at once\n"
    "when another instance runs.\n"
    "It takes no options; any other argument is ignored.\n"
    "\n"
    "  --help     print this help and exit\n"
    "  --version  print the version and exit\n";

// True when another instance of the service is already running: it holds
// the single-instance lock. A process of another user cannot hold it, so
// no one but root can make the service leave. When no lock file can be
// used at all the service runs, as it would without a check.
bool CheckIsRunning()
{
    const enInstanceLock enLock = TakeInstanceLock(c_szInstanceLockFile);
    if (enLock == enInstanceLockUnavailable)
        LOG_WRITE("single-instance lock %s unavailable, starting anyway", c_szInstanceLockFile);
    return enLock == enInstanceLockHeld;
}

// Stems of the service's unique files in cfg/ (written under a temporary
// name, then renamed): the printer list, the heartbeat, the status files.
static bool is_service_file_stem(const QByteArray& baStem)
{
    return baStem == "printerlist.ini" || baStem == "service.hb" || baStem.endsWith(".dat");
}

// The signals that end the service. They are blocked in every thread; one
// thread waits for them, cancels the event listener's subscription on a
// connection of its own (so none is left behind in cupsd) and then ends
// the process as the signal itself would have. A subscription the listener
// is making at that very moment is found and cancelled at the next start.
// How long the stop may wait for cupsd to cancel the subscription.
constexpr int c_iStopCupsLimitMs = 2000;

static sigset_t StopSignals()
{
    sigset_t setStop;
    sigemptyset(&setStop);
    sigaddset(&setStop, SIGTERM);
    sigaddset(&setStop, SIGINT);
    return setStop;
}

static void WaitForStopSignal(const TrdCupsEvents* pEvents)
{
    const sigset_t setStop = StopSignals();
    int iSignal = 0;
    if (sigwait(&setStop, &iSignal) != 0)
        return;
    const int iSubId = pEvents->SubscriptionId();
    if (iSubId > 0)
        UtilCupsClient(c_iStopCupsLimitMs).CancelSubscription(iSubId);
    signal(iSignal, SIG_DFL);
    pthread_sigmask(SIG_UNBLOCK, &setStop, nullptr);
    raise(iSignal);
}

int main(int argc, char* argv[])
{
    // Answered before anything else runs: the service itself starts nothing.
    if (AnswerHelpOrVersion(argc, argv, "printer-monitor", c_szHelp))
        return 0;
    // Files and directories get the modes the service gives them, whatever
    // umask it was started with.
    umask(022);
    const sigset_t setStop = StopSignals();
    pthread_sigmask(SIG_BLOCK, &setStop, nullptr); // before any thread starts
    QCoreApplication app(argc, argv);
    MakeTrustedDir(VELQOR_INSTALL_DIR);
    if (CheckIsRunning())
        return 0;
    LOG_WRITE("Start service, enable log");
    // What a killed or crashed instance was writing: no other instance
    // writes there while this one holds the lock.
    if (HoldsInstanceLock())
        SweepUniqueFiles(VELQOR_CFG_DIR, is_service_file_stem);

    // The shared list and the device manager live as long as the process;
    // both go before the application object.
    PrinterManagerList listPrinter;
    TrdDeviceManage deviceManage;
    // cupsd's events, heard in a thread with an event loop of its own (the
    // main thread never enters one), wake the worker of the queue they
    // concern and start a device manager pass when queues come or go.
    stCupsEventHooks stHooks;
    stHooks.fnQueueEvent = [&deviceManage](const QString& strQueue, int iCanceledJob) {
        deviceManage.WakeQueueWorkers(strQueue, iCanceledJob);
    };
    stHooks.fnQueueSetEvent = [&deviceManage] { deviceManage.RequestPass(); };
    stHooks.fnFlowChanged = [&deviceManage] { deviceManage.WakeAllWorkers(); };
    TrdCupsEvents cupsEvents(stHooks);
    deviceManage.Init(&listPrinter, cupsEvents.EventsFlowingFlag());
    QThread threadEvents;
    cupsEvents.moveToThread(&threadEvents);
    threadEvents.start();
    QMetaObject::invokeMethod(&cupsEvents, "SlotStart", Qt::QueuedConnection);
    std::thread(WaitForStopSignal, &cupsEvents).detach();
    // Runs the device manager's loop on this thread; it returns only after
    // a stop request, which the service never makes.
    deviceManage.SlotTaskStart();
    return app.exec();
}
