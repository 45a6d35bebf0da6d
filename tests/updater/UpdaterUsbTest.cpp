// The update button end to end: the window's checks and messages, the real
// libusb in this process and emulated printers (velqor-usb-sim), which record
// every bulk OUT chunk they are sent.
#include "ModalAnswer.h"
#include "TestSupport.h"
#include "UsbSim.h"
#include "UtilLibusb.h"
#include "widget.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace velqortest;

namespace {

const int c_iMiB = 1024 * 1024;
const char c_szTitle[] = "Velqor激光打印机升级助手";
const char c_szSuccess[] = "操作成功，请等待打印机更新完成，更新过程中请勿断开电源。";
const char c_szNoRow[] = "请选择一个打印机进行操作！";
const char c_szBadPath[] = "请检查文件路径！";
const char c_szBadModel[] = "不支持该打印机型号！";
const char c_szNoConnection[] = "连接打印机失败，请检查连接状态！";
const char c_szChunkFailed[] = "与打印机通信失败，请检查打印机状态并重新尝试更新！";
const char c_szReadFailed[] = "读取升级文件失败，请检查文件状态！";
const char c_szQuestion[] = "是否升级打印机 KT210_USB ？";

// How the confirmation question is answered.
enum class enAnswer { Ok, Cancel, Enter, Close };

// What takes the image's name while the question is up, after the path
// check of the click.
enum class enSwap { None, Fifo, DevZeroLink };

// An image whose bytes differ from chunk to chunk, so a lost or repeated
// chunk shows.
QByteArray MakeImage(int iSize)
{
    QByteArray image(iSize, '\0');
    for (int i = 0; i < iSize; ++i)
        image[i] = char((i * 7 + i / c_iMiB) & 0xFF);
    return image;
}

// A network printer (not listed), another USB printer in row 0 and the
// printer under test in row 1.
QByteArray ListFile(const QString& strModel, const QString& strPort)
{
    return QString("[Main]\nCount=3\n"
                   "[printer_0]\nName=KT430_NET\nModel=Velqor KT-430\nConnectType=2\nPort=127.0.0.9\n"
                   "[printer_1]\nName=KM450_USB\nModel=Velqor KM-450\nConnectType=1\n"
                   "Port=Velqor/KM-450?serial=ZZZ\n"
                   "[printer_2]\nName=KT210_USB\nModel=%1\nConnectType=1\nPort=%2\n")
        .arg(strModel, strPort)
        .toUtf8();
}

stUsbSimDevice Device(std::function<void(stUsbSimDevice&)> change = nullptr)
{
    stUsbSimDevice stDev;
    if (change)
        change(stDev);
    return stDev;
}

struct stUpdateCase
{
    const char* szName = nullptr;
    QList<stUsbSimDevice> listDevices;
    bool bUnplug = false;          // unplug device 0 before the update
    int iRow = 1;                  // -1: no row chosen
    QString strModel = "Velqor KT-210";
    QString strPort = "Velqor/KT-210?serial=ABC123";
    QString strField = "{img}";    // {img}: the image file, {dir}: its directory
    int iImageSize = 1000;
    bool bSparseImage = false;     // holes only, no bytes written
    enSwap swap = enSwap::None;
    enAnswer answer = enAnswer::Ok;
    bool bAsked = true;            // the question appears
    QString strFinal;              // the last message; empty: none
    QString strFieldAfter = "{img}";
    QList<int> listChunks;         // bulk OUT URB sizes at device 0
    bool bImageArrives = false;    // device 0's bulk data ends with the image
};

stUpdateCase Case(const char* szName, const QList<stUsbSimDevice>& listDevices)
{
    stUpdateCase stCase;
    stCase.szName = szName;
    stCase.listDevices = listDevices;
    return stCase;
}

QList<stUpdateCase> UpdateCases()
{
    QList<stUpdateCase> list;
    stUpdateCase c;

    c = Case("no row chosen", {Device()});
    c.iRow = -1; c.bAsked = false; c.strFinal = c_szNoRow;
    list << c;

    c = Case("file:// stripped, 2.5 MiB in chunks of 1, 1 and 0.5 MiB", {Device()});
    c.strField = "file://{img}"; c.iImageSize = 5 * c_iMiB / 2; c.strFinal = c_szSuccess;
    c.listChunks = {c_iMiB, c_iMiB, c_iMiB / 2}; c.bImageArrives = true;
    list << c;

    c = Case("FILE:// in capitals is no file URL", {Device()});
    c.strField = "FILE://{img}"; c.strFieldAfter = "FILE://{img}"; c.bAsked = false; c.strFinal = c_szBadPath;
    list << c;

    c = Case("directory, model not looked at", {Device()});
    c.strModel = "Unknown"; c.strField = "{dir}"; c.strFieldAfter = "{dir}"; c.bAsked = false;
    c.strFinal = c_szBadPath;
    list << c;

    c = Case("missing file", {Device()});
    c.strField = "{dir}/missing.fls"; c.strFieldAfter = "{dir}/missing.fls"; c.bAsked = false;
    c.strFinal = c_szBadPath;
    list << c;

    c = Case("unknown model, nothing asked", {Device()});
    c.strModel = "Velqor KT-999"; c.bAsked = false; c.strFinal = c_szBadModel;
    list << c;

    for (enAnswer answer : {enAnswer::Cancel, enAnswer::Enter, enAnswer::Close}) {
        c = Case("question declined: nothing sent", {Device()});
        c.answer = answer;
        list << c;
    }

    c = Case("empty image: printer claimed, nothing sent, success", {Device()});
    c.iImageSize = 0; c.strFinal = c_szSuccess; c.bImageArrives = true;
    list << c;

    c = Case("model in lower case, recorded serial a prefix in other case", {Device([](stUsbSimDevice& d) {
             d.strSerial = "ABC123XYZ";
         })});
    c.strModel = "velqor kt-210"; c.strPort = "Velqor/KT-210?serial=abc123"; c.strFinal = c_szSuccess;
    c.listChunks = {1000}; c.bImageArrives = true;
    list << c;

    c = Case("printer unplugged", {Device()});
    c.bUnplug = true; c.strFinal = c_szNoConnection;
    list << c;

    // libusb lists the last simulated device first.
    c = Case("first device with the IDs has another serial", {Device(), Device([](stUsbSimDevice& d) {
             d.strSerial = "OTHER1";
         })});
    c.strFinal = c_szNoConnection;
    list << c;

    c = Case("bulk OUT endpoint not 0x01", {Device([](stUsbSimDevice& d) { d.iOutEp = 0x02; })});
    c.strFinal = c_szNoConnection;
    list << c;

    c = Case("no serial string, even for an empty recorded serial",
         {Device([](stUsbSimDevice& d) { d.bNoSerial = true; })});
    c.strPort = "Velqor/KT-210"; c.strFinal = c_szNoConnection;
    list << c;

    c = Case("interface cannot be claimed", {Device([](stUsbSimDevice& d) { d.bClaimFail = true; })});
    c.strFinal = c_szNoConnection;
    list << c;

    c = Case("device found but cannot be opened", {Device([](stUsbSimDevice& d) { d.iOpenLimit = 1; })});
    c.strFinal = c_szNoConnection;
    list << c;

    c = Case("second chunk stalls: three attempts, each from the first byte",
         {Device([](stUsbSimDevice& d) { d.iStallChunk = 2; })});
    c.iImageSize = 5 * c_iMiB / 2; c.strFinal = c_szChunkFailed;
    c.listChunks = {c_iMiB, c_iMiB, c_iMiB, c_iMiB, c_iMiB, c_iMiB};
    list << c;

    c = Case("first chunk taken in part: three attempts", {Device([](stUsbSimDevice& d) { d.iShortChunk = 1; })});
    c.iImageSize = 3 * c_iMiB / 2; c.strFinal = c_szChunkFailed;
    c.listChunks = {c_iMiB, c_iMiB, c_iMiB};
    list << c;

    c = Case("image turned into a FIFO after the click: no hang", {Device()});
    c.swap = enSwap::Fifo; c.strFinal = c_szReadFailed;
    list << c;

    c = Case("image turned into a link to /dev/zero after the click: no false success", {Device()});
    c.swap = enSwap::DevZeroLink; c.strFinal = c_szReadFailed;
    list << c;

    c = Case("sparse image of 2^31-1 bytes: sent from its first chunk on", {Device([](stUsbSimDevice& d) {
             d.iStallChunk = 2;
         })});
    c.bSparseImage = true; c.iImageSize = INT_MAX; c.strFinal = c_szChunkFailed;
    c.listChunks = {c_iMiB, c_iMiB, c_iMiB, c_iMiB, c_iMiB, c_iMiB};
    list << c;

    c = Case("sparse image of 2^31 bytes does not fit the byte count", {Device()});
    c.bSparseImage = true; c.iImageSize = -1; c.strFinal = c_szReadFailed;
    list << c;

    c = Case("first attempt stalls, second succeeds", {Device([](stUsbSimDevice& d) {
             d.iStallChunk = 1;
             d.bFaultOnce = true;
         })});
    c.iImageSize = 3 * c_iMiB / 2; c.strFinal = c_szSuccess;
    c.listChunks = {c_iMiB, c_iMiB, c_iMiB / 2}; c.bImageArrives = true;
    list << c;

    return list;
}

// Answers one box as the case says; a box that stays up is closed after a
// few tries so a failing case cannot hang.
void AnswerBox(QMessageBox* pBox, enAnswer answer, std::vector<stBoxSeen>& listSeen)
{
    listSeen.push_back(DescribeBox(pBox));
    if (listSeen.size() > 5) {
        pBox->done(QMessageBox::Cancel);
        return;
    }
    if (!pBox->button(QMessageBox::Cancel)) {
        pBox->button(QMessageBox::Ok)->click();
        return;
    }
    switch (answer) {
    case enAnswer::Ok:
        pBox->button(QMessageBox::Ok)->click();
        break;
    case enAnswer::Cancel:
        pBox->button(QMessageBox::Cancel)->click();
        break;
    case enAnswer::Enter: {
        QKeyEvent keyEnter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(pBox, &keyEnter);
        break;
    }
    case enAnswer::Close:
        pBox->close();
        break;
    }
}

// The image file of a case: its bytes, or holes only up to iImageSize
// (-1: one byte past the largest byte count).
bool MakeImageFile(const stUpdateCase& stCase, const QString& strImage, const QByteArray& image)
{
    if (!stCase.bSparseImage)
        return WriteFileBytes(strImage, image);
    QFile file(strImage);
    return file.open(QIODevice::WriteOnly) &&
           file.resize(stCase.iImageSize < 0 ? qint64(INT_MAX) + 1 : qint64(stCase.iImageSize));
}

// Puts something else in the image's place.
void SwapImage(enSwap swap, const QString& strImage)
{
    if (swap == enSwap::None)
        return;
    const QByteArray path = strImage.toLocal8Bit();
    ASSERT_EQ(unlink(path.constData()), 0);
    if (swap == enSwap::Fifo) {
        ASSERT_EQ(mkfifo(path.constData(), 0600), 0);
    } else {
        ASSERT_EQ(symlink("/dev/zero", path.constData()), 0);
    }
}

QString Expand(QString strText, const QString& strImage, const QString& strDir)
{
    return strText.replace("{img}", strImage).replace("{dir}", strDir);
}

void ResetCfgDir()
{
    QDir(CfgDir()).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(CfgDir()));
}

// Every box has the window's title, the information icon and the fixed
// button labels; the question defaults to Cancel.
void CheckBoxForm(const stBoxSeen& stBox)
{
    EXPECT_EQ(stBox.strTitle, c_szTitle);
    EXPECT_EQ(stBox.icon, QMessageBox::Information);
    if (stBox.bHasCancel) {
        EXPECT_TRUE(stBox.bCancelIsDefault);
        EXPECT_TRUE(stBox.listButtonTexts.contains("确  定"));
        EXPECT_TRUE(stBox.listButtonTexts.contains("取  消"));
        EXPECT_EQ(stBox.listButtonTexts.size(), 2);
    } else {
        EXPECT_EQ(stBox.listButtonTexts, QStringList{"确  定"});
    }
}

void RunUpdateCase(const stUpdateCase& stCase)
{
    ResetCfgDir();
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString strImage = tmp.path() + "/firmware.fls";
    const QByteArray image = stCase.bSparseImage ? QByteArray() : MakeImage(stCase.iImageSize);
    ASSERT_TRUE(MakeImageFile(stCase, strImage, image));
    ASSERT_TRUE(WriteFileBytes(CfgDir() + "printerlist.ini", ListFile(stCase.strModel, stCase.strPort)));

    UsbPrinterSim sim;
    ASSERT_TRUE(sim.Start(stCase.listDevices));
    ASSERT_TRUE(sim.UseInThisProcess());
    if (stCase.bUnplug) {
        ASSERT_TRUE(sim.Unplug(0));
    }

    Widget w;
    if (stCase.iRow >= 0)
        w.findChild<QTableWidget*>("tablePrinterList")->setCurrentCell(stCase.iRow, 0);
    QLineEdit* pField = w.findChild<QLineEdit*>("lineFilePath");
    pField->setText(Expand(stCase.strField, strImage, tmp.path()));

    std::vector<stBoxSeen> listSeen;
    {
        ModalAnswerer answerer([&](QWidget* pModal) {
            if (auto* pBox = qobject_cast<QMessageBox*>(pModal)) {
                if (pBox->button(QMessageBox::Cancel))
                    SwapImage(stCase.swap, strImage);
                AnswerBox(pBox, stCase.answer, listSeen);
            } else {
                pModal->close();
            }
        });
        w.findChild<QPushButton*>("buttonOK")->click();
    }

    QStringList listExpected;
    if (stCase.bAsked)
        listExpected << c_szQuestion;
    if (!stCase.strFinal.isEmpty())
        listExpected << stCase.strFinal;
    QStringList listTexts;
    for (const stBoxSeen& stBox : listSeen) {
        listTexts << stBox.strText;
        CheckBoxForm(stBox);
    }
    EXPECT_EQ(listTexts, listExpected);
    if (stCase.bAsked && !listSeen.empty()) {
        EXPECT_TRUE(listSeen.front().bHasCancel);
    }

    EXPECT_EQ(pField->text(), Expand(stCase.strFieldAfter, strImage, tmp.path()));
    if (!stCase.bUnplug) {
        EXPECT_EQ(sim.BulkChunkSizes(0), stCase.listChunks);
    }
    if (stCase.bImageArrives) {
        EXPECT_TRUE(sim.BulkData(0).endsWith(image));
    }
    if (stCase.listDevices.size() > 1) {
        EXPECT_TRUE(sim.BulkChunkSizes(1).isEmpty());
    }
    // Every attempt that claimed the printer gave it back.
    const QStringList listEvents = sim.EventLog(0);
    EXPECT_EQ(listEvents.count("claim 0"), listEvents.count("release 0")) << listEvents.join(", ").toStdString();
}

} // namespace

TEST(UpdaterUsb, UpdateButtonEndsInOneMessage)
{
    for (const stUpdateCase& stCase : UpdateCases()) {
        SCOPED_TRACE(stCase.szName);
        RunUpdateCase(stCase);
    }
}

// A printer that neither takes nor refuses a chunk: the attempt ends at the
// chunk time-out with -7, gives the printer back, and the next attempt works.
TEST(UpdaterUsb, HangingChunkTimesOut)
{
    UsbPrinterSim sim;
    ASSERT_TRUE(sim.Start({Device([](stUsbSimDevice& d) {
        d.iHangChunk = 2;
        d.bFaultOnce = true;
    })}));
    ASSERT_TRUE(sim.UseInThisProcess());
    const QByteArray image = MakeImage(3 * c_iMiB / 2);
    const FWChunkReadFn readChunk = [&image](int iOffset, unsigned char* pChunk, int iSize) {
        memcpy(pChunk, image.constData() + iOffset, size_t(iSize));
        return true;
    };

    EXPECT_EQ(FWUpdateTask(0x3F1C, 0x0210, "Velqor/KT-210?serial=ABC123", readChunk, image.size(), 300), -7);
    EXPECT_TRUE(sim.EventLog(0).contains("release 0"));
    EXPECT_EQ(FWUpdateTask(0x3F1C, 0x0210, "Velqor/KT-210?serial=ABC123", readChunk, image.size(), 300), 0);
    EXPECT_TRUE(sim.BulkData(0).endsWith(image));
}

// Each chunk is read just before it goes out, at its own offset; a chunk
// that cannot be read ends the attempt like a failed chunk, before anything
// of it is sent, and the printer is given back.
TEST(UpdaterUsb, ChunksReadAsTheyAreSent)
{
    UsbPrinterSim sim;
    ASSERT_TRUE(sim.Start({Device()}));
    ASSERT_TRUE(sim.UseInThisProcess());
    const QByteArray image = MakeImage(5 * c_iMiB / 2);
    QList<int> listReads;
    int iFailAt = -1;
    const FWChunkReadFn readChunk = [&](int iOffset, unsigned char* pChunk, int iSize) {
        listReads << iOffset << iSize;
        if (iOffset == iFailAt)
            return false;
        memcpy(pChunk, image.constData() + iOffset, size_t(iSize));
        return true;
    };

    EXPECT_EQ(FWUpdateTask(0x3F1C, 0x0210, "Velqor/KT-210?serial=ABC123", readChunk, image.size(), 5000), 0);
    EXPECT_EQ(listReads, QList<int>({0, c_iMiB, c_iMiB, c_iMiB, 2 * c_iMiB, c_iMiB / 2}));
    EXPECT_TRUE(sim.BulkData(0) == image);

    listReads.clear();
    iFailAt = c_iMiB;
    EXPECT_EQ(FWUpdateTask(0x3F1C, 0x0210, "Velqor/KT-210?serial=ABC123", readChunk, image.size(), 5000), -7);
    EXPECT_EQ(listReads, QList<int>({0, c_iMiB, c_iMiB, c_iMiB}));
    EXPECT_EQ(sim.BulkChunkSizes(0), QList<int>({c_iMiB, c_iMiB, c_iMiB / 2, c_iMiB}));
    const QStringList listEvents = sim.EventLog(0);
    EXPECT_EQ(listEvents.count("claim 0"), 2) << listEvents.join(", ").toStdString();
    EXPECT_EQ(listEvents.count("release 0"), 2) << listEvents.join(", ").toStdString();
}
