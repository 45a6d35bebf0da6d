// Parsing of `lpstat -v` lines, untranslated and translated.
#include "QueueEnum.h"

#include <QBuffer>
#include <gtest/gtest.h>

namespace {

// One line of lpstat output and the record ParseLpstatLine must make of it. Where bListed is
// false, the test ends after the return value, so the fields below it are only fillers in those
// rows.
struct stLpstatCase
{
    const char* szTitle;
    const char* szLine; // UTF-8, as lpstat writes it
    bool bListed;
    const char* szName;
    // 1 for a usb URI, 2 for socket and velqorsocket alike.
    int iConnectType;
    const char* szPort;
    const char* szUri;
};

// The number of words does not tell a usable line. "device for LONELY:" has three and is skipped,
// while the Chinese usb line also has three and is listed, because its full-width colon is
// followed by the URI without a space.
const stLpstatCase c_stLpstatCases[] = {
    {"Usb", "device for KT210_USB: usb://Velqor/KT-210?serial=ABC123\n", true, "KT210_USB", 1,
     "Velqor/KT-210?serial=ABC123", "usb://Velqor/KT-210?serial=ABC123"},
    {"SocketWithPort", "device for NET: socket://192.168.1.20:9100\n", true, "NET", 2, "192.168.1.20",
     "socket://192.168.1.20:9100"},
    {"SocketWithoutPort", "device for NET: socket://192.168.1.20\n", true, "NET", 2, "192.168.1.20",
     "socket://192.168.1.20"},
    {"VelqorSocket", "device for VQ: velqorsocket://10.0.0.5:9100\n", true, "VQ", 2, "10.0.0.5",
     "velqorsocket://10.0.0.5:9100"},
    {"CaseIgnored", "DEVICE FOR UP: USB://Velqor/KT-430?serial=Z\n", true, "UP", 1, "Velqor/KT-430?serial=Z",
     "USB://Velqor/KT-430?serial=Z"},
    {"ThreeTokensSkipped", "device for LONELY:\n", false, "", 0, "", ""},
    {"IppSkipped", "device for IPPQ: ipp://127.0.0.1/ipp/print\n", false, "", 0, "", ""},
    {"SocketWithoutSchemeSeparator", "device for S: socket:10.0.0.1\n", false, "", 0, "", ""},
    // Translated forms as this machine's lpstat prints them (zh_CN).
    {"ZhUsb", "用于 KT430_USB 的设备：usb://Velqor/KT-430?serial=B2\n", true, "KT430_USB", 1,
     "Velqor/KT-430?serial=B2", "usb://Velqor/KT-430?serial=B2"},
    {"ZhSocket", "用于 打印机 的设备：socket://127.0.0.1:9100\n", true, "打印机", 2, "127.0.0.1",
     "socket://127.0.0.1:9100"},
    {"ZhVelqorSocket", "用于 VQ 的设备：VelqorSocket://10.0.0.2:9100\n", true, "VQ", 2, "10.0.0.2",
     "VelqorSocket://10.0.0.2:9100"},
    {"ZhIppSkipped", "用于 IPPQ 的设备：ipp://127.0.0.1/ipp/print\n", false, "", 0, "", ""},
    {"TwoTokensSkipped", "scheduler running\n", false, "", 0, "", ""},
    {"EmptyLine", "\n", false, "", 0, "", ""},
};

class LpstatLineTest : public ::testing::TestWithParam<stLpstatCase> {};

} // namespace

TEST_P(LpstatLineTest, Parses)
{
    const stLpstatCase& stCase = GetParam();
    stPrinterInfo stInfo;
    const bool bListed = ParseLpstatLine(QString::fromUtf8(stCase.szLine), stInfo);
    // Fatal on purpose: after a wrong answer the fields of stInfo mean nothing.
    ASSERT_EQ(bListed, stCase.bListed);
    if (!bListed)
        return;
    EXPECT_EQ(stInfo.strName, QString::fromUtf8(stCase.szName));
    EXPECT_EQ(stInfo.iConnectType, stCase.iConnectType);
    EXPECT_EQ(stInfo.strPort, QString::fromUtf8(stCase.szPort));
    EXPECT_EQ(stInfo.strURI, QString::fromUtf8(stCase.szUri));
    // The line names no model, so the parser must leave this empty.
    EXPECT_TRUE(stInfo.strModel.isEmpty());
}

// The title becomes part of the test's name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Lines, LpstatLineTest, ::testing::ValuesIn(c_stLpstatCases),
                         [](const ::testing::TestParamInfo<stLpstatCase>& info) { return info.param.szTitle; });

TEST(LpstatOutput, KeepsLineOrderAndSkipsOthers)
{
    QByteArray baOutput = "device for B: socket://10.0.0.2\n"
                          "device for C: ipp://host/ipp\n"
                          "device for A: usb://Velqor/KT-210?serial=1\n";
    QBuffer buffer(&baOutput);
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    // The test installs no PPD for these queues; with false, B and A are expected all the same.
    const QList<stPrinterInfo> listPrinter = ParseLpstatOutput(buffer, false);
    ASSERT_EQ(listPrinter.size(), 2);
    // B stays ahead of A, so the result follows the input and is not sorted; C drops out for its
    // ipp scheme.
    EXPECT_EQ(listPrinter.at(0).strName, "B");
    EXPECT_EQ(listPrinter.at(1).strName, "A");
}
