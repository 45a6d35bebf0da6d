// The device manager's change test and its choice of stale status files.
#include "UtilPrinterList.h"
#include "UtilStatusFile.h"

#include <gtest/gtest.h>

namespace {

// Checks, on hand-built queue lists and without touching the disk, when a freshly read list counts
// as equal to the managed one and which file names are then stale. Queue() fills one record and
// Managed() wraps records into the form the comparison takes as its second argument. The constants
// A and B serve both the comparison rows and the stale-file cases, so changing a field of either
// shifts several expectations at once.
stPrinterInfo Queue(const char* szName, const char* szPort, const char* szUri,
                    const char* szModel = "Velqor KT-210", int iType = c_iConnectNet)
{
    stPrinterInfo stInfo;
    stInfo.strName = szName;
    stInfo.strModel = szModel;
    stInfo.iConnectType = iType;
    stInfo.strPort = szPort;
    stInfo.strURI = szUri;
    return stInfo;
}

// Keeps the order of its input, which matters because the comparison goes by position. Only stInfo
// is filled in; the rest of each manager stays as constructed.
QList<stPrinterManager> Managed(const QList<stPrinterInfo>& listInfo)
{
    QList<stPrinterManager> listManager;
    for (const stPrinterInfo& stInfo : listInfo) {
        stPrinterManager stManager;
        stManager.stInfo = stInfo;
        listManager.append(stManager);
    }
    return listManager;
}

// A and B differ in name, port and URI but share the model, so swapping them changes every
// compared field.
const stPrinterInfo c_stA = Queue("A", "10.0.0.1", "socket://10.0.0.1:9100");
const stPrinterInfo c_stB = Queue("B", "Velqor/KT-210?serial=S1", "usb://Velqor/KT-210?serial=S1", "Velqor KT-210", c_iConnectUsb);

struct stCompareCase
{
    const char* szWhat;
    QList<stPrinterInfo> listRead;
    QList<stPrinterInfo> listManaged;
    bool bSame;
};

} // namespace

TEST(PrinterListCompare, NamePortAndUriByPosition)
{
    const stCompareCase c_stCases[] = {
        {"both empty", {}, {}, true},
        {"unchanged", {c_stA, c_stB}, {c_stA, c_stB}, true},
        {"model and connection type do not count",
         {Queue("A", "10.0.0.1", "socket://10.0.0.1:9100", "Velqor KM-450", c_iConnectUsb), c_stB}, {c_stA, c_stB}, true},
        {"queue added", {c_stA, c_stB}, {c_stA}, false},
        {"queue removed", {c_stA}, {c_stA, c_stB}, false},
        {"all gone", {}, {c_stA}, false},
        {"renamed", {Queue("C", "10.0.0.1", "socket://10.0.0.1:9100"), c_stB}, {c_stA, c_stB}, false},
        {"name differs in case only", {Queue("a", "10.0.0.1", "socket://10.0.0.1:9100")}, {c_stA}, false},
        {"port changed", {Queue("A", "10.0.0.2", "socket://10.0.0.1:9100")}, {c_stA}, false},
        {"URI changed", {Queue("A", "10.0.0.1", "socket://10.0.0.1:9101")}, {c_stA}, false},
        {"same queues, other order", {c_stB, c_stA}, {c_stA, c_stB}, false},
    };
    for (const stCompareCase& stCase : c_stCases) {
        SCOPED_TRACE(stCase.szWhat);
        EXPECT_EQ(IsSamePrinterList(stCase.listRead, Managed(stCase.listManaged)), stCase.bSame);
    }
}

TEST(PrinterListCompare, StaleStatusFilesAreThoseOfNoCurrentQueue)
{
    // "a.dat" is stale although queue A exists, as names match by exact case. The result keeps the
    // input order, and with no queues all four names come back.
    const QStringList listFile = {"A.dat", "B.dat", "a.dat", "Gone.dat"};
    EXPECT_EQ(StaleStatusFiles(listFile, {c_stA, c_stB}), QStringList({"a.dat", "Gone.dat"}));
    EXPECT_EQ(StaleStatusFiles(listFile, {}), listFile);
}

// Hidden files are status files too (a queue may be named ".hid"), but
// names that no queue could have given are never swept.
TEST(PrinterListCompare, StaleStatusFilesOnlyThoseTheServiceCouldWrite)
{
    // Without the ".dat" ending, ".dat", "..dat" and "...dat" leave "", "." and "..", which are no
    // usable queue names; "x.dat.tmp" has another ending, and "A.dat" belongs to a current queue.
    const QStringList listFile = {".hid.dat", "A.dat", ".dat", "..dat", "...dat", "x.dat.tmp"};
    EXPECT_EQ(StaleStatusFiles(listFile, {c_stA}), QStringList({".hid.dat"}));
}

TEST(PrinterListCompare, StatusFileNames)
{
    // Three dots are an ordinary file name, unlike "." and "..". A slash would lead into another
    // directory, and a NUL would end the path early in a C call, turning "a\0b" into "a".
    const struct
    {
        QString strName;
        bool bFileName;
    } c_stCases[] = {
        {"KT210_USB", true},  {".hid", true},      {"...", true},          {"打印机", true},
        {"", false},          {".", false},        {"..", false},          {"../log/escape", false},
        {"a/b", false},       {"/abs", false},     {QString("a") + QChar(0) + "b", false},
    };
    for (const auto& stCase : c_stCases)
        EXPECT_EQ(IsStatusFileName(stCase.strName), stCase.bFileName) << stCase.strName.toStdString();
}
