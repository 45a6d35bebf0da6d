// The words velqor-status prints for a status record, and the tool itself
// on status files in the sandbox's install directory.

#include "StatusRecordBuilder.h"
#include "TestSupport.h"
#include "UtilStatusReport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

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
