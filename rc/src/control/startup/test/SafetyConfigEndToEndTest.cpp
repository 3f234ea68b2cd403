// The whole controller on the simulated bus, its safety board led through
// the configuration sequence by tasks created by name from requests, as the
// user interface sends them, and submitted through the robot service, with
// the arm powered off after a first power-on (the boards then in OP): into
// configuration mode, a download acknowledged, out again, each step's end
// state and the board's state following. A step the board never answers
// (the acknowledgement outside configuration mode) ends in error with its
// time-out record after its counted wait, and the cycle runs on. Before the
// first power-on the boards are not in OP, and entering is refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EndToEndSupport.h"
#include "busdevice/control/BusControl.h"
#include "busdevice/control/safety/SafetyControl.h"
#include "busdevice/ethercat/EcSlave.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using namespace e2e;
using v::busdevice::SafetyControl;

constexpr auto kReadyLimit = std::chrono::seconds(60);
// A step the board answers ends within a few slow cycles; the one it never
// answers after 626 of them (about 10 s).
constexpr auto kStepLimit = std::chrono::seconds(5);
constexpr auto kTimeOutLimit = std::chrono::seconds(30);
constexpr auto kPowerLimit = std::chrono::seconds(20);
constexpr std::uint32_t kEnterCode = 0x00070001;
constexpr std::uint32_t kTagTimeoutCode = 0x00070003;
constexpr int kRobotPoweredOff = 4;

SafetyControl* board() {
    v::busdevice::BusControl* bus = GlobalValue::s_buscontrol;
    return bus != nullptr ? bus->firstSafetyControl() : nullptr;
}

bool slaveInOp() {
    SafetyControl* b = board();
    v::busdevice::EcSlave* slave = b != nullptr ? b->getEcSlave() : nullptr;
    v::busdevice::EC_T_STATE state = v::busdevice::eEcatState_UNKNOWN;
    return slave != nullptr && slave->getEcState(state) == 0 && state == v::busdevice::eEcatState_OP;
}

int submitByName(const char* name, int id, std::chrono::milliseconds limit) {
    const std::string request = std::string(R"({"task":")") + name + R"(","id":)" + std::to_string(id) + "}";
    std::shared_ptr<Task> task = taskByName(name, request);
    if (!task) return -2;
    EXPECT_EQ(task->getTaskId(), id);
    return submitAndWait(task, Task::WebUI, limit);
}

bool boardReports(int safetyState, int configState) {
    return waitUntil(
        [&] {
            SafetyControl* b = board();
            return b != nullptr && b->getSafetyStateByPdo() == safetyState &&
                   b->getSafetyConfigState() == configState;
        },
        std::chrono::milliseconds(2000));
}

std::string boardStates() {
    SafetyControl* b = board();
    if (b == nullptr) return "no board";
    return "safety state " + std::to_string(b->getSafetyStateByPdo()) + ", configuration state " +
           std::to_string(b->getSafetyConfigState());
}

TEST(SafetyConfigEndToEndTest, TheBoardIsLedThroughItsConfigurationMode) {
    ControllerRun run("brix-safety-config-e2e");
    ASSERT_TRUE(run.waitReady(kReadyLimit));
    ASSERT_NE(board(), nullptr);
    drainErrors();
    // Before the first power-on the boards are not in OP: the board is not
    // taken into configuration mode.
    ASSERT_FALSE(slaveInOp());
    EXPECT_EQ(submitByName("safetyEnterConfigMode", 1, kStepLimit), Task::Error) << boardStates();
    {
        const std::vector<RCError> errors = drainErrorsUntil(
            [](const std::vector<RCError>& got) { return !got.empty(); }, std::chrono::milliseconds(2000));
        ASSERT_EQ(errors.size(), 1u) << describe(errors);
        EXPECT_EQ(errors[0].code, kEnterCode);
        EXPECT_STREQ(errors[0].detail, "Safety communication state not in OP");
    }
    EXPECT_TRUE(boardReports(SafetyControl::Wait, SafetyControl::kConfigIdle)) << boardStates();

    // The boards reach OP with the first power-on and stay there when the
    // arm is powered off again; the configuration tasks are taken only with
    // the arm powered off.
    ASSERT_EQ(submitAndWait(taskByName("powerOn"), Task::WebUI, kPowerLimit), Task::Finished) << armStates();
    ASSERT_EQ(submitAndWait(taskByName("powerOff"), Task::WebUI, kPowerLimit), Task::Finished) << armStates();
    ASSERT_TRUE(waitUntil([] { return GlobalValue::s_state_robot.load() == kRobotPoweredOff; }, kPowerLimit))
        << armStates();
    ASSERT_TRUE(waitUntil([] { return slaveInOp(); }, kPowerLimit));
    ASSERT_TRUE(boardReports(SafetyControl::Wait, SafetyControl::kConfigIdle)) << boardStates();
    drainErrors();

    struct Step {
        const char* task;
        int end;
        int safetyState;
        int configState;
    };
    const Step sequence[] = {
        {"safetyEnterConfigMode", Task::Finished, SafetyControl::Config, SafetyControl::kConfigIdle},
        {"setSafetyParameterTag", Task::Finished, SafetyControl::Config, SafetyControl::kConfigDownloaded},
        {"safetyExitConfigMode", Task::Finished, SafetyControl::Wait, SafetyControl::kConfigIdle},
    };
    int id = 100;
    for (const Step& s : sequence) {
        SCOPED_TRACE(s.task);
        EXPECT_EQ(submitByName(s.task, ++id, kStepLimit), s.end) << boardStates() << ", " << armStates();
        EXPECT_TRUE(boardReports(s.safetyState, s.configState)) << boardStates();
        const std::vector<RCError> errors = drainErrors();
        EXPECT_TRUE(errors.empty()) << describe(errors);
    }

    // Outside configuration mode the board never acknowledges a download.
    EXPECT_EQ(submitByName("setSafetyParameterTag", ++id, kTimeOutLimit), Task::Error) << boardStates();
    const std::vector<RCError> errors = drainErrorsUntil(
        [](const std::vector<RCError>& got) {
            for (const RCError& e : got)
                if (e.code == kTagTimeoutCode) return true;
            return false;
        },
        std::chrono::milliseconds(2000));
    ASSERT_EQ(errors.size(), 1u) << describe(errors);
    EXPECT_EQ(errors[0].code, kTagTimeoutCode);
    EXPECT_STREQ(errors[0].message, "Set safety parameters tag error");
    EXPECT_STREQ(errors[0].detail, "Operation timeout");
    EXPECT_TRUE(boardReports(SafetyControl::Wait, SafetyControl::kConfigIdle)) << boardStates();

    // The board still follows the sequence after the time-out.
    EXPECT_EQ(submitByName("safetyEnterConfigMode", ++id, kStepLimit), Task::Finished) << boardStates();
    EXPECT_EQ(submitByName("safetyExitConfigMode", ++id, kStepLimit), Task::Finished) << boardStates();
    EXPECT_TRUE(boardReports(SafetyControl::Wait, SafetyControl::kConfigIdle)) << boardStates();
    EXPECT_EQ(run.stop(), 0);
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
