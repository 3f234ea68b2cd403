// The interface cycle's pass over real sockets on loopback: the UDP recipe
// ports opened by their listener, a real-time byte-stream recipe loaded from
// a document, a peer socket of the test that sends frames and takes the
// answers, and the connection marks of script clients and servers. The
// expected frames are built in the test from the document's layout (head,
// items packed in order with their widths, least significant byte first,
// tail).
#include "control/channels/remote/InterfaceCycle.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AllocCounter.h"
#include "LoopbackSockets.h"
#include "TempDir.h"
#include "control/base/GlobalValue.h"
#include "control/model/DataBlock.h"
#include "control/model/StatusSnapshot.h"
#include "control/model/RobotModel.h"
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

constexpr milliseconds kWait{2000};
constexpr milliseconds kQuiet{60};  // long enough for a loopback datagram to arrive

// The document of the tests: a received frame AA 55 | float FloatInputReg 1 |
// float RobotInfo 1 (speed) | u16 WordInputReg 2 | 0D, and a sent frame
// 55 | float FloatOutputReg 1 | float RobotInfo 3 | u16 WordOutputReg 1 |
// u8 DigitalSignalStatus 1 | 0A 0D.
const char* const kDocument = R"({
  "head": [170, 85], "tail": [13], "head_out": [85], "tail_out": [10, 13],
  "Input": [{"name": "__FloatInputReg_1", "type": 6}, {"name": "__RobotInfo_1", "type": 6},
            {"name": "__WordInputReg_2", "type": 2}],
  "Output": [{"name": "__FloatOutputReg_1", "type": 6}, {"name": "__RobotInfo_3", "type": 6},
             {"name": "__WordOutputReg_1", "type": 2}, {"name": "__DigitalSignalStatus_1", "type": 0}],
  "real": true
})";

template <class T>
void append(Bytes& b, T v) {
    std::uint8_t raw[sizeof(T)];
    std::memcpy(raw, &v, sizeof(T));  // the controller's own byte order: least significant first
    b.insert(b.end(), raw, raw + sizeof(T));
}

Bytes inFrame(float floatInput, float speed, std::uint16_t word) {
    Bytes b = {0xAA, 0x55};
    append(b, floatInput);
    append(b, speed);
    append(b, word);
    b.push_back(0x0D);
    return b;
}

Bytes outFrame(float floatOutput, float tcpSpeed, std::uint16_t word, std::uint8_t inputs) {
    Bytes b = {0x55};
    append(b, floatOutput);
    append(b, tcpSpeed);
    append(b, word);
    b.push_back(inputs);
    b.push_back(0x0A);
    b.push_back(0x0D);
    return b;
}

std::uint16_t portOf(int fd) { return loopback::boundPort(fd); }

using loopback::drain;
using loopback::receive;
using loopback::sendTo;

// One UDP recipe port as the start-up opens it (on a free port instead of
// the fixed one), with its transport holding the document.
struct Port {
    const char* name;
    int number;
    std::unique_ptr<TCP_SERVER> listener;
    FlowTransport* transport = nullptr;
    std::uint16_t bound = 0;
};

class InterfaceCyclePass : public ::testing::Test {
protected:
    void SetUp() override {
        saved_model_ = GlobalValue::s_robot_model.load();
        saved_live_ = GlobalValue::s_data_robot;
        saved_snapshot_ = StatusSnapshot::s_data_block;
        GlobalValue::s_data_robot = DataBlock();
        StatusSnapshot::s_data_block = DataBlock();
        GlobalValue::s_sync_move_active.store(false);
        model_.globalSpeed = 50.0;
        GlobalValue::s_robot_model.store(&model_);
        for (int i = 0; i < Recipe::SystemData::size(); ++i) Recipe::s_system_data[i].updated = 0;

        transports_.init();
        cycle_ = std::make_unique<InterfaceCycle>("interface_cycle");
        cycle_->setManagement(&transports_, &servers_);
        ASSERT_TRUE(brix::test::writeText(dir_.file("udp.json"), kDocument));

        ports_[0] = {"2011", TCP_SERVER::kRecipePort2011, nullptr, transports_.udp2011().get(), 0};
        ports_[1] = {"9350", TCP_SERVER::kRecipePort9350, nullptr, transports_.udp9350().get(), 0};
        for (Port& p : ports_) {
            p.listener = std::make_unique<TCP_SERVER>(p.number, false, 0);
            p.listener->run();
            ASSERT_TRUE(loopback::waitFor([&] { return p.listener->openDone(); }, kWait)) << p.name;
            ASSERT_GE(p.listener->getSocket(), 0) << p.name;
            p.bound = portOf(p.listener->getSocket());
            ASSERT_NE(nullptr, p.transport) << p.name;
            ASSERT_EQ(0, p.transport->changeRecipe(dir_.file("udp.json").c_str())) << p.name;
            ASSERT_TRUE(p.transport->isReal()) << p.name;
        }
    }
    void TearDown() override {
        cycle_.reset();
        for (Port& p : ports_) p.listener.reset();
        transports_.stop();
        servers_.stop();
        GlobalValue::s_robot_model.store(saved_model_);
        GlobalValue::s_data_robot = saved_live_;
        StatusSnapshot::s_data_block = saved_snapshot_;
    }

    // Runs passes until `done` holds (at most kWait).
    bool passUntil(const std::function<bool()>& done) {
        return loopback::waitFor(
            [&] {
                cycle_->updateHook();
                return done();
            },
            kWait);
    }
    Port& port2011() { return ports_[0]; }
    Port& port9350() { return ports_[1]; }

    brix::test::TempDir dir_{"interface-cycle"};
    RobotModel model_;
    RobotModel* saved_model_ = nullptr;
    DataBlock saved_live_;
    DataBlock saved_snapshot_;
    TransportManagement transports_{milliseconds(1)};
    TCPServerManagement servers_{milliseconds(1)};
    std::unique_ptr<InterfaceCycle> cycle_;
    Port ports_[2];
};

TEST_F(InterfaceCyclePass, DatagramIsDecodedAndAnsweredToItsSenderInTheSamePass) {
    float speed = 35.0f;
    for (Port* p : {&port2011(), &port9350()}) {
        speed += 10.0f;  // beyond the deadband of the last applied speed
        DataBlock& live = GlobalValue::s_data_robot;
        DataBlock& regs = StatusSnapshot::s_data_block;  // the registers
        regs.floatRegisterOutputs[0] = -7.5f;
        live.tcpVelocity = {0.0f, 0.3f, 0.4f, 0.0f, 0.0f, 0.0f};  // 0.5 m/s: 500 mm/s
        regs.wordRegisterOutputs[0] = 0xFFFE;
        live.digitalInputs = {1, 1, 0, 0, 0, 0, 0, 1};
        regs.floatRegisterInputs[0] = 0.0f;
        regs.wordRegisterInputs[1] = 0;
        model_.globalSpeed = 50.0;
        Fd client = loopback::udpPeer();
        sendTo(client.get(), p->bound, inFrame(2.5f, speed, 0x1234));

        // The pass that reads the datagram answers it.
        ASSERT_TRUE(passUntil([&] { return regs.floatRegisterInputs[0] == 2.5f; })) << p->name;
        EXPECT_EQ(0x1234, regs.wordRegisterInputs[1]) << p->name;
        EXPECT_DOUBLE_EQ(static_cast<double>(speed), model_.globalSpeed) << p->name;
        Bytes answer;
        std::uint16_t from = 0;
        ASSERT_TRUE(receive(client.get(), answer, &from, kWait)) << p->name;
        EXPECT_EQ(outFrame(-7.5f, 500.0f, 0xFFFE, 0b10000011), answer) << p->name;
        EXPECT_EQ(p->bound, from) << p->name << ": answered from the port's own socket";
    }
    EXPECT_TRUE(cycle_->peerKnown2011());
    EXPECT_TRUE(cycle_->peerKnown9350());
}

TEST_F(InterfaceCyclePass, OutputGoesToTheLastSenderAndNowhereBeforeTheFirst) {
    Port& p = port2011();
    Fd a = loopback::udpPeer();
    Fd b = loopback::udpPeer();
    Bytes got;

    // Before the first datagram the transport's frames are discarded.
    for (int i = 0; i < 5; ++i) cycle_->updateHook();
    EXPECT_FALSE(cycle_->peerKnown2011());
    EXPECT_FALSE(receive(a.get(), got, nullptr, kQuiet));

    sendTo(a.get(), p.bound, inFrame(1.0f, 50.0f, 1));
    ASSERT_TRUE(passUntil([&] { return cycle_->peerKnown2011(); }));
    ASSERT_TRUE(receive(a.get(), got, nullptr, kWait));
    drain(a.get());

    // Passes without a datagram still send, to the last sender.
    cycle_->updateHook();
    ASSERT_TRUE(receive(a.get(), got, nullptr, kWait));
    EXPECT_EQ(14u, got.size());

    sendTo(b.get(), p.bound, inFrame(2.0f, 50.0f, 2));
    ASSERT_TRUE(passUntil([&] { return StatusSnapshot::s_data_block.floatRegisterInputs[0] == 2.0f; }));
    drain(a.get());
    drain(b.get());
    cycle_->updateHook();
    EXPECT_TRUE(receive(b.get(), got, nullptr, kWait));
    EXPECT_FALSE(receive(a.get(), got, nullptr, kQuiet));
}

// With nobody to answer, the ports' real-time recipes pack nothing: the
// output registers keep what they held. The first peer's answer still
// carries the robot's state of that pass.
TEST_F(InterfaceCyclePass, WithoutAPeerNothingIsPackedAndTheFirstAnswerIsFresh) {
    Recipe::OneData& floatOut = Recipe::s_system_data[Recipe::kFloatOutputReg];
    constexpr float kUntouched = 99.0f;
    floatOut.store(kUntouched);
    StatusSnapshot::s_data_block.floatRegisterOutputs[0] = -7.5f;
    for (int i = 0; i < 5; ++i) cycle_->updateHook();
    EXPECT_FALSE(cycle_->peerKnown2011());
    EXPECT_FALSE(cycle_->peerKnown9350());
    EXPECT_EQ(kUntouched, floatOut.load<float>());

    for (Port* p : {&port2011(), &port9350()}) {
        Fd client = loopback::udpPeer();
        sendTo(client.get(), p->bound, inFrame(1.0f, 50.0f, 1));
        Bytes answer;
        ASSERT_TRUE(passUntil([&] { return receive(client.get(), answer, nullptr, milliseconds(1)); })) << p->name;
        EXPECT_EQ(outFrame(-7.5f, 0.0f, 0, 0), answer) << p->name;
    }
}

TEST_F(InterfaceCyclePass, EachPortKeepsItsOwnPeer) {
    Fd to2011 = loopback::udpPeer();
    Fd to9350 = loopback::udpPeer();
    Bytes got;
    // Only port 9350 has heard from a peer: 2011 still sends nowhere.
    sendTo(to9350.get(), port9350().bound, inFrame(1.0f, 50.0f, 1));
    ASSERT_TRUE(passUntil([&] { return cycle_->peerKnown9350(); }));
    EXPECT_FALSE(cycle_->peerKnown2011());
    sendTo(to2011.get(), port2011().bound, inFrame(1.0f, 50.0f, 1));
    ASSERT_TRUE(passUntil([&] { return cycle_->peerKnown2011(); }));
    drain(to2011.get());
    drain(to9350.get());

    // One pass without datagrams: each peer gets exactly its port's frame,
    // from that port.
    cycle_->updateHook();
    std::uint16_t from = 0;
    ASSERT_TRUE(receive(to2011.get(), got, &from, kWait));
    EXPECT_EQ(port2011().bound, from);
    EXPECT_FALSE(receive(to2011.get(), got, nullptr, kQuiet));
    ASSERT_TRUE(receive(to9350.get(), got, &from, kWait));
    EXPECT_EQ(port9350().bound, from);
    EXPECT_FALSE(receive(to9350.get(), got, nullptr, kQuiet));
}

// A pass reads a port only when its look at both sockets finds that port
// readable: a datagram waiting on either port, or on both, is taken and
// answered by that one pass, and the other port's peer stays unknown.
TEST_F(InterfaceCyclePass, OnePassTakesWhatWaitsOnEitherPortOrBoth) {
    struct Case {
        const char* name;
        bool to2011;
        bool to9350;
    };
    const Case cases[] = {{"2011 only", true, false}, {"9350 only", false, true}, {"both", true, true}};
    for (const Case& c : cases) {
        cycle_.reset();  // peers known stay known: a fresh component per case
        cycle_ = std::make_unique<InterfaceCycle>("interface_cycle");
        cycle_->setManagement(&transports_, &servers_);
        for (int i = 0; i < 3; ++i) cycle_->updateHook();  // idle passes first

        Fd to2011 = loopback::udpPeer();
        Fd to9350 = loopback::udpPeer();
        const struct {
            bool send;
            Port& port;
            Fd& peer;
        } sides[] = {{c.to2011, port2011(), to2011}, {c.to9350, port9350(), to9350}};
        for (const auto& side : sides) {
            if (!side.send) continue;
            sendTo(side.peer.get(), side.port.bound, inFrame(1.0f, 50.0f, 1));
            pollfd arrived{side.port.listener->getSocket(), POLLIN, 0};
            ASSERT_EQ(1, ::poll(&arrived, 1, static_cast<int>(kWait.count()))) << c.name;
        }

        cycle_->updateHook();
        EXPECT_EQ(c.to2011, cycle_->peerKnown2011()) << c.name;
        EXPECT_EQ(c.to9350, cycle_->peerKnown9350()) << c.name;
        for (const auto& side : sides) {
            Bytes answer;
            std::uint16_t from = 0;
            EXPECT_EQ(side.send, receive(side.peer.get(), answer, &from, side.send ? kWait : kQuiet))
                << c.name << " " << side.port.name;
            if (side.send) { EXPECT_EQ(side.port.bound, from) << c.name; }
        }
    }
}

// Bytes that are no frame of the document never reach the registers; a
// frame that follows them still does.
TEST_F(InterfaceCyclePass, ShortDatagramsAndJunkLeaveTheRegisters) {
    struct Case {
        const char* name;
        Bytes datagram;
    };
    Bytes junk;
    for (std::uint8_t i = 1; i <= 40; ++i) junk.push_back(i);
    const Bytes full = inFrame(9.0f, 50.0f, 9);
    const std::vector<Case> cases = {
        {"frame cut short", Bytes(full.begin(), full.begin() + 5)},
        {"bytes without head", junk},
        {"head without the tail", Bytes{0xAA, 0x55, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0x0E}},
        {"datagram longer than a frame buffer", Bytes(600, 0x01)},
    };
    for (Port* p : {&port2011(), &port9350()}) {
        DataBlock& regs = StatusSnapshot::s_data_block;  // the registers
        regs.floatRegisterInputs[0] = -1.0f;
        regs.wordRegisterInputs[1] = 0xFFFF;
        Fd client = loopback::udpPeer();
        for (const Case& c : cases) {
            sendTo(client.get(), p->bound, c.datagram);
            // The datagram is taken (the port learns its sender) ...
            ASSERT_TRUE(passUntil([&] {
                int waiting = 0;
                return ::ioctl(p->listener->getSocket(), FIONREAD, &waiting) == 0 && waiting == 0;
            })) << p->name << ": " << c.name;
            for (int i = 0; i < 3; ++i) cycle_->updateHook();
            // ... but changes no register.
            EXPECT_FLOAT_EQ(-1.0f, regs.floatRegisterInputs[0]) << p->name << ": " << c.name;
            EXPECT_EQ(0xFFFF, regs.wordRegisterInputs[1]) << p->name << ": " << c.name;
            EXPECT_EQ(0, Recipe::s_system_data[Recipe::kFloatInputReg].updated) << p->name << ": " << c.name;
        }
        sendTo(client.get(), p->bound, full);
        EXPECT_TRUE(passUntil([&] { return regs.floatRegisterInputs[0] == 9.0f; })) << p->name;
        EXPECT_EQ(9, regs.wordRegisterInputs[1]) << p->name;
    }
}

// A datagram longer than a frame buffer is refused whole on both ports: no
// register, no speed, no peer, and nothing of it left in the stream for the
// next datagram to complete. Port 9350 reads datagrams, not a byte stream:
// two datagrams of a frame's length that are no frame each do not make one
// between them. A frame that follows is taken and answered.
TEST_F(InterfaceCyclePass, OverLongAndCutDatagramsChangeNothing) {
    struct Case {
        const char* name;
        std::vector<Bytes> datagrams;
        bool bytePort;  // also on port 2011, which reads its datagrams as one byte stream
        // Port 2011 takes the last datagram (short, no frame) as stream bytes:
        // it learns the sender and answers.
        bool lastTakenBy2011;
    };
    // The refused datagrams carry the speed of the frame that follows them,
    // so that a refused one taken would leave that frame's speed unapplied.
    auto casesFor = [](const Bytes& full) {
        const auto cut = full.begin() + 7;
        auto padded = [](Bytes b, std::size_t to) {
            b.resize(to, 0x00);
            return b;
        };
        Bytes endsInHead(505, 0x00);
        endsInHead.insert(endsInHead.end(), full.begin(), cut);  // bytes 505-511: the frame's start
        Bytes first(6, 0x01);
        first.insert(first.end(), full.begin(), cut);
        Bytes second(cut, full.end());
        second.insert(second.end(), 7, 0x01);
        return std::vector<Case>{
            {"600 bytes that begin with a frame", {padded(full, 600)}, true, false},
            {"600 bytes whose first 512 end in a frame's start, then its rest",
             {padded(endsInHead, 600), Bytes(cut, full.end())}, true, true},
            {"a frame cut across two datagrams of a frame's length", {first, second}, false, false},
        };
    };
    float speed = 60.0f;
    for (Port* p : {&port2011(), &port9350()}) {
        speed += 10.0f;  // beyond the deadband of the last applied speed
        const Bytes full = inFrame(9.0f, speed, 9);
        const std::vector<Case> cases = casesFor(full);
        ASSERT_EQ(full.size(), cases[2].datagrams[0].size());
        ASSERT_EQ(full.size(), cases[2].datagrams[1].size());
        DataBlock& regs = StatusSnapshot::s_data_block;  // the registers
        regs.floatRegisterInputs[0] = -1.0f;
        regs.wordRegisterInputs[1] = 0xFFFF;
        model_.globalSpeed = 50.0;
        Fd client = loopback::udpPeer();
        for (const Case& c : cases) {
            if (p == &port2011() && !c.bytePort) continue;
            for (const Bytes& d : c.datagrams) {
                sendTo(client.get(), p->bound, d);
                ASSERT_TRUE(passUntil([&] {
                    int waiting = 0;
                    return ::ioctl(p->listener->getSocket(), FIONREAD, &waiting) == 0 && waiting == 0;
                })) << p->name << ": " << c.name;
            }
            for (int i = 0; i < 3; ++i) cycle_->updateHook();
            EXPECT_FLOAT_EQ(-1.0f, regs.floatRegisterInputs[0]) << p->name << ": " << c.name;
            EXPECT_EQ(0xFFFF, regs.wordRegisterInputs[1]) << p->name << ": " << c.name;
            EXPECT_DOUBLE_EQ(50.0, model_.globalSpeed) << p->name << ": " << c.name;
            const bool learned = p == &port2011() && c.lastTakenBy2011;
            EXPECT_EQ(learned, p == &port2011() ? cycle_->peerKnown2011() : cycle_->peerKnown9350())
                << p->name << ": " << c.name;
            Bytes got;
            EXPECT_EQ(learned, receive(client.get(), got, nullptr, kQuiet)) << p->name << ": " << c.name;
            drain(client.get());
        }
        sendTo(client.get(), p->bound, full);
        ASSERT_TRUE(passUntil([&] { return regs.floatRegisterInputs[0] == 9.0f; })) << p->name;
        EXPECT_EQ(9, regs.wordRegisterInputs[1]) << p->name;
        EXPECT_DOUBLE_EQ(static_cast<double>(speed), model_.globalSpeed) << p->name;
        Bytes answer;
        EXPECT_TRUE(receive(client.get(), answer, nullptr, kWait)) << p->name;
    }
}

TEST_F(InterfaceCyclePass, PassesWithDatagramsFlowingAllocateNothing) {
    Fd a = loopback::udpPeer();
    Fd b = loopback::udpPeer();
    // First exchange outside the count: both peers known, queues warm.
    sendTo(a.get(), port2011().bound, inFrame(1.0f, 50.0f, 1));
    sendTo(b.get(), port9350().bound, inFrame(1.0f, 50.0f, 1));
    ASSERT_TRUE(passUntil([&] { return cycle_->peerKnown2011() && cycle_->peerKnown9350(); }));
    drain(a.get());
    drain(b.get());

    const Bytes frame = inFrame(3.0f, 60.0f, 3);
    std::uint8_t buffer[600];
    int answers = 0;
    brix::test::ThreadAllocScope scope;
    for (int pass = 0; pass < 40; ++pass) {
        (void)brix::test::sendDatagram(a.get(), port2011().bound, frame.data(), frame.size());
        (void)brix::test::sendDatagram(b.get(), port9350().bound, frame.data(), frame.size());
        cycle_->updateHook();
        for (int fd : {a.get(), b.get()}) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 1000) > 0 && ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) ++answers;
        }
    }
    EXPECT_EQ(0u, scope.count());
    EXPECT_EQ(80, answers);
    EXPECT_FLOAT_EQ(3.0f, StatusSnapshot::s_data_block.floatRegisterInputs[0]);
}

// The bus ports' transports take their frames from the bus cycle; a pass
// only runs their exchange (the tool board's only while its connector is the
// RS485 port).
bool g_tool_selected = false;
bool toolSelected() { return g_tool_selected; }

TEST_F(InterfaceCyclePass, BusPortTransportsRunTheirExchangeInThePass) {
    FlowTransport tool;
    tool.init(64);
    ASSERT_EQ(0, tool.changeRecipe(dir_.file("udp.json").c_str()));
    ASSERT_EQ(0, transports_.rs485()->changeRecipe(dir_.file("udp.json").c_str()));
    struct Case {
        const char* name;
        Transport* transport;
        bool toolPort;
        bool selected;
        bool decoded;
    };
    const std::vector<Case> cases = {
        {"RS485 transport", transports_.rs485().get(), false, false, true},
        {"tool transport while its connector is RS485", &tool, true, true, true},
        {"tool transport while its connector is not RS485", &tool, true, false, false},
    };
    float value = 10.0f;
    for (const Case& c : cases) {
        value += 1.0f;
        cycle_->setToolPort(c.toolPort ? &tool : nullptr, c.toolPort ? &toolSelected : nullptr);
        g_tool_selected = c.selected;
        StatusSnapshot::s_data_block.floatRegisterInputs[0] = 0.0f;
        Recipe::OneBuffer frame;
        const Bytes bytes = inFrame(value, 50.0f, 1);
        std::memcpy(frame.data, bytes.data(), bytes.size());
        frame.len = static_cast<std::int32_t>(bytes.size());
        c.transport->push(frame);
        cycle_->updateHook();
        EXPECT_EQ(c.decoded ? value : 0.0f, StatusSnapshot::s_data_block.floatRegisterInputs[0]) << c.name;
        // The frame the exchange built waits for the bus cycle.
        Recipe::OneBuffer out;
        EXPECT_EQ(c.decoded, c.transport->get(&out)) << c.name;
        while (c.transport->get(&out)) {
        }
    }
    cycle_->setToolPort(nullptr, nullptr);
}

// Script connections carry frames both ways: a frame the peer sends is
// decoded in the pass that reads it, and the connection takes the answer.
TEST_F(InterfaceCyclePass, ScriptConnectionsCarryFramesBothWays) {
    enum class Kind { Server, TcpClient };
    struct Case {
        const char* name;
        Kind kind;
    };
    const std::vector<Case> cases = {{"script TCP server", Kind::Server}, {"script TCP client", Kind::TcpClient}};
    servers_.init();
    float value = 20.0f;
    for (const Case& c : cases) {
        value += 1.0f;
        Fd peer;
        Fd listener;
        std::function<bool()> connected;
        std::shared_ptr<FlowTransport> transport;
        if (c.kind == Kind::Server) {
            const std::uint16_t port = loopback::freePort();
            ASSERT_TRUE(servers_.createServerSocket("frames", port)) << c.name;
            int index = -1;
            TCPServerNode* node = servers_.findServerSocket("frames", index);
            ASSERT_NE(nullptr, node) << c.name;
            ASSERT_TRUE(loopback::waitFor([&] { return node->isListening(); }, kWait)) << c.name;
            peer = loopback::connectTo(port);
            connected = [node] { return node->isConnected(); };
            ASSERT_TRUE(loopback::waitFor(connected, kWait)) << c.name;
            transport = node->getFlowTransport();
        } else {
            listener = loopback::listenOn(0);
            ASSERT_TRUE(transports_.createSocket("frames", "127.0.0.1", portOf(listener.get()), true)) << c.name;
            peer = loopback::acceptWithin(listener.get(), kWait);
            int index = -1;
            TransportManagement::SocketNode* node = transports_.findSocket("frames", index);
            ASSERT_NE(nullptr, node) << c.name;
            connected = [node] { return node->isConnected(); };
            ASSERT_TRUE(loopback::waitFor(connected, kWait)) << c.name;
            transport = node->getFlowTransport();
        }
        ASSERT_GE(peer.get(), 0) << c.name;
        ASSERT_TRUE(transport) << c.name;
        ASSERT_EQ(0, transport->changeRecipe(dir_.file("udp.json").c_str())) << c.name;
        StatusSnapshot::s_data_block.floatRegisterOutputs[0] = value;
        const Bytes frame = inFrame(value, 50.0f, 1);
        ASSERT_EQ(static_cast<ssize_t>(frame.size()), ::send(peer.get(), frame.data(), frame.size(), 0)) << c.name;
        EXPECT_TRUE(passUntil([&] { return StatusSnapshot::s_data_block.floatRegisterInputs[0] == value; })) << c.name;
        EXPECT_TRUE(connected()) << c.name;
        // Every pass answers: the stream holds whole out frames, the first
        // with the value set before.
        std::string answer;
        ASSERT_GT(loopback::receiveWithin(peer.get(), answer, kWait), 0) << c.name;
        ASSERT_GE(answer.size(), 14u) << c.name;
        const Bytes first(answer.begin(), answer.begin() + 14);
        EXPECT_EQ(outFrame(value, 0.0f, 0, 0), first) << c.name;
        if (c.kind == Kind::Server)
            servers_.closeServerSocket("frames");
        else
            transports_.closeSocket("frames");
    }
}

// ---------------------------------------------------------------------------
// Connection marks of script clients and servers

TEST_F(InterfaceCyclePass, EmptyDatagramMarksAUdpScriptClientNotConnected) {
    Fd peer = loopback::udpPeer();
    ASSERT_TRUE(transports_.createSocket("udp-client", "127.0.0.1", portOf(peer.get()), false));
    int index = -1;
    TransportManagement::SocketNode* node = transports_.findSocket("udp-client", index);
    ASSERT_NE(nullptr, node);
    ASSERT_TRUE(loopback::waitFor([&] { return node->isConnected(); }, kWait));
    // With a real-time recipe the client sends every pass: the peer learns
    // the client's port from its frames.
    ASSERT_EQ(0, node->getFlowTransport()->changeRecipe(dir_.file("udp.json").c_str()));
    cycle_->updateHook();
    Bytes got;
    std::uint16_t nodePort = 0;
    ASSERT_TRUE(receive(peer.get(), got, &nodePort, kWait));
    EXPECT_EQ(14u, got.size());

    // Nothing waiting: still connected.
    cycle_->updateHook();
    EXPECT_TRUE(node->isConnected());
    sendTo(peer.get(), nodePort, Bytes{});
    EXPECT_TRUE(passUntil([&] { return !node->isConnected(); }));
}

// A UDP client that names its server's host takes that server's datagrams
// alone: a stranger that learned the client's port can neither feed it a
// frame, nor take its answers, nor end it with an empty datagram.
TEST_F(InterfaceCyclePass, AUdpScriptClientTakesOnlyItsServersDatagrams) {
    Fd server = loopback::udpPeer();
    Fd stranger = loopback::udpPeer();
    ASSERT_TRUE(transports_.createSocket("udp-client", "127.0.0.1", portOf(server.get()), false));
    int index = -1;
    TransportManagement::SocketNode* node = transports_.findSocket("udp-client", index);
    ASSERT_NE(nullptr, node);
    ASSERT_TRUE(loopback::waitFor([&] { return node->isConnected(); }, kWait));
    ASSERT_EQ(0, node->getFlowTransport()->changeRecipe(dir_.file("udp.json").c_str()));
    cycle_->updateHook();
    Bytes got;
    std::uint16_t nodePort = 0;
    ASSERT_TRUE(receive(server.get(), got, &nodePort, kWait));
    ASSERT_EQ(14u, got.size());

    struct Case {
        const char* name;
        Bytes datagram;
    };
    const std::vector<Case> cases = {
        {"a stranger's frame", inFrame(7.0f, 50.0f, 1)},
        {"a stranger's empty datagram", Bytes{}},
    };
    for (const Case& c : cases) {
        drain(server.get());
        sendTo(stranger.get(), nodePort, c.datagram);
        std::this_thread::sleep_for(kQuiet);
        for (int i = 0; i < 5; ++i) cycle_->updateHook();
        EXPECT_TRUE(node->isConnected()) << c.name;
        EXPECT_EQ(0.0f, StatusSnapshot::s_data_block.floatRegisterInputs[0]) << c.name;
        EXPECT_FALSE(receive(stranger.get(), got, nullptr, kQuiet)) << c.name << ": the stranger got an answer";
        EXPECT_TRUE(receive(server.get(), got, nullptr, kWait)) << c.name << ": the server got no answer";
    }
    // The server's own frame is still taken.
    sendTo(server.get(), nodePort, inFrame(9.0f, 50.0f, 1));
    EXPECT_TRUE(passUntil([&] { return StatusSnapshot::s_data_block.floatRegisterInputs[0] == 9.0f; }));
}

TEST_F(InterfaceCyclePass, ClosedTcpScriptClientIsMarkedNotConnected) {
    Fd listener = loopback::listenOn(0);
    ASSERT_GE(listener.get(), 0);
    ASSERT_TRUE(transports_.createSocket("tcp-client", "127.0.0.1", portOf(listener.get()), true));
    Fd accepted = loopback::acceptWithin(listener.get(), kWait);
    ASSERT_GE(accepted.get(), 0);
    int index = -1;
    TransportManagement::SocketNode* node = transports_.findSocket("tcp-client", index);
    ASSERT_NE(nullptr, node);
    ASSERT_TRUE(loopback::waitFor([&] { return node->isConnected(); }, kWait));
    cycle_->updateHook();
    EXPECT_TRUE(node->isConnected());
    accepted.reset();
    EXPECT_TRUE(passUntil([&] { return !node->isConnected(); }));
}

// Frames a program queued for a script server's client go with that
// client: the next one to connect receives only what is written for it.
TEST_F(InterfaceCyclePass, AScriptServersNextClientGetsNoneOfTheLastOnesFrames) {
    enum class End { Dropped, Closed };
    struct Case {
        const char* name;
        End end;
    };
    const std::vector<Case> cases = {
        {"dropped by the disconnect request", End::Dropped},
        {"closed by the peer with frames still queued", End::Closed},
    };
    servers_.init();
    int n = 0;
    for (const Case& c : cases) {
        const std::string name = "handover-" + std::to_string(n++);
        const std::uint16_t port = loopback::freePort();
        ASSERT_TRUE(servers_.createServerSocket(name, port)) << c.name;
        int index = -1;
        TCPServerNode* node = servers_.findServerSocket(name, index);
        ASSERT_NE(nullptr, node) << c.name;
        ASSERT_TRUE(loopback::waitFor([&] { return node->isListening(); }, kWait)) << c.name;
        Fd first = loopback::connectTo(port);
        ASSERT_GE(first.get(), 0) << c.name;
        ASSERT_TRUE(loopback::waitFor([&] { return node->isConnected(); }, kWait)) << c.name;
        const std::shared_ptr<FlowTransport> transport = node->getFlowTransport();
        ASSERT_TRUE(transport) << c.name;
        // Five frames of 256 bytes: a pass sends one.
        const std::string forFirst(5 * 256, 'a');
        ASSERT_EQ(0, transport->writeRawData(reinterpret_cast<const std::uint8_t*>(forFirst.data()),
                                             static_cast<int>(forFirst.size())))
            << c.name;
        if (c.end == End::Dropped) {
            node->closeClientConnection();
        } else {
            first.reset();
            ASSERT_TRUE(passUntil([&] { return !node->isConnected(); })) << c.name;
        }
        Fd second = loopback::connectTo(port);
        ASSERT_GE(second.get(), 0) << c.name;
        ASSERT_TRUE(loopback::waitFor([&] { return node->isConnected(); }, kWait)) << c.name;
        const std::string forSecond = "for the second";
        ASSERT_EQ(0, transport->writeRawData(reinterpret_cast<const std::uint8_t*>(forSecond.data()),
                                             static_cast<int>(forSecond.size())))
            << c.name;
        std::string received;
        const auto take = [&] {
            std::string chunk;
            while (loopback::receiveWithin(second.get(), chunk, milliseconds(0)) > 0) received += chunk;
        };
        EXPECT_TRUE(passUntil([&] {
            take();
            return received.size() >= forSecond.size();
        })) << c.name;
        for (int i = 0; i < 10; ++i) cycle_->updateHook();
        std::this_thread::sleep_for(kQuiet);
        take();
        EXPECT_EQ(forSecond, received.substr(0, 40)) << c.name << " (" << received.size() << " bytes)";
        servers_.closeServerSocket(name);
    }
}

TEST_F(InterfaceCyclePass, ScriptServerKeepsItsClientOnlyWhileNothingFailed) {
    enum class End { None, Close, Reset };
    struct Case {
        const char* name;
        End end;
        bool connectedAfter;
    };
    const std::vector<Case> cases = {
        {"nothing waiting (EAGAIN) keeps it", End::None, true},
        {"a read of 0 bytes clears it", End::Close, false},
        {"a failed read (reset) clears it", End::Reset, false},
    };
    servers_.init();
    int n = 0;
    for (const Case& c : cases) {
        const std::string name = "server-" + std::to_string(n++);
        const std::uint16_t port = loopback::freePort();
        ASSERT_TRUE(servers_.createServerSocket(name, port)) << c.name;
        int index = -1;
        TCPServerNode* node = servers_.findServerSocket(name, index);
        ASSERT_NE(nullptr, node) << c.name;
        ASSERT_TRUE(loopback::waitFor([&] { return node->isListening(); }, kWait)) << c.name;
        Fd client = loopback::connectTo(port);
        ASSERT_GE(client.get(), 0) << c.name;
        ASSERT_TRUE(loopback::waitFor([&] { return node->isConnected(); }, kWait)) << c.name;
        if (c.end == End::Reset) {
            const linger hard{1, 0};  // close with a reset
            ::setsockopt(client.get(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        }
        if (c.end != End::None) client.reset();
        if (c.connectedAfter) {
            for (int i = 0; i < 5; ++i) cycle_->updateHook();
            EXPECT_TRUE(node->isConnected()) << c.name;
        } else {
            EXPECT_TRUE(passUntil([&] { return !node->isConnected(); })) << c.name;
        }
        servers_.closeServerSocket(name);
    }
}

}  // namespace
}  // namespace rc::control
