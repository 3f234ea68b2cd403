// A stranger's flood of permanent DCP sets against the whole controller,
// its PROFINET device on a veth link of the test's own namespace ("brixl0",
// 10.77.0.1, named the PROFINET interface by the system settings). The
// stranger (the device's wire-test peer profinet/test/peers/dcp_flood.py)
// alternates name and IP suite set after set, steadily at most as fast as
// the DCP answer budget refills on the wall, and ends with values no
// earlier set had. Every answer says taken (the budget counts the device's
// ticks on the controller's clock, which may fall behind the wall on a
// loaded machine, so some sets may go unanswered; the last is repeated
// until it is answered), but the store file in the controller's
// home is replaced only as often as its write budget allows (counted by the
// folder's rename events), and holds the last values within a refill of the
// flood's end. An IO controller's Connect over UDP 34964 is still served
// (profinet/test/peers/pn_rpc_controller.py). A second flood is followed at
// once, on its last answer, by the controller's stop as SIGTERM asks it:
// the store holds the values that answer told the stranger were kept.
//
// The peers run at wall pace (PeerPace): the store's budget counts the
// device's ticks on the controller's clock, which at that pace never runs
// ahead of the wall, so the bound on the writes is counted in wall time.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "EndToEndSupport.h"
#include "FileReplacements.h"
#include "NetnsLink.h"
#include "PythonPeers.h"
#include "control/channels/profinet/pnet/PnetDcp.h"
#include "control/channels/profinet/pnet/PnetStationStore.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using namespace e2e;
using pnet::DcpResponder;
using pnet::StationStore;
using Wall = std::chrono::steady_clock;

constexpr auto kReadyLimit = std::chrono::seconds(50);
constexpr int kSets = 240;
// Below the answer budget's refill of one per 10 ms.
constexpr int kRate = 80;
static_assert(kRate * DcpResponder::kAnswerRefillMs < 1000, "every set within the answer budget");

brix::test::NetnsLink* g_link = nullptr;

void prepareHome(const std::string& home) {
    ASSERT_TRUE(editSystemSettings(home, [](rapidjson::Document& doc, rapidjson::Document::AllocatorType&) {
        enableFieldbus(doc, "profinet", g_link->localInterface());
        return true;
    }));
}

// The store file the last of `sets` sets makes (the peer's values).
std::string storeAfter(int sets) {
    return "name=flood-last-" + std::to_string(sets) + "\nip=10.77.0.22\nnetmask=255.255.255.0\ngateway=10.77.0.2\n";
}

// The most writes the budget lets through in `ms`: the burst, one per
// refill, and the one at the stop.
int mostWrites(double ms) {
    return StationStore::kWriteBurst + static_cast<int>(ms / StationStore::kWriteRefillMs) + 1;
}

double msSince(Wall::time_point t) { return std::chrono::duration<double, std::milli>(Wall::now() - t).count(); }

TEST(ProfinetDcpStoreEndToEndTest, AFloodOfPermanentSetsWritesTheStoreAsItsBudgetAllowsAndTheStopKeepsTheLast) {
    brix::test::NetnsLink link;
    ASSERT_TRUE(link.available()) << link.reason();
    g_link = &link;
    const brix::test::PythonPeers peers(link.inPeer(""), {"scapy.all", "scapy.contrib.pnio", "scapy.contrib.pnio_dcp",
                                                          "scapy.contrib.pnio_rpc", "scapy.layers.dcerpc"});
    // The device's start-up wants a gateway on its interface; inside the
    // private namespace the peer serves as one.
    ASSERT_EQ(std::system(("ip route add default via " + link.peerIp() + " dev " + link.localInterface() +
                           " >/dev/null 2>&1")
                              .c_str()),
              0);
    ControllerRun run("brix-profinet-dcp-store", prepareHome);
    ASSERT_TRUE(run.waitReady(std::chrono::duration_cast<std::chrono::milliseconds>(kReadyLimit)));
    const std::string store = run.home().file(DcpResponder::kStoreFile);
    brix::test::FileReplacements replaced(run.home().path(), DcpResponder::kStoreFile);
    ASSERT_TRUE(replaced.watching());
    const std::string mac = link.localMac();
    ASSERT_FALSE(mac.empty());
    const std::string peersDir = std::string(BRIX_SOURCE_DIR) + "/rc/src/control/channels/profinet/test/peers/";
    const brix::test::TempDir scratch("brix-dcp-store-out");
    const std::string answered = scratch.file("answered");
    const auto flood = [&](int sets, const std::string& then) {
        std::string out;
        const int status = runShell(peers.command(peersDir + "dcp_flood.py", link.peerInterface() + " " + mac + " " +
                                                                        std::to_string(sets) + " " +
                                                                        std::to_string(kRate) + " " + answered + " " +
                                                                        then + " answered") +
                                        " 2>&1",
                                    out);
        std::printf("%s", out.c_str());
        EXPECT_EQ(status, 0) << "the peer's checks (above)";
    };

    PeerPace pace;
    const Wall::time_point start = Wall::now();
    flood(kSets, "identify");
    for (int i = 0; i < 1000 && brix::test::readText(store) != storeAfter(kSets); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(brix::test::readText(store), storeAfter(kSets)) << "the last values are not kept";
    double ms = msSince(start);
    int writes = replaced.take();
    std::printf("[ figure   ] store writes %d in %.0f ms of a %d-set flood (at most %d)\n", writes, ms, kSets,
                mostWrites(ms));
    EXPECT_LE(writes, mostWrites(ms));

    // An IO controller connects, ends its parameterisation and releases.
    std::string rpc;
    runShell(peers.command(peersDir + "pn_rpc_controller.py", std::string(BRIX_SOURCE_DIR) + " " + link.localIp() +
                                                                   " diff " + scratch.file("go") + " " +
                                                                   scratch.file("rpc.pcap") + " " +
                                                                   link.peerInterface()) +
                 " 2>&1",
             rpc);
    EXPECT_NE(rpc.find("connect status=0"), std::string::npos) << rpc;
    EXPECT_NE(rpc.find("release status=0 done=1"), std::string::npos) << rpc;

    // The second flood's last answer, then at once the stop.
    ::unlink(answered.c_str());
    const Wall::time_point second = Wall::now();
    std::thread peer([&] { flood(kSets + 1, ""); });
    for (int i = 0; i < 10000 && ::access(answered.c_str(), F_OK) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(::access(answered.c_str(), F_OK), 0) << "the last set was not answered";
    EXPECT_EQ(run.stop(), 0);
    peer.join();
    ms = msSince(second);
    writes = replaced.take();
    std::printf("[ figure   ] store writes %d in %.0f ms of a %d-set flood and the stop (at most %d)\n", writes, ms,
                kSets + 1, mostWrites(ms));
    EXPECT_LE(writes, mostWrites(ms));
    EXPECT_FALSE(replaced.overflowed());
    EXPECT_EQ(brix::test::readText(store), storeAfter(kSets + 1)) << "the values of the last answer are lost";
    g_link = nullptr;
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
