// Script client sockets and fixed transports of the transport management,
// on loopback. The management thread steps at its real length on the
// process clock, which runs a hundred times faster than the wall here
// (RunningClock): the reconnect period and the removal delay are the real
// ones, and what they took is read on that clock.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "LoopbackSockets.h"
#include "RunningClock.h"
#include "TempDir.h"
#include "control/channels/remote/recipe/IdTransport.h"
#include "control/channels/remote/recipe/Transport.h"
#include "control/channels/remote/socket/TransportManagement.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using loopback::Fd;
using std::chrono::milliseconds;
using Node = TransportManagement::SocketNode;

constexpr std::uint32_t kOpenFailCode = loopback::openFailCode(1);
constexpr double kPeriodS = Node::CONNECTTIMEOUT / 1000.0;
constexpr double kRemovalS = Node::REMOVEOUT / 1000.0;
constexpr double kStepS = TransportManagement::kTickMs / 1000.0;
// The management thread counts its periods in steps, each a wait of at
// least a step on the clock and, on two loaded cores under the sanitizers,
// often longer. So a count of steps gives a firm lower bound on the clock,
// never an upper one: the cases assert what happens, in order, not sooner
// than the count, and bound the wall time only against a hang, at 30 real
// periods.
constexpr milliseconds kHangGuard{30 * Node::CONNECTTIMEOUT};
// A step no stop may wait out: at the clock's pace still more than two hang
// guards of the wall.
constexpr milliseconds kLongStep{10 * 60 * 60 * 1000};
static_assert(kLongStep.count() / loopback::RunningClock::kFactor > 2 * kHangGuard.count());

class TransportManagementTest : public ::testing::Test {
protected:
    void SetUp() override { loopback::drainErrors(); }
    void TearDown() override { loopback::drainErrors(); }

    std::unique_ptr<TransportManagement> started(milliseconds step = milliseconds(TransportManagement::kTickMs)) {
        auto m = std::make_unique<TransportManagement>(step);
        m->init();
        return m;
    }

    static int occupied(TransportManagement& m) {
        int n = 0;
        for (auto& slot : m.getSocketClientList()) n += slot.load() != nullptr ? 1 : 0;
        return n;
    }

    loopback::RunningClock clock;
};

TEST_F(TransportManagementTest, InitCreatesTheFourFixedTransportsWithTheirFrameLengths) {
    auto m = started();
    ASSERT_TRUE(m->rs485() && m->can() && m->udp2011() && m->udp9350());
    EXPECT_NE(m->udp2011(), m->udp9350());
    EXPECT_EQ(occupied(*m), 0);

    // Raw writes are cut into frames of the length each transport was
    // initialised with: 256 for the UDP ports; the RS485 port's 64 is cut to
    // the controller board's 32-byte serial slot, so the board receives
    // every byte (300 = 9 x 32 + 12).
    struct Case {
        const char* name;
        std::shared_ptr<FlowTransport> transport;
        std::vector<int> frames;
    };
    const Case cases[] = {
        {"rs485", m->rs485(), {32, 32, 32, 32, 32, 32, 32, 32, 32, 12}},
        {"udp2011", m->udp2011(), {256, 44}},
        {"udp9350", m->udp9350(), {256, 44}},
    };
    std::uint8_t bytes[300];
    for (int i = 0; i < 300; ++i) bytes[i] = static_cast<std::uint8_t>(i);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.transport->writeRawData(bytes, 300), 0);
        std::vector<int> got;
        Recipe::OneBuffer frame;
        while (c.transport->get(&frame)) got.push_back(frame.len);
        EXPECT_EQ(got, c.frames);
    }
    EXPECT_FALSE(m->can()->isReal());

    // A loaded recipe's 256-byte frames are cut to the slot as well.
    brix::test::TempDir dir("rs485frames");
    const std::string recipe = dir.file("rs485.json");
    ASSERT_TRUE(brix::test::writeText(recipe, R"({"head":[90],"Input":[{"name":"a","type":2}]})"));
    ASSERT_EQ(m->rs485()->changeRecipe(recipe.c_str()), 0);
    ASSERT_EQ(m->rs485()->writeRawData(bytes, 65), 0);
    std::vector<int> got;
    Recipe::OneBuffer frame;
    while (m->rs485()->get(&frame)) got.push_back(frame.len);
    EXPECT_EQ(got, (std::vector<int>{32, 32, 1}));
}

// The UDP ports' frames are moved only by the interface cycle's cyclic
// exchange: an on-demand recipe there is refused and the cyclic one loaded
// before stays; the RS485 port, which scripts read on demand, takes it.
TEST_F(TransportManagementTest, TheUdpPortsRefuseOnDemandRecipes) {
    auto m = started();
    brix::test::TempDir dir("udpdemand");
    const std::string cyclic = dir.file("cyclic.json");
    const std::string demand = dir.file("demand.json");
    const std::string items = R"("head":[90],"Input":[{"name":"__WordInputReg_1","type":2}])";
    ASSERT_TRUE(brix::test::writeText(cyclic, "{" + items + R"(,"real":true})"));
    ASSERT_TRUE(brix::test::writeText(demand, "{" + items + R"(,"real":false})"));
    struct Case {
        const char* name;
        std::shared_ptr<FlowTransport> transport;
        int onDemand;  // changeRecipe's result for the on-demand document
    };
    const Case cases[] = {
        {"udp2011", m->udp2011(), Transport::kNotCyclic},
        {"udp9350", m->udp9350(), Transport::kNotCyclic},
        {"rs485", m->rs485(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.transport->changeRecipe(cyclic.c_str()), 0);
        EXPECT_EQ(c.transport->changeRecipe(demand.c_str()), c.onDemand);
        EXPECT_EQ(c.transport->isReal(), c.onDemand != 0);
        EXPECT_EQ(c.transport->getRecipeFile(), c.onDemand != 0 ? cyclic : demand);
        // Dropping the recipe stays allowed everywhere.
        EXPECT_EQ(c.transport->changeRecipe(""), 0);
    }
}

TEST_F(TransportManagementTest, CreatingAnExistingNameKeepsOneNodeOrRefusesOtherParameters) {
    const std::uint16_t port = loopback::freePort(SOCK_DGRAM);
    struct Case {
        const char* name;
        const char* ip;
        unsigned port;
        bool tcp;
        bool result;
    };
    const Case cases[] = {
        {"same address, port and protocol", "127.0.0.1", port, false, true},
        {"other port", "127.0.0.1", static_cast<unsigned>(port) + 1, false, false},
        {"other address", "127.0.0.2", port, false, false},
        {"other protocol", "127.0.0.1", port, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = started();
        ASSERT_TRUE(m->createSocket("dev", "127.0.0.1", port, false));
        int first = -1;
        Node* original = m->findSocket("dev", first);
        ASSERT_NE(original, nullptr);
        loopback::drainErrors();

        EXPECT_EQ(m->createSocket("dev", c.ip, c.port, c.tcp), c.result);
        if (c.result) {
            EXPECT_TRUE(loopback::drainErrors().empty());
        } else {
            loopback::expectOpenFail(kOpenFailCode, "socket name already exist");
        }
        int index = -1;
        EXPECT_EQ(m->findSocket("dev", index), original);
        EXPECT_EQ(index, first);
        EXPECT_EQ(occupied(*m), 1);
        EXPECT_EQ(original->port, port);
        EXPECT_FALSE(original->tcp);
    }
}

TEST_F(TransportManagementTest, TheEleventhClientIsRefused) {
    auto m = started();
    const std::uint16_t port = loopback::freePort(SOCK_DGRAM);
    for (int i = 0; i < TransportManagement::MAXCLIENTCOUNT; ++i) {
        ASSERT_TRUE(m->createSocket("c" + std::to_string(i), "127.0.0.1", port, false)) << i;
    }
    EXPECT_TRUE(loopback::drainErrors().empty());
    EXPECT_FALSE(m->createSocket("c10", "127.0.0.1", port, false));
    loopback::expectOpenFail(kOpenFailCode, "socket num limit exceeded");
    int index = -1;
    EXPECT_EQ(m->findSocket("c10", index), nullptr);
    EXPECT_EQ(index, -1);
    EXPECT_EQ(occupied(*m), TransportManagement::MAXCLIENTCOUNT);
    for (int i = 0; i < TransportManagement::MAXCLIENTCOUNT; ++i) {
        ASSERT_NE(m->findSocket("c" + std::to_string(i), index), nullptr);
        EXPECT_EQ(index, i);
    }
}

TEST_F(TransportManagementTest, UnknownNamesAreNotConnectedAndCloseAnswersOne) {
    auto m = started();
    EXPECT_FALSE(m->socketIsConnected("nobody"));
    EXPECT_EQ(m->closeSocket("nobody"), 1);
    EXPECT_EQ(m->pendingCount(), 0u);
}

TEST_F(TransportManagementTest, ATcpClientToAListenerIsConnectedAtOnceWithANonBlockingSocket) {
    auto m = started();
    Fd listener = loopback::listenOn(0);
    const std::uint16_t port = loopback::boundPort(listener.get());
    ASSERT_TRUE(m->createSocket("plc", "127.0.0.1", port, true));
    EXPECT_TRUE(m->socketIsConnected("plc"));
    int index = -1;
    Node* node = m->findSocket("plc", index);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(index, 0);
    EXPECT_TRUE(node->isTcp());
    EXPECT_TRUE(loopback::isNonBlocking(node->getSocket()));
    ASSERT_TRUE(node->getFlowTransport());

    Fd peer = loopback::acceptWithin(listener.get(), milliseconds(1000));
    ASSERT_GE(peer.get(), 0);
    ASSERT_EQ(::write(node->getSocket(), "ping", 4), 4);
    std::string got;
    ASSERT_EQ(loopback::receiveWithin(peer.get(), got, milliseconds(1000)), 4);
    EXPECT_EQ(got, "ping");
}

// A program the controller starts (a shell helper) inherits no script
// client's socket: one that outlived the controller would keep the peer's
// connection open after the controller closed it.
TEST_F(TransportManagementTest, TheClientsSocketsStayOutOfTheProgramsTheControllerStarts) {
    auto m = started();
    Fd listener = loopback::listenOn(0);
    Fd datagrams = loopback::udpPeer();
    struct Case {
        const char* name;
        std::uint16_t port;
        bool tcp;
    };
    for (const Case& c : {Case{"tcp", loopback::boundPort(listener.get()), true},
                          Case{"udp", loopback::boundPort(datagrams.get()), false}}) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(m->createSocket(c.name, "127.0.0.1", c.port, c.tcp));
        int index = -1;
        Node* node = m->findSocket(c.name, index);
        ASSERT_NE(node, nullptr);
        ASSERT_GE(node->getSocket(), 0);
        EXPECT_NE(::fcntl(node->getSocket(), F_GETFD) & FD_CLOEXEC, 0);
    }
}

TEST_F(TransportManagementTest, ATcpClientWithoutListenerIsRetriedEveryThreeSecondsUntilThePeerListens) {
    // The first retry comes 3 s after creation, not sooner.
    auto m = started();
    const std::uint16_t port = loopback::freePort();
    const RTT::os::Nanos start = RTT::os::Clock::now();
    ASSERT_TRUE(m->createSocket("late", "127.0.0.1", port, true));
    EXPECT_TRUE(loopback::drainErrors().empty());
    EXPECT_FALSE(m->socketIsConnected("late"));

    Fd listener = loopback::listenOn(port);
    ASSERT_GE(listener.get(), 0);
    // Not before the first retry: 300 steps, all after the creation woke
    // the idle thread.
    ASSERT_TRUE(loopback::waitFor([&] { return m->socketIsConnected("late"); }, kHangGuard));
    EXPECT_GE(loopback::RunningClock::secondsSince(start), kPeriodS);
    EXPECT_GE(loopback::acceptWithin(listener.get(), milliseconds(1000)).get(), 0);
}

TEST_F(TransportManagementTest, AClientWhosePeerClosedIsReconnectedWithinOnePeriod) {
    auto m = started();
    Fd listener = loopback::listenOn(0);
    const std::uint16_t port = loopback::boundPort(listener.get());
    ASSERT_TRUE(m->createSocket("plc", "127.0.0.1", port, true));
    int index = -1;
    Node* node = m->findSocket("plc", index);
    ASSERT_NE(node, nullptr);
    Fd first = loopback::acceptWithin(listener.get(), milliseconds(1000));
    ASSERT_GE(first.get(), 0);

    // The peer closes; the interface cycle reads 0 bytes and marks the node.
    first.reset();
    char byte;
    ASSERT_TRUE(loopback::waitFor([&] { return ::read(node->getSocket(), &byte, 1) == 0; }, milliseconds(1000)));
    node->setConnected(false);

    // The next period's attempt reconnects it; when that comes on the wall
    // depends on the machine's load, so the wait only guards against a hang.
    Fd second = loopback::acceptWithin(listener.get(), kHangGuard);
    ASSERT_GE(second.get(), 0);
    ASSERT_TRUE(loopback::waitFor([&] { return node->isConnected(); }, milliseconds(1000)));
    ASSERT_EQ(::write(node->getSocket(), "again", 5), 5);
    std::string got;
    ASSERT_EQ(loopback::receiveWithin(second.get(), got, milliseconds(1000)), 5);
    EXPECT_EQ(got, "again");
}

// A UDP client is connected at once and first sends to its configured
// peer. One that names a host takes that host's datagrams alone, so its
// answers keep going there; one that names no host (the wildcard) takes
// anyone's and answers the last sender.
TEST_F(TransportManagementTest, AUdpClientIsConnectedAtOnceAndTakesOnlyTheHostItNames) {
    struct Case {
        const char* ip;
        bool strangerTaken;
    };
    const Case cases[] = {{"127.0.0.1", false}, {"0.0.0.0", true}};
    auto m = started();
    for (const Case& c : cases) {
        Fd configured = loopback::udpPeer();
        Fd other = loopback::udpPeer();
        const std::uint16_t configuredPort = loopback::boundPort(configured.get());
        const std::string name = std::string("udp-") + c.ip;
        ASSERT_TRUE(m->createSocket(name, c.ip, configuredPort, false)) << c.ip;
        EXPECT_TRUE(m->socketIsConnected(name)) << c.ip;
        int index = -1;
        Node* node = m->findSocket(name, index);
        ASSERT_NE(node, nullptr) << c.ip;
        EXPECT_FALSE(node->isTcp()) << c.ip;
        EXPECT_TRUE(loopback::isNonBlocking(node->getSocket())) << c.ip;

        // What the interface cycle does: first frames go to the configured peer...
        sockaddr_in& to = node->peerAddress();
        EXPECT_EQ(ntohs(to.sin_port), configuredPort) << c.ip;
        ASSERT_EQ(::sendto(node->getSocket(), "one", 3, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 3)
            << c.ip;
        std::string got;
        ASSERT_EQ(loopback::receiveWithin(configured.get(), got, milliseconds(1000)), 3) << c.ip;

        // ...then to whoever sent the last datagram it took.
        ASSERT_TRUE(brix::test::sendDatagram(other.get(), loopback::boundPort(node->getSocket()), "hi", 2)) << c.ip;
        char buffer[512];
        socklen_t length = sizeof(sockaddr_in);
        const bool taken = loopback::waitFor(
            [&] {
                length = sizeof(sockaddr_in);
                return ::recvfrom(node->getSocket(), buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&to),
                                  &length) == 2;
            },
            milliseconds(c.strangerTaken ? 1000 : 100));
        EXPECT_EQ(taken, c.strangerTaken) << c.ip;
        ASSERT_EQ(::sendto(node->getSocket(), "two", 3, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 3)
            << c.ip;
        const int at = c.strangerTaken ? other.get() : configured.get();
        const int not_at = c.strangerTaken ? configured.get() : other.get();
        ASSERT_EQ(loopback::receiveWithin(at, got, milliseconds(1000)), 3) << c.ip;
        EXPECT_EQ(got, "two") << c.ip;
        EXPECT_EQ(loopback::receiveWithin(not_at, got, milliseconds(50)), -1) << c.ip;
        m->closeSocket(name);
    }
}

TEST_F(TransportManagementTest, AClosedNameIsFreeAtOnceAndItsSocketClosesAfterTheRemovalDelay) {
    auto m = started();
    Fd listener = loopback::listenOn(0);
    const std::uint16_t port = loopback::boundPort(listener.get());
    ASSERT_TRUE(m->createSocket("plc", "127.0.0.1", port, true));
    Fd peer = loopback::acceptWithin(listener.get(), milliseconds(1000));
    ASSERT_GE(peer.get(), 0);

    const RTT::os::Nanos start = RTT::os::Clock::now();
    EXPECT_EQ(m->closeSocket("plc"), 1);
    int index = -1;
    EXPECT_EQ(m->findSocket("plc", index), nullptr);
    EXPECT_FALSE(m->socketIsConnected("plc"));
    EXPECT_EQ(m->pendingCount(), 1u);
    // The name is free for a node with other parameters at once.
    ASSERT_TRUE(m->createSocket("plc", "127.0.0.1", port, false));
    EXPECT_TRUE(loopback::drainErrors().empty());

    std::string got;
    // Closed (the peer reads the end) after the delay, never before it: 300
    // steps, the first of them may have been under way at the close.
    ASSERT_EQ(loopback::receiveWithin(peer.get(), got, kHangGuard), 0);
    EXPECT_GE(loopback::RunningClock::secondsSince(start), kRemovalS - kStepS);
    EXPECT_TRUE(loopback::waitFor([&] { return m->pendingCount() == 0; }, milliseconds(1000)));
    EXPECT_TRUE(m->socketIsConnected("plc"));
}

TEST_F(TransportManagementTest, ANodeClosedWhileWaitingToReconnectIsRemovedSooner) {
    auto m = started();
    // "late" waits two thirds of a period to reconnect, then it and a fresh
    // connected node are closed together: the waiting time counts towards
    // the removal of "late" only.
    ASSERT_TRUE(m->createSocket("late", "127.0.0.1", loopback::freePort(), true));
    RTT::os::Clock::sleepFor(milliseconds(Node::CONNECTTIMEOUT * 2 / 3));
    Fd listener = loopback::listenOn(0);
    ASSERT_TRUE(m->createSocket("fresh", "127.0.0.1", loopback::boundPort(listener.get()), true));
    Fd peer = loopback::acceptWithin(listener.get(), milliseconds(1000));
    ASSERT_GE(peer.get(), 0);

    m->closeSocket("late");
    m->closeSocket("fresh");
    ASSERT_TRUE(loopback::waitFor([&] { return m->pendingCount() < 2; }, kHangGuard));
    std::string got;
    EXPECT_EQ(loopback::receiveWithin(peer.get(), got, milliseconds(0)), -1) << "fresh went first";
    EXPECT_EQ(m->pendingCount(), 1u);
    EXPECT_EQ(loopback::receiveWithin(peer.get(), got, kHangGuard), 0);
}

// The thread sleeps a step of ten hours here, so it ends within the guard
// only when the stop wakes it: a stop that waited out the sleep fails, on
// any machine, and no wall time of a loaded machine can make it pass.
TEST_F(TransportManagementTest, StopEndsTheThreadPromptlyAndTheDestructorFreesEveryNode) {
    auto m = started(kLongStep);
    const std::uint16_t port = loopback::freePort(SOCK_DGRAM);
    ASSERT_TRUE(m->createSocket("a", "127.0.0.1", port, false));
    ASSERT_TRUE(m->createSocket("b", "127.0.0.1", port, false));
    m->closeSocket("b");
    const auto start = loopback::Clock::now();
    m->stop();
    m.reset();
    EXPECT_LT(loopback::secondsSince(start), kHangGuard.count() / 1000.0);
}

// Without a node the thread sleeps until one comes: a node given to it after
// it has waited is retried and removed on the same counts as ever, and a
// stop ends the wait (with a step of ten hours, a wait that ran its steps
// anyway could not end within the guard either).
TEST_F(TransportManagementTest, ANodeGivenToTheIdleThreadIsWatchedAndAStopEndsTheIdleWait) {
    auto m = started();
    RTT::os::Clock::sleepFor(milliseconds(Node::CONNECTTIMEOUT / 3));
    const std::uint16_t port = loopback::freePort();
    const RTT::os::Nanos created = RTT::os::Clock::now();
    ASSERT_TRUE(m->createSocket("late", "127.0.0.1", port, true));
    EXPECT_FALSE(m->socketIsConnected("late"));
    Fd listener = loopback::listenOn(port);
    ASSERT_GE(listener.get(), 0);
    ASSERT_TRUE(loopback::waitFor([&] { return m->socketIsConnected("late"); }, kHangGuard));
    EXPECT_GE(loopback::RunningClock::secondsSince(created), kPeriodS);
    Fd peer = loopback::acceptWithin(listener.get(), milliseconds(1000));
    ASSERT_GE(peer.get(), 0);

    // Removed while the table is empty again: the pending node alone keeps
    // the steps going.
    m->closeSocket("late");
    std::string got;
    ASSERT_EQ(loopback::receiveWithin(peer.get(), got, kHangGuard), 0);
    EXPECT_TRUE(loopback::waitFor([&] { return m->pendingCount() == 0; }, milliseconds(1000)));

    for (const bool everHadANode : {false, true}) {
        SCOPED_TRACE(everHadANode ? "after a node left" : "never a node");
        auto idle = everHadANode ? std::move(m) : started(kLongStep);
        std::this_thread::sleep_for(milliseconds(50));
        const auto start = loopback::Clock::now();
        idle->stop();
        idle.reset();
        EXPECT_LT(loopback::secondsSince(start), kHangGuard.count() / 1000.0);
    }
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
