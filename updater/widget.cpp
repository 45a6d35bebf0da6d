#include "widget.h"
#include "ui_widget.h"

#include "InstallPaths.h"
#include "PrinterListFile.h"
#include "UtilCellToolTip.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QIcon>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStringList>
#include <QTableWidgetItem>

static const char c_szWindowTitle[] = "Velqor激光打印机升级助手";

// Registers the embedded logo; the resource lives in a static library, whose
// automatic registration the linker would otherwise drop.
static void InitLogoResource()
{
    Q_INIT_RESOURCE(resources);
}

// Builds the window and fills the printer table once.
Widget::Widget(QWidget* parent)
    : QWidget(parent)
    , ui(new Ui_Widget)
{
    ui->setupUi(this);
    InitUI();
    InitDeviceTable();
    RefreshDeviceTable();
}

// The form goes with ui; the child widgets go with the window.
Widget::~Widget()
{
    delete ui;
}

// Window decoration, fixed size, centring and the visible texts.
void Widget::InitUI()
{
    InitLogoResource();
    setWindowIcon(QIcon(":/logo.png"));
    setWindowFlags(windowFlags() & ~Qt::WindowMaximizeButtonHint);
    setFixedSize(width(), height());
    setWindowTitle(c_szWindowTitle);

    // The whole virtual desktop, all screens, not the work area. A display
    // may have no screen at all (a frame buffer that cannot be opened): the
    // window then stays where it is.
    if (const QScreen* pScreen = QGuiApplication::primaryScreen()) {
        const QRect rectDesktop = pScreen->virtualGeometry();
        move((rectDesktop.width() - width()) / 2, (rectDesktop.height() - height()) / 2);
    }

    ui->label->setText("选择您要升级的打印机：");
    ui->label_2->setText("选择您要升级的固件：");
    ui->buttonRefresh->setText("刷新列表");
    ui->buttonBrowse->setText("浏览");
    ui->buttonOK->setText("一键升级");
    // Enter refreshes the list; it must never start an update by accident.
    ui->buttonRefresh->setDefault(true);
}

// Logging stays switched off in this program.
void Widget::InitLog()
{
}

// Four read-only columns, whole-row single selection; the columns keep
// their default widths, and a cell they cut shows its whole text on hover.
void Widget::InitDeviceTable()
{
    QTableWidget* pTable = ui->tablePrinterList;
    pTable->setItemDelegate(new UtilCellToolTip(pTable));
    pTable->setColumnCount(4);
    pTable->horizontalHeader()->setStretchLastSection(true);
    pTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    pTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    pTable->setSelectionMode(QAbstractItemView::SingleSelection);
    pTable->setHorizontalHeaderLabels(QStringList() << "打印机名称" << "打印机型号" << "连接方式" << "连接状态");
}

// The USB printers of the printer list file; network and unset records are
// of no use to a USB firmware transfer.
QList<stPrinterInfo> Widget::GetPrinterInfo()
{
    QList<stPrinterInfo> listUsb;
    for (const stPrinterInfo& stInfo : ReadPrinterListFile()) {
        if (stInfo.iConnectType == c_iConnectUsb)
            listUsb.append(stInfo);
    }
    return listUsb;
}

// True when printer-monitor currently keeps a status file for the queue.
static bool IsPrinterConnected(const QString& strName)
{
    return QFileInfo(QString(VELQOR_CFG_DIR) + strName + ".dat").isFile();
}

// Re-reads the printer list; row i of the table is m_listPrinter[i].
void Widget::RefreshDeviceTable()
{
    m_listPrinter = GetPrinterInfo();
    QTableWidget* pTable = ui->tablePrinterList;
    pTable->clearContents();
    pTable->setRowCount(m_listPrinter.size());
    for (int i = 0; i < m_listPrinter.size(); ++i) {
        const stPrinterInfo& stInfo = m_listPrinter.at(i);
        pTable->setItem(i, 0, new QTableWidgetItem(stInfo.strName));
        pTable->setItem(i, 1, new QTableWidgetItem(stInfo.strModel));
        pTable->setItem(i, 2, new QTableWidgetItem("USB"));
        pTable->setItem(i, 3, new QTableWidgetItem(IsPrinterConnected(stInfo.strName) ? "已连接" : "未连接"));
    }
}

// Lets the user pick a firmware image, starting where the field points.
void Widget::on_buttonBrowse_clicked()
{
    QString strStart = ui->lineFilePath->text();
    if (strStart.isEmpty())
        strStart = QDir::homePath();
    const QString strFile =
        QFileDialog::getOpenFileName(this, "选择您要升级的固件：", strStart, "fls Files(*.fls)");
    if (!strFile.isEmpty())
        ui->lineFilePath->setText(strFile);
}

// The table follows the files only when the user asks for it.
void Widget::on_buttonRefresh_clicked()
{
    RefreshDeviceTable();
}

// A parentless modal information box with the window's title.
static int ExecMessageBox(const QString& text, QMessageBox::StandardButtons buttons)
{
    QMessageBox box(QMessageBox::Information, c_szWindowTitle, text, buttons, nullptr,
                    Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    box.button(QMessageBox::Ok)->setText("确  定");
    if (buttons & QMessageBox::Cancel) {
        box.button(QMessageBox::Cancel)->setText("取  消");
        // Enter must not start an update.
        box.setDefaultButton(QMessageBox::Cancel);
    }
    return box.exec();
}

// Tells the user something; returns the button pressed.
int Widget::ShowMessageBoxOk(QString text)
{
    return ExecMessageBox(text, QMessageBox::Ok);
}

// Asks the user; only QMessageBox::Ok means yes.
int Widget::ShowMessageBoxOkCancel(QString text)
{
    return ExecMessageBox(text, QMessageBox::Ok | QMessageBox::Cancel);
}
