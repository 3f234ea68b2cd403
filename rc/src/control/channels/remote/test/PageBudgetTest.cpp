// The one budget a browser server's connections hold their messages being
// read and their unsent replies in: which connections are closed, in which
// order, once together they pass it.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "control/channels/remote/web/PageBudget.h"

namespace rc::control::web {
namespace {

constexpr std::size_t kKiB = 1024;
constexpr std::size_t kMiB = 1024 * kKiB;
constexpr std::size_t kFree = PageBudget::kFreeBytes;
constexpr std::size_t kBudget = PageBudget::kBudgetBytes;

PageHolding reading(std::size_t bytes) { return {bytes, 0, true}; }
PageHolding unsent(std::size_t bytes) { return {0, bytes, true}; }
PageHolding closing(std::size_t readingBytes, std::size_t unsentBytes) { return {readingBytes, unsentBytes, false}; }

TEST(PageBudget, AConnectionDrawsWhatItHoldsBeyondItsOwnShare) {
    EXPECT_EQ(PageBudget::drawn({}), 0u);
    EXPECT_EQ(PageBudget::drawn(reading(kFree)), 0u);
    EXPECT_EQ(PageBudget::drawn({kFree / 2, kFree / 2, true}), 0u);
    EXPECT_EQ(PageBudget::drawn({kFree / 2, kFree / 2 + 1, true}), 1u);
    EXPECT_EQ(PageBudget::drawn(closing(16 * kMiB, 3 * kMiB)), 19 * kMiB - kFree);
}

TEST(PageBudget, TheLargestAreClosedUntilTheRestFit) {
    // Holdings drawing exactly the budget: 4 of 16 MiB beyond the share.
    const PageHolding quarter = reading(kBudget / 4 + kFree);
    struct Case {
        const char* what;
        std::vector<PageHolding> holdings;
        std::vector<std::size_t> closed;
    };
    const std::vector<Case> cases = {
        {"no connection", {}, {}},
        {"32 connections each within its share", std::vector<PageHolding>(32, reading(kFree)), {}},
        {"exactly the budget", {quarter, quarter, quarter, quarter}, {}},
        // The small one that passes the budget stays; the largest goes.
        {"one byte past it", {quarter, reading(kBudget / 4 + kFree + 1), quarter, quarter, reading(kFree + 1)}, {1}},
        {"equals: the earliest", {quarter, quarter, quarter, quarter, quarter}, {0}},
        // The 16 MiB each of 31 peers stopped inside the largest message:
        // all but the 4 that fit go, the earliest of them first.
        {"31 stopped in 16 MiB messages",
         std::vector<PageHolding>(31, reading(16 * kMiB)),
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26}},
        // The unsent replies a closed connection's socket is writing count
        // as held until its socket goes: closing the largest does not make
        // room, and the next largest goes too.
        {"mostly unsent replies", {reading(10 * kMiB), unsent(40 * kMiB), reading(20 * kMiB)}, {1, 2}},
        // Those still queued go with the close: it alone makes room.
        {"mostly unsent replies, queued", {reading(10 * kMiB), {0, 40 * kMiB, true, 40 * kMiB}, reading(20 * kMiB)},
         {1}},
        {"mostly unsent replies, partly queued",
         {reading(10 * kMiB), {0, 40 * kMiB, true, 5 * kMiB}, reading(20 * kMiB)}, {1, 2}},
        // A connection closing already holds what it holds until it ends:
        // it counts, and the open ones make room.
        {"one closing already", {reading(2 * kMiB), closing(0, 60 * kMiB), reading(3 * kMiB)}, {2}},
        {"one closing already, nothing left to choose", {closing(70 * kMiB, 0), reading(kFree)}, {}},
        {"reading and unsent together", {{33 * kMiB, 0, true}, {20 * kMiB, 14 * kMiB, true}}, {1}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PageBudget::toClose(c.holdings), c.closed) << c.what;
    }
}

TEST(PageBudget, WhatTheClosedLeaveFitsTheBudget) {
    // Peers of different sizes in one table: after the closes, what the
    // others draw, the closed counting with their unsent bytes, is within
    // the budget, and nobody open holds more than one closed.
    std::vector<PageHolding> holdings;
    for (std::size_t i = 0; i < 32; ++i) holdings.push_back({(i % 7) * 3 * kMiB, (i % 5) * 256 * kKiB, i % 9 != 0});
    const std::vector<std::size_t> closed = PageBudget::toClose(holdings);
    ASSERT_FALSE(closed.empty());
    std::vector<bool> isClosed(holdings.size(), false);
    std::size_t smallestClosed = SIZE_MAX;
    for (const std::size_t i : closed) {
        isClosed[i] = true;
        EXPECT_TRUE(holdings[i].open) << i;
        smallestClosed = std::min(smallestClosed, holdings[i].reading + holdings[i].unsent);
    }
    std::size_t left = 0;
    for (std::size_t i = 0; i < holdings.size(); ++i) {
        left += PageBudget::drawn(isClosed[i] ? unsent(holdings[i].unsent) : holdings[i]);
        if (holdings[i].open && !isClosed[i]) {
            EXPECT_LE(holdings[i].reading + holdings[i].unsent, smallestClosed) << i;
        }
    }
    EXPECT_LE(left, kBudget);
    // One close fewer would not have been enough.
    const PageHolding& last = holdings[closed.back()];
    EXPECT_GT(left + PageBudget::drawn(last) - PageBudget::drawn(unsent(last.unsent)), kBudget);
}

}  // namespace
}  // namespace rc::control::web
