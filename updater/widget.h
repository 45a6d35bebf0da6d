#pragma once

#include "PrinterInfo.h"
#include "UtilLibusb.h"

#include <QList>
#include <QString>
#include <QWidget>

class QCloseEvent;
class Ui_Widget;
class UtilFirmwareImage;

// The updater's only window: the USB printers of the printer list file, the
// firmware file field and the update button.
class Widget : public QWidget
{
    Q_OBJECT

public:
    explicit Widget(QWidget* parent = nullptr);
    ~Widget() override;

    // Reads the printer list file and keeps the USB printers, in file order.
    QList<stPrinterInfo> GetPrinterInfo();
    // Finds a model's USB IDs by its display name, ignoring letter case.
    bool GetPrinterVidPid(QString model, int& vendorId, int& productId);
    // Opens the image file into image and checks it there: a regular file,
    // length its size.
    bool CheckFWFile(QString path, UtilFirmwareImage& image, int& length);
    // How long one chunk may take before it counts as failed; the tests
    // shorten it so a printer that never answers costs them little time.
    void SetChunkTimeoutMs(unsigned int uiTimeoutMs);

protected:
    // Refused while an update runs: the transfer must not be cut short.
    void closeEvent(QCloseEvent* event) override;

private slots:
    void on_buttonOK_clicked();
    void on_buttonBrowse_clicked();
    void on_buttonRefresh_clicked();

private:
    void InitUI();
    void InitLog();
    void InitDeviceTable();
    void RefreshDeviceTable();
    int ShowMessageBoxOk(QString text);
    int ShowMessageBoxOkCancel(QString text);

    Ui_Widget* ui;
    QList<stPrinterInfo> m_listPrinter;
    bool m_bUpdating = false; // from the confirmation until the final message is answered
    unsigned int m_uiChunkTimeoutMs = c_uiBulkChunkTimeoutMs;
};
