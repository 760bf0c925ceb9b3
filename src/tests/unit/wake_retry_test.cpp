// The wake-up back-off and the busy flag of an account's scheduler.
#include <gtest/gtest.h>

#include "schedule/wake_retry.hpp"

namespace {

using pelora_lib::BusyGuard;
using pelora_lib::WakeRetry;

// Feeds WakeRetry made-up clock values in seconds, so the back-off is checked without waiting, and
// then checks that BusyGuard lets one holder at a time have the busy flag.
TEST(WakeRetry, PausesOfSixtyThreeHundredThenNineHundredSeconds) {
    WakeRetry r;
    EXPECT_TRUE(r.due(0));
    const struct {
        std::int64_t failed_at;
        // Each failure happens exactly when the previous pause ends: 1000 + 60, 1060 + 300, 1360 +
        // 900, then 2260 + 900, as the pause stops growing.
        std::int64_t next;
    } steps[] = {{1000, 1060}, {1060, 1360}, {1360, 2260}, {2260, 3160}};
    for (const auto& s : steps) {
        r.failed(s.failed_at);
        EXPECT_EQ(r.next_attempt(), s.next);
        EXPECT_FALSE(r.due(s.next - 1));
        EXPECT_TRUE(r.due(s.next));
    }
    EXPECT_EQ(r.failures(), 4u);
    r.succeeded();
    EXPECT_EQ(r.failures(), 0u);
    EXPECT_EQ(r.next_attempt(), 0);
    EXPECT_TRUE(r.due(0));
    // Adding the first pause of 60 to max - 10 would overflow, so the result must stop at the
    // maximum.
    r.failed(std::numeric_limits<std::int64_t>::max() - 10);  // saturates
    EXPECT_EQ(r.next_attempt(), std::numeric_limits<std::int64_t>::max());
}

TEST(WakeRetry, BusyIsTakenOnceAndReleasedByItsHolderOnly) {
    WakeRetry r;
    {
        BusyGuard first(r.busy);
        ASSERT_TRUE(first.held());
        {
            BusyGuard second(r.busy);
            EXPECT_FALSE(second.held());
        }
        EXPECT_TRUE(r.busy.load());  // the refused one leaves it alone
    }
    EXPECT_FALSE(r.busy.load());
}

}  // namespace
