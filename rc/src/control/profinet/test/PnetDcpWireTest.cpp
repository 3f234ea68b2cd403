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

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "NetnsLink.h"
#include "TempDir.h"
#include "control/profinet/ProfinetSlave.h"
#include "control/profinet/pnet/Pnet.h"
#include "control/profinet/pnet/PnetDcp.h"
#include "control/profinet/pnet/PnetWire.h"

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

// The stack served every 1 ms, as the device's data thread serves it.
class Served {
public:
    Served(const std::string& netif, const Config& config) : net_(pnet_init(netif.c_str(), 1000, &config)) {
        if (net_ != nullptr)
            thread_ = std::thread([this] {
                while (!stop_.load()) {
                    pnet_handle_periodic(net_);
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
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
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    const int rc = ::pclose(pipe);
    if (status != nullptr) *status = rc;
    return out;
}

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

TEST(PnetDcpWire, AControllerFindsNamesAndResetsTheDevice) {
    brix::test::NetnsLink link;
    ASSERT_TRUE(link.available()) << link.reason();
    brix::test::TempDir dir("pndcp");
    const std::string flags = dir.file("flags");
    ASSERT_EQ(::mkdir(flags.c_str(), 0777), 0);
    const std::string pcap = dir.file("device.pcap");

    Config config;
    ProfinetSlave::app_adjust_stack_configuration(config, false);
    config.callbacks.signal_led_ind = countSignal;
    config.callbacks.reset_ind = countReset;
    config.ipAddress = 0x0A4D0001;  // 10.77.0.1
    config.netmask = 0xFFFFFF00;
    config.gateway = 0x0A4D0002;
    std::snprintf(config.fileDirectory, sizeof config.fileDirectory, "%s", dir.path().c_str());
    const std::string netif = link.localInterface() + ":p";
    const std::string store = DcpResponder::storePath(config);
    EXPECT_EQ(store, dir.file(DcpResponder::kStoreFile));
    g_signal_calls = 0;
    g_reset_calls = 0;

    auto served = std::make_unique<Served>(netif, config);
    ASSERT_NE(served->net(), nullptr);
    ASSERT_NE(served->net()->wire(), nullptr);
    const v::pnio::MacAddress mac = served->net()->wire()->ethernet().address();
    char macText[18];
    std::snprintf(macText, sizeof macText, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4],
                  mac[5]);

    const std::string script = std::string(BRIX_SOURCE_DIR) + "/rc/src/control/profinet/test/peers/dcp_controller.py";
    std::string output;
    int status = -1;
    std::atomic<bool> peerDone{false};
    std::thread peer([&] {
        output = run(link.inPeer(std::string(BRIX_PYTHON3) + " " + script + " " + link.peerInterface() + " " +
                                 macText + " " + pcap + " " + flags) +
                         " 2>&1",
                     &status);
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
    // tshark's notes (it warns when run as root) go to its error output.
    const std::string frames = run("tshark -r " + pcap + " 2>/dev/null");
    EXPECT_NE(frames.find("PN-DCP"), std::string::npos) << frames;
    EXPECT_NE(frames.find("LLDP"), std::string::npos) << frames;
    const std::string flagged =
        run("tshark -r " + pcap + " -Y '_ws.malformed || _ws.expert.severity >= warning' 2>/dev/null");
    EXPECT_EQ(flagged, "") << run("tshark -r " + pcap + " -V -Y '_ws.malformed || _ws.expert' 2>/dev/null");
}

}  // namespace
}  // namespace rc::control::pnet
