// The device's cyclic frames and alarm channel on a real link: the device
// (ProfinetSlave with its own threads, 1 ms tick, 11 ms exchange) runs on
// brixl0 in a private network namespace; the IO controller's cyclic and
// alarm side is scapy in the peer namespace (peers/rt_controller.py), its
// capture is checked again with tshark. The AR is set up as a connect of
// the device's 13-slot plan sets it up: the simulated controller queues
// the connect (plugs, parameterisation end, application ready), and the
// test hands the cyclic side the AR's frame layout, written out here from
// the module table.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AllocCounter.h"
#include "NetnsLink.h"
#include "PythonPeers.h"
#include "TsharkCapture.h"
#include "TempDir.h"
#include "control/base/StringShellHelpers.h"
#include "control/info/ProfinetImage.h"
#include "control/channels/profinet/ProfinetSlave.h"
#include "control/channels/profinet/SrciTelegramBuffers.h"
#include "control/channels/profinet/pnet/Pnet.h"
#include "control/channels/profinet/pnet/PnetCyclic.h"
#include "control/channels/profinet/pnet/PnetWire.h"
#include "control/channels/profinet/pnet/SimIoController.h"
#include "control/channels/profinet/test/PnetFrameLayout.h"
#include "rtt/Clock.h"

namespace rc::control {
namespace {

using pnet::SimIoController;
using namespace pnet::test;

std::vector<SimIoController::Plug> fullPlan() {
    std::vector<SimIoController::Plug> plan;
    for (std::uint16_t sub : kDapSubslots) plan.push_back({0, sub, 0x0001, sub});
    for (const Row& r : kRows) plan.push_back({r.slot, 1, r.module, 1});
    return plan;
}

std::vector<std::uint8_t> pattern(std::size_t n, std::uint8_t seed) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(seed + 7 * i);
    return v;
}

// A command's standard output and exit status.
struct Outcome {
    int status = -1;
    std::string output;
};
Outcome runCommand(const std::string& command, bool withErrors = true) {
    Outcome r;
    r.status = rc::control::runProgram({"/bin/sh", "-c", command + (withErrors ? " 2>&1" : " 2>/dev/null")}, r.output);
    return r;
}

// The value of a "key=value" line of the peer, or "".
std::string valueOf(const std::string& output, const std::string& key) {
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line))
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    return "";
}

double processCpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

class PnetCyclicWire : public ::testing::Test {
protected:
    // One link, with the route, and one peer server for the suite: each
    // case starts a device of its own on the link, and each of its peers is
    // a fork of a process that imported scapy once.
    static void SetUpTestSuite() {
        s_link = new brix::test::NetnsLink();
        if (!s_link->available()) return;
        // The device wants a gateway on its interface; inside the private
        // namespace the peer serves as one.
        s_route = std::system(("ip route add default via " + s_link->peerIp() + " dev " + s_link->localInterface() +
                               " >/dev/null 2>&1")
                                  .c_str());
        s_peers = new brix::test::PythonPeers(
            s_link->inPeer(""), {"scapy.all", "scapy.contrib.pnio", "scapy.contrib.pnio_rpc", "scapy.layers.dcerpc"});
    }
    static void TearDownTestSuite() {
        delete s_peers;
        s_peers = nullptr;
        delete s_link;
        s_link = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(link_->available()) << link_->reason();
        ASSERT_EQ(s_route, 0);
        device_ = std::make_unique<ProfinetSlave>(image_, srci_);
        ASSERT_TRUE(device_->startDevice(link_->localInterface()));
        ASSERT_NE(device_->stack(), nullptr);
        ASSERT_NE(device_->stack()->wire(), nullptr);
        device_->startThreads();
        sim_ = std::make_unique<SimIoController>(link_->localInterface() + ":p");
        ASSERT_TRUE(sim_->attached());
        peerMac_ = readPeerMac();
    }
    void TearDown() override {
        if (device_) device_->stop();
        device_.reset();
    }

    v::pnio::MacAddress readPeerMac() {
        const Outcome r = runCommand(link_->inPeer("cat /sys/class/net/" + link_->peerInterface() + "/address"));
        v::pnio::MacAddress m{};
        unsigned b[6] = {};
        if (std::sscanf(r.output.c_str(), "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) == 6)
            for (int i = 0; i < 6; ++i) m[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(b[i]);
        return m;
    }
    pnet::CyclicExchange& cyclic() { return device_->stack()->wire()->cyclic(); }
    v::pnio::MacAddress deviceMac() { return device_->stack()->wire()->ethernet().address(); }

    // Connects the 13-slot plan and waits until the data exchange runs.
    void connect() {
        ASSERT_TRUE(sim_->connect(fullPlan()));
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!sim_->exchanging() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(sim_->exchanging());
    }

    std::string writeConfig(const std::string& json) {
        const std::string path = dir_.file("peer.json");
        EXPECT_TRUE(brix::test::writeText(path, json));
        return path;
    }
    // The test controller's run beside a flood: `frames` outputs every
    // `ratio` ms with the AR's layout and `output` as their data, its
    // capture leaving out the flood, the run's end by the data hold of
    // `hold` seconds after the last output.
    std::string floodRunConfig(const std::string& pcap, const std::string& captureFilter, const Layout& l,
                               std::uint16_t ratio, const std::vector<std::uint8_t>& output, int frames,
                               double hold) {
        return writeConfig(
            "{\"mode\":\"cyclic\",\"iface\":\"" + link_->peerInterface() + "\",\"device_mac\":\"" +
            macText(deviceMac()) + "\",\"pcap\":\"" + pcap + "\",\"capture_filter\":\"" + captureFilter +
            "\",\"interval_ms\":" + std::to_string(ratio) + ",\"reduction_ratio\":" + std::to_string(ratio) +
            ",\"output_frame_id\":" + std::to_string(kOutputFrameId) + ",\"input_frame_id\":" +
            std::to_string(kInputFrameId) + ",\"input_length\":" + std::to_string(l.ar.iocrs[0].dataLength) +
            ",\"output_csdu\":\"" + hexOf(output) + "\",\"frames\":" + std::to_string(frames) +
            ",\"min_inputs\":" + std::to_string(frames / 2) + ",\"hold_s\":" + std::to_string(hold) +
            ",\"tail_s\":" + std::to_string(hold + 1.0) + ",\"expect\":[]}");
    }
    // The output frames the device has taken beyond `since`, once they are
    // 10 or 5 s have passed: a flood starts once the outputs flow.
    std::uint64_t outputsFlowingSince(std::uint64_t since) {
        const auto flowing = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (cyclic().counters().outputFrames - since < 10 && std::chrono::steady_clock::now() < flowing)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return cyclic().counters().outputFrames - since;
    }
    Outcome peer(const std::string& configPath) {
        return runCommand(s_peers->command(std::string(BRIX_SOURCE_DIR) +
                                               "/rc/src/control/channels/profinet/test/peers/rt_controller.py",
                                           configPath));
    }
    // What tshark finds wrong in the frames the device sent: must be empty.
    std::string tsharkFindings(const std::string& pcap) {
        const std::string device = "eth.src == " + macText(deviceMac());
        EXPECT_GT(brix::test::tsharkCount(pcap, device + " && pn_rt"), 0) << "tshark sees no PROFINET frame of the device";
        return brix::test::tsharkFindings(pcap, device, 100000);
    }

    brix::test::TempDir dir_{"pnrt"};
    static brix::test::NetnsLink* s_link;
    static int s_route;
    static brix::test::PythonPeers* s_peers;
    brix::test::NetnsLink* link_ = s_link;
    ProfinetImage image_;
    SrciTelegramBuffers srci_;
    std::unique_ptr<ProfinetSlave> device_;
    std::unique_ptr<SimIoController> sim_;
    v::pnio::MacAddress peerMac_{};
};

brix::test::NetnsLink* PnetCyclicWire::s_link = nullptr;
int PnetCyclicWire::s_route = -1;
brix::test::PythonPeers* PnetCyclicWire::s_peers = nullptr;

TEST_F(PnetCyclicWire, InputAndOutputFramesAtTheirRatesAndTheDataHoldEndsTheAr) {
    struct Rate {
        std::uint16_t reductionRatio;  // x 1 ms
        std::uint16_t holdFactor;
        int frames;                    // output frames the peer sends
        int minInputs;
    };
    // Hold times of half a second: the peer is a Python program on a
    // loaded machine, and only the device's end of the AR is under test.
    const Rate rates[] = {{1, 500, 3000, 1500}, {2, 250, 300, 150}, {4, 125, 400, 200}, {8, 64, 100, 50},
                          {16, 32, 60, 30},     {32, 16, 50, 25},    {128, 4, 12, 6}};
    const std::vector<std::uint8_t> slot1 = pattern(10, 0x11);
    const std::vector<std::uint8_t> slot10 = pattern(64, 0x31);
    SrciTelegramBuffers::Telegram telegram{};
    for (std::size_t i = 0; i < telegram.size(); ++i) telegram[i] = static_cast<std::uint8_t>(0xA0 ^ i);
    image_.writeSlot(1, slot1.data(), slot1.size());
    image_.writeSlot(10, slot10.data(), slot10.size());
    srci_.putSend(telegram);

    for (const Rate& rate : rates) {
        SCOPED_TRACE("every " + std::to_string(rate.reductionRatio) + " ms");
        connect();
        const Layout l = deviceLayout(peerMac_, rate.reductionRatio, rate.holdFactor);
        // The controller's output frame: each output slot's pattern with
        // IOPS good, the controller's IOCS good for every input.
        std::vector<std::uint8_t> output(l.ar.iocrs[1].dataLength, 0);
        std::map<std::uint16_t, std::vector<std::uint8_t>> sent;
        for (const Row& r : kRows) {
            if (r.output == 0) continue;
            sent[r.slot] = pattern(r.output, static_cast<std::uint8_t>(r.slot * 3 + rate.reductionRatio));
            std::copy(sent[r.slot].begin(), sent[r.slot].end(), output.begin() + l.outputAt.at(r.slot));
            output[l.outputAt.at(r.slot) + r.output] = 0x80;
        }
        for (const auto& [slot, at] : l.iocsInOutput) output[at] = 0x80;
        // What the input frame must carry.
        std::string expect = "[";
        auto want = [&](std::uint16_t at, const std::vector<std::uint8_t>& bytes) {
            expect += std::string(expect.size() > 1 ? "," : "") + "[" + std::to_string(at) + ",\"" + hexOf(bytes) + "\"]";
        };
        want(l.inputAt.at(1), slot1);
        want(static_cast<std::uint16_t>(l.inputAt.at(1) + 10), {0x80});
        want(l.inputAt.at(10), slot10);
        want(l.inputAt.at(12), std::vector<std::uint8_t>(telegram.begin(), telegram.begin() + 256));
        for (int i = 0; i < 3; ++i) want(l.inputAt.at(static_cast<std::uint16_t>(0x100 + i)), {0x80});
        for (const auto& [slot, at] : l.iocsInInput) want(at, {0x80});
        expect += "]";
        const std::string pcap = dir_.file("cyclic-" + std::to_string(rate.reductionRatio) + ".pcap");
        const double hold = rate.holdFactor * rate.reductionRatio / 1000.0;
        const std::string config = writeConfig(
            "{\"mode\":\"cyclic\",\"iface\":\"" + link_->peerInterface() + "\",\"device_mac\":\"" +
            macText(deviceMac()) + "\",\"pcap\":\"" + pcap + "\",\"interval_ms\":" +
            std::to_string(rate.reductionRatio) + ",\"reduction_ratio\":" + std::to_string(rate.reductionRatio) +
            ",\"output_frame_id\":" + std::to_string(kOutputFrameId) + ",\"input_frame_id\":" +
            std::to_string(kInputFrameId) + ",\"input_length\":" + std::to_string(l.ar.iocrs[0].dataLength) +
            ",\"output_csdu\":\"" + hexOf(output) + "\",\"frames\":" + std::to_string(rate.frames) +
            ",\"min_inputs\":" + std::to_string(rate.minInputs) + ",\"hold_s\":" + std::to_string(hold) +
            ",\"tail_s\":" + std::to_string(hold + 1.0) + ",\"expect\":" + expect + "}");

        device_->stack()->wire()->arStarted(l.ar);
        const std::uint32_t arep = sim_->arep();
        const double cpuBefore = processCpuSeconds();
        const auto wallBefore = std::chrono::steady_clock::now();
        auto result = std::async(std::launch::async, [&] { return peer(config); });
        // While the outputs flow: the controller's IOCS of the inputs are kept.
        bool iocsSeen = false;
        while (result.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
            if (cyclic().controllerIocs(1, 1) == 0x80 && cyclic().controllerIocs(0, 0x8000) == 0x80) iocsSeen = true;
        const Outcome r = result.get();
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_TRUE(iocsSeen);
        std::printf("[ figures  ] every %u ms: %s interval p99 %s us (median %s, max %s), abort %s ms after the last "
                    "output, process CPU %.1f %% over %.1f s\n",
                    rate.reductionRatio, valueOf(r.output, "input_frames").c_str(),
                    valueOf(r.output, "interval_p99_us").c_str(), valueOf(r.output, "interval_median_us").c_str(),
                    valueOf(r.output, "interval_max_us").c_str(),
                    valueOf(r.output, "abort_after_last_output_ms").c_str(),
                    100.0 * (processCpuSeconds() - cpuBefore) / wall, wall);
        EXPECT_EQ(valueOf(r.output, "err_status"), "cf81fd05");

        // The device application took every output slot's bytes.
        for (const Row& row : kRows) {
            if (row.output == 0) continue;
            std::vector<std::uint8_t> got(row.output);
            if (row.slot == 13) {
                const SrciTelegramBuffers::Telegram t = srci_.received();
                got.assign(t.begin(), t.begin() + 256);
            } else {
                image_.readSlot(row.slot, got.data(), got.size());
            }
            EXPECT_EQ(got, sent[row.slot]) << "slot " << row.slot;
        }
        // The AR ended with the consumer's data hold expired.
        EXPECT_FALSE(cyclic().active());
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (sim_->state() != pnet::Stack::ArState::None && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(sim_->state(), pnet::Stack::ArState::None);
        std::uint16_t errorClass = 0;
        std::uint16_t errorCode = 0;
        EXPECT_EQ(pnet::pnet_get_ar_error_codes(device_->stack(), arep, &errorClass, &errorCode), 0);
        EXPECT_EQ(errorClass, 0xFD);
        EXPECT_EQ(errorCode, 0x05);
        EXPECT_EQ(tsharkFindings(pcap), "");
    }
}

// A neighbour flooding LLDP while the controller's outputs flow holds back
// neither the device's input frames nor its reading of the outputs: the AR
// lives on through the flood and ends by its data hold only once the
// outputs stop.
TEST_F(PnetCyclicWire, AnLldpFloodLeavesTheCyclicExchangeRunning) {
    constexpr std::uint16_t kRatio = 4;   // every 4 ms
    constexpr std::uint16_t kHold = 50;   // 200 ms of data hold
    constexpr int kFrames = 1000;         // 4 s of outputs
    constexpr double kFloodSeconds = 3.0;
    connect();
    const Layout l = deviceLayout(peerMac_, kRatio, kHold);
    std::vector<std::uint8_t> output(l.ar.iocrs[1].dataLength, 0);
    for (const Row& r : kRows)
        if (r.output != 0) output[l.outputAt.at(r.slot) + r.output] = 0x80;
    for (const auto& [slot, at] : l.iocsInOutput) output[at] = 0x80;
    const std::string pcap = dir_.file("flood.pcap");
    const double hold = kHold * kRatio / 1000.0;
    const std::string config =
        floodRunConfig(pcap, "not ether proto 0x88cc", l, kRatio, output, kFrames, hold);
    device_->stack()->wire()->arStarted(l.ar);
    auto result = std::async(std::launch::async, [&] { return peer(config); });
    // The flood ends before the outputs stop.
    ASSERT_GE(outputsFlowingSince(0), 10u);
    const Outcome flood = runCommand(link_->inPeer("/usr/bin/python3 " + std::string(BRIX_SOURCE_DIR) +
                                                   "/rc/src/control/channels/profinet/test/peers/lldp_flood.py " +
                                                   link_->peerInterface() + " " + std::to_string(kFloodSeconds) +
                                                   " 3"));
    const bool aliveAfterFlood = cyclic().active();
    const Outcome r = result.get();
    std::printf("[ figures  ] %s LLDP frames in %.0f s beside %s input frames\n",
                valueOf(flood.output, "lldp_frames").c_str(), kFloodSeconds, valueOf(r.output, "input_frames").c_str());
    EXPECT_EQ(flood.status, 0) << flood.output;
    EXPECT_GT(std::atol(valueOf(flood.output, "lldp_frames").c_str()), 100000) << "a flood, not a trickle";
    EXPECT_TRUE(aliveAfterFlood) << "the AR lived through the flood";
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(valueOf(r.output, "err_status"), "cf81fd05") << "ended by the data hold after the last output";
}

// A stranger flooding the link with frames of the PROFINET EtherType, as
// fast as the machine sends them, while the controller's outputs flow: DCP
// requests the device answers or drops, and cyclic or alarm frames that are
// not the AR's. Every output frame the controller sent still reaches the
// device application, the AR lives through the flood, the stranger's
// outputs are not taken, and the AR ends by its data hold only once the
// outputs stop.
TEST_F(PnetCyclicWire, AFloodOfTheProfinetEtherTypeLosesNoOutputFrame) {
    constexpr std::uint16_t kRatio = 4;   // every 4 ms
    constexpr std::uint16_t kHold = 50;   // 200 ms of data hold
    constexpr int kFrames = 1000;         // 4 s of outputs
    constexpr double kFloodSeconds = 3.0;
    constexpr int kFloodProcesses = 2;
    const v::pnio::MacAddress stranger{0x02, 0xF1, 0x00, 0x00, 0x00, 0x01};
    const Layout l = deviceLayout(peerMac_, kRatio, kHold);
    const std::uint16_t length = l.ar.iocrs[1].dataLength;
    // A frame of our EtherType from the stranger, padded to the Ethernet
    // minimum: destination, the stranger, 0x8892, the frame id, the rest.
    const auto frame = [&](const v::pnio::MacAddress& to, std::uint16_t frameId, std::vector<std::uint8_t> rest) {
        std::vector<std::uint8_t> f(to.begin(), to.end());
        f.insert(f.end(), stranger.begin(), stranger.end());
        f.insert(f.end(), {0x88, 0x92, static_cast<std::uint8_t>(frameId >> 8), static_cast<std::uint8_t>(frameId)});
        f.insert(f.end(), rest.begin(), rest.end());
        if (f.size() < 60) f.resize(60, 0);
        return hexOf(f);
    };
    const v::pnio::MacAddress dcpGroup{0x01, 0x0E, 0xCF, 0x00, 0x00, 0x00};
    // The stranger's outputs: every byte 0x5A, data status good, a cycle
    // counter that moves on by a whole second's worth from frame to frame.
    const auto strangerOutput = [&](std::uint16_t counter) {
        std::vector<std::uint8_t> rest(length, 0x5A);
        rest.insert(rest.end(),
                    {static_cast<std::uint8_t>(counter >> 8), static_cast<std::uint8_t>(counter), 0x35, 0x00});
        return rest;
    };
    struct Flood {
        const char* what;
        std::vector<std::string> frames;
    };
    const Flood floods[] = {
        // Identify all: service 5, request, xid, response delay 1, the all-selector block.
        {"DCP identify all to the group address",
         {frame(dcpGroup, 0xFEFE,
                {0x05, 0x00, 0x00, 0x00, 0x10, 0x01, 0x00, 0x01, 0x00, 0x04, 0xFF, 0xFF, 0x00, 0x00})}},
        // Get the name of station: service 3, request, xid, reserved, one option.
        {"DCP get to the device",
         {frame(deviceMac(), 0xFEFD, {0x03, 0x00, 0x00, 0x00, 0x10, 0x02, 0x00, 0x00, 0x00, 0x02, 0x02, 0x02})}},
        {"cyclic frames of another frame id", {frame(deviceMac(), kOutputFrameId + 1, strangerOutput(0x100))}},
        {"the AR's cyclic frames from another station",
         {frame(deviceMac(), kOutputFrameId, strangerOutput(0x1000)),
          frame(deviceMac(), kOutputFrameId, strangerOutput(0x9000))}},
        // A DATA PDU to another alarm endpoint.
        {"alarm frames to another endpoint",
         {frame(deviceMac(), v::pnio::kFrameIdAlarmLow,
                {0x00, 0x09, 0x00, kControllerAlarmRef, 0x11, 0x11, 0x00, 0x00, 0xFF, 0xFE, 0x00, 0x00})}},
    };
    std::vector<std::uint8_t> output(length, 0);
    std::map<std::uint16_t, std::vector<std::uint8_t>> sent;
    for (const Row& r : kRows) {
        if (r.output == 0) continue;
        sent[r.slot] = pattern(r.output, static_cast<std::uint8_t>(r.slot * 5));
        std::copy(sent[r.slot].begin(), sent[r.slot].end(), output.begin() + l.outputAt.at(r.slot));
        output[l.outputAt.at(r.slot) + r.output] = 0x80;
    }
    for (const auto& [slot, at] : l.iocsInOutput) output[at] = 0x80;
    const double hold = kHold * kRatio / 1000.0;
    for (const Flood& flood : floods) {
        SCOPED_TRACE(flood.what);
        connect();
        const std::string pcap = dir_.file("ethertype-flood.pcap");
        const std::string config =
            floodRunConfig(pcap, "not ether host " + macText(stranger), l, kRatio, output, kFrames, hold);
        const pnet::CyclicExchange::Counters before = cyclic().counters();
        device_->stack()->wire()->arStarted(l.ar);
        auto result = std::async(std::launch::async, [&] { return peer(config); });
        // The flood ends before the outputs stop.
        ASSERT_GE(outputsFlowingSince(before.outputFrames), 10u);
        std::string frames;
        for (const std::string& f : flood.frames) frames += " " + f;
        const Outcome flooded = runCommand(link_->inPeer(
            "/usr/bin/python3 " + std::string(BRIX_SOURCE_DIR) +
            "/rc/src/control/channels/profinet/test/peers/frame_flood.py " + link_->peerInterface() + " " +
            std::to_string(kFloodSeconds) + " " + std::to_string(kFloodProcesses) + frames));
        const bool aliveAfterFlood = cyclic().active();
        const Outcome r = result.get();
        const pnet::CyclicExchange::Counters after = cyclic().counters();
        const std::uint64_t taken = after.outputFrames - before.outputFrames;
        std::printf("[ figures  ] %s: %s frames in %.0f s; %llu of %d output frames taken, %llu dropped, %s input "
                    "frames\n",
                    flood.what, valueOf(flooded.output, "flood_frames").c_str(), kFloodSeconds,
                    static_cast<unsigned long long>(taken), kFrames,
                    static_cast<unsigned long long>(after.dropped - before.dropped),
                    valueOf(r.output, "input_frames").c_str());
        EXPECT_EQ(flooded.status, 0) << flooded.output;
        EXPECT_GT(std::atol(valueOf(flooded.output, "flood_frames").c_str()), 100000) << "a flood, not a trickle";
        EXPECT_TRUE(aliveAfterFlood) << "the AR lived through the flood";
        EXPECT_EQ(taken, static_cast<std::uint64_t>(kFrames)) << "every output frame of the controller taken";
        EXPECT_EQ(after.alarmsReceived, before.alarmsReceived);
        EXPECT_EQ(after.acksSent, before.acksSent);
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(valueOf(r.output, "err_status"), "cf81fd05") << "ended by the data hold after the last output";
        // The arm holds the controller's outputs, never the stranger's.
        for (const Row& row : kRows) {
            if (row.output == 0) continue;
            std::vector<std::uint8_t> got(row.output);
            if (row.slot == 13) {
                const SrciTelegramBuffers::Telegram t = srci_.received();
                got.assign(t.begin(), t.begin() + 256);
            } else {
                image_.readSlot(row.slot, got.data(), got.size());
            }
            EXPECT_EQ(got, sent[row.slot]) << "slot " << row.slot;
        }
    }
}

// A stranger flooding the connection manager's port with Connects from
// forged sources of the link's subnet, sound ones and cut ones, while the
// controller's outputs flow. The device answers each source it can reach
// and so leaves the machine's neighbour table an entry for each; on a
// large subnet that table grows to thousands (here made so beforehand).
// Every Connect is checked against the table, and the check must not
// cost the receive thread by the table's size: every output frame still
// reaches the device application and the AR lives through the flood.
TEST_F(PnetCyclicWire, AConnectFloodFromForgedSourcesLosesNoOutputFrame) {
    constexpr std::uint16_t kRatio = 4;   // every 4 ms
    constexpr std::uint16_t kHold = 50;   // 200 ms of data hold
    constexpr int kFrames = 1000;         // 4 s of outputs
    constexpr double kFloodSeconds = 3.0;
    constexpr int kFloodProcesses = 2;
    constexpr int kSources = 200;         // 10.77.0.20 to 10.77.0.219
    const Layout l = deviceLayout(peerMac_, kRatio, kHold);
    std::vector<std::uint8_t> output(l.ar.iocrs[1].dataLength, 0);
    for (const Row& r : kRows)
        if (r.output != 0) output[l.outputAt.at(r.slot) + r.output] = 0x80;
    for (const auto& [slot, at] : l.iocsInOutput) output[at] = 0x80;
    const double hold = kHold * kRatio / 1000.0;
    // Entries of other stations already in the table: none, and as many as
    // a flood over a /20 leaves (permanent, which the kernel never ages out
    // or counts against its table's limit).
    for (const int entries : {0, 4000}) {
        SCOPED_TRACE(std::to_string(entries) + " entries beforehand");
        std::string batch;
        for (int k = 0; k < entries; ++k) {
            char line[96];
            std::snprintf(line, sizeof line,
                          "neigh replace 10.78.%d.%d lladdr 02:e0:00:00:%02x:%02x dev %s nud permanent\n", k / 250,
                          k % 250 + 1, k / 256, k % 256, link_->localInterface().c_str());
            batch += line;
        }
        ASSERT_TRUE(brix::test::writeText(dir_.file("neighbours.batch"), batch));
        const Outcome filled = runCommand("ip -batch " + dir_.file("neighbours.batch"));
        ASSERT_EQ(filled.status, 0) << filled.output;
        connect();
        const std::string pcap = dir_.file("connect-flood.pcap");
        const std::string config = floodRunConfig(pcap, "not ip", l, kRatio, output, kFrames, hold);
        const pnet::CyclicExchange::Counters before = cyclic().counters();
        device_->stack()->wire()->arStarted(l.ar);
        auto result = std::async(std::launch::async, [&] { return peer(config); });
        ASSERT_GE(outputsFlowingSince(before.outputFrames), 10u);
        const Outcome flooded = runCommand(s_peers->command(
            std::string(BRIX_SOURCE_DIR) + "/rc/src/control/channels/profinet/test/peers/connect_flood.py",
            std::string(BRIX_SOURCE_DIR) + " " + link_->peerInterface() + " " + macText(deviceMac()) + " " +
                link_->localIp() + " 10.77.0.20 " + std::to_string(kSources) + " " + std::to_string(kFloodSeconds) +
                " " + std::to_string(kFloodProcesses)));
        const bool aliveAfterFlood = cyclic().active();
        const Outcome r = result.get();
        const std::uint64_t taken = cyclic().counters().outputFrames - before.outputFrames;
        const long tableLines = std::atol(runCommand("wc -l < /proc/net/arp").output.c_str());
        std::printf("[ figures  ] %d entries beforehand: %s Connects in %.0f s; %llu of %d output frames taken; "
                    "%ld lines in the neighbour table after\n",
                    entries, valueOf(flooded.output, "connect_frames").c_str(), kFloodSeconds,
                    static_cast<unsigned long long>(taken), kFrames, tableLines);
        EXPECT_EQ(flooded.status, 0) << flooded.output;
        EXPECT_GT(std::atol(valueOf(flooded.output, "connect_frames").c_str()), 10000) << "a flood, not a trickle";
        EXPECT_TRUE(aliveAfterFlood) << "the AR lived through the flood";
        EXPECT_EQ(taken, static_cast<std::uint64_t>(kFrames)) << "every output frame of the controller taken";
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(valueOf(r.output, "err_status"), "cf81fd05") << "ended by the data hold after the last output";
    }
    EXPECT_EQ(runCommand("ip neigh flush dev " + link_->localInterface() + " to 10.78.0.0/16").status, 0);
}

TEST_F(PnetCyclicWire, AlarmsAreAcknowledgedAndAnUnansweredAckEndsTheAr) {
    connect();
    const Layout l = deviceLayout(peerMac_, 1, 3);
    device_->stack()->wire()->arStarted(l.ar);
    const std::uint32_t arep = sim_->arep();
    const std::string pcap = dir_.file("alarm.pcap");
    const std::string config = writeConfig(
        "{\"mode\":\"alarm\",\"iface\":\"" + link_->peerInterface() + "\",\"device_mac\":\"" +
        macText(deviceMac()) + "\",\"pcap\":\"" + pcap + "\",\"device_alarm_ref\":" +
        std::to_string(kDeviceAlarmRef) + ",\"controller_alarm_ref\":" + std::to_string(kControllerAlarmRef) +
        ",\"timeout_s\":0.2,\"retries\":3}");
    const Outcome r = peer(config);
    EXPECT_EQ(r.status, 0) << r.output;
    // Alarm ack low: type 2, slot 1, subslot 1, specifier 1, status ok.
    EXPECT_EQ(valueOf(r.output, "ack_block"), "80020012010000020000000000010001000100000000");
    EXPECT_EQ(valueOf(r.output, "err_status"), "cf81fd09");
    const pnet::CyclicExchange::Counters c = cyclic().counters();
    EXPECT_EQ(c.alarmsReceived, 2u);  // the repeated one is not taken twice
    EXPECT_EQ(c.retransmissions, 3u);
    EXPECT_EQ(c.aborts, 1u);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (sim_->state() != pnet::Stack::ArState::None && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(sim_->state(), pnet::Stack::ArState::None);
    std::uint16_t errorClass = 0;
    std::uint16_t errorCode = 0;
    EXPECT_EQ(pnet::pnet_get_ar_error_codes(device_->stack(), arep, &errorClass, &errorCode), 0);
    EXPECT_EQ(errorClass, 0xFD);
    EXPECT_EQ(errorCode, 0x09);
    // The application's acks both went through the stack.
    EXPECT_EQ(sim_->alarmAcks(), 2u);
    EXPECT_EQ(tsharkFindings(pcap), "");
}

// A peer's frames that are not this AR's, or do not fit it, change
// nothing and get no answer; the AR goes on and a good frame still counts.
TEST_F(PnetCyclicWire, FramesThatAreNotTheArsAreDroppedWithoutAReply) {
    connect();
    const Layout l = deviceLayout(peerMac_, 1, 10000);
    const std::uint16_t length = l.ar.iocrs[1].dataLength;
    auto frameWith = [&](std::uint8_t seed) {
        std::vector<std::uint8_t> sdu(length, 0);
        for (const Row& r : kRows) {
            if (r.output == 0) continue;
            const std::vector<std::uint8_t> p = pattern(r.output, static_cast<std::uint8_t>(seed + r.slot));
            std::copy(p.begin(), p.end(), sdu.begin() + l.outputAt.at(r.slot));
            sdu[l.outputAt.at(r.slot) + r.output] = 0x80;
        }
        return sdu;
    };
    const std::vector<std::uint8_t> bad = frameWith(0x40);
    const std::vector<std::uint8_t> good = frameWith(0x90);
    const std::vector<std::uint8_t> stale = frameWith(0xC0);
    device_->stack()->wire()->arStarted(l.ar);
    const std::string pcap = dir_.file("hostile.pcap");
    const std::string config = writeConfig(
        "{\"mode\":\"hostile\",\"iface\":\"" + link_->peerInterface() + "\",\"device_mac\":\"" +
        macText(deviceMac()) + "\",\"pcap\":\"" + pcap + "\",\"device_alarm_ref\":" +
        std::to_string(kDeviceAlarmRef) + ",\"controller_alarm_ref\":" + std::to_string(kControllerAlarmRef) +
        ",\"output_frame_id\":" + std::to_string(kOutputFrameId) + ",\"input_frame_id\":" +
        std::to_string(kInputFrameId) + ",\"output_length\":" + std::to_string(length) + ",\"bad_csdu\":\"" +
        hexOf(bad) + "\",\"output_csdu\":\"" + hexOf(good) + "\",\"stale_csdu\":\"" +
        hexOf(stale) + "\"}");
    const Outcome r = peer(config);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(valueOf(r.output, "hostile_frames"), "13");
    // The device application holds the good frame's bytes: neither the
    // hostile frames' nor the stale repeat's.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (const Row& row : kRows) {
        if (row.output == 0 || row.slot == 13) continue;
        std::vector<std::uint8_t> got(row.output);
        image_.readSlot(row.slot, got.data(), got.size());
        EXPECT_EQ(got, pattern(row.output, static_cast<std::uint8_t>(0x90 + row.slot))) << "slot " << row.slot;
    }
    const pnet::CyclicExchange::Counters c = cyclic().counters();
    EXPECT_EQ(c.outputFrames, 1u);
    // The other controller's frame, the other frame id's and the
    // high-priority alarm never reach the cyclic side (the AR port's
    // filter drops them); of the ten others the invalid one sets the
    // counter, and the rest and the stale repeat are dropped there.
    EXPECT_GE(c.dropped, 10u);
    EXPECT_EQ(c.alarmsReceived, 0u);
    EXPECT_EQ(c.acksSent, 0u);
    EXPECT_EQ(c.aborts, 0u);
    EXPECT_TRUE(cyclic().active());
    EXPECT_TRUE(sim_->exchanging());
    EXPECT_EQ(tsharkFindings(pcap), "");
}

// The stack's own callbacks seen directly: frames handed to the receive
// side as the wire's thread hands them, the periodic work run by the test.
// A data status change reaches new_data_status_ind; the data hold runs from
// the first valid frame and invalid data do not feed it; the controller's
// alarm notification and alarm ack reach alarm_ind and alarm_cnf; its ERR
// PDU ends the AR with its reason.
struct Seen {
    int statusCalls = 0;
    std::uint8_t changes = 0;
    std::uint8_t status = 0;
    int aborts = 0;
    int alarms = 0;
    pnet::AlarmArgument alarm;
    std::uint16_t usi = 0;
    std::vector<std::uint8_t> alarmData;
    int confirms = 0;
    pnet::PnioStatus confirmStatus;
};
Seen g_seen;

TEST(PnetCyclicExchange, DataStatusDataHoldAlarmsAndTheControllersErrPdu) {
    brix::test::NetnsLink link;
    ASSERT_TRUE(link.available()) << link.reason();
    g_seen = Seen{};
    pnet::Config config;
    config.callbacks.new_data_status_ind = [](pnet::pnet_t*, void*, std::uint32_t, std::uint32_t, std::uint8_t changes,
                                              std::uint8_t status) {
        ++g_seen.statusCalls;
        g_seen.changes = changes;
        g_seen.status = status;
        return 0;
    };
    config.callbacks.alarm_ind = [](pnet::pnet_t*, void*, std::uint32_t, const pnet::AlarmArgument* alarm,
                                    std::uint16_t length, std::uint16_t usi, const std::uint8_t* data) {
        ++g_seen.alarms;
        g_seen.alarm = *alarm;
        g_seen.usi = usi;
        g_seen.alarmData.assign(data, data + length);
        return 0;
    };
    config.callbacks.alarm_cnf = [](pnet::pnet_t*, void*, std::uint32_t, const pnet::PnioStatus* status) {
        ++g_seen.confirms;
        g_seen.confirmStatus = *status;
        return 0;
    };
    config.callbacks.state_ind = [](pnet::pnet_t*, void*, std::uint32_t, pnet::Event event) {
        if (event == pnet::Event::Abort) ++g_seen.aborts;
        return 0;
    };
    pnet::pnet_t* net = pnet::pnet_init((link.localInterface() + ":p").c_str(), 1000, &config);
    ASSERT_NE(net, nullptr);
    ASSERT_NE(net->wire(), nullptr);
    SimIoController sim(link.localInterface() + ":p");
    ASSERT_TRUE(sim.connect({}));
    pnet::pnet_handle_periodic(net);
    const std::uint32_t arep = sim.arep();
    ASSERT_NE(arep, pnet::kNoAr);

    const v::pnio::MacAddress controller{0x02, 0x00, 0x00, 0x00, 0x77, 0x01};
    Layout l = deviceLayout(controller, 1, 200);  // 200 ms data hold
    l.ar.iocrs[0].entryCount = 0;
    l.ar.iocrs[1].entryCount = 0;
    pnet::CyclicExchange& cyclic = net->wire()->cyclic();
    cyclic.arStarted(l.ar);
    v::pnio::RtFrameBuffer frame;
    ASSERT_TRUE(frame.format(net->wire()->ethernet().address(), controller, false, 0, kOutputFrameId,
                             l.ar.iocrs[1].dataLength));
    std::uint16_t counter = 0;
    auto deliver = [&](std::uint8_t status) {
        counter = static_cast<std::uint16_t>(counter + 32);
        frame.setStatus(counter, status);
        cyclic.onFrame(frame.data(), frame.size());
        pnet::pnet_handle_periodic(net);
    };
    // Without frames the data hold does not run.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    pnet::pnet_handle_periodic(net);
    EXPECT_TRUE(cyclic.active());
    // Taking a frame and sending one allocate nothing.
    const brix::test::ThreadAllocScope allocations;
    deliver(0x35);
    EXPECT_EQ(allocations.count(), 0u);
    EXPECT_EQ(g_seen.statusCalls, 0);
    deliver(0x25);  // provider state stop
    EXPECT_EQ(g_seen.statusCalls, 1);
    EXPECT_EQ(g_seen.changes, 0x10);
    EXPECT_EQ(g_seen.status, 0x25);
    deliver(0x25);
    EXPECT_EQ(g_seen.statusCalls, 1);
    // The hold time runs from the stack's reading of its clock as it takes
    // the last valid frame: read here, before that frame, the same clock
    // can only count the hold time long, never short.
    const RTT::os::Nanos lastValid = RTT::os::Clock::now();
    deliver(0x35);
    EXPECT_EQ(g_seen.statusCalls, 2);
    EXPECT_EQ(g_seen.changes, 0x10);
    EXPECT_EQ(cyclic.counters().outputFrames, 4u);
    // Invalid data keep no AR alive: past the hold time after the last
    // valid frame the AR ends with the consumer's reason.
    deliver(0x31);
    EXPECT_EQ(cyclic.counters().outputFrames, 4u);
    while (cyclic.active() && RTT::os::Clock::now() - lastValid < 5 * RTT::os::kNanosPerSecond) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        pnet::pnet_handle_periodic(net);
    }
    EXPECT_GT(RTT::os::Clock::now() - lastValid, 200 * RTT::os::kNanosPerMilli);
    EXPECT_FALSE(cyclic.active());
    pnet::pnet_handle_periodic(net);
    EXPECT_EQ(g_seen.aborts, 1);
    std::uint16_t errorClass = 0;
    std::uint16_t errorCode = 0;
    EXPECT_EQ(pnet::pnet_get_ar_error_codes(net, arep, &errorClass, &errorCode), 0);
    EXPECT_EQ(errorClass, 0xFD);
    EXPECT_EQ(errorCode, 0x05);
    EXPECT_EQ(sim.state(), pnet::Stack::ArState::None);

    // On the next AR the controller's alarm notification reaches alarm_ind
    // with its user data, and its alarm ack alarm_cnf with its status; each
    // gets its transport ACK.
    ASSERT_TRUE(sim.connect({}));
    pnet::pnet_handle_periodic(net);
    const std::uint32_t second = sim.arep();
    ASSERT_NE(second, pnet::kNoAr);
    cyclic.arStarted(l.ar);
    auto data = [&](std::uint16_t sequence, const std::uint8_t* block, std::uint16_t length) {
        v::pnio::RtaPdu p;
        p.destination = kDeviceAlarmRef;
        p.source = kControllerAlarmRef;
        p.addFlags = v::pnio::kRtaWindowOne | v::pnio::kRtaTack;
        p.sendSequence = sequence;
        p.varPart = block;
        p.varPartLength = length;
        std::uint8_t bytes[128];
        const std::size_t n = v::pnio::encodeAlarmFrame(bytes, sizeof bytes, net->wire()->ethernet().address(),
                                                        controller, false, 0, v::pnio::kFrameIdAlarmLow, p);
        ASSERT_NE(n, 0u);
        cyclic.onFrame(bytes, n);
        pnet::pnet_handle_periodic(net);
    };
    const std::uint8_t user[5] = {1, 2, 3, 4, 5};
    v::pnio::AlarmNotification diagnosis;
    diagnosis.alarmType = 1;
    diagnosis.slot = 9;
    diagnosis.subslot = 1;
    diagnosis.module = 0x38;
    diagnosis.submodule = 1;
    diagnosis.specifier = 0x0803;
    diagnosis.hasUserData = true;
    diagnosis.userStructureIdentifier = 0x8000;
    diagnosis.userData = user;
    diagnosis.userDataLength = 5;
    std::uint8_t block[64];
    v::common::ByteWriter w(block, sizeof block);
    v::pnio::encodeAlarmNotification(w, diagnosis);
    data(0, block, static_cast<std::uint16_t>(w.size()));
    EXPECT_EQ(g_seen.alarms, 1);
    EXPECT_EQ(g_seen.alarm.slot, 9);
    EXPECT_EQ(g_seen.alarm.alarmType, 1);
    EXPECT_EQ(g_seen.alarm.sequenceNumber, 3);
    EXPECT_EQ(g_seen.usi, 0x8000);
    EXPECT_EQ(g_seen.alarmData, std::vector<std::uint8_t>(user, user + 5));
    v::pnio::AlarmAck a;
    a.alarmType = 2;
    a.slot = 1;
    a.subslot = 1;
    a.status = {0xDB, 0x81, 0x3C, 0x00};
    v::common::ByteWriter wa(block, sizeof block);
    v::pnio::encodeAlarmAck(wa, a);
    data(1, block, static_cast<std::uint16_t>(wa.size()));
    EXPECT_EQ(g_seen.confirms, 1);
    EXPECT_EQ(g_seen.confirmStatus.errorCode, 0xDB);
    EXPECT_EQ(g_seen.confirmStatus.errorCode1, 0x3C);
    EXPECT_EQ(cyclic.counters().acksSent, 2u);

    // The controller's ERR PDU ends this AR with the controller's reason.
    const std::uint8_t reason[4] = {0xCF, 0x81, 0xFD, 0x0D};  // AR abort requested
    v::pnio::RtaPdu err;
    err.type = v::pnio::RtaType::Err;
    err.destination = kDeviceAlarmRef;
    err.source = kControllerAlarmRef;
    err.varPart = reason;
    err.varPartLength = 4;
    std::uint8_t bytes[64];
    const std::size_t n = v::pnio::encodeAlarmFrame(bytes, sizeof bytes, net->wire()->ethernet().address(),
                                                    controller, false, 0, v::pnio::kFrameIdAlarmLow, err);
    ASSERT_NE(n, 0u);
    cyclic.onFrame(bytes, n);
    pnet::pnet_handle_periodic(net);
    EXPECT_FALSE(cyclic.active());
    pnet::pnet_handle_periodic(net);
    EXPECT_EQ(g_seen.aborts, 2);
    EXPECT_EQ(pnet::pnet_get_ar_error_codes(net, second, &errorClass, &errorCode), 0);
    EXPECT_EQ(errorClass, 0xFD);
    EXPECT_EQ(errorCode, 0x0D);
    // Only the device's own abort told the controller.
    EXPECT_EQ(cyclic.counters().aborts, 1u);
    pnet::pnet_exit(net);
}

// On a clock that moves in steps (the simulated clock passes several ticks,
// then the periodic work runs once) every cycle of a 1 ms input CR still
// gets its frame; only a stall beyond the burst limit leaves cycles out.
TEST(PnetCyclicExchange, EveryCycleOfASteppedClockGetsItsFrame) {
    using RTT::os::Clock;
    brix::test::NetnsLink link;
    ASSERT_TRUE(link.available()) << link.reason();
    pnet::Config config;
    pnet::pnet_t* net = pnet::pnet_init((link.localInterface() + ":p").c_str(), 1000, &config);
    ASSERT_NE(net, nullptr);
    ASSERT_NE(net->wire(), nullptr);
    // The input CR on its own: the frames it sends are counted, no stack AR
    // is needed for that.
    Clock::useSimulated(0.0);
    Clock::attach();
    const v::pnio::MacAddress controller{0x02, 0x00, 0x00, 0x00, 0x77, 0x02};
    Layout l = deviceLayout(controller, 1, 1000);
    l.ar.iocrs[0].entryCount = 0;
    l.ar.iocrs[1].entryCount = 0;
    pnet::CyclicExchange& cyclic = net->wire()->cyclic();
    cyclic.arStarted(l.ar);
    const auto sentAfter = [&](int ticks) {
        const std::uint64_t before = cyclic.counters().inputFrames;
        for (int i = 0; i < ticks; ++i) Clock::advance(RTT::os::kNanosPerMilli);
        pnet::pnet_handle_periodic(net);
        return cyclic.counters().inputFrames - before;
    };
    struct Step {
        int ticks;
        std::uint64_t frames;
    };
    // Cycle 0 at the start, then one frame per millisecond passed; a stall
    // of 100 ms sends the last 64 cycles.
    const Step steps[] = {{0, 1}, {1, 1}, {4, 4}, {0, 0}, {3, 3}, {100, 64}, {4, 4}};
    for (const Step& step : steps) EXPECT_EQ(sentAfter(step.ticks), step.frames) << step.ticks << " ticks";
    EXPECT_TRUE(cyclic.active());
    cyclic.arEnded();
    Clock::detach();
    Clock::useReal();
    pnet::pnet_exit(net);
}

}  // namespace
}  // namespace rc::control
