// Both queue enumerations against a real cupsd: printers.conf as cupsd
// writes it after lpadmin, and the real `lpstat -v`, also translated.
#include "QueueEnum.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace velqortest;

namespace {

const char c_szScratch[] = "/opt/velqor/cn.velqor-printer-k207/temp/un_printerlist.tmp";

// Queues added once for the whole suite, sorted by name as cupsd keeps them.
class QueueEnumCupsTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        QTemporaryDir dirPpd;
        const QString strKT210 = MakePpd(dirPpd.path(), "Velqor KT-210");
        const QString strKM450 = MakePpd(dirPpd.path(), "Velqor KM-450");
        const QString strOther = MakePpd(dirPpd.path(), "Acme Laser 9");
        s_bReady = AddQueue("A_IPP", "ipp://127.0.0.1:631/ipp/print", strKT210)
                   && AddQueue("B_OTHER_USB", "usb://Acme/Laser9?serial=O1", strOther)
                   && AddQueue("C_KM450_NET", "socket://127.0.0.1:9100", strKM450)
                   && AddQueue("D_KT210_USB", "usb://Velqor/KT-210?serial=ABC123", strKT210)
                   && AddQueue(QString::fromUtf8("E_打印机"), "socket://127.0.0.2", strKT210)
                   && RunCommand("lpadmin", {"-d", "C_KM450_NET"}).iExitCode == 0;
        // cupsd writes printers.conf shortly after the last change.
        s_bReady = s_bReady && WaitUntil([] {
                       return ReadFileBytes("/etc/cups/printers.conf").contains("<DefaultPrinter C_KM450_NET>")
                              && ReadFileBytes("/etc/cups/printers.conf").contains("E_");
                   }, 10000);
    }

    void SetUp() override { ASSERT_TRUE(s_bReady) << "could not set up the CUPS queues"; }

    // The three queues of supported models with USB or socket URIs.
    static void ExpectMakersQueues(const QList<stPrinterInfo>& listPrinter)
    {
        ASSERT_EQ(listPrinter.size(), 3);
        EXPECT_EQ(listPrinter[0].strName, "C_KM450_NET");
        EXPECT_EQ(listPrinter[0].strModel, "Velqor KM-450");
        EXPECT_EQ(listPrinter[0].iConnectType, 2);
        EXPECT_EQ(listPrinter[0].strPort, "127.0.0.1");
        EXPECT_EQ(listPrinter[0].strURI, "socket://127.0.0.1:9100");
        EXPECT_EQ(listPrinter[1].strName, "D_KT210_USB");
        EXPECT_EQ(listPrinter[1].strModel, "Velqor KT-210");
        EXPECT_EQ(listPrinter[1].iConnectType, 1);
        EXPECT_EQ(listPrinter[1].strPort, "Velqor/KT-210?serial=ABC123");
        EXPECT_EQ(listPrinter[1].strURI, "usb://Velqor/KT-210?serial=ABC123");
        EXPECT_EQ(listPrinter[2].strName, QString::fromUtf8("E_打印机"));
        EXPECT_EQ(listPrinter[2].strPort, "127.0.0.2");
    }

    static bool s_bReady;
};

bool QueueEnumCupsTest::s_bReady = false;

// Sets an environment variable for the duration of a scope.
class ScopedEnv
{
public:
    ScopedEnv(const char* szName, const QByteArray& baValue)
        : m_szName(szName), m_bHad(qEnvironmentVariableIsSet(szName)), m_baOld(qgetenv(szName))
    {
        qputenv(szName, baValue);
    }
    ~ScopedEnv()
    {
        if (m_bHad)
            qputenv(m_szName, m_baOld);
        else
            qunsetenv(m_szName);
    }

private:
    const char* m_szName;
    bool m_bHad;
    QByteArray m_baOld;
};

} // namespace

TEST_F(QueueEnumCupsTest, PrintersConfWrittenByCupsd)
{
    ExpectMakersQueues(ReadPrintersConf(true));
    // Without the driver filter only the other maker's USB queue joins.
    const QList<stPrinterInfo> listAll = ReadPrintersConf(false);
    ASSERT_EQ(listAll.size(), 4);
    EXPECT_EQ(listAll[0].strName, "B_OTHER_USB");
}

TEST_F(QueueEnumCupsTest, LpstatDevicesAndScratchFileRemoved)
{
    ExpectMakersQueues(ReadLpstatDevices(true));
    EXPECT_FALSE(QFile::exists(c_szScratch));
    EXPECT_TRUE(QDir(TempDir()).exists());
}

TEST_F(QueueEnumCupsTest, LpstatDevicesTranslatedToChinese)
{
    ScopedEnv envLang("LANG", "zh_CN.UTF-8");
    ScopedEnv envAll("LC_ALL", "zh_CN.UTF-8");
    // Make sure this machine's lpstat really translates the line.
    const CommandResult result = RunCommand("lpstat", {"-v"});
    ASSERT_TRUE(result.out.contains("用于 D_KT210_USB 的设备：usb://Velqor/KT-210?serial=ABC123"))
        << result.out.toStdString();

    ExpectMakersQueues(ReadLpstatDevices(true));
    EXPECT_FALSE(QFile::exists(c_szScratch));
}

TEST_F(QueueEnumCupsTest, LpstatWithoutSchedulerGivesEmptyList)
{
    ScopedEnv envServer("CUPS_SERVER", "/run/cups/no-such.sock");
    EXPECT_TRUE(ReadLpstatDevices(true).isEmpty());
    EXPECT_FALSE(QFile::exists(c_szScratch));
}
