// The dual-robot sync link's frames in the interface cycle's pass, over real
// sockets on loopback: the client role's named socket and the server role's
// UDP port (on a free port instead of 9350), each with its stream recipe as
// the set-up task writes it, and plain sockets of the test as the other
// robot and as a stranger. Frames are built here from the recipes' layout:
// FF FF, 4-byte registers least significant byte first (floats as their bit
// patterns), EE EE; a server frame is 2 + 38 * 4 + 3 * 4 + 2 = 168 bytes, a
// client frame 2 + 3 * 4 + 2 = 16.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AllocCounter.h"
#include "LoopbackSockets.h"
#include "TempDir.h"
#include "control/base/GlobalValue.h"
#include "control/base/SyncRegisters.h"
#include "control/model/RealtimeControlData.h"
#include "control/channels/remote/InterfaceCycle.h"
#include "control/channels/remote/SyncMoveTransport.h"
#include "control/channels/remote/recipe/Transport.h"
#include "control/channels/remote/socket/TcpServer.h"
#include "control/channels/remote/socket/TransportManagement.h"
#include "control/task/sync/SetSyncMoveTask.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {

using loopback::Fd;
using std::chrono::milliseconds;
using Bytes = std::vector<std::uint8_t>;

constexpr milliseconds kWait{2000};
constexpr milliseconds kQuiet{60};
constexpr std::size_t kServerFrame = 168;
constexpr std::size_t kClientFrame = 16;
constexpr std::uint32_t kEnabled = 6;

void putWord(Bytes& b, std::uint32_t w) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
}
std::uint32_t wordAt(const Bytes& b, std::size_t at) {
    std::uint32_t w = 0;
    for (std::size_t i = 0; i < 4; ++i) w |= std::uint32_t{b[at + i]} << (8 * i);
    return w;
}
std::uint32_t bitsOf(float f) {
    std::uint32_t w;
    std::memcpy(&w, &f, sizeof w);
    return w;
}

// A server frame: value register i holds base + i; then the three states.
Bytes serverFrame(float base, std::uint32_t safety, std::uint32_t robot, std::uint32_t step) {
    Bytes b = {0xFF, 0xFF};
    for (int i = 0; i < SyncRegisters::kValueCount; ++i) putWord(b, bitsOf(base + static_cast<float>(i)));
    for (std::uint32_t s : {safety, robot, step}) putWord(b, s);
    b.push_back(0xEE);
    b.push_back(0xEE);
    return b;
}
Bytes clientFrame(std::uint32_t safety, std::uint32_t robot, std::uint32_t step) {
    Bytes b = {0xFF, 0xFF};
    for (std::uint32_t s : {safety, robot, step}) putWord(b, s);
    b.push_back(0xEE);
    b.push_back(0xEE);
    return b;
}

using loopback::drain;
using loopback::receive;
using loopback::sendTo;

void drainRing() {
    RealtimeControlData d;
    while (RealtimeControlStream::s_real_data.dequeue(d)) {
    }
}

int waiting(int fd) {
    int n = -1;
    return ::ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

class SyncMoveDatagramTest : public ::testing::Test {
protected:
    void SetUp() override {
        GlobalValue::s_sync_move_active.store(true);
        SyncRegisters::process().clear();
        drainRing();
        transports_.init();
        cycle_ = std::make_unique<InterfaceCycle>("interface_cycle");
        cycle_->setManagement(&transports_, nullptr);
        ASSERT_TRUE(brix::test::writeText(dir_.file("syncmove_client"), SetSyncMoveTask::clientRecipeText()));
        ASSERT_TRUE(brix::test::writeText(dir_.file("syncmove_server"), SetSyncMoveTask::serverRecipeText()));
    }
    void TearDown() override {
        cycle_.reset();
        listener_.reset();
        transports_.stop();
        GlobalValue::s_sync_move_active.store(false);
        GlobalValue::s_sync_move_role.store(1);
        GlobalValue::s_sync_move_state.store(0);
        SyncRegisters::process().clear();
        drainRing();
    }
    bool passUntil(const std::function<bool()>& done) {
        return loopback::waitFor(
            [&] {
                cycle_->updateHook();
                return done();
            },
            kWait);
    }
    // Passes until the socket has nothing waiting, then two more.
    void passUntilRead(int fd) {
        ASSERT_TRUE(passUntil([&] { return waiting(fd) == 0; }));
        cycle_->updateHook();
        cycle_->updateHook();
    }

    brix::test::TempDir dir_{"sync-datagram"};
    TransportManagement transports_{milliseconds(1)};
    std::unique_ptr<InterfaceCycle> cycle_;
    std::unique_ptr<TCP_SERVER> listener_;
    SyncMoveTransport link_{&transports_};
};

// The client takes only whole frames from the server it was opened towards,
// streams one record per frame taken while synchronised, and a server that
// falls silent leaves the passes quick, allocation-free and the stream
// without records.
TEST_F(SyncMoveDatagramTest, ClientTakesOnlyWholeFramesOfItsServer) {
    GlobalValue::s_sync_move_role.store(1);
    GlobalValue::s_sync_move_state.store(3);
    SyncRegisters& block = SyncRegisters::process();
    block.publishOwnState(1, 2, kEnabled, 3);
    Fd server = loopback::udpPeer();
    Fd stranger = loopback::udpPeer();
    ASSERT_EQ(0, link_.openClient("127.0.0.1", loopback::boundPort(server.get()), dir_.file("syncmove_client")));
    int index = -1;
    TransportManagement::SocketNode* node = transports_.findSocket(SyncLinkControl::kClientSocket, index);
    ASSERT_NE(nullptr, node);
    ASSERT_TRUE(loopback::waitFor([&] { return node->isConnected(); }, kWait));

    // The client sends its frame every pass: its three states.
    cycle_->updateHook();
    Bytes got;
    std::uint16_t clientPort = 0;
    ASSERT_TRUE(receive(server.get(), got, &clientPort, kWait));
    ASSERT_EQ(kClientFrame, got.size());
    EXPECT_EQ(Bytes({0xFF, 0xFF}), Bytes(got.begin(), got.begin() + 2));
    EXPECT_EQ(2u, wordAt(got, 2));
    EXPECT_EQ(kEnabled, wordAt(got, 6));
    EXPECT_EQ(3u, wordAt(got, 10));
    EXPECT_EQ(Bytes({0xEE, 0xEE}), Bytes(got.begin() + 14, got.end()));

    enum class From { Server, Stranger };
    struct Case {
        const char* name;
        From from;
        Bytes datagram;
        bool taken;
        Bytes then = {};  // a second datagram, sent after the first was read
    };
    // Dropped datagrams carry values of their own (9.5 + i, step 6).
    Bytes longer = serverFrame(9.5f, 0, kEnabled, 6);
    longer.push_back(0xEE);
    longer.push_back(0xEE);
    const Bytes whole = serverFrame(0.25f, 1, kEnabled, 3);
    // Two datagrams of a frame's length, neither a frame, with a whole frame
    // from byte 5 of the first on.
    const Bytes other = serverFrame(9.5f, 0, kEnabled, 6);
    Bytes cutFirst(5, 0x01);
    cutFirst.insert(cutFirst.end(), other.begin(), other.end() - 5);
    Bytes cutSecond(other.end() - 5, other.end());
    cutSecond.insert(cutSecond.end(), kServerFrame - 5, 0x01);
    Bytes wrongHead = other;
    wrongHead[0] = 0xFE;
    const std::vector<Case> cases = {
        {"well-formed frame from a stranger", From::Stranger, serverFrame(9.5f, 0, kEnabled, 6), false},
        {"frame with two bytes more", From::Server, longer, false},
        {"frame cut short", From::Server, Bytes(longer.begin(), longer.begin() + 100), false},
        {"datagram over 512 bytes", From::Server, Bytes(600, 0xFF), false},
        {"600 bytes that begin with the frame", From::Server, [&] {
             Bytes b = other;
             b.resize(600, 0xEE);
             return b;
         }(), false},
        {"frame of the right length with a wrong head", From::Server, wrongHead, false},
        {"a frame cut across two datagrams of a frame's length", From::Server, cutFirst, false, cutSecond},
        // An empty datagram reads as 0 bytes, as a closed TCP peer does:
        // one with the server's address (anyone can send it) must not end
        // the link and move the client to another port.
        {"an empty datagram from the server", From::Server, Bytes{}, false},
        {"an empty datagram from a stranger", From::Stranger, Bytes{}, false},
        {"the server's frame", From::Server, whole, true},
    };
    for (const Case& c : cases) {
        drainRing();
        const std::uint32_t framesBefore = block.deliveredFrames();
        const float jointBefore = block.getFloat(SyncRegisters::kJointPosCmd);
        sendTo(c.from == From::Server ? server.get() : stranger.get(), clientPort, c.datagram);
        passUntilRead(node->getSocket());
        if (!c.then.empty()) {
            sendTo(c.from == From::Server ? server.get() : stranger.get(), clientPort, c.then);
            passUntilRead(node->getSocket());
        }
        EXPECT_TRUE(node->isConnected()) << c.name;
        EXPECT_EQ(framesBefore + (c.taken ? 1u : 0u), block.deliveredFrames()) << c.name;
        RealtimeControlData record;
        EXPECT_EQ(c.taken, RealtimeControlStream::s_real_data.dequeue(record)) << c.name;
        EXPECT_FALSE(RealtimeControlStream::s_real_data.dequeue(record)) << c.name << ": one record a frame";
        if (!c.taken) {
            EXPECT_EQ(jointBefore, block.getFloat(SyncRegisters::kJointPosCmd)) << c.name;
            EXPECT_NE(6, block.getState(SyncRegisters::kS2CSyncMoveState)) << c.name;
            continue;
        }
        // Register i of the frame holds 0.25 + i.
        for (int i = 0; i < SyncRegisters::kValueCount; ++i)
            EXPECT_EQ(0.25f + static_cast<float>(i), block.getFloat(i)) << c.name << " register " << i;
        EXPECT_EQ(1, block.getState(SyncRegisters::kS2CSafetyState));
        EXPECT_EQ(kEnabled, block.getState(SyncRegisters::kS2CRobotState));
        EXPECT_EQ(3, block.getState(SyncRegisters::kS2CSyncMoveState));
        EXPECT_TRUE(block.received(SyncRegisters::kCartVelFlangeBase + 5));
        EXPECT_EQ(0.25, record.joint_pos_cmd[0]);
        EXPECT_EQ(0.25 + 7.0, record.joint_vel_cmd[0]);
        EXPECT_EQ(0.25 + 14.0, record.cart_pos_tool_wobj_cmd[0]);
        EXPECT_EQ(0.25 + 25.0, record.cart_vel_tool_wobj_cmd[5]);
        EXPECT_TRUE(record.status);
    }

    // The server falls silent: every pass still sends the client's frame,
    // takes no time worth mentioning, allocates nothing and streams nothing.
    drain(server.get());
    drainRing();
    constexpr int kPasses = 50;
    const auto start = loopback::Clock::now();
    {
        brix::test::ThreadAllocScope scope;
        for (int i = 0; i < kPasses; ++i) cycle_->updateHook();
        EXPECT_EQ(0u, scope.count());
    }
    // 50 passes of a few system calls each: far below 50 times 4 ms even on a
    // loaded, sanitized run.
    EXPECT_LT(loopback::secondsSince(start), 0.1);
    RealtimeControlData record;
    EXPECT_FALSE(RealtimeControlStream::s_real_data.dequeue(record));
    int frames = 0;
    while (receive(server.get(), got, nullptr, kQuiet)) ++frames;
    EXPECT_EQ(kPasses, frames);
}

// The server's port keeps to the client it knows: a stranger's frames and a
// frame of the wrong size are dropped, and only after the client has been
// silent for a second may another one take its place.
TEST_F(SyncMoveDatagramTest, ServerPortKeepsToItsClient) {
    GlobalValue::s_sync_move_role.store(0);
    SyncRegisters& block = SyncRegisters::process();
    block.publishOwnState(0, 1, kEnabled, 2);
    block.setFloat(SyncRegisters::kJointPosCmd, 0.75f);
    listener_ = std::make_unique<TCP_SERVER>(TCP_SERVER::kRecipePort9350, false, 0);
    listener_->run();
    ASSERT_TRUE(loopback::waitFor([&] { return listener_->openDone(); }, kWait));
    ASSERT_GE(listener_->getSocket(), 0);
    const int portFd = listener_->getSocket();
    const std::uint16_t port = loopback::boundPort(portFd);
    ASSERT_EQ(0, link_.openServer(dir_.file("syncmove_server")));
    ASSERT_EQ(-1, link_.openServer(dir_.file("no such recipe")));
    ASSERT_EQ(0, link_.openServer(dir_.file("syncmove_server")));

    Fd client = loopback::udpPeer();
    Fd stranger = loopback::udpPeer();
    Bytes got;
    // Nothing is sent before a client has made itself known.
    for (int i = 0; i < 3; ++i) cycle_->updateHook();
    EXPECT_FALSE(receive(client.get(), got, nullptr, kQuiet));

    sendTo(client.get(), port, clientFrame(0, kEnabled, 1));
    ASSERT_TRUE(passUntil([&] { return block.deliveredFrames() == 1; }));
    EXPECT_EQ(1, block.getState(SyncRegisters::kC2SSyncMoveState));
    EXPECT_EQ(kEnabled, block.getState(SyncRegisters::kC2SRobotState));
    ASSERT_TRUE(receive(client.get(), got, nullptr, kWait));
    ASSERT_EQ(kServerFrame, got.size());
    EXPECT_EQ(bitsOf(0.75f), wordAt(got, 2));
    EXPECT_EQ(1u, wordAt(got, 154));         // safety state
    EXPECT_EQ(kEnabled, wordAt(got, 158));   // robot state
    EXPECT_EQ(2u, wordAt(got, 162));         // step
    EXPECT_EQ(0xEEu, got[167]);

    struct Case {
        const char* name;
        bool stranger;
        Bytes datagram;
        Bytes then = {};  // a second datagram, sent after the first was read
    };
    Bytes longer = clientFrame(0, kEnabled, 5);
    const Bytes other = clientFrame(0, kEnabled, 5);
    Bytes cutFirst(5, 0x01);
    cutFirst.insert(cutFirst.end(), other.begin(), other.end() - 5);
    Bytes cutSecond(other.end() - 5, other.end());
    cutSecond.insert(cutSecond.end(), kClientFrame - 5, 0x01);
    Bytes wrongTail = other;
    wrongTail.back() = 0xED;
    longer.insert(longer.end(), {0xEE, 0xEE, 0xEE, 0xEE});
    const std::vector<Case> dropped = {
        {"well-formed frame from a stranger", true, clientFrame(0, kEnabled, 5)},
        {"client's frame with four bytes more", false, longer},
        {"client's frame cut short", false, Bytes(longer.begin(), longer.begin() + 10)},
        {"client's frame with a wrong tail", false, wrongTail},
        {"a frame cut across two datagrams of a frame's length", false, cutFirst, cutSecond},
    };
    for (const Case& c : dropped) {
        drain(client.get());
        drain(stranger.get());
        sendTo(c.stranger ? stranger.get() : client.get(), port, c.datagram);
        passUntilRead(portFd);
        if (!c.then.empty()) {
            sendTo(c.stranger ? stranger.get() : client.get(), port, c.then);
            passUntilRead(portFd);
        }
        EXPECT_EQ(1u, block.deliveredFrames()) << c.name;
        EXPECT_EQ(1, block.getState(SyncRegisters::kC2SSyncMoveState)) << c.name;
        // The answers still go to the known client only.
        EXPECT_TRUE(receive(client.get(), got, nullptr, kWait)) << c.name;
        EXPECT_FALSE(receive(stranger.get(), got, nullptr, kQuiet)) << c.name;
    }

    // A second of the client's silence: the stranger may now take over.
    for (int i = 0; i < InterfaceCycle::kPeerHoldPasses; ++i) cycle_->updateHook();
    drain(client.get());
    sendTo(stranger.get(), port, clientFrame(0, kEnabled, 5));
    ASSERT_TRUE(passUntil([&] { return block.deliveredFrames() == 2; }));
    EXPECT_EQ(5, block.getState(SyncRegisters::kC2SSyncMoveState));
    drain(client.get());
    drain(stranger.get());
    cycle_->updateHook();
    EXPECT_TRUE(receive(stranger.get(), got, nullptr, kWait));
    EXPECT_FALSE(receive(client.get(), got, nullptr, kQuiet));
}

// Without a cyclic recipe the server's port takes no datagram and answers
// nobody (it would otherwise stream any bytes and answer any sender); a
// sender taken under one recipe is answered under the next only once it has
// sent a whole frame of that one.
TEST_F(SyncMoveDatagramTest, ServerPortAnswersOnlySendersTakenUnderItsRecipe) {
    GlobalValue::s_sync_move_role.store(0);
    SyncRegisters& block = SyncRegisters::process();
    listener_ = std::make_unique<TCP_SERVER>(TCP_SERVER::kRecipePort9350, false, 0);
    listener_->run();
    ASSERT_TRUE(loopback::waitFor([&] { return listener_->openDone(); }, kWait));
    ASSERT_GE(listener_->getSocket(), 0);
    const int portFd = listener_->getSocket();
    const std::uint16_t port = loopback::boundPort(portFd);
    Fd client = loopback::udpPeer();
    Bytes got;

    sendTo(client.get(), port, clientFrame(0, kEnabled, 1));
    passUntilRead(portFd);
    for (int i = 0; i < 3; ++i) cycle_->updateHook();
    EXPECT_FALSE(cycle_->peerKnown9350());
    EXPECT_FALSE(receive(client.get(), got, nullptr, kQuiet)) << "answered without a recipe";
    EXPECT_EQ(0u, block.deliveredFrames());

    ASSERT_EQ(0, link_.openServer(dir_.file("syncmove_server")));
    sendTo(client.get(), port, clientFrame(0, kEnabled, 2));
    ASSERT_TRUE(passUntil([&] { return block.deliveredFrames() == 1; }));
    EXPECT_TRUE(receive(client.get(), got, nullptr, kWait));

    // A new recipe: silence towards the sender until it sends again.
    ASSERT_EQ(0, link_.openServer(dir_.file("syncmove_server")));
    cycle_->updateHook();
    drain(client.get());
    for (int i = 0; i < 3; ++i) cycle_->updateHook();
    EXPECT_FALSE(receive(client.get(), got, nullptr, kQuiet)) << "answered under a recipe it sent nothing for";
    sendTo(client.get(), port, clientFrame(0, kEnabled, 3));
    ASSERT_TRUE(passUntil([&] { return block.deliveredFrames() == 2; }));
    EXPECT_TRUE(receive(client.get(), got, nullptr, kWait));
    EXPECT_EQ(3, block.getState(SyncRegisters::kC2SSyncMoveState));
}

// A stranger that floods the link with well-formed frames, many for each
// frame of the partner, neither starves the partner's frames nor gets one of
// its own taken: every frame the partner sends is delivered, in order, on
// the client's socket and on the server's port alike, and the server's port
// answers only its partner, however many the stranger sends a pass.
TEST_F(SyncMoveDatagramTest, StrangerFloodStarvesNoPartnerFrame) {
    constexpr int kPasses = 120;
    constexpr std::uint32_t kStrangerState = 999;
    SyncRegisters& block = SyncRegisters::process();
    Fd partner = loopback::udpPeer();
    Fd stranger = loopback::udpPeer();
    Bytes got;

    struct Role {
        const char* name;
        bool client;  // this robot is the client; else it serves the port
        int strangerPerPass;
    };
    const Role roles[] = {
        {"client socket", true, 16},
        {"client socket, past the read bound", true, 4 * InterfaceCycle::kGuardedReads},
        {"server port", false, 16},
        {"server port, past the read bound", false, 4 * InterfaceCycle::kGuardedReads},
    };
    for (const Role& role : roles) {
        SCOPED_TRACE(role.name);
        SyncRegisters::process().clear();
        drainRing();
        drain(partner.get());
        drain(stranger.get());
        std::uint16_t port = 0;
        int fd = -1;
        // Frame i of the partner carries i in a state slot the stranger's
        // frames set to kStrangerState.
        std::function<Bytes(std::uint32_t)> frameOf;
        std::function<std::uint32_t()> lastState;
        if (role.client) {
            GlobalValue::s_sync_move_role.store(1);
            GlobalValue::s_sync_move_state.store(3);
            ASSERT_EQ(0, link_.openClient("127.0.0.1", loopback::boundPort(partner.get()), dir_.file("syncmove_client")));
            int index = -1;
            TransportManagement::SocketNode* node = transports_.findSocket(SyncLinkControl::kClientSocket, index);
            ASSERT_NE(nullptr, node);
            ASSERT_TRUE(loopback::waitFor([&] { return node->isConnected(); }, kWait));
            cycle_->updateHook();
            ASSERT_TRUE(receive(partner.get(), got, &port, kWait));
            fd = node->getSocket();
            frameOf = [](std::uint32_t i) { return serverFrame(0.5f, i, kEnabled, 3); };
            lastState = [&] { return static_cast<std::uint32_t>(block.getState(SyncRegisters::kS2CSafetyState)); };
        } else {
            link_.closeClient();
            GlobalValue::s_sync_move_role.store(0);
            listener_ = std::make_unique<TCP_SERVER>(TCP_SERVER::kRecipePort9350, false, 0);
            listener_->run();
            ASSERT_TRUE(loopback::waitFor([&] { return listener_->openDone(); }, kWait));
            fd = listener_->getSocket();
            ASSERT_GE(fd, 0);
            port = loopback::boundPort(fd);
            ASSERT_EQ(0, link_.openServer(dir_.file("syncmove_server")));
            frameOf = [](std::uint32_t i) { return clientFrame(i, kEnabled, 1); };
            lastState = [&] { return static_cast<std::uint32_t>(block.getState(SyncRegisters::kC2SSafetyState)); };
        }
        // The partner is known before the stranger starts: the first sender
        // of a whole frame becomes the server port's partner.
        sendTo(partner.get(), port, frameOf(kPasses));
        ASSERT_TRUE(passUntil([&] { return block.deliveredFrames() == 1; }));
        const Bytes strangers = role.client ? serverFrame(9.5f, kStrangerState, kEnabled, 6)
                                            : clientFrame(kStrangerState, kEnabled, 5);
        for (int i = 0; i < kPasses; ++i) {
            for (int k = 0; k < role.strangerPerPass; ++k) sendTo(stranger.get(), port, strangers);
            sendTo(partner.get(), port, frameOf(static_cast<std::uint32_t>(i)));
            cycle_->updateHook();
            ASSERT_NE(kStrangerState, lastState()) << "pass " << i;
            drainRing();
        }
        passUntilRead(fd);
        EXPECT_EQ(static_cast<std::uint32_t>(kPasses + 1), block.deliveredFrames());
        EXPECT_EQ(static_cast<std::uint32_t>(kPasses - 1), lastState());
        EXPECT_FALSE(receive(stranger.get(), got, nullptr, kQuiet)) << "the stranger was answered";
        EXPECT_TRUE(receive(partner.get(), got, nullptr, kWait));
    }
}

int openDescriptors() {
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++n;
    }
    return n;
}

// A set-up that moves the client between two servers a thousand times (what
// a peer repeating the set-up task can do) leaves the process with the
// descriptors of the one socket open and of the newest replaced ones, not
// of every socket replaced, while the replaced nodes still wait for their
// removal; the link then works.
TEST_F(SyncMoveDatagramTest, ReopeningTheClientHoldsFewReplacedSockets) {
    constexpr int kReopens = 1000;
    // The open socket, one being replaced and the newest replaced ones.
    constexpr int kSlack = 2 + static_cast<int>(TransportManagement::kMaxPendingSockets);
    Fd a = loopback::udpPeer();
    Fd b = loopback::udpPeer();
    const std::string recipe = dir_.file("syncmove_client");
    const int before = openDescriptors();
    for (int i = 0; i < kReopens; ++i)
        ASSERT_EQ(0, link_.openClient("127.0.0.1", loopback::boundPort((i % 2 == 0 ? a : b).get()), recipe));
    EXPECT_TRUE(loopback::waitFor(
        [&] { return openDescriptors() <= before + kSlack || transports_.pendingCount() == 0; }, kWait));
    EXPECT_GT(transports_.pendingCount(), TransportManagement::kMaxPendingSockets)
        << "replaced nodes were removed before their descriptors were closed";
    EXPECT_LE(openDescriptors(), before + kSlack);

    int index = -1;
    TransportManagement::SocketNode* node = transports_.findSocket(SyncLinkControl::kClientSocket, index);
    ASSERT_NE(nullptr, node);
    ASSERT_TRUE(loopback::waitFor([&] { return node->isConnected(); }, kWait));
    GlobalValue::s_sync_move_role.store(1);
    drain(a.get());
    drain(b.get());
    cycle_->updateHook();
    Bytes got;
    EXPECT_TRUE(receive(b.get(), got, nullptr, kWait));
    EXPECT_EQ(kClientFrame, got.size());
    EXPECT_FALSE(receive(a.get(), got, nullptr, kQuiet));
}

// Opening the client towards another server replaces the socket; closing
// removes it; addresses a client cannot send to are refused.
TEST_F(SyncMoveDatagramTest, ClientSocketFollowsTheSetUp) {
    Fd a = loopback::udpPeer();
    Fd b = loopback::udpPeer();
    const std::string recipe = dir_.file("syncmove_client");
    int index = -1;
    for (const char* bad : {"robot", "0.0.0.0", ""}) EXPECT_EQ(-1, link_.openClient(bad, 9350, recipe)) << bad;
    EXPECT_EQ(-1, link_.openClient("127.0.0.1", 0, recipe));
    EXPECT_EQ(nullptr, transports_.findSocket(SyncLinkControl::kClientSocket, index));

    ASSERT_EQ(0, link_.openClient("127.0.0.1", loopback::boundPort(a.get()), recipe));
    ASSERT_EQ(0, link_.openClient("127.0.0.1", loopback::boundPort(b.get()), recipe));
    TransportManagement::SocketNode* node = transports_.findSocket(SyncLinkControl::kClientSocket, index);
    ASSERT_NE(nullptr, node);
    EXPECT_EQ(loopback::boundPort(b.get()), node->port);
    EXPECT_TRUE(node->onlyFromPeer());
    EXPECT_EQ(recipe, node->getFlowTransport()->getRecipeFile());
    EXPECT_TRUE(node->getFlowTransport()->isReal());
    ASSERT_TRUE(loopback::waitFor([&] { return node->isConnected(); }, kWait));
    GlobalValue::s_sync_move_role.store(1);
    cycle_->updateHook();
    Bytes got;
    EXPECT_TRUE(receive(b.get(), got, nullptr, kWait));
    EXPECT_FALSE(receive(a.get(), got, nullptr, kQuiet));

    link_.closeClient();
    EXPECT_EQ(nullptr, transports_.findSocket(SyncLinkControl::kClientSocket, index));
}

}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
