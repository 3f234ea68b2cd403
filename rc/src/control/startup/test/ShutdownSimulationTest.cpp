// A shutdown requested from the user interface on the simulated controller:
// the start-up registered the serial control handler for it, the handler
// takes the task by its name, powers the arm off, and, with no power board
// on a simulated box, reports the unsendable power-off command and ends the
// task as failed without halting anything.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "EndToEndSupport.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/task/RobotService.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using namespace e2e;

constexpr int kRobotPoweroff = 4;
constexpr std::uint32_t kPowerSendFailed = 0x00A30102;

// Generous for a loaded machine: the sequence itself takes about 4 s (1 s
// after the power-off, six 0.5 s looks for the board's answer).
constexpr auto kReadyLimit = std::chrono::seconds(50);
constexpr auto kTaskLimit = std::chrono::seconds(30);
constexpr auto kSaveAndStopLimit = std::chrono::seconds(120);  // wall time

bool raised(const std::vector<RCError>& records, std::uint32_t code, const char* detail) {
    for (const RCError& e : records)
        if (e.code == code && std::string(e.detail) == detail) return true;
    return false;
}

TEST(ShutdownSimulationTest, ShutdownPowersTheArmOffAndFailsWithoutABoard) {
    ControllerRun run("brix-shutdown-simulation");
    ASSERT_TRUE(run.waitReady(kReadyLimit));
    const UiHeartbeat heartbeat;

    auto power_on = taskByName("powerOn");
    ASSERT_TRUE(power_on);
    ASSERT_EQ(RobotService::call(power_on, Task::WebUI, -1, -1), 0);
    ASSERT_TRUE(waitUntil([] { return GlobalValue::s_state_robot.load() == kRobotPowered; },
                          kTaskLimit))
        << describe(drainErrors());
    drainErrors();

    auto shutdown = taskByName("shutdown");
    ASSERT_TRUE(shutdown);
    EXPECT_EQ(shutdown->getDescribe(), "ShutDownTask");
    ASSERT_EQ(RobotService::call(shutdown, Task::WebUI, -1, -1), 0);
    // Its first step saves the project, file work done at the machine's
    // pace: a simulation running ahead would end a simulated limit while
    // the documents are still being written.
    ASSERT_TRUE(waitUntilWall([&] { return shutdown->isEnded(); }, kSaveAndStopLimit));
    EXPECT_EQ(shutdown->getTaskState(), Task::Error);
    EXPECT_EQ(GlobalValue::s_state_robot.load(), kRobotPoweroff);
    EXPECT_FALSE(GlobalValue::s_shutdown.load());
    const auto records = drainErrorsUntil(
        [](const std::vector<RCError>& r) { return raised(r, kPowerSendFailed, "Failed to send power off message"); },
        std::chrono::milliseconds(2000));
    EXPECT_TRUE(raised(records, kPowerSendFailed, "Failed to send power off message")) << describe(records);

    EXPECT_EQ(run.stop(), 0);
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
