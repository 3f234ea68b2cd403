// The connection manager on the wire: the device (ProfinetSlave on its
// stack, on the test's veth link) against scapy's IO controller in the
// peer namespace (test/peers/pn_rpc_controller.py), and tshark reading
// everything the device sent. The device's ticks come from this test's
// pump thread; its connection manager's time-outs run on the process clock
// (real here), however late the pump serves them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "NetnsLink.h"
#include "PythonPeers.h"
#include "TsharkCapture.h"
#include "control/base/StringShellHelpers.h"
#include "control/info/ProfinetImage.h"
#include "control/channels/profinet/ProfinetSlave.h"
#include "control/channels/profinet/SrciTelegramBuffers.h"
#include "control/channels/profinet/pnet/OsLayer.h"
#include "control/channels/profinet/pnet/Pnet.h"
#include "control/channels/profinet/pnet/PnetRpc.h"
#include "control/channels/profinet/pnet/PnetWire.h"
#include "control/channels/profinet/pnet/SimIoController.h"
#include "pnio/Alarm.h"

namespace rc::control {
namespace {

// The link's address as the device reads it; a gateway the device's
// start-up check wants (the namespace has no route).
class LinkNetwork : public pnet::NetworkSource {
public:
    explicit LinkNetwork(std::string name) : name_(std::move(name)) {}
    int macAddress(const std::string& netif, std::uint8_t out[6]) override {
        if (netif != name_) return -1;
        const std::uint8_t mac[6] = {0x02, 0x00, 0x00, 0x00, 0x0A, 0x01};
        std::memcpy(out, mac, 6);
        return 0;
    }
    int ipAddress(const std::string& netif, std::uint32_t* out) override { return answer(netif, 0x0A4D0001, out); }
    int netmask(const std::string& netif, std::uint32_t* out) override { return answer(netif, 0xFFFFFF00, out); }
    int gateway(const std::string& netif, std::uint32_t* out) override { return answer(netif, 0x0A4D00FE, out); }

private:
    int answer(const std::string& netif, std::uint32_t v, std::uint32_t* out) const {
        if (netif != name_) return -1;
        *out = v;
        return 0;
    }
    std::string name_;
};

std::string macText(const v::pnio::MacAddress& mac) {
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return text;
}

class PnetRpcWire : public ::testing::Test {
protected:
    // One link and one peer server for the suite: each case starts a
    // device of its own on the link, and its peer is a fork of a process
    // that imported scapy once.
    static void SetUpTestSuite() {
        s_link = new brix::test::NetnsLink();
        if (s_link->available())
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
        ASSERT_TRUE(link_.available()) << link_.reason();
        network_ = std::make_unique<LinkNetwork>(link_.localInterface() + ":p");
        pnet::os_use_network(network_.get());
        ASSERT_TRUE(device_.startDevice(link_.localInterface()));
        ASSERT_NE(device_.stack()->wire(), nullptr);
        // The device's data and timer threads, in one: a tick, then every
        // wake-up it causes; or, as a serving thread that runs late, the
        // ticks of `late_ticks_` milliseconds merged into one wake-up.
        pump_ = std::thread([this] {
            while (!stop_.load()) {
                const int ticks = std::max(1, late_ticks_.load());
                for (int i = 0; i < ticks; ++i) device_.timerTick();
                while (device_.serveOnce(0)) {
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(ticks));
            }
        });
        dir_ = "/dev/shm/pnrpc_" + std::to_string(::getpid());
        ::mkdir(dir_.c_str(), 0755);
        go_ = dir_ + "/go";
        pcap_ = dir_ + "/device.pcap";
        std::remove(go_.c_str());
        std::remove(pcap_.c_str());
    }
    void TearDown() override {
        stop_.store(true);
        if (pump_.joinable()) pump_.join();
        device_.stop();
        pnet::os_use_network(nullptr);
        ProfinetSlave::is_connected = false;
        std::remove(go_.c_str());
        std::remove(pcap_.c_str());
        ::rmdir(dir_.c_str());
    }

    // Runs the scenario in the peer namespace; each line "key value" the
    // peer prints is kept, and onLine sees it as it comes.
    // floodNet: the sources of a flood beside it, which its capture leaves out.
    template <class F>
    std::map<std::string, std::string> runPeer(const std::string& scenario, F onLine,
                                               const std::string& floodNet = "") {
        const std::string script =
            std::string(BRIX_SOURCE_DIR) + "/rc/src/control/channels/profinet/test/peers/pn_rpc_controller.py";
        const std::string command = s_peers->command(script, std::string(BRIX_SOURCE_DIR) + " " + link_.localIp() +
                                                                 " " + scenario + " " + go_ + " " + pcap_ + " " +
                                                                 link_.peerInterface() + " " + floodNet) +
                                    " 2>&1";
        std::map<std::string, std::string> lines;
        std::FILE* pipe = ::popen(command.c_str(), "r");
        if (pipe == nullptr) return lines;
        char buffer[2048];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
            std::string line(buffer);
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
            const std::size_t space = line.find(' ');
            const std::string key = line.substr(0, space);
            const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
            lines[key] = value;
            peer_output_ += line + "\n";
            onLine(key, value);
        }
        ::pclose(pipe);
        return lines;
    }
    std::map<std::string, std::string> runPeer(const std::string& scenario) {
        return runPeer(scenario, [](const std::string&, const std::string&) {});
    }

    // Runs the scenario with a second address on the peer's interface,
    // 10.77.0.3, the stranger's, which is taken off again after the run.
    void runPeerBesideAStranger(const std::string& scenario, std::map<std::string, std::string>& lines) {
        std::string out;
        const auto inPeer = [&](const std::string& command) {
            return rc::control::runProgram({"/bin/sh", "-c", link_.inPeer(command)}, out);
        };
        ASSERT_EQ(inPeer("ip addr add 10.77.0.3/24 dev " + link_.peerInterface()), 0) << out;
        lines = runPeer(scenario);
        EXPECT_EQ(inPeer("ip addr del 10.77.0.3/24 dev " + link_.peerInterface()), 0) << out;
    }

    // What tshark finds wrong in the frames the device sent: malformed
    // frames and expert warnings or errors, one line each; "" when all is
    // well.
    std::string tsharkFindings() const { return brix::test::tsharkFindings(pcap_, "ip.src == " + link_.localIp(), 100000); }
    // The PNIO blocks tshark reads in each frame the device sent, one frame
    // a line ("0x8101,0x8102,...").
    std::string tsharkBlocks() const {
        const std::string command = "tshark -n -r " + pcap_ + " -Y 'ip.src == " + link_.localIp() +
                                    "' -T fields -e pn_io.block_type 2>/dev/null";
        std::string out;
        (void)rc::control::runProgram({"/bin/sh", "-c", command}, out);
        return out;
    }

    pnet::Stack::ArState state() const { return sim_.state(); }
    // Waits up to `ms` milliseconds of wall time for the stack's AR state;
    // whether it got there.
    bool reaches(pnet::Stack::ArState wanted, int ms) const {
        for (int i = 0; i < ms && state() != wanted; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return state() == wanted;
    }
    void expectSilentArEndsOnItsTimeout();
    void expectUnansweredReadyRetriedThenArEnds();

    static brix::test::NetnsLink* s_link;
    static brix::test::PythonPeers* s_peers;
    brix::test::NetnsLink& link_ = *s_link;
    std::unique_ptr<LinkNetwork> network_;
    ProfinetImage image_;
    SrciTelegramBuffers srci_;
    ProfinetSlave device_{image_, srci_};
    pnet::SimIoController sim_{"brixl0:p"};
    std::thread pump_;
    std::atomic<bool> stop_{false};
    std::atomic<int> late_ticks_{1};
    std::string dir_;
    std::string go_;
    std::string pcap_;
    // Everything the peer printed, for the failure messages.
    std::string peer_output_;
};

brix::test::NetnsLink* PnetRpcWire::s_link = nullptr;
brix::test::PythonPeers* PnetRpcWire::s_peers = nullptr;

// A line's value, or "<none>" when the peer did not print it.
std::string at(const std::map<std::string, std::string>& lines, const std::string& key) {
    const auto it = lines.find(key);
    return it == lines.end() ? "<none>" : it->second;
}

TEST_F(PnetRpcWire, AControllerConnectsParameterisesExchangesAndReleases) {
    ASSERT_TRUE(sim_.attach());
    bool exchangingSeen = false;
    std::string stateWhenReady;
    const auto lines = runPeer("full", [&](const std::string& key, const std::string&) {
        if (key != "exchanging") return;
        // The controller has answered ApplicationReady: the stack reaches
        // the data state and the application has the records.
        exchangingSeen = reaches(pnet::Stack::ArState::Data, 2000);
        const auto& app = device_.appData();
        EXPECT_EQ(std::vector<std::uint8_t>(app.app_param_1, app.app_param_1 + 4),
                  (std::vector<std::uint8_t>{0x11, 0x22, 0x33, 0x44}));
        EXPECT_EQ(std::vector<std::uint8_t>(app.app_param_2, app.app_param_2 + 4),
                  (std::vector<std::uint8_t>{0x55, 0x66, 0x77, 0x88}));
        std::ofstream(go_) << "go\n";
    });
    SCOPED_TRACE(peer_output_);
    EXPECT_EQ(at(lines, "connect"), "status=0");
    // AR, input CR, output CR, alarm CR; no module diff for the device's
    // own plan.
    EXPECT_EQ(at(lines, "connect-blocks"), "0x8101,0x8102,0x8102,0x8103");
    EXPECT_EQ(at(lines, "ar-res"), "mac=" + macText(device_.stack()->wire()->ethernet().address()) + " session=7");
    EXPECT_EQ(at(lines, "ping-answered"), "type=2 same=1");
    EXPECT_EQ(at(lines, "ping-unknown"), "type=5 same=0");
    EXPECT_EQ(at(lines, "write-multiple"), "status=0 index=0xe040 writes=123:0,124:0");
    EXPECT_EQ(at(lines, "read-124"), "status=0 data=b1b2b3b4");
    EXPECT_EQ(at(lines, "write-123"), "status=0");
    EXPECT_EQ(at(lines, "write-124"), "status=0");
    EXPECT_EQ(at(lines, "read-123"), "status=0 data=11223344");
    EXPECT_EQ(at(lines, "im0"), "status=0 vendor=feed order=12345 serial=00001 supported=0x001e");
    EXPECT_EQ(at(lines, "implicit-im0"), "status=0 order=12345");
    EXPECT_EQ(at(lines, "prmend"), "status=0 done=1");
    EXPECT_EQ(at(lines, "appready-count"), "1");
    EXPECT_NE(at(lines, "appready").find("block=0x112 command=1 ar=6a9b1c2d-3e4f-4a5b-8c6d-7e8f90a1b2c3 "
                                        "object=dea00000-6c97-11d1-8271-00010815cafe"),
              std::string::npos)
        << at(lines, "appready");
    EXPECT_TRUE(exchangingSeen);
    EXPECT_EQ(at(lines, "release"), "status=0 done=1");
    // The repeated Release is answered from the first answer, not carried
    // out again.
    EXPECT_EQ(at(lines, "release-again"), "same");
    EXPECT_EQ(state(), pnet::Stack::ArState::None);
    EXPECT_EQ(tsharkFindings(), "");
    // tshark reads every block of the device's answers and of its own call.
    EXPECT_EQ(tsharkBlocks(), "0x8101,0x8102,0x8102,0x8103\n0x8101,0x8102,0x8102,0x8103\n\n0x8008,0x8008,0x8008\n0x8009\n0x8008\n0x8008\n0x8009\n0x8009,0x0020\n0x8009,0x0020\n0x8110\n"
                              "0x0112\n0x8114\n0x8114\n");
}

TEST_F(PnetRpcWire, AModuleTheTableRefusesIsAnsweredWithItsModuleDiff) {
    const auto lines = runPeer("diff");
    SCOPED_TRACE(peer_output_);
    // The Connect succeeds; slot 1 holds no module (0x0040 refused by the
    // module plug), so the diff lists slot 1 as "no module" without
    // submodules, and nothing else.
    EXPECT_EQ(at(lines, "connect"), "status=0");
    EXPECT_EQ(at(lines, "diff"), "0x1,0x0,0x0");
    EXPECT_EQ(at(lines, "release"), "status=0 done=1");
    EXPECT_EQ(tsharkFindings(), "");
    EXPECT_NE(tsharkBlocks().find("0x8101,0x8102,0x8102,0x8103,0x8104"), std::string::npos) << tsharkBlocks();
}

// A stranger floods the port with Connects from forged sources of the
// link's subnet (sound ones and cut ones) while a controller connects. Each
// refusal to a forged source waits in the kernel for an address that never
// resolves; they must not take the room of the controller's answers: its
// Connect (answered with its module diff), PrmEnd, ApplicationReady and
// Release all go through. The flood keeps to a pace the port serves (the
// kernel drops a few hundred of its 360000 datagrams), so that the
// controller's calls reach the device and its answers are under test; at
// that pace the answers to the forged sources alone filled the port's send
// buffer and left the controller's Connect unanswered.
TEST_F(PnetRpcWire, AControllerConnectsBesideAConnectFloodFromForgedSources) {
    constexpr int kFloodProcesses = 1;
    constexpr int kFloodRate = 30000;  // Connects a second
    constexpr int kFloodSeconds = 12;
    std::atomic<bool> flooding{true};
    int floodStatus = -1;
    std::string floodOutput;
    std::thread flooder([&] {
        const std::string script =
            std::string(BRIX_SOURCE_DIR) + "/rc/src/control/channels/profinet/test/peers/connect_flood.py";
        floodStatus = rc::control::runProgram(
            {"/bin/sh", "-c",
             s_peers->command(script, std::string(BRIX_SOURCE_DIR) + " " + link_.peerInterface() + " " +
                                          macText(device_.stack()->wire()->ethernet().address()) + " " +
                                          link_.localIp() + " 10.77.0.128 120 " + std::to_string(kFloodSeconds) +
                                          " " + std::to_string(kFloodProcesses) + " " + std::to_string(kFloodRate))},
            floodOutput);
        flooding = false;
    });
    // The flood fills the port's queues first; the controller's calls then
    // take 2 to 6 s of it beside the flood.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const auto lines = runPeer("diff", [](const std::string&, const std::string&) {}, "10.77.0.128/25");
    const bool floodStillOn = flooding;
    flooder.join();
    SCOPED_TRACE(peer_output_);
    EXPECT_EQ(floodStatus, 0) << floodOutput;
    EXPECT_TRUE(floodStillOn) << "the calls ended beside the flood";
    EXPECT_GT(std::atol(floodOutput.substr(floodOutput.find('=') + 1).c_str()), kFloodRate * kFloodSeconds / 2)
        << floodOutput;
    EXPECT_EQ(at(lines, "connect"), "status=0");
    EXPECT_EQ(at(lines, "diff"), "0x1,0x0,0x0");
    EXPECT_EQ(at(lines, "release"), "status=0 done=1");
    EXPECT_EQ(state(), pnet::Stack::ArState::None);
}

TEST_F(PnetRpcWire, MalformedCallsGetNoCrashAndTheNextConnectIsServed) {
    const auto lines = runPeer("malformed");
    SCOPED_TRACE(peer_output_);
    // What cannot be read as a call is dropped; what can is refused with
    // its fault (Connect, PNIO decode, CMRPC or block errors).
    for (const auto& [key, value] : lines)
        if (key.rfind("malformed-", 0) == 0 && key != "malformed-answered" && key != "malformed-11") {
            EXPECT_EQ(value.rfind("status=0xdb81", 0), 0u) << key << " " << value;
        }
    // The wrong NDR lengths and the oversized submodule count among them.
    EXPECT_EQ(at(lines, "malformed-7"), "status=0xdb814000");
    EXPECT_EQ(at(lines, "malformed-10"), "status=0xdb810304");
    // An unknown operation is rejected with "operation out of range".
    EXPECT_EQ(at(lines, "malformed-11"), "reject=0200011c");
    EXPECT_EQ(at(lines, "connect"), "status=0");
    EXPECT_EQ(at(lines, "release"), "status=0 done=1");
    EXPECT_EQ(state(), pnet::Stack::ArState::None);
    EXPECT_EQ(tsharkFindings(), "");
}

// The controller's MAC in the AR block is where the device sends its input
// frames, every cycle from the Connect's answer on: a Connect that names a
// group address there (broadcast, multicast) or none (all zeros) is
// refused with the AR block's fault on that field (0xdb810107), and the
// device sends no RT frame to any group address; the controller's own
// Connect afterwards is served.
TEST_F(PnetRpcWire, AConnectNamingAGroupAddressAsTheControllerIsRefusedAndSendsNoFrame) {
    ASSERT_TRUE(sim_.attach());
    const auto lines = runPeer("group");
    SCOPED_TRACE(peer_output_);
    for (const char* name : {"broadcast", "multicast", "zero"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(at(lines, std::string("connect-") + name), "status=0xdb810107");
        EXPECT_EQ(at(lines, std::string("group-frames-") + name), "0");
    }
    EXPECT_EQ(at(lines, "connect"), "status=0");
    EXPECT_EQ(at(lines, "prmend"), "status=0");
    EXPECT_EQ(at(lines, "release"), "status=0 done=1");
    EXPECT_EQ(state(), pnet::Stack::ArState::None);
    EXPECT_EQ(tsharkFindings(), "");
}

// A Connect naming as the controller's MAC a station other than the one
// the device answers the caller at (here one no station has) would have the
// device send that station an input frame every cycle: it is refused with
// the AR block's fault on that field (0xdb810107), and no RT frame goes to
// that MAC. The caller's Connect with its own MAC is served, and its input
// frames reach it.
TEST_F(PnetRpcWire, AConnectNamingAnotherStationAsTheControllerIsRefusedAndSendsItNoFrame) {
    ASSERT_TRUE(sim_.attach());
    const auto lines = runPeer("third");
    SCOPED_TRACE(peer_output_);
    EXPECT_EQ(at(lines, "connect-third"), "status=0xdb810107");
    EXPECT_EQ(at(lines, "third-frames"), "0");
    EXPECT_EQ(at(lines, "connect"), "status=0");
    EXPECT_EQ(at(lines, "prmend"), "status=0");
    EXPECT_EQ(at(lines, "own-frames"), "1");
    EXPECT_EQ(at(lines, "release"), "status=0 done=1");
    EXPECT_EQ(state(), pnet::Stack::ArState::None);
    EXPECT_EQ(tsharkFindings(), "");
}

// A record of a slot the device has not plugged is not there: its write
// and read are refused with "invalid slot/subslot", alone or within a
// multiple write, and never reach the application, whose records of the
// plugged slot keep what was written there.
TEST_F(PnetRpcWire, RecordsOfAnUnpluggedSlotAreRefusedAndChangeNothing) {
    ASSERT_TRUE(sim_.attach());
    const auto lines = runPeer("unplugged");
    SCOPED_TRACE(peer_output_);
    EXPECT_EQ(at(lines, "connect"), "status=0");
    EXPECT_EQ(at(lines, "write-123"), "status=0x0");
    EXPECT_EQ(at(lines, "write-99"), "status=0xdf80b200");
    EXPECT_EQ(at(lines, "read-99"), "status=0xde80b200");
    EXPECT_EQ(at(lines, "write-multiple"), "status=0xdf80b200 writes=99/123:0xdf80b200,0/124:0x0");
    EXPECT_EQ(at(lines, "read-123"), "status=0 data=11223344");
    EXPECT_EQ(at(lines, "read-124"), "status=0 data=55667788");
    EXPECT_EQ(at(lines, "release"), "status=0 done=1");
}

// A controller's args maximum is the room it has for an answer's blocks: a
// record read whose answer is a byte longer is refused with "args length
// invalid" (CMRPC) and sends no blocks, which the controller could not
// take; one that fits exactly is answered in full, and the record keeps
// what was written.
TEST_F(PnetRpcWire, AnAnswerBeyondTheCallersArgsMaximumIsRefusedWithItsReason) {
    ASSERT_TRUE(sim_.attach());
    const auto lines = runPeer("room");
    SCOPED_TRACE(peer_output_);
    EXPECT_EQ(at(lines, "connect"), "status=0");
    EXPECT_EQ(at(lines, "write-123"), "status=0x0");
    // 64 bytes of record header, then 4 of record 123, the 60 of I&M0.
    EXPECT_EQ(at(lines, "read-123-67"), "status=0xde814000 length=0");
    EXPECT_EQ(at(lines, "read-123-68"), "status=0x0 length=68");
    EXPECT_EQ(at(lines, "read-im0-123"), "status=0xde814000 length=0");
    EXPECT_EQ(at(lines, "read-im0-124"), "status=0x0 length=124");
    EXPECT_EQ(at(lines, "read-123"), "status=0 data=11223344");
    EXPECT_EQ(at(lines, "release"), "status=0 done=1");
    EXPECT_EQ(tsharkFindings(), "");
}

// The AR's calls from another address than its controller's, even with the
// AR's own UUID and session key, find no AR: a stranger on the cell network
// can neither release it, end its parameterisation nor write or read its
// records, and the controller's own calls go on as before.
TEST_F(PnetRpcWire, AStrangersCallsForTheArFindNoAr) {
    ASSERT_TRUE(sim_.attach());
    std::map<std::string, std::string> lines;
    ASSERT_NO_FATAL_FAILURE(runPeerBesideAStranger("stranger", lines));
    SCOPED_TRACE(peer_output_);
    EXPECT_EQ(at(lines, "connect"), "status=0");
    // Each refused with its operation's error and "AR UUID unknown".
    EXPECT_EQ(at(lines, "stranger-release"), "status=0xdc814005");
    EXPECT_EQ(at(lines, "stranger-prmend"), "status=0xdd814005");
    EXPECT_EQ(at(lines, "stranger-write"), "status=0xdf814005");
    EXPECT_EQ(at(lines, "stranger-read"), "status=0xde814005");
    EXPECT_EQ(at(lines, "write-123"), "status=0");
    EXPECT_EQ(at(lines, "read-123"), "status=0 data=11223344");
    EXPECT_EQ(at(lines, "prmend"), "status=0 done=1");
    EXPECT_EQ(at(lines, "appready-count"), "1");
    EXPECT_EQ(at(lines, "release"), "status=0 done=1");
    EXPECT_EQ(state(), pnet::Stack::ArState::None);
}

// A controller whose answers were lost repeats its calls (same activity and
// sequence number): after a stranger's burst of calls, more than the device
// keeps answers of, the repeated Connect is answered as before, not as a
// second Connect, and the repeated first Write is answered again without
// being carried out over the second one. The stranger's ping for the
// controller's call does not fetch the controller's answer.
TEST_F(PnetRpcWire, AStrangersCallsPushOutNoAnswerTheControllersRetryNeeds) {
    ASSERT_TRUE(sim_.attach());
    std::map<std::string, std::string> lines;
    ASSERT_NO_FATAL_FAILURE(runPeerBesideAStranger("retry", lines));
    SCOPED_TRACE(peer_output_);
    EXPECT_EQ(at(lines, "connect"), "status=0");
    EXPECT_EQ(at(lines, "write-0a0b0c0d"), "status=0");
    EXPECT_EQ(at(lines, "write-1a1b1c1d"), "status=0");
    // Not the controller's answer (a response, type 2): no such call of its own (nocall, type 5).
    EXPECT_EQ(at(lines, "stranger-ping"), "type=5");
    EXPECT_EQ(at(lines, "stranger-answered"), "12");
    EXPECT_EQ(at(lines, "connect-again"), "status=0 same");
    EXPECT_EQ(at(lines, "write-again"), "status=0 same");
    EXPECT_EQ(at(lines, "read-123"), "status=0 data=1a1b1c1d");
    EXPECT_EQ(at(lines, "prmend"), "status=0 done=1");
    EXPECT_EQ(at(lines, "appready-count"), "1");
    EXPECT_EQ(at(lines, "release"), "status=0 done=1");
    EXPECT_EQ(state(), pnet::Stack::ArState::None);
}

// The silent controller's AR ends with the activity time-out's code while
// the peer stays silent, and its next Connect is accepted.
void PnetRpcWire::expectSilentArEndsOnItsTimeout() {
    ASSERT_TRUE(sim_.attach());
    bool endedInSilence = false;
    std::uint16_t errorClass = 0, errorCode = 0;
    const auto lines = runPeer("silent", [&](const std::string& key, const std::string&) {
        if (key != "connect" || endedInSilence) return;
        // The peer now stays silent for 1.5 s.
        endedInSilence = reaches(pnet::Stack::ArState::None, 1300);
        (void)pnet::pnet_get_ar_error_codes(device_.stack(), 1, &errorClass, &errorCode);
    });
    SCOPED_TRACE(peer_output_);
    EXPECT_TRUE(endedInSilence);
    EXPECT_EQ(errorClass, pnet::RpcEndpoint::kAbortClass);
    EXPECT_EQ(errorCode, pnet::RpcEndpoint::kAbortActivityTimeout);
    // The second Connect (after 1.5 s of silence with a 0.5 s time-out) is
    // accepted: the first AR was aborted with the time-out's code.
    EXPECT_EQ(at(lines, "connect"), "status=0");
    EXPECT_EQ(at(lines, "release"), "status=0 done=1");
}

// A controller that connects, ends the parameterisation and confirms the
// ApplicationReady but never sends a cyclic frame loses its AR once its
// activity time-out (0.5 s) has passed in the data state, with the
// consumer's data hold code, instead of holding the device's only AR for
// good: the next Connect is accepted and released.
TEST_F(PnetRpcWire, AControllerThatNeverSendsItsOutputsLosesItsAr) {
    ASSERT_TRUE(sim_.attach());
    bool reachedData = false;
    bool endedInSilence = false;
    std::uint16_t errorClass = 0, errorCode = 0;
    const auto lines = runPeer("mute", [&](const std::string& key, const std::string&) {
        if (key != "mute") return;
        reachedData = reaches(pnet::Stack::ArState::Data, 2000);
        // Far beyond the time-out, so that only an AR that would never end
        // fails here.
        endedInSilence = reaches(pnet::Stack::ArState::None, 20000);
        (void)pnet::pnet_get_ar_error_codes(device_.stack(), 1, &errorClass, &errorCode);
        std::ofstream(go_) << "go\n";
    });
    SCOPED_TRACE(peer_output_);
    EXPECT_EQ(at(lines, "prmend"), "status=0");
    EXPECT_EQ(at(lines, "appready-count"), "1");
    EXPECT_TRUE(reachedData);
    EXPECT_TRUE(endedInSilence);
    EXPECT_EQ(errorClass, v::pnio::kErrorCode1RtaProtocol);
    EXPECT_EQ(errorCode, v::pnio::kAbortConsumerDhtExpired);
    EXPECT_EQ(at(lines, "connect"), "status=0");
    EXPECT_EQ(at(lines, "release"), "status=0 done=1");
}

// The unanswered ApplicationReady is sent its attempts and the AR then ends
// with its code, never reaching the data state.
void PnetRpcWire::expectUnansweredReadyRetriedThenArEnds() {
    ASSERT_TRUE(sim_.attach());
    // Without the controller's answer the application is never confirmed:
    // the stack stays ready, short of the data state, at every retry.
    bool everData = false;
    // The peer counts the retries until a little after the AR's end, which
    // it learns from the go file.
    std::atomic<bool> connected{false};
    std::atomic<bool> peerDone{false};
    std::thread arEnd([&] {
        while (!peerDone.load() && !(connected.load() && state() == pnet::Stack::ArState::None))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::ofstream(go_) << "ended\n";
    });
    const auto lines = runPeer("unanswered", [&](const std::string& key, const std::string&) {
        if (key == "connect") connected.store(true);
        if (key == "appready") everData = everData || state() == pnet::Stack::ArState::Data;
    });
    peerDone.store(true);
    arEnd.join();
    SCOPED_TRACE(peer_output_);
    EXPECT_FALSE(everData);
    EXPECT_EQ(at(lines, "appready-count"), std::to_string(pnet::RpcEndpoint::kReadyAttempts));
    (void)reaches(pnet::Stack::ArState::None, 3000);
    EXPECT_EQ(state(), pnet::Stack::ArState::None);
    std::uint16_t errorClass = 0, errorCode = 0;
    ASSERT_EQ(pnet::pnet_get_ar_error_codes(device_.stack(), 1, &errorClass,
                                            &errorCode),
              0);
    EXPECT_EQ(errorClass, pnet::RpcEndpoint::kAbortClass);
    EXPECT_EQ(errorCode, pnet::RpcEndpoint::kAbortReadyUnanswered);
}

TEST_F(PnetRpcWire, ASilentControllerLosesItsArAfterItsActivityTimeout) { expectSilentArEndsOnItsTimeout(); }

TEST_F(PnetRpcWire, AnUnansweredApplicationReadyIsRetriedAndThenEndsTheAr) { expectUnansweredReadyRetriedThenArEnds(); }

// A device served only every 4 ms, its ticks merged (a busy machine's late
// serving thread), keeps the controller's time: the silent controller's AR
// ends after its 0.5 s, well inside the peer's 1.5 s of silence, and the
// unanswered ApplicationReady is sent its five times a second apart, all
// within the peer's 8 s, before the AR ends.
TEST_F(PnetRpcWire, ALateServedDeviceEndsASilentArOnTime) {
    late_ticks_.store(4);
    expectSilentArEndsOnItsTimeout();
}

TEST_F(PnetRpcWire, ALateServedDeviceRetriesItsApplicationReadyOnTime) {
    late_ticks_.store(4);
    expectUnansweredReadyRetriedThenArEnds();
}

}  // namespace
}  // namespace rc::control
