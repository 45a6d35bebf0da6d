// Fuzz target: any byte string must decode to true or false without reading
// or writing outside its buffers, and a decoded record must keep its fields
// within their sizes.

#include "UtilPrinterStatus.h"

#include <cstdlib>
#include <cstring>

namespace {

// Aborts (a crash libFuzzer records) when a text field lost its ending zero.
void CheckField(const char* pField, size_t ulSize)
{
    if (strnlen(pField, ulSize) >= ulSize)
        abort();
}

// The decoded fields must agree with what the decoder kept.
void CheckDecoded(const UtilPrinterStatus& status, const stPrinterState& stState)
{
    CheckField(status.m_szText1, sizeof(status.m_szText1));
    CheckField(status.m_szText2, sizeof(status.m_szText2));
    CheckField(status.m_szText3, sizeof(status.m_szText3));
    CheckField(status.m_szShortText1, sizeof(status.m_szShortText1));
    CheckField(status.m_szShortText2, sizeof(status.m_szShortText2));
    CheckField(status.m_szSupplyText, sizeof(status.m_szSupplyText));
    if (stState.strText1.size() > 255 || stState.strSupplyText.size() > 64)
        abort();
    if (uint64_t(stState.listErrorA.size()) != status.m_ulCountA
        || uint64_t(stState.listErrorB.size()) != status.m_ulCountB
        || stState.iErrorCountA != int(status.m_ulCountA) || stState.iFailCount != 0)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t ulSize)
{
    UtilPrinterStatus status;
    const bool bParsed = status.parseRecvBuf(pData, ulSize);

    stPrinterState stState;
    stState.iFailCount = 3;
    const bool bDecoded = DecodeStatusRecord(pData, ulSize, stState);
    if (bParsed != bDecoded)
        abort();
    if (!bDecoded && stState.iFailCount != 3)
        abort(); // a failed decode must leave the state as it was
    if (bDecoded)
        CheckDecoded(status, stState);
    return 0;
}
