// The recorder's line store against a plain model of it (a deque of texts
// holding the newest `limit`): lines of many lengths, kept over several laps
// of the buffer so they wrap at its end and make it grow, come back whole
// and oldest first, also when kept as two parts; and a store of lines of one length stops growing after
// its first full lap, so keeping lines then allocates nothing.
#include "control/info/DiagnosisLines.h"

#include <gtest/gtest.h>

#include <algorithm>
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

}  // namespace
}  // namespace rc::control
