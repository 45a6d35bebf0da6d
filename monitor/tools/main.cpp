// velqor-status: prints printer status files decoded into words.
//   velqor-status [--help] [--version] [--] [FILE...]
// Without files it reads every status file of the install directory.
// Exit status 0 when every file was read and decoded, 1 otherwise, 2 for a
// wrong option.

#include "InstallPaths.h"
#include "PrinterListFile.h"
#include "UtilCommandLine.h"
#include "UtilPrinterStatus.h"
#include "UtilStatusAge.h"
#include "UtilStatusFile.h"
#include "UtilStatusReport.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QHash>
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

// A status record is at most a few KiB; nothing larger is read whole.
constexpr int c_iMaxRecordBytes = 1024 * 1024;

// The connection type of each queue in the printer list file.
QHash<QString, int> ListedConnectTypes()
{
    QHash<QString, int> hashType;
    for (const stPrinterInfo& stInfo : ReadPrinterListFile())
        hashType.insert(stInfo.strName, stInfo.iConnectType);
    return hashType;
}

// The printer status value of a record, -1 when it is cut short.
int RecordPrinterStatus(const QByteArray& baRecord)
{
    stPrinterState stState;
    const auto* pBytes = reinterpret_cast<const unsigned char*>(baRecord.constData());
    return DecodeStatusRecord(pBytes, uint64_t(baRecord.size()), stState) ? stState.iPrinterStatus : -1;
}

// Prints one file's report; false when it could not be read or decoded.
bool PrintStatusFile(const QString& strPath, const QHash<QString, int>& hashType, QTextStream& out)
{
    QByteArray baRecord;
    const QString strProblem = ReadStatusFile(strPath, c_iMaxRecordBytes, baRecord);
    if (!strProblem.isEmpty()) {
        out << strPath << ": cannot read: " << strProblem << "\n";
        return false;
    }
    const QString strQueue = QFileInfo(strPath).completeBaseName();
    out << strQueue << " (" << strPath << ", " << baRecord.size() << " bytes)\n";
    QStringList listLines;
    const bool bOk = DescribeStatusRecord(baRecord, listLines);
    const QDateTime dtWritten = QFileInfo(strPath).lastModified();
    listLines << QStringLiteral("record age:   %1").arg(DescribeRecordAge(dtWritten, QDateTime::currentDateTime()));
    if (bOk && IsKeptWhileIdle(hashType.value(strQueue, 0), RecordPrinterStatus(baRecord)))
        listLines << QStringLiteral("note:         a ready network printer is not asked again until its queue prints;")
                  << QStringLiteral("              it may have changed (or been switched off) since");
    for (const QString& strLine : listLines)
        out << "  " << strLine << "\n";
    return bOk;
}

// The options: --help, --version; everything else is a file ("--" ends
// the options, for file names that start with "-").
class UtilStatusOptions
{
public:
    UtilStatusOptions()
        : m_optHelp(QStringList{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Print this help and exit."))
        , m_optVersion(QStringLiteral("version"), QStringLiteral("Print the version and exit."))
    {
        m_parser.setApplicationDescription(QStringLiteral(
            "Prints printer status files (" VELQOR_CFG_DIR "<queue>.dat) decoded into words.\n"
            "Without FILE it first says whether the service runs (its heartbeat), then\n"
            "reads every status file of " VELQOR_CFG_DIR ".\n"
            "Exit status: 0 when every file was read and decoded, 1 otherwise, 2 for a wrong option."));
        m_parser.addOption(m_optHelp);
        m_parser.addOption(m_optVersion);
        m_parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("A status file."), QStringLiteral("[FILE...]"));
    }

    // -1 to go on with Files(); otherwise the exit status, the answer or
    // the complaint already printed.
    int Parse(const QStringList& listArguments, QTextStream& out, QTextStream& err)
    {
        if (!m_parser.parse(listArguments)) {
            err << "velqor-status: " << m_parser.errorText() << "\n" << m_parser.helpText();
            return 2;
        }
        if (m_parser.isSet(m_optHelp)) {
            out << m_parser.helpText();
            return 0;
        }
        if (m_parser.isSet(m_optVersion)) {
            out << "velqor-status (" << PackageName() << ") " << PackageVersion() << "\n";
            return 0;
        }
        return -1;
    }

    QStringList Files() const { return m_parser.positionalArguments(); }

private:
    QCommandLineParser m_parser;
    QCommandLineOption m_optHelp;
    QCommandLineOption m_optVersion;
};

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    UtilStatusOptions options;
    const int iAnswered = options.Parse(app.arguments(), out, err);
    if (iAnswered >= 0)
        return iAnswered;
    QStringList listPaths = options.Files();
    if (listPaths.isEmpty()) {
        out << "service: " << DescribeService(VELQOR_HEARTBEAT_FILE, QDateTime::currentDateTime()) << "\n";
        listPaths = ListStatusFiles();
        if (listPaths.isEmpty()) {
            out << "no status files in " << VELQOR_CFG_DIR << "\n";
            return 0;
        }
    }
    const QHash<QString, int> hashType = ListedConnectTypes();
    bool bAllOk = true;
    for (const QString& strPath : listPaths)
        bAllOk = PrintStatusFile(strPath, hashType, out) && bAllOk;
    return bAllOk ? 0 : 1;
}
