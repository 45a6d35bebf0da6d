// A log point while logging is off, as every program is delivered: the call
// itself should cost little more than testing the on/off flag.

#include "UtilLog.h"

#include <benchmark/benchmark.h>

const char c_szLogPrefix[] = "log_bench";

namespace {

// WriteStringLog with a format string built once, outside the loop.
void BM_WriteStringLogOff(benchmark::State& state)
{
    SetLogEnable(false);
    const QString strFormat = QStringLiteral("status of %s: %d");
    int i = 0;
    for (auto _ : state) {
        WriteStringLog(__FILE__, __LINE__, __FUNCTION__, strFormat, "KT210_USB", ++i);
        benchmark::ClobberMemory();
    }
}

// The LOG_WRITE macro as the code uses it: it also turns the format into a
// QString at every call, before WriteStringLog sees the flag.
void BM_LogWriteMacroOff(benchmark::State& state)
{
    SetLogEnable(false);
    int i = 0;
    for (auto _ : state) {
        LOG_WRITE("status of %s: %d", "KT210_USB", ++i);
        benchmark::ClobberMemory();
    }
}

} // namespace

BENCHMARK(BM_WriteStringLogOff);
BENCHMARK(BM_LogWriteMacroOff);
BENCHMARK_MAIN();
