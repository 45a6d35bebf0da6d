#pragma once

#include <QList>
#include <QTypeInfo>
#include <QString>
#include <cstddef>
#include <cstdint>

// Error conditions a printer reports in its status record (0: none known).
// The printer documents them only by number, so the names carry the number;
// GetErrorStatusEnum produces 0-6, 10-14 and 17-44.
enum enErrorStatus
{
    ERROR_STATUS_NONE = 0,
    ERROR_STATUS_01 = 1,
    ERROR_STATUS_02 = 2,
    ERROR_STATUS_03 = 3,
    ERROR_STATUS_04 = 4,
    ERROR_STATUS_05 = 5,
    ERROR_STATUS_06 = 6,
    ERROR_STATUS_07 = 7,
    ERROR_STATUS_08 = 8,
    ERROR_STATUS_09 = 9,
    ERROR_STATUS_10 = 10,
    ERROR_STATUS_11 = 11,
    ERROR_STATUS_12 = 12,
    ERROR_STATUS_13 = 13,
    ERROR_STATUS_14 = 14,
    ERROR_STATUS_15 = 15,
    ERROR_STATUS_16 = 16,
    ERROR_STATUS_17 = 17,
    ERROR_STATUS_18 = 18,
    ERROR_STATUS_19 = 19,
    ERROR_STATUS_20 = 20,
    ERROR_STATUS_21 = 21,
    ERROR_STATUS_22 = 22,
    ERROR_STATUS_23 = 23,
    ERROR_STATUS_24 = 24,
    ERROR_STATUS_25 = 25,
    ERROR_STATUS_26 = 26,
    ERROR_STATUS_27 = 27,
    ERROR_STATUS_28 = 28,
    ERROR_STATUS_29 = 29,
    ERROR_STATUS_30 = 30,
    ERROR_STATUS_31 = 31,
    ERROR_STATUS_32 = 32,
    ERROR_STATUS_33 = 33,
    ERROR_STATUS_34 = 34,
    ERROR_STATUS_35 = 35,
    ERROR_STATUS_36 = 36,
    ERROR_STATUS_37 = 37,
    ERROR_STATUS_38 = 38,
    ERROR_STATUS_39 = 39,
    ERROR_STATUS_40 = 40,
    ERROR_STATUS_41 = 41,
    ERROR_STATUS_42 = 42,
    ERROR_STATUS_43 = 43,
    ERROR_STATUS_44 = 44,
    ERROR_STATUS_MAX = ERROR_STATUS_44
};
// Plain values: lets QList keep them inline instead of one allocation each.
Q_DECLARE_TYPEINFO(enErrorStatus, Q_PRIMITIVE_TYPE);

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

// The numeric supplies items of the status record, in id order, each with
// the field of stPrinterState that keeps its value. The decoder, the decoded
// record and the status report all go by this table, so a new item is one
// row here and one field above. Items 0x0000 (a text) and 0x0001 (the toner
// type, mapped by its code table) are not plain values and are not listed.
struct stSupplyItem
{
    uint16_t usId;
    uint64_t stPrinterState::*pField;
};

constexpr stSupplyItem c_stSupplyItemList[] = {
    {0x1000, &stPrinterState::ulSupply1000},
    {0x1001, &stPrinterState::ulSupply1001},
    {0x1002, &stPrinterState::ulSupply1002},
    {0x1003, &stPrinterState::ulSupply1003},
    {0x1004, &stPrinterState::ulSupply1004},
    {0x1100, &stPrinterState::ulSupply1100},
    {0x1101, &stPrinterState::ulSupply1101},
    {0x1102, &stPrinterState::ulSupply1102},
};
constexpr size_t c_ulSupplyItemCount = sizeof(c_stSupplyItemList) / sizeof(c_stSupplyItemList[0]);

// Printer status values with a meaning of their own to the service.
constexpr int c_iPrinterStatusNoContact = 2;
constexpr int c_iPrinterStatusReady = 3;
