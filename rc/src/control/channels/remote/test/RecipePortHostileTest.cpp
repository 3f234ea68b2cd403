// Hostile peers at the recipe ports, through the interface cycle's pass over
// real loopback sockets: a script TCP server's peer flooding its recipe with
// numbered bytes, heads without tails, tails without heads and cut frames
// (read as a script reads them, on demand, or decoded every pass), and other
// senders, junk and 64 KiB datagrams at the sync link's UDP port.
#include "control/channels/remote/InterfaceCycle.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "LoopbackSockets.h"
#include "TempDir.h"
#include "control/base/GlobalValue.h"
#include "control/model/DataBlock.h"
#include "control/model/RobotModel.h"
#include "control/model/StatusSnapshot.h"
#include "control/channels/remote/recipe/Recipe.h"
#include "control/channels/remote/recipe/Transport.h"
#include "control/channels/remote/socket/TCPServerManagement.h"
#include "control/channels/remote/socket/TCPServerNode.h"
#include "control/channels/remote/socket/TcpServer.h"
#include "control/channels/remote/socket/TransportManagement.h"

namespace rc::control {
namespace {

using loopback::Fd;
using std::chrono::milliseconds;
using Bytes = std::vector<std::uint8_t>;

constexpr milliseconds kWait{3000};

// The one recipe of these tests, on demand or cyclic.
std::string recipeDocument(bool cyclic) {
    return std::string(R"({
  "head": [170, 85], "tail": [13],
  "Input": [{"name": "__FloatInputReg_1", "type": 6}, {"name": "__WordInputReg_2", "type": 2}],
  "Output": [{"name": "__FloatOutputReg_1", "type": 6}],
  "real": )") + (cyclic ? "true" : "false") + "\n}";
}

Bytes frame(float f, std::uint16_t w) {
    Bytes b = {0xAA, 0x55};
    std::uint8_t raw[4];
    std::memcpy(raw, &f, 4);
    b.insert(b.end(), raw, raw + 4);
    b.push_back(static_cast<std::uint8_t>(w & 0xFF));
    b.push_back(static_cast<std::uint8_t>(w >> 8));
    b.push_back(0x0D);
    return b;
}

class RecipePortHostile : public ::testing::Test {
protected:
    void SetUp() override {
        saved_model_ = GlobalValue::s_robot_model.load();
        saved_snapshot_ = StatusSnapshot::s_data_block;
        StatusSnapshot::s_data_block = DataBlock();
        model_.globalSpeed = 50.0;
        GlobalValue::s_robot_model.store(&model_);
        transports_.init();
        cycle_ = std::make_unique<InterfaceCycle>("interface_cycle");
        cycle_->setManagement(&transports_, &servers_);
        ASSERT_TRUE(brix::test::writeText(dir_.file("od.json"), recipeDocument(false)));
        ASSERT_TRUE(brix::test::writeText(dir_.file("cy.json"), recipeDocument(true)));
        for (int k = 0; k < 2; ++k) {
            listeners_[k] = std::make_unique<TCP_SERVER>(k == 0 ? TCP_SERVER::kRecipePort2011 : TCP_SERVER::kRecipePort9350,
                                                         false, 0);
            listeners_[k]->run();
            ASSERT_TRUE(loopback::waitFor([&] { return listeners_[k]->openDone(); }, kWait));
            bound_[k] = loopback::boundPort(listeners_[k]->getSocket());
        }
    }
    void TearDown() override {
        cycle_.reset();
        for (auto& l : listeners_) l.reset();
        transports_.stop();
        servers_.stop();
        GlobalValue::s_robot_model.store(saved_model_);
        StatusSnapshot::s_data_block = saved_snapshot_;
    }
    // A script TCP server "frames" (node) on a free port, one peer connected
    // to it, and the server's transport running the recipe document `recipe`.
    void serveOnePeer(const char* recipe, TCPServerNode*& node, Fd& peer, std::shared_ptr<FlowTransport>& transport) {
        servers_.init();
        const std::uint16_t port = loopback::freePort();
        ASSERT_TRUE(servers_.createServerSocket("frames", port));
        int index = -1;
        node = servers_.findServerSocket("frames", index);
        ASSERT_NE(nullptr, node);
        ASSERT_TRUE(loopback::waitFor([&] { return node->isListening(); }, kWait));
        peer = loopback::connectTo(port);
        ASSERT_TRUE(loopback::waitFor([&] { return node->isConnected(); }, kWait));
        transport = node->getFlowTransport();
        ASSERT_TRUE(transport);
        ASSERT_EQ(0, transport->changeRecipe(dir_.file(recipe).c_str()));
    }

    // Passes until the port's socket holds nothing.
    bool drainPort(int k) {
        return loopback::waitFor(
            [&] {
                cycle_->updateHook();
                int waiting = 0;
                return ::ioctl(listeners_[k]->getSocket(), FIONREAD, &waiting) == 0 && waiting == 0;
            },
            kWait);
    }
    brix::test::TempDir dir_{"recipe-hostile"};
    RobotModel model_;
    RobotModel* saved_model_ = nullptr;
    DataBlock saved_snapshot_;
    TransportManagement transports_{milliseconds(1)};
    TCPServerManagement servers_{milliseconds(1)};
    std::unique_ptr<InterfaceCycle> cycle_;
    std::unique_ptr<TCP_SERVER> listeners_[2];
    std::uint16_t bound_[2] = {0, 0};
};

void sendRaw(int fd, std::uint16_t port, const Bytes& b) { (void)brix::test::sendDatagram(fd, port, b.data(), b.size()); }

TEST_F(RecipePortHostile, OnDemandScriptServerUnderFloodsAndJunkGivesOnlySentBytesInOrder) {
    TCPServerNode* node = nullptr;
    Fd peer;
    std::shared_ptr<FlowTransport> t;
    ASSERT_NO_FATAL_FAILURE(serveOnePeer("od.json", node, peer, t));
    auto sendAll = [&](const Bytes& b) {
        std::size_t at = 0;
        while (at < b.size()) {
            const ssize_t n = ::send(peer.get(), b.data() + at, b.size() - at, MSG_DONTWAIT);
            if (n > 0) at += static_cast<std::size_t>(n);
            cycle_->updateHook();
        }
        for (int i = 0; i < 200; ++i) cycle_->updateHook();
    };
    // A flood of numbered words, 64 KiB at a time: the stream keeps the
    // newest 4096 bytes it got, in the order sent.
    std::uint32_t seq = 0;
    for (int burst = 0; burst < 8; ++burst) {
        Bytes d(65536);
        for (std::size_t k = 0; k < d.size(); k += 4, ++seq) std::memcpy(d.data() + k, &seq, 4);
        sendAll(d);
    }
    int got = -7;
    const auto all = t->readRawData(100000, got, true);
    ASSERT_TRUE(all.has_value());
    EXPECT_EQ(4096, got);
    std::uint32_t first = 0;
    std::memcpy(&first, all->data(), 4);
    for (int k = 0; k + 4 <= got; k += 4) {
        std::uint32_t v = 0;
        std::memcpy(&v, all->data() + k, 4);
        ASSERT_EQ(first + static_cast<std::uint32_t>(k / 4), v) << k;
    }
    EXPECT_EQ(seq - 1, first + 1023);
    // A head without its tail, a tail without a head, then a frame split in
    // two: the decode gives the frame's values.
    sendAll(Bytes{0xAA, 0x55, 1, 2, 3, 0xAA});
    sendAll(Bytes{0x0D, 0x0D, 9, 9, 9, 9, 9, 9, 9, 9, 9, 0x0D});
    const Bytes f = frame(2.5f, 0x1234);
    sendAll(Bytes(f.begin(), f.begin() + 4));
    EXPECT_TRUE(t->read().empty());  // no whole frame yet
    sendAll(Bytes(f.begin() + 4, f.end()));
    const Recipe::ItemList items = t->read();
    ASSERT_EQ(2u, items.size());
    EXPECT_FLOAT_EQ(2.5f, items[0].second.load<float>());
    EXPECT_EQ(0x1234, items[1].second.load<std::uint16_t>());
    // The head-and-tail form across a run of heads.
    sendAll(Bytes(200, 0xAA));
    sendAll(Bytes{0x01, 0x0D});
    const std::uint8_t head[] = {0xAA}, tail[] = {0x0D};
    const auto body = t->readRawData(head, 1, tail, 1, got);
    ASSERT_TRUE(body.has_value());
    EXPECT_EQ(200, got);  // 199 heads and the 01
    EXPECT_FALSE(t->readRawData(4096, got, true).has_value());
    EXPECT_TRUE(node->isConnected());
    servers_.closeServerSocket("frames");
}

TEST_F(RecipePortHostile, SyncLinkKeepsItsPeerAgainstOtherSendersAndJunk) {
    FlowTransport* t = transports_.udp9350().get();
    ASSERT_EQ(0, t->changeRecipe(dir_.file("cy.json").c_str()));
    DataBlock& regs = StatusSnapshot::s_data_block;
    Fd peer = loopback::udpPeer();
    Fd other = loopback::udpPeer();
    sendRaw(peer.get(), bound_[1], frame(1.0f, 1));
    ASSERT_TRUE(loopback::waitFor([&] { cycle_->updateHook(); return regs.floatRegisterInputs[0] == 1.0f; }, kWait));
    // Another sender's frames, junk, 64 KiB and cut frames from it, and a
    // flood: none of it reaches the registers while the peer is heard.
    for (int i = 0; i < 300; ++i) {
        sendRaw(other.get(), bound_[1], frame(66.0f, 66));
        if (i % 50 == 0) {
            sendRaw(other.get(), bound_[1], Bytes(65507, 0xAA));
            sendRaw(peer.get(), bound_[1], Bytes(65507, 0xAA));
            sendRaw(peer.get(), bound_[1], Bytes{0xAA, 0x55, 0x0D});
        }
        if (i % 10 == 0) {
            sendRaw(peer.get(), bound_[1], frame(2.0f, 2));
            ASSERT_TRUE(drainPort(1));
            EXPECT_EQ(2.0f, regs.floatRegisterInputs[0]) << i;
        }
    }
    ASSERT_TRUE(drainPort(1));
    for (int i = 0; i < 3; ++i) cycle_->updateHook();
    EXPECT_EQ(2.0f, regs.floatRegisterInputs[0]);
    EXPECT_EQ(2, regs.wordRegisterInputs[1]);
    Bytes answer;
    loopback::drain(other.get());
    EXPECT_FALSE(loopback::receive(other.get(), answer, nullptr, milliseconds(50)));
    // The peer itself is still served.
    loopback::drain(peer.get());
    sendRaw(peer.get(), bound_[1], frame(3.0f, 3));
    ASSERT_TRUE(loopback::waitFor([&] { cycle_->updateHook(); return regs.floatRegisterInputs[0] == 3.0f; }, kWait));
    EXPECT_TRUE(loopback::receive(peer.get(), answer, nullptr, kWait));
}

TEST_F(RecipePortHostile, CyclicScriptServerFindsTheFrameAfterAFloodOfJunkAndHeads) {
    TCPServerNode* node = nullptr;
    Fd peer;
    std::shared_ptr<FlowTransport> t;
    ASSERT_NO_FATAL_FAILURE(serveOnePeer("cy.json", node, peer, t));
    DataBlock& regs = StatusSnapshot::s_data_block;
    regs.floatRegisterInputs[0] = -1.0f;
    auto sendAll = [&](const Bytes& b) {
        std::size_t at = 0;
        while (at < b.size()) {
            const ssize_t n = ::send(peer.get(), b.data() + at, b.size() - at, MSG_DONTWAIT);
            if (n > 0) at += static_cast<std::size_t>(n);
            cycle_->updateHook();
            char sink[4096];
            while (::recv(peer.get(), sink, sizeof sink, MSG_DONTWAIT) > 0) {
            }
        }
    };
    // 256 KiB of heads and tails that never make a frame (AA 55 ... 0D at
    // the wrong distance), a head cut short, then frames.
    Bytes junk;
    while (junk.size() < 262144) junk.insert(junk.end(), {0xAA, 0x55, 0x0D, 0xAA, 0x55, 1, 2, 0x0D});
    sendAll(junk);
    for (int i = 0; i < 50; ++i) cycle_->updateHook();
    EXPECT_EQ(-1.0f, regs.floatRegisterInputs[0]);
    sendAll(Bytes{0xAA, 0x55, 7});
    sendAll(frame(4.0f, 4));
    EXPECT_TRUE(loopback::waitFor([&] { cycle_->updateHook(); return regs.floatRegisterInputs[0] == 4.0f; }, kWait));
    EXPECT_TRUE(node->isConnected());
    servers_.closeServerSocket("frames");
}

// A peer that reads nothing while the program writes, on a script server's
// connection and on a script client's: the program's writes are taken until
// the frames waiting for the peer fill the transport, then refused; once the
// peer reads, it gets every byte of the writes that were taken, in order,
// none cut out or lost, and the connection still carries what is written
// next.
TEST_F(RecipePortHostile, PeerThatReadsNothingLosesNoTakenByte) {
    constexpr std::size_t kWrite = 200;  // one frame of a raw write
    constexpr int kMostWrites = 20000;   // 4 MB: far more than the sockets hold
    constexpr int kPeerReceiveBuffer = 4096;
    // The controller's side of the connection gets a small send buffer too,
    // so that what the sockets hold does not depend on the host's tuning.
    constexpr int kSendBuffer = 16384;
    const auto pattern = [](std::size_t i) { return static_cast<std::uint8_t>(i % 251); };

    struct Case {
        const char* name;
        bool server;  // the peer is a script server's client; else a script client's server
    };
    for (const Case c : {Case{"script server's client", true}, Case{"script client's server", false}}) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<FlowTransport> t;
        Fd peer;
        Fd listener;
        if (c.server) {
            servers_.init();
            const std::uint16_t port = loopback::freePort();
            ASSERT_TRUE(servers_.createServerSocket("slow", port));
            int index = -1;
            TCPServerNode* node = servers_.findServerSocket("slow", index);
            ASSERT_NE(nullptr, node);
            ASSERT_TRUE(loopback::waitFor([&] { return node->isListening(); }, kWait));
            brix::test::ClientOptions options;
            options.receiveBuffer = kPeerReceiveBuffer;
            peer = Fd(brix::test::connectClient(port, options));
            ASSERT_GE(peer.get(), 0);
            ASSERT_TRUE(loopback::waitFor([&] { return node->isConnected(); }, kWait));
            ASSERT_EQ(0, ::setsockopt(node->getClientSocket(), SOL_SOCKET, SO_SNDBUF, &kSendBuffer, sizeof kSendBuffer));
            t = node->getFlowTransport();
        } else {
            listener = loopback::listenOn(0);
            ASSERT_GE(listener.get(), 0);
            ASSERT_EQ(0, ::setsockopt(listener.get(), SOL_SOCKET, SO_RCVBUF, &kPeerReceiveBuffer,
                                      sizeof kPeerReceiveBuffer));
            ASSERT_TRUE(transports_.createSocket("slow", "127.0.0.1", loopback::boundPort(listener.get()), true));
            peer = loopback::acceptWithin(listener.get(), kWait);
            ASSERT_GE(peer.get(), 0);
            int index = -1;
            TransportManagement::SocketNode* node = transports_.findSocket("slow", index);
            ASSERT_NE(nullptr, node);
            ASSERT_TRUE(loopback::waitFor([&] { return node->isConnected(); }, kWait));
            ASSERT_EQ(0, ::setsockopt(node->getSocket(), SOL_SOCKET, SO_SNDBUF, &kSendBuffer, sizeof kSendBuffer));
            t = node->getFlowTransport();
        }
        ASSERT_TRUE(t);

        std::size_t taken = 0;
        bool refused = false;
        Bytes chunk(kWrite);
        for (int w = 0; w < kMostWrites && !refused; ++w) {
            for (std::size_t k = 0; k < kWrite; ++k) chunk[k] = pattern(taken + k);
            if (t->writeRawData(chunk.data(), static_cast<int>(kWrite)) == 0)
                taken += kWrite;
            else
                refused = true;
            cycle_->updateHook();
        }
        EXPECT_TRUE(refused) << "every write was taken while nothing reached the peer";

        // The peer reads now: every byte taken arrives, in order.
        const auto readAll = [&](std::size_t expected, Bytes& got) {
            return loopback::waitFor(
                [&] {
                    cycle_->updateHook();
                    std::uint8_t sink[65536];
                    ssize_t n;
                    while ((n = ::recv(peer.get(), sink, sizeof sink, MSG_DONTWAIT)) > 0)
                        got.insert(got.end(), sink, sink + n);
                    return got.size() >= expected;
                },
                kWait);
        };
        Bytes got;
        EXPECT_TRUE(readAll(taken, got)) << got.size() << " of " << taken << " bytes arrived";
        ASSERT_EQ(taken, got.size());
        for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(pattern(i), got[i]) << "byte " << i;

        // Still served: the next write arrives whole.
        for (std::size_t k = 0; k < kWrite; ++k) chunk[k] = pattern(taken + k);
        ASSERT_EQ(0, t->writeRawData(chunk.data(), static_cast<int>(kWrite)));
        got.clear();
        EXPECT_TRUE(readAll(kWrite, got));
        EXPECT_EQ(chunk, got);
        if (c.server)
            servers_.closeServerSocket("slow");
        else
            transports_.closeSocket("slow");
    }
}

}  // namespace
}  // namespace rc::control
