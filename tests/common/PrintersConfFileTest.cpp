// The service's queue enumeration over hand-written printers.conf files:
// schemes, block forms and fallbacks that a real cupsd does not produce.
#include "QueueEnum.h"
#include "TestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTextCodec>
#include <gtest/gtest.h>

using namespace velqortest;

namespace {

// ReadPrintersConf takes no path and reads the system's own place, so these tests replace the real
// file and need write access to /etc/cups.
const char c_szConf[] = "/etc/cups/printers.conf";
const char c_szConfBackup[] = "/etc/cups/printers.conf.O";

// Installs a PPD declaring strModel as the queue's PPD.
void InstallPpd(const QString& strQueue, const QString& strModel)
{
    QByteArray baPpd = ReadFileBytes(TestDataPath("minimal.ppd.in"));
    // A fatal check in a helper leaves only the helper, so SetUp goes on to the next queue; Google
    // Test then skips the test body because of the recorded failure.
    ASSERT_FALSE(baPpd.isEmpty());
    baPpd.replace("@MODEL@", strModel.toUtf8());
    ASSERT_TRUE(QDir().mkpath("/etc/cups/ppd"));
    ASSERT_TRUE(WriteFileBytes("/etc/cups/ppd/" + strQueue + ".ppd", baPpd));
}

class PrintersConfFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Both files must go: a printers.conf left by an earlier test would hide the backup, and a
        // left backup would fill the list that must be empty.
        QFile::remove(c_szConf);
        QFile::remove(c_szConfBackup);
        // Every queue of the fixture but NO_PPD drives a supported model.
        InstallPpd("VQ_NET", "Velqor KT-430");
        // This queue, IPP_Q and NO_URI get a supported model too, so that their absence from the
        // expected list cannot be put down to the driver filter.
        InstallPpd("SOCK_NO_SEP", "Velqor KT-210");
        InstallPpd("SOCK_HOST", "Velqor KM-450");
        InstallPpd("LOWER_USB", "Velqor KT-210");
        InstallPpd("IPP_Q", "Velqor KT-210");
        InstallPpd("NO_URI", "Velqor KT-210");
        InstallPpd(QString::fromUtf8("打印机"), "Velqor KT-430");
        m_baFixture = ReadFileBytes(TestDataPath("printers-handwritten.conf"));
        ASSERT_FALSE(m_baFixture.isEmpty());
    }

    // What the fixture must give with the driver filter on.
    static void ExpectFixtureQueues(const QList<stPrinterInfo>& listPrinter)
    {
        // Fatal, so that a shorter list is not indexed past its end.
        ASSERT_EQ(listPrinter.size(), 4);
        EXPECT_EQ(listPrinter[0].strName, "VQ_NET");
        EXPECT_EQ(listPrinter[0].strModel, "Velqor KT-430");
        EXPECT_EQ(listPrinter[0].iConnectType, 2);
        // The port number is cut off here but stays in strURI below.
        EXPECT_EQ(listPrinter[0].strPort, "10.0.0.5");
        EXPECT_EQ(listPrinter[0].strURI, "velqorsocket://10.0.0.5:9100");
        EXPECT_EQ(listPrinter[1].strName, "SOCK_HOST");
        EXPECT_EQ(listPrinter[1].iConnectType, 2);
        EXPECT_EQ(listPrinter[1].strPort, "10.0.0.7");
        EXPECT_EQ(listPrinter[1].strURI, "socket://10.0.0.7");
        EXPECT_EQ(listPrinter[2].strName, "LOWER_USB");
        EXPECT_EQ(listPrinter[2].iConnectType, 1);
        // The port is taken from the URI, which names KM-450 although the PPD installed for this
        // queue declares KT-210; the two need not agree.
        EXPECT_EQ(listPrinter[2].strPort, "Velqor/KM-450?serial=L1");
        EXPECT_EQ(listPrinter[3].strName, QString::fromUtf8("打印机"));
        EXPECT_EQ(listPrinter[3].strPort, "10.0.0.9");
    }

    QByteArray m_baFixture;
};

} // namespace

TEST_F(PrintersConfFileTest, ListsOnlyUsbAndSocketQueuesWithModelPpd)
{
    ASSERT_TRUE(WriteFileBytes(c_szConf, m_baFixture));
    ExpectFixtureQueues(ReadPrintersConf(QTextCodec::codecForName("UTF-8"), true));
}

TEST_F(PrintersConfFileTest, WithoutFilterThePpdlessQueueAppears)
{
    ASSERT_TRUE(WriteFileBytes(c_szConf, m_baFixture));
    const QList<stPrinterInfo> listPrinter = ReadPrintersConf(nullptr, false);
    // The four queues of the filtered list plus NO_PPD, which takes index 3 and moves the last one
    // to index 4. Turning the filter off does not bring in IPP_Q or the other queues without a
    // usable URI.
    ASSERT_EQ(listPrinter.size(), 5);
    EXPECT_EQ(listPrinter[3].strName, "NO_PPD");
    EXPECT_TRUE(listPrinter[3].strModel.isEmpty());
}

TEST_F(PrintersConfFileTest, FallsBackToBackupWhenFileMissing)
{
    // Only the backup is written; SetUp has removed the main file.
    ASSERT_TRUE(WriteFileBytes(c_szConfBackup, m_baFixture));
    ExpectFixtureQueues(ReadPrintersConf(QTextCodec::codecForName("UTF-8"), true));
}

TEST_F(PrintersConfFileTest, NeitherFileGivesEmptyList)
{
    EXPECT_TRUE(ReadPrintersConf(QTextCodec::codecForName("UTF-8"), true).isEmpty());
}

TEST_F(PrintersConfFileTest, GarbageGivesEmptyList)
{
    // An end tag before any start tag, a start tag without name or closing bracket, zero bytes,
    // bytes that are not valid UTF-8, and a DeviceURI without a value.
    static const char c_szGarbage[] = "</Printer>\n<Printer\n\0\0\xff\xfe DeviceURI\n</DefaultPrinter>\n";
    // The length is given because the array holds zero bytes, at the first of which the text would
    // otherwise end; the 1 taken off is the literal's own terminator.
    ASSERT_TRUE(WriteFileBytes(c_szConf, QByteArray(c_szGarbage, sizeof(c_szGarbage) - 1)));
    EXPECT_TRUE(ReadPrintersConf(QTextCodec::codecForName("UTF-8"), true).isEmpty());
}

TEST(PrintersConfLines, LineEndsAndWhiteSpaceAroundTheKeys)
{
    struct stConfCase
    {
        const char* szWhat;
        QByteArray baConf;
        const char* szName; // the one queue expected, or nullptr for none
        const char* szUri;
    };
    // White space around a line is dropped, and the key is matched without regard to case, as
    // "deviceURI" in block D shows. But the key must begin the line and be followed by a space: a
    // tab, "DeviceURIx" or text ahead of "<Printer" does not count.
    const stConfCase c_stCases[] = {
        {"CR LF line ends", "<Printer A>\r\nDeviceURI usb://Velqor/KT-210?serial=1\r\n</Printer>\r\n", "A",
         "usb://Velqor/KT-210?serial=1"},
        {"no line end at the end", "<Printer B>\nDeviceURI socket://10.1.1.1\n</Printer>", "B",
         "socket://10.1.1.1"},
        {"white space around the lines", "\t<Printer C>\v\n \f DeviceURI socket://10.1.1.2:9100 \r\n\t</Printer>\n",
         "C", "socket://10.1.1.2:9100"},
        {"tab between key and URI", "<Printer F>\nDeviceURI\tsocket://10.1.1.3\n</Printer>\n", nullptr, nullptr},
        {"blank and other lines between", "\n<Printer D>\nInfo x\n\nDeviceURIx\ndevice usb://\n"
                                          "deviceURI usb://Velqor/KM-450?serial=2\nDefaultX 1\n</Printer>\n",
         "D", "usb://Velqor/KM-450?serial=2"},
        {"key in the middle of a line", "x <Printer E>\nDeviceURI usb://Velqor/KT-210?serial=3\n</Printer>\n",
         nullptr, nullptr},
    };
    for (const stConfCase& stCase : c_stCases) {
        SCOPED_TRACE(stCase.szWhat);
        // QBuffer wants a pointer to a byte array it may change, and stCase is const. The copy is
        // declared before buf so that it outlives it.
        QByteArray baConf = stCase.baConf;
        QBuffer buf(&baConf);
        // Text mode turns CR LF into LF on reading.
        ASSERT_TRUE(buf.open(QIODevice::ReadOnly | QIODevice::Text));
        // No PPD is installed for these queue names, so the filter has to be off for them to be
        // listed.
        const QList<stPrinterInfo> listPrinter = ParsePrintersConf(buf, nullptr, false);
        if (stCase.szName == nullptr) {
            EXPECT_TRUE(listPrinter.isEmpty());
            continue;
        }
        ASSERT_EQ(listPrinter.size(), 1);
        EXPECT_EQ(listPrinter[0].strName, stCase.szName);
        EXPECT_EQ(listPrinter[0].strURI, stCase.szUri);
    }
}
