// DCP and LLDP on a real link: the device's stack with the configuration
// the device application hands it, on one end of a veth pair, and an
// independent controller (scapy, peers/dcp_controller.py) in the peer
// namespace asking identify, get, set, signal and factory reset and
// checking every answer field by field. tshark then dissects every frame
// the device sent. Halfway the stack restarts (pnet_exit, pnet_init) as a
// new process start would, to show what a set keeps.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "FileReplacements.h"
#include "NetnsLink.h"
#include "PythonPeers.h"
#include "TsharkCapture.h"
#include "TempDir.h"
#include "control/base/StringShellHelpers.h"
#include "control/filesystem/FileSystem.h"
#include "control/info/ProfinetImage.h"
#include "control/channels/profinet/ProfinetSlave.h"
#include "control/channels/profinet/SrciTelegramBuffers.h"
#include "control/channels/profinet/pnet/OsLayer.h"
#include "control/channels/profinet/pnet/SimIoController.h"
#include "control/channels/profinet/pnet/Pnet.h"
#include "control/channels/profinet/pnet/PnetDcp.h"
#include "control/channels/profinet/pnet/PnetStationStore.h"
#include "control/channels/profinet/pnet/PnetWire.h"

namespace rc::control::pnet {
namespace {

std::atomic<int> g_signal_calls{0};
std::atomic<bool> g_signal_state{false};
std::atomic<int> g_reset_calls{0};
std::atomic<int> g_reset_mode{-1};

int countSignal(pnet_t*, void*, bool on) {
    g_signal_calls.fetch_add(1);
    g_signal_state.store(on);
    return 0;
}
int countReset(pnet_t*, void*, bool, std::uint16_t mode) {
    g_reset_calls.fetch_add(1);
    g_reset_mode.store(mode);
    return 0;
}

// The stack served every 1 ms on absolute wake-up times, as the device's
// data thread serves it.
// The device's configuration on the test link: the stack's adjusted
// defaults at 10.77.0.1/24 (gateway 10.77.0.2), its files kept in `folder`.
Config wireConfig(const std::string& folder) {
    Config config;
    ProfinetSlave::app_adjust_stack_configuration(config, false);
    config.ipAddress = 0x0A4D0001;  // 10.77.0.1
    config.netmask = 0xFFFFFF00;
    config.gateway = 0x0A4D0002;
    std::snprintf(config.fileDirectory, sizeof config.fileDirectory, "%s", folder.c_str());
    return config;
}

class Served {
public:
    Served(const std::string& netif, const Config& config) : net_(pnet_init(netif.c_str(), 1000, &config)) {
        if (net_ != nullptr)
            thread_ = std::thread([this] {
                auto wake = std::chrono::steady_clock::now();
                while (!stop_.load()) {
                    pnet_handle_periodic(net_);
                    wake += std::chrono::milliseconds(1);
                    std::this_thread::sleep_until(wake);
                }
            });
    }
    ~Served() {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
        pnet_exit(net_);
    }
    pnet_t* net() const { return net_; }

private:
    pnet_t* net_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

std::string run(const std::string& command, int* status = nullptr) {
    std::string out;
    const int rc = rc::control::runProgram({"/bin/sh", "-c", command}, out);
    if (status != nullptr) *status = rc;
    return out;
}

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

std::string macText(const v::pnio::MacAddress& mac) {
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4],
                  mac[5]);
    return text;
}

// A peer script of this folder's peers/, run with python in the link's peer
// namespace on its interface; `args` follow the interface. Its output comes
// with its errors, for the failure message.
std::string peerScript(const std::string& name) {
    return std::string(BRIX_SOURCE_DIR) + "/rc/src/control/channels/profinet/test/peers/" + name;
}
std::string runPeer(const brix::test::NetnsLink& link, const std::string& script, const std::string& args,
                    int* status) {
    return run(link.inPeer(std::string(BRIX_PYTHON3) + " " + script + " " + link.peerInterface() + " " + args) +
                   " 2>&1",
               status);
}
// Runs the peer as runPeer does, shows its output, and expects it to end
// with all its checks passed.
void expectPeerDone(const brix::test::NetnsLink& link, const std::string& script, const std::string& args) {
    int status = -1;
    const std::string output = runPeer(link, script, args, &status);
    std::printf("%s", output.c_str());
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("done"), std::string::npos) << output;
}

// The interface alias the device application reads its addresses from, as
// the control box would have it; the wire itself binds the real veth end.
class AliasNetwork : public NetworkSource {
public:
    explicit AliasNetwork(std::string name) : name_(std::move(name)) {}
    int macAddress(const std::string& netif, std::uint8_t mac[6]) override {
        if (netif != name_) return -1;
        const std::uint8_t m[6] = {0x02, 0x00, 0x5E, 0x00, 0x77, 0x01};
        std::memcpy(mac, m, 6);
        return 0;
    }
    int ipAddress(const std::string& netif, std::uint32_t* ip) override { return answer(netif, 0x0A4D0001, ip); }
    int netmask(const std::string& netif, std::uint32_t* mask) override { return answer(netif, 0xFFFFFF00, mask); }
    int gateway(const std::string& netif, std::uint32_t* gw) override { return answer(netif, 0x0A4D0002, gw); }

private:
    int answer(const std::string& netif, std::uint32_t v, std::uint32_t* out) const {
        if (netif != name_) return -1;
        *out = v;
        return 0;
    }
    std::string name_;
};

// The device application's surroundings on the link while a case runs: the
// controller's home in a folder of its own and the alias network. Both are
// process-wide, so they are put back however the case ends.
class DeviceOnLink {
public:
    DeviceOnLink(const brix::test::NetnsLink& link, const std::string& homeName)
        : home_(homeName),
          fs_(FileSystem::getInstance()),
          oldHome_(fs_->getParentPath()),
          network_(link.localInterface() + ":p") {
        fs_->setParentPath(home_.path());
        os_use_network(&network_);
    }
    ~DeviceOnLink() {
        os_use_network(nullptr);
        fs_->setParentPath(oldHome_);
    }
    DeviceOnLink(const DeviceOnLink&) = delete;
    DeviceOnLink& operator=(const DeviceOnLink&) = delete;
    const brix::test::TempDir& home() const { return home_; }

private:
    brix::test::TempDir home_;
    std::shared_ptr<FileSystem> fs_;
    std::string oldHome_;
    AliasNetwork network_;
};

// The MAC the served stack's wire sends from, once the stack and its wire
// are up.
void servedMac(const Served& served, std::string* mac) {
    ASSERT_NE(served.net(), nullptr);
    ASSERT_NE(served.net()->wire(), nullptr);
    *mac = macText(served.net()->wire()->ethernet().address());
}

// Starts the device application on the link, its threads too, and gives
// the MAC its wire sends from.
void startOnLink(ProfinetSlave& device, const brix::test::NetnsLink& link, std::string* mac) {
    ASSERT_TRUE(device.startDevice(link.localInterface()));
    device.startThreads();
    ASSERT_NE(device.stack()->wire(), nullptr);
    *mac = macText(device.stack()->wire()->ethernet().address());
}

// Connects the simulated controller with the device's own modules and waits
// (at most about a second) until cyclic frames go both ways.
bool connectedAndExchanging(SimIoController& controller) {
    std::vector<SimIoController::Plug> plan;
    for (std::uint16_t sub : {0x0001, 0x8000, 0x8001}) plan.push_back({0, sub, 0x0001, sub});
    plan.push_back({1, 1, 0x0030, 1});
    if (!controller.connect(plan)) return false;
    for (int i = 0; i < 500 && !controller.exchanging(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return controller.exchanging();
}

// Each case on a link of its own.
class PnetDcpWire : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(link.available()) << link.reason(); }
    brix::test::NetnsLink link;
};

TEST_F(PnetDcpWire, AControllerFindsNamesAndResetsTheDevice) {
    brix::test::TempDir dir("pndcp");
    const std::string flags = dir.file("flags");
    ASSERT_EQ(::mkdir(flags.c_str(), 0777), 0);
    const std::string pcap = dir.file("device.pcap");

    Config config = wireConfig(dir.path());
    config.callbacks.signal_led_ind = countSignal;
    config.callbacks.reset_ind = countReset;
    const std::string netif = link.localInterface() + ":p";
    const std::string store = DcpResponder::storePath(config);
    EXPECT_EQ(store, dir.file(DcpResponder::kStoreFile));
    g_signal_calls = 0;
    g_reset_calls = 0;

    auto served = std::make_unique<Served>(netif, config);
    std::string mac;
    ASSERT_NO_FATAL_FAILURE(servedMac(*served, &mac));

    const std::string script = peerScript("dcp_controller.py");
    std::string output;
    int status = -1;
    std::atomic<bool> peerDone{false};
    std::thread peer([&] {
        output = runPeer(link, script, mac + " " + pcap + " " + flags, &status);
        peerDone.store(true);
    });
    // The peer asks for the restart once the first stack has kept its name.
    bool restarted = false;
    for (int i = 0; i < 1200 && !restarted && !peerDone.load(); ++i) {
        if (exists(flags + "/restart")) {
            std::ifstream kept(store);
            std::stringstream text;
            text << kept.rdbuf();
            EXPECT_EQ(text.str(), "name=robot-cell-7\n") << "only the permanent set is kept";
            served.reset();
            served = std::make_unique<Served>(netif, config);
            ASSERT_NE(served->net(), nullptr);
            std::ofstream(flags + "/restarted").close();
            restarted = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    peer.join();
    std::printf("%s", output.c_str());
    ASSERT_EQ(status, 0) << output;
    EXPECT_TRUE(restarted);
    EXPECT_NE(output.find("done"), std::string::npos) << output;

    // Three flashes: on and off every 500 ms, ending dark.
    EXPECT_EQ(g_signal_calls.load(), DcpResponder::kSignalToggles);
    EXPECT_FALSE(g_signal_state.load());
    // The factory reset told the application, and nothing is kept anymore.
    EXPECT_EQ(g_reset_calls.load(), 1);
    EXPECT_EQ(g_reset_mode.load(), 2);
    EXPECT_FALSE(exists(store));
    EXPECT_EQ(served->net()->wire()->dcp().stationName(), "valtor-zuruv-dev");

    // Every frame the device sent dissects cleanly.
    ASSERT_TRUE(exists(pcap));
    const std::string frames = brix::test::tsharkLines(pcap, "");
    EXPECT_NE(frames.find("PN-DCP"), std::string::npos) << frames;
    EXPECT_NE(frames.find("LLDP"), std::string::npos) << frames;
    EXPECT_EQ(brix::test::tsharkFindings(pcap, "", 100000), "")
        << run("tshark -r " + pcap + " -V -Y '_ws.malformed || _ws.expert' 2>/dev/null");
}

// A stranger's identify with the longest response delay the device's MAC
// allows, and a flood of them from many sources, hold back no controller's
// identify: each answer waits for its own requester (peers/dcp_identify.py).
TEST_F(PnetDcpWire, AStrangersLongIdentifyDelayHoldsBackNoController) {
    // A MAC whose last two bytes make delays of many seconds possible.
    ASSERT_EQ(std::system(("ip link set dev " + link.localInterface() + " address 02:00:5e:00:77:01").c_str()), 0);
    brix::test::TempDir dir("pndcp-identify");
    Config config = wireConfig(dir.path());
    Served served(link.localInterface() + ":p", config);
    std::string mac;
    ASSERT_NO_FATAL_FAILURE(servedMac(served, &mac));
    EXPECT_EQ(mac, "02:00:5e:00:77:01");
    expectPeerDone(link, peerScript("dcp_identify.py"), mac);
}

// Floods far above the answer budgets from forged sources, of each shape a
// stranger may send (identify-all, identify by another station's name, gets
// to the device), while a controller identifies the device by name and all
// and gets its name: every one of its identifies by name is answered, and
// every request of a shape other than the flood's
// (peers/dcp_identify_flood.py).
TEST_F(PnetDcpWire, AFloodOfOneShapeLeavesTheControllersRequestsOfTheOthersAnswered) {
    brix::test::TempDir dir("pndcp-identify-flood");
    Config config = wireConfig(dir.path());
    Served served(link.localInterface() + ":p", config);
    std::string mac;
    ASSERT_NO_FATAL_FAILURE(servedMac(served, &mac));
    for (const char* shape : {"all", "other", "get"}) {
        SCOPED_TRACE(shape);
        expectPeerDone(link, peerScript("dcp_identify_flood.py"), mac + " valtor-zuruv-dev " + shape);
        // Both budgets refill before the next flood.
        std::this_thread::sleep_for(std::chrono::milliseconds(
            std::max(static_cast<std::uint32_t>(DcpResponder::kAnswerBurst) * DcpResponder::kAnswerRefillMs,
                     static_cast<std::uint32_t>(DcpResponder::kNamedBurst) * DcpResponder::kNamedRefillMs) +
            100));
    }
    EXPECT_EQ(served.net()->wire()->dcp().stationName(), "valtor-zuruv-dev");
}

// Requests from a group address (broadcast, multicast) or none, which no
// station sends from: identify, get and a permanent set of a new name, each
// of which would have the device answer to every station of the link.
// None is answered, the name stays and nothing is kept, and a station's
// identify is still answered (peers/dcp_group_source.py).
TEST_F(PnetDcpWire, RequestsFromAGroupAddressOrNoneGetNoAnswerAndChangeNothing) {
    brix::test::TempDir dir("pndcp-group");
    Config config = wireConfig(dir.path());
    Served served(link.localInterface() + ":p", config);
    std::string mac;
    ASSERT_NO_FATAL_FAILURE(servedMac(served, &mac));
    expectPeerDone(link, peerScript("dcp_group_source.py"), mac + " valtor-zuruv-dev");
    EXPECT_EQ(served.net()->wire()->dcp().stationName(), "valtor-zuruv-dev");
    EXPECT_FALSE(exists(DcpResponder::storePath(config)));
}

// A permanent set that the store file cannot keep (here its temporary's
// place is taken by a folder, as a full or read-only disk would refuse it)
// is answered with the resource error and leaves the name as it was; once
// the file can be written, the same set is kept (peers/dcp_name.py).
TEST_F(PnetDcpWire, ASetTheStoreCannotKeepIsRefusedAndChangesNothing) {
    brix::test::TempDir dir("pndcp-unkept");
    Config config = wireConfig(dir.path());
    const std::string store = DcpResponder::storePath(config);
    const std::string blocker = store + ".new";
    ASSERT_EQ(::mkdir(blocker.c_str(), 0755), 0);
    Served served(link.localInterface() + ":p", config);
    std::string mac;
    ASSERT_NO_FATAL_FAILURE(servedMac(served, &mac));
    const std::string script = peerScript("dcp_name.py");
    const auto peer = [&](const std::string& args) {
        int status = -1;
        const std::string out = runPeer(link, script, mac + " " + args, &status);
        EXPECT_EQ(status, 0) << args << "\n" << out;
    };
    // 4: resource error.
    peer("valtor-zuruv-dev cell-robot-9 4");
    EXPECT_EQ(served.net()->wire()->dcp().stationName(), "valtor-zuruv-dev");
    EXPECT_FALSE(exists(store));
    peer("valtor-zuruv-dev");
    ASSERT_EQ(::rmdir(blocker.c_str()), 0);
    peer("valtor-zuruv-dev cell-robot-9 0");
    EXPECT_EQ(brix::test::readText(store), "name=cell-robot-9\n");
    peer("cell-robot-9");
}

// The device application itself on the link, its stack's file directory
// empty as its configuration has it: the name goes to the controller's
// home, a restart of the device (stop, start) finds it there, and while a
// controller is connected a new name is refused.
TEST_F(PnetDcpWire, TheDeviceKeepsItsNameInTheHomeOverARestart) {
    const DeviceOnLink on(link, "pndcp-home");
    const brix::test::TempDir& home = on.home();
    ProfinetImage image;
    SrciTelegramBuffers srci;
    const std::string script = peerScript("dcp_name.py");
    // Both peers are forks of one process that imports scapy while the
    // first device starts.
    const brix::test::PythonPeers peers(link.inPeer(""), {"scapy.all", "scapy.contrib.pnio", "scapy.contrib.pnio_dcp"});
    auto peer = [&](const std::string& mac, const std::string& args) {
        int status = -1;
        const std::string out =
            run(peers.command(script, link.peerInterface() + " " + mac + " " + args) + " 2>&1", &status);
        return std::make_pair(status, out);
    };
    {
        ProfinetSlave device(image, srci);
        std::string mac;
        ASSERT_NO_FATAL_FAILURE(startOnLink(device, link, &mac));
        const auto [status, out] = peer(mac, "valtor-zuruv-dev cell-robot-2 0");
        EXPECT_EQ(status, 0) << out;
        EXPECT_EQ(brix::test::readText(home.file(DcpResponder::kStoreFile)), "name=cell-robot-2\n");
        device.stop();
    }
    {
        ProfinetSlave device(image, srci);
        std::string mac;
        ASSERT_NO_FATAL_FAILURE(startOnLink(device, link, &mac));
        SimIoController controller(link.localInterface() + ":p");
        ASSERT_TRUE(controller.attached());
        ASSERT_TRUE(connectedAndExchanging(controller));
        // 6: in operation, not while a controller is connected.
        const auto [status, out] = peer(mac, "cell-robot-2 other-name 6");
        EXPECT_EQ(status, 0) << out;
        EXPECT_EQ(brix::test::readText(home.file(DcpResponder::kStoreFile)), "name=cell-robot-2\n");
        device.stop();
    }
}

// While a controller is connected, a stranger on the link repeats the
// permanent set of the name the device has kept (which the device takes:
// it changes nothing), one after the other at the answer budget's pace.
// Every set is answered as taken, the exchange goes on, and the store file
// is the very file it was: a second link to it still names it, where a
// rewrite would have put a new file in its place for each set, each synced
// to the disk on the thread that takes the controller's frames.
TEST_F(PnetDcpWire, RepeatedSetsOfTheKeptNameWriteNothingWhileAControllerIsConnected) {
    const DeviceOnLink on(link, "pndcp-repeat");
    const brix::test::TempDir& home = on.home();
    const std::string store = home.file(DcpResponder::kStoreFile);
    const std::string seen = home.file("store-link");
    ASSERT_TRUE(brix::test::writeText(store, "name=cell-robot-2\n"));
    ASSERT_EQ(::link(store.c_str(), seen.c_str()), 0);
    struct stat before {};
    ASSERT_EQ(::stat(store.c_str(), &before), 0);
    ASSERT_EQ(before.st_nlink, 2u);
    {
        ProfinetImage image;
        SrciTelegramBuffers srci;
        ProfinetSlave device(image, srci);
        std::string mac;
        ASSERT_NO_FATAL_FAILURE(startOnLink(device, link, &mac));
        EXPECT_EQ(device.stack()->wire()->dcp().stationName(), "cell-robot-2");
        SimIoController controller(link.localInterface() + ":p");
        ASSERT_TRUE(controller.attached());
        ASSERT_TRUE(connectedAndExchanging(controller));
        // 0: taken; as many sets as the answer budget's burst.
        const std::string script = peerScript("dcp_name.py");
        int status = -1;
        const std::string out = runPeer(
            link, script, mac + " cell-robot-2 cell-robot-2 0 " + std::to_string(DcpResponder::kAnswerBurst), &status);
        EXPECT_EQ(status, 0) << out;
        EXPECT_TRUE(controller.exchanging());
        EXPECT_EQ(device.stack()->wire()->dcp().stationName(), "cell-robot-2");
        device.stop();
    }
    struct stat after {};
    ASSERT_EQ(::stat(store.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the store file was written again";
    EXPECT_EQ(after.st_nlink, 2u) << "the store file was written again";
    EXPECT_EQ(brix::test::readText(store), "name=cell-robot-2\n");
}

// A stranger with no AR connected floods the device with permanent sets
// whose name and IP suite alternate, steadily at most as fast as the answer
// budget refills (peers/dcp_flood.py). Every set is answered as taken, and
// an identify names the last set's values, but the store file is replaced
// only as often as its write budget allows (each set alone would have
// replaced and synced it, on the thread that takes the controller's
// frames); it holds the last values within a refill of the flood's end,
// and also when the device stops right after a flood's last answer. The
// controller's Connect is still served, and a new start names the values
// the stranger was told were kept.
TEST_F(PnetDcpWire, AFloodOfPermanentSetsWritesTheStoreOnlyAsItsBudgetAllows) {
    const DeviceOnLink on(link, "pndcp-flood");
    const brix::test::TempDir& home = on.home();
    const std::string store = home.file(DcpResponder::kStoreFile);
    brix::test::FileReplacements replaced(home.path(), DcpResponder::kStoreFile);
    ASSERT_TRUE(replaced.watching());
    // 80 sets a second, below the answer budget's refill of one per 10 ms,
    // so that each is answered.
    constexpr int kSets = 240;
    constexpr int kRate = 80;
    static_assert(kRate * DcpResponder::kAnswerRefillMs < 1000, "every set within the answer budget");
    // The file the last of `sets` sets makes (the peer's values).
    const auto storeAfter = [](int sets) {
        return "name=flood-last-" + std::to_string(sets) + "\nip=10.77.0.22\nnetmask=255.255.255.0\ngateway=10.77.0.2\n";
    };
    // The most writes the budget lets through in `ms`: the burst, one per
    // refill, and the one at the stop.
    const auto mostWrites = [](double ms) {
        return StationStore::kWriteBurst + static_cast<int>(ms / StationStore::kWriteRefillMs) + 1;
    };
    const std::string script = peerScript("dcp_flood.py");
    const brix::test::PythonPeers peers(link.inPeer(""), {"scapy.all", "scapy.contrib.pnio", "scapy.contrib.pnio_dcp"});
    const std::string answered = home.file("answered");
    const auto flood = [&](const std::string& mac, int sets, const std::string& then) {
        int status = -1;
        const std::string out = run(peers.command(script, link.peerInterface() + " " + mac + " " +
                                                              std::to_string(sets) + " " + std::to_string(kRate) +
                                                              " " + answered + " " + then) +
                                        " 2>&1",
                                    &status);
        std::printf("%s", out.c_str());
        EXPECT_EQ(status, 0) << "the peer's checks (above)";
    };
    using Clock = std::chrono::steady_clock;
    const auto msSince = [](Clock::time_point t) {
        return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
    };
    ProfinetImage image;
    SrciTelegramBuffers srci;
    {
        ProfinetSlave device(image, srci);
        std::string mac;
        ASSERT_NO_FATAL_FAILURE(startOnLink(device, link, &mac));

        ::unlink(answered.c_str());
        const Clock::time_point start = Clock::now();
        flood(mac, kSets, "identify");
        for (int i = 0; i < 300 && brix::test::readText(store) != storeAfter(kSets); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(brix::test::readText(store), storeAfter(kSets)) << "the last values are not kept";
        double ms = msSince(start);
        int writes = replaced.take();
        std::printf("figure store_writes %d in %.0f ms (at most %d)\n", writes, ms, mostWrites(ms));
        EXPECT_LE(writes, mostWrites(ms));

        SimIoController controller(link.localInterface() + ":p");
        ASSERT_TRUE(controller.attached());
        ASSERT_TRUE(connectedAndExchanging(controller));
        ASSERT_TRUE(controller.release());
        for (int i = 0; i < 500 && controller.state() != Stack::ArState::None; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_EQ(controller.state(), Stack::ArState::None);

        // One set more, and the device stops as soon as the last set is
        // answered, before the budget's next write could keep its values.
        ASSERT_EQ(::unlink(answered.c_str()), 0);
        const Clock::time_point second = Clock::now();
        std::thread peer([&] { flood(mac, kSets + 1, ""); });
        for (int i = 0; i < 10000 && !exists(answered); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_TRUE(exists(answered));
        device.stop();
        peer.join();
        ms = msSince(second);
        writes = replaced.take();
        std::printf("figure store_writes %d in %.0f ms (at most %d)\n", writes, ms, mostWrites(ms));
        EXPECT_LE(writes, mostWrites(ms));
        EXPECT_FALSE(replaced.overflowed());
    }
    EXPECT_EQ(brix::test::readText(store), storeAfter(kSets + 1)) << "the values of the last answer are lost";
    {
        ProfinetSlave device(image, srci);
        ASSERT_TRUE(device.startDevice(link.localInterface()));
        ASSERT_NE(device.stack()->wire(), nullptr);
        const v::pnio::dcp::Identity id = device.stack()->wire()->dcp().identity();
        EXPECT_EQ(std::string(id.name, id.nameLength), "flood-last-" + std::to_string(kSets + 1));
        EXPECT_EQ(id.ip, 0x0A4D0016u);  // 10.77.0.22
        device.stop();
    }
}

// What a new stack takes from the store file: a valid name and a whole,
// valid IP suite; anything else in the file (a hand edit, a cut write) is
// passed over and the configuration's value stays.
TEST_F(PnetDcpWire, ANewStackStartsFromWhatTheStoreFileValidlyHolds) {
    brix::test::TempDir dir("pndcp-store");
    Config config = wireConfig(dir.path());
    const struct {
        const char* what;
        std::string file;
        std::string name;
        std::uint32_t ip, netmask, gateway;
    } cases[] = {
        {"no file", "", "valtor-zuruv-dev", 0x0A4D0001, 0xFFFFFF00, 0x0A4D0002},
        {"name and IP suite", "name=cell-9\nip=192.168.3.4\nnetmask=255.255.0.0\ngateway=192.168.0.1\n", "cell-9",
         0xC0A80304, 0xFFFF0000, 0xC0A80001},
        {"without the last line end", "name=cell-9", "cell-9", 0x0A4D0001, 0xFFFFFF00, 0x0A4D0002},
        {"an invalid name", "name=Cell_9\n", "valtor-zuruv-dev", 0x0A4D0001, 0xFFFFFF00, 0x0A4D0002},
        {"an IP suite without gateway", "ip=192.168.3.4\nnetmask=255.255.0.0\n", "valtor-zuruv-dev", 0x0A4D0001,
         0xFFFFFF00, 0x0A4D0002},
        {"a broken address", "ip=192.168.3.400\nnetmask=255.255.0.0\ngateway=0.0.0.0\n", "valtor-zuruv-dev",
         0x0A4D0001, 0xFFFFFF00, 0x0A4D0002},
        {"an empty name (set to none)", "name=\n", "", 0x0A4D0001, 0xFFFFFF00, 0x0A4D0002},
        {"a file too long to be ours", "name=cell-9\n" + std::string(2000, '#'), "valtor-zuruv-dev", 0x0A4D0001,
         0xFFFFFF00, 0x0A4D0002},
    };
    const std::string store = DcpResponder::storePath(config);
    for (const auto& c : cases) {
        ::unlink(store.c_str());
        if (!c.file.empty()) { ASSERT_TRUE(brix::test::writeText(store, c.file)); }
        pnet_t* net = pnet_init((link.localInterface() + ":p").c_str(), 1000, &config);
        ASSERT_NE(net, nullptr);
        ASSERT_NE(net->wire(), nullptr);
        const v::pnio::dcp::Identity id = net->wire()->dcp().identity();
        EXPECT_EQ(std::string(id.name, id.nameLength), c.name) << c.what;
        EXPECT_EQ(id.ip, c.ip) << c.what;
        EXPECT_EQ(id.netmask, c.netmask) << c.what;
        EXPECT_EQ(id.gateway, c.gateway) << c.what;
        pnet_exit(net);
    }
}

}  // namespace
}  // namespace rc::control::pnet
