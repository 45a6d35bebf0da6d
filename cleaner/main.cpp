// queue-cleaner: uninstall step that removes every CUPS queue driving one
// of the supported models. It takes no options, prints nothing of its own
// and always ends with status 0; only --help and --version are answered
// (and then nothing is removed).
#include "InstallPaths.h"
#include "QueueEnum.h"
#include "UtilCommand.h"
#include "UtilCommandLine.h"
#include "UtilSafeFile.h"

#include <QCoreApplication>
#include <QStringList>

// The maker's USB and network queues, in `lpstat -v` order.
QList<stPrinterInfo> GetPrinterInfo(bool bFilter)
{
    return ReadLpstatDevices(bFilter);
}

// Runs `lpadmin -x <queue>`, the name as a single argument in the local
// 8-bit encoding, no shell; lpadmin's own messages reach our stdout/stderr
// unchanged. Its status is not used: a failed deletion must not stop the
// others.
static void RemoveQueue(const QString& strName)
{
    RunCommand("lpadmin", {"-x", strName}, QString(), enCommandErrInherit, c_iCommandNoTimeLimit);
}

// Removes the maker's queues one after the other; none once the program
// was told to stop.
void DeletePrinter()
{
    const QList<stPrinterInfo> listPrinter = GetPrinterInfo(true);
    for (const stPrinterInfo& stInfo : listPrinter) {
        if (CommandsStopped())
            return;
        RemoveQueue(stInfo.strName);
    }
}

// What `queue-cleaner --help` prints.
static const char c_szHelp[] =
    "Usage: queue-cleaner\n"
    "Removes from CUPS, at once and without asking, every USB or network\n"
    "queue whose PPD is one of the Velqor printer package's. The package runs\n"
    "it when it is removed. Run it as root; it always exits with status 0.\n"
    "It takes no options; any other argument is ignored.\n"
    "\n"
    "  --help     print this help and exit\n"
    "  --version  print the version and exit\n";

int main(int argc, char** argv)
{
    // Someone asking what the program does must not lose the queues.
    if (AnswerHelpOrVersion(argc, argv, "queue-cleaner", c_szHelp))
        return 0;
    QCoreApplication app(argc, argv);
    // A time limit or a user stopping the uninstall step ends the running
    // lpstat or lpadmin with this program, and leaves no scratch file.
    StopCommandsOnSignals();
    // Scratch files of a run that was killed outright.
    SweepUniqueFiles(VELQOR_TEMP_DIR, [](const QByteArray& baStem) { return baStem == "un_printerlist"; });
    DeletePrinter();
    return 0;
}
