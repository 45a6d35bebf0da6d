// WaitForSleep: the stop flag decides, and a stop ends the wait at once; a
// wake request ends one wait early without stopping.
#include "UtilThreadBase.h"

#include <QElapsedTimer>
#include <chrono>
#include <future>
#include <gtest/gtest.h>

namespace {

// Far beyond any real step, so "returned at all" means "did not sleep it out".
constexpr int c_iLongMs = 60000;
constexpr auto c_boundReturn = std::chrono::seconds(20);

// What RunWait asks of the worker once the call is under way.
enum enAfterStart { enAfterStartNothing, enAfterStartStop, enAfterStartWake };

// Runs WaitForSleep(iMs) (WaitForWake with bWakeable) on a thread of its
// own and makes the request enAfter once the call is under way. True when
// it returned within the bound, with its result in bResult.
bool RunWait(UtilThreadBase& worker, int iMs, enAfterStart enAfter, bool& bResult, bool bWakeable = false)
{
    std::promise<void> started;
    std::future<bool> result = std::async(std::launch::async, [&worker, &started, iMs, bWakeable] {
        started.set_value();
        return bWakeable ? worker.WaitForWake(iMs) : worker.WaitForSleep(iMs);
    });
    started.get_future().wait();
    if (enAfter == enAfterStartStop)
        worker.RequestStop();
    else if (enAfter == enAfterStartWake)
        worker.Wake();
    if (result.wait_for(c_boundReturn) != std::future_status::ready) {
        worker.RequestStop(); // let the call end so the thread can be joined
        result.wait();
        return false;
    }
    bResult = result.get();
    return true;
}

} // namespace

TEST(WaitForSleep, FlagAlreadySetReturnsTrueWithoutSleeping)
{
    UtilThreadBase worker;
    worker.RequestStop();
    bool bResult = false;
    ASSERT_TRUE(RunWait(worker, c_iLongMs, enAfterStartNothing, bResult));
    EXPECT_TRUE(bResult);
}

TEST(WaitForSleep, StopDuringTheWaitEndsIt)
{
    UtilThreadBase worker;
    bool bResult = false;
    ASSERT_TRUE(RunWait(worker, c_iLongMs, enAfterStartStop, bResult));
    EXPECT_TRUE(bResult);
}

TEST(WaitForSleep, ZeroAndNegativeReturnTheFlagAtOnce)
{
    for (const int iMs : {0, -1, -499, -c_iLongMs}) {
        SCOPED_TRACE(iMs);
        UtilThreadBase worker;
        bool bResult = true;
        ASSERT_TRUE(RunWait(worker, iMs, enAfterStartNothing, bResult));
        EXPECT_FALSE(bResult);
        worker.RequestStop();
        ASSERT_TRUE(RunWait(worker, iMs, enAfterStartNothing, bResult));
        EXPECT_TRUE(bResult);
    }
}

// Without a stop request the whole time passes and the result is false.
TEST(WaitForSleep, UninterruptedWaitReturnsFalse)
{
    UtilThreadBase worker;
    EXPECT_FALSE(worker.WaitForSleep(1250));
    EXPECT_FALSE(worker.IsStopRequested());
}

// A wake ends the wait under way (or the next one) with false; the worker
// is not stopped, and the wake is used up by that one wait.
TEST(WaitForSleep, WakeEndsOneWaitWithoutStopping)
{
    UtilThreadBase worker;
    bool bResult = true;
    ASSERT_TRUE(RunWait(worker, c_iLongMs, enAfterStartWake, bResult, true));
    EXPECT_FALSE(bResult);

    worker.Wake();
    worker.Wake();
    ASSERT_TRUE(RunWait(worker, c_iLongMs, enAfterStartNothing, bResult, true));
    EXPECT_FALSE(bResult);
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(worker.WaitForWake(300));
    EXPECT_GE(timer.elapsed(), 250);
    EXPECT_FALSE(worker.IsStopRequested());

    worker.RequestStop();
    ASSERT_TRUE(RunWait(worker, c_iLongMs, enAfterStartNothing, bResult));
    EXPECT_TRUE(bResult);
}
