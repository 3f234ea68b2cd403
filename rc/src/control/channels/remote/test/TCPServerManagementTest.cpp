// Script TCP servers on loopback: the table's rules, the one-client-at-a-time
// service, the close and removal of a server. The management thread steps
// on the process clock, which runs a hundred times faster than the wall here
// (RunningClock): the removal delay is the real one, read on that clock.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "LoopbackSockets.h"
#include "RunningClock.h"
#include "control/channels/remote/recipe/Transport.h"
#include "control/channels/remote/socket/TCPServerManagement.h"

namespace rc::control {
namespace {

using loopback::Fd;
using std::chrono::milliseconds;

constexpr milliseconds kOpenLimit{2000};
// The management thread counts the removal delay in steps, each a wait of
// at least a step on the clock and, on two loaded cores under the
// sanitizers, often longer: the count bounds the time on the clock from
// below only. Upper bounds are guards against a hang, at 30 removal delays
// of the wall.
constexpr milliseconds kHangGuard{30 * TCPServerManagement::REMOVEOUT};
// The removal delay, counted from the close: its first step may have been
// under way then.
constexpr double kEarliestRemovalS =
    (TCPServerManagement::REMOVEOUT - TCPServerManagement::kManagementPeriodMs) / 1000.0;

class TCPServerManagementTest : public ::testing::Test {
protected:
    void SetUp() override { loopback::drainErrors(); }
    void TearDown() override { loopback::drainErrors(); }

    std::unique_ptr<TCPServerManagement> started(milliseconds step = milliseconds(TCPServerManagement::kManagementPeriodMs)) {
        auto m = std::make_unique<TCPServerManagement>(step);
        m->init();
        return m;
    }

    static TCPServerNode* listening(TCPServerManagement& m, const std::string& name) {
        int index = -1;
        TCPServerNode* node = m.findServerSocket(name, index);
        if (node == nullptr) return nullptr;
        return loopback::waitFor([&] { return node->isListening(); }, kOpenLimit) ? node : nullptr;
    }

    // Server "srv" on a free port, listening.
    static void listeningServer(TCPServerManagement& m, unsigned& port, TCPServerNode*& node) {
        port = loopback::freePort();
        ASSERT_TRUE(m.createServerSocket("srv", port));
        node = listening(m, "srv");
        ASSERT_NE(node, nullptr);
    }

    // A client on port, taken by the server's node.
    static void servedClient(TCPServerNode& node, unsigned port, Fd& client) {
        client = loopback::connectTo(static_cast<std::uint16_t>(port));
        ASSERT_GE(client.get(), 0);
        ASSERT_TRUE(loopback::waitFor([&] { return node.isConnected(); }, kOpenLimit));
    }

    // Both: the server on a free port and one client it took.
    static void serverWithClient(TCPServerManagement& m, unsigned& port, TCPServerNode*& node, Fd& client) {
        ASSERT_NO_FATAL_FAILURE(listeningServer(m, port, node));
        ASSERT_NO_FATAL_FAILURE(servedClient(*node, port, client));
    }

    static int occupied(TCPServerManagement& m) {
        int n = 0;
        for (auto& slot : m.getServerSocketList()) n += slot.load() != nullptr ? 1 : 0;
        return n;
    }

    loopback::RunningClock clock;
};

TEST_F(TCPServerManagementTest, TheTableRefusesNameClashesTakenPortsAndAnEleventhServer) {
    struct Case {
        const char* name;
        int before;              // servers "s0".. already open
        const char* newName;
        int portOf;              // port of server i, or -1 for a fresh port
        bool result;
        std::uint32_t number;    // error number when refused
        const char* detail;
    };
    const Case cases[] = {
        {"same name and port", 1, "s0", 0, true, 0, nullptr},
        {"same name, other port", 1, "s0", -1, false, 1, "socket name already exist"},
        {"other name, taken port", 2, "x", 1, false, 9, "The socket port has been bound"},
        {"eleventh server", TCPServerManagement::MAXSERVERCOUNT, "x", -1, false, 1, "socket num limit exceeded"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = started();
        std::vector<unsigned> ports;
        for (int i = 0; i < c.before; ++i) {
            ports.push_back(loopback::freePort());
            ASSERT_TRUE(m->createServerSocket("s" + std::to_string(i), ports.back()));
        }
        ASSERT_TRUE(loopback::drainErrors().empty());
        const unsigned port = c.portOf >= 0 ? ports[c.portOf] : loopback::freePort();
        EXPECT_EQ(m->createServerSocket(c.newName, port), c.result);
        if (c.result) {
            EXPECT_TRUE(loopback::drainErrors().empty());
        } else {
            loopback::expectOpenFail(loopback::openFailCode(c.number), c.detail);
        }
        EXPECT_EQ(occupied(*m), c.before);
        for (int i = 0; i < c.before; ++i) {
            int index = -1;
            TCPServerNode* node = m->findServerSocket("s" + std::to_string(i), index);
            ASSERT_NE(node, nullptr);
            EXPECT_EQ(index, i);
            EXPECT_EQ(node->getServerPort(), ports[i]);
        }
    }
}

TEST_F(TCPServerManagementTest, ATakenPortInALaterSlotIsRefusedToo) {
    auto m = started();
    const unsigned a = loopback::freePort(), b = loopback::freePort();
    ASSERT_TRUE(m->createServerSocket("a", a));
    ASSERT_TRUE(m->createServerSocket("b", b));
    m->closeServerSocket("a");  // slot 0 free, "b" stays in slot 1
    loopback::drainErrors();
    EXPECT_FALSE(m->createServerSocket("c", b));
    loopback::expectOpenFail(loopback::openFailCode(9), "The socket port has been bound");
    int index = -1;
    EXPECT_EQ(m->findServerSocket("c", index), nullptr);
}

TEST_F(TCPServerManagementTest, UnknownNamesAreNotConnectedAndCloseAnswersOne) {
    auto m = started();
    int index = 5;
    EXPECT_EQ(m->findServerSocket("none", index), nullptr);
    EXPECT_EQ(index, -1);
    EXPECT_FALSE(m->socketIsConnected("none"));
    EXPECT_EQ(m->closeServerSocket("none"), 1);
    EXPECT_EQ(m->pendingCount(), 0u);
}

TEST_F(TCPServerManagementTest, AServerHasATransportAndServesOneNonBlockingClient) {
    auto m = started();
    unsigned port = 0;
    TCPServerNode* node = nullptr;
    ASSERT_NO_FATAL_FAILURE(listeningServer(*m, port, node));
    ASSERT_TRUE(node->getFlowTransport());
    EXPECT_EQ(node->getServerName(), "srv");
    EXPECT_EQ(node->getClientIP(), "0.0.0.0");
    EXPECT_FALSE(m->socketIsConnected("srv"));
    EXPECT_EQ(node->getClientSocket(), -1);

    Fd client;
    ASSERT_NO_FATAL_FAILURE(servedClient(*node, port, client));
    EXPECT_TRUE(m->socketIsConnected("srv"));
    EXPECT_EQ(node->getClientIP(), "127.0.0.1");
    EXPECT_TRUE(loopback::isNonBlocking(node->getClientSocket()));

    // The node's thread leaves the data to the interface cycle.
    ASSERT_EQ(::write(client.get(), "abc", 3), 3);
    std::string got;
    ASSERT_EQ(loopback::receiveWithin(node->getClientSocket(), got, milliseconds(1000)), 3);
    EXPECT_EQ(got, "abc");
}

// A program the controller starts (a shell helper) inherits none of a
// script server's sockets: one that outlived the controller would hold the
// port against its restart.
TEST_F(TCPServerManagementTest, AServersSocketsStayOutOfTheProgramsTheControllerStarts) {
    auto m = started();
    unsigned port = 0;
    TCPServerNode* node = nullptr;
    Fd client;
    ASSERT_NO_FATAL_FAILURE(serverWithClient(*m, port, node, client));
    const loopback::PortSockets sockets = loopback::socketsOnPort(static_cast<std::uint16_t>(port));
    EXPECT_EQ(sockets.open, 2) << "the listener and the connection it took";
    EXPECT_EQ(sockets.inherited, 0);
}

TEST_F(TCPServerManagementTest, ASecondClientIsServedOnlyAfterTheFirstHasGone) {
    struct Case {
        const char* name;
        bool reset;  // the first client aborts instead of closing
    };
    const Case cases[] = {{"first closes, the cycle reads 0", false}, {"first aborts, supervision notices", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = started();
        unsigned port = 0;
        TCPServerNode* node = nullptr;
        Fd first;
        ASSERT_NO_FATAL_FAILURE(serverWithClient(*m, port, node, first));
        const int served = node->getClientSocket();
        Fd second = loopback::connectTo(static_cast<std::uint16_t>(port));
        ASSERT_GE(second.get(), 0);  // completed by the backlog
        // The first client talks (the interface cycle hears it every 10 ms
        // of the wall, a second of the clock): no silence gives its place
        // to the second, however long it is served.
        for (int i = 0; i < 40; ++i) {
            node->heard();
            std::this_thread::sleep_for(milliseconds(10));
        }
        EXPECT_EQ(node->getClientSocket(), served);
        ASSERT_EQ(::write(served, "1", 1), 1);
        std::string got;
        ASSERT_EQ(loopback::receiveWithin(first.get(), got, milliseconds(1000)), 1);
        EXPECT_EQ(loopback::receiveWithin(second.get(), got, milliseconds(50)), -1);

        if (c.reset) {
            linger abort{1, 0};
            ::setsockopt(first.get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
            first.reset();
        } else {
            first.reset();
            // What the interface cycle does on a read of 0 bytes.
            char byte;
            ASSERT_TRUE(loopback::waitFor([&] { return ::read(served, &byte, 1) == 0; }, milliseconds(1000)));
            node->setConnectedTag(false);
        }
        ASSERT_TRUE(loopback::waitFor(
            [&] { return node->isConnected() && node->getClientSocket() >= 0 && node->getClientSocket() != served; },
            kOpenLimit))
            << "second client not accepted";
        ASSERT_EQ(::write(node->getClientSocket(), "2", 1), 1);
        ASSERT_EQ(loopback::receiveWithin(second.get(), got, milliseconds(1000)), 1);
        EXPECT_EQ(got, "2");
    }
}

TEST_F(TCPServerManagementTest, CloseClientConnectionDropsTheClient) {
    auto m = started();
    unsigned port = 0;
    TCPServerNode* node = nullptr;
    Fd client;
    ASSERT_NO_FATAL_FAILURE(serverWithClient(*m, port, node, client));
    node->closeClientConnection();
    EXPECT_FALSE(node->isConnected());
    std::string got;
    EXPECT_EQ(loopback::receiveWithin(client.get(), got, milliseconds(1000)), 0);
    EXPECT_EQ(node->getClientIP(), "0.0.0.0");
}

TEST_F(TCPServerManagementTest, AClosedServerLeavesTheTableAtOnceAndFreesItsPortSoon) {
    auto m = started();
    unsigned port = 0;
    TCPServerNode* node = nullptr;
    Fd client;
    ASSERT_NO_FATAL_FAILURE(serverWithClient(*m, port, node, client));

    const RTT::os::Nanos start = RTT::os::Clock::now();
    EXPECT_EQ(m->closeServerSocket("srv"), 1);
    int index = -1;
    EXPECT_EQ(m->findServerSocket("srv", index), nullptr);
    EXPECT_FALSE(m->socketIsConnected("srv"));
    EXPECT_EQ(m->pendingCount(), 1u);

    // The port is released (another listener can take it) and the client
    // sees the end; how soon on the wall is the machine's load.
    ASSERT_TRUE(loopback::waitFor([&] { return loopback::listenOn(static_cast<std::uint16_t>(port)).get() >= 0; },
                                  kHangGuard));
    std::string got;
    EXPECT_EQ(loopback::receiveWithin(client.get(), got, kHangGuard), 0);
    ASSERT_TRUE(loopback::waitFor([&] { return m->pendingCount() == 0; }, kHangGuard));
    EXPECT_GE(loopback::RunningClock::secondsSince(start), kEarliestRemovalS);

    // The name and the port serve a new server.
    ASSERT_TRUE(m->createServerSocket("srv", port));
    EXPECT_NE(listening(*m, "srv"), nullptr);
}

TEST_F(TCPServerManagementTest, AClosedServerIsDestroyedAfterThreeSeconds) {
    auto m = started();
    ASSERT_TRUE(m->createServerSocket("srv", loopback::freePort()));
    ASSERT_NE(listening(*m, "srv"), nullptr);
    const RTT::os::Nanos start = RTT::os::Clock::now();
    m->closeServerSocket("srv");
    // Not before the delay's count of steps; later only by the load.
    ASSERT_TRUE(loopback::waitFor([&] { return m->pendingCount() == 0; }, kHangGuard));
    EXPECT_GE(loopback::RunningClock::secondsSince(start), kEarliestRemovalS);
}

TEST_F(TCPServerManagementTest, APortHeldElsewhereLeavesTheServerListedWithoutListener) {
    Fd holder = loopback::listenOn(0);
    const std::uint16_t port = loopback::boundPort(holder.get());
    auto m = started();
    ::testing::internal::CaptureStdout();
    const bool created = m->createServerSocket("srv", port);
    int index = -1;
    TCPServerNode* node = m->findServerSocket("srv", index);
    const bool ended = node != nullptr && loopback::waitFor([&] { return node->threadEnded(); }, kOpenLimit);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(created);
    ASSERT_NE(node, nullptr);
    EXPECT_TRUE(ended);
    EXPECT_FALSE(node->isListening());
    EXPECT_EQ(printed, "Port " + std::to_string(port) + ", Bind error\n");
}

// With nothing pending the thread sleeps until a close: a server closed
// after the list has emptied is destroyed on the same count as the first,
// and a stop ends that sleep as well as a step under way (with a step of
// ten hours, a thread that waited it out could not end within the guard).
TEST_F(TCPServerManagementTest, AServerClosedAfterTheListEmptiedIsDestroyedAndAStopEndsTheIdleSleep) {
    auto m = started();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(m->createServerSocket("srv", loopback::freePort()));
        ASSERT_NE(listening(*m, "srv"), nullptr);
        const RTT::os::Nanos start = RTT::os::Clock::now();
        m->closeServerSocket("srv");
        ASSERT_TRUE(loopback::waitFor([&] { return m->pendingCount() == 0; }, kHangGuard));
        EXPECT_GE(loopback::RunningClock::secondsSince(start), kEarliestRemovalS);
    }
    // At the clock's pace still more than two hang guards of the wall.
    constexpr milliseconds kLongStep{10 * 60 * 60 * 1000};
    static_assert(kLongStep.count() / loopback::RunningClock::kFactor > 2 * kHangGuard.count());
    for (const bool pending : {false, true}) {
        SCOPED_TRACE(pending ? "in a step, a server pending" : "idle");
        auto waiting = started(kLongStep);
        if (pending) {
            ASSERT_TRUE(waiting->createServerSocket("srv", loopback::freePort()));
            ASSERT_NE(listening(*waiting, "srv"), nullptr);
            waiting->closeServerSocket("srv");
        }
        std::this_thread::sleep_for(milliseconds(100));
        const auto start = loopback::Clock::now();
        waiting->stop();
        EXPECT_LT(loopback::secondsSince(start), kHangGuard.count() / 1000.0);
        EXPECT_EQ(waiting->pendingCount(), pending ? 1u : 0u);
    }
}

}  // namespace
}  // namespace rc::control
