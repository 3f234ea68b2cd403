// The browser servers' connection places and static path check, on their
// own: which holder a newcomer may replace when every place is taken (times
// given, so 30 s of silence costs nothing), and which request paths name a
// file.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "control/channels/remote/web/BrowserSlots.h"
#include "control/channels/remote/web/StaticPath.h"

namespace rc::control::web {
namespace {

constexpr std::int64_t kS = 1000000000;

struct Peers {
    std::vector<std::shared_ptr<int>> held;
    std::shared_ptr<int> add() {
        held.push_back(std::make_shared<int>(0));
        return held.back();
    }
};

bool same(const BrowserSlots::Key& a, const std::shared_ptr<int>& b) {
    return !a.owner_before(std::weak_ptr<void>(b)) && !std::weak_ptr<void>(b).owner_before(a);
}

TEST(BrowserSlots, AFullTableRefusesUntilAHolderHasBeenSilentThirtySeconds) {
    BrowserSlots slots(SlotLimits{3, 30 * kS, 1 * kS});
    Peers peers;
    // Three upgraded connections heard at 0, 5 and 10 s.
    for (int i = 0; i < 3; ++i) {
        auto p = peers.add();
        ASSERT_TRUE(slots.admit(p, i * 5 * kS, 0).admitted);
        slots.opened(p, i * 5 * kS);
    }
    EXPECT_EQ(slots.held(), 3u);
    // At 34.9 s the longest silent has been silent 34.9 s... but the first
    // one speaks at 20 s, so the second (5 s) is the longest silent.
    slots.heard(peers.held[0], 20 * kS);
    auto late = peers.add();
    EXPECT_FALSE(slots.admit(late, 34 * kS, 100 * kS).admitted);  // 29 s of silence: kept
    const BrowserSlots::Admission taken = slots.admit(late, 35 * kS, 100 * kS);
    ASSERT_TRUE(taken.admitted);
    EXPECT_TRUE(same(taken.replaced, peers.held[1]));
    EXPECT_EQ(slots.held(), 3u);
    // A place freed by a connection that has gone needs no replacing.
    peers.held[2].reset();
    const BrowserSlots::Admission free = slots.admit(peers.add(), 36 * kS, 100 * kS);
    EXPECT_TRUE(free.admitted);
    EXPECT_TRUE(free.replaced.expired());
}

TEST(BrowserSlots, AConnectionInsideATaskIsNotSilentAndPingsCount) {
    BrowserSlots slots(SlotLimits{2, 30 * kS, 1 * kS});
    Peers peers;
    auto busy = peers.add();
    auto pinging = peers.add();
    slots.admit(busy, 0, 0);
    slots.opened(busy, 0);
    slots.admit(pinging, 0, 0);
    slots.opened(pinging, 0);
    slots.taskStarted(busy);
    slots.taskStarted(busy);
    slots.heard(pinging, 50 * kS);  // a ping at 50 s
    EXPECT_FALSE(slots.admit(peers.add(), 60 * kS, 60 * kS).admitted);
    slots.taskEnded(busy);
    EXPECT_FALSE(slots.admit(peers.add(), 60 * kS, 60 * kS).admitted);  // one task still running
    slots.taskEnded(busy);
    const BrowserSlots::Admission a = slots.admit(peers.add(), 60 * kS, 60 * kS);
    ASSERT_TRUE(a.admitted);
    EXPECT_TRUE(same(a.replaced, busy));
}

TEST(BrowserSlots, AStalledHandshakeGivesWayBeforeAnySilentConnection) {
    BrowserSlots slots(SlotLimits{3, 30 * kS, 1 * kS});
    Peers peers;
    auto silent = peers.add();
    slots.admit(silent, 0, 0);
    slots.opened(silent, 0);
    auto older = peers.add();
    auto newer = peers.add();
    slots.admit(older, 0, 10 * kS);  // wall 10 s
    slots.admit(newer, 0, 10 * kS + kS / 2);
    // At wall 10.9 s neither handshake has had its second; the silent one
    // has not been silent 30 s.
    EXPECT_FALSE(slots.admit(peers.add(), 20 * kS, 10 * kS + 9 * kS / 10).admitted);
    const BrowserSlots::Admission a = slots.admit(peers.add(), 40 * kS, 11 * kS);
    ASSERT_TRUE(a.admitted);
    EXPECT_TRUE(same(a.replaced, older));  // not the silent one, silent as it is
    // The newcomer's own handshake is now the youngest: the next newcomer
    // waits for the newer one's second.
    EXPECT_FALSE(slots.admit(peers.add(), 0, 11 * kS + kS / 4).admitted);
    const BrowserSlots::Admission b = slots.admit(peers.add(), 0, 11 * kS + 6 * kS / 10);
    ASSERT_TRUE(b.admitted);
    EXPECT_TRUE(same(b.replaced, newer));
    BrowserSlots none(SlotLimits{0, 30 * kS, 1 * kS});
    EXPECT_FALSE(none.admit(peers.add(), 0, 0).admitted);
}

TEST(WebStaticPaths, OnlyPlainNamesInsideTheFolderAreFiles) {
    struct Case {
        const char* in;
        bool served;
        const char* relative;
    };
    const Case cases[] = {
        {"/", true, "index.html"},
        {"/index.html", true, "index.html"},
        {"//index.html", true, "index.html"},
        {"/sub/inner.txt?x=1", true, "sub/inner.txt"},
        {"/two%20words.txt", true, "two words.txt"},
        {"/a..b.txt", true, "a..b.txt"},
        {"/sub%2Finner.txt", true, "sub/inner.txt"},
        {"/index.html%00.svg", false, ""},
        {"/index.html\0.svg", true, "index.html"},  // the literal stops at its zero
        {"/../secret.txt", false, ""},
        {"/sub/%2E%2E/%2e%2e/secret.txt", false, ""},
        {"/sub/..", false, ""},
        {"/.temp/.upload-123", false, ""},
        {"/./index.html", false, ""},
        {"/sub\\..\\secret.txt", false, ""},
        {"index.html", false, ""},
        {"", false, ""},
        {"?x", false, ""},
    };
    for (const Case& c : cases) {
        std::string relative = "stale";
        EXPECT_EQ(staticFilePath(c.in, relative), c.served) << c.in;
        EXPECT_EQ(relative, c.relative) << c.in;
    }
    EXPECT_EQ(staticContentType("a.svg"), "image/svg+xml");
    EXPECT_EQ(staticContentType("sub/b.svg"), "image/svg+xml");
    EXPECT_EQ(staticContentType("svg"), "");
    EXPECT_EQ(staticContentType("index.html"), "");
}

}  // namespace
}  // namespace rc::control::web
