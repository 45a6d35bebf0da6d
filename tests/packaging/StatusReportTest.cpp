// The words velqor-status prints for a status record, and the tool itself
// on status files in the sandbox's install directory.

#include "StatusRecordBuilder.h"
#include "TestSupport.h"
#include "UtilStatusAge.h"
#include "UtilStatusReport.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <climits>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>

using namespace velqortest;

namespace {

// The report line that starts with strLabel ("status:", ...), or empty.
QString ReportLine(const QStringList& listLines, const QString& strLabel)
{
    for (const QString& strLine : listLines) {
        if (strLine.startsWith(strLabel))
            return strLine.mid(strLabel.size()).trimmed();
    }
    return QString();
}

// A device that puts terminal escape sequences (C0, DEL, C1) and quotes
// into its texts.
stStatusRecord HostileTextRecord()
{
    stStatusRecord st = TypicalStatusRecord();
    st.baText1 = "\x1b]0;owned\x07Velqor\x1b[2J";
    st.baShortText1 = "\x9b" "31mRe\x7f" "ady\r\n";
    st.listSupply[0].baValue = "Toner \"K\" \\ \x01" "end";
    return st;
}

stStatusRecord ErrorRecord()
{
    stStatusRecord st = TypicalStatusRecord();
    st.ucStatusCode = 16;
    st.listCodeA = {0x1108, 0x11B8};
    st.listCodeB = {0x1107};
    return st;
}

// Sets a file's time of change iSecondsAgo into the past (negative: ahead).
bool SetFileAge(const QString& strPath, int iSecondsAgo)
{
    struct timespec atTimes[2];
    clock_gettime(CLOCK_REALTIME, &atTimes[0]);
    atTimes[0].tv_sec -= iSecondsAgo;
    atTimes[1] = atTimes[0];
    return utimensat(AT_FDCWD, QFile::encodeName(strPath).constData(), atTimes, 0) == 0;
}

// Runs velqor-status as user nobody (the tests run as root, who may read
// anything).
CommandResult RunStatusAsNobody(const QStringList& listArgs)
{
    const QString strSetpriv = QStandardPaths::findExecutable("setpriv");
    return RunCommand(strSetpriv, QStringList{"--reuid=65534", "--regid=65534", "--clear-groups",
                                              BinPath("velqor-status")} + listArgs,
                      30000, {"LC_ALL=C.UTF-8"});
}

// A printer list file naming these queues with their connection types.
bool WritePrinterList(const QList<QPair<QString, int>>& listQueue)
{
    QByteArray baList = "[Main]\nCount=" + QByteArray::number(listQueue.size()) + "\n";
    for (int i = 0; i < listQueue.size(); ++i) {
        baList += "\n[printer_" + QByteArray::number(i) + "]\nConnectType=" + QByteArray::number(listQueue[i].second)
            + "\nModel=Velqor KT-210\nName=" + listQueue[i].first.toUtf8() + "\n";
    }
    return WriteFileBytes(CfgDir() + "printerlist.ini", baList);
}

} // namespace

// One record per row; each row checks the report lines it is about.
TEST(StatusReport, DescribesRecordsInWords)
{
    stStatusRecord stLatin1 = TypicalStatusRecord();
    stLatin1.baText1 = "Caf\xE9";
    stLatin1.ucStatusCode = 20;

    const struct
    {
        const char* szCase;
        QByteArray baRecord;
        QList<QPair<QString, QString>> listExpected; // label, value
    } c_stCases[] = {
        {"ready printer with supplies",
         BuildStatusRecord(TypicalStatusRecord()),
         {{"status:", "3 (status code 0)"},
          {"text 1:", "\"Velqor KT-210\""},
          {"text 3:", "\"KT210-0001\""},
          {"status text:", "\"Ready\""},
          {"errors A:", "none"},
          {"supply text:", "\"Toner KT-210 Black\""},
          {"supplies:", "0x1000=80 0x1001=1200 0x1002=3000 0x1003=0 0x1004=0 0x1100=95 0x1101=12000 0x1102=0"}}},
        {"USB reply behind seven zero bytes decodes the same",
         QByteArray(7, '\0') + BuildUsbStatusReply(TypicalStatusRecord()),
         {{"status:", "3 (status code 0)"}}},
        {"error codes keep their raw code beside the condition",
         BuildStatusRecord(ErrorRecord()),
         {{"status:", "8 (status code 16)"},
          {"errors A:", "condition 4 (code 0x1108), condition 34 (code 0x11b8)"},
          {"errors B:", "no known condition (code 0x1107)"}}},
        {"control characters from the device are escaped",
         BuildStatusRecord(HostileTextRecord()),
         {{"text 1:", "\"\\x1b]0;owned\\x07Velqor\\x1b[2J\""},
          {"status text:", "\"\\x9b31mRe\\x7fady\\x0d\\x0a\""},
          {"supply text:", "\"Toner \\\"K\\\" \\\\ \\x01end\""},
          {"text 3:", "\"KT210-0001\""}}},
        {"status code outside the table, Latin-1 text",
         BuildStatusRecord(stLatin1),
         {{"status:", "0 (status code 20)"}, {"text 1:", QStringLiteral("\"Caf\u00E9\"")}}},
    };
    for (const auto& stCase : c_stCases) {
        SCOPED_TRACE(stCase.szCase);
        QStringList listLines;
        ASSERT_TRUE(DescribeStatusRecord(stCase.baRecord, listLines));
        for (const auto& pairExpected : stCase.listExpected)
            EXPECT_EQ(ReportLine(listLines, pairExpected.first), pairExpected.second) << pairExpected.first.toStdString();
    }
}

// A record cut short anywhere is reported as undecodable, never half-read.
TEST(StatusReport, CutRecordIsUndecodable)
{
    const QByteArray baFull = BuildStatusRecord(ErrorRecord());
    for (int iLen : {0, 7, 14, int(baFull.size() / 2), int(baFull.size() - 1)}) {
        SCOPED_TRACE(iLen);
        QStringList listLines;
        EXPECT_FALSE(DescribeStatusRecord(baFull.left(iLen), listLines));
        ASSERT_EQ(listLines.size(), 1);
        EXPECT_TRUE(listLines[0].startsWith("undecodable"));
    }
}

// Only numbers, and the one meaning the code tables give: 0 for a code they
// do not list. No value is given a name of the tool's own.
TEST(StatusReport, NumbersWithoutNamesOfTheirOwn)
{
    const struct { int iStatus; int iCode; } c_rows[] = {{0, 4}, {2, 0}, {3, 0}, {4, 1}, {6, 3}, {8, 16}, {11, 19}};
    for (const auto& row : c_rows)
        EXPECT_EQ(PrinterStatusText(row.iStatus, uint64_t(row.iCode)),
                  QString("%1 (status code %2)").arg(row.iStatus).arg(row.iCode));
    EXPECT_EQ(ErrorConditionName(ERROR_STATUS_43), "condition 43");
    EXPECT_EQ(ErrorConditionName(ERROR_STATUS_NONE), "no known condition");
}

// The tool: no arguments reads every status file of the install directory;
// an undecodable file makes the exit status 1; no files is not an error.
TEST(StatusReportTool, ReadsTheInstallDirectory)
{
    QDir(CfgDir()).removeRecursively();
    CommandResult stEmpty = RunCommand(BinPath("velqor-status"), {});
    EXPECT_EQ(stEmpty.iExitCode, 0);
    EXPECT_TRUE(stEmpty.out.contains("no status files"));

    ASSERT_TRUE(QDir().mkpath(CfgDir()));
    ASSERT_TRUE(WriteFileBytes(CfgDir() + "/KT210_USB.dat", BuildStatusRecord(TypicalStatusRecord())));
    ASSERT_TRUE(WriteFileBytes(CfgDir() + "/KM450_NET.dat", BuildStatusRecord(ErrorRecord())));
    ASSERT_TRUE(WriteFileBytes(CfgDir() + "/printerlist.ini", "[printers]\n"));
    CommandResult stGood = RunCommand(BinPath("velqor-status"), {});
    EXPECT_EQ(stGood.iExitCode, 0) << stGood.out.constData();
    const QString strOut = QString::fromUtf8(stGood.out);
    EXPECT_LT(strOut.indexOf("KM450_NET"), strOut.indexOf("KT210_USB"));
    EXPECT_TRUE(strOut.contains("8 (status code 16)"));
    EXPECT_TRUE(strOut.contains("3 (status code 0)"));
    EXPECT_FALSE(strOut.contains("printerlist"));

    ASSERT_TRUE(WriteFileBytes(CfgDir() + "/BROKEN.dat", QByteArray(9, '\0')));
    CommandResult stBad = RunCommand(BinPath("velqor-status"), {});
    EXPECT_EQ(stBad.iExitCode, 1);
    EXPECT_TRUE(stBad.out.contains("undecodable"));
    EXPECT_TRUE(stBad.out.contains("3 (status code 0)"));

    CommandResult stMissing = RunCommand(BinPath("velqor-status"), {CfgDir() + "/NOPE.dat"});
    EXPECT_EQ(stMissing.iExitCode, 1);
    EXPECT_TRUE(stMissing.out.contains("cannot read"));
}

// Without arguments the tool reads the files that the service counts as
// status files: regular, named "*.dat" in exactly that case, hidden ones
// too (a queue named ".HIDDEN" has one).
TEST(StatusReportTool, ListsStatusFilesAsTheServiceDoes)
{
    QDir(CfgDir()).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(CfgDir()));
    const QByteArray baRecord = BuildStatusRecord(TypicalStatusRecord());
    ASSERT_TRUE(WriteFileBytes(CfgDir() + "KT210_USB.dat", baRecord));
    ASSERT_TRUE(WriteFileBytes(CfgDir() + "UPPER.DAT", baRecord));
    ASSERT_TRUE(WriteFileBytes(CfgDir() + ".HIDDEN.dat", baRecord));
    ASSERT_TRUE(QFile::link(CfgDir() + "KT210_USB.dat", CfgDir() + "LINK.dat"));
    ASSERT_TRUE(QDir().mkpath(CfgDir() + "DIR.dat"));

    const CommandResult stRun = RunCommand(BinPath("velqor-status"), {});
    EXPECT_EQ(stRun.iExitCode, 0) << stRun.out.constData();
    const QString strOut = QString::fromUtf8(stRun.out);
    EXPECT_TRUE(strOut.contains("KT210_USB (")) << strOut.toStdString();
    EXPECT_TRUE(strOut.contains(".HIDDEN (")) << strOut.toStdString();
    for (const char* szOther : {"UPPER", "LINK", "DIR"})
        EXPECT_FALSE(strOut.contains(szOther)) << szOther << "\n" << strOut.toStdString();
    QDir(CfgDir()).removeRecursively();
}

// What the tool prints of a device's texts holds no control character but
// the line ends, whatever the device sent.
TEST(StatusReportTool, DeviceTextsReachTheTerminalEscaped)
{
    QTemporaryDir dirWork;
    ASSERT_TRUE(dirWork.isValid());
    const QString strPath = dirWork.filePath("HOSTILE.dat");
    ASSERT_TRUE(WriteFileBytes(strPath, BuildStatusRecord(HostileTextRecord())));
    // The record's printable texts are ASCII, so the whole report must be
    // printable ASCII and line ends, in any locale's encoding.
    for (const char* szLocale : {"LC_ALL=C.UTF-8", "LC_ALL=C"}) {
        SCOPED_TRACE(szLocale);
        const CommandResult stRun = RunCommand(BinPath("velqor-status"), {strPath}, 30000, {szLocale});
        EXPECT_EQ(stRun.iExitCode, 0) << stRun.err.constData();
        EXPECT_TRUE(stRun.out.contains("\\x1b]0;owned\\x07Velqor")) << stRun.out.constData();
        for (const char c : stRun.out)
            EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << int(uint8_t(c));
    }
}

// The usual command-line conventions: --help and --version answer on
// stdout with 0, a wrong option is status 2 with the usage on stderr, "--"
// ends the options, and a file that cannot be read is status 1.
TEST(StatusReportTool, OptionsAndExitStatus)
{
    QTemporaryDir dirWork;
    ASSERT_TRUE(dirWork.isValid());
    const QString strGood = dirWork.filePath("GOOD.dat");
    ASSERT_TRUE(WriteFileBytes(strGood, BuildStatusRecord(TypicalStatusRecord())));
    const QByteArray baVersion = "velqor-status (velqor-printer) " VELQOR_VERSION "\n";
    const struct
    {
        QStringList listArgs;
        int iExit;
        QByteArray baOutHas; // empty: stdout must be empty
        QByteArray baErrHas; // empty: stderr must be empty
    } c_stCases[] = {
        {{"--help"}, 0, "[options] [FILE...]", ""},
        {{"-h"}, 0, "--version", ""},
        {{"--version"}, 0, baVersion, ""},
        {{strGood, "--version"}, 0, baVersion, ""},
        {{"--bogus"}, 2, "", "velqor-status: Unknown option 'bogus'."},
        {{"-x", strGood}, 2, "", "[options] [FILE...]"},
        {{strGood, "--help=yes"}, 2, "", "velqor-status:"},
        {{"--", "--help"}, 1, "--help: cannot read", ""},
        {{"--", strGood}, 0, "3 (status code 0)", ""},
        {{strGood, dirWork.filePath("MISSING.dat")}, 1, "cannot read", ""},
    };
    for (const auto& stCase : c_stCases) {
        SCOPED_TRACE(stCase.listArgs.join(' ').toStdString());
        const CommandResult stRun = RunCommand(BinPath("velqor-status"), stCase.listArgs, 30000, {"LC_ALL=C.UTF-8"});
        EXPECT_EQ(stRun.iExitCode, stCase.iExit);
        if (stCase.baOutHas.isEmpty())
            EXPECT_TRUE(stRun.out.isEmpty()) << stRun.out.constData();
        else
            EXPECT_TRUE(stRun.out.contains(stCase.baOutHas)) << stRun.out.constData();
        if (stCase.baErrHas.isEmpty())
            EXPECT_TRUE(stRun.err.isEmpty()) << stRun.err.constData();
        else
            EXPECT_TRUE(stRun.err.contains(stCase.baErrHas)) << stRun.err.constData();
    }
}

TEST(StatusAge, SpansInWords)
{
    const struct { qint64 llSeconds; const char* szWords; } c_rows[] = {
        {-5, "0 s"}, {0, "0 s"}, {59, "59 s"}, {60, "1 min 0 s"}, {3599, "59 min 59 s"},
        {3725, "1 h 2 min"}, {86399, "23 h 59 min"}, {90061, "1 d 1 h"}, {40 * 86400, "40 d 0 h"},
    };
    for (const auto& row : c_rows)
        EXPECT_EQ(DescribeAge(row.llSeconds), row.szWords) << row.llSeconds;
}

// Without arguments the first line says whether the service runs, from the
// heartbeat's age against its 5 s rhythm.
TEST(StatusReportTool, SaysWhetherTheServiceRuns)
{
    const QString strHeartbeat = CfgDir() + "service.hb";
    const struct
    {
        const char* szCase;
        int iAgeS;       // heartbeat written that long ago; INT_MIN: no heartbeat
        QByteArray baLine;
    } c_stCases[] = {
        {"no heartbeat", INT_MIN, "service: not running (no heartbeat file " + QFile::encodeName(strHeartbeat) + ")"},
        {"fresh", 0, "service: running (heartbeat 0 s ago; the service rewrites it every 5 s)"},
        {"one slow pass", 12, "service: running (heartbeat 12 s ago;"},
        {"stopped two minutes ago", 125, "service: not running (heartbeat 2 min 5 s old, at "},
        {"clock set back", -3600, "service: unknown (heartbeat dated 1 h 0 min ahead of this clock;"},
    };
    for (const auto& stCase : c_stCases) {
        SCOPED_TRACE(stCase.szCase);
        QDir(CfgDir()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(CfgDir()));
        if (stCase.iAgeS != INT_MIN) {
            ASSERT_TRUE(WriteFileBytes(strHeartbeat, "[2026-12-18 00:00:00.000]"));
            ASSERT_TRUE(SetFileAge(strHeartbeat, stCase.iAgeS));
        }
        const CommandResult stRun = RunCommand(BinPath("velqor-status"), {}, 30000, {"LC_ALL=C.UTF-8"});
        EXPECT_EQ(stRun.iExitCode, 0);
        EXPECT_TRUE(stRun.out.startsWith(stCase.baLine)) << stRun.out.constData();
    }

    // A heartbeat the user may not look at is no sign either way.
    ASSERT_EQ(chmod(QFile::encodeName(CfgDir()).constData(), 0700), 0);
    const CommandResult stHidden = RunStatusAsNobody({});
    EXPECT_TRUE(stHidden.out.startsWith("service: unknown (heartbeat " + QFile::encodeName(strHeartbeat)
                                        + ": permission denied)")) << stHidden.out.constData() << stHidden.err.constData();
    QDir(CfgDir()).removeRecursively();
}

// Each record says how long it has stood; a ready network printer's record,
// which the service does not refresh while the queue is idle, says so.
TEST(StatusReportTool, RecordAgeAndRecordsKeptWhileIdle)
{
    QDir(CfgDir()).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(CfgDir()));
    const QByteArray baReady = BuildStatusRecord(TypicalStatusRecord());
    const QByteArray baError = BuildStatusRecord(ErrorRecord());
    ASSERT_TRUE(WritePrinterList({{"NetReady", 2}, {"NetError", 2}, {"UsbReady", 1}}));
    for (const auto& pairFile : {qMakePair(QString("NetReady"), baReady), qMakePair(QString("NetError"), baError),
                                 qMakePair(QString("UsbReady"), baReady), qMakePair(QString("Unlisted"), baReady)})
        ASSERT_TRUE(WriteFileBytes(CfgDir() + pairFile.first + ".dat", pairFile.second));
    ASSERT_TRUE(SetFileAge(CfgDir() + "NetReady.dat", 3725));

    const CommandResult stRun = RunCommand(BinPath("velqor-status"), {}, 30000, {"LC_ALL=C.UTF-8"});
    EXPECT_EQ(stRun.iExitCode, 0) << stRun.out.constData();
    // The report of each queue, from its header line to the next one.
    QMap<QString, QString> mapReport;
    QString strQueue;
    for (const QString& strLine : QString::fromUtf8(stRun.out).split('\n')) {
        if (!strLine.startsWith(' ') && strLine.contains(" ("))
            strQueue = strLine.left(strLine.indexOf(" ("));
        else if (!strQueue.isEmpty())
            mapReport[strQueue] += strLine + "\n";
    }
    ASSERT_EQ(mapReport.keys(), QStringList({"NetError", "NetReady", "Unlisted", "UsbReady"})) << stRun.out.constData();
    EXPECT_TRUE(mapReport["NetReady"].contains("record age:   1 h 2 min ago (written ")) << stRun.out.constData();
    EXPECT_TRUE(mapReport["UsbReady"].contains(QRegularExpression("record age:   \\d s ago")));
    EXPECT_TRUE(mapReport["NetReady"].contains("not asked again until its queue prints"));
    for (const char* szOther : {"NetError", "UsbReady", "Unlisted"})
        EXPECT_FALSE(mapReport[szOther].contains("note:")) << szOther << "\n" << mapReport[szOther].toStdString();
    QDir(CfgDir()).removeRecursively();
}

// A file that cannot be read says why; a named pipe does not hold the tool.
TEST(StatusReportTool, SaysWhyAFileCannotBeRead)
{
    QTemporaryDir dirWork;
    ASSERT_TRUE(dirWork.isValid());
    ASSERT_EQ(chmod(QFile::encodeName(dirWork.path()).constData(), 0755), 0);
    const QString strPrivate = dirWork.filePath("PRIVATE.dat");
    ASSERT_TRUE(WriteFileBytes(strPrivate, BuildStatusRecord(TypicalStatusRecord())));
    ASSERT_EQ(chmod(QFile::encodeName(strPrivate).constData(), 0600), 0);
    const QString strFifo = dirWork.filePath("FIFO.dat");
    ASSERT_EQ(mkfifo(QFile::encodeName(strFifo).constData(), 0644), 0);
    const struct
    {
        QString strPath;
        QByteArray baReason;
    } c_stCases[] = {
        {dirWork.filePath("MISSING.dat"), "no such file"},
        {dirWork.path(), "not a regular file (a directory)"},
        {strFifo, "not a regular file (a named pipe)"},
        {"/dev/null", "not a regular file (a device)"},
        {strPrivate, "permission denied"},
    };
    for (const auto& stCase : c_stCases) {
        SCOPED_TRACE(stCase.strPath.toStdString());
        const CommandResult stRun = RunStatusAsNobody({stCase.strPath});
        EXPECT_EQ(stRun.iExitCode, 1);
        EXPECT_EQ(stRun.out, QFile::encodeName(stCase.strPath) + ": cannot read: " + stCase.baReason + "\n");
    }
    // Root reads the same private file.
    const CommandResult stRoot = RunCommand(BinPath("velqor-status"), {strPrivate}, 30000, {"LC_ALL=C.UTF-8"});
    EXPECT_EQ(stRoot.iExitCode, 0);
    EXPECT_TRUE(stRoot.out.contains("3 (status code 0)"));
}
