// printer-monitor: the status service. Follows the CUPS queues of the
// supported models and keeps one status worker per printer.
#include "InstallPaths.h"
#include "PrinterManager.h"
#include "TrdDeviceManage.h"
#include "UtilLog.h"
#include "UtilPath.h"
#include "UtilProcessList.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QProcess>

const char c_szLogPrefix[] = "log_srv";

// True when another instance of the service is already running.
bool CheckIsRunning()
{
    MakePathExist(VELQOR_TEMP_DIR);
    const QString strScratch = QString(VELQOR_TEMP_DIR) + "pslist."
        + QDateTime::currentDateTime().toString("yyyyMMddhhmmss");
    const QString strName = CutProcessName(QCoreApplication::applicationName());

    // ps runs without a shell; its listing goes through the scratch file
    // with only the lines that mention the name.
    QProcess process;
    process.start("ps", {"-A"});
    process.waitForFinished(-1);
    QFile fileOut(strScratch);
    if (fileOut.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        fileOut.write(FilterPsOutput(process.readAllStandardOutput(), strName));
        fileOut.close();
    }

    int iCount = 0;
    QFile fileIn(strScratch);
    if (fileIn.open(QIODevice::ReadOnly | QIODevice::Text)) {
        iCount = CountProcessLines(fileIn.readAll(), strName);
        fileIn.close();
    }
    QFile::remove(strScratch);
    // The running process itself accounts for one line.
    return iCount > 1;
}

int main(int argc, char* argv[])
{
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
