#pragma once

// Builds printer status records byte for byte, for tests and simulated
// printers. Header-only, Qt Core only.

#include <QByteArray>
#include <QList>

#include <cstdint>

namespace velqortest {

// One supplies item: id and raw value bytes (length 0-255).
struct stSupplyItem
{
    uint16_t usId = 0;
    QByteArray baValue;
};

// Every element of a status record, in record order. Texts are raw bytes.
struct stStatusRecord
{
    QByteArray baNetHead = QByteArray(7, '\0'); // positions 0-6
    uint8_t ucHeadByte = 0;
    uint16_t usHeadField1 = 0;
    uint16_t usHeadField2 = 0;
    QByteArray baText1; // up to 65535 bytes
    QByteArray baText2;
    QByteArray baText3;
    uint16_t usAfterText3 = 0;
    uint8_t ucStatusCode = 0;
    QByteArray baShortText1; // up to 255 bytes
    QByteArray baShortText2;
    QList<uint16_t> listCodeA; // up to 255 codes
    QList<uint16_t> listCodeB;
    uint8_t ucTailByte = 0;
    uint16_t usTailField1 = 0;
    uint16_t usTailField2 = 0;
    QList<stSupplyItem> listSupply; // up to 255 items
    QByteArray baTrailing;          // bytes behind the last item
};

namespace statusrecord_detail {

inline void Append16(QByteArray& ba, uint16_t us)
{
    ba.append(char(us >> 8));
    ba.append(char(us & 0xFF));
}

inline void Append8(QByteArray& ba, int i)
{
    ba.append(char(uint8_t(i)));
}

} // namespace statusrecord_detail

// Big-endian value bytes of iWidth bytes (1-8), for numeric supplies items.
inline QByteArray SupplyNumber(uint64_t ulValue, int iWidth)
{
    QByteArray ba;
    for (int i = iWidth - 1; i >= 0; --i)
        ba.append(char((ulValue >> (8 * i)) & 0xFF));
    return ba;
}

// The record as a network printer sends it (with the 7-byte head). Lengths
// and counts are taken from the contents; oversize contents are cut so the
// record stays well-formed.
inline QByteArray BuildStatusRecord(const stStatusRecord& st)
{
    using namespace statusrecord_detail;
    QByteArray ba = st.baNetHead.left(7).leftJustified(7, '\0');
    Append8(ba, st.ucHeadByte);
    Append16(ba, st.usHeadField1);
    Append16(ba, st.usHeadField2);
    for (const QByteArray& baText : {st.baText1, st.baText2, st.baText3}) {
        const QByteArray baCut = baText.left(0xFFFF);
        Append16(ba, uint16_t(baCut.size()));
        ba.append(baCut);
    }
    Append16(ba, st.usAfterText3);
    Append8(ba, st.ucStatusCode);
    for (const QByteArray& baText : {st.baShortText1, st.baShortText2}) {
        const QByteArray baCut = baText.left(0xFF);
        Append8(ba, baCut.size());
        ba.append(baCut);
    }
    for (const QList<uint16_t>* pList : {&st.listCodeA, &st.listCodeB}) {
        const QList<uint16_t> listCut = pList->mid(0, 0xFF);
        Append8(ba, listCut.size());
        for (uint16_t usCode : listCut)
            Append16(ba, usCode);
    }
    Append8(ba, st.ucTailByte);
    Append16(ba, st.usTailField1);
    Append16(ba, st.usTailField2);
    const QList<stSupplyItem> listItems = st.listSupply.mid(0, 0xFF);
    Append8(ba, listItems.size());
    for (const stSupplyItem& stItem : listItems) {
        const QByteArray baValue = stItem.baValue.left(0xFF);
        Append16(ba, stItem.usId);
        Append8(ba, baValue.size());
        ba.append(baValue);
    }
    ba.append(st.baTrailing);
    return ba;
}

// The same record as a USB printer answers the status request (no head).
inline QByteArray BuildUsbStatusReply(const stStatusRecord& st)
{
    return BuildStatusRecord(st).mid(7);
}

// A ready printer (status code 0) with no errors and its usual supplies.
inline stStatusRecord TypicalStatusRecord()
{
    stStatusRecord st;
    st.ucHeadByte = 0x01;
    st.baText1 = "Velqor KT-210";
    st.baText2 = "V1.0.23";
    st.baText3 = "KT210-0001";
    st.baShortText1 = "Ready";
    st.baShortText2 = "OK";
    st.listSupply = {
        {0x0000, "Toner KT-210 Black"},
        {0x0001, SupplyNumber(1, 1)},
        {0x1000, SupplyNumber(80, 1)},
        {0x1001, SupplyNumber(1200, 2)},
        {0x1002, SupplyNumber(3000, 2)},
        {0x1100, SupplyNumber(95, 1)},
        {0x1101, SupplyNumber(12000, 4)},
    };
    return st;
}

} // namespace velqortest
