// The slot rule every server shares: which connection a newcomer displaces
// (the longest silent, silent for at least 30 s, never one inside a call;
// before that one whose peer has hung up), eviction racing with a call, and
// the keep-alive a socket is given.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "LoopbackClient.h"
#include "control/base/ConnectionSlots.h"
#include "rtt/Clock.h"

namespace rc::control {
namespace {

using RTT::os::kNanosPerSecond;
using RTT::os::Nanos;

// Connections heard at known times, on the process's clock: the rule is
// asked at `now` = their stamps + offsets, so no test waits.
struct Fleet {
    std::vector<std::unique_ptr<ConnectionActivity>> all;
    Nanos made = RTT::os::Clock::now();
    std::vector<const ConnectionActivity*> view() const {
        std::vector<const ConnectionActivity*> v;
        for (const auto& c : all) v.push_back(c.get());
        return v;
    }
};

TEST(ConnectionSlotsTest, TheLongestSilentGoesOnlyAfterThirtySeconds) {
    Fleet f;
    for (int i = 0; i < 3; ++i) f.all.push_back(std::make_unique<ConnectionActivity>());
    // All made at `made` (to within the test's own run time); then the
    // second is heard again a little later: the first and third are older.
    const Nanos slack = kNanosPerSecond / 2;
    struct Case {
        Nanos after;  // since the connections were made
        bool someoneGoes;
    } const cases[] = {
        {0, false},
        {ConnectionSlots::kEvictSilence - slack, false},
        {ConnectionSlots::kEvictSilence + slack, true},
        {10 * ConnectionSlots::kEvictSilence, true},
    };
    for (const Case& c : cases) {
        const int chosen = ConnectionSlots::evictable(f.view(), f.made + c.after);
        EXPECT_EQ(chosen >= 0, c.someoneGoes) << c.after / kNanosPerSecond << " s";
    }
    // Heard again: the one heard last is never the one chosen.
    f.all[0]->heard();
    const int chosen = ConnectionSlots::evictable(f.view(), RTT::os::Clock::now() + ConnectionSlots::kEvictSilence +
                                                                   slack);
    EXPECT_TRUE(chosen == 1 || chosen == 2) << chosen;
}

TEST(ConnectionSlotsTest, AConnectionInsideACallIsNeverSilentNorEvicted) {
    Fleet f;
    f.all.push_back(std::make_unique<ConnectionActivity>());
    f.all.push_back(nullptr);  // an empty slot is skipped
    ConnectionActivity& busy = *f.all[0];
    const Nanos late = RTT::os::Clock::now() + 100 * ConnectionSlots::kEvictSilence;
    ASSERT_TRUE(busy.enterCall());
    EXPECT_EQ(busy.silentSince(), ConnectionActivity::kNotSilent);
    EXPECT_EQ(ConnectionSlots::evictable(f.view(), late), -1);
    EXPECT_FALSE(busy.tryEvict()) << "a call runs";
    // Calls nest (an end callback beside the command); silent again only
    // after the last one, and heard at its end.
    ASSERT_TRUE(busy.enterCall());
    busy.leaveCall();
    EXPECT_EQ(ConnectionSlots::evictable(f.view(), late), -1);
    busy.leaveCall();
    EXPECT_EQ(ConnectionSlots::evictable(f.view(), RTT::os::Clock::now() + ConnectionSlots::kEvictSilence / 2), -1);
    EXPECT_EQ(ConnectionSlots::evictable(f.view(), late), 0);
    // Evicted: no call begins any more, and it is no candidate again.
    EXPECT_TRUE(busy.tryEvict());
    EXPECT_TRUE(busy.evicted());
    EXPECT_FALSE(busy.enterCall());
    busy.leaveCall();  // unmatched: changes nothing
    EXPECT_TRUE(busy.evicted());
    EXPECT_EQ(ConnectionSlots::evictable(f.view(), late), -1);
    EXPECT_EQ(ConnectionSlots::evictable({}, late), -1);
}

// A connected loopback pair: the server's end and the peer's.
struct Pair {
    int server = -1;
    int peer = -1;
    Pair() {
        const brix::test::Fd listener(brix::test::listenerSocket(0, 1));
        peer = brix::test::connectClient(brix::test::boundPort(listener.get()));
        if (peer >= 0) server = ::accept(listener.get(), nullptr, nullptr);
    }
    ~Pair() {
        if (server >= 0) ::close(server);
        if (peer >= 0) ::close(peer);
    }
    void closePeer() {
        ::close(peer);
        peer = -1;
    }
};

// Hung up means the end (or a reset) is all the socket holds: not silence,
// and not a half-close with bytes still unread. The look never blocks.
TEST(ConnectionSlotsTest, APeerHasHungUpOnlyWhenItsEndIsAllItsSocketHolds) {
    struct Case {
        const char* name;
        void (*act)(Pair&);
        bool readFirst;  // the server reads what came before looking
        bool hungUp;
    } const cases[] = {
        {"silent", [](Pair&) {}, false, false},
        {"sent bytes", [](Pair& p) { (void)!::send(p.peer, "ab", 2, 0); }, false, false},
        {"closed", [](Pair& p) { p.closePeer(); }, false, true},
        {"closed after bytes not yet read", [](Pair& p) { (void)!::send(p.peer, "ab", 2, 0); p.closePeer(); }, false,
         false},
        {"closed after bytes read", [](Pair& p) { (void)!::send(p.peer, "ab", 2, 0); p.closePeer(); }, true, true},
        {"half-closed after bytes not yet read",
         [](Pair& p) {
             (void)!::send(p.peer, "ab", 2, 0);
             ::shutdown(p.peer, SHUT_WR);
         },
         false, false},
        {"half-closed after bytes read",
         [](Pair& p) {
             (void)!::send(p.peer, "ab", 2, 0);
             ::shutdown(p.peer, SHUT_WR);
         },
         true, true},
        {"reset",
         [](Pair& p) {
             const linger abort{1, 0};
             ::setsockopt(p.peer, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
             p.closePeer();
         },
         false, true},
    };
    for (const Case& c : cases) {
        Pair p;
        ASSERT_GE(p.server, 0) << c.name;
        c.act(p);
        // Loopback has delivered all of it once the peer's calls return.
        if (c.readFirst) {
            char got[2];
            ASSERT_EQ(::recv(p.server, got, sizeof got, MSG_WAITALL), 2) << c.name;
        }
        EXPECT_EQ(peerHungUp(p.server), c.hungUp) << c.name;
        ConnectionActivity activity;
        EXPECT_EQ(activity.tryEvictHungUp(p.server), c.hungUp) << c.name;
        EXPECT_EQ(activity.evicted(), c.hungUp) << c.name;
    }
    EXPECT_FALSE(peerHungUp(-1));
}

// A connection that holds what it took from its peer, or is inside a
// call, is not taken until it lets go; a hold is no sign of life for the
// silence rule.
TEST(ConnectionSlotsTest, AHungUpConnectionIsTakenOnlyOnceItHoldsNothing) {
    Pair p;
    ASSERT_GE(p.server, 0);
    p.closePeer();
    ConnectionActivity activity;
    const RTT::os::Nanos since = activity.silentSince();
    ASSERT_TRUE(activity.holdInput());
    EXPECT_FALSE(activity.tryEvictHungUp(p.server));
    EXPECT_EQ(activity.silentSince(), since) << "a hold counted against silence";
    EXPECT_EQ(ConnectionSlots::evictable({&activity}, since + ConnectionSlots::kEvictSilence), 0);
    activity.releaseInput();
    EXPECT_EQ(activity.silentSince(), since) << "letting go counted as heard";
    ASSERT_TRUE(activity.enterCall());
    EXPECT_FALSE(activity.tryEvictHungUp(p.server)) << "a call runs";
    activity.leaveCall();
    EXPECT_TRUE(activity.tryEvictHungUp(p.server));
    EXPECT_FALSE(activity.holdInput()) << "an evicted connection takes nothing more";
    EXPECT_FALSE(activity.enterCall());
    EXPECT_FALSE(activity.tryEvictHungUp(p.server)) << "taken once";
}

TEST(ConnectionSlotsTest, KeepAliveIsSetAsConfigured) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    struct Case {
        KeepConfig config;
    } const cases[] = {{kKeepAlive}, {{1, 3, 1}}};
    for (const Case& c : cases) {
        set_tcp_keepalive_cfg(fd, c.config);
        int on = 0, idle = 0, count = 0, interval = 0;
        socklen_t n = sizeof(int);
        ::getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, &n);
        ::getsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, &n);
        ::getsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, &n);
        ::getsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, &n);
        EXPECT_EQ(on, 1);
        EXPECT_EQ(idle, c.config.idle);
        EXPECT_EQ(count, c.config.count);
        EXPECT_EQ(interval, c.config.interval);
    }
    EXPECT_EQ(kKeepAlive.idle, 60);
    ::close(fd);
}

}  // namespace
}  // namespace rc::control
