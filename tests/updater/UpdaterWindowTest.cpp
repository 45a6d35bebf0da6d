// The updater window against real files in the sandbox's install directory:
// the printer table from the printer list file and the status files, the
// refresh, the file chooser and the window's fixed form.
#include "ModalAnswer.h"
#include "TestSupport.h"
#include "widget.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFont>
#include <QGuiApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QThread>
#include <QTemporaryDir>
#include <QToolTip>
#include <gtest/gtest.h>

using namespace velqortest;

namespace {

const QStringList c_listHeaders = {"打印机名称", "打印机型号", "连接方式", "连接状态"};

// Empties cfg/ so every test starts without a list and status files.
void ResetCfgDir()
{
    QDir(CfgDir()).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(CfgDir()));
}

void WriteListFile(const char* szIni)
{
    ASSERT_TRUE(WriteFileBytes(CfgDir() + "printerlist.ini", QByteArray(szIni)));
}

void WriteStatusFile(const QString& strQueue)
{
    ASSERT_TRUE(WriteFileBytes(CfgDir() + strQueue + ".dat", QByteArray(1024, '\0')));
}

QTableWidget* Table(Widget& w)
{
    return w.findChild<QTableWidget*>("tablePrinterList");
}

// The table's rows as text, a list of the four cells per row.
QList<QStringList> TableRows(Widget& w)
{
    QList<QStringList> listRows;
    QTableWidget* pTable = Table(w);
    for (int r = 0; r < pTable->rowCount(); ++r) {
        QStringList listCells;
        for (int c = 0; c < pTable->columnCount(); ++c)
            listCells << (pTable->item(r, c) ? pTable->item(r, c)->text() : QString("<none>"));
        listRows << listCells;
    }
    return listRows;
}

QStringList HeaderTexts(Widget& w)
{
    QStringList listTexts;
    QTableWidget* pTable = Table(w);
    for (int c = 0; c < pTable->columnCount(); ++c)
        listTexts << pTable->horizontalHeaderItem(c)->text();
    return listTexts;
}

struct stTableCase
{
    const char* szName;
    const char* szListFile;        // nullptr: no printer list file
    QStringList listStatusFiles;   // queues with a status file
    QStringList listStatusDirs;    // queues whose ".dat" is a directory
    QList<QStringList> listRows;   // expected table
};

const char c_szUsbAndNetwork[] = R"([Main]
Count=2
[printer_0]
Name=KT430_NET
Model=Velqor KT-430
ConnectType=2
Port=192.168.1.20
URI=socket://192.168.1.20:9100
[printer_1]
Name=打印机一
Model=velqor kt-210
ConnectType=1
Port=Velqor/KT-210?serial=ABC123
URI=usb://Velqor/KT-210?serial=ABC123
)";

const char c_szGroupMissing[] = R"([Main]
Count=3
[printer_0]
Name=Q0
Model=Velqor KM-450
ConnectType=1
Port=Velqor/KM-450?serial=X0
[printer_2]
Name=Q2
Model=Unknown Model
ConnectType=1
Port=Velqor/KT-210?serial=X2
[printer_3]
Name=Q3
Model=Velqor KT-210
ConnectType=1
Port=Velqor/KT-210?serial=X3
)";

const char c_szCountNotANumber[] = R"([Main]
Count=two
[printer_0]
Name=Q0
Model=Velqor KT-210
ConnectType=1
)";

const stTableCase c_stTableCases[] = {
    {"no list file", nullptr, {}, {}, {}},
    {"count zero", "[Main]\nCount=0\n", {}, {}, {}},
    {"count not a number", c_szCountNotANumber, {}, {}, {}},
    {"usb and network, usb connected", c_szUsbAndNetwork, {"打印机一", "KT430_NET"}, {},
     {{"打印机一", "velqor kt-210", "USB", "已连接"}}},
    {"group missing, beyond count ignored, status directory", c_szGroupMissing, {"Q3"}, {"Q2"},
     {{"Q0", "Velqor KM-450", "USB", "未连接"}, {"Q2", "Unknown Model", "USB", "未连接"}}},
};

} // namespace

TEST(UpdaterWindow, TableShowsUsbPrintersOfListFile)
{
    for (const stTableCase& stCase : c_stTableCases) {
        SCOPED_TRACE(stCase.szName);
        ResetCfgDir();
        if (stCase.szListFile)
            WriteListFile(stCase.szListFile);
        for (const QString& strQueue : stCase.listStatusFiles)
            WriteStatusFile(strQueue);
        for (const QString& strQueue : stCase.listStatusDirs)
            ASSERT_TRUE(QDir().mkpath(CfgDir() + strQueue + ".dat"));

        Widget w;
        EXPECT_EQ(HeaderTexts(w), c_listHeaders);
        EXPECT_EQ(TableRows(w), stCase.listRows);
    }
}

TEST(UpdaterWindow, RefreshReadsListAndStatusFilesAgain)
{
    ResetCfgDir();
    WriteListFile("[Main]\nCount=1\n[printer_0]\nName=Q0\nModel=Velqor KT-210\nConnectType=1\n");
    WriteStatusFile("Q0");
    Widget w;
    ASSERT_EQ(TableRows(w), (QList<QStringList>{{"Q0", "Velqor KT-210", "USB", "已连接"}}));

    // A snapshot: nothing changes until the user refreshes.
    ASSERT_TRUE(QFile::remove(CfgDir() + "Q0.dat"));
    WriteListFile("[Main]\nCount=2\n[printer_0]\nName=Q0\nModel=Velqor KT-210\nConnectType=1\n"
                  "[printer_1]\nName=Q1\nModel=Velqor KT-430\nConnectType=1\n");
    WriteStatusFile("Q1");
    EXPECT_EQ(TableRows(w).size(), 1);

    w.findChild<QPushButton*>("buttonRefresh")->click();
    EXPECT_EQ(TableRows(w), (QList<QStringList>{{"Q0", "Velqor KT-210", "USB", "未连接"},
                                                {"Q1", "Velqor KT-430", "USB", "已连接"}}));

    ASSERT_TRUE(QFile::remove(CfgDir() + "printerlist.ini"));
    w.findChild<QPushButton*>("buttonRefresh")->click();
    EXPECT_EQ(TableRows(w).size(), 0);
    EXPECT_EQ(HeaderTexts(w), c_listHeaders);
}

namespace {

// Hovers over a cell as the window system would ask for its tooltip;
// returns the tooltip then shown, empty when none is. A tip left from an
// earlier cell goes within its fade-out time.
QString HoverCell(QTableWidget* pTable, int iRow, int iColumn)
{
    const QPoint ptCell = pTable->visualItemRect(pTable->item(iRow, iColumn)).center();
    QHelpEvent event(QEvent::ToolTip, ptCell, pTable->viewport()->mapToGlobal(ptCell));
    QApplication::sendEvent(pTable->viewport(), &event);
    QElapsedTimer timer;
    timer.start();
    while (QToolTip::isVisible() && QToolTip::text() != pTable->item(iRow, iColumn)->text() &&
           timer.elapsed() < 3000) {
        QApplication::processEvents();
        QThread::msleep(10);
    }
    return QToolTip::isVisible() ? QToolTip::text() : QString();
}

} // namespace

// Two queue names that the default width cuts to the same start can be told
// apart by hovering: a cut cell shows its whole text as the tooltip, a cell
// with room for its text shows none, and no column is widened for it.
TEST(UpdaterWindow, CutCellShowsWholeTextAsToolTip)
{
    ResetCfgDir();
    WriteListFile("[Main]\nCount=2\n"
                  "[printer_0]\nName=KT210_Office\nModel=Velqor KT-210\nConnectType=1\n"
                  "[printer_1]\nName=KT210_Other\nModel=Velqor KT-210\nConnectType=1\n");
    Widget w;
    w.show();
    QApplication::processEvents();
    QTableWidget* pTable = Table(w);
    // The default font differs between Qt versions and machines; at this
    // size the names are cut on every one of them, as they are with the
    // default font on many desktops.
    QFont font = pTable->font();
    font.setPixelSize(20);
    pTable->setFont(font);
    QApplication::processEvents();
    const int iDefaultWidth = pTable->horizontalHeader()->defaultSectionSize();
    for (int iColumn = 0; iColumn < 3; ++iColumn)
        EXPECT_EQ(pTable->columnWidth(iColumn), iDefaultWidth) << iColumn;
    ASSERT_GT(pTable->fontMetrics().horizontalAdvance("KT210_Office"), iDefaultWidth);
    ASSERT_LT(pTable->fontMetrics().horizontalAdvance("USB"), iDefaultWidth / 2);

    EXPECT_EQ(HoverCell(pTable, 0, 2), "");
    EXPECT_EQ(HoverCell(pTable, 0, 0), "KT210_Office");
    EXPECT_EQ(HoverCell(pTable, 1, 0), "KT210_Other");
    EXPECT_EQ(HoverCell(pTable, 1, 2), "");
    EXPECT_EQ(HoverCell(pTable, 1, 3), "");
    for (int iColumn = 0; iColumn < 3; ++iColumn)
        EXPECT_EQ(pTable->columnWidth(iColumn), iDefaultWidth) << iColumn;
}

namespace {

struct stChildCase
{
    const char* szName;
    const char* szClass;
    QRect rect;
    QString strText; // after InitUI; null for widgets without text
};

const stChildCase c_stChildCases[] = {
    {"buttonOK", "QPushButton", QRect(420, 355, 80, 26), "一键升级"},
    {"tablePrinterList", "QTableWidget", QRect(20, 40, 480, 200), QString()},
    {"label", "QLabel", QRect(20, 20, 200, 20), "选择您要升级的打印机："},
    {"label_2", "QLabel", QRect(20, 280, 200, 20), "选择您要升级的固件："},
    {"lineFilePath", "QLineEdit", QRect(20, 300, 380, 26), ""},
    {"buttonBrowse", "QPushButton", QRect(420, 300, 80, 26), "浏览"},
    {"buttonRefresh", "QPushButton", QRect(420, 245, 80, 26), "刷新列表"},
};

QString TextOf(QWidget* pWidget)
{
    if (auto* pButton = qobject_cast<QPushButton*>(pWidget))
        return pButton->text();
    if (auto* pLabel = qobject_cast<QLabel*>(pWidget))
        return pLabel->text();
    if (auto* pLine = qobject_cast<QLineEdit*>(pWidget))
        return pLine->text();
    return QString();
}

} // namespace

TEST(UpdaterWindow, FixedFormCentredWithoutMaximise)
{
    ResetCfgDir();
    Widget w;
    w.show();
    QApplication::processEvents();

    EXPECT_EQ(w.objectName(), "Widget");
    EXPECT_EQ(w.windowTitle(), "Velqor激光打印机升级助手");
    EXPECT_EQ(w.minimumSize(), QSize(520, 400));
    EXPECT_EQ(w.maximumSize(), QSize(520, 400));
    EXPECT_FALSE(w.windowFlags() & Qt::WindowMaximizeButtonHint);
    const QRect rectDesktop = QGuiApplication::primaryScreen()->virtualGeometry();
    EXPECT_EQ(w.pos(), QPoint((rectDesktop.width() - 520) / 2, (rectDesktop.height() - 400) / 2));
    EXPECT_TRUE(w.windowIcon().availableSizes().contains(QSize(257, 257)));

    for (const stChildCase& stCase : c_stChildCases) {
        SCOPED_TRACE(stCase.szName);
        QWidget* pChild = w.findChild<QWidget*>(stCase.szName);
        ASSERT_NE(pChild, nullptr);
        EXPECT_EQ(pChild->parentWidget(), &w);
        EXPECT_STREQ(pChild->metaObject()->className(), stCase.szClass);
        EXPECT_EQ(pChild->geometry(), stCase.rect);
        EXPECT_EQ(TextOf(pChild), stCase.strText);
    }
    // Enter refreshes; it never starts an update.
    EXPECT_TRUE(w.findChild<QPushButton*>("buttonRefresh")->isDefault());
    EXPECT_FALSE(w.findChild<QPushButton*>("buttonOK")->isDefault());

    QTableWidget* pTable = Table(w);
    EXPECT_EQ(pTable->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_EQ(pTable->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(pTable->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_TRUE(pTable->horizontalHeader()->stretchLastSection());
}

namespace {

struct stBrowseCase
{
    const char* szName;
    QString strField;     // text in the field before Browse
    QString strStartDir;  // expected start directory
    QString strChoose;    // file picked in the dialog; empty: cancel
    QString strFieldAfter;
};

// What the file dialog showed when the test first saw it.
struct stDialogSeen
{
    bool bSeen = false;
    QString strTitle;
    QString strDir;
    QStringList listFilters;
};

// Selects a file as if typed. The dialog leaves its name field alone while
// that field has the focus, so the focus goes first.
void TypeFileName(QFileDialog* pDialog, const QString& strFile)
{
    if (QWidget* pFocus = pDialog->focusWidget())
        pFocus->clearFocus();
    pDialog->selectFile(strFile);
}

// Picks strChoose once the dialog's own selection holds it; the dialog's
// directory model loads in the background and may reset the selection.
void AnswerFileDialog(QFileDialog* pDialog, const QString& strChoose, stDialogSeen& stSeen)
{
    if (!stSeen.bSeen) {
        stSeen.bSeen = true;
        stSeen.strTitle = pDialog->windowTitle();
        stSeen.strDir = pDialog->directory().absolutePath();
        stSeen.listFilters = pDialog->nameFilters();
    }
    if (strChoose.isEmpty()) {
        pDialog->reject();
        return;
    }
    if (pDialog->selectedFiles() == QStringList{strChoose})
        static_cast<QDialog*>(pDialog)->accept();
    else
        TypeFileName(pDialog, strChoose);
}

} // namespace

TEST(UpdaterWindow, BrowseStartsAtFieldOrHomeAndKeepsFieldOnCancel)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    // A home of the test's own, so nothing lands in the real one.
    const QString strHome = tmp.path() + "/home";
    const QString strFwDir = tmp.path() + "/fw";
    ASSERT_TRUE(QDir().mkpath(strHome));
    ASSERT_TRUE(QDir().mkpath(strFwDir));
    ASSERT_TRUE(WriteFileBytes(strHome + "/home.fls", "h"));
    ASSERT_TRUE(WriteFileBytes(strFwDir + "/old.fls", "x"));
    ASSERT_TRUE(WriteFileBytes(strFwDir + "/new.fls", "y"));
    const QByteArray oldHome = qgetenv("HOME");
    qputenv("HOME", strHome.toLocal8Bit());

    const stBrowseCase c_stCases[] = {
        {"empty field, cancel", "", strHome, "", ""},
        {"empty field, pick", "", strHome, strHome + "/home.fls", strHome + "/home.fls"},
        {"file in field, cancel", strFwDir + "/old.fls", strFwDir, "", strFwDir + "/old.fls"},
        {"file in field, pick", strFwDir + "/old.fls", strFwDir, strFwDir + "/new.fls", strFwDir + "/new.fls"},
        {"directory in field, cancel", strFwDir, strFwDir, "", strFwDir},
    };
    ResetCfgDir();
    for (const stBrowseCase& stCase : c_stCases) {
        SCOPED_TRACE(stCase.szName);
        Widget w;
        QLineEdit* pField = w.findChild<QLineEdit*>("lineFilePath");
        pField->setText(stCase.strField);
        stDialogSeen stSeen;
        ModalAnswerer answerer([&](QWidget* pModal) {
            if (auto* pDialog = qobject_cast<QFileDialog*>(pModal))
                AnswerFileDialog(pDialog, stCase.strChoose, stSeen);
            else
                pModal->close();
        });
        w.findChild<QPushButton*>("buttonBrowse")->click();

        EXPECT_TRUE(stSeen.bSeen);
        EXPECT_EQ(stSeen.strTitle, "选择您要升级的固件：");
        EXPECT_EQ(stSeen.strDir, stCase.strStartDir);
        EXPECT_EQ(stSeen.listFilters, QStringList{"fls Files(*.fls)"});
        EXPECT_EQ(pField->text(), stCase.strFieldAfter);
    }
    qputenv("HOME", oldHome);
}

// Leaves a picture of the window with a printer in the build tree.
TEST(UpdaterWindow, Screenshot)
{
    ResetCfgDir();
    WriteListFile("[Main]\nCount=2\n"
                  "[printer_0]\nName=KT210_Office\nModel=Velqor KT-210\nConnectType=1\n"
                  "[printer_1]\nName=打印机二\nModel=Velqor KM-450\nConnectType=1\n");
    WriteStatusFile("KT210_Office");
    Widget w;
    w.findChild<QLineEdit*>("lineFilePath")->setText("/home/user/firmware/KT210_V2.1.fls");
    Table(w)->selectRow(0);
    w.show();
    QApplication::processEvents();
    const QPixmap pixWindow = w.grab();
    EXPECT_EQ(pixWindow.size(), QSize(520, 400));
    EXPECT_TRUE(pixWindow.save(VELQOR_SCREENSHOT_PATH, "PNG")) << VELQOR_SCREENSHOT_PATH;
}

// A display that has no screen (here a frame buffer that does not exist):
// the program builds its window, says why it cannot show it, and ends with
// status 1 instead of crashing.
TEST(UpdaterWindow, DisplayWithoutScreen)
{
    const CommandResult stRun = RunCommand(BinPath("firmware-updater"), {}, 30000,
                                           {"QT_QPA_PLATFORM=linuxfb:fb=/dev/velqor-no-framebuffer"});
    EXPECT_EQ(stRun.iExitCode, 1) << stRun.err.constData();
    EXPECT_TRUE(stRun.err.contains("firmware-updater: no screen to show the window on")) << stRun.err.constData();
}
