// The logging unit: off by default, series naming, line format, rotation
// and message length. Runs in its own process (the unit's state is global).
#include "TestSupport.h"
#include "UtilLog.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace velqortest;

namespace {

// The ending slash lets the tests build a full path by appending a name from LogFiles(). SetUp()
// deletes this whole directory, so a test sees only what was written during its own run.
const QString c_strLogDir = "/opt/velqor/cn.velqor-printer-k207/log/";

// Log files currently in the log directory, by name.
QStringList LogFiles()
{
    // A missing directory gives an empty list, so callers need not check for it first. Sorting by
    // name puts index 0 before index 1 within a series, which the rotation test relies on.
    return QDir(c_strLogDir).entryList(QDir::Files, QDir::Name);
}

// The message part of a single-line log file.
QByteArray MessageOf(const QByteArray& baLine)
{
    // The message starts after the first ") " and loses its final newline: "(f@1 g) abc\n" has 12
    // bytes and iStart is 8, so 3 bytes remain, "abc". With several lines in the file, everything
    // after the first prefix would come back.
    const int iStart = baLine.indexOf(") ") + 2;
    return baLine.mid(iStart, baLine.size() - iStart - 1);
}

class UtilLogTest : public ::testing::Test
{
protected:
    void SetUp() override { QDir(c_strLogDir).removeRecursively(); }
    // The switch outlives a test, unlike the fixture, so it is turned off here to let the next
    // test begin a new series.
    void TearDown() override { SetLogEnable(false); }
};

} // namespace

// Declared first: logging must start switched off.
TEST_F(UtilLogTest, OffByDefaultAndAfterSwitchOffWritesNothing)
{
    LOG_WRITE("not written %d", 1);
    EXPECT_FALSE(QDir(c_strLogDir).exists());
    // SetUp() clears only the log directory, so this holds only if nothing created the install
    // directory earlier.
    EXPECT_FALSE(QDir(InstallDir()).exists());

    SetLogEnable(true);
    SetLogEnable(false);
    LOG_WRITE("not written either");
    // Switching on has already created the directory, so only the absence of files can be checked
    // here.
    EXPECT_TRUE(LogFiles().isEmpty());
}

TEST_F(UtilLogTest, FirstLineCreatesFileZeroInTheLineFormat)
{
    SetLogEnable(true);
    EXPECT_TRUE(QDir(c_strLogDir).exists());
    EXPECT_TRUE(LogFiles().isEmpty());

    WriteStringLog("monitor/TrdDeviceManage.cpp", 38, "SlotTaskStart", QString("get printer list %d of %s"), 3,
                   "queues");
    // The message's own newline is kept and the line's newline follows it, hence the two at the
    // end of the pattern.
    WriteStringLog("f.cpp", 1, "fn", QString("ends in newline\n"));
    const QStringList listFiles = LogFiles();
    ASSERT_EQ(listFiles.size(), 1);
    EXPECT_TRUE(QRegularExpression("^log_test_\\d{8}_\\d{6}_0\\.log$").match(listFiles[0]).hasMatch())
        << listFiles[0].toStdString();

    const QByteArray baText = ReadFileBytes(c_strLogDir + listFiles[0]);
    const QRegularExpression reLines(
        "^\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\] \\(monitor/TrdDeviceManage\\.cpp@38 SlotTaskStart\\) "
        "get printer list 3 of queues\\n"
        "\\[[-0-9 :.]{23}\\] \\(f\\.cpp@1 fn\\) ends in newline\\n\\n$");
    EXPECT_TRUE(reLines.match(QString::fromLocal8Bit(baText)).hasMatch()) << baText.toStdString();
}

TEST_F(UtilLogTest, RotatesOnlyOnceTheFileExceedsOneMebibyte)
{
    SetLogEnable(true);
    LOG_WRITE("first");
    ASSERT_EQ(LogFiles().size(), 1);
    const QString strFirst = c_strLogDir + LogFiles()[0];

    // Exactly 1 MiB is still appended to.
    QFile file(strFirst);
    // The size counts before a write: at 1048576 bytes the next line still goes in, and that line
    // pushes the file over the limit for the one after.
    ASSERT_TRUE(file.resize(1024 * 1024));
    LOG_WRITE("still in file zero");
    EXPECT_EQ(LogFiles().size(), 1);
    EXPECT_TRUE(ReadFileBytes(strFirst).endsWith("still in file zero\n"));

    LOG_WRITE("moved on");
    const QStringList listFiles = LogFiles();
    ASSERT_EQ(listFiles.size(), 2);
    QString strSecond = strFirst;
    // Only the index changes on rotation; the date and time in the name stay those of the series.
    strSecond.replace("_0.log", "_1.log");
    EXPECT_EQ(c_strLogDir + listFiles[1], strSecond);
    EXPECT_TRUE(ReadFileBytes(strSecond).endsWith(") moved on\n"));
    EXPECT_FALSE(ReadFileBytes(strFirst).contains("moved on"));
}

TEST_F(UtilLogTest, MessageKeepsAtMost1023Bytes)
{
    SetLogEnable(true);
    const QByteArray baWhole(1023, 'w');
    const QByteArray baLong(1500, 'l');
    LOG_WRITE("%s", baWhole.constData());
    const QString strFile = c_strLogDir + LogFiles().value(0);
    EXPECT_EQ(MessageOf(ReadFileBytes(strFile)), baWhole);

    // MessageOf() needs a file with a single line, so the first message has to go before the long
    // one is written.
    ASSERT_TRUE(QFile::remove(strFile));
    LOG_WRITE("%s", baLong.constData());
    EXPECT_EQ(MessageOf(ReadFileBytes(strFile)), baLong.left(1023));
}

TEST_F(UtilLogTest, DeletedFileIsCreatedAgainAndSwitchOnStartsAtZero)
{
    SetLogEnable(true);
    LOG_WRITE("one");
    const QString strFile = c_strLogDir + LogFiles().value(0);
    ASSERT_TRUE(QFile::remove(strFile));
    LOG_WRITE("two");
    EXPECT_TRUE(ReadFileBytes(strFile).endsWith(") two\n"));

    // Force a rotation, then a new series goes back to index 0.
    ASSERT_TRUE(QFile(strFile).resize(1024 * 1024 + 1));
    // At 1048577 bytes the file is one byte over the limit, so this line opens index 1.
    LOG_WRITE("three");
    ASSERT_EQ(LogFiles().size(), 2);
    SetLogEnable(false);
    SetLogEnable(true);
    // Clearing the directory after the switch leaves "four" as the only file, so its index shows
    // whether the count restarted; a continued series would give 1.
    QDir(c_strLogDir).removeRecursively();
    QDir().mkpath(c_strLogDir);
    LOG_WRITE("four");
    ASSERT_EQ(LogFiles().size(), 1);
    EXPECT_TRUE(LogFiles()[0].endsWith("_0.log"));
}
