// The PROFINET IO device on the wire, end to end on the simulated arm: the
// controller runs in a network namespace of the test's own whose veth link
// ("brixl0", 10.77.0.1) the system settings name as the PROFINET interface,
// so the start-up brings the device up there with its stack on "brixl0:p".
// In the peer namespace a PLC built on scapy's PROFINET layers speaks to it
// as an IO controller does: DCP identifies the device and gives it a new
// name of station (peers of the device's own wire tests,
// profinet/test/peers/dcp_name.py), then one session (peers/pn_plc_session.py)
// connects the 13 slots of the device's description, writes records 123
// and 124, ends the parameterisation, answers the device's ApplicationReady
// and exchanges RT frames at 4 ms. Its input frames follow a move the web
// channel asks for; its command bytes reach a register, a digital output of
// the board and the speed override, and its slot 13 the SRCI server, whose
// answer comes back in slot 12. Then the PLC speaks SRCI in those two slots
// (peers/srci_telegram.py): it initialises the interface, exchanges the
// configuration, reads the robot's messages and resets them when there are
// any, enables the robot and moves its joints to a target, which the arm
// reaches and the status bytes report. Then the PLC falls silent
// during a slow move: the AR ends within its data-hold time, the device
// stops its input frames and sends its ERR PDU, the project's reaction
// (stop) ends the move short of its target, and the lost PLC link raises
// 177/1 (in the local control mode, where the SRCI link may not command
// the arm, the link's power-off is refused). A new Connect works, at 1 ms (where the PLC resets and initialises the SRCI
// interface again) and at 32 ms, each ended by a Release. A last session in
// the SRCI control mode falls silent during the PLC's own move: 177/1, the
// arm powered off and stopped short of the target. tshark dissects every
// frame the device sent.
//
// From the DCP exchange on the controller runs at wall pace (real-time
// factor 1, PeerPace): the PLC, like a real one, sends on wall time, while
// the device's data hold is counted on the controller's clock; at factor 0
// the simulated seconds between two of the PLC's frames would have no
// bound. The start-up and the arm's power-on, before any peer speaks, run
// at factor 0. The AR asks for a data hold of
// about one second (factor 250 at 4 ms, 1000 at 1 ms, 32 at 32 ms), far
// above the jitter of a Python sender on two loaded cores under the
// sanitizers, so a hold that expires tells a real silence.
//
// Figures for the record (printed, never asserted): the intervals between
// the device's input frames in each session from the PLC's capture, the CPU
// the process and the device's threads take during the 1 ms and the 32 ms
// exchange against the idle controller, and the arm cycle's statistics in
// those spans. The simulated clock keeps to wall time only in quanta of 4 ms
// (several 1 ms ticks pass at once, then it waits), so at 1 ms the device's
// frames come in bursts of about four a quantum on the wall; its own wire
// test, on the real clock, shows the 1 ms spacing. What is asserted at 1 ms
// is on the controller's clock: over the session's span the PLC counts one
// input frame per millisecond, their cycle counters 32 apart.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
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
#include "PythonPeers.h"
#include "ThreadCpu.h"
#include "TsharkCapture.h"
#include "control/base/GlobalValue.h"
#include "control/cycle/RtCycle.h"
#include "control/cycle/UnitClock.h"
#include "control/model/RobotModel.h"
#include "control/model/StatusSnapshot.h"
#include "control/channels/profinet/ProfinetSlave.h"
#include "control/channels/profinet/SrciTelegramBuffers.h"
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
constexpr auto kWireLimit = std::chrono::milliseconds(60000);
constexpr auto kSlotLimit = std::chrono::milliseconds(10000);
// The AR's data hold in each session, in seconds of the controller's clock.
constexpr double kHoldSeconds = 1.0;
constexpr const char* kNewName = "plc-cell-3";
// The error a lost PLC link raises: 177/1.
constexpr std::uint32_t kLinkLostCode = 177u << 16 | 1u;
constexpr int kRobotPowerOff = 4;

brix::test::NetnsLink* g_link = nullptr;
// The scapy peers (the DCP client, the PLC) as forks of one process that
// imported scapy once, in the peer namespace.
brix::test::PythonPeers* g_peers = nullptr;

// brixl0 is the PROFINET interface; the project stops the program when the
// PLC's connection is lost (reaction 2).
void prepareHome(const std::string& home) {
    ASSERT_TRUE(editSystemSettings(home, [](rapidjson::Document& doc, rapidjson::Document::AllocatorType&) {
        enableFieldbus(doc, "profinet", g_link->localInterface());
        return true;
    }));
    ASSERT_TRUE(stopOnLostConnection(home));
}

// A command's standard output (with its errors unless `errors` is false).
std::string runCommand(const std::string& command, int* status = nullptr, bool errors = true) {
    std::string out;
    const int s = runShell(command + (errors ? " 2>&1" : " 2>/dev/null"), out);
    if (status != nullptr) *status = s;
    return out;
}

// One line of the PLC's log.
struct PlcLine {
    std::string event;  // "" for a sample
    std::string session;
    rapidjson::Document doc;
};

// The line, or null when it does not read as an object.
std::shared_ptr<PlcLine> readPlcLine(const std::string& line) {
    auto l = std::make_shared<PlcLine>();
    if (!v::common::parseJson(l->doc, line.data(), line.size()) || !l->doc.IsObject()) return nullptr;
    if (l->doc.HasMember("event")) l->event = l->doc["event"].GetString();
    if (l->doc.HasMember("session")) l->session = l->doc["session"].GetString();
    return l;
}

// The PLC in the peer namespace, on a thread of its own; its stop files
// end a session ("<session>.silent", "<session>.release").
class Plc {
public:
    explicit Plc(const std::string& config)
        : dir_(::testing::TempDir() + "pn_plc_" + std::to_string(::getpid())), log_(dir_ + "/plc.log"), read_(log_) {
        std::filesystem::create_directories(dir_);
        pcap_ = dir_ + "/plc.pcapng";
        const std::string path = dir_ + "/plc.json";
        std::string text = config;
        const auto put = [&](const std::string& key, const std::string& value) {
            const std::size_t at = text.find("@" + key + "@");
            if (at != std::string::npos) text.replace(at, key.size() + 2, value);
        };
        put("log", log_);
        put("pcap", pcap_);
        put("control", dir_);
        brix::test::writeText(path, text);
        const std::string command =
            g_peers->command(std::string(BRIX_SOURCE_DIR) + "/rc/src/control/startup/test/peers/pn_plc_session.py", path) +
            " > " + dir_ + "/plc.out 2>&1";
        runner_ = std::thread([this, command] {
            status_ = std::system(command.c_str());
            done_ = true;
        });
    }
    ~Plc() {
        // A test that failed half-way does not wait for the sessions' ends.
        brix::test::writeText(dir_ + "/quit", "");
        if (runner_.joinable()) runner_.join();
        std::filesystem::remove_all(dir_);
    }
    void end(const std::string& session, const char* how) { brix::test::writeText(dir_ + "/" + session + "." + how, ""); }
    // Marks the start ("from") or the end ("to") of a span of a session
    // whose frames the PLC counts in its capture (the "span" event).
    void mark(const std::string& session, const char* edge) {
        brix::test::writeText(dir_ + "/" + session + "." + edge, "");
    }
    // Lets a session that waits connect.
    void start(const std::string& session) { brix::test::writeText(dir_ + "/" + session + ".start", ""); }
    // Starts the PLC's SRCI program in a session (see pn_plc_session.py).
    void srci(const std::string& session, const std::string& order) {
        brix::test::writeText(dir_ + "/" + session + ".srci", order);
    }
    // The joint target of the PLC's SRCI move, once its robot is enabled.
    void srciMove(const std::string& session, const std::string& order) {
        brix::test::writeText(dir_ + "/" + session + ".move", order);
    }
    bool done() const { return done_.load(); }
    int wait() {
        if (runner_.joinable()) runner_.join();
        return status_;
    }
    std::string output() const { return brix::test::readText(dir_ + "/plc.out") + brix::test::readText(log_).substr(0, 3000); }
    // Every line the PLC has logged so far (read on from the last call).
    const std::vector<std::shared_ptr<PlcLine>>& lines() const {
        for (const std::string& line : read_.take())
            if (auto l = readPlcLine(line)) lines_.push_back(std::move(l));
        return lines_;
    }
    std::shared_ptr<PlcLine> event(const std::string& name, const std::string& session) const {
        for (const auto& l : lines())
            if (l->event == name && l->session == session) return l;
        return nullptr;
    }
    // The newest "srci" event of a step ("initialised", "config", "enable",
    // "move") in a session.
    std::shared_ptr<PlcLine> srciStep(const std::string& step, const std::string& session) const {
        std::shared_ptr<PlcLine> out;
        for (const auto& l : lines())
            if (l->event == "srci" && l->session == session && l->doc.HasMember("step") && l->doc["step"].IsString() &&
                step == l->doc["step"].GetString())
                out = l;
        return out;
    }
    // The PLC's SRCI events, for a failure's message.
    std::string srciLog() const {
        std::istringstream in(brix::test::readText(log_));
        std::string out;
        for (std::string line; std::getline(in, line);)
            if (line.find("\"srci\"") != std::string::npos) out += line + "\n";
        return out;
    }
    std::shared_ptr<PlcLine> lastSample(const std::string& session) const {
        const auto& all = lines();
        for (auto it = all.rbegin(); it != all.rend(); ++it)
            if ((*it)->event.empty() && (*it)->session == session) return *it;
        return nullptr;
    }
    // What tshark finds wrong in the frames the device sent: "" when all
    // is well.
    std::string findings(const std::string& deviceMac) const {
        return brix::test::tsharkFindings(pcap_, "eth.src == " + deviceMac);
    }
    int deviceFrames(const std::string& deviceMac) const {
        return brix::test::tsharkCount(pcap_, "eth.src == " + deviceMac);
    }

private:
    std::string dir_;
    std::string log_;
    mutable brix::test::AppendedLines read_;
    mutable std::vector<std::shared_ptr<PlcLine>> lines_;
    std::string pcap_;
    std::thread runner_;
    std::atomic<bool> done_{false};
    int status_ = -1;
};

double sampleJoint(const std::shared_ptr<PlcLine>& s, std::size_t j) {
    if (!s || !s->doc.HasMember("joints")) return std::nan("");
    return s->doc["joints"][static_cast<rapidjson::SizeType>(j)].GetDouble();
}
double sampleSlot10(const std::shared_ptr<PlcLine>& s, std::size_t k) {
    if (!s || !s->doc.HasMember("slot10")) return std::nan("");
    return s->doc["slot10"][static_cast<rapidjson::SizeType>(k)].GetDouble();
}
// Byte k of slot 1 as the PLC read it, or -1.
int sampleSlot1(const std::shared_ptr<PlcLine>& s, std::size_t k) {
    if (!s || !s->doc.HasMember("slot1")) return -1;
    const std::string hex = s->doc["slot1"].GetString();
    if (hex.size() < 2 * k + 2) return -1;
    return std::stoi(hex.substr(2 * k, 2), nullptr, 16);
}

struct CycleFigures {
    std::int64_t runs = 0;
    std::int64_t runMicros = 0;
    std::int64_t maxRun = 0;
    std::int64_t maxLatency = 0;
    std::int64_t late100 = 0;  // ticks more than 100 us off
    double maxDeviation = 0;
};
CycleFigures cycleFigures() {
    CycleFigures f;
    RtCycle::Statistics& s = RtCycle::statistics();
    f.runs = s.count.load();
    f.runMicros = s.time_all.load();
    f.maxRun = s.max.load();
    f.maxLatency = s.max_cycle.load();
    const UnitClock::Statistics& u = UnitClock::statistics();
    f.late100 = u.jitter_100 + u.jitter_200 + u.jitter_300 + u.jitter_400 + u.jitter_500;
    f.maxDeviation = u.max;
    return f;
}

// Over `seconds` of wall time: the CPU of the device's threads and of the
// process, and the arm cycle's figures, printed under `label`.
void measureSpan(const char* label, int seconds) {
    const brix::test::ThreadCpu cpu0 = brix::test::threadCpuByName();
    const CycleFigures c0 = cycleFigures();
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const brix::test::ThreadCpu cpu1 = brix::test::threadCpuByName();
    const CycleFigures c1 = cycleFigures();
    const auto share = [&](const char* name) { return brix::test::threadCpuPercent(cpu0, cpu1, name, wall); };
    std::printf("[ figure   ] %s: %.1f s wall; CPU process %.1f %%, threadFun %.2f %%, timerFun %.2f %%, pnet_wire %.2f "
                "%%\n",
                label, wall, share("*"), share("threadFun"), share("timerFun"), share("pnet_wire"));
    std::printf("[ figure   ] %s: the busiest threads by name: %s\n", label,
                brix::test::busiestThreads(cpu0, cpu1, wall).c_str());
    const std::int64_t runs = c1.runs - c0.runs;
    std::printf("[ figure   ] %s: arm cycle runs %lld, mean run %.1f us, max run (since start) %lld us, max latency "
                "(since start) %lld us, ticks > 100 us off %lld, max tick deviation (since start) %.0f us\n",
                label, static_cast<long long>(runs),
                runs > 0 ? static_cast<double>(c1.runMicros - c0.runMicros) / static_cast<double>(runs) : 0.0,
                static_cast<long long>(c1.maxRun), static_cast<long long>(c1.maxLatency), static_cast<long long>(c1.late100 - c0.late100),
                c1.maxDeviation);
}

// The title of the record a lost PLC link raises (177/1) among those
// raised since the last drain, waiting up to 10 s for it; "" when it did
// not come, with the records that did in `seen`.
std::string linkLostTitle(std::string& seen) {
    const std::vector<RCError> errors = drainErrorsUntil(
        [](const std::vector<RCError>& taken) {
            return std::any_of(taken.begin(), taken.end(), [](const RCError& e) { return e.code == kLinkLostCode; });
        },
        std::chrono::milliseconds(10000));
    const auto lost = std::find_if(errors.begin(), errors.end(), [](const RCError& e) { return e.code == kLinkLostCode; });
    if (lost == errors.end()) {
        seen = describe(errors);
        return "";
    }
    return lost->message;
}

float snapshotJoint(std::size_t j) {
    std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
    return StatusSnapshot::s_data_block.joints[j].position;
}

// Keeps the session exchanging until `since` plus a minute of the
// controller's clock, then checks the AR still up and the status bytes still
// following the arm: a minute of RT traffic at the session's rate.
void exchangeFor(Plc& plc, const char* session, std::int64_t since) {
    constexpr std::int64_t kExchangeSpanNs = 60LL * 1000000000LL;
    const bool stayed = waitUntilWall(
        [&] { return RTT::os::Clock::now() - since >= kExchangeSpanNs || !ProfinetSlave::is_connected.load(); },
        std::chrono::milliseconds(240000));
    EXPECT_TRUE(stayed && ProfinetSlave::is_connected.load())
        << "session " << session << " after " << static_cast<double>(RTT::os::Clock::now() - since) / 1e9 << " s\n"
        << plc.output();
    EXPECT_TRUE(waitUntilWall(
        [&] { return std::fabs(sampleJoint(plc.lastSample(session), 0) - snapshotJoint(0)) < 1e-4; }, kSlotLimit))
        << "session " << session << ": the PLC's joint 1 " << sampleJoint(plc.lastSample(session), 0)
        << ", the arm's " << snapshotJoint(0);
}

// The command bytes as hex: slot 6 digital output 4, slot 8 word register
// input 1 (0xBEEF), slot 11 the speed override (80.0, a float most
// significant byte first), slot 13 the first bytes of an SRCI telegram the
// server does not take as an initialisation.
constexpr const char* kCommands = R"("6": "080000", "8": "beef", "11": "42a00000", "13": "fffefd")";

// Byte k of slot 12 as the PLC read it, or -1.
int sampleSlot12(const std::shared_ptr<PlcLine>& s, std::size_t k) {
    if (!s || !s->doc.HasMember("slot12")) return -1;
    const std::string hex = s->doc["slot12"].GetString();
    if (hex.size() < 2 * k + 2) return -1;
    return std::stoi(hex.substr(2 * k, 2), nullptr, 16);
}

class ProfinetWireEndToEndTest : public SuiteRunTest<ProfinetWireEndToEndTest> {
protected:
    static void SetUpTestSuite() {
        g_link = new brix::test::NetnsLink();
        if (!g_link->available()) return;
        // Its imports run while the controller starts.
        g_peers = new brix::test::PythonPeers(
            g_link->inPeer(""), {"scapy.all", "scapy.contrib.pnio", "scapy.contrib.pnio_dcp", "scapy.contrib.pnio_rpc",
                                 "scapy.layers.dcerpc"});
        // The device's start-up wants a gateway on its interface; inside the
        // private namespace the peer serves as one.
        route_ = std::system(("ip route add default via " + g_link->peerIp() + " dev " + g_link->localInterface() +
                              " >/dev/null 2>&1")
                                 .c_str());
        startRun("brix-profinet-wire", prepareHome, kReadyLimit);
    }
    static void TearDownTestSuite() {
        recorder_.reset();
        stopRun();
        ProfinetSlave::is_connected = false;
        delete g_peers;
        g_peers = nullptr;
        delete g_link;
        g_link = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(g_link->available()) << g_link->reason();
        ASSERT_EQ(route_, 0);
        SuiteRunTest::SetUp();
    }

    // The process log's lines of the SRCI link and the arm's power, for a
    // failure's message.
    static std::string srciProcessLog() {
        std::istringstream in(ProcessLog::text(run_->home().path()));
        std::string out;
        for (std::string line; std::getline(in, line);)
            if (line.find("SRCI") != std::string::npos || line.find("Power") != std::string::npos ||
                line.find("Enable") != std::string::npos || line.find("refused") != std::string::npos)
                out += line.substr(0, 300) + "\n";
        return out.size() > 6000 ? out.substr(out.size() - 6000) : out;
    }
    static int submitByName(const char* name, const std::string& request = std::string()) {
        return e2e::submitByName(name, request, kTaskLimit);
    }
    static bool armReady() {
        return armEnabledOnce(recorder_, [](const char* n) { return submitByName(n); });
    }
    // dcp_name.py in the peer namespace: identify all finds `expect`;
    // with `rename`, a permanent set of that name is answered without error.
    static std::string dcp(const std::string& mac, const std::string& expect, const char* rename, int* status) {
        std::string args = g_link->peerInterface() + " " + mac + " " + expect;
        if (rename != nullptr) args += std::string(" ") + rename + " 0";
        return runCommand(
            g_peers->command(std::string(BRIX_SOURCE_DIR) + "/rc/src/control/channels/profinet/test/peers/dcp_name.py", args),
            status);
    }

    static int route_;
    static std::unique_ptr<Recorder> recorder_;
    UiHeartbeat heartbeat_;
};

int ProfinetWireEndToEndTest::route_ = -1;
std::unique_ptr<Recorder> ProfinetWireEndToEndTest::recorder_;

TEST_F(ProfinetWireEndToEndTest, APlcNamesConnectsExchangesLosesAndConnectsAgain) {
    const std::string mac = g_link->localMac();
    ASSERT_FALSE(mac.empty());
    ASSERT_TRUE(armReady()) << armStates();
    const PeerPace pace;

    // ---- DCP: the configured name, then a new one kept by the device ----
    int status = -1;
    std::string out;
    ASSERT_TRUE(waitUntilWall(
        [&] {
            out = dcp(mac, ProfinetSlave::APP_DEFAULT_STATION_NAME, kNewName, &status);
            return status == 0;
        },
        kWireLimit))
        << out << ProcessLog::text(run_->home().path()).substr(0, 4000);
    out = dcp(mac, kNewName, nullptr, &status);
    EXPECT_EQ(status, 0) << out;

    // The idle controller's figures, before any RT traffic (printed only:
    // a few seconds show the idle threads' shares as well as more).
    measureSpan("no PROFINET traffic", 4);

    const int hold4 = static_cast<int>(kHoldSeconds * 1000 / 4);
    const int hold32 = static_cast<int>(kHoldSeconds * 1000 / 32);
    std::ostringstream config;
    config << R"({"source_dir": ")" << BRIX_SOURCE_DIR << R"(", "iface": ")" << g_link->peerInterface()
           << R"(", "device_ip": ")" << g_link->localIp() << R"(", "device_mac": ")" << mac
           << R"(", "pcap": "@pcap@", "log": "@log@", "control": "@control@", "commands": {)" << kCommands
           << R"(}, "sessions": [)"
           << R"({"name": "a", "reduction": 4, "hold_factor": )" << hold4 << R"(, "seconds": 240},)"
           << R"({"name": "b", "reduction": 1, "hold_factor": )" << static_cast<int>(kHoldSeconds * 1000)
           << R"(, "seconds": 240},)"
           << R"({"name": "c", "reduction": 32, "hold_factor": )" << hold32 << R"(, "seconds": 240},)"
           << R"({"name": "d", "reduction": 4, "hold_factor": )" << hold4 << R"(, "seconds": 240, "wait": true}]})";
    Plc plc(config.str());

    // ---- session a at 4 ms: connected, records written ----
    ASSERT_TRUE(waitUntilWall([] { return ProfinetSlave::is_connected.load(); }, kWireLimit)) << plc.output();
    ASSERT_TRUE(waitUntilWall([&] { return plc.event("exchanging", "a") != nullptr; }, kWireLimit)) << plc.output();
    const std::int64_t aSince = RTT::os::Clock::now();
    {
        const auto connect = plc.event("connect", "a");
        ASSERT_TRUE(connect) << plc.output();
        EXPECT_EQ(connect->doc["status"].GetInt(), 0);
        const auto records = plc.event("records", "a");
        ASSERT_TRUE(records) << plc.output();
        EXPECT_EQ(records->doc["writes"][0].GetInt(), 0);
        EXPECT_EQ(records->doc["writes"][1].GetInt(), 0);
        const auto prm = plc.event("prmend", "a");
        ASSERT_TRUE(prm);
        EXPECT_EQ(prm->doc["status"].GetInt(), 0);
        EXPECT_TRUE(prm->doc["appready"].GetBool());
    }

    // The status bytes follow the arm: at rest, then through a move the web
    // channel asks for.
    const Joints start = commandAtRest(*recorder_, std::chrono::milliseconds(2000));
    ASSERT_TRUE(waitUntilWall([&] { return std::fabs(sampleJoint(plc.lastSample("a"), 0) - snapshotJoint(0)) < 1e-4; },
                              kSlotLimit))
        << "the PLC's joint 1 " << sampleJoint(plc.lastSample("a"), 0) << ", the arm's " << snapshotJoint(0);
    Joints target = start;
    target[0] += 30 * v::mbl::deg2rad;
    target[2] -= 10 * v::mbl::deg2rad;
    {
        auto task = taskByName("movej", jointRequest(target, 30));
        ASSERT_TRUE(task);
        ASSERT_EQ(RobotService::call(task, Task::WebUI, -1, -1), 0);
        std::vector<double> seen;
        bool moving = false;
        while (!task->isEnded()) {
            const auto s = plc.lastSample("a");
            const double v = sampleJoint(s, 0);
            if (!std::isnan(v) && (seen.empty() || v != seen.back())) seen.push_back(v);
            moving = moving || sampleSlot10(s, 6) == 1.0;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_EQ(task->getTaskState(), Task::Finished) << describe(drainErrors());
        EXPECT_GE(seen.size(), 5u) << "the PLC's joint 1 did not follow the move";
        EXPECT_TRUE(moving) << "slot 10 never reported the robot moving";
    }
    commandAtRest(*recorder_, std::chrono::milliseconds(2000));
    EXPECT_TRUE(waitUntilWall(
        [&] {
            const auto s = plc.lastSample("a");
            for (std::size_t j = 0; j < kJoints; ++j)
                if (std::fabs(sampleJoint(s, j) - snapshotJoint(j)) > 1e-4) return false;
            return true;
        },
        kSlotLimit));
    EXPECT_NEAR(sampleJoint(plc.lastSample("a"), 0), target[0], 1e-3);
    EXPECT_NEAR(sampleJoint(plc.lastSample("a"), 2), target[2], 1e-3);

    // The command bytes reach the register, the board and the override, and
    // the board's output comes back in slot 1.
    DataBlock& snap = StatusSnapshot::s_data_block;
    EXPECT_TRUE(waitUntilWall([&] { return relaxedLoad(snap.wordRegisterInputs[0]) == 0xBEEF; }, kSlotLimit));
    v::busdevice::SimDeviceBus* sim = simulatedBus();
    ASSERT_NE(sim, nullptr);
    EXPECT_TRUE(waitUntilWall([&] { return (sim->ioBoard()->digitalOutputs() & 0x0008) != 0; }, kSlotLimit));
    EXPECT_TRUE(waitUntilWall(
        [&] {
            const int b = sampleSlot1(plc.lastSample("a"), 3);
            return b >= 0 && (b & 0x08) != 0;
        },
        kSlotLimit));
    const RobotModel* model = GlobalValue::s_robot_model.load();
    ASSERT_NE(model, nullptr);
    EXPECT_TRUE(waitUntilWall([&] { return relaxedLoad(model->globalSpeed) == 80.0; }, kSlotLimit));
    EXPECT_TRUE(waitUntilWall([&] { return sampleSlot10(plc.lastSample("a"), 0) == 80.0; }, kSlotLimit));
    // Slot 13 reaches the SRCI server's receive buffer; slot 12 carries its
    // answer: the PLC's byte 0 echoed, not initialised, ready for the
    // initialisation (254).
    EXPECT_TRUE(waitUntilWall(
        [&] {
            const SrciTelegramBuffers::Telegram r = SrciTelegramBuffers::s_srci_buffers.received();
            return r[0] == 0xFF && r[1] == 0xFE && r[2] == 0xFD && r[3] == 0;
        },
        kSlotLimit));
    EXPECT_TRUE(waitUntilWall(
        [&] { return sampleSlot12(plc.lastSample("a"), 0) == 0xFF && sampleSlot12(plc.lastSample("a"), 3) == 254; },
        kSlotLimit))
        << plc.lastSample("a")->doc["slot12"].GetString();

    // ---- SRCI in the slot-13 and slot-12 bytes of the RT frames ----
    // The PLC initialises the interface, exchanges the configuration (a
    // lifesign time-out of 10 s, far longer than the AR's data hold, so
    // that the AR's end, not the lifesign, ends the link below), enables
    // the robot and moves its joints to a target. The controller takes
    // moves from the SRCI link in remote control and the automatic
    // operation mode.
    ASSERT_EQ(submitByName("switchControlMode", R"({"task":"switchControlMode","req":{"mode":1}})"), Task::Finished)
        << describe(drainErrors());
    ASSERT_EQ(submitByName("switchMode", R"({"task":"switchMode","req":{"mode":1}})"), Task::Finished)
        << describe(drainErrors());
    {
        const Joints from = commandAtRest(*recorder_, std::chrono::milliseconds(2000));
        // The target crosses as single floats in degrees: that is what the
        // arm must reach.
        Joints srciTarget{};
        std::string degrees;
        for (std::size_t j = 0; j < kJoints; ++j) {
            const float deg = static_cast<float>(from[j] / v::mbl::deg2rad + (j == 0 ? 20.0 : 5.0));
            srciTarget[j] = static_cast<double>(deg) * v::mbl::deg2rad;
            char item[32];
            std::snprintf(item, sizeof item, "%s%.9g", j == 0 ? "" : ", ", static_cast<double>(deg));
            degrees += item;
        }
        plc.srci("a", R"({"target_deg": null, "lifesign_timeout_ms": 10000})");
        const auto state = [&](const char* step) {
            const auto e = plc.srciStep(step, "a");
            return e && e->doc.HasMember("state") ? e->doc["state"].GetInt() : -1;
        };
        ASSERT_TRUE(waitUntilWall([&] { return plc.srciStep("initialised", "a") != nullptr; }, kWireLimit))
            << plc.output();
        EXPECT_EQ(plc.srciStep("initialised", "a")->doc["tel_state"].GetInt(), 255);
        ASSERT_TRUE(waitUntilWall([&] { return state("config") == 4 || state("config") == 15; }, kWireLimit))
            << plc.output();
        ASSERT_EQ(state("config"), 4) << "ExchangeConfig stays active; code 0x" << std::hex
                                      << plc.srciStep("config", "a")->doc["code"].GetInt();
        ASSERT_TRUE(waitUntilWall(
            [&] {
                // Byte 4 of the response: 1 once the robot is enabled.
                const auto e = plc.srciStep("enable", "a");
                const std::string data = e ? e->doc["data"].GetString() : "";
                return data.size() >= 10 && data.substr(8, 2) == "01" &&
                       GlobalValue::s_state_robot.load() == kRobotEnabled;
            },
            kWireLimit))
            << plc.srciLog() << srciProcessLog() << describe(drainErrors()) << "robot state "
            << GlobalValue::s_state_robot.load();
        EXPECT_EQ(state("enable"), 4) << "EnableRobot stays running while enabled";
        // The arm stays enabled before the PLC asks for the move.
        EXPECT_FALSE(waitUntilWall([] { return GlobalValue::s_state_robot.load() != kRobotEnabled; },
                                   std::chrono::milliseconds(2000)))
            << "robot state " << GlobalValue::s_state_robot.load();
        plc.srciMove("a", R"({"target_deg": [)" + degrees + "]}");
        ASSERT_TRUE(waitUntilWall([&] { return state("move") == 10 || state("move") == 15 || state("move") == 14; },
                                  std::chrono::milliseconds(120000)))
            << plc.srciLog() << srciProcessLog() << describe(drainErrors());
        EXPECT_EQ(state("move"), 10) << "code 0x" << std::hex << plc.srciStep("move", "a")->doc["code"].GetInt();
        EXPECT_EQ(plc.srciStep("move", "a")->doc["code"].GetInt(), 0);
        const Joints reached = commandAtRest(*recorder_, std::chrono::milliseconds(3000));
        for (std::size_t j = 0; j < kJoints; ++j) EXPECT_NEAR(reached[j], srciTarget[j], 1e-6) << "joint " << j + 1;
        // The PLC reads the target back from its status bytes (slot 2).
        EXPECT_TRUE(waitUntilWall(
            [&] {
                const auto s = plc.lastSample("a");
                for (std::size_t j = 0; j < kJoints; ++j)
                    if (std::fabs(sampleJoint(s, j) - srciTarget[j]) > 1e-4) return false;
                return true;
            },
            kSlotLimit))
            << "the PLC's joint 1 " << sampleJoint(plc.lastSample("a"), 0) << ", the target " << srciTarget[0];
        EXPECT_EQ(sampleSlot12(plc.lastSample("a"), 3), 255) << "the interface stays initialised";
    }
    // Back in local control the web channel moves the arm again; the SRCI
    // link stays up (the PLC keeps its lifesign going).
    ASSERT_EQ(submitByName("switchControlMode", R"({"task":"switchControlMode","req":{"mode":0}})"), Task::Finished)
        << describe(drainErrors());
    ASSERT_EQ(GlobalValue::s_state_robot.load(), kRobotEnabled) << describe(drainErrors());

    exchangeFor(plc, "a", aSince);

    // ---- the PLC falls silent during a slow move ----
    {
        const Joints from = commandAtRest(*recorder_, std::chrono::milliseconds(2000));
        Joints far = from;
        far[0] -= 60 * v::mbl::deg2rad;
        auto task = taskByName("movej", jointRequest(far, 10));
        ASSERT_TRUE(task);
        ASSERT_EQ(RobotService::call(task, Task::WebUI, -1, -1), 0);
        ASSERT_TRUE(waitUntil([&] { return recorder_->last().command[0] < from[0] - 2 * v::mbl::deg2rad; }, kSlotLimit))
            << "the move did not start";
        (void)drainErrors();  // only what the silence raises counts below
        const std::int64_t silentAt = RTT::os::Clock::now();
        plc.end("a", "silent");
        ASSERT_TRUE(waitUntilWall([] { return !ProfinetSlave::is_connected.load(); }, kWireLimit)) << plc.output();
        std::printf("[ figure   ] the AR ended %.0f ms of the controller's clock after the PLC was told to fall silent "
                    "(data hold %.0f ms)\n",
                    static_cast<double>(RTT::os::Clock::now() - silentAt) / 1e6, kHoldSeconds * 1000);
        EXPECT_NE(waitEnd(task, std::chrono::duration_cast<std::chrono::milliseconds>(kTaskLimit)), -1)
            << describe(drainErrors());
        const Joints rest = commandAtRest(*recorder_, std::chrono::milliseconds(3000));
        EXPECT_GT(rest[0], far[0] + 10 * v::mbl::deg2rad) << "the arm went on to the target";
        EXPECT_LT(rest[0], from[0] - 2 * v::mbl::deg2rad);
        ASSERT_TRUE(waitUntilWall([&] { return plc.event("ended", "a") != nullptr; }, kWireLimit)) << plc.output();
        const auto ended = plc.event("ended", "a");
        ASSERT_TRUE(ended->doc["err"].IsNumber()) << "no ERR PDU from the device\n" << plc.output();
        ASSERT_TRUE(ended->doc["last_input"].IsNumber());
        const double lastOutput = ended->doc["last_output"].GetDouble();
        const double lastInput = ended->doc["last_input"].GetDouble();
        const double err = ended->doc["err"].GetDouble();
        std::printf("[ figure   ] after the PLC's last frame: the device's last input frame %.0f ms, its ERR PDU %.0f ms "
                    "(wall)\n",
                    (lastInput - lastOutput) * 1000, (err - lastOutput) * 1000);
        // Not before the hold (a tenth for the two clocks), and within a
        // generous wall bound.
        EXPECT_GE(err - lastOutput, kHoldSeconds * 0.9);
        EXPECT_LE(err - lastOutput, kHoldSeconds + 10.0);
        EXPECT_LE(lastInput, err + 0.05) << "input frames after the abort";
        // The SRCI link ended with the AR: the controller raises 177/1
        // "Disconnected with the PLC" (the link's power-off is refused in
        // the local control mode, where the SRCI link may not command the
        // arm).
        std::string seen;
        EXPECT_EQ(linkLostTitle(seen), "Disconnected with the PLC") << seen;
    }

    // ---- a new Connect at 1 ms: the figures with RT traffic ----
    ASSERT_TRUE(waitUntilWall([] { return ProfinetSlave::is_connected.load(); }, kWireLimit)) << plc.output();
    ASSERT_TRUE(waitUntilWall([&] { return plc.event("exchanging", "b") != nullptr; }, kWireLimit)) << plc.output();
    const std::int64_t bSince = RTT::os::Clock::now();
    {
        const auto connect = plc.event("connect", "b");
        ASSERT_TRUE(connect);
        EXPECT_EQ(connect->doc["status"].GetInt(), 0);
    }
    EXPECT_TRUE(waitUntilWall([&] { return std::fabs(sampleJoint(plc.lastSample("b"), 0) - snapshotJoint(0)) < 1e-4; },
                              kSlotLimit));
    // The device's input frames are counted from here to the end of the
    // exchange, a span of the controller's clock.
    const std::int64_t bSpanFrom = RTT::os::Clock::now();
    plc.mark("b", "from");
    measureSpan("1 ms PROFINET exchange", 10);
    exchangeFor(plc, "b", bSince);
    const std::int64_t bSpanTo = RTT::os::Clock::now();
    plc.mark("b", "to");
    EXPECT_TRUE(ProfinetSlave::is_connected.load());
    // The SRCI link comes back over the new AR: the interface the lost one
    // left initialised is reset and initialised again, and takes a new
    // configuration.
    plc.srci("b", R"({"target_deg": null, "enable": false, "lifesign_timeout_ms": 2000})");
    ASSERT_TRUE(waitUntilWall([&] { return plc.srciStep("initialised", "b") != nullptr; }, kWireLimit)) << plc.output();
    ASSERT_TRUE(waitUntilWall([&] { return plc.srciStep("config", "b") != nullptr; }, kWireLimit)) << plc.output();
    EXPECT_EQ(plc.srciStep("config", "b")->doc["state"].GetInt(), 4) << plc.output();
    plc.end("b", "release");
    ASSERT_TRUE(waitUntilWall([&] { return plc.event("released", "b") != nullptr; }, kWireLimit)) << plc.output();
    EXPECT_EQ(plc.event("released", "b")->doc["status"].GetInt(), 0);

    // ---- and at 32 ms ----
    ASSERT_TRUE(waitUntilWall([&] { return plc.lastSample("c") != nullptr; }, kWireLimit)) << plc.output();
    const std::int64_t cSince = RTT::os::Clock::now();
    EXPECT_TRUE(ProfinetSlave::is_connected.load());
    EXPECT_TRUE(waitUntilWall([&] { return std::fabs(sampleJoint(plc.lastSample("c"), 0) - snapshotJoint(0)) < 1e-4; },
                              kSlotLimit));
    measureSpan("32 ms PROFINET exchange", 10);
    exchangeFor(plc, "c", cSince);
    plc.end("c", "release");
    ASSERT_TRUE(waitUntilWall([&] { return plc.event("released", "c") != nullptr; }, kWireLimit)) << plc.output();
    EXPECT_EQ(plc.event("released", "c")->doc["status"].GetInt(), 0);
    EXPECT_TRUE(waitUntilWall([] { return !ProfinetSlave::is_connected.load(); }, kWireLimit));

    // ---- the PLC in command falls silent during its own move ----
    // In the SRCI control mode the lost link raises 177/1 and powers the
    // arm off, which stops it short of the PLC's target. The resumed
    // interface still keeps the messages of the sessions before: the
    // lifesign timeout (an Error) of session b's PLC, which left without a
    // reset, and warnings (the lost link, the inconsistent frames of
    // session c's bytes, which are no SRCI telegram). The robot does not
    // enable while it keeps an error, so the PLC reads and resets them
    // before its EnableRobot.
    ASSERT_EQ(submitByName("switchControlMode", R"({"task":"switchControlMode","req":{"mode":1}})"), Task::Finished)
        << describe(drainErrors());
    plc.start("d");
    ASSERT_TRUE(waitUntilWall([&] { return plc.event("exchanging", "d") != nullptr; }, kWireLimit)) << plc.output();
    plc.srci("d", R"({"target_deg": null, "lifesign_timeout_ms": 10000})");
    ASSERT_TRUE(waitUntilWall(
        [&] {
            const auto e = plc.srciStep("enable", "d");
            const std::string data = e ? e->doc["data"].GetString() : "";
            return data.size() >= 10 && data.substr(8, 2) == "01" && GlobalValue::s_state_robot.load() == kRobotEnabled;
        },
        kWireLimit))
        << plc.srciLog() << srciProcessLog() << describe(drainErrors()) << "robot state "
        << GlobalValue::s_state_robot.load();
    EXPECT_FALSE(waitUntilWall([] { return GlobalValue::s_state_robot.load() != kRobotEnabled; },
                               std::chrono::milliseconds(2000)))
        << "robot state " << GlobalValue::s_state_robot.load();
    {
        const Joints from = commandAtRest(*recorder_, std::chrono::milliseconds(2000));
        const double farDeg = static_cast<double>(static_cast<float>(from[0] / v::mbl::deg2rad - 60.0));
        std::string degrees;
        for (std::size_t j = 0; j < kJoints; ++j) {
            char item[32];
            std::snprintf(item, sizeof item, "%s%.9g", j == 0 ? "" : ", ",
                          j == 0 ? farDeg : static_cast<double>(static_cast<float>(from[j] / v::mbl::deg2rad)));
            degrees += item;
        }
        plc.srciMove("d", R"({"target_deg": [)" + degrees + "]}");
        ASSERT_TRUE(waitUntil([&] { return recorder_->last().command[0] < from[0] - 2 * v::mbl::deg2rad; },
                              std::chrono::milliseconds(60000)))
            << "the move did not start\n" << plc.srciLog() << srciProcessLog();
        (void)drainErrors();  // only what the silence raises counts below
        plc.end("d", "silent");
        ASSERT_TRUE(waitUntilWall([] { return !ProfinetSlave::is_connected.load(); }, kWireLimit)) << plc.output();
        std::string seen;
        EXPECT_EQ(linkLostTitle(seen), "Disconnected with the PLC") << seen;
        EXPECT_TRUE(waitUntilWall([] { return GlobalValue::s_state_robot.load() <= kRobotPowerOff; }, kWireLimit))
            << "robot state " << GlobalValue::s_state_robot.load() << "\n" << srciProcessLog();
        const Joints rest = commandAtRest(*recorder_, std::chrono::milliseconds(3000));
        EXPECT_GT(rest[0], farDeg * v::mbl::deg2rad + 10 * v::mbl::deg2rad) << "the arm went on to the target of a silent PLC";
        ASSERT_TRUE(waitUntilWall([&] { return plc.event("ended", "d") != nullptr; }, kWireLimit)) << plc.output();
        EXPECT_TRUE(plc.event("ended", "d")->doc["err"].IsNumber()) << "no ERR PDU from the device\n" << plc.output();
    }
    ASSERT_EQ(plc.wait(), 0) << plc.output();

    for (const auto& l : plc.lines()) {
        if (l->event != "intervals") continue;
        const auto& d = l->doc;
        std::printf("[ figure   ] session %s: %d intervals between the device's input frames: median %.0f us, p99 %.0f "
                    "us, p99.9 %.0f us, min %.0f us, max %.0f us\n",
                    l->session.c_str(), d["count"].GetInt(), d["median_us"].GetDouble(), d["p99_us"].GetDouble(),
                    d["p999_us"].GetDouble(), d["min_us"].GetDouble(), d["max_us"].GetDouble());
        EXPECT_GT(d["median_us"].GetDouble(), 0.0);
    }
    // At 1 ms x 1 the device sends one frame per millisecond of its clock,
    // however the simulated clock's quanta bunch them on the wall, and each
    // frame's cycle counter is 32 (1 ms in 31.25 us units) on from the
    // last one's: none is skipped. The span's ends are where the test wrote
    // its files and the PLC saw them, a few milliseconds apart at most; a
    // capture that loses a frame under load is allowed one step in a
    // hundred.
    {
        const auto span = plc.event("span", "b");
        ASSERT_TRUE(span) << plc.output();
        const double seconds = static_cast<double>(bSpanTo - bSpanFrom) / 1e9;
        const double frames = span->doc["frames"].GetDouble();
        const double off = span->doc["steps_off"].GetDouble();
        std::printf("[ figure   ] session b: %.0f input frames in %.3f s of the controller's clock (%.1f a second), "
                    "%.3f s of wall time; %.0f cycle counter steps other than 32, the largest %d\n",
                    frames, seconds, frames / seconds, span->doc["wall_s"].GetDouble(), off,
                    span->doc["max_step"].GetInt());
        EXPECT_GT(seconds, 30.0);
        EXPECT_NEAR(frames, 1000.0 * seconds, 0.03 * 1000.0 * seconds);
        EXPECT_LE(off, 0.01 * frames);
    }
    EXPECT_GT(plc.deviceFrames(mac), 1000);
    EXPECT_EQ(plc.findings(mac), "");
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
