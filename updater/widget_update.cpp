// The update button: checks and confirmation on the GUI thread, then the
// image read and the USB transfer on a worker thread under a progress dialog.
#include "widget.h"
#include "ui_widget.h"

#include "ModelInfo.h"
#include "TrdFirmwareUpdate.h"
#include "UtilFirmwareImage.h"
#include "UtilUpdateProgress.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QMessageBox>
#include <QTimer>

#include <thread>

// The message for the code of the last failed attempt.
static QString UpdateFailureText(int iCode)
{
    switch (iCode) {
    case -1:
        return "设备接口初始化失败！";
    case -2:
    case -3:
    case -4:
    case -5:
        return "连接打印机失败，请检查连接状态！";
    case -7:
        return "与打印机通信失败，请检查打印机状态并重新尝试更新！";
    default:
        return "未知错误！";
    }
}

// Finds a model's USB IDs by its display name, ignoring letter case; the
// outputs stay untouched when no row matches.
bool Widget::GetPrinterVidPid(QString model, int& vendorId, int& productId)
{
    for (const stModelInfo& stModel : c_stModelInfoList) {
        if (model.compare(stModel.strModelName, Qt::CaseInsensitive) == 0) {
            vendorId = stModel.iVID;
            productId = stModel.iPID;
            return true;
        }
    }
    return false;
}

// Opens the image once and checks it on that descriptor: a regular file
// whose size (length) fits the byte count. The image is then read from
// image itself, chunk by chunk.
bool Widget::CheckFWFile(QString path, UtilFirmwareImage& image, int& length)
{
    if (!image.Open(path))
        return false;
    length = image.GetLength();
    return true;
}

void Widget::SetChunkTimeoutMs(unsigned int uiTimeoutMs)
{
    m_uiChunkTimeoutMs = uiTimeoutMs;
}

// Closing the window would end the program in the middle of a transfer.
void Widget::closeEvent(QCloseEvent* event)
{
    if (m_bUpdating)
        event->ignore();
    else
        QWidget::closeEvent(event);
}

// The progress dialog follows the worker this often.
static const int c_iProgressPollMs = 20;

// Runs the update on a thread of its own under the modal progress dialog,
// whose event loop keeps the window painting and answering the desktop and
// shows the worker's progress, read under the worker's lock. Returns only
// once the thread has been joined: everything it did, the outcome it
// stored included, is then visible here. Only standard-library hand-overs
// cross between the two threads (std::thread's join, std::mutex), which
// ThreadSanitizer sees; QThread::wait() and queued signals hand over
// through Qt 5's futex-based QMutex inside the uninstrumented Qt library,
// where it sees nothing and reported races on the QThread's wait condition
// and on the event queue.
static void RunUpdateThread(TrdFirmwareUpdate& worker, const QString& strPrinter, QWidget* pParent)
{
    UtilUpdateProgress dialog(strPrinter, pParent);
    QTimer timerPoll;
    timerPoll.setInterval(c_iProgressPollMs);
    QObject::connect(&timerPoll, &QTimer::timeout, &dialog, [&worker, &dialog]() {
        const stUpdateProgress stProgress = worker.GetProgress();
        if (stProgress.iAttempt > 0)
            dialog.SlotProgress(stProgress.iAttempt, stProgress.iSent, stProgress.iLength);
        if (stProgress.bDone)
            dialog.SlotTaskDone();
    });
    std::thread thread(&TrdFirmwareUpdate::SlotTaskStart, &worker);
    timerPoll.start();
    dialog.exec();
    timerPoll.stop();
    // The dialog also ends when the application is told to quit; the
    // transfer is then finished, never cut, before the program can go.
    thread.join();
}

// The update procedure: every outcome but a declined question ends in one
// message box. The window stays alive during the transfer but takes no
// input until that box has been answered.
void Widget::on_buttonOK_clicked()
{
    // The modal dialogs keep real input away meanwhile; this catches a
    // click that reaches the button by other means.
    if (m_bUpdating)
        return;
    const int iRow = ui->tablePrinterList->currentRow();
    if (iRow < 0 || iRow >= m_listPrinter.size()) {
        ShowMessageBoxOk("请选择一个打印机进行操作！");
        return;
    }
    // A path dropped or pasted from a file manager arrives as a file URL.
    if (ui->lineFilePath->text().startsWith("file://"))
        ui->lineFilePath->setText(ui->lineFilePath->text().mid(7));
    const QString strPath = ui->lineFilePath->text();
    if (!QFileInfo(strPath).isFile()) {
        ShowMessageBoxOk("请检查文件路径！");
        return;
    }
    const stPrinterInfo stPrinter = m_listPrinter.at(iRow);
    int iVid = 0;
    int iPid = 0;
    if (!GetPrinterVidPid(stPrinter.strModel, iVid, iPid)) {
        ShowMessageBoxOk("不支持该打印机型号！");
        return;
    }
    if (ShowMessageBoxOkCancel("是否升级打印机 " + stPrinter.strName + " ？") != QMessageBox::Ok)
        return;

    m_bUpdating = true;
    TrdFirmwareUpdate worker(strPath, iVid, iPid, stPrinter.strPort, m_uiChunkTimeoutMs);
    RunUpdateThread(worker, stPrinter.strName, this);
    if (!worker.IsImageRead())
        ShowMessageBoxOk("读取升级文件失败，请检查文件状态！");
    else if (worker.GetResult() == 0)
        ShowMessageBoxOk("操作成功，请等待打印机更新完成，更新过程中请勿断开电源。");
    else
        ShowMessageBoxOk(UpdateFailureText(worker.GetResult()));
    m_bUpdating = false;
}
