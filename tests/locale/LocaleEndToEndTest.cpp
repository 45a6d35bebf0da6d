// The programs on desktops in other languages. printer-monitor and
// queue-cleaner run with LANG, LC_ALL and LANGUAGE of a real locale
// (generated for the test with localedef into a private LOCPATH) against
// the sandbox's real cupsd, a simulated network printer and an emulated USB
// printer. CUPS's tools translate their output into that language; the
// programs must still see a printing queue and a job cancelled by its user,
// and find the models' queues. One queue name carries non-ASCII characters.
#include "NetSim.h"
#include "StatusRecordBuilder.h"
#include "TestSupport.h"
#include "UsbSim.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velqortest;

namespace {

// Generous: under emulation on a loaded machine a busy printer's pass,
// with its ten job listings, has been seen to stretch from 1 s to over 20 s.
constexpr int c_iWaitMs = 90000;

struct stLocaleCase
{
    const char* szTag;      // test name suffix
    const char* szLocale;   // LANG and LC_ALL
    const char* szLanguage; // LANGUAGE, as desktops set it ("" = unset)
};

const stLocaleCase c_stLocales[] = {
    {"C", "C", ""},
    {"de_DE", "de_DE.UTF-8", "de_DE:de"},
    {"fr_FR", "fr_FR.UTF-8", "fr_FR:fr"},
    {"ja_JP", "ja_JP.UTF-8", "ja_JP:ja"},
    {"zh_CN", "zh_CN.UTF-8", "zh_CN:zh"},
};

// Names the case in gtest's messages.
void PrintTo(const stLocaleCase& stCase, std::ostream* pOut)
{
    *pOut << stCase.szLocale;
}

// A queue name beyond ASCII: Latin-1 letters and Chinese characters.
const QString c_strWideName = QString::fromUtf8("KT430_Büro_办公室");

// Waits until counter() has grown by iMore from now.
bool WaitForMore(const std::function<int()>& counter, int iMore)
{
    const int iStart = counter();
    return WaitUntil([&] { return counter() >= iStart + iMore; }, c_iWaitMs, 100);
}

class LocaleEndToEnd : public ::testing::TestWithParam<stLocaleCase>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dirTmp.isValid());
        const stLocaleCase& stCase = GetParam();
        const QString strLocale = QString::fromLatin1(stCase.szLocale);
        const QString strLocPath = m_dirTmp.filePath("locale");
        // Generated as a desktop would have it; C.UTF-8 comes from the system.
        if (strLocale != "C") {
            ASSERT_TRUE(QDir().mkpath(strLocPath));
            const CommandResult stGen = RunCommand(
                "localedef", {"-i", strLocale.section('.', 0, 0), "-f", "UTF-8", strLocPath + "/" + strLocale}, 120000);
            ASSERT_EQ(stGen.iExitCode, 0) << "localedef (package locales): " << stGen.err.constData();
        }
        m_listEnv << "LANG=" + strLocale << "LC_ALL=" + strLocale << "LOCPATH=" + strLocPath + ":/usr/lib/locale";
        if (*stCase.szLanguage != '\0')
            m_listEnv << "LANGUAGE=" + QString::fromLatin1(stCase.szLanguage);
        m_strKT210 = MakePpd(m_dirTmp.path(), "Velqor KT-210");
        m_strKT430 = MakePpd(m_dirTmp.path(), "Velqor KT-430");
        m_strOther = MakePpd(m_dirTmp.path(), "Acme Laser 9");
    }

    void TearDown() override
    {
        m_monitor.Stop();
        m_usbSim.Stop();
        m_netSim.Stop();
        m_wideSim.Stop();
    }

    // The CUPS tools really speak the locale's language (else the case would prove nothing).
    void ExpectCupsTranslates()
    {
        const CommandResult stRun = RunCommand("lpstat", {"-v"}, 30000, m_listEnv);
        ASSERT_EQ(stRun.iExitCode, 0);
        const bool bEnglish = stRun.out.contains("device for ");
        EXPECT_EQ(bEnglish, QString(GetParam().szLocale) == "C") << stRun.out.constData();
    }

    QTemporaryDir m_dirTmp;
    QStringList m_listEnv;
    QString m_strKT210, m_strKT430, m_strOther;
    NetPrinterSim m_netSim;
    NetPrinterSim m_wideSim;
    UsbPrinterSim m_usbSim;
    ChildProcess m_monitor;
};

} // namespace

// A ready network printer, its queue named beyond ASCII, is asked again
// once its queue prints (the printing test asks cupsd for the printer's
// state), and a job cancelled in CUPS reaches a network and a USB printer
// (the job check asks cupsd for the jobs' reasons, which carry no
// language). The busy network printer's checks go on while its job ends;
// the ready one's queue stops printing with the cancel, and its jobs are
// checked once more, so its cancel arrives too.
TEST_P(LocaleEndToEnd, MonitorSeesPrintingAndCancels)
{
    const QString strNetQueue = "KT430_NET";
    const QString strUsbQueue = "KT210_USB";
    stStatusRecord stReady = TypicalStatusRecord();
    stReady.ucStatusCode = 0; // ready: queried only while the queue prints
    stStatusRecord stBusy = TypicalStatusRecord();
    stBusy.ucStatusCode = 1;
    ASSERT_TRUE(m_netSim.Start("127.0.0.31"));
    ASSERT_TRUE(m_netSim.SetStatusRecord(BuildStatusRecord(stBusy)));
    ASSERT_TRUE(m_wideSim.Start("127.0.0.32"));
    ASSERT_TRUE(m_wideSim.SetStatusRecord(BuildStatusRecord(stReady)));
    ASSERT_TRUE(m_usbSim.Start({stUsbSimDevice()}));
    ASSERT_TRUE(m_usbSim.SetStatusRecord(0, BuildUsbStatusReply(TypicalStatusRecord())));
    ASSERT_TRUE(AddQueue(strNetQueue, "socket://127.0.0.31:9100", m_strKT430));
    ASSERT_TRUE(AddQueue(c_strWideName, "socket://127.0.0.32:9100", m_strKT430));
    ASSERT_TRUE(AddQueue(strUsbQueue, "usb://Velqor/KT-210?serial=ABC123", m_strKT210));
    ExpectCupsTranslates();
    ASSERT_TRUE(m_monitor.Start(BinPath("printer-monitor"), {}, m_listEnv + m_usbSim.ClientEnv(),
                                m_dirTmp.filePath("monitor.log")));
    for (const QString& strQueue : {strNetQueue, c_strWideName, strUsbQueue})
        ASSERT_TRUE(WaitUntil([&] { return QFile::exists(CfgDir() + strQueue + ".dat"); }, c_iWaitMs, 100))
            << strQueue.toStdString();

    const QString strData = m_dirTmp.filePath("job.bin");
    ASSERT_TRUE(WriteFileBytes(strData, QByteArray(4096, 'x')));
    const QString strNetJob = PrintRawJob(strNetQueue, strData);
    const QString strUsbJob = PrintRawJob(strUsbQueue, strData);
    ASSERT_FALSE(strNetJob.isEmpty());
    ASSERT_FALSE(strUsbJob.isEmpty());
    const QString strWideJob = PrintRawJob(c_strWideName, strData);
    ASSERT_FALSE(strWideJob.isEmpty());
    ASSERT_TRUE(WaitForJobPrinting(strNetQueue, c_iWaitMs));
    ASSERT_TRUE(WaitForJobPrinting(strUsbQueue, c_iWaitMs));
    ASSERT_TRUE(WaitUntil([] { return RunCommand("lpstat", {"-p", c_strWideName}).out.contains("now printing"); },
                          c_iWaitMs, 200));
    // A ready printer's first pass lasts 10 s; further queries come only
    // from the printing test finding its queue printing.
    const auto netRequests = [](const NetPrinterSim& sim) { return sim.CountDatagrams(NetStatusRequest()); };
    EXPECT_TRUE(WaitForMore([&] { return netRequests(m_wideSim); }, 2)) << "the printing test saw no printing";
    ASSERT_TRUE(WaitForMore([&] { return netRequests(m_netSim); }, 2));
    ASSERT_TRUE(WaitForMore([&] { return m_usbSim.CountControlRequests(0, 0xA1, 0x33); }, 2));

    ASSERT_EQ(RunCommand("cancel", {strNetJob, strUsbJob}).iExitCode, 0);
    EXPECT_TRUE(WaitUntil([&] { return m_netSim.CountDatagrams(NetCancelDatagram()) >= 1; }, c_iWaitMs, 100))
        << "no cancel datagram";
    EXPECT_TRUE(WaitUntil([&] { return m_usbSim.CountControlRequests(0, 0xA1, 0x34) >= 1; }, c_iWaitMs, 100))
        << "no USB cancel request";
    ASSERT_EQ(RunCommand("cancel", {strWideJob}).iExitCode, 0);
    EXPECT_TRUE(WaitUntil([&] { return m_wideSim.CountDatagrams(NetCancelDatagram()) >= 1; }, c_iWaitMs, 100))
        << "no cancel datagram for the queue named beyond ASCII";
}

// queue-cleaner deletes the models' USB and network queues, whatever their
// names, and leaves another maker's queue.
TEST_P(LocaleEndToEnd, CleanerRemovesModelQueues)
{
    for (const QString& strName : ListQueues())
        ASSERT_TRUE(DeleteQueue(strName));
    ASSERT_TRUE(AddQueue("KT210_USB", "usb://Velqor/KT-210?serial=ABC123", m_strKT210));
    ASSERT_TRUE(AddQueue(c_strWideName, "socket://127.0.0.32:9100", m_strKT430));
    ASSERT_TRUE(AddQueue("OTHER_NET", "socket://127.0.0.33:9100", m_strOther));
    ExpectCupsTranslates();
    const CommandResult stRun = RunCommand(BinPath("queue-cleaner"), {}, 60000, m_listEnv);
    EXPECT_EQ(stRun.iExitCode, 0) << stRun.err.constData();
    EXPECT_EQ(ListQueues(), QStringList{"OTHER_NET"});
}

INSTANTIATE_TEST_SUITE_P(Locales, LocaleEndToEnd, ::testing::ValuesIn(c_stLocales),
                         [](const ::testing::TestParamInfo<stLocaleCase>& info) { return std::string(info.param.szTag); });
