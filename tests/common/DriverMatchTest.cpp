// The driver test against PPD files in the queues' PPD directory.
#include "DriverMatch.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

using namespace velqortest;

namespace {

struct stPpdCase
{
    const char* szName;
    QByteArray baContent;
    bool bMatch;
    const char* szModel; // expected out-parameter
};

const char c_szUntouched[] = "untouched";

const stPpdCase c_stPpdCases[] = {
    {"QuotedRow1", "*PPD-Adobe: \"4.3\"\n*ModelName: \"Velqor KT-430\"\n", true, "Velqor KT-430"},
    {"CaseOfValueKept", "*ModelName: \"velqor KM-450\"\n", true, "velqor KM-450"},
    {"LowerKeyUnquoted", "*modelname: Velqor KT-210\n", true, "Velqor KT-210"},
    {"UpperKeyLongerKey", "*MODELNAMEX: \"Velqor KT-210\"\n", true, "Velqor KT-210"},
    {"OnlyOpeningQuote", "*ModelName: \"Velqor KT-210\n", true, "Velqor KT-210"},
    {"CrLfLineEnd", "*ModelName: \"Velqor KT-430\"\r\n", true, "Velqor KT-430"},
    {"ZeroByteEndsLine", QByteArray("*ModelName: \"Velqor KT-210\"\0junk\n", 33), true, "Velqor KT-210"},
    {"LaterLineMatches", "*ModelName: \"Velqor KT-999\"\n*NickName: \"x\"\n*ModelName: \"Velqor KM-450\"\n",
     true, "Velqor KM-450"},
    {"ColonInValue", "*ModelName: \"Velqor: KT-210\"\n", false, c_szUntouched},
    {"OtherKeySameValue", "*NickName: \"Velqor KT-210\"\n*ShortNickName: \"Velqor KT-210\"\n", false,
     c_szUntouched},
    {"AnotherMaker", "*ModelName: \"Acme LaserJet 1\"\n", false, c_szUntouched},
    {"ModelNameWithoutValue", "*ModelName:\n*ModelName\n", false, c_szUntouched},
    {"EmptyFile", "", false, c_szUntouched},
    // Lines longer than any real PPD line are passed over whole; what
    // follows them is read as usual.
    {"LongLineBeforeModel", "*Junk: \"" + QByteArray(100000, 'x') + "\"\n*ModelName: \"Velqor KT-210\"\n", true,
     "Velqor KT-210"},
    {"OverlongModelLine", "*ModelName: \"Velqor KT-210\"" + QByteArray(5000, ' ') + "\n", false, c_szUntouched},
    {"LongLastLineWithoutEnd", "*ModelName: \"Velqor KT-430\"\n*Junk: " + QByteArray(9000, 'y'), true,
     "Velqor KT-430"},
    // Long lines: only the start of a line counts, however the file is read.
    {"LongLineBefore", "*OpenUI *X: \"" + QByteArray(5000, 'y') + "\"\n*ModelName: \"Velqor KT-430\"\n", true,
     "Velqor KT-430"},
    {"KeyInsideLongLine511", QByteArray(511, 'x') + "*ModelName: \"Velqor KT-210\"\n", false, c_szUntouched},
    {"KeyInsideLongLine1023", QByteArray(1023, 'x') + "*ModelName: \"Velqor KT-210\"\n", false, c_szUntouched},
    {"KeyInsideLongLine4095", QByteArray(4095, 'x') + "*ModelName: \"Velqor KT-210\"\n", false, c_szUntouched},
    {"LongModelNameLine", "*ModelName: \"Velqor KM-450\"" + QByteArray(3000, ' ') + "\n", true, "Velqor KM-450"},
    {"LongModelNameValue", "*ModelName: \"Velqor KM-450" + QByteArray(3000, ' ') + "x\"\n", false, c_szUntouched},
    {"NoLineEndAtAll", "*ModelName: \"Velqor KT-210\"", true, "Velqor KT-210"},
    // Read in text mode: carriage returns are not there.
    {"CarriageReturnsDropped", "*Model\rName: \"Velqor\r KT-210\"\r\n", true, "Velqor KT-210"},
    // The model line straddling the edge of whatever block size is read.
    {"KeyAcrossEdge1K", "*%" + QByteArray(1017, 'c') + "\n*ModelName: \"Velqor KT-430\"\n", true, "Velqor KT-430"},
    {"KeyAcrossEdge16K", "*%" + QByteArray(16377, 'c') + "\n*ModelName: \"Velqor KT-430\"\n", true,
     "Velqor KT-430"},
    {"KeyAtEdge16K", "*%" + QByteArray(16381, 'c') + "\n*ModelName: \"Velqor KT-430\"\n", true, "Velqor KT-430"},
};

class DriverMatchTest : public ::testing::TestWithParam<stPpdCase> {};

} // namespace

TEST_P(DriverMatchTest, ReadsModelFromQueuePpd)
{
    const stPpdCase& stCase = GetParam();
    ASSERT_TRUE(QDir().mkpath("/etc/cups/ppd"));
    const QString strQueue = QString("Q_") + stCase.szName;
    ASSERT_TRUE(WriteFileBytes("/etc/cups/ppd/" + strQueue + ".ppd", stCase.baContent));

    QString strModel = c_szUntouched;
    EXPECT_EQ(CheckDriverMatch(strQueue, strModel), stCase.bMatch);
    EXPECT_EQ(strModel, QString(stCase.szModel));
}

INSTANTIATE_TEST_SUITE_P(PpdLines, DriverMatchTest, ::testing::ValuesIn(c_stPpdCases),
                         [](const ::testing::TestParamInfo<stPpdCase>& info) { return info.param.szName; });

TEST(DriverMatch, MissingPpdLeavesModelUnchanged)
{
    QString strModel = c_szUntouched;
    EXPECT_FALSE(CheckDriverMatch("NoSuchQueue", strModel));
    EXPECT_EQ(strModel, QString(c_szUntouched));
}

// Only a regular file is a PPD. A FIFO would block the open until someone
// writes to it, a device could be read for ever; both are passed over at
// once. (Should the open block, the guard opens the FIFO for writing so the
// test still ends, as a failure.)
TEST(DriverMatch, NonRegularFileIsNoPpdAndDoesNotBlock)
{
    ASSERT_TRUE(QDir().mkpath("/etc/cups/ppd"));
    ASSERT_EQ(mkfifo("/etc/cups/ppd/FifoQueue.ppd", 0644), 0);
    ASSERT_TRUE(QFile::link("/dev/zero", "/etc/cups/ppd/ZeroQueue.ppd"));
    for (const char* szQueue : {"FifoQueue", "ZeroQueue"}) {
        auto future = std::async(std::launch::async, [szQueue] {
            QString strModel = c_szUntouched;
            return CheckDriverMatch(szQueue, strModel) || strModel != c_szUntouched;
        });
        if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            const int iFd = open("/etc/cups/ppd/FifoQueue.ppd", O_WRONLY | O_NONBLOCK);
            if (iFd >= 0)
                close(iFd);
            future.wait();
            ADD_FAILURE() << szQueue << ": the driver test blocked";
            continue;
        }
        EXPECT_FALSE(future.get()) << szQueue;
    }
}

TEST(DriverMatch, UnopenablePpdIsNoMatch)
{
    // A directory in place of the PPD exists but cannot be read as a file.
    ASSERT_TRUE(QDir().mkpath("/etc/cups/ppd/DirQueue.ppd"));
    QString strModel = c_szUntouched;
    EXPECT_FALSE(CheckDriverMatch("DirQueue", strModel));
    EXPECT_EQ(strModel, QString(c_szUntouched));
}
