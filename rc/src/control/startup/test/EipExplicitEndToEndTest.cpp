// The EtherNet/IP adapter as the controller runs it, on a private veth link
// to a peer namespace: a home whose settings enable field bus 1 on the
// link's interface (named in the hardware document as well, which the
// adapter's start reads), and st-ethernet-ip's explicit messages from the
// peer. The adapter answers with its identity, the assemblies have the
// fixed layout's sizes, the produced assembly is the status publisher's
// image, and a Set of the consumed assembly lands in the image the
// publisher applies.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "EndToEndSupport.h"
#include "LoopbackClient.h"
#include "NetnsLink.h"
#include "control/info/EthernetImage.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using namespace e2e;

const std::string kEipPeers = std::string(BRIX_SOURCE_DIR) + "/testsupport/peers/eip";

// The link's interface in this namespace (NetnsLink's).
constexpr const char* kEipInterface = "brixl0";

void enableEthernet(const std::string& home) {
    const std::string path = home + "/util/system.json";
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    std::string s = text.str();
    const std::size_t brace = s.rfind('}');
    ASSERT_NE(brace, std::string::npos);
    s.insert(brace, std::string(R"(,"ethernet":{"physical":")") + kEipInterface + R"(","enable":true})");
    std::ofstream(path) << s;
    std::ofstream(home + "/util/system_hardware.json")
        << R"({"wifi":{"name":"","password":"","physical":""},"profinet":{"physical":"","enable":false},)"
        << R"("ethernet":{"physical":")" << kEipInterface << R"(","enable":true},)"
        << R"("power_serial":"","teach_pendant_serial":""})";
}

std::string eipRun(const std::string& command) {
    std::string out;
    (void)runShell(command + " 2>&1", out);
    return out;
}

std::string eipHex(const std::uint8_t* bytes, std::size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (std::size_t k = 0; k < n; ++k) {
        s += digits[bytes[k] >> 4];
        s += digits[bytes[k] & 15];
    }
    return s;
}

class EipExplicitEndToEnd : public ::testing::Test {
protected:
    bool listening() const { return brix::test::accepts(44818, link_.localIp().c_str()); }

    brix::test::NetnsLink link_;
};

TEST_F(EipExplicitEndToEnd, TheControllersAdapterAnswersAScanner) {
    ASSERT_TRUE(link_.available()) << link_.reason();
    ASSERT_EQ(link_.localInterface(), kEipInterface);
    ASSERT_EQ(::access((kEipPeers + "/node_modules/st-ethernet-ip").c_str(), R_OK), 0)
        << "st-ethernet-ip is not installed: run scripts/setup.sh";
    ControllerRun run("brix-eip-explicit", enableEthernet);
    ASSERT_TRUE(run.waitReady(std::chrono::seconds(50)));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!listening() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(listening()) << "the adapter listens on the link's address";

    const std::string command(276 * 2, '0');
    const EthernetImage::Produced before = EthernetImage::s_ethernet_data.produced();
    const std::string out = eipRun(link_.inPeer(
        "node " + kEipPeers + "/explicit.js " + link_.localIp() +
        R"( '[["get",1,1,1],["get",1,1,7],["get",4,100,4],["get",4,150,4],["get",4,100,3],["set",4,150,3,")" +
        command + R"("]]')"));
    const EthernetImage::Produced after = EthernetImage::s_ethernet_data.produced();
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] == '{') lines.push_back(line);
    ASSERT_EQ(lines.size(), 6u) << out;
    EXPECT_EQ(lines[0], R"({"ok":true,"hex":"e707"})");
    EXPECT_EQ(lines[1], R"({"ok":true,"hex":"1042726978436f72652041646170746572"})") << "BrixCore Adapter";
    EXPECT_EQ(lines[2], R"({"ok":true,"hex":"9c01"})") << "412 bytes";
    EXPECT_EQ(lines[3], R"({"ok":true,"hex":"1401"})") << "276 bytes";
    const std::string served = lines[4];
    ASSERT_EQ(served.size(), std::string(R"({"ok":true,"hex":""})").size() + 412 * 2) << served;
    // The image the publisher wrote, when it held still across the read.
    if (before == after) {
        EXPECT_EQ(served, R"({"ok":true,"hex":")" + eipHex(before.data(), before.size()) + R"("})");
    }
    EXPECT_EQ(lines[5], R"({"ok":true})");
    const EthernetImage::Consumed consumed = EthernetImage::s_ethernet_data.consumed();
    EXPECT_EQ(eipHex(consumed.data(), consumed.size()), command);
    run.stop();
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
