// The PROFINET IO device end to end on the simulated arm, in simulated time.
// The home configures pnsim1 as the PROFINET interface (the test machine's
// addresses for its alias pnsim1:p come from a stand-in interface), so the
// controller's start-up brings the device up on its own threads; a
// simulated IO controller then connects as a PLC does: it plugs the slot
// plan, reads the robot's status from the input slots while a move runs,
// writes the register, output, speed-override and SRCI slots (the SRCI
// server answers in its slot), and aborts
// the connection, after which the project's reaction (stop) ends a move.
//
// Expected values come from the arm cycle's per-tick robot-state ring, the
// simulated boards and the requested targets, never from the device.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "EndToEndSupport.h"
#include "SuiteRunTest.h"
#include "ProfinetPeer.h"
#include "control/base/GlobalValue.h"
#include "control/model/RobotModel.h"
#include "control/model/StatusSnapshot.h"
#include "control/channels/profinet/ProfinetSlave.h"
#include "control/channels/profinet/SrciTelegramBuffers.h"
#include "control/channels/profinet/pnet/OsLayer.h"
#include "control/channels/profinet/pnet/SimIoController.h"
#include "control/task/RobotService.h"
#include "control/task/Task.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using namespace e2e;
using pnet::SimIoController;

constexpr auto kReadyLimit = std::chrono::seconds(50);
constexpr auto kTaskLimit = std::chrono::seconds(60);
constexpr auto kSlotLimit = std::chrono::milliseconds(3000);

// A float of an input slot as the PLC reads it: most significant byte first.
float inputFloat(const SimIoController& plc, std::uint16_t slot, std::size_t offset) {
    std::vector<std::uint8_t> b;
    if (!plc.input(slot, 1, b) || b.size() < offset + 4) return std::nanf("");
    const std::uint32_t bits = (std::uint32_t{b[offset]} << 24) | (std::uint32_t{b[offset + 1]} << 16) |
                               (std::uint32_t{b[offset + 2]} << 8) | std::uint32_t{b[offset + 3]};
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

void putFloatBE(std::vector<std::uint8_t>& to, std::size_t offset, float v) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    for (int k = 0; k < 4; ++k) to[offset + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(bits >> (24 - 8 * k));
}

// pnsim1 is the PROFINET interface; the project stops the program when the
// PLC's connection is lost (reaction 2).
void prepareHome(const std::string& home) {
    ASSERT_TRUE(useProfinetInterface(home));
    ASSERT_TRUE(stopOnLostConnection(home));
}

class ProfinetDeviceTest : public SuiteRunTest<ProfinetDeviceTest> {
protected:
    static void SetUpTestSuite() {
        pnet::os_use_network(&interface_);
        startRun("brix-profinet-device", prepareHome, kReadyLimit);
        plc_ = new SimIoController(kStackInterface);
    }
    static void TearDownTestSuite() {
        recorder_.reset();
        delete plc_;
        plc_ = nullptr;
        stopRun();
        pnet::os_use_network(nullptr);
        ProfinetSlave::is_connected = false;
    }
    // Connected and exchanging, connecting first when needed.
    static bool plcConnected() {
        return plcExchanging(*plc_, kSlotLimit);
    }
    static int submitByName(const char* name, const std::string& request = std::string()) {
        return e2e::submitByName(name, request, kTaskLimit);
    }
    static bool armReady() {
        return armEnabledOnce(recorder_, [](const char* n) { return submitByName(n); });
    }

    static StandInBusInterface interface_;
    static SimIoController* plc_;
    static std::unique_ptr<Recorder> recorder_;
    UiHeartbeat heartbeat_;
};

StandInBusInterface ProfinetDeviceTest::interface_;
SimIoController* ProfinetDeviceTest::plc_ = nullptr;
std::unique_ptr<Recorder> ProfinetDeviceTest::recorder_;

TEST_F(ProfinetDeviceTest, ControllerPlugsTheSlotPlanAndReadsTheMotionStatus) {
    ASSERT_TRUE(plcConnected()) << "state " << static_cast<int>(plc_->state()) << "\n" << describe(drainErrors());
    // The start-up loaded the VLAN module and put pnsim1 into promiscuous
    // mode (both only logged off the control box), in that order.
    const std::string log = ProcessLog::text(run_->home().path());
    const std::size_t modprobe = log.find("not performing \"sudo modprobe 8021q\"");
    const std::size_t promisc = log.find("not performing \"sudo ifconfig pnsim1 promisc\"");
    EXPECT_NE(modprobe, std::string::npos) << log;
    EXPECT_NE(promisc, std::string::npos) << log;
    EXPECT_LT(modprobe, promisc);
    for (int r : plc_->plugResults()) EXPECT_EQ(r, 0);
    EXPECT_EQ(plc_->plugged(2, 1).inputSize, 128);
    EXPECT_EQ(plc_->plugged(13, 1).outputSize, 256);

    ASSERT_TRUE(armReady()) << armStates();
    const Joints start = commandAtRest(*recorder_, std::chrono::milliseconds(2000));
    ASSERT_TRUE(
        waitUntil([&] { return std::fabs(inputFloat(*plc_, 2, 0) - recorder_->last().actual[0]) < 1e-4; }, kSlotLimit))
        << "slot 2 does not show joint 1 at rest";
    Joints target = start;
    target[0] += 30 * v::mbl::deg2rad;
    target[2] -= 10 * v::mbl::deg2rad;
    auto move = std::async(std::launch::async, [&] { return submitByName("movej", jointRequest(target, 30)); });
    std::vector<float> seen{inputFloat(*plc_, 2, 0)};
    bool movingSeen = false;
    while (move.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready) {
        const float v = inputFloat(*plc_, 2, 0);
        if (v != seen.back()) seen.push_back(v);
        movingSeen = movingSeen || inputFloat(*plc_, 10, 24) == 1.0f;
    }
    ASSERT_EQ(move.get(), Task::Finished) << describe(drainErrors());
    EXPECT_GE(seen.size(), 10u) << "slot 2 did not follow the move";
    // The drives follow through an underdamped lag: only the way to the
    // target has to rise.
    for (std::size_t i = 1; i < seen.size() && std::fabs(seen[i] - target[0]) > 1e-3; ++i)
        EXPECT_GE(seen[i], seen[i - 1] - 1e-5f) << "step " << i;
    EXPECT_TRUE(movingSeen) << "slot 10 never reported the robot moving";
    commandAtRest(*recorder_, std::chrono::milliseconds(2000));
    EXPECT_TRUE(waitUntil(
        [&] {
            const Sample last = recorder_->last();
            for (std::size_t j = 0; j < kJoints; ++j)
                if (std::fabs(inputFloat(*plc_, 2, 4 * j) - last.actual[j]) > 1e-5) return false;
            return inputFloat(*plc_, 10, 24) == 0.0f;
        },
        kSlotLimit));
    EXPECT_NEAR(inputFloat(*plc_, 2, 8), target[2], 1e-3);
}

TEST_F(ProfinetDeviceTest, OutputSlotsReachTheSnapshotTheBoardAndTheSrciServer) {
    ASSERT_TRUE(plcConnected());
    std::vector<std::uint8_t> six(3, 0), seven(10, 0), eight(64, 0), nine(128, 0), eleven(64, 0), thirteen(256, 0);
    seven[2] = 0x05;                     // bool register inputs 1 and 3
    eight[0] = 0xBE, eight[1] = 0xEF;    // word register input 1
    putFloatBE(nine, 4, -12.75f);        // float register input 2
    six[0] = 0x08;                       // digital output 4
    six[2] = 0x02;                       // tool output 2
    putFloatBE(eleven, 0, 35.0f);        // speed override
    for (std::size_t i = 0; i < thirteen.size(); ++i) thirteen[i] = static_cast<std::uint8_t>(255 - i);
    ASSERT_TRUE(plc_->setOutput(6, 1, six));
    ASSERT_TRUE(plc_->setOutput(7, 1, seven));
    ASSERT_TRUE(plc_->setOutput(8, 1, eight));
    ASSERT_TRUE(plc_->setOutput(9, 1, nine));
    ASSERT_TRUE(plc_->setOutput(11, 1, eleven));
    ASSERT_TRUE(plc_->setOutput(13, 1, thirteen));

    DataBlock& snap = StatusSnapshot::s_data_block;
    EXPECT_TRUE(waitUntil(
        [&] {
            return relaxedLoad(snap.wordRegisterInputs[0]) == 0xBEEF && relaxedLoad(snap.floatRegisterInputs[1]) == -12.75f &&
                   relaxedLoad(snap.boolRegisterInputs[0]) == 1 && relaxedLoad(snap.boolRegisterInputs[2]) == 1;
        },
        kSlotLimit))
        << "word 1 " << snap.wordRegisterInputs[0] << ", float 2 " << snap.floatRegisterInputs[1];
    v::busdevice::SimDeviceBus* sim = simulatedBus();
    ASSERT_NE(sim, nullptr);
    EXPECT_TRUE(waitUntil([&] { return (sim->ioBoard()->digitalOutputs() & 0x0008) != 0; }, kSlotLimit))
        << "digital output 4 did not reach the board";
    EXPECT_TRUE(waitUntil([&] { return (sim->toolBoard()->digitalOutputs() & 0x02) != 0; }, kSlotLimit))
        << "tool output 2 did not reach the board";
    // The board's outputs come back to the PLC in slot 1.
    EXPECT_TRUE(waitUntil(
        [&] {
            std::vector<std::uint8_t> one;
            return plc_->input(1, 1, one) && (one[3] & 0x08) != 0 && (one[5] & 0x02) != 0;
        },
        kSlotLimit));
    const RobotModel* model = GlobalValue::s_robot_model.load();
    ASSERT_NE(model, nullptr);
    EXPECT_TRUE(waitUntil([&] { return relaxedLoad(model->globalSpeed) == 35.0; }, kSlotLimit));
    EXPECT_TRUE(waitUntil([&] { return inputFloat(*plc_, 10, 0) == 35.0f; }, kSlotLimit)) << "slot 10 shows the override";

    // The SRCI telegrams: slot 13 into the receive buffer, slot 12 from the
    // first half of the send buffer, which the SRCI server fills: it echoes
    // the PLC's byte 0 and, not initialised, offers initialisation (254).
    EXPECT_TRUE(waitUntil(
        [&] {
            const SrciTelegramBuffers::Telegram r = SrciTelegramBuffers::s_srci_buffers.received();
            return std::equal(thirteen.begin(), thirteen.end(), r.begin());
        },
        kSlotLimit));
    EXPECT_TRUE(waitUntil(
        [&] {
            std::vector<std::uint8_t> twelve, sent(SrciTelegramBuffers::kSlotBytes);
            SrciTelegramBuffers::s_srci_buffers.readSend(sent.data(), sent.size());
            return plc_->input(12, 1, twelve) && twelve == sent && twelve[0] == 255 && twelve[3] == 254;
        },
        kSlotLimit));

    six[0] = 0x00;
    six[2] = 0x00;
    ASSERT_TRUE(plc_->setOutput(6, 1, six));
    putFloatBE(eleven, 0, 100.0f);
    ASSERT_TRUE(plc_->setOutput(11, 1, eleven));
    EXPECT_TRUE(waitUntil([&] { return (sim->ioBoard()->digitalOutputs() & 0x0008) == 0; }, kSlotLimit));
    EXPECT_TRUE(waitUntil([&] { return relaxedLoad(model->globalSpeed) == 100.0; }, kSlotLimit));
}

TEST_F(ProfinetDeviceTest, AnAbortDropsTheConnectionAndStopsAMove) {
    ASSERT_TRUE(plcConnected());
    ASSERT_TRUE(armReady()) << armStates();
    const Joints start = commandAtRest(*recorder_, std::chrono::milliseconds(2000));
    Joints target = start;
    target[0] -= 60 * v::mbl::deg2rad;
    auto task = taskByName("movej", jointRequest(target, 10));
    ASSERT_TRUE(task);
    ASSERT_EQ(RobotService::call(task, Task::WebUI, -1, -1), 0);
    ASSERT_TRUE(waitUntil([&] { return recorder_->last().command[0] < start[0] - 2 * v::mbl::deg2rad; }, kSlotLimit))
        << "the move did not start";
    ASSERT_TRUE(plc_->abort(0xCF, 0x05));
    EXPECT_TRUE(waitUntil([] { return !ProfinetSlave::is_connected.load(); }, kSlotLimit));
    EXPECT_FALSE(plc_->exchanging());
    // The stop ends the move where the arm came to rest, far short of its
    // target (at 10 % the whole way takes seconds).
    EXPECT_NE(waitEnd(task, std::chrono::duration_cast<std::chrono::milliseconds>(kTaskLimit)), -1)
        << describe(drainErrors());
    const Joints rest = commandAtRest(*recorder_, std::chrono::milliseconds(3000));
    EXPECT_GT(rest[0], target[0] + 10 * v::mbl::deg2rad) << "the arm went on to the target";
    EXPECT_LT(rest[0], start[0] - 2 * v::mbl::deg2rad);

    // The PLC comes back and exchanges again.
    ASSERT_TRUE(plcConnected());
    drainErrors();
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
