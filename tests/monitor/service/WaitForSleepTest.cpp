// WaitForSleep: the stop flag decides, and a stop ends the wait at once.
#include "UtilThreadBase.h"

#include <QElapsedTimer>
#include <chrono>
#include <future>
#include <gtest/gtest.h>

namespace {

// Far beyond any real step, so "returned at all" means "did not sleep it out".
constexpr int c_iLongMs = 60000;
constexpr auto c_boundReturn = std::chrono::seconds(20);

// Runs WaitForSleep(iMs) on a thread of its own; bStopAfterStart requests
// the stop once the call is under way. True when it returned within the
// bound, with its result in bResult.
bool RunWait(UtilThreadBase& worker, int iMs, bool bStopAfterStart, bool& bResult)
{
    std::promise<void> started;
    std::future<bool> result = std::async(std::launch::async, [&worker, &started, iMs] {
        started.set_value();
        return worker.WaitForSleep(iMs);
    });
    started.get_future().wait();
    if (bStopAfterStart)
        worker.RequestStop();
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
    ASSERT_TRUE(RunWait(worker, c_iLongMs, false, bResult));
    EXPECT_TRUE(bResult);
}

TEST(WaitForSleep, StopDuringTheWaitEndsIt)
{
    UtilThreadBase worker;
    bool bResult = false;
    ASSERT_TRUE(RunWait(worker, c_iLongMs, true, bResult));
    EXPECT_TRUE(bResult);
}

TEST(WaitForSleep, ZeroAndNegativeReturnTheFlagAtOnce)
{
    for (const int iMs : {0, -1, -499, -c_iLongMs}) {
        SCOPED_TRACE(iMs);
        UtilThreadBase worker;
        bool bResult = true;
        ASSERT_TRUE(RunWait(worker, iMs, false, bResult));
        EXPECT_FALSE(bResult);
        worker.RequestStop();
        ASSERT_TRUE(RunWait(worker, iMs, false, bResult));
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
