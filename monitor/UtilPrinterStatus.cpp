#include "UtilPrinterStatus.h"

#include "UtilStatusIdParser.h"

#include <cstring>

namespace {

// Read position inside a record of known length; every read checks first
// that the element lies wholly inside the record.
struct stRecordCursor
{
    const unsigned char* pBuf;
    uint64_t ulLen;
    uint64_t ulPos;

    // Hands out the next ulCount bytes, or nullptr when the record ends before.
    const unsigned char* take(uint64_t ulCount)
    {
        if (ulPos > ulLen || ulCount > ulLen - ulPos)
            return nullptr;
        const unsigned char* p = pBuf + ulPos;
        ulPos += ulCount;
        return p;
    }
};

// Copies at most ulFieldSize - 1 bytes so the field always keeps its ending zero.
void CopyText(char* pField, uint64_t ulFieldSize, const unsigned char* pSrc, uint64_t ulLen)
{
    memset(pField, 0, ulFieldSize);
    const uint64_t ulCopy = ulLen < ulFieldSize ? ulLen : ulFieldSize - 1;
    if (ulCopy > 0)
        memcpy(pField, pSrc, ulCopy);
}

// Copies ulCount raw bytes from the record into a fixed field.
bool TakeRaw(stRecordCursor& stCursor, unsigned char* pField, uint64_t ulCount)
{
    const unsigned char* p = stCursor.take(ulCount);
    if (!p)
        return false;
    memcpy(pField, p, ulCount);
    return true;
}

// A text behind a 2-byte big-endian length; longer texts are cut to the field.
bool TakeLongText(stRecordCursor& stCursor, unsigned char* pRawLen, char* pField, uint64_t& ulTextLen)
{
    if (!TakeRaw(stCursor, pRawLen, 2))
        return false;
    ulTextLen = (uint64_t(pRawLen[0]) << 8) | pRawLen[1];
    const unsigned char* pText = stCursor.take(ulTextLen);
    if (!pText)
        return false;
    CopyText(pField, UtilPrinterStatus::c_ulTextFieldSize, pText, ulTextLen);
    return true;
}

// A text behind a 1-byte length; it always fits its 256-byte field.
bool TakeShortText(stRecordCursor& stCursor, unsigned char& ucLen, char* pField)
{
    if (!TakeRaw(stCursor, &ucLen, 1))
        return false;
    const unsigned char* pText = stCursor.take(ucLen);
    if (!pText)
        return false;
    CopyText(pField, UtilPrinterStatus::c_ulTextFieldSize, pText, ucLen);
    return true;
}

// A 1-byte count followed by that many 2-byte big-endian codes.
bool TakeCodeList(stRecordCursor& stCursor, unsigned char& ucCount, std::vector<uint64_t>& listCode)
{
    if (!TakeRaw(stCursor, &ucCount, 1))
        return false;
    for (unsigned int i = 0; i < ucCount; ++i) {
        const unsigned char* p = stCursor.take(2);
        if (!p)
            return false;
        listCode.push_back((uint64_t(p[0]) << 8) | p[1]);
    }
    return true;
}

// Text of a zero-filled field up to its first zero, one character per byte.
QString FieldText(const char* pField, uint64_t ulFieldSize)
{
    return QString::fromLatin1(pField, int(strnlen(pField, ulFieldSize)));
}

// Maps every code of a list to its error condition, in record order.
QList<enErrorStatus> MapErrorCodes(const std::vector<uint64_t>& listCode)
{
    QList<enErrorStatus> listError;
    listError.reserve(int(listCode.size()));
    for (uint64_t ulCode : listCode)
        listError.append(GetErrorStatusEnum(ulCode));
    return listError;
}

// Steps over the head, the texts and the two code lists, up to NS.
bool ParseBody(UtilPrinterStatus& d, stRecordCursor& c)
{
    if (!TakeRaw(c, &d.m_ucHeadByte, 1) || !TakeRaw(c, d.m_arrHeadField1, 2) || !TakeRaw(c, d.m_arrHeadField2, 2))
        return false;
    if (!TakeLongText(c, d.m_arrText1Len, d.m_szText1, d.m_ulText1Len)
        || !TakeLongText(c, d.m_arrText2Len, d.m_szText2, d.m_ulText2Len)
        || !TakeLongText(c, d.m_arrText3Len, d.m_szText3, d.m_ulText3Len))
        return false;
    if (!TakeRaw(c, d.m_arrAfterText3, 2) || !TakeRaw(c, &d.m_ucStatusCode, 1))
        return false;
    d.m_ulStatusCode = d.m_ucStatusCode;
    if (!TakeShortText(c, d.m_ucShortText1Len, d.m_szShortText1)
        || !TakeShortText(c, d.m_ucShortText2Len, d.m_szShortText2))
        return false;
    d.m_ulShortText2Len = d.m_ucShortText2Len;
    if (!TakeCodeList(c, d.m_ucCountA, d.m_listCodeA))
        return false;
    d.m_ulCountA = d.m_ucCountA;
    if (!TakeCodeList(c, d.m_ucCountB, d.m_listCodeB))
        return false;
    d.m_ulCountB = d.m_ucCountB;
    if (!TakeRaw(c, &d.m_ucTailByte, 1) || !TakeRaw(c, d.m_arrTailField1, 2) || !TakeRaw(c, d.m_arrTailField2, 2))
        return false;
    if (!TakeRaw(c, &d.m_ucSupplyCount, 1))
        return false;
    d.m_ulSupplyCount = d.m_ucSupplyCount;
    return true;
}

} // namespace

// Walks the record; true when it reached the end of the last supplies item.
bool UtilPrinterStatus::parseRecvBuf(const unsigned char* pBuf, uint64_t ulLen)
{
    if (!pBuf)
        return false;
    // Bytes 0-6 are the network reply's head (zeros for USB); not interpreted.
    stRecordCursor stCursor{pBuf, ulLen, 7};
    if (!ParseBody(*this, stCursor))
        return false;
    for (uint64_t i = 0; i < m_ulSupplyCount; ++i) {
        const unsigned char* pId = stCursor.take(2);
        const unsigned char* pLen = pId ? stCursor.take(1) : nullptr;
        const unsigned char* pValue = pLen ? stCursor.take(*pLen) : nullptr;
        if (!pValue)
            return false;
        // Fresh zeros per item, so a short value never sees an earlier item's bytes.
        unsigned char arrScratch[c_ulSupplyScratchSize] = {};
        memcpy(arrScratch, pValue, *pLen);
        setSuppliesData(byteToDWORD(pId, 2), arrScratch, *pLen);
    }
    return true;
}

// Big-endian value of 2, 3 or 4 bytes; the first byte alone for other counts.
// No bytes (count 0) give 0 rather than a byte that is not part of the value.
uint64_t UtilPrinterStatus::byteToDWORD(const unsigned char* pBytes, uint64_t ulCount) const
{
    if (!pBytes || ulCount == 0)
        return 0;
    if (ulCount < 2 || ulCount > 4)
        return pBytes[0];
    uint64_t ulValue = 0;
    for (uint64_t i = 0; i < ulCount; ++i)
        ulValue = (ulValue << 8) | pBytes[i];
    return ulValue;
}

// Stores one supplies item; ids the printer may add later are skipped.
void UtilPrinterStatus::setSuppliesData(uint64_t ulId, const unsigned char* pValue, uint64_t ulLen)
{
    if (ulId == 0x0000) {
        // Longer texts are cut to the 64 bytes the field holds.
        CopyText(m_szSupplyText, c_ulSupplyTextSize, pValue, pValue ? ulLen : 0);
        return;
    }
    const uint64_t ulValue = byteToDWORD(pValue, ulLen);
    if (ulId == 0x0001) {
        m_ulSupply0001 = ulValue;
        return;
    }
    for (size_t i = 0; i < c_ulSupplyItemCount; ++i) {
        if (c_stSupplyItemList[i].usId == ulId) {
            m_arrSupplyValue[i] = ulValue;
            return;
        }
    }
}

// Decodes one record; on success replaces every field of stState together.
bool DecodeStatusRecord(const unsigned char* pRecord, uint64_t ulLen, stPrinterState& stState)
{
    UtilPrinterStatus status;
    if (!status.parseRecvBuf(pRecord, ulLen))
        return false;
    const uint64_t F = UtilPrinterStatus::c_ulTextFieldSize;
    stPrinterState stNew;
    stNew.strText3 = FieldText(status.m_szText3, F);
    stNew.iPrinterStatus = GetPrinterStatusEnum(status.m_ulStatusCode);
    stNew.strShortText = FieldText(status.m_szShortText1, F);
    stNew.strText1 = FieldText(status.m_szText1, F);
    stNew.strText2 = FieldText(status.m_szText2, F);
    stNew.iErrorCountA = int(status.m_ulCountA);
    stNew.iErrorCountB = int(status.m_ulCountB);
    stNew.listErrorA = MapErrorCodes(status.m_listCodeA);
    stNew.listErrorB = MapErrorCodes(status.m_listCodeB);
    stNew.strSupplyText = FieldText(status.m_szSupplyText, UtilPrinterStatus::c_ulSupplyTextSize);
    stNew.iTonerType = GetTonerTypeEnum(status.m_ulSupply0001);
    for (size_t i = 0; i < c_ulSupplyItemCount; ++i)
        stNew.*c_stSupplyItemList[i].pField = status.m_arrSupplyValue[i];
    stNew.iFailCount = 0;
    stState = stNew;
    return true;
}
