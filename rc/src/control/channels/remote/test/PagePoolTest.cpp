// The page servers' one budget: which server closes which of its
// connections once the connections of all of them together pass it, and
// when another server is woken to close one of its own.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "control/channels/remote/web/PagePool.h"

namespace rc::control::web {
namespace { namespace BRIX_UNITY_ID {

constexpr std::size_t kMiB = 1024 * 1024;
constexpr std::size_t kFree = PageBudget::kFreeBytes;
// A budget of 10 MiB keeps the figures small; the rule is the same.
constexpr std::size_t kBudget = 10 * kMiB;

// A connection reading a message that draws `mib` MiB from the budget
// (its buffers go at its close).
PageHolding reading(std::size_t mib) { return {mib * kMiB + kFree, 0, true}; }

struct Servers {
    PagePool pool{kBudget};
    int wakesA = 0;
    int wakesB = 0;
    std::uint64_t a = pool.join([this] { ++wakesA; });
    std::uint64_t b = pool.join([this] { ++wakesB; });
};

TEST(PagePool, ConnectionsOfAllServersShareOneBudget) {
    struct Case {
        const char* what;
        std::vector<PageHolding> a;
        std::vector<PageHolding> b;
        // What a closes when it weighs after b, whether b is woken, and
        // what b closes when it weighs next.
        std::vector<std::size_t> closedByA;
        int wakesOfB;
        std::vector<std::size_t> closedByB;
    };
    const std::vector<Case> cases = {
        {"together within the budget", {reading(3), reading(2)}, {reading(5)}, {}, 0, {}},
        // Each within the budget alone, together 7 MiB past it.
        {"the largest is the weighing server's", {reading(4), reading(7)}, {reading(6)}, {1}, 0, {}},
        // The other server's is the largest: the weighing one closes none
        // of its own and wakes it, which closes it when it weighs.
        {"the largest is the other's", {reading(3), reading(3)}, {reading(1), reading(8)}, {}, 1, {1}},
        // 18 MiB: the largest two go, one on each.
        {"one of each", {reading(6), reading(2)}, {reading(7), reading(3)}, {0}, 1, {0}},
        // Closing already: it counts until it ends, and the open make room.
        {"one closing already", {reading(2)}, {{0, 9 * kMiB + kFree, false}}, {0}, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Servers s;
        // b first, within the budget alone.
        ASSERT_EQ(s.pool.weigh(s.b, c.b), std::vector<std::size_t>{});
        EXPECT_EQ(s.pool.weigh(s.a, c.a), c.closedByA);
        EXPECT_EQ(s.wakesB, c.wakesOfB);
        // b, woken or at its next event, before a has handed in its closes.
        EXPECT_EQ(s.pool.weigh(s.b, c.b), c.closedByB);
        // Once a's chosen are closing, their buffers dropped, nothing more.
        std::vector<PageHolding> aAfter = c.a;
        for (const std::size_t i : c.closedByA) aAfter[i] = {0, 0, false};
        EXPECT_EQ(s.pool.weigh(s.a, aAfter), std::vector<std::size_t>{});
        EXPECT_EQ(s.wakesA, 0);
        EXPECT_EQ(s.wakesB, c.wakesOfB);
    }
}

// What another server was woken to close still counts until that server
// has handed in its holdings again: the weighing server closes its own to
// make up for it, and the other is not woken twice.
TEST(PagePool, AConnectionChosenForAnotherServerCountsUntilThatServerHasRun) {
    Servers s;
    ASSERT_EQ(s.pool.weigh(s.b, {reading(1), reading(8)}), std::vector<std::size_t>{});
    ASSERT_EQ(s.pool.weigh(s.a, {reading(3), reading(3)}), std::vector<std::size_t>{});
    ASSERT_EQ(s.wakesB, 1);
    // 3 + 3 + 1 + 8 MiB, b's 8 not yet closed: both of a's go.
    EXPECT_EQ(s.pool.weigh(s.a, {reading(3), reading(3)}), (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(s.wakesB, 1);
    // b has closed it: the rest fit.
    EXPECT_EQ(s.pool.weigh(s.b, {reading(1), {0, 0, false}}), std::vector<std::size_t>{});
    EXPECT_EQ(s.pool.weigh(s.a, {reading(3), reading(3)}), std::vector<std::size_t>{});
}

// Replies queued for a peer that does not read go at the close that the
// budget chooses it for; only what its socket is writing stays until the
// socket goes. A pass closes as many as that brings back within the budget,
// the largest first, and no more: counted as if all their unsent replies
// stayed, each close seemed to free nothing and every connection holding
// replies was closed at once.
TEST(PagePool, APassClosesOnlyAsManyAsBringItBackWithinTheBudget) {
    // Unsent replies drawing `mib` MiB, of them `queuedMib` still queued.
    const auto unsent = [](std::size_t mib, std::size_t queuedMib) {
        return PageHolding{0, mib * kMiB + kFree, true, queuedMib * kMiB};
    };
    struct Case {
        const char* what;
        std::vector<PageHolding> a;
        std::vector<PageHolding> b;
        std::vector<std::size_t> closedByA;
        std::vector<std::size_t> closedByB;
    };
    const std::vector<Case> cases = {
        // 12 MiB: the first of three equals makes room.
        {"all queued", {unsent(4, 4), unsent(4, 4)}, {unsent(4, 4)}, {0}, {}},
        // 3 MiB of the largest's 6 stay with its socket: 13 - 3 is 10.
        {"partly being written", {unsent(6, 3), unsent(4, 4)}, {unsent(3, 3)}, {0}, {}},
        // Its close frees 1 MiB, 14 - 1 is still past: the next goes too.
        {"mostly being written", {unsent(7, 1), reading(4)}, {unsent(3, 3)}, {0, 1}, {}},
        // The largest is b's: a closes none of its own, b closes that one.
        {"the largest is the other's", {unsent(3, 3), unsent(3, 3)}, {unsent(6, 6)}, {}, {0}},
        // Nothing queued: what the sockets write stays. b's is chosen too,
        // but a's two closes leave 5 MiB: b, weighing next, keeps it.
        {"nothing queued", {unsent(5, 0), reading(3)}, {unsent(4, 0)}, {0, 1}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Servers s;
        ASSERT_EQ(s.pool.weigh(s.b, c.b), std::vector<std::size_t>{});
        EXPECT_EQ(s.pool.weigh(s.a, c.a), c.closedByA);
        EXPECT_EQ(s.pool.weigh(s.b, c.b), c.closedByB);
    }
}

// The closes of one server's pass are taken as the rule takes them: what
// they leave counts at the next weighing of another server, so it closes
// none of its own for them.
TEST(PagePool, WhatAClosedConnectionLeavesCountsForTheOtherServers) {
    Servers s;
    ASSERT_EQ(s.pool.weigh(s.b, {reading(2)}), std::vector<std::size_t>{});
    // 9 MiB queued, 1 MiB being written, with b's 2: 12 MiB.
    EXPECT_EQ(s.pool.weigh(s.a, {{0, 10 * kMiB + kFree, true, 9 * kMiB}}), std::vector<std::size_t>{0});
    // a has not handed in its holdings again: 1 MiB of it and b's 2.
    EXPECT_EQ(s.pool.weigh(s.b, {reading(2), reading(6)}), std::vector<std::size_t>{});
    EXPECT_EQ(s.wakesA, 0);
}

// Room for a reply about to be made: it counts in every weighing until it
// is given back, and the connections holding at least what the reply's
// connection will are closed for it, largest first, as few as make room
// once they have gone; it is granted only when it fits now.
TEST(PagePool, AReplysRoomCountsUntilGivenBackAndIsMadeByTheLargest) {
    const PageHolding writing8{0, 8 * kMiB + kFree, true, 0};  // being written
    struct Case {
        const char* what;
        std::vector<PageHolding> b;
        std::size_t bytes;
        std::size_t held;
        bool granted;
        int wakesOfB;
        // What b closes at its next weighing, its holdings unchanged.
        std::vector<std::size_t> closedByB;
    };
    const std::vector<Case> cases = {
        {"room enough", {reading(3)}, 4 * kMiB, 2 * kMiB, true, 0, {}},
        // 8 + 4 is past: the 8 go at once with the close, room now.
        {"made by one being read", {reading(2), reading(8)}, 4 * kMiB, 2 * kMiB, true, 1, {1}},
        // What its socket writes stays until the socket goes: room later,
        // not now; it is closed all the same.
        {"made by one being written", {writing8}, 4 * kMiB, 2 * kMiB, false, 1, {0}},
        // Only the largest of three: 1 + 1 and 4 fit once it has gone.
        {"the largest only", {reading(1), writing8, reading(1)}, 4 * kMiB, 2 * kMiB, false, 1, {1}},
        // None holds as much as the reply's connection would: none is
        // closed for it.
        {"none larger", {reading(3), reading(3)}, 8 * kMiB, 8 * kMiB, false, 0, {}},
        {"past the budget alone", {}, 11 * kMiB, 11 * kMiB, false, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Servers s;
        ASSERT_EQ(s.pool.weigh(s.b, c.b), std::vector<std::size_t>{});
        {
            const PagePool::Room room(s.pool, c.bytes, c.held);
            EXPECT_EQ(static_cast<bool>(room), c.granted);
            EXPECT_EQ(s.pool.reserved(), c.granted ? c.bytes : 0);
            EXPECT_EQ(s.wakesB, c.wakesOfB);
            EXPECT_EQ(s.pool.weigh(s.b, c.b), c.closedByB);
        }
        EXPECT_EQ(s.pool.reserved(), 0u);
    }
}

TEST(PagePool, AReservedRoomNarrowsTheBudgetOfEveryWeighing) {
    Servers s;
    ASSERT_EQ(s.pool.weigh(s.b, {reading(3)}), std::vector<std::size_t>{});
    {
        const PagePool::Room room(s.pool, 4 * kMiB, 2 * kMiB);
        ASSERT_TRUE(room);
        // 3 + 4 and the 4 reserved pass 10: a's goes.
        EXPECT_EQ(s.pool.weigh(s.a, {reading(4)}), std::vector<std::size_t>{0});
    }
    EXPECT_EQ(s.pool.weigh(s.a, {reading(4)}), std::vector<std::size_t>{});
}

TEST(PagePool, AServerThatLeftCountsNoMoreAndIsWokenNoMore) {
    Servers s;
    ASSERT_EQ(s.pool.weigh(s.b, {reading(8)}), std::vector<std::size_t>{});
    s.pool.leave(s.b);
    EXPECT_EQ(s.pool.weigh(s.a, {reading(5)}), std::vector<std::size_t>{});
    EXPECT_EQ(s.wakesB, 0);
    // Left twice, or a number never joined: nothing happens.
    s.pool.leave(s.b);
    s.pool.leave(0);
    // A number not joined weighs its own holdings alone.
    EXPECT_EQ(s.pool.weigh(0, {reading(6), reading(5)}), std::vector<std::size_t>{0});
    EXPECT_EQ(s.pool.weigh(s.a, {reading(5)}), std::vector<std::size_t>{});
}

}  // namespace BRIX_UNITY_ID
}  // namespace
}  // namespace rc::control::web
