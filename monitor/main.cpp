// printer-monitor: the status service. Follows the CUPS queues of the
// supported models and keeps one status worker per printer.
#include "InstallPaths.h"
#include "PrinterManager.h"
#include "TrdDeviceManage.h"
#include "UtilCommand.h"
#include "UtilCommandLine.h"
#include "UtilLog.h"
#include "UtilPath.h"
#include "UtilProcessList.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QIODevice>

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

// True when another instance of the service is already running.
bool CheckIsRunning()
{
    MakePathExist(VELQOR_TEMP_DIR);
    const QString strScratch = QString(VELQOR_TEMP_DIR) + "pslist."
        + QDateTime::currentDateTime().toString("yyyyMMddhhmmss");
    const QString strName = CutProcessName(QCoreApplication::applicationName());

    // ps runs without a shell and writes its listing into the scratch file;
    // only the lines that mention the name (case-sensitive) are counted.
    int iCount = 0;
    RunCommandScratch("ps", {"-A"}, strScratch, enCommandErrDiscard, c_iCommandNoTimeLimit, [&](QIODevice& fileIn) {
        iCount = CountProcessLines(FilterPsOutput(fileIn.readAll(), strName), strName);
    });
    // The running process itself accounts for one line.
    return iCount > 1;
}

int main(int argc, char* argv[])
{
    // Answered before anything else runs: the service itself starts nothing.
    if (AnswerHelpOrVersion(argc, argv, "printer-monitor", c_szHelp))
        return 0;
    QCoreApplication app(argc, argv);
    if (CheckIsRunning())
        return 0;
    LOG_WRITE("Start service, enable log");

    // The shared list and the device manager live as long as the process;
    // both go before the application object.
    PrinterManagerList listPrinter;
    TrdDeviceManage deviceManage;
    deviceManage.Init(&listPrinter);
    // Runs the device manager's loop on this thread; it returns only after
    // a stop request, which the service never makes.
    deviceManage.SlotTaskStart();
    return app.exec();
}
