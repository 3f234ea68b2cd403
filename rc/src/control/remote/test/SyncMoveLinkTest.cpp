#include "control/remote/SyncMoveLink.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "AllocCounter.h"
#include "control/base/SyncRegisters.h"

namespace rc::control {
namespace {

constexpr const char* kLoopback = "127.0.0.1";

// A plain UDP socket on loopback, for frames the links did not make.
class RawSocket {
public:
    RawSocket() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        sockaddr_in a = address(0);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    ~RawSocket() { ::close(fd_); }
    static sockaddr_in address(std::uint16_t port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        ::inet_pton(AF_INET, kLoopback, &a.sin_addr);
        return a;
    }
    std::uint16_t port() const {
        sockaddr_in a{};
        socklen_t n = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
        return ntohs(a.sin_port);
    }
    void sendTo(std::uint16_t port, const std::vector<std::uint8_t>& bytes) const {
        const sockaddr_in a = address(port);
        ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    }
    // Waits up to a second for one datagram.
    std::vector<std::uint8_t> receive() const {
        std::uint8_t buffer[1024];
        for (int i = 0; i < 1000; ++i) {
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n >= 0) return std::vector<std::uint8_t>(buffer, buffer + n);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return {};
    }

private:
    int fd_ = -1;
};

std::uint32_t floatBits(float f) {
    std::uint32_t w;
    std::memcpy(&w, &f, sizeof w);
    return w;
}

std::uint32_t wordAt(const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
           std::uint32_t{b[at + 3]} << 24;
}

// Runs passes of both ends until `done` holds (at most a second).
template <class Done>
bool passUntil(std::initializer_list<SyncMoveLink*> links, Done done) {
    for (int i = 0; i < 500; ++i) {
        for (SyncMoveLink* l : links) l->exchange();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// A server end on a free loopback port and a client end pointed at it.
struct LinkPair {
    SyncRegisters serverBlock;
    SyncRegisters clientBlock;
    SyncMoveLink server{serverBlock};
    SyncMoveLink client{clientBlock};

    bool open() {
        if (!server.requestServer(0, kLoopback)) return false;
        server.exchange();
        const std::uint16_t port = server.localPort();
        return port != 0 && client.requestClient(kLoopback, port);
    }
};

// The bytes on the wire, read by a plain socket: where each register sits is
// counted from the frame layout (2 head bytes, 4 bytes a register).
TEST(SyncMoveLinkTest, ServerFrameLayoutOnTheWire) {
    SyncRegisters block;
    SyncMoveLink server(block);
    ASSERT_TRUE(server.requestServer(0, kLoopback));
    server.exchange();
    ASSERT_NE(server.localPort(), 0);
    struct Register {
        const char* name;
        float value;
        std::size_t offset;
    };
    const Register values[] = {
        {"__JointPosCmdOut_1", 1.5f, 2},         {"__JointPosCmdOut_7", -0.25f, 26},
        {"__JointVelCmdOut_1", 3.0f, 30},        {"__CartPosToolWobjCmdOut_1", 0.125f, 58},
        {"__CartVelToolWobjCmdOut_6", 7.0f, 102}, {"__CartPosFlangeBaseCmdOut_1", -2.0f, 106},
        {"__CartVelFlangeBaseCmdOut_6", 9.5f, 150},
    };
    for (const Register& r : values) block.setFloat(SyncRegisters::findOut(r.name), r.value);
    block.publishOwnState(0, 2, 6, 3);  // safety 2, robot 6, step 3

    // The server answers once a client has made itself known.
    RawSocket peer;
    std::vector<std::uint8_t> hello = {0xFF, 0xFF, 1, 0, 0, 0, 6, 0, 0, 0, 1, 0, 0, 0, 0xEE, 0xEE};
    peer.sendTo(server.localPort(), hello);
    std::vector<std::uint8_t> frame;
    for (int i = 0; i < 200 && frame.empty(); ++i) {
        server.exchange();
        frame = peer.receive();
    }
    ASSERT_EQ(frame.size(), 168u);
    EXPECT_EQ(frame[0], 0xFF);
    EXPECT_EQ(frame[1], 0xFF);
    EXPECT_EQ(frame[166], 0xEE);
    EXPECT_EQ(frame[167], 0xEE);
    for (const Register& r : values) EXPECT_EQ(wordAt(frame, r.offset), floatBits(r.value)) << r.name;
    // 1.5f is 0x3FC00000: least significant byte first.
    EXPECT_EQ(frame[2], 0x00);
    EXPECT_EQ(frame[5], 0x3F);
    EXPECT_EQ(wordAt(frame, 154), 2u);  // safety
    EXPECT_EQ(wordAt(frame, 158), 6u);  // robot
    EXPECT_EQ(wordAt(frame, 162), 3u);  // step
    // And the client's frame it took.
    EXPECT_EQ(block.getState(SyncRegisters::kC2SSafetyState), 1);
    EXPECT_EQ(block.getState(SyncRegisters::kC2SRobotState), 6);
    EXPECT_EQ(block.getState(SyncRegisters::kC2SSyncMoveState), 1);
    EXPECT_TRUE(block.received(SyncRegisters::kC2SSyncMoveState));
}

TEST(SyncMoveLinkTest, ClientFrameLayoutOnTheWire) {
    RawSocket fakeServer;
    SyncRegisters block;
    SyncMoveLink client(block);
    ASSERT_TRUE(client.requestClient(kLoopback, fakeServer.port()));
    block.publishOwnState(1, 0x0102, 6, 0x0A0B0C0D);
    client.exchange();
    const std::vector<std::uint8_t> frame = fakeServer.receive();
    const std::vector<std::uint8_t> expected = {0xFF, 0xFF, 0x02, 0x01, 0, 0, 6, 0, 0, 0, 0x0D, 0x0C, 0x0B, 0x0A,
                                                0xEE, 0xEE};
    EXPECT_EQ(frame, expected);
}

TEST(SyncMoveLinkTest, RegistersTravelBothWays) {
    LinkPair p;
    ASSERT_TRUE(p.open());
    for (int i = 0; i < SyncRegisters::kValueCount; ++i) p.serverBlock.setFloat(i, 0.5f * static_cast<float>(i) - 3.0f);
    p.serverBlock.publishOwnState(0, 0, 6, 2);
    p.clientBlock.publishOwnState(1, 0, 6, 1);
    ASSERT_TRUE(passUntil({&p.server, &p.client}, [&] {
        return p.clientBlock.received(SyncRegisters::kS2CSyncMoveState) &&
               p.serverBlock.received(SyncRegisters::kC2SSyncMoveState);
    }));
    for (int i = 0; i < SyncRegisters::kValueCount; ++i) {
        EXPECT_EQ(p.clientBlock.getFloat(i), 0.5f * static_cast<float>(i) - 3.0f) << SyncRegisters::inName(i);
        EXPECT_TRUE(p.clientBlock.received(i));
    }
    EXPECT_EQ(p.clientBlock.getState(SyncRegisters::kS2CSyncMoveState), 2);
    EXPECT_EQ(p.clientBlock.getState(SyncRegisters::kS2CRobotState), 6);
    EXPECT_EQ(p.serverBlock.getState(SyncRegisters::kC2SSyncMoveState), 1);
    // The client's own registers are not overwritten by the server's frame.
    EXPECT_FALSE(p.clientBlock.received(SyncRegisters::kC2SSyncMoveState));
    EXPECT_EQ(p.server.droppedFrames(), 0u);
    EXPECT_EQ(p.client.droppedFrames(), 0u);
}

TEST(SyncMoveLinkTest, WrongSizesMarksAndSendersAreDropped) {
    LinkPair p;
    ASSERT_TRUE(p.open());
    p.clientBlock.publishOwnState(1, 0, 6, 1);
    ASSERT_TRUE(passUntil({&p.server, &p.client}, [&] { return p.server.peerKnown() && p.client.acceptedFrames() > 0; }));
    const std::uint16_t serverPort = p.server.localPort();
    const std::uint32_t serverDropped = p.server.droppedFrames();

    RawSocket stranger;
    std::vector<std::uint8_t> client16 = {0xFF, 0xFF, 9, 0, 0, 0, 9, 0, 0, 0, 5, 0, 0, 0, 0xEE, 0xEE};
    std::vector<std::uint8_t> shortFrame(client16.begin(), client16.end() - 1);
    std::vector<std::uint8_t> longFrame = client16;
    longFrame.push_back(0);
    std::vector<std::uint8_t> badTail = client16;
    badTail[15] = 0xEF;
    std::vector<std::uint8_t> oversize(600, 0xFF);
    struct Case {
        const char* name;
        const std::vector<std::uint8_t>* bytes;
    };
    // The server knows its client: a well-formed frame from another address
    // is dropped like the malformed ones.
    const Case cases[] = {{"ShortFrame", &shortFrame}, {"LongFrame", &longFrame}, {"BadTail", &badTail},
                          {"Oversize", &oversize},     {"ForeignSender", &client16}};
    for (const Case& c : cases) stranger.sendTo(serverPort, *c.bytes);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    p.server.exchange();
    EXPECT_EQ(p.server.droppedFrames() - serverDropped, std::size(cases));
    EXPECT_EQ(p.serverBlock.getState(SyncRegisters::kC2SSafetyState), 0);
    EXPECT_EQ(p.serverBlock.getState(SyncRegisters::kC2SSyncMoveState), 1);

    // The client takes frames only from its server's address and port.
    std::vector<std::uint8_t> server168(168, 0);
    server168[0] = server168[1] = 0xFF;
    server168[166] = server168[167] = 0xEE;
    server168[162] = 6;  // step 6
    const std::uint32_t clientDropped = p.client.droppedFrames();
    stranger.sendTo(p.client.localPort(), server168);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    p.client.exchange();
    EXPECT_EQ(p.client.droppedFrames() - clientDropped, 1u);
    EXPECT_NE(p.clientBlock.getState(SyncRegisters::kS2CSyncMoveState), 6);
}

// A client that was silent for a second may come back from a new address
// (a restarted controller); until then the known client keeps the link.
TEST(SyncMoveLinkTest, ServerTakesANewClientOnlyAfterTheOldOneFellSilent) {
    LinkPair p;
    ASSERT_TRUE(p.open());
    ASSERT_TRUE(passUntil({&p.server, &p.client}, [&] { return p.server.peerKnown(); }));
    RawSocket restarted;
    std::vector<std::uint8_t> frame = {0xFF, 0xFF, 0, 0, 0, 0, 6, 0, 0, 0, 4, 0, 0, 0, 0xEE, 0xEE};
    for (int pass = 0; pass < SyncMoveLink::kPeerHoldPasses; ++pass) p.server.exchange();
    restarted.sendTo(p.server.localPort(), frame);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    p.server.exchange();
    EXPECT_EQ(p.serverBlock.getState(SyncRegisters::kC2SSyncMoveState), 4);
    // The server now answers the new address.
    EXPECT_EQ(restarted.receive().size(), SyncMoveLink::kServerFrameSize);
}

// A peer that never answers (nothing listens on the server's port) or stops
// answering must not hold up a pass, and a pass allocates nothing.
TEST(SyncMoveLinkTest, PassesNeverWaitAndNeverAllocate) {
    LinkPair p;
    ASSERT_TRUE(p.open());
    ASSERT_TRUE(passUntil({&p.server, &p.client}, [&] { return p.client.acceptedFrames() > 3; }));

    SyncRegisters loneBlock;
    SyncMoveLink lone(loneBlock);
    RawSocket gone;
    const std::uint16_t deadPort = gone.port();
    ASSERT_TRUE(lone.requestClient(kLoopback, deadPort));
    lone.exchange();

    brix::test::ThreadAllocScope allocations;
    const auto start = std::chrono::steady_clock::now();
    constexpr int kPasses = 500;
    for (int i = 0; i < kPasses; ++i) {
        p.server.exchange();
        p.client.exchange();
        lone.exchange();
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(allocations.count(), 0u);
    // Three passes each of 500 rounds: well under the 4 ms budget per round
    // even on a loaded machine.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count(), kPasses * 4);
    EXPECT_GT(p.client.acceptedFrames(), 3u);
}

TEST(SyncMoveLinkTest, RequestsAreCheckedAndCloseStopsTheLink) {
    SyncRegisters block;
    SyncMoveLink link(block);
    EXPECT_FALSE(link.requestClient("robot-b", 9350));
    EXPECT_FALSE(link.requestClient("0.0.0.0", 9350));
    EXPECT_FALSE(link.requestClient(kLoopback, 0));
    EXPECT_FALSE(link.requestServer(9350, "::1"));
    link.exchange();
    EXPECT_EQ(link.mode(), SyncMoveLink::Mode::Closed);
    ASSERT_TRUE(link.requestServer(0, kLoopback));
    link.exchange();
    EXPECT_EQ(link.mode(), SyncMoveLink::Mode::Server);
    link.requestClose();
    link.exchange();
    EXPECT_EQ(link.mode(), SyncMoveLink::Mode::Closed);
    EXPECT_EQ(link.localPort(), 0);
}

}  // namespace
}  // namespace rc::control
