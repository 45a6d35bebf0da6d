// Fuzz target: the updater's reader of the printer list file. Whatever its
// "Count" says, a file gives at most two records per printer group it holds
// (the group's own and an empty one for a missing group).

#include "FuzzSupport.h"
#include "PrinterListFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace velqorfuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t ulSize)
{
    // In memory where there is a tmpfs: on a busy disk every rewrite of the
    // file can take milliseconds.
    static QTemporaryDir s_dirWork(QDir("/dev/shm").exists() ? QStringLiteral("/dev/shm/velqor-fuzz-XXXXXX")
                                                              : QDir::tempPath() + "/velqor-fuzz-XXXXXX");
    static const QString s_strPath = s_dirWork.filePath("printerlist.ini");
    static qint64 s_iRun = 0;
    QFile file(s_strPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || file.write(reinterpret_cast<const char*>(pData), qint64(ulSize)) != qint64(ulSize))
        Fail();
    // The settings class keeps a parsed file by name and reads it again
    // only when its size or time changed: every input gets a time of its
    // own. One name for all inputs keeps that cache from growing.
    if (!file.setFileTime(QDateTime::fromSecsSinceEpoch(++s_iRun), QFileDevice::FileModificationTime))
        Fail();
    file.close();
    const QList<stPrinterInfo> listRead = ReadPrinterListFile(s_strPath);
    // A "[printer_N]" header takes at least 11 bytes.
    if (size_t(listRead.size()) > 2 * (ulSize / 11))
        Fail();
    return 0;
}
