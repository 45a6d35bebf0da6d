// queue-cleaner: uninstall step that removes every CUPS queue driving one
// of the supported models. It takes no options, prints nothing of its own
// and always ends with status 0.
#include "QueueEnum.h"
#include "UtilCommand.h"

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

// Removes the maker's queues one after the other.
void DeletePrinter()
{
    const QList<stPrinterInfo> listPrinter = GetPrinterInfo(true);
    for (const stPrinterInfo& stInfo : listPrinter)
        RemoveQueue(stInfo.strName);
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    DeletePrinter();
    return 0;
}
