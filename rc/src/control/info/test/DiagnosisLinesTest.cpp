// The recorder's line store against a plain model of it (a deque of texts
// holding the newest `limit`): lines of many lengths, kept over several laps
// of the buffer so they wrap at its end and make it grow, come back whole
// and oldest first, also when kept as two parts; and a store of lines of
// one length stops growing after its first full lap, so keeping lines then
// allocates nothing. Lines that share the rest of an earlier line (the robot
// state at rest under new time stamps) come back whole too, through every
// drop of the line that carries the rest, the buffer's wrap and growth,
// random mixes with takes and a store emptied between; and an arm at rest
// fills the buffer with little more than the heads.
#include "control/info/DiagnosisLines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace rc::control {
namespace {

// Line k of a case: its length from the case's pattern, its characters
// from k, so a line cut, shifted or swapped with another shows.
std::string lineOf(std::size_t k, const std::vector<std::size_t>& lengths) {
    const std::size_t n = lengths[k % lengths.size()];
    std::string s(n, ' ');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('!' + (k * 7 + i) % 90);
    return s;
}

struct StoreCase {
    const char* name;
    std::size_t limit;
    std::vector<std::size_t> lengths;  // repeated over the lines kept
    std::size_t lines;
    std::size_t takeEvery;  // 0: none taken until the end
    std::size_t splitAt = 0;  // > 0: kept as a head of this length and its rest
};

const StoreCase kCases[] = {
    {"fewer lines than the limit", 10, {5, 17, 0, 3}, 7, 0},
    {"short lines over many laps", 50, {30, 1, 12}, 2000, 0},
    {"robot and planner lines mixed", 400, {4000, 4000, 4000, 4000, 2100, 520}, 3000, 0},
    {"a line longer than the whole buffer", 4, {10, 200000, 10}, 20, 0},
    {"empty lines among long ones", 8, {0, 9000, 0, 0, 30000}, 200, 0},
    {"lines taken while others arrive", 30, {700, 13000, 50}, 1500, 7},
    {"a limit of one", 1, {100, 70000, 3}, 50, 0},
    {"lines kept in two parts", 300, {4000, 4000, 2100, 0, 520}, 2000, 0, 31},
    {"two parts with the head the whole line", 20, {5, 40, 3000}, 300, 3, 40},
};

class DiagnosisLinesCase : public ::testing::TestWithParam<StoreCase> {};

TEST_P(DiagnosisLinesCase, LinesComeBackWholeOldestFirst) {
    const StoreCase& c = GetParam();
    DiagnosisLines store(c.limit);
    std::deque<std::string> model;
    std::string taken;
    for (std::size_t k = 0; k < c.lines; ++k) {
        const std::string line = lineOf(k, c.lengths);
        if (c.splitAt > 0) {
            const std::size_t at = std::min(c.splitAt, line.size());
            store.keep(std::string_view(line).substr(0, at), std::string_view(line).substr(at));
        } else {
            store.keep(line);
        }
        model.push_back(line);
        if (model.size() > c.limit) model.pop_front();
        if (c.takeEvery != 0 && k % c.takeEvery == 0) {
            ASSERT_TRUE(store.takeOldest(taken)) << k;
            ASSERT_EQ(taken, model.front()) << k;
            model.pop_front();
        }
        ASSERT_EQ(store.count(), static_cast<int>(model.size())) << k;
    }
    while (!model.empty()) {
        ASSERT_TRUE(store.takeOldest(taken));
        ASSERT_EQ(taken, model.front()) << model.size() << " left";
        model.pop_front();
    }
    EXPECT_FALSE(store.takeOldest(taken));
    EXPECT_EQ(store.count(), 0);
}

INSTANTIATE_TEST_SUITE_P(Stores, DiagnosisLinesCase, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<StoreCase>& info) {
                             std::string n = info.param.name;
                             for (char& ch : n) {
                                 if (ch == ' ') ch = '_';
                             }
                             return n;
                         });

TEST(DiagnosisLinesTest, LinesOfTheRecordersUsualLengthsStopGrowingTheBuffer) {
    // The recorder's mix at rest: four robot-state lines and the two planner
    // lines of a 16 ms slow cycle, 4090 kept.
    const std::vector<std::size_t> mix = {3900, 3900, 3900, 3900, 2100, 520};
    DiagnosisLines store(4090);
    std::size_t k = 0;
    for (; k < 3 * 4090; ++k) store.keep(lineOf(k, mix));
    const std::size_t settled = store.capacity();
    for (; k < 12 * 4090; ++k) store.keep(lineOf(k, mix));
    EXPECT_EQ(store.capacity(), settled);
    // The held characters, plus at most the growth step and a line lost at
    // the wrap.
    std::size_t held = 0;
    for (std::size_t j = k - 4090; j < k; ++j) held += mix[j % mix.size()];
    EXPECT_LE(settled, held + held / 16 + 3 * 3900 + DiagnosisLines::kStartBytes);
}

// The recorder's pattern over time: four robot lines per planner pair, the
// robot lines' rest kept for runs of ticks and then changed; every head is
// new (its time stamp) and of a length of its own.
struct SharedCase {
    const char* name;
    std::size_t limit;
    std::size_t startBytes;
    std::size_t lines;
    std::vector<std::size_t> runs;  // ticks a rest lasts, repeated
    std::vector<std::size_t> restLengths;  // of the successive rests
    std::size_t takeEvery;  // 0: none taken until the end
    std::size_t emptyAt = 0;  // > 0: every line taken out after this many
};

const SharedCase kSharedCases[] = {
    {"an arm at rest", 100, 4096, 3000, {100000}, {3900}, 0},
    {"rests that last less than a lap", 50, 2048, 2000, {7, 1, 30, 2}, {900, 1200, 40}, 0},
    {"rests that outlast the store", 20, 1024, 1500, {400, 3, 90}, {300, 2500}, 0},
    {"a rest longer than the buffer", 12, 256, 400, {25, 2}, {5000, 100}, 0},
    {"lines taken while others arrive", 40, 2048, 3000, {60, 5, 1}, {700, 1500}, 3},
    {"a limit of two", 2, 64, 300, {9, 1, 4}, {80, 10}, 0},
    {"a limit of one", 1, 64, 200, {9, 1}, {80, 10}, 0},
    {"the store emptied while a rest repeats", 30, 1024, 900, {250, 2}, {600, 70}, 0, 333},
};

std::uint32_t nextRandom(std::uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

std::string textOf(std::size_t n, std::uint32_t seed) {
    std::string s(n, ' ');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('!' + (seed * 13 + i * 7) % 90);
    return s;
}

class SharedRestCase : public ::testing::TestWithParam<SharedCase> {};

TEST_P(SharedRestCase, SharedRestsComeBackWholeOldestFirst) {
    const SharedCase& c = GetParam();
    DiagnosisLines store(c.limit, c.startBytes);
    std::deque<std::string> model;
    std::string taken;
    std::uint32_t random = 12345;
    std::size_t run = 0, runLeft = 0, restNo = 0, tick = 0;
    std::string rest;
    auto check = [&](std::size_t k) {
        const std::string want = model.front();
        model.pop_front();
        ASSERT_TRUE(store.takeOldest(taken)) << k;
        ASSERT_EQ(taken, want) << k;
    };
    for (std::size_t k = 0; k < c.lines; ++k) {
        std::string line;
        if (k % 6 < 4) {
            const std::string head = "head " + std::to_string(tick++) + textOf(nextRandom(random) % 40, k);
            if (runLeft == 0) {
                rest = textOf(c.restLengths[restNo % c.restLengths.size()], static_cast<std::uint32_t>(restNo));
                ++restNo;
                runLeft = c.runs[run++ % c.runs.size()];
                store.keepRest(head, rest);
            } else {
                store.keepRepeat(head, rest);
            }
            --runLeft;
            line = head + rest;
        } else {
            line = textOf(nextRandom(random) % 600, k);
            store.keep(line);
        }
        model.push_back(line);
        if (model.size() > c.limit) model.pop_front();
        if (c.takeEvery != 0 && k % c.takeEvery == 0) check(k);
        if (c.emptyAt != 0 && k == c.emptyAt) {
            while (!model.empty() && !HasFatalFailure()) check(k);
        }
        if (HasFatalFailure()) return;
        ASSERT_EQ(store.count(), static_cast<int>(model.size())) << k;
    }
    while (!model.empty() && !HasFatalFailure()) check(c.lines);
    EXPECT_FALSE(store.takeOldest(taken));
    EXPECT_EQ(store.count(), 0);
}

INSTANTIATE_TEST_SUITE_P(Stores, SharedRestCase, ::testing::ValuesIn(kSharedCases),
                         [](const ::testing::TestParamInfo<SharedCase>& info) {
                             std::string n = info.param.name;
                             for (char& ch : n) {
                                 if (ch == ' ') ch = '_';
                             }
                             return n;
                         });

// Random mixes of whole lines, lines that carry a new rest, repeats of the
// last rest and takes (single ones and runs that empty the store) over
// seeds, against a queue of the whole lines. A grow happens only when the
// buffer's free room, less at most one line lost at the wrap, is below the
// line to place, so the buffer stays below the whole lines held plus three
// of the longest (the line placed, the wrap and a dropped carrier's head)
// and the growth step.
struct RandomCase {
    const char* name;
    std::size_t limit;
    std::size_t startBytes;
    std::size_t maxRest;
    unsigned takePercent;  // of the operations
};

const RandomCase kRandomCases[] = {
    {"limit one", 1, 16, 300, 10},
    {"limit two", 2, 16, 300, 10},
    {"limit three, small buffer", 3, 64, 2000, 20},
    {"limit fifty, long rests", 50, 256, 5000, 15},
    {"limit fifty, a full store", 50, 4096, 800, 2},
    {"no start buffer", 7, 0, 900, 25},
};

class RandomMixCase : public ::testing::TestWithParam<RandomCase> {};

TEST_P(RandomMixCase, EveryLineComesBackAsKeptInOrder) {
    const RandomCase& c = GetParam();
    for (std::uint32_t seed = 1; seed <= 25; ++seed) {
        SCOPED_TRACE(seed);
        DiagnosisLines store(c.limit, c.startBytes);
        std::deque<std::string> model;
        std::uint32_t random = seed;
        std::string rest, taken;
        bool haveRest = false;
        std::size_t longest = 0, mostHeld = 0;
        auto take = [&] {
            const std::string want = model.front();
            model.pop_front();
            ASSERT_TRUE(store.takeOldest(taken));
            ASSERT_EQ(taken, want);
        };
        for (std::size_t op = 0; op < 1500; ++op) {
            const std::uint32_t pick = nextRandom(random) % 100;
            if (pick < c.takePercent) {
                if (model.empty()) {
                    EXPECT_FALSE(store.takeOldest(taken));
                } else if (nextRandom(random) % 8 == 0) {
                    while (!model.empty() && !HasFatalFailure()) take();
                } else {
                    take();
                }
            } else {
                const std::string head = textOf(nextRandom(random) % 40, static_cast<std::uint32_t>(op));
                std::string line;
                const std::uint32_t kind = nextRandom(random) % 10;
                if (kind < 2) {
                    line = textOf(nextRandom(random) % 600, static_cast<std::uint32_t>(op) * 3);
                    store.keep(line);
                } else if (kind < 4 || !haveRest) {
                    rest = textOf(nextRandom(random) % (c.maxRest + 1), static_cast<std::uint32_t>(op) * 5);
                    haveRest = true;
                    store.keepRest(head, rest);
                    line = head + rest;
                } else {
                    store.keepRepeat(head, rest);
                    line = head + rest;
                }
                model.push_back(line);
                if (model.size() > c.limit) model.pop_front();
                longest = std::max(longest, line.size());
            }
            if (HasFatalFailure()) return;
            ASSERT_EQ(store.count(), static_cast<int>(model.size())) << op;
            std::size_t held = 0;
            for (const std::string& l : model) held += l.size();
            mostHeld = std::max(mostHeld, held);
            const std::size_t bound = mostHeld + 3 * longest;
            ASSERT_LE(store.capacity(), std::max(c.startBytes, bound + bound / 16 + 1)) << op;
        }
        while (!model.empty() && !HasFatalFailure()) take();
        if (HasFatalFailure()) return;
        EXPECT_FALSE(store.takeOldest(taken));
        EXPECT_EQ(store.count(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Mixes, RandomMixCase, ::testing::ValuesIn(kRandomCases),
                         [](const ::testing::TestParamInfo<RandomCase>& info) {
                             std::string n = info.param.name;
                             for (char& ch : n) {
                                 if (ch == ' ' || ch == ',') ch = '_';
                             }
                             return n;
                         });

TEST(DiagnosisLinesTest, AnArmAtRestHoldsItsRestAFewTimesNotOncePerLine) {
    // The recorder's mix at rest, the robot lines' rest unchanged: 4090
    // lines, 2728 of them robot lines of a 26-character head and a 3900
    // character rest. Kept whole they would take about 12 MB.
    constexpr std::size_t kHead = 26, kRest = 3900;
    const std::string rest(kRest, 'r');
    const std::vector<std::size_t> planner = {2100, 520};
    DiagnosisLines store(4090);
    std::size_t heads = 0, planners = 0, robotHeld = 0;
    for (std::size_t k = 0; k < 12 * 4090; ++k) {
        const std::string head = textOf(kHead, static_cast<std::uint32_t>(k));
        if (k % 6 < 4) {
            if (k == 0) {
                store.keepRest(head, rest);
            } else {
                store.keepRepeat(head, rest);
            }
        } else {
            store.keep(lineOf(k, planner));
        }
        if (k >= 11 * 4090) {
            heads += k % 6 < 4 ? kHead : 0;
            robotHeld += k % 6 < 4 ? 1 : 0;
            planners += k % 6 < 4 ? 0 : planner[k % 2];
        }
    }
    // The held lines' own characters, the rest of its carrier and a line
    // lost at the wrap, plus the growth step.
    const std::size_t held = heads + planners + 2 * kRest + 2 * kHead;
    EXPECT_LE(store.capacity(), held + held / 16 + DiagnosisLines::kStartBytes);
    std::string taken;
    std::size_t robot = 0;
    while (store.takeOldest(taken)) {
        if (taken.size() == kHead + kRest) {
            ++robot;
            ASSERT_EQ(taken.substr(kHead), rest);
        }
    }
    EXPECT_EQ(robot, robotHeld);
}

}  // namespace
}  // namespace rc::control
