// The worker's USB status query through the real libusb against emulated
// printers: which device the port string picks, and the result codes.
#include "TrdGetPrinterStatus.h"

#include "StatusRecordBuilder.h"
#include "TestSupport.h"
#include "UsbSim.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace velqortest;

namespace {

class UsbQuery : public ::testing::Test
{
protected:
    void SetUp() override
    {
        stUsbSimDevice stRefusing;
        stRefusing.iPid = 0x0430;
        stRefusing.strSerial = "XY9";
        stRefusing.bClaimFail = true;
        ASSERT_TRUE(m_sim.Start({stUsbSimDevice(), stRefusing}));
        ASSERT_TRUE(m_sim.UseInThisProcess());
        m_baReply = BuildUsbStatusReply(TypicalStatusRecord());
        ASSERT_TRUE(m_sim.SetStatusRecord(0, m_baReply));

        stPrinterManager stEntry;
        stEntry.stInfo.strName = "KT210_USB";
        stEntry.stInfo.iConnectType = 1;
        m_list.Replace({stEntry});
        m_worker.Init(0, &m_list);
        ASSERT_TRUE(m_worker.CopyOutEntry());
        QFile::remove(CfgDir() + "KT210_USB.dat");
    }

    UsbPrinterSim m_sim;
    QByteArray m_baReply;
    PrinterManagerList m_list;
    TrdGetPrinterStatus m_worker;
};

} // namespace

TEST_F(UsbQuery, PortPicksDevice)
{
    const struct { const char* szPort; int iResult; } c_rows[] = {
        {"Velqor/KT-210?serial=ABC123", 0},
        {"Velqor/KT-210?serial=abc1", 0},     // prefix of the device's serial, any case
        {"Velqor/KT-210?other=1", 0},         // no serial item: the first device of the model
        {"Velqor/KT-210?serial=ABC1234", -5}, // longer than the device's serial
        {"Velqor/KT-210?serial=abd", -5},
        {"Velqor/KM-450?serial=ABC123", -5},  // no device of that model
        {"Velqor/KT-430?serial=xy9", -6},     // found, but the claim is refused
    };
    for (const auto& row : c_rows)
        EXPECT_EQ(m_worker.GetPrinterStatusUSB(row.szPort), row.iResult) << row.szPort;

    // The file holds the reply behind seven zero bytes, the usblp driver was
    // detached, and the request had the documented form.
    EXPECT_EQ(ReadFileBytes(CfgDir() + "KT210_USB.dat"), QByteArray(7, '\0') + m_baReply);
    EXPECT_TRUE(m_sim.EventLog(0).contains("detach 0"));
    EXPECT_TRUE(m_sim.ControlLog(0).contains("a1 33 0000 0000 0400"));
    EXPECT_EQ(m_worker.CurrentPrinter().stState.strText3, QString("KT210-0001"));
}

// A stalled status request gives the library's error, not "no device".
TEST_F(UsbQuery, StalledRequest)
{
    ASSERT_TRUE(m_sim.ClearStatusRecord(0));
    EXPECT_EQ(m_worker.GetPrinterStatusUSB("Velqor/KT-210?serial=ABC123"), -9); // LIBUSB_ERROR_PIPE
    EXPECT_FALSE(QFile::exists(CfgDir() + "KT210_USB.dat"));
}

// A serial number of 63 characters, the most the 64-byte buffer holds:
// compared in full by the status query and by the cancel.
TEST(UsbQueryLongSerial, SixtyThreeCharacters)
{
    const QString strSerial = QString(62, 'S') + "Z";
    stUsbSimDevice stDevice;
    stDevice.strSerial = strSerial;
    UsbPrinterSim sim;
    ASSERT_TRUE(sim.Start({stDevice}));
    ASSERT_TRUE(sim.UseInThisProcess());
    ASSERT_TRUE(sim.SetStatusRecord(0, BuildUsbStatusReply(TypicalStatusRecord())));

    PrinterManagerList list;
    stPrinterManager stEntry;
    stEntry.stInfo.strName = "KT210_LONG";
    stEntry.stInfo.iConnectType = 1;
    list.Replace({stEntry});
    TrdGetPrinterStatus worker;
    worker.Init(0, &list);
    ASSERT_TRUE(worker.CopyOutEntry());

    const struct { const char* szCase; QString strSerial; int iResult; } c_rows[] = {
        {"all 63 characters", strSerial, 0},
        {"the 63rd character differs", QString(62, 'S') + "Y", -5},
        {"the first 62 characters", strSerial.left(62), 0},
    };
    for (const auto& row : c_rows) {
        SCOPED_TRACE(row.szCase);
        const QString strPort = "Velqor/KT-210?serial=" + row.strSerial;
        EXPECT_EQ(worker.GetPrinterStatusUSB(strPort), row.iResult);
        const int iCancels = sim.CountControlRequests(0, 0xA1, 0x34);
        EXPECT_EQ(worker.CancelPrinterJob(strPort), row.iResult);
        EXPECT_EQ(sim.CountControlRequests(0, 0xA1, 0x34), iCancels + (row.iResult == 0 ? 1 : 0));
    }
    QFile::remove(CfgDir() + "KT210_LONG.dat");
}
