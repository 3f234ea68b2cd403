/*
 * Runs tables of sample sequences through EdgeTrigger and compares the report for each sample: 0
 * for nothing, 1 for a rise, 2 for a fall. runCase() configures a detector, feeds one sample to
 * set its starting value, then plays the rest and checks the confirmed value left in last. The
 * tables vary mode, confirmation counts and value type; a final test swaps the ordering.
 */
#include "control/base/EdgeTrigger.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace rc::control {
namespace {

// One detector story: set up, prime with one ignored sample, feed samples,
// compare every report and the confirmed value at the end.
template <class T>
struct EdgeCase {
    const char* name;
    // As the stories show: 0 reports nothing, 1 rises only, 2 falls only, 3 both.
    int mode;
    unsigned riseConfirmations;
    unsigned fallConfirmations;
    T prime;
    std::vector<T> samples;
    std::vector<int> reports;
    T lastAfter;
};

// The detector is configured before the priming call, whose report is dropped. The size check
// stops the case before the loop could index past the end of reports.
template <class T>
void runCase(const EdgeCase<T>& c) {
    SCOPED_TRACE(c.name);
    EdgeTrigger<T> trigger;
    trigger.mode = c.mode;
    trigger.rise_confirmations = c.riseConfirmations;
    trigger.fall_confirmations = c.fallConfirmations;
    trigger(c.prime);
    ASSERT_EQ(c.samples.size(), c.reports.size());
    for (std::size_t i = 0; i < c.samples.size(); ++i) {
        EXPECT_EQ(c.reports[i], trigger(c.samples[i])) << "sample " << i;
    }
    EXPECT_EQ(c.lastAfter, trigger.last);
}

TEST(EdgeTrigger, NewDetectorIsSilentWithSingleConfirmations) {
    EdgeTrigger<int> t;
    EXPECT_EQ(0, t.mode);
    EXPECT_EQ(0, t.last);
    EXPECT_EQ(0u, t.rise_count);
    EXPECT_EQ(0u, t.fall_count);
    EXPECT_EQ(1u, t.rise_confirmations);
    EXPECT_EQ(1u, t.fall_confirmations);
    EdgeTrigger<std::string> s;
    EXPECT_TRUE(s.last.empty());
    EdgeTrigger<bool> b;
    EXPECT_FALSE(b.last);
}

TEST(EdgeTrigger, BoolStories) {
    // An absorbed edge still moves last. In the second story the unreported fall from true to
    // false is what makes the next true a rise.
    const std::vector<EdgeCase<bool>> cases = {
        {"both directions report rise, hold and fall", 3, 1, 1, false, {true, true, false}, {1, 0, 2}, false},
        {"rising only absorbs a fall, then reports the rise", 1, 1, 1, true, {false, true}, {0, 1}, true},
        {"falling only absorbs the rise", 2, 1, 1, false, {true, false}, {0, 2}, false},
        {"mode 0 follows silently", 0, 1, 1, false, {true, false, true}, {0, 0, 0}, true},
    };
    for (const auto& c : cases) runCase(c);
}

TEST(EdgeTrigger, IntStories) {
    // While a confirmation runs, samples are compared with last, not with each other. In the
    // second story last stays 0: 5 counts one, 0 equals last and clears the count, then 5, 6 and 7
    // count to three, so 7 is reported and becomes last.
    const std::vector<EdgeCase<int>> cases = {
        {"rise confirmed on the third sample above last", 3, 3, 1, 0, {5, 6, 7}, {0, 0, 1}, 7},
        {"a sample equal to last restarts the confirmation", 3, 3, 1, 0, {5, 0, 5, 6, 7}, {0, 0, 0, 0, 1}, 7},
        {"falling only: fall reported, later rise absorbed", 2, 1, 1, 10, {4, 12}, {2, 0}, 12},
        {"a fall restarts a rising confirmation", 3, 2, 2, 0, {5, -1, 5, 5}, {0, 0, 0, 1}, 5},
        {"fall confirmed on the second sample below last", 3, 1, 2, 10, {4, 3, 3}, {0, 2, 0}, 3},
        {"rising only: a fall is absorbed and restarts the count", 1, 2, 1, 0, {5, -3, 5, 6}, {0, 0, 0, 1}, 6},
        {"single confirmations report at once and last follows", 3, 1, 1, 0, {1, 2, 2, 1}, {1, 1, 0, 2}, 1},
        {"mode 0 never reports", 0, 1, 1, 0, {5, -5, 100}, {0, 0, 0}, 100},
    };
    for (const auto& c : cases) runCase(c);
}

TEST(EdgeTrigger, DoubleFollowsLastAtTheConfirmingSample) {
    // 0.25 is below the sample before it but still above last, 0.0, so it is the second
    // confirmation and becomes last in place of the higher 0.5.
    runCase(EdgeCase<double>{"rise ends on the confirming sample", 1, 2, 1, 0.0, {0.5, 0.25}, {0, 1}, 0.25});
}

TEST(EdgeTrigger, UnsignedShortStories) {
    runCase(EdgeCase<unsigned short>{"bus word rise and fall", 3, 1, 1, 0, {1, 1, 0}, {1, 0, 2}, 0});
}

TEST(EdgeTrigger, StringsCompareByLengthOnly) {
    // "z" after "a" has the same length, so nothing is reported, yet last takes the new text.
    const std::vector<EdgeCase<std::string>> cases = {
        {"equal length is no edge but last follows", 3, 1, 1, "ab", {"xy"}, {0}, "xy"},
        {"longer is a rise", 3, 1, 1, "ab", {"abc"}, {1}, "abc"},
        {"shorter is a fall", 3, 1, 1, "ab", {"a"}, {2}, "a"},
        {"rise, fall, then a same-length text", 3, 1, 1, "ab", {"abc", "a", "z"}, {1, 2, 0}, "z"},
    };
    for (const auto& c : cases) runCase(c);
}

// A custom ordering replaces the default one (here: greater-than, so the
// directions swap).
struct Greater {
    bool operator()(int a, int b) const { return a > b; }
};

TEST(EdgeTrigger, CustomOrderingDecidesTheDirection) {
    EdgeTrigger<int, Greater> t;
    t.mode = 3;
    t(10);
    // Under greater-than, going from 10 down to 4 counts as a rise, and from 4 up to 12 as a fall.
    EXPECT_EQ(1, t(4));
    EXPECT_EQ(2, t(12));
}

}  // namespace
}  // namespace rc::control
