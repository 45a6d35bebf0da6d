// The update button: checks, confirmation, image read and USB transfer.
#include "widget.h"
#include "ui_widget.h"

#include "ModelInfo.h"
#include "UtilLibusb.h"
#include "UtilLog.h"

#include <QFileInfo>
#include <QMessageBox>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

// The transfer is tried this often, with a pause after every failure.
static const int c_iUpdateAttempts = 3;
static const useconds_t c_uiRetryPauseUs = 100 * 1000;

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

// Reads the whole file into a new buffer (*image, freed by the caller, also
// when the read comes up short). False when it cannot be opened, does not
// fit the byte count, cannot be buffered or is read short.
bool Widget::CheckFWFile(QString path, char** image, int& length)
{
    FILE* pFile = fopen(path.toLocal8Bit().constData(), "rb");
    if (pFile == nullptr)
        return false;
    LOG_WRITE("open %s success\n", path.toLocal8Bit().constData());
    fseek(pFile, 0, SEEK_END);
    const long lSize = ftell(pFile);
    fseek(pFile, 0, SEEK_SET);
    if (lSize < 0 || lSize > INT_MAX) {
        fclose(pFile);
        return false;
    }
    length = int(lSize);
    // One byte more keeps an empty image a valid, freeable block.
    *image = static_cast<char*>(malloc(size_t(length) + 1));
    if (*image == nullptr) {
        fclose(pFile);
        return false;
    }
    const size_t uiRead = fread(*image, 1, size_t(length), pFile);
    fclose(pFile);
    LOG_WRITE("len=%d\n", length);
    return uiRead == size_t(length);
}

// Up to three complete attempts, 100 ms apart; the code of the last one.
static int SendFirmware(int iVid, int iPid, const QString& strPort, char* image, int length)
{
    int iCode = 0;
    for (int i = 0; i < c_iUpdateAttempts; ++i) {
        iCode = FWUpdateTask(iVid, iPid, strPort, image, length);
        if (iCode == 0)
            break;
        usleep(c_uiRetryPauseUs);
    }
    return iCode;
}

// The update procedure: every outcome but a declined question ends in one
// message box. The transfer blocks the window until it is done.
void Widget::on_buttonOK_clicked()
{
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

    char* pImage = nullptr;
    int iLength = 0;
    if (!CheckFWFile(strPath, &pImage, iLength)) {
        free(pImage);
        ShowMessageBoxOk("读取升级文件失败，请检查文件状态！");
        return;
    }
    const int iCode = SendFirmware(iVid, iPid, stPrinter.strPort, pImage, iLength);
    free(pImage);
    if (iCode == 0)
        ShowMessageBoxOk("操作成功，请等待打印机更新完成，更新过程中请勿断开电源。");
    else
        ShowMessageBoxOk(UpdateFailureText(iCode));
}
