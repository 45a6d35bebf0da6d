#pragma once

#include <QList>
#include <QString>
#include <cstdint>

// Error conditions a printer reports in its status record (0: none known).
enum enErrorStatus
{
    ERROR_STATUS_NONE = 0,
    ERROR_STATUS_MAX = 44
};

// Decoded status of one printer.
struct stPrinterState
{
    QString strText3;
    int iPrinterStatus = 2; // 2: no answer yet, or contact lost
    QString strShortText;
    QString strText1;
    QString strText2;
    int iErrorCountA = 0;
    int iErrorCountB = 0;
    QList<enErrorStatus> listErrorA;
    QList<enErrorStatus> listErrorB;
    QString strSupplyText;
    int iTonerType = 0;
    uint64_t ulSupply1000 = 0;
    uint64_t ulSupply1001 = 0;
    uint64_t ulSupply1002 = 0;
    uint64_t ulSupply1003 = 0;
    uint64_t ulSupply1004 = 0;
    uint64_t ulSupply1100 = 0;
    uint64_t ulSupply1101 = 0;
    uint64_t ulSupply1102 = 0;
    int iFailCount = 0; // failed queries in a row (network printers)
};

// Printer status values with a meaning of their own to the service.
constexpr int c_iPrinterStatusNoContact = 2;
constexpr int c_iPrinterStatusReady = 3;
