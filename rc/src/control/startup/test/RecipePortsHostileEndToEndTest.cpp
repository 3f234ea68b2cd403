// Hostile datagrams at the running controller's UDP recipe ports 2011 and
// 9350 (the sync link), each with a cyclic recipe loaded through the
// process's transport table: 64 KiB and 513-byte datagrams, datagrams one
// byte shorter and longer than the frame, heads without tails, tails
// without heads, a hundred times over. None reaches the input registers,
// and a second client's frame is decoded and answered afterwards.
// A browser's "changeRecipe" of an on-demand recipe for either port
// (python3-websocket) is refused with its reason, and the cyclic recipe
// loaded before goes on answering.
//
// As in the interface cycle's own end-to-end test, the test opens the
// ports' listeners on free ports, which take over the hand-over of the
// fixed ports, so that no other controller on the machine takes the
// datagrams.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "EndToEndSupport.h"
#include "LoopbackClient.h"
#include "FileScope.h"
#include "TempDir.h"
#include "control/channels/remote/recipe/Transport.h"
#include "control/channels/remote/socket/TcpServer.h"
#include "control/channels/remote/socket/TransportManagement.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/ProjectSetting.h"
#include "control/model/DataBlock.h"
#include "control/model/StatusSnapshot.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using namespace e2e;
using Bytes = std::vector<std::uint8_t>;

constexpr auto kReadyLimit = std::chrono::milliseconds(50000);
constexpr auto kExchangeLimit = std::chrono::milliseconds(5000);

// Received: AA 55 | float FloatInputReg 2 | u16 WordInputReg 3 | 0D (9 bytes).
// Sent: 55 | float FloatOutputReg 2 | 0A.
const char* const kDocument = R"({
  "head": [170, 85], "tail": [13], "head_out": [85], "tail_out": [10],
  "Input": [{"name": "__FloatInputReg_2", "type": 6}, {"name": "__WordInputReg_3", "type": 2}],
  "Output": [{"name": "__FloatOutputReg_2", "type": 6}],
  "real": true
})";

Bytes frame(float f, std::uint16_t w) {
    Bytes b = {0xAA, 0x55};
    std::uint8_t raw[4];
    std::memcpy(raw, &f, sizeof raw);
    b.insert(b.end(), raw, raw + 4);
    b.push_back(static_cast<std::uint8_t>(w & 0xFF));
    b.push_back(static_cast<std::uint8_t>(w >> 8));
    b.push_back(0x0D);
    return b;
}

using brix::test::boundPort;
using brix::test::udpSocket;

void sendTo(int fd, std::uint16_t port, const Bytes& b) { (void)brix::test::sendDatagram(fd, port, b.data(), b.size()); }

// Datagrams that hold no frame of the document, even read one after
// another as a byte stream (port 2011 reads its datagrams so) with any of
// them lost on the way (a full socket drops what comes): none starts with
// the tail, which would complete the eight bytes of the shorter one, and
// none holds the tail three bytes in, which would complete the head
// without its tail.
std::vector<Bytes> hostileDatagrams() {
    const Bytes f = frame(66.0f, 66);
    Bytes shorter(f.begin(), f.end() - 1);
    shorter.back() = 0x0D;  // 8 bytes ending in the tail
    Bytes longer = f;
    longer.back() = 0x01;
    longer.push_back(0x0D);  // 10 bytes: head ... tail one byte too far
    return {
        Bytes(65507, 0xAA),
        Bytes(513, 0x55),
        shorter,
        longer,
        Bytes{0xAA, 0x55, 1, 2, 3},        // a head without its tail
        Bytes{7, 0x0D, 0x0D, 7, 7, 7},     // tails without a head
    };
}

bool answered(int fd, std::chrono::milliseconds limit) {
    std::string answer;
    return brix::test::receiveDatagram(fd, answer, limit, nullptr, 600) && !answer.empty();
}

TEST(RecipePortsHostileEndToEnd, JunkLeavesTheRegistersAndTheNextPeerIsServed) {
    ControllerRun run("recipe-hostile");
    ASSERT_TRUE(run.waitReady(kReadyLimit)) << "the controller did not become ready";
    brix::test::TempDir dir("recipe-hostile-doc");
    ASSERT_TRUE(brix::test::writeText(dir.file("udp.json"), kDocument));

    struct Port {
        const char* name;
        int number;
        FlowTransport* transport;
    };
    TransportManagement* transports = TransportManagement::getInstance();
    const Port ports[] = {
        {"2011", TCP_SERVER::kRecipePort2011, transports->udp2011().get()},
        {"9350", TCP_SERVER::kRecipePort9350, transports->udp9350().get()},
    };
    DataBlock& regs = StatusSnapshot::s_data_block;
    float value = 10.0f;
    for (const Port& p : ports) {
        SCOPED_TRACE(p.name);
        ASSERT_NE(nullptr, p.transport);
        ASSERT_EQ(0, p.transport->changeRecipe(dir.file("udp.json").c_str()));
        TCP_SERVER listener(p.number, false, 0);
        listener.run();
        ASSERT_TRUE(waitUntil([&] { return listener.openDone(); }, kExchangeLimit));
        ASSERT_GE(listener.getSocket(), 0);
        const std::uint16_t port = boundPort(listener.getSocket());
        ASSERT_NE(0, port);
        regs.floatRegisterInputs[1] = -1.0f;
        regs.wordRegisterInputs[2] = 0xBEEF;

        const int hostile = udpSocket();
        const int peer = udpSocket();
        ASSERT_GE(hostile, 0);
        ASSERT_GE(peer, 0);
        const std::vector<Bytes> junk = hostileDatagrams();
        for (int round = 0; round < 100; ++round)
            for (const Bytes& d : junk) sendTo(hostile, port, d);
        // Taken or dropped, all of them: the socket holds nothing more.
        ASSERT_TRUE(waitUntil(
            [&] {
                int waiting = 0;
                return ::ioctl(listener.getSocket(), FIONREAD, &waiting) == 0 && waiting == 0;
            },
            kExchangeLimit));
        EXPECT_EQ(-1.0f, regs.floatRegisterInputs[1]);
        EXPECT_EQ(0xBEEF, regs.wordRegisterInputs[2]);

        value += 1.0f;
        sendTo(peer, port, frame(value, 7));
        EXPECT_TRUE(waitUntil([&] { return regs.floatRegisterInputs[1] == value; }, kExchangeLimit));
        EXPECT_EQ(7, regs.wordRegisterInputs[2]);
        EXPECT_TRUE(answered(peer, kExchangeLimit));
        ::close(hostile);
        ::close(peer);
    }
    EXPECT_EQ(0, run.stop());
}

int g_web = 0;

void webOnOwnPort(const std::string& home) {
    g_web = unusedLoopbackPort();
    setWebPort(home, g_web);
}

std::string text(const rapidjson::Value& v, const char* key) {
    return v.IsObject() && v.HasMember(key) && v[key].IsString() ? v[key].GetString() : std::string("(none)");
}

TEST(RecipePortsHostileEndToEnd, AnOnDemandRecipeIsRefusedWithItsReasonAndTheCyclicOneGoesOn) {
    ControllerRun run("recipe-demand", webOnOwnPort);
    ASSERT_TRUE(run.waitReady(kReadyLimit)) << "the controller did not become ready";
    const std::string project = run.home().path() + "/project/project_1/";
    std::string demand = kDocument;
    demand.replace(demand.find("\"real\": true"), std::strlen("\"real\": true"), "\"real\": false");
    ASSERT_TRUE(brix::test::writeText(project + "cyclic.json", kDocument));
    ASSERT_TRUE(brix::test::writeText(project + "demand.json", demand));
    FlowTransport* transport = TransportManagement::getInstance()->udp2011().get();
    ASSERT_NE(nullptr, transport);
    TCP_SERVER listener(TCP_SERVER::kRecipePort2011, false, 0);
    listener.run();
    ASSERT_TRUE(waitUntil([&] { return listener.openDone(); }, kExchangeLimit));
    const std::uint16_t port = boundPort(listener.getSocket());
    ASSERT_NE(0, port);

    struct Case {
        const char* request;
        std::string reason;  // empty: accepted
    };
    const Case cases[] = {
        {R"({"task":"changeRecipe","id":1,"req":{"type":3,"name":"cyclic.json"}})", ""},
        {R"({"task":"changeRecipe","id":2,"req":{"type":3,"name":"demand.json"}})",
         "port 2011 exchanges only cyclic frames: its recipe needs \"real\": true"},
        {R"({"task":"changeRecipe","id":3,"req":{"type":5,"name":"demand.json"}})",
         "port 9350 exchanges only cyclic frames: its recipe needs \"real\": true"},
    };
    std::string requests = "[";
    for (const Case& c : cases) requests += std::string(requests.size() > 1 ? "," : "") + c.request;
    const rapidjson::Document page =
        peerReport(runPeerAtWallPace("reasons_client.py", "web " + std::to_string(g_web) + " '" + requests + "]'"));
    ASSERT_TRUE(page.IsObject() && page.HasMember("replies") && page["replies"].IsArray());
    ASSERT_EQ(page["replies"].Size(), std::size(cases));
    for (rapidjson::SizeType k = 0; k < std::size(cases); ++k) {
        SCOPED_TRACE(cases[k].request);
        const rapidjson::Value& res = page["replies"][k]["res"];
        EXPECT_EQ(res["success"].GetBool(), cases[k].reason.empty());
        EXPECT_EQ(text(res, "error"), cases[k].reason);
    }
    // The refusals changed nothing: the stored name, the loaded recipe.
    EXPECT_EQ(FileSystem::getInstance()->getProjectSetting()->getSocketServerRecipe(), "cyclic.json");
    EXPECT_TRUE(transport->isReal());

    DataBlock& regs = StatusSnapshot::s_data_block;
    regs.floatRegisterInputs[1] = -1.0f;
    const int peer = udpSocket();
    ASSERT_GE(peer, 0);
    sendTo(peer, port, frame(12.5f, 9));
    EXPECT_TRUE(waitUntil([&] { return regs.floatRegisterInputs[1] == 12.5f; }, kExchangeLimit));
    EXPECT_EQ(9, regs.wordRegisterInputs[2]);
    EXPECT_TRUE(answered(peer, kExchangeLimit));
    ::close(peer);
    EXPECT_EQ(0, run.stop());
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
