// velqor-status: prints printer status files decoded into words.
//   velqor-status [FILE...]
// Without arguments it reads every status file of the install directory.
// Exit status 0 when every file was read and decoded, 1 otherwise.

#include "InstallPaths.h"
#include "UtilStatusFile.h"
#include "UtilStatusReport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <cstdio>

// Log files of this tool would be named after this prefix (logging stays off).
extern const char c_szLogPrefix[];
const char c_szLogPrefix[] = "log_status";

namespace {

// The status files the service keeps, in name order, picked as the service
// picks them.
QStringList ListStatusFiles()
{
    QDir dirCfg(QStringLiteral(VELQOR_CFG_DIR));
    QStringList listPaths;
    for (const QString& strName : ListStatusFileNames(dirCfg.path()))
        listPaths << dirCfg.filePath(strName);
    return listPaths;
}

// Prints one file's report; false when it could not be read or decoded.
bool PrintStatusFile(const QString& strPath, QTextStream& out)
{
    QFile file(strPath);
    if (!file.open(QIODevice::ReadOnly)) {
        out << strPath << ": cannot read\n";
        return false;
    }
    const QByteArray baRecord = file.readAll();
    file.close();
    out << QFileInfo(strPath).completeBaseName() << " (" << strPath << ", " << baRecord.size() << " bytes)\n";
    QStringList listLines;
    const bool bOk = DescribeStatusRecord(baRecord, listLines);
    for (const QString& strLine : listLines)
        out << "  " << strLine << "\n";
    return bOk;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QStringList listPaths = app.arguments().mid(1);
    if (listPaths.isEmpty()) {
        listPaths = ListStatusFiles();
        if (listPaths.isEmpty()) {
            out << "no status files in " << VELQOR_CFG_DIR << "\n";
            return 0;
        }
    }
    bool bAllOk = true;
    for (const QString& strPath : listPaths)
        bAllOk = PrintStatusFile(strPath, out) && bAllOk;
    return bAllOk ? 0 : 1;
}
