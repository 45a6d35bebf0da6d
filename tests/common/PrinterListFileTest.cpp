// The printer list file that the service writes and the updater reads.
#include "PrinterListFile.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <gtest/gtest.h>

using namespace velqortest;

namespace {

// Neither SavePrinterListFile nor ReadPrinterListFile takes a path, so this must name the very
// file they use, and it must lie below CfgDir() for SetUp to clear it.
const QString c_strListFile = "/opt/velqor/cn.velqor-printer-k207/cfg/printerlist.ini";
const QFileDevice::Permissions c_perm0644 =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;

stPrinterInfo MakeInfo(const QString& strName, int iType, const QString& strPort, const QString& strUri)
{
    stPrinterInfo stInfo;
    stInfo.strName = strName;
    stInfo.strModel = "Velqor KT-210";
    stInfo.iConnectType = iType;
    stInfo.strPort = strPort;
    stInfo.strURI = strUri;
    return stInfo;
}

// Permission bits as the file system holds them (owner/group/other).
QFileDevice::Permissions FileMode(const QString& strPath)
{
    // Qt also reports ReadUser, WriteUser and ExeUser, which describe the user running the test.
    // They are masked out so that the result can be compared for equality with c_perm0644.
    const QFileDevice::Permissions perm = QFileInfo(strPath).permissions();
    return perm & (QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup
                   | QFileDevice::WriteGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                   | QFileDevice::WriteOther | QFileDevice::ExeOther);
}

// The checks are not fatal, so one run shows every field that differs.
void ExpectSameInfo(const stPrinterInfo& stGot, const stPrinterInfo& stWant)
{
    EXPECT_EQ(stGot.strName, stWant.strName);
    EXPECT_EQ(stGot.strModel, stWant.strModel);
    EXPECT_EQ(stGot.iConnectType, stWant.iConnectType);
    EXPECT_EQ(stGot.strPort, stWant.strPort);
    EXPECT_EQ(stGot.strURI, stWant.strURI);
}

class PrinterListFileTest : public ::testing::Test
{
protected:
    // The directory goes as well as the file. A test that writes the file by hand must therefore
    // create the directory first, while those that call SavePrinterListFile at once also show that
    // it creates the directory itself.
    void SetUp() override { QDir(CfgDir()).removeRecursively(); }

    // The records are picked to strain the INI format: names outside ASCII, a name with ';', '#'
    // and '=', which have a meaning of their own in such files, and a URI with '=' and '&'.
    const QList<stPrinterInfo> m_listThree = {
        MakeInfo(QString::fromUtf8("办公室打印机"), 1, "Velqor/KT-210?serial=A1&x=1",
                 "usb://Velqor/KT-210?serial=A1&x=1"),
        MakeInfo("Net Q;#=", 2, "192.168.1.20", "socket://192.168.1.20:9100"),
        MakeInfo(QString::fromUtf8("Ünïcode"), 2, "10.0.0.1", "velqorsocket://10.0.0.1"),
    };
};

} // namespace

TEST_F(PrinterListFileTest, RoundTripKeepsTextAndOrder)
{
    SavePrinterListFile(m_listThree, true);
    const QList<stPrinterInfo> listRead = ReadPrinterListFile();
    ASSERT_EQ(listRead.size(), 3);
    for (int i = 0; i < 3; ++i)
        ExpectSameInfo(listRead[i], m_listThree[i]);
    // Non-ASCII text is stored as plain UTF-8, not escaped.
    EXPECT_TRUE(ReadFileBytes(c_strListFile).contains(QString::fromUtf8("办公室打印机").toUtf8()));
}

// The file's bytes are fixed, whichever Qt the programs are built with (Qt 6
// always writes INI files as UTF-8, Qt 5 is told to): a service of one build
// and an updater of the other must understand each other, and the file
// must not change under a user's feet when the package is rebuilt.
TEST_F(PrinterListFileTest, BytesAreTheSameWithEveryQt)
{
    const QByteArray baWant = ReadFileBytes(TestDataPath("printerlist-three.ini"));
    // An empty reference would let an empty output pass as equal.
    ASSERT_FALSE(baWant.isEmpty());
    SavePrinterListFile(m_listThree, true);
    EXPECT_EQ(ReadFileBytes(c_strListFile), baWant);

    // Putting the reference in place tests the reader on the fixed bytes, even if the writer has
    // just failed the comparison above.
    ASSERT_TRUE(WriteFileBytes(c_strListFile, baWant));
    const QList<stPrinterInfo> listRead = ReadPrinterListFile();
    ASSERT_EQ(listRead.size(), 3);
    for (int i = 0; i < 3; ++i)
        ExpectSameInfo(listRead[i], m_listThree[i]);
}

TEST_F(PrinterListFileTest, ShorterListLeavesOldGroupsButReaderStopsAtCount)
{
    SavePrinterListFile(m_listThree, true);
    // mid(1, 1) is the second record alone. It is written as printer_0 with Count 1, and nothing
    // removes printer_1 and printer_2 of the first save.
    SavePrinterListFile(m_listThree.mid(1, 1), true);

    QSettings settings(c_strListFile, QSettings::IniFormat);
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    // Without this Qt 5 would take the bytes as Latin-1, and the check of "Ünïcode" below would
    // fail.
    settings.setIniCodec("utf-8");
#endif
    EXPECT_EQ(settings.value("Main/Count").toString(), "1");
    EXPECT_EQ(settings.value("printer_0/Name").toString(), "Net Q;#=");
    // Same name as printer_0, but this one is left from the first save, where the record had index
    // 1.
    EXPECT_EQ(settings.value("printer_1/Name").toString(), "Net Q;#=");
    EXPECT_EQ(settings.value("printer_2/Name").toString(), QString::fromUtf8("Ünïcode"));

    const QList<stPrinterInfo> listRead = ReadPrinterListFile();
    ASSERT_EQ(listRead.size(), 1);
    ExpectSameInfo(listRead[0], m_listThree[1]);
}

TEST_F(PrinterListFileTest, EmptyListWritesCountZero)
{
    SavePrinterListFile({}, true);
    QSettings settings(c_strListFile, QSettings::IniFormat);
    // Comparing the complete key list shows that no printer group was written.
    EXPECT_EQ(settings.allKeys(), QStringList{"Main/Count"});
    EXPECT_EQ(settings.value("Main/Count").toString(), "0");
    EXPECT_TRUE(ReadPrinterListFile().isEmpty());
}

TEST_F(PrinterListFileTest, WithoutForceOnlyAMissingFileIsWritten)
{
    ASSERT_TRUE(QDir().mkpath(CfgDir()));
    // One record against the three in m_listThree, so that any rewriting shows in the bytes.
    const QByteArray baOld = "[Main]\nCount=1\n\n[printer_0]\nName=old\nConnectType=1\n";
    ASSERT_TRUE(WriteFileBytes(c_strListFile, baOld));

    SavePrinterListFile(m_listThree, false);
    EXPECT_EQ(ReadFileBytes(c_strListFile), baOld);

    ASSERT_TRUE(QFile::remove(c_strListFile));
    // The same call as before; only the missing file makes it write now.
    SavePrinterListFile(m_listThree, false);
    EXPECT_EQ(ReadPrinterListFile().size(), 3);
}

TEST_F(PrinterListFileTest, FileIsOwnerWritableWorldReadable)
{
    // A new file gets the mode at once.
    SavePrinterListFile(m_listThree, true);
    EXPECT_EQ(FileMode(c_strListFile), c_perm0644);

    // A file left world-writable is put right even when it is not rewritten.
    ASSERT_TRUE(QFile::setPermissions(c_strListFile, QFileDevice::Permissions(0x7777)));
    // The 0x7777 above is hexadecimal: Qt keeps one hex digit each for owner, user, group and
    // other, and 7 is read, write and execute. The file thus stands at mode 0777 here, and the
    // execute bits must go too.
    SavePrinterListFile(m_listThree, false);
    EXPECT_EQ(FileMode(c_strListFile), c_perm0644);
}

namespace {

// One reader case: the file's bytes and the records read, as name and
// connection type ("" and 0 for an empty record).
struct stReaderCase
{
    const char* szWhat;
    const char* szContent;
    QList<QPair<QString, int>> listWant;
};

// Records are read from printer_0 up to Count - 1, and a gap gives an empty record. Two limits
// hold back a damaged Count: reading ends at the last group, and there are no more empty records
// than printer groups. With groups 0 and 2000000000 that makes "zero", two empty records, then
// "far". In the last case the highest index below Count is 2147483646, so group 2147483647 is not
// read, yet it still counts as the second group and allows two empty records.
const stReaderCase c_stReaderCases[] = {
    {"records without a connection type and missing groups still count; groups beyond Count do not",
     "[Main]\nCount=2\n\n[printer_0]\nName=zero\n\n[printer_2]\nName=beyond\nConnectType=1\n",
     {{"zero", 0}, {"", 0}}},
    {"a count that is not a number", "[Main]\nCount=many\n[printer_0]\nName=x\n", {}},
    {"a damaged count far beyond the groups: no empty records past the last group",
     "[Main]\nCount=2147483647\n\n[printer_1]\nName=one\nConnectType=1\n", {{"", 0}, {"one", 1}}},
    {"a group numbered far up: never more empty records than groups in the file",
     "[Main]\nCount=2147483647\n\n[printer_0]\nName=zero\nConnectType=1\n\n"
     "[printer_2000000000]\nName=far\nConnectType=1\n",
     {{"zero", 1}, {"", 0}, {"", 0}, {"far", 1}}},
    {"the highest group number there is, at Count, bounds the empty records without being read",
     "[Main]\nCount=2147483647\n\n[printer_0]\nName=zero\nConnectType=1\n\n"
     "[printer_2147483647]\nName=last\nConnectType=1\n",
     {{"zero", 1}, {"", 0}, {"", 0}}},
};

} // namespace

TEST_F(PrinterListFileTest, ReaderRules)
{
    // Has to come before the loop, while the directory removed by SetUp is still missing.
    EXPECT_TRUE(ReadPrinterListFile().isEmpty()); // no file

    ASSERT_TRUE(QDir().mkpath(CfgDir()));
    for (const stReaderCase& stCase : c_stReaderCases) {
        SCOPED_TRACE(stCase.szWhat);
        ASSERT_TRUE(WriteFileBytes(c_strListFile, stCase.szContent));
        QList<QPair<QString, int>> listGot;
        // The list returned is a temporary, which the range-based loop keeps alive until its end.
        for (const stPrinterInfo& stInfo : ReadPrinterListFile())
            listGot.append({stInfo.strName, stInfo.iConnectType});
        // Comparing whole lists checks order and length as well, so a surplus empty record fails
        // too.
        EXPECT_EQ(listGot, stCase.listWant);
    }
}
