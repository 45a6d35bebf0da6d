#pragma once

#include "PrinterState.h"

#include <cstdint>
#include <vector>

// Decoder of one printer status record (the reply to the status query and
// the content of a printer's ".dat" status file). Constructed zero-filled,
// fed one record with parseRecvBuf, read, and dropped.
//
// Texts 1-3 longer than 255 bytes and an item-0x0000 value longer than 64
// bytes are cut to what their fields hold; the walk still steps over their
// full length, so the rest of the record decodes as usual. A supplies value
// of length 0 stands for the value 0 (or an empty text).
class UtilPrinterStatus
{
public:
    static constexpr uint64_t c_ulTextFieldSize = 256;   // 255 bytes + ending zero
    static constexpr uint64_t c_ulSupplyTextSize = 65;   // 64 bytes + ending zero
    static constexpr uint64_t c_ulSupplyScratchSize = 256;

    UtilPrinterStatus() = default;

    // Walks the record; true when it reached the end of the last supplies item.
    bool parseRecvBuf(const unsigned char* pBuf, uint64_t ulLen);
    // Big-endian value of 2, 3 or 4 bytes; the first byte alone for other counts.
    uint64_t byteToDWORD(const unsigned char* pBytes, uint64_t ulCount) const;
    // Stores one supplies item; ids the printer may add later are skipped.
    void setSuppliesData(uint64_t ulId, const unsigned char* pValue, uint64_t ulLen);

    // Kept as the record carries them (positions and roles in parseRecvBuf).
    std::vector<uint64_t> m_listCodeA;
    std::vector<uint64_t> m_listCodeB;
    unsigned char m_ucHeadByte = 0;
    unsigned char m_arrHeadField1[2] = {};
    unsigned char m_arrHeadField2[2] = {};
    unsigned char m_arrText1Len[2] = {};
    char m_szText1[c_ulTextFieldSize] = {};
    uint64_t m_ulText1Len = 0;
    unsigned char m_arrText2Len[2] = {};
    char m_szText2[c_ulTextFieldSize] = {};
    uint64_t m_ulText2Len = 0;
    unsigned char m_arrText3Len[2] = {};
    char m_szText3[c_ulTextFieldSize] = {};
    uint64_t m_ulText3Len = 0;
    unsigned char m_arrAfterText3[2] = {};
    unsigned char m_ucStatusCode = 0;
    unsigned char m_ucShortText2Len = 0;
    char m_szShortText2[c_ulTextFieldSize] = {};
    unsigned char m_ucCountA = 0;
    unsigned char m_ucCountB = 0;
    uint64_t m_ulShortText2Len = 0;
    uint64_t m_ulCountA = 0;
    uint64_t m_ulCountB = 0;
    uint64_t m_ulStatusCode = 0;
    char m_szShortText1[c_ulTextFieldSize] = {};
    unsigned char m_ucShortText1Len = 0;
    unsigned char m_ucTailByte = 0;
    unsigned char m_arrTailField1[2] = {};
    unsigned char m_arrTailField2[2] = {};
    unsigned char m_ucSupplyCount = 0;
    uint64_t m_ulSupplyCount = 0;
    char m_szSupplyText[c_ulSupplyTextSize] = {};
    uint64_t m_ulSupply0001 = 0;
    uint64_t m_arrSupplyValue[c_ulSupplyItemCount] = {}; // in the order of c_stSupplyItemList
};

// Decodes one status record into stState. False (stState untouched) when the
// record is cut short; otherwise all fields of stState are replaced together
// and iFailCount is 0.
bool DecodeStatusRecord(const unsigned char* pRecord, uint64_t ulLen, stPrinterState& stState);
