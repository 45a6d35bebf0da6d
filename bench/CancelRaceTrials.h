// What the cancel-race benchmarks (network and USB) note per trial, and
// the run both make: a warm-up, N trials with a job behind, N with nothing
// behind, one line of figures each.
#pragma once

#include "TestSupport.h"

#include <QCoreApplication>
#include <QStringList>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace cancelrace {

using Clock = std::chrono::steady_clock;

inline double MsSince(Clock::time_point t0, Clock::time_point t1)
{
    return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

inline double Percentile(std::vector<double> vec, double dShare)
{
    if (vec.empty())
        return -1;
    std::sort(vec.begin(), vec.end());
    return vec.at(std::min(vec.size() - 1, static_cast<size_t>(dShare * static_cast<double>(vec.size()))));
}

struct stTrial
{
    bool bCancel = false;   // the printer got a cancel
    bool bStray = false;    // it came after the next job reached the printer
    double dLatencyMs = -1; // `cancel` returned -> the printer's cancel
    double dLeadMs = -1;    // the printer's cancel -> the next job reaching it
};

// Fills in the trial's times once the watch is over: the cancel came at
// tCancel (when st.bCancel), the next job reached the printer at tNext
// (when bNext); t0 is when `cancel` returned.
inline void NoteTimes(stTrial& st, Clock::time_point t0, Clock::time_point tCancel, bool bNext,
                      Clock::time_point tNext)
{
    if (st.bCancel)
        st.dLatencyMs = MsSince(t0, tCancel);
    if (st.bCancel && bNext && !st.bStray)
        st.dLeadMs = MsSince(tCancel, tNext);
}

// Cancels what is left of the trial's jobs and waits until cupsd lists none.
inline void EmptyQueue(const QString& strQueue)
{
    velqortest::RunCommand("cancel", {"-a", strQueue});
    velqortest::WaitUntil(
        [&] { return velqortest::RunCommand("lpstat", {"-o", strQueue}).out.trimmed().isEmpty(); }, 40000, 50);
}

inline void Report(const char* szLabel, const char* szCase, const std::vector<stTrial>& vec)
{
    int iBefore = 0, iStray = 0, iMissed = 0;
    std::vector<double> vecLatency, vecLead;
    for (const stTrial& st : vec) {
        iStray += st.bStray ? 1 : 0;
        iMissed += st.bCancel ? 0 : 1;
        iBefore += st.bCancel && !st.bStray ? 1 : 0;
        if (st.dLatencyMs >= 0)
            vecLatency.push_back(st.dLatencyMs);
        if (st.dLeadMs >= 0)
            vecLead.push_back(st.dLeadMs);
    }
    std::printf("%-22s %-8s %4zu %8d %6d %7d %9.1f %9.1f %9.1f\n", szLabel, szCase, vec.size(), iBefore, iStray,
                iMissed, Percentile(vecLatency, 0.5), Percentile(vecLatency, 0.95), Percentile(vecLead, 0.5));
    std::fflush(stdout);
}

// main() of a benchmark whose Race has Start(env), Run(bBehind, iPauseMs)
// and Stop():  PROGRAM N LABEL [MONITOR_ENV...]
template <class Race>
int RunTrials(int argc, char* argv[], const char* szSetupFailed)
{
    QCoreApplication app(argc, argv);
    if (argc < 3)
        return 2;
    const int iTrials = std::max(1, std::atoi(argv[1]));
    QStringList listEnv;
    for (int i = 3; i < argc; ++i)
        listEnv << QString::fromLocal8Bit(argv[i]);
    Race race;
    if (!race.Start(listEnv)) {
        std::fprintf(stderr, "%s\n", szSetupFailed);
        race.Stop();
        return 1;
    }
    race.Run(false, 200); // warm-up: the service hears its first events
    QThread::msleep(2500);
    std::mt19937 rng(24);
    std::uniform_int_distribution<int> pause(100, 900);
    std::vector<stTrial> vecBehind, vecAlone;
    for (int i = 0; i < iTrials; ++i)
        vecBehind.push_back(race.Run(true, pause(rng)));
    for (int i = 0; i < iTrials; ++i)
        vecAlone.push_back(race.Run(false, pause(rng)));
    Report(argv[2], "behind", vecBehind);
    Report(argv[2], "alone", vecAlone);
    race.Stop();
    return 0;
}

} // namespace cancelrace
