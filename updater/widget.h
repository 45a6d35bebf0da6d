#pragma once

#include "PrinterInfo.h"

#include <QList>
#include <QString>
#include <QWidget>

class Ui_Widget;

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
    // Reads a whole file into a new heap buffer that the caller frees.
    bool CheckFWFile(QString path, char** image, int& length);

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
};
