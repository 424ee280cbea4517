// Needs the POSIX platform's test hooks. It reads its threads' sleeps from /proc.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "ObservedWait.h"
#include "platform/testing.h"
#include "platform/win32.h"

namespace {

using orbex::platform::TestClock;
using orbex::platform::test::ObservedWait;
using orbex::platform::test::observeWait;

// A wait on an event that nobody sets sleeps through its time-out. (A wait that looked every 5 ms
// would go to sleep about 60 times.)
TEST(EventWait, TimedWaitSleepsUntilItsTimeOut) {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    const ObservedWait timed = observeWait(event, 300).get();
    EXPECT_EQ(timed.result, static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_GE(timed.took.count(), 299);  // the clock counts whole milliseconds
    EXPECT_LE(timed.sleeps, 10);
    CloseHandle(event);
}

// Every wait on a manual-reset event ends when it is set; one set of an auto-reset event ends one
// of the waits on it, the next set the other.
TEST(EventWait, SetWakesTheWaitsItShould) {
    struct Case {
        BOOL manualReset;
        int woken;  // by the first set
    };
    for (const Case c : {Case{TRUE, 2}, Case{FALSE, 1}}) {
        SCOPED_TRACE(c.manualReset ? "manual reset" : "auto reset");
        HANDLE event = CreateEventW(nullptr, c.manualReset, FALSE, nullptr);
        ASSERT_NE(event, nullptr);
        std::vector<std::future<ObservedWait>> waits;
        waits.push_back(observeWait(event, INFINITE));
        waits.push_back(observeWait(event, INFINITE));
        EXPECT_TRUE(TestClock::waitForWaiters(2));
        ASSERT_TRUE(SetEvent(event));
        const auto ended = [&] {
            int count = 0;
            for (auto& wait : waits) {
                count += wait.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
            }
            return count;
        };
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (ended() < c.woken && std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const int endedBySet = ended();
        // A wait that has not ended is still counted among the waiters.
        const int stillWaiting = TestClock::waiters();
        ASSERT_TRUE(SetEvent(event));
        for (auto& wait : waits) {
            ASSERT_EQ(wait.wait_for(std::chrono::seconds(30)), std::future_status::ready);
            EXPECT_EQ(wait.get().result, static_cast<DWORD>(WAIT_OBJECT_0));
        }
        EXPECT_EQ(endedBySet, c.woken);
        EXPECT_EQ(stillWaiting, 2 - c.woken);
        CloseHandle(event);
    }
}

}  // namespace
