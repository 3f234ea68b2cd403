#include "control/task/HeartbeatCount.h"

#include <gtest/gtest.h>

#include <limits>

namespace rc::control {
namespace {

// One manager pass, an idle wait of `waitMs` whole milliseconds and the next
// pass, with the page's resets where a row puts them. What the next pass
// finds is the milliseconds since the last heartbeat, as the manager can know
// them: a wait that saw a reset counts from its end.
TEST(HeartbeatCountTest, AWaitIsChargedOnlyWhenNoHeartbeatCameDuringIt) {
    constexpr int kMax = std::numeric_limits<int>::max();
    struct Row {
        const char* what;
        int start;
        bool resetBeforeWait;  // between the first pass and the wait
        bool resetDuringWait;
        int waitMs;
        int after;  // the count after the next pass
        bool lost;
    };
    const Row rows[] = {
        {"a heartbeat during a wait that overslept", 1399, false, true, 1600, 1, false},
        {"a heartbeat just before it and one during it", 5, true, true, 1600, 1, false},
        {"silence through a wait that overslept", 0, false, false, 1600, 1 + 1501 + 1, true},
        {"a heartbeat just before a long silent wait", 5, true, false, 1600, 1 + 1501 + 1, true},
        {"an ordinary idle wait", 100, false, false, 10, 101 + 9 + 1, false},
        {"a wait of one millisecond counts as the pass", 5, false, false, 1, 7, false},
        {"a wait of none the same", 5, false, false, 0, 7, false},
        {"the limit itself is not past it", 1489, false, false, 10, 1500, false},
        {"a heartbeat during a short wait", 1400, false, true, 10, 1, false},
        {"a count never reset stops at the largest int", kMax - 3, false, false, 1600, kMax, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        std::atomic<int> counter{r.start};
        HeartbeatCount count(counter);
        count.countPass();
        if (r.resetBeforeWait) counter.store(0);
        count.beforeWait();
        if (r.resetDuringWait) counter.store(0);
        count.afterWait(r.waitMs);
        EXPECT_EQ(count.countPass(), r.lost);
        EXPECT_EQ(counter.load(), r.after);
    }
}

// A reset after the wait and before the next pass is a fresh heartbeat.
TEST(HeartbeatCountTest, AHeartbeatAfterTheWaitStartsTheCountAgain) {
    std::atomic<int> counter{1400};
    HeartbeatCount count(counter);
    count.countPass();
    count.beforeWait();
    count.afterWait(1600);
    counter.store(0);
    EXPECT_FALSE(count.countPass());
    EXPECT_EQ(counter.load(), 1);
}

}  // namespace
}  // namespace rc::control
