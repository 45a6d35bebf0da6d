// Status record decoder: whole records through DecodeStatusRecord, every
// truncation point, byteToDWORD and the code tables at their range edges.

#include "StatusRecordBuilder.h"
#include "UtilPrinterStatus.h"
#include "UtilStatusIdParser.h"

#include <gtest/gtest.h>

#include <vector>

using namespace velqortest;

namespace {

// Decodes from a buffer of exactly the record's size, so a sanitizer build
// catches any read behind its end.
bool Decode(const QByteArray& baRecord, stPrinterState& stState)
{
    std::vector<unsigned char> vecExact(baRecord.begin(), baRecord.end());
    // An empty record goes in as nullptr with size 0, since data() of an empty vector may or may
    // not be null. The truncation test takes this path at length 0.
    return DecodeStatusRecord(vecExact.empty() ? nullptr : vecExact.data(), vecExact.size(), stState);
}

// A state that differs from every decoded result in every field.
stPrinterState StaleState()
{
    // The values only have to be unlike the wanted ones: a field the decoder leaves untouched then
    // shows up as a mismatch after a successful decode, and a field it writes too early shows up
    // after a failed one.
    stPrinterState st;
    st.strText3 = "old3";
    st.iPrinterStatus = 99;
    st.strShortText = "oldS";
    st.strText1 = "old1";
    st.strText2 = "old2";
    st.iErrorCountA = 7;
    st.iErrorCountB = 7;
    st.listErrorA = {ERROR_STATUS_09};
    st.listErrorB = {ERROR_STATUS_09};
    st.strSupplyText = "oldT";
    st.iTonerType = 99;
    st.ulSupply1000 = st.ulSupply1001 = st.ulSupply1002 = st.ulSupply1003 = 77;
    st.ulSupply1004 = st.ulSupply1100 = st.ulSupply1101 = st.ulSupply1102 = 77;
    // No wanted state sets iFailCount, so a successful decode must bring it back to the struct's
    // default, while a failed one must leave the 5 alone.
    st.iFailCount = 5;
    return st;
}

// Compares field by field with EXPECT, so one run reports all the fields that differ. A field
// added to stPrinterState goes unchecked until it is added here and given a stale value in
// StaleState.
void ExpectStateEq(const stPrinterState& stWant, const stPrinterState& stGot)
{
    EXPECT_EQ(stWant.strText3, stGot.strText3);
    EXPECT_EQ(stWant.iPrinterStatus, stGot.iPrinterStatus);
    EXPECT_EQ(stWant.strShortText, stGot.strShortText);
    EXPECT_EQ(stWant.strText1, stGot.strText1);
    EXPECT_EQ(stWant.strText2, stGot.strText2);
    EXPECT_EQ(stWant.iErrorCountA, stGot.iErrorCountA);
    EXPECT_EQ(stWant.iErrorCountB, stGot.iErrorCountB);
    EXPECT_EQ(stWant.listErrorA, stGot.listErrorA);
    EXPECT_EQ(stWant.listErrorB, stGot.listErrorB);
    EXPECT_EQ(stWant.strSupplyText, stGot.strSupplyText);
    EXPECT_EQ(stWant.iTonerType, stGot.iTonerType);
    EXPECT_EQ(stWant.ulSupply1000, stGot.ulSupply1000);
    EXPECT_EQ(stWant.ulSupply1001, stGot.ulSupply1001);
    EXPECT_EQ(stWant.ulSupply1002, stGot.ulSupply1002);
    EXPECT_EQ(stWant.ulSupply1003, stGot.ulSupply1003);
    EXPECT_EQ(stWant.ulSupply1004, stGot.ulSupply1004);
    EXPECT_EQ(stWant.ulSupply1100, stGot.ulSupply1100);
    EXPECT_EQ(stWant.ulSupply1101, stGot.ulSupply1101);
    EXPECT_EQ(stWant.ulSupply1102, stGot.ulSupply1102);
    EXPECT_EQ(stWant.iFailCount, stGot.iFailCount);
}

// Decoded state of an all-empty record with status code 0.
stPrinterState ReadyEmptyState()
{
    stPrinterState st;
    // Status code 0 maps to 3. The enum value 0 is what codes outside the table, such as 4 or 20,
    // give.
    st.iPrinterStatus = 3;
    return st;
}

// A record using every element: codes in both lists, every supplies id.
stStatusRecord FullRecord()
{
    // Must be kept in step with FullState and with the raw values in KeepsRawHeadAndTail. The
    // multi-byte numbers mostly have differing bytes, so a swapped or shifted byte changes the
    // result.
    stStatusRecord st;
    st.baNetHead = QByteArray("\x01\x02\x03\x04\x05\x06\x07", 7);
    st.ucHeadByte = 0x11;
    st.usHeadField1 = 0x2233;
    st.usHeadField2 = 0x4455;
    st.baText1 = "Velqor KT-210";
    st.baText2 = "V1.0.23";
    st.baText3 = "SN-0001";
    st.usAfterText3 = 0x6677;
    st.ucStatusCode = 16;
    st.baShortText1 = "Paper jam";
    st.baShortText2 = "E-12";
    // These decode to 4, 4 and 34. The two different codes with the same result must both stay in
    // the list, in record order.
    st.listCodeA = {0x1108, 0x0100, 0x11B8};
    // 0xE100 decodes to 43, while 0x1107 has no entry and becomes ERROR_STATUS_NONE. Such a code
    // still takes its place in the list and counts, hence iErrorCountB of 2 in FullState.
    st.listCodeB = {0xE100, 0x1107};
    st.ucTailByte = 0x88;
    st.usTailField1 = 0x99AA;
    st.usTailField2 = 0xBBCC;
    st.listSupply = {
        {0x0000, "Toner Black"},
        {0x0001, SupplyNumber(2, 1)},
        {0x1000, SupplyNumber(0x07, 1)},
        {0x1001, SupplyNumber(0x1234, 2)},
        {0x1002, SupplyNumber(0x123456, 3)},
        {0x1003, SupplyNumber(0x12345678, 4)},
        {0x1004, SupplyNumber(0xFF, 1)},
        {0x1100, SupplyNumber(100, 2)},
        {0x1101, SupplyNumber(0xFFFFFFFF, 4)},
        {0x1102, QByteArray("\xAB\xCD\xEF\x01\x02", 5)}, // 5 bytes: first byte only
    };
    return st;
}

stPrinterState FullState()
{
    stPrinterState st;
    st.strText3 = "SN-0001";
    st.iPrinterStatus = 8;
    st.strShortText = "Paper jam";
    st.strText1 = "Velqor KT-210";
    st.strText2 = "V1.0.23";
    st.iErrorCountA = 3;
    st.iErrorCountB = 2;
    st.listErrorA = {ERROR_STATUS_04, ERROR_STATUS_04, ERROR_STATUS_34};
    st.listErrorB = {ERROR_STATUS_43, ERROR_STATUS_NONE};
    st.strSupplyText = "Toner Black";
    // Stays 0 although item 0x0001 carries 2; the raw 2 is checked through m_ulSupply0001 in
    // KeepsRawHeadAndTail.
    st.iTonerType = 0;
    st.ulSupply1000 = 0x07;
    st.ulSupply1001 = 0x1234;
    st.ulSupply1002 = 0x123456;
    st.ulSupply1003 = 0x12345678;
    st.ulSupply1004 = 0xFF;
    st.ulSupply1100 = 100;
    st.ulSupply1101 = 0xFFFFFFFF;
    st.ulSupply1102 = 0xAB;
    return st;
}

// One row of the valid-record table. szName is a plain pointer that is not copied, so it has to be
// a string literal or something else that outlives the row.
struct stRecordCase
{
    const char* szName;
    QByteArray baRecord;
    stPrinterState stWant;
};

std::vector<stRecordCase> ValidRecordCases()
{
    std::vector<stRecordCase> vecCases;

    vecCases.push_back({"empty lists, no items", BuildStatusRecord(stStatusRecord()), ReadyEmptyState()});
    vecCases.push_back({"full record", BuildStatusRecord(FullRecord()), FullState()});
    vecCases.push_back({"USB reply behind seven zeros",
                        QByteArray(7, '\0') + BuildUsbStatusReply(FullRecord()), FullState()});
    {
        stStatusRecord st = FullRecord();
        // The length is given because the data starts with a zero byte; built from the pointer
        // alone, the array would be empty and the case would test nothing.
        st.baTrailing = QByteArray("\x00\x05\xFF garbage", 11);
        vecCases.push_back({"trailing bytes ignored", BuildStatusRecord(st), FullState()});
    }
    {
        stStatusRecord st;
        // The unknown ids 0x2000 and 0x0002 sit between two known ones and have values of
        // different lengths, 4 bytes and 1. The 6 behind them is found only if the decoder steps
        // over each by its own length.
        st.listSupply = {{0x1000, SupplyNumber(5, 1)}, {0x2000, SupplyNumber(9, 4)},
                         {0x0002, "x"}, {0x1001, SupplyNumber(6, 1)}};
        stPrinterState stWant = ReadyEmptyState();
        stWant.ulSupply1000 = 5;
        stWant.ulSupply1001 = 6;
        vecCases.push_back({"unknown ids skipped", BuildStatusRecord(st), stWant});
    }
    {
        stStatusRecord st;
        // The second text is shorter than the first, so "AB" also shows that nothing of "ABCDEF"
        // is left behind it. Likewise the number goes from one byte (5) to two (0x0102).
        st.listSupply = {{0x1000, SupplyNumber(5, 1)}, {0x0000, "ABCDEF"},
                         {0x1000, SupplyNumber(0x0102, 2)}, {0x0000, "AB"}};
        stPrinterState stWant = ReadyEmptyState();
        stWant.ulSupply1000 = 0x0102;
        stWant.strSupplyText = "AB";
        vecCases.push_back({"duplicate id keeps the last", BuildStatusRecord(st), stWant});
    }
    {
        // A zero-length value is 0, never a byte of the item before it.
        stStatusRecord st;
        st.listSupply = {{0x1000, SupplyNumber(0xAB, 1)}, {0x1001, QByteArray()},
                         {0x0000, QByteArray()}};
        stPrinterState stWant = ReadyEmptyState();
        stWant.ulSupply1000 = 0xAB;
        vecCases.push_back({"zero-length values", BuildStatusRecord(st), stWant});
    }
    {
        stStatusRecord st;
        // 0xE9 is one whole character in Latin-1 but an incomplete sequence in UTF-8, so decoding
        // with the wrong character set gives a different string.
        st.baText1 = "Caf\xE9";
        st.baText2 = QByteArray("AB\0CD", 5);
        // A text that starts with a zero byte decodes as empty, which is why stWant leaves
        // strText3 at its default.
        st.baText3 = QByteArray("\0XYZ", 4);
        st.baShortText1 = "\xE9t\xE9";
        st.listSupply = {{0x0000, QByteArray("Ton\0er", 6)}};
        stPrinterState stWant = ReadyEmptyState();
        stWant.strText1 = QString::fromUtf8("Caf\u00e9");
        stWant.strText2 = "AB";
        stWant.strShortText = QString::fromUtf8("\u00e9t\u00e9");
        stWant.strSupplyText = "Ton";
        vecCases.push_back({"Latin-1 and embedded zeros", BuildStatusRecord(st), stWant});
    }
    {
        // Longer texts are cut to their fields; what follows still decodes.
        stStatusRecord st;
        // One byte over the 255 characters that are kept, the smallest length that gets cut.
        st.baText1 = QByteArray(256, 'a');
        st.baText2 = QByteArray(300, 'b');
        // Only 255 of these 65535 bytes are kept, but the decoder has to move past all of them, or
        // the elements behind the text would be read from its middle.
        st.baText3 = QByteArray(0xFFFF, 'c');
        st.ucStatusCode = 1;
        // Exactly 255 characters, so this text comes through whole, unlike the three above.
        st.baShortText1 = QByteArray(255, 's');
        st.baShortText2 = QByteArray(255, 't');
        // The value is 69 bytes long and 64 are kept, so the last x and "tail" are dropped. The 42
        // in the next item shows that the position still advanced by the full 69.
        st.listSupply = {{0x0000, QByteArray(65, 'x') + "tail"}, {0x1100, SupplyNumber(42, 1)}};
        stPrinterState stWant;
        stWant.strText1 = QString(255, 'a');
        stWant.strText2 = QString(255, 'b');
        stWant.strText3 = QString(255, 'c');
        stWant.iPrinterStatus = 4;
        stWant.strShortText = QString(255, 's');
        stWant.strSupplyText = QString(64, 'x');
        stWant.ulSupply1100 = 42;
        vecCases.push_back({"overlong texts cut", BuildStatusRecord(st), stWant});
    }
    {
        stStatusRecord st;
        st.ucStatusCode = 20;
        // 255 is the largest count a single byte can hold. The two lists get codes with different
        // results, 0x1200 giving 1 and 0x5000 giving 44, so entries landing in the wrong list are
        // noticed.
        for (int i = 0; i < 255; ++i) {
            st.listCodeA.append(0x1200);
            st.listCodeB.append(0x5000);
        }
        stPrinterState stWant;
        stWant.iPrinterStatus = 0;
        stWant.iErrorCountA = 255;
        stWant.iErrorCountB = 255;
        for (int i = 0; i < 255; ++i) {
            stWant.listErrorA.append(ERROR_STATUS_01);
            stWant.listErrorB.append(ERROR_STATUS_44);
        }
        vecCases.push_back({"full code lists", BuildStatusRecord(st), stWant});
    }
    return vecCases;
}

} // namespace

TEST(StatusDecoder, ValidRecordsReplaceEveryField)
{
    for (const stRecordCase& stCase : ValidRecordCases()) {
        SCOPED_TRACE(stCase.szName);
        // Made anew for each case, so no case can pass on values left by the one before.
        stPrinterState stState = StaleState();
        // ASSERT ends the whole test, so after a record that fails to decode the remaining cases
        // are not run. A wrong field only fails its own case.
        ASSERT_TRUE(Decode(stCase.baRecord, stState));
        ExpectStateEq(stCase.stWant, stState);
    }
}

TEST(StatusDecoder, EveryTruncationFailsAndKeepsState)
{
    // The record must have no trailing bytes here: they are ignored, so a cut that fell within
    // them would still decode.
    stStatusRecord st = FullRecord();
    st.baText1 = QByteArray(300, 'a'); // the cut text's full length still counts
    const QByteArray baFull = BuildStatusRecord(st);
    const stPrinterState stStale = StaleState();
    // Runs from 0 to one byte short of the full record. The stale state must survive each failure,
    // so the decoder may not hand over fields it has read before the whole record has proved
    // complete.
    for (int iLen = 0; iLen < baFull.size(); ++iLen) {
        SCOPED_TRACE(iLen);
        stPrinterState stState = stStale;
        EXPECT_FALSE(Decode(baFull.left(iLen), stState));
        ExpectStateEq(stStale, stState);
    }
    // Counterpart to the loop: the uncut record does decode, so the failures above come from the
    // missing bytes and not from a record that was bad to begin with.
    stPrinterState stState = stStale;
    EXPECT_TRUE(Decode(baFull, stState));
}

TEST(StatusDecoder, NullBufferFails)
{
    UtilPrinterStatus status;
    // The length of 100 is plausible on purpose, so that the null pointer and not a short buffer
    // has to cause the failure.
    EXPECT_FALSE(status.parseRecvBuf(nullptr, 100));
}

TEST(StatusDecoder, KeepsRawHeadAndTail)
{
    const QByteArray baRecord = BuildStatusRecord(FullRecord());
    UtilPrinterStatus status;
    // Calls the parser directly because the members checked below are not part of stPrinterState.
    ASSERT_TRUE(status.parseRecvBuf(reinterpret_cast<const unsigned char*>(baRecord.constData()),
                                    uint64_t(baRecord.size())));
    EXPECT_EQ(0x11, status.m_ucHeadByte);
    // Two-byte fields are kept as raw bytes, high byte first: 0x2233 gives 0x22 at index 0, and
    // 0x4455 gives 0x55 at index 1.
    EXPECT_EQ(0x22, status.m_arrHeadField1[0]);
    EXPECT_EQ(0x55, status.m_arrHeadField2[1]);
    EXPECT_EQ(0x77, status.m_arrAfterText3[1]);
    EXPECT_EQ(0x88, status.m_ucTailByte);
    EXPECT_EQ(0xCC, status.m_arrTailField2[1]);
    // The number of items in FullRecord's listSupply; adding or removing one there changes it.
    EXPECT_EQ(10u, status.m_ulSupplyCount);
    EXPECT_EQ(2u, status.m_ulSupply0001);
    // The state takes only the first short text, "Paper jam", so the second one is checked here.
    EXPECT_STREQ("E-12", status.m_szShortText2);
}

TEST(StatusDecoder, ByteToDword)
{
    struct stCase
    {
        std::vector<unsigned char> vecBytes;
        uint64_t ulCount;
        uint64_t ulWant;
    };
    // One to four bytes are read high byte first, so 00 00 01 00 is 256. With a count of 5 only
    // the first byte is used, giving 0xAB. The count is held apart from the bytes so that the last
    // row can pass 0 with a readable byte behind the pointer.
    const stCase c_stCases[] = {
        {{0x07}, 1, 7},
        {{0x12, 0x34}, 2, 0x1234},
        {{0x12, 0x34, 0x56}, 3, 0x123456},
        {{0x00, 0x00, 0x01, 0x00}, 4, 256},
        {{0xFF, 0xFF, 0xFF, 0xFF}, 4, 0xFFFFFFFF},
        {{0xAB, 0x01, 0x02, 0x03, 0x04}, 5, 0xAB},
        {{0x55}, 0, 0}, // no value bytes: 0, not the byte at the pointer
    };
    UtilPrinterStatus status;
    for (const stCase& c : c_stCases) {
        SCOPED_TRACE(c.ulCount);
        EXPECT_EQ(c.ulWant, status.byteToDWORD(c.vecBytes.data(), c.ulCount));
    }
}

TEST(StatusCodeTables, PrinterStatus)
{
    // Two runs of codes have entries: 0 to 3 give the code plus 3, and 16 to 19 give the code
    // minus 8. The rows with 4, 15 and 20 pin the borders of those runs, where the result falls
    // back to 0.
    const std::pair<uint64_t, int> c_cases[] = {
        {0, 3}, {1, 4}, {2, 5}, {3, 6}, {4, 0}, {15, 0}, {16, 8}, {17, 9},
        {18, 10}, {19, 11}, {20, 0}, {255, 0}, {~uint64_t(0), 0},
    };
    for (const auto& c : c_cases)
        EXPECT_EQ(c.second, GetPrinterStatusEnum(c.first)) << "code " << c.first;
}

TEST(StatusCodeTables, ErrorStatusAtRangeEdges)
{
    // Ranges are pinned by their ends and a neighbour: 0x11B0 and 0x11B8 give 34, 0x11B9 gives 0.
    // Single codes can break a run, as 0x1203 gives 2 between two codes that give 4. The last two
    // rows have the low 16 bits of 0x1200 and 0xE100, which give 1 and 43, so their 0 shows that
    // the code is compared at full width.
    const std::pair<uint64_t, int> c_cases[] = {
        {0x0000, 0}, {0x00FF, 0}, {0x0100, 4}, {0x0101, 4}, {0x0102, 0}, {0x0110, 38},
        {0x0200, 4}, {0x0201, 0}, {0x0202, 4},
        {0x1105, 0}, {0x1106, 6}, {0x1107, 0}, {0x1108, 4}, {0x1109, 10}, {0x110C, 10},
        {0x110D, 11}, {0x110E, 12}, {0x110F, 13}, {0x1110, 17}, {0x1111, 19}, {0x1112, 21},
        {0x1114, 21}, {0x1115, 23}, {0x1116, 0}, {0x1120, 0}, {0x1121, 18}, {0x1122, 20},
        {0x1123, 12}, {0x1124, 20}, {0x1125, 19}, {0x1126, 22}, {0x1127, 23}, {0x1128, 22},
        {0x1129, 22}, {0x112A, 0}, {0x112F, 12}, {0x1130, 24}, {0x1131, 0}, {0x1132, 29},
        {0x1133, 33}, {0x1140, 25}, {0x11A0, 30}, {0x11A1, 31}, {0x11A2, 32}, {0x11A3, 0},
        {0x11AF, 0}, {0x11B0, 34}, {0x11B8, 34}, {0x11B9, 0}, {0x11C0, 35}, {0x11C6, 35},
        {0x11C7, 0}, {0x11D0, 36}, {0x11D6, 36}, {0x11D7, 0}, {0x11E0, 37}, {0x11E3, 37},
        {0x11E4, 0}, {0x11EA, 14}, {0x11ED, 0}, {0x11EE, 12}, {0x11EF, 12}, {0x11F0, 0},
        {0x1200, 1}, {0x1201, 4}, {0x1202, 4}, {0x1203, 2}, {0x1204, 4}, {0x1207, 4},
        {0x1208, 0}, {0x1209, 4}, {0x120B, 4}, {0x120C, 0}, {0x1210, 0}, {0x1211, 4},
        {0x1212, 5}, {0x1213, 4}, {0x121F, 4}, {0x1220, 0},
        {0x2100, 26}, {0x2101, 0}, {0x2102, 27}, {0x2103, 28}, {0x2200, 3},
        {0x4100, 42}, {0x4200, 42}, {0x4201, 42}, {0x4202, 0}, {0x4210, 42}, {0x4211, 39},
        {0x4212, 42}, {0x4213, 40}, {0x4214, 41}, {0x4215, 0}, {0x4F00, 42}, {0x5000, 44},
        {0xE100, 43}, {0xFFFF, 0}, {0x11200, 0}, {0x1E100, 0},
    };
    for (const auto& c : c_cases)
        EXPECT_EQ(c.second, int(GetErrorStatusEnum(c.first))) << std::hex << "code 0x" << c.first;
}

TEST(StatusCodeTables, TonerTypeIsAlwaysZero)
{
    // Each value is spelled as uint64_t because a braced list in a range-for needs a single
    // element type.
    for (uint64_t ulCode : {uint64_t(0), uint64_t(1), uint64_t(0xFFFF), ~uint64_t(0)})
        EXPECT_EQ(0, GetTonerTypeEnum(ulCode));
}
