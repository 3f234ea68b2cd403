// The interface cycle in the running controller, in this process: the
// start-up made the recipe transports, the interface cycle with its 4 ms
// activity and the UDP recipe ports. A real-time byte-stream recipe is
// loaded into the UDP 2011 transport through the process's transport table,
// and a peer socket of the test exchanges frames with the running cycle.
//
// The fixed port 2011 is shared by every controller that runs on this
// machine (tests run side by side): the test opens its own 2011 listener on a
// free port, which takes over the port's hand-over, so that no other
// controller can take its datagrams. The expected answer is built in the
// test from the document's layout.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "EndToEndSupport.h"
#include "LoopbackClient.h"
#include "TempDir.h"
#include "control/base/GlobalValue.h"
#include "control/model/DataBlock.h"
#include "control/model/StatusSnapshot.h"
#include "control/model/RobotModel.h"
#include "control/channels/remote/recipe/Transport.h"
#include "control/channels/remote/socket/TcpServer.h"
#include "control/channels/remote/socket/TransportManagement.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using namespace e2e;
using Bytes = std::vector<std::uint8_t>;

constexpr auto kReadyLimit = std::chrono::milliseconds(50000);
constexpr auto kExchangeLimit = std::chrono::milliseconds(3000);

// Received: AA 55 | float FloatInputReg 1 | float RobotInfo 1 (speed) | 0D.
// Sent: 55 | float FloatOutputReg 1 | u16 WordOutputReg 1 | float RobotInfo 1 | 0A 0D.
const char* const kDocument = R"({
  "head": [170, 85], "tail": [13], "head_out": [85], "tail_out": [10, 13],
  "Input": [{"name": "__FloatInputReg_1", "type": 6}, {"name": "__RobotInfo_1", "type": 6}],
  "Output": [{"name": "__FloatOutputReg_1", "type": 6}, {"name": "__WordOutputReg_1", "type": 2},
             {"name": "__RobotInfo_1", "type": 6}],
  "real": true
})";

template <class T>
void append(Bytes& b, T v) {
    std::uint8_t raw[sizeof(T)];
    std::memcpy(raw, &v, sizeof(T));
    b.insert(b.end(), raw, raw + sizeof(T));
}

TEST(InterfaceCycleEndToEnd, UdpFrameIsDecodedAndAnsweredByTheRunningCycle) {
    ControllerRun run("ifcycle");
    ASSERT_TRUE(run.waitReady(kReadyLimit)) << "the controller did not become ready";

    brix::test::TempDir dir("ifcycle-recipe");
    ASSERT_TRUE(brix::test::writeText(dir.file("udp.json"), kDocument));
    FlowTransport* transport = TransportManagement::getInstance()->udp2011().get();
    ASSERT_NE(nullptr, transport);
    ASSERT_EQ(0, transport->changeRecipe(dir.file("udp.json").c_str()));

    TCP_SERVER port(TCP_SERVER::kRecipePort2011, false, 0);
    port.run();
    ASSERT_TRUE(waitUntil([&] { return port.openDone(); }, kExchangeLimit));
    ASSERT_GE(port.getSocket(), 0);
    const std::uint16_t bound = brix::test::boundPort(port.getSocket());
    ASSERT_NE(0, bound);

    RobotModel* model = GlobalValue::s_robot_model.load();
    ASSERT_NE(nullptr, model);
    // The start-up applied the project's speeds (the home template's project
    // keeps 70 % for both) through the speed tasks; the model starts at 50 %.
    constexpr double kProjectSpeed = 70.0;
    EXPECT_TRUE(waitUntil([&] { return model->globalSpeed == kProjectSpeed; }, kExchangeLimit)) << model->globalSpeed;
    EXPECT_TRUE(waitUntil([&] { return model->jogSpeed == kProjectSpeed; }, kExchangeLimit)) << model->jogSpeed;
    // The running controller leaves the output registers to their setters:
    // values set here stay.
    StatusSnapshot::s_data_block.floatRegisterOutputs[0] = 6.25f;
    StatusSnapshot::s_data_block.wordRegisterOutputs[0] = 0x0102;
    const float speed = model->globalSpeed > 50.0 ? 33.0f : 66.0f;

    const int client = brix::test::udpSocket();
    ASSERT_GE(client, 0);
    Bytes frame = {0xAA, 0x55};
    append(frame, 4.5f);
    append(frame, speed);
    frame.push_back(0x0D);
    ASSERT_TRUE(brix::test::sendDatagram(client, bound, frame.data(), frame.size()));

    // The first answer comes from the pass that decoded the frame: its speed
    // is the one just applied.
    std::string answer;
    const bool came = brix::test::receiveDatagram(client, answer, kExchangeLimit, nullptr, 600);
    ::close(client);
    ASSERT_TRUE(came) << "no answer from the interface cycle";
    Bytes expected = {0x55};
    append(expected, 6.25f);
    append(expected, static_cast<std::uint16_t>(0x0102));
    append(expected, speed);
    expected.push_back(0x0A);
    expected.push_back(0x0D);
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(expected, Bytes(answer.begin(), answer.end()));
    EXPECT_FLOAT_EQ(4.5f, StatusSnapshot::s_data_block.floatRegisterInputs[0]);
    EXPECT_DOUBLE_EQ(static_cast<double>(speed), model->globalSpeed);

    EXPECT_EQ(0, run.stop());
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
