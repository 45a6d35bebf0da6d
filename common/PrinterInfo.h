#pragma once

#include <QString>

// One CUPS queue of a supported model.
struct stPrinterInfo
{
    QString strName;      // CUPS queue name; stem of the status file
    QString strModel;     // model display name from the queue's PPD
    int iConnectType = 0; // 1 USB, 2 network, 0 not set
    QString strPort;      // USB: URI without "usb://"; network: host part
    QString strURI;       // complete device URI
};

constexpr int c_iConnectUsb = 1;
constexpr int c_iConnectNet = 2;

// Resets a record: empty strings, connection type 0.
void InitStPrinterInfo(stPrinterInfo& stInfo);
