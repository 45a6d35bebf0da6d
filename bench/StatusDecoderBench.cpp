// Cost of decoding one status record: the walk alone (parseRecvBuf) and the
// whole step the status worker takes (DecodeStatusRecord), for a typical
// record and for the largest one a network printer may send.

#include "StatusRecordBuilder.h"
#include "UtilLog.h"
#include "UtilPrinterStatus.h"

#include <benchmark/benchmark.h>

#include <vector>

const char c_szLogPrefix[] = "log_bench";

using namespace velqortest;

namespace {

const int c_iMaxRecordSize = 2048;

// 255-byte texts, 100 codes per list and supplies items up to 2048 bytes.
QByteArray MaximalRecord()
{
    stStatusRecord st;
    st.baText1 = QByteArray(255, 'a');
    st.baText2 = QByteArray(255, 'b');
    st.baText3 = QByteArray(255, 'c');
    st.baShortText1 = QByteArray(255, 's');
    st.baShortText2 = QByteArray(255, 't');
    for (int i = 0; i < 100; ++i) {
        st.listCodeA.append(uint16_t(0x1100 + i));
        st.listCodeB.append(uint16_t(0x1200 + i));
    }
    st.listSupply.append({0x0000, QByteArray(64, 'x')});
    const int c_iItemSize = 2 + 1 + 4;
    // The record is rebuilt on each pass to get its true size, so an item is added only while
    // seven more bytes still fit: at 2041 bytes one more goes in, at 2042 the loop ends. The codes
    // cycle through five values, starting at 0x1001 because the list already holds one entry.
    while (BuildStatusRecord(st).size() + c_iItemSize <= c_iMaxRecordSize && st.listSupply.size() < 255)
        st.listSupply.append({uint16_t(0x1000 + st.listSupply.size() % 5), SupplyNumber(12345, 4)});
    QByteArray ba = BuildStatusRecord(st);
    // Zero bytes fill the gap the seven-byte steps leave, so the result is 2048 bytes long; this
    // relies on the built record not being longer already.
    return ba + QByteArray(c_iMaxRecordSize - ba.size(), '\0');
}

// Kind 0 gives the typical record, any other value the maximal one.
std::vector<unsigned char> RecordBytes(int iKind)
{
    const QByteArray ba = iKind == 0 ? BuildStatusRecord(TypicalStatusRecord()) : MaximalRecord();
    return std::vector<unsigned char>(ba.begin(), ba.end());
}

void BM_ParseRecvBuf(benchmark::State& state)
{
    // Built ahead of the loop, so making the record is not timed.
    const std::vector<unsigned char> vecRecord = RecordBytes(int(state.range(0)));
    for (auto _ : state) {
        // A fresh object per pass keeps results from carrying over; its construction and
        // destruction count in the time.
        UtilPrinterStatus status;
        benchmark::DoNotOptimize(status.parseRecvBuf(vecRecord.data(), vecRecord.size()));
        benchmark::ClobberMemory();
    }
    // The product is taken in 64 bits: 1,048,576 passes over 2048 bytes already reach 2^31.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(vecRecord.size()));
    state.SetLabel(state.range(0) == 0 ? "typical" : "maximal");
}

void BM_DecodeStatusRecord(benchmark::State& state)
{
    const std::vector<unsigned char> vecRecord = RecordBytes(int(state.range(0)));
    // One state serves all passes, so its construction is not timed and later calls get an already
    // used object.
    stPrinterState stState;
    for (auto _ : state) {
        benchmark::DoNotOptimize(DecodeStatusRecord(vecRecord.data(), vecRecord.size(), stState));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(vecRecord.size()));
    state.SetLabel(state.range(0) == 0 ? "typical" : "maximal");
}

} // namespace

// Each Arg arrives as state.range(0) and picks the record kind.
BENCHMARK(BM_ParseRecvBuf)->Arg(0)->Arg(1);
BENCHMARK(BM_DecodeStatusRecord)->Arg(0)->Arg(1);
BENCHMARK_MAIN();
