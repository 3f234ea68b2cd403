// The EtherNet/IP adapter on the wire, end to end on the simulated arm: the
// controller runs in a network namespace of the test's own whose veth link
// ("brixl0", 10.77.0.1) the system settings name as the EtherNet/IP
// interface (util/system.json "ethernet", no hardware document), so the
// start-up brings the adapter up there. st-ethernet-ip's class-1 scanner
// (peers/eip_scanner.js, node) in the peer namespace opens the exclusive
// owner connection by Forward_Open on TCP 44818 and exchanges cyclic I/O on
// UDP 2222 at 10 ms: the produced status bytes follow a move the web
// channel asks for, the command bytes it writes reach a register and the
// speed override; when the scanner goes silent the connection times out
// (s_eip_state 1, which the adapter's next pass turns into 0 while not
// connected), and a new scanner connects again with a listen-only
// connection beside its owner. The project stops the program when the
// connection is lost (reaction 2): an owner that falls silent during a slow
// move, beside a stranger's input-only connection that stays open, ends the
// move short of its target (peers/eip_owner_lost_client.py).
// tshark dissects what the adapter sends.
//
// The scanner runs on wall time, as does the adapter's stack; the arm and
// the status publisher on the controller's simulated clock, at wall pace
// (real-time factor 1, PeerPace) from the first scanner on: the scanner's
// exchanges take their wall seconds whatever the controller does, and at
// factor 0 the controller would simulate flat out beside them, a core's
// worth of idle ticks that prove nothing. The start-up and the arm's
// power-on, which wait on no scanner, run at factor 0.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AppendedLines.h"
#include "EndToEndSupport.h"
#include "SuiteRunTest.h"
#include "NetnsLink.h"
#include "ProfinetPeer.h"
#include "ThreadCpu.h"
#include "TsharkCapture.h"
#include "control/base/GlobalValue.h"
#include "control/channels/ethernetip/EthernetControl.h"
#include "control/channels/ethernetip/cip/CipStack.h"
#include "control/model/StatusSnapshot.h"
#include "control/task/RobotService.h"
#include "control/task/Task.h"
#include "common/JsonParse.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using namespace e2e;

constexpr auto kReadyLimit = std::chrono::seconds(50);
constexpr auto kTaskLimit = std::chrono::seconds(60);
constexpr auto kWireLimit = std::chrono::seconds(60);
// The owner's exchange, in wall seconds (the scanner's own clock).
constexpr int kOwnerSeconds = 60;
constexpr int kPairSeconds = 10;
// The figures' runs: a scanner's seconds, and the span measured once it
// has connected. Nothing asserts on the figures, and what the runs assert
// (the scanner's clean end, the time-out after it) holds at any length.
constexpr int kFigureScannerSeconds = 9;
constexpr int kFigureSpanSeconds = 4;

brix::test::NetnsLink* g_link = nullptr;

void prepareHome(const std::string& home) {
    ASSERT_TRUE(editSystemSettings(home, [](rapidjson::Document& doc, rapidjson::Document::AllocatorType&) {
        enableFieldbus(doc, "ethernet", g_link->localInterface());
        return true;
    }));
    ASSERT_TRUE(stopOnLostConnection(home, "ethernet_setting"));
}

float snapshotJoint(std::size_t j) {
    std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
    return StatusSnapshot::s_data_block.joints[j].position;
}

std::uint16_t wordRegisterInput(std::size_t k) {
    std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
    return StatusSnapshot::s_data_block.wordRegisterInputs[k];
}

// One line of the scanner's log.
struct ScannerLine {
    bool event = false;
    std::string name;  // the event's
    long t = 0;
    long packets = 0;
    std::vector<bool> connected;
    std::vector<std::vector<std::uint8_t>> input;
};

// The line into `l`; false when it does not read as an object.
bool readScannerLine(const std::string& line, ScannerLine& l) {
    rapidjson::Document d;
    if (!v::common::parseJson(d, line.data(), line.size()) || !d.IsObject()) return false;
    if (d.HasMember("event")) {
        l.event = true;
        l.name = d["event"].GetString();
    }
    if (d.HasMember("t")) l.t = d["t"].GetInt64();
    if (d.HasMember("packets")) l.packets = d["packets"].GetInt64();
    if (d.HasMember("conns")) {
        for (const auto& c : d["conns"].GetArray()) {
            l.connected.push_back(c["connected"].GetBool());
            const std::string hex = c["input"].GetString();
            std::vector<std::uint8_t> bytes;
            for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
                bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
            l.input.push_back(bytes);
        }
    }
    return true;
}

// Joint j of the produced assembly as the scanner holds it: a float in
// the host's (little-endian) order at 16 + 4 j, the adapter's byte order 0.
// NaN before the scanner has logged that connection.
float producedJoint(const ScannerLine& line, std::size_t connection, std::size_t j) {
    if (connection >= line.input.size()) return std::nanf("");
    const std::vector<std::uint8_t>& input = line.input[connection];
    if (input.size() < 16 + 4 * (j + 1)) return std::nanf("");
    float v;
    std::memcpy(&v, input.data() + 16 + 4 * j, sizeof v);
    return v;
}

// The scanner in the peer namespace, on a thread of its own.
class Scanner {
public:
    Scanner(const std::string& mode, int seconds, int rpiMs = 10)
        : log_(::testing::TempDir() + "/eip_scanner_" + std::to_string(getpid()) + "_" + mode + ".log"), read_(log_) {
        const std::string script = std::string(BRIX_SOURCE_DIR) + "/rc/src/control/startup/test/peers/eip_scanner.js";
        const std::string command = "env NODE_PATH=" + std::string(BRIX_SOURCE_DIR) +
                                    "/testsupport/peers/eip/node_modules node " + script + " " + g_link->localIp() +
                                    " " + g_link->peerIp() + " " + std::to_string(seconds) + " " + mode + " " + log_ +
                                    " " + std::to_string(rpiMs) + " > " + log_ + ".out 2>&1";
        runner_ = std::thread([this, command] {
            status_ = std::system(g_link->inPeer(command).c_str());
            done_ = true;
        });
    }
    ~Scanner() {
        if (runner_.joinable()) runner_.join();
        std::remove(log_.c_str());
        std::remove((log_ + ".out").c_str());
    }
    bool done() const { return done_.load(); }
    int wait() {
        if (runner_.joinable()) runner_.join();
        return status_;
    }
    // Every line the scanner has logged so far (read on from the last call).
    const std::vector<ScannerLine>& lines() const {
        for (const std::string& line : read_.take()) {
            ScannerLine l;
            if (readScannerLine(line, l)) lines_.push_back(std::move(l));
        }
        return lines_;
    }
    std::string output() const { return brix::test::readText(log_ + ".out"); }
    // The newest periodic line.
    ScannerLine last() const {
        const std::vector<ScannerLine>& all = lines();
        for (auto it = all.rbegin(); it != all.rend(); ++it)
            if (!it->event) return *it;
        return ScannerLine{};
    }

private:
    std::string log_;
    mutable brix::test::AppendedLines read_;
    mutable std::vector<ScannerLine> lines_;
    std::thread runner_;
    std::atomic<bool> done_{false};
    int status_ = -1;
};

// peers/eip_owner_lost_client.py in the peer namespace, on a thread of its
// own: an owner and a stranger's input-only connection beside it, each step
// on a file of the control folder ("silent", "close", "end"; "quit" ends it
// at once).
class OwnerLostPeer {
public:
    explicit OwnerLostPeer(const std::string& stranger)
        : control_(::testing::TempDir() + "/eip_owner_lost_" + std::to_string(getpid())) {
        std::filesystem::remove_all(control_);
        std::filesystem::create_directories(control_);
        const std::string command = "python3 " + std::string(BRIX_SOURCE_DIR) +
                                    "/rc/src/control/startup/test/peers/eip_owner_lost_client.py " +
                                    g_link->localIp() + " " + g_link->peerIp() + " " + stranger + " " + control_ +
                                    " > " + control_ + "/peer.log 2>&1";
        runner_ = std::thread([this, command] {
            status_ = std::system(g_link->inPeer(command).c_str());
            done_ = true;
        });
    }
    ~OwnerLostPeer() {
        touch("quit");
        if (runner_.joinable()) runner_.join();
        std::filesystem::remove_all(control_);
    }
    void touch(const char* name) const { brix::test::writeText(control_ + "/" + name, ""); }
    std::string log() const { return brix::test::readText(control_ + "/peer.log"); }
    // The log holds `text`.
    bool logged(const std::string& text) const { return log().find(text) != std::string::npos; }
    bool done() const { return done_.load(); }
    int wait() {
        if (runner_.joinable()) runner_.join();
        return status_;
    }

private:
    std::string control_;
    std::thread runner_;
    std::atomic<bool> done_{false};
    int status_ = -1;
};

class EthernetIpWireEndToEndTest : public SuiteRunTest<EthernetIpWireEndToEndTest> {
protected:
    static void SetUpTestSuite() {
        g_link = new brix::test::NetnsLink();
        if (!g_link->available()) return;
        startRun("brix-eip-wire", prepareHome, kReadyLimit);
    }
    static void TearDownTestSuite() {
        recorder_.reset();
        stopRun();
        delete g_link;
        g_link = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(g_link->available()) << g_link->reason();
        SuiteRunTest::SetUp();
    }

    static int submitByName(const char* name, const std::string& request = std::string()) {
        return e2e::submitByName(name, request, kTaskLimit);
    }
    static bool armReady() {
        return armEnabledOnce(recorder_, [](const char* n) { return submitByName(n); });
    }
    // The adapter is up on the link's address.
    static bool adapterUp() {
        return waitUntilWall(
            [] {
                return EthernetControl::getInstance()->running() &&
                       cip::GetNetworkInterface().ip == (10u << 24 | 77u << 16 | 0u << 8 | 1u);
            },
            std::chrono::milliseconds(30000));
    }
    // Until the connection has ended and the state settled: the state. A
    // time-out sets state 1, which the adapter's next pass (the connection
    // manager served) turns into 0 while it stays not connected; a close
    // leaves 2. Whether state 1 itself was seen goes to the record: a
    // loaded machine may not run this thread within the 5 ms it lasts.
    static int stateAfterSilence() {
        bool seen = false;
        const auto settled = [] {
            return !EthernetControl::s_is_connected.load() && cip::NetworkConnectionCount() == 0 &&
                   EthernetControl::s_eip_state.load() != EthernetControl::kTimedOut;
        };
        const auto end = std::chrono::steady_clock::now() + kWireLimit;
        while (std::chrono::steady_clock::now() < end) {
            seen = seen || EthernetControl::s_eip_state.load() == EthernetControl::kTimedOut;
            if (settled()) break;
            // Well inside the 5 ms state 1 lasts, without a core spent on it.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        std::printf("time-out state 1 %s\n", seen ? "seen" : "not seen by the test's thread");
        return settled() ? EthernetControl::s_eip_state.load() : -1;
    }

    static std::unique_ptr<Recorder> recorder_;
    // The web channel's moves need its heartbeat.
    UiHeartbeat heartbeat_;
};

std::unique_ptr<Recorder> EthernetIpWireEndToEndTest::recorder_;

TEST_F(EthernetIpWireEndToEndTest, AScannerExchangesCyclicIoWithTheArmTimesOutAndConnectsAgain) {
    ASSERT_TRUE(adapterUp()) << "the adapter did not come up on " << g_link->localInterface();
    ASSERT_TRUE(armReady()) << armStates();
    EXPECT_EQ(EthernetControl::s_eip_state.load(), EthernetControl::kClosed);
    const PeerPace pace;

    // ---- the exclusive owner at 10 ms ----
    Scanner owner("owner", kOwnerSeconds);
    ASSERT_TRUE(waitUntilWall([] { return EthernetControl::s_is_connected.load(); }, kWireLimit)) << owner.output();
    EXPECT_EQ(EthernetControl::s_eip_state.load(), EthernetControl::kOpen);
    EXPECT_EQ(cip::NetworkConnectionCount(), 1);
    // The command bytes reach word register input 1.
    EXPECT_TRUE(waitUntilWall([] { return wordRegisterInput(0) == 0x1234; }, kWireLimit));

    // The status bytes follow a move the web channel asks for.
    const float before = snapshotJoint(0);
    ASSERT_TRUE(waitUntilWall([&] { return std::fabs(producedJoint(owner.last(), 0, 0) - before) < 1e-4f; },
                              kWireLimit))
        << "the scanner's joint 1 " << producedJoint(owner.last(), 0, 0) << " rad, the arm's " << before;
    Joints target = commandAtRest(*recorder_, std::chrono::milliseconds(2000));
    target[0] += 30 * v::mbl::deg2rad;
    ASSERT_EQ(submitByName("movej", jointRequest(target, 50)), Task::Finished) << describe(drainErrors());
    commandAtRest(*recorder_, std::chrono::milliseconds(2000));
    const float after = snapshotJoint(0);
    EXPECT_NEAR(after, target[0], 1e-3) << describe(drainErrors());
    EXPECT_TRUE(waitUntilWall([&] { return std::fabs(producedJoint(owner.last(), 0, 0) - after) < 1e-4f; },
                              kWireLimit))
        << "the scanner's joint 1 " << producedJoint(owner.last(), 0, 0) << " rad, the arm's " << after;
    EXPECT_TRUE(EthernetControl::s_is_connected.load());

    // The scanner goes silent at its end: the connection times out.
    ASSERT_EQ(owner.wait(), 0) << owner.output();
    EXPECT_EQ(stateAfterSilence(), EthernetControl::kOpen);
    EXPECT_FALSE(EthernetControl::s_is_connected.load());
    EXPECT_EQ(cip::NetworkConnectionCount(), 0);
    const std::vector<ScannerLine> lines = owner.lines();
    ASSERT_FALSE(lines.empty());
    long packets = 0;
    long span = 0;
    for (const ScannerLine& l : lines) {
        if (l.event && l.name == "end") packets = l.packets, span = l.t;
    }
    // T->O at 10 ms over the run, on wall time; a loaded machine loses
    // passes but never sends more than the schedule.
    std::printf("T->O packets at the scanner: %ld in %.1f s (%.1f per s)\n", packets, span / 1000.0,
                span > 0 ? packets * 1000.0 / span : 0.0);
    EXPECT_GE(packets, kOwnerSeconds * 100 / 4);
    EXPECT_LE(packets, kOwnerSeconds * 100 + 100);

    // ---- a new scanner: its owner and a listen-only connection beside ----
    // tshark on the link for the span: what the adapter sends must dissect
    // without a malformed or expert-warning frame.
    brix::test::TsharkCapture capture(g_link->localInterface(),
                                      ::testing::TempDir() + "/eip_wire_" + std::to_string(getpid()) + ".pcapng");
    Scanner pair("pair", kPairSeconds);
    ASSERT_TRUE(waitUntilWall(
        [&] {
            const ScannerLine l = pair.last();
            return l.connected.size() == 2 && l.connected[0] && l.connected[1];
        },
        kWireLimit))
        << pair.output();
    EXPECT_EQ(cip::NetworkConnectionCount(), 2);
    EXPECT_TRUE(EthernetControl::s_is_connected.load());
    const ScannerLine both = pair.last();
    // Both receive the same produced assembly (the status block's first
    // bytes and joint 1).
    EXPECT_NEAR(producedJoint(both, 1, 0), after, 1e-4);
    EXPECT_NEAR(producedJoint(both, 0, 0), after, 1e-4);
    ASSERT_EQ(pair.wait(), 0) << pair.output();
    EXPECT_EQ(stateAfterSilence(), EthernetControl::kOpen);
    capture.stop();
    const std::string from = "ip.src == " + g_link->localIp();
    EXPECT_GT(capture.count("cipio && " + from), 100);
    // The Forward_Opens and the adapter's replies with their intervals.
    const std::string explicitMessage = "enip.command == 0x006f && ";
    EXPECT_EQ(capture.count(explicitMessage + "cip.cm.otrpi && ip.dst == " + g_link->localIp()), 2);
    EXPECT_EQ(capture.count(explicitMessage + "cip.cm.otapi && " + from), 2);
    EXPECT_EQ(capture.findings(from, 800), "");

    // Figures for the record (printed, never asserted): the adapter's
    // thread, and the process, with one owner connection at an RPI of 10 ms
    // and of 8 ms (the scanner's shortest: st-ethernet-ip refuses an RPI
    // under 8 ms), over a few seconds of wall time.
    for (const int rpi : {10, 8}) {
        Scanner load("owner", kFigureScannerSeconds, rpi);
        const bool connected = waitUntilWall(
            [&] {
                const ScannerLine l = load.last();
                return !l.connected.empty() && l.connected[0];
            },
            kWireLimit);
        if (connected) {
            const brix::test::ThreadCpu cpu0 = brix::test::threadCpuByName();
            const auto t0 = std::chrono::steady_clock::now();
            std::this_thread::sleep_for(std::chrono::seconds(kFigureSpanSeconds));
            const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            const brix::test::ThreadCpu cpu1 = brix::test::threadCpuByName();
            std::printf("[ figure   ] EtherNet/IP I/O at an RPI of %d ms: %.1f s wall; CPU \"eip_adapter\" %.2f %%, "
                        "process %.1f %%; the busiest threads by name: %s\n",
                        rpi, wall, brix::test::threadCpuPercent(cpu0, cpu1, "eip_adapter", wall),
                        brix::test::threadCpuPercent(cpu0, cpu1, "*", wall),
                        brix::test::busiestThreads(cpu0, cpu1, wall).c_str());
        } else {
            std::printf("[ figure   ] EtherNet/IP I/O at an RPI of %d ms: the scanner did not connect\n%s\n", rpi,
                        load.output().substr(0, 2000).c_str());
        }
        ASSERT_EQ(load.wait(), 0) << load.output();
        long packets = 0;
        long span = 0;
        for (const ScannerLine& l : load.lines())
            if (l.event && l.name == "end") packets = l.packets, span = l.t;
        std::printf("[ figure   ] EtherNet/IP I/O at an RPI of %d ms: T->O packets at the scanner %.1f per s\n", rpi,
                    span > 0 ? static_cast<double>(packets) * 1000.0 / static_cast<double>(span) : 0.0);
        EXPECT_EQ(stateAfterSilence(), EthernetControl::kOpen);
    }
}

// A stranger on the network opens an input-only connection beside the
// owner's, with the longest time-out there is, and keeps it: when the owner
// falls silent during a slow move its loss still reads as the loss, and
// the project's reaction stops the move short of its target. The
// stranger's connection stays served until it closes it, and a new owner
// connects again.
TEST_F(EthernetIpWireEndToEndTest, AStrangersInputOnlyConnectionHidesNotTheOwnersLoss) {
    ASSERT_TRUE(adapterUp()) << "the adapter did not come up on " << g_link->localInterface();
    ASSERT_TRUE(armReady()) << armStates();
    const PeerPace pace;
    const std::string stranger = "10.77.0.3";
    ASSERT_EQ(std::system(g_link->inPeer("ip addr replace " + stranger + "/24 dev " + g_link->peerInterface()).c_str()),
              0);
    OwnerLostPeer peer(stranger);
    ASSERT_TRUE(waitUntilWall([&] { return peer.logged(R"("event": "stranger")"); }, kWireLimit)) << peer.log();
    EXPECT_TRUE(peer.logged(R"({"general": 0, "extended": 0, "event": "stranger"})")) << peer.log();
    ASSERT_TRUE(waitUntilWall([] { return cip::NetworkConnectionCount() == 2; }, kWireLimit))
        << peer.log();
    ASSERT_TRUE(EthernetControl::s_is_connected.load());
    EXPECT_TRUE(waitUntilWall([] { return wordRegisterInput(0) == 0x4C4F; }, kWireLimit));

    // The owner falls silent during a slow move.
    const Joints from = commandAtRest(*recorder_, std::chrono::milliseconds(2000));
    Joints far = from;
    far[0] -= 60 * v::mbl::deg2rad;
    auto task = taskByName("movej", jointRequest(far, 5));
    ASSERT_TRUE(task);
    ASSERT_EQ(RobotService::call(task, Task::WebUI, -1, -1), 0);
    ASSERT_TRUE(waitUntil([&] { return recorder_->last().command[0] < from[0] - 2 * v::mbl::deg2rad; },
                          std::chrono::milliseconds(10000)))
        << "the move did not start";
    peer.touch("silent");
    ASSERT_TRUE(waitUntilWall([] { return !EthernetControl::s_is_connected.load(); }, kWireLimit))
        << "the stranger's input-only connection hides the owner's loss";
    EXPECT_NE(waitEnd(task, std::chrono::duration_cast<std::chrono::milliseconds>(kTaskLimit)), -1)
        << describe(drainErrors());
    const Joints rest = commandAtRest(*recorder_, std::chrono::milliseconds(3000));
    EXPECT_GT(rest[0], far[0] + 10 * v::mbl::deg2rad) << "the arm went on to the target";
    EXPECT_LT(rest[0], from[0] - 2 * v::mbl::deg2rad);
    // Only the owner's connection ended: the stranger's is still served.
    EXPECT_EQ(cip::NetworkConnectionCount(), 1);
    EXPECT_FALSE(EthernetControl::s_is_connected.load());

    // The stranger closes its connection; a new owner connects again.
    peer.touch("close");
    ASSERT_TRUE(waitUntilWall([&] { return peer.logged(R"("event": "owner again")"); }, kWireLimit)) << peer.log();
    EXPECT_TRUE(peer.logged(R"({"status": [0, 0], "event": "stranger closed"})")) << peer.log();
    EXPECT_TRUE(peer.logged(R"({"general": 0, "extended": 0, "event": "owner again"})")) << peer.log();
    EXPECT_TRUE(waitUntilWall([] { return EthernetControl::s_is_connected.load(); }, kWireLimit));
    EXPECT_EQ(cip::NetworkConnectionCount(), 1);
    peer.touch("end");
    ASSERT_TRUE(waitUntilWall([&] { return peer.done(); }, kWireLimit));
    EXPECT_EQ(peer.wait(), 0) << peer.log();
    EXPECT_TRUE(peer.logged(R"({"status": [0, 0], "event": "owner closed"})")) << peer.log();
    EXPECT_EQ(stateAfterSilence(), EthernetControl::kClosed);
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
