// The power tasks stepped as the arm cycle steps them (input exchange, run,
// output exchange, every 4 ms) against bus controls whose joints run on
// their simulation and whose safety board is a stand-in image the test
// writes as the board would: the end states and their timing, the error
// records, the servo-error isolation flag, the joints' and the tool board's
// power.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "AllocCounter.h"
#include "SimArmFixture.h"
#include "TempDir.h"
#include "busdevice/control/BusControl.h"
#include "busdevice/control/safety/SafetyControl5in1.h"
#include "busdevice/control/safety/test/SafetyBoardDoubles.h"
#include "busdevice/ethercat/EcStackTypes.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/filesystem/FileSystem.h"
#include "control/task/TaskBeanFactory.h"
#include "control/task/power/PowerOffTask.h"
#include "control/task/power/PowerOffbySdoTask.h"
#include "control/task/power/PowerOnByPDOTask.h"
#include "control/task/power/RestoreFactorySettingsTask.h"
#include "rtt/test/LockStepClock.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using v::busdevice::BusControl;
using v::busdevice::NCAxis;
using v::busdevice::SafetyControl;
using v::busdevice::SafetyControl5in1;

using powertest::drainErrors;
using powertest::ended;
using powertest::kJoints;

// A power off ends as Finished once s_state_robot reads 4. SetUp starts each test at 5, so a power
// off stays open until the test itself writes 4.
constexpr int kRobotRunning = 5;
constexpr int kRobotPoweroff = 4;
// 4 ms cycles: 9.9 s still waiting, 10.01 s certainly over the 10 s limit.
constexpr int kCyclesBeforeLimit = 2475;
// The limit falls at cycle 2500 (10 s / 0.004 s). Three cycles more, 10.012 s, keep the checks
// independent of rounding in the summed time and of whether the limit itself still counts as
// waiting.
constexpr int kCyclesPastLimit = 2503;
// Board codes of the control byte.
constexpr std::uint32_t kPowerOnCode = 0x01;
constexpr std::uint32_t kPowerOffCode = 0x02;
constexpr std::uint32_t kResetStop0Code = 0x10;

// Six joints, the 5-in-1 safety board (bound: its inputs are what the test
// writes), a tool board; installed as the process's bus controls.
class PowerTaskTest : public ::testing::Test, protected powertest::StandInArm {
protected:
    PowerTaskTest() : StandInArm(true) {}

    // The globals belong to the whole process, so each test sets all it depends on. Draining last
    // drops records left by earlier tests; a later drainErrors() then returns just what this
    // test's tasks raised.
    void SetUp() override {
        GlobalValue::s_buscontrol = bus.get();
        GlobalValue::s_joint_count = kJoints;
        GlobalValue::s_state_robot = kRobotRunning;
        GlobalValue::s_servo_error_isolation = false;
        drainErrors();
    }
    // The global holds a plain pointer to the fixture's bus controls, so it is cleared here,
    // before the fixture is destroyed. The isolation flag is lowered as well, because a test may
    // stop while a task still holds it up.
    void TearDown() override {
        GlobalValue::s_buscontrol = nullptr;
        GlobalValue::s_servo_error_isolation = false;
        drainErrors();
    }

    // Both helpers go through the fixture's own bus and not through GlobalValue::s_buscontrol. A
    // test can therefore null the global for the task and still call tick().
    SafetyControl& safety() { return *bus->safety_controls.at(0); }
    bool toolPowered() { return bus->tcp_controls.at(0)->powered.load(); }

    // Writes to the board image alone. The task sees the new values after the inputUpdate() at the
    // start of the next tick, so call this before the tick that should react.
    void report(int safetyState, int powerFeedback) {
        image.set("safetyState", static_cast<std::uint32_t>(safetyState));
        image.set("safetyPowerFeedback", static_cast<std::uint32_t>(powerFeedback));
    }

    // One arm cycle as far as the task sees it.
    void tick(Task& task) {
        // Inputs come before run() so that the task judges what the test has just reported. The
        // output goes out after it, so image.out("safetyControl") shows the command of this same
        // cycle.
        safety().inputUpdate();
        for (auto* axis : bus->axis_controls) axis->inputUpdate();
        task.run(nullptr);
        safety().outputSend();
        // A second joint update after the task has run: a joint switched in this cycle then shows
        // its new status at once, and expectJoints() can follow a tick directly.
        for (auto* axis : bus->axis_controls) axis->inputUpdate();
    }

    // Brings the arm to the state of a running robot: joints powered and enabled, tool board on.
    // The update between switching and enabling lets the joint take in its power before enable()
    // is asked for.
    void powerAndEnableJoints() {
        for (auto* axis : bus->axis_controls) {
            axis->switchPower(true);
            axis->inputUpdate();
            // A failed ASSERT leaves this helper but not the calling test; the joints after it and
            // the tool board then stay as they were.
            ASSERT_TRUE(axis->enable());
        }
        bus->tcp_controls.at(0)->powered = true;
    }

    void expectJoints(NCAxis::NCAxisStatus status) {
        for (std::size_t i = 0; i < bus->axis_controls.size(); ++i)
            EXPECT_EQ(bus->axis_controls[i]->getAxisStatus(), status) << "joint " << i + 1;
    }

    // Steps the task with full cycles until it has ended or the limit is used up. The result is
    // the number of cycles taken, which the timeout tests compare with kCyclesBeforeLimit.
    int runUntilEnd(Task& t, int limit) {
        return powertest::stepUntilEnd(t, limit, [&] { tick(t); });
    }
};

using powertest::expectPauseError;

// ---- power off by process data ----

TEST_F(PowerTaskTest, PowerOffRepeatsTheSequenceUntilTheRobotStateIsPoweroff) {
    powerAndEnableJoints();
    report(SafetyControl::Run, SafetyControl::PowerOn);
    PowerOffTask task;
    tick(task);  // the board has not switched yet: the request goes out
    EXPECT_EQ(image.out("safetyControl"), kPowerOffCode);
    // The flag goes up in the first cycle, before the board has switched, and must stay up until
    // the task ends, whether that end is Finished or Error.
    EXPECT_TRUE(GlobalValue::s_servo_error_isolation);
    // Joints and tool board keep their power while the board still reports PowerOn; they are cut
    // after its feedback has changed to PowerOff.
    expectJoints(NCAxis::Enabled);
    EXPECT_TRUE(toolPowered());

    report(SafetyControl::Poweroff, SafetyControl::PowerOff);
    for (int i = 0; i < 3; ++i) tick(task);  // arm cycle still reports state 5
    EXPECT_FALSE(ended(task));
    EXPECT_TRUE(GlobalValue::s_servo_error_isolation);
    expectJoints(NCAxis::Off);
    EXPECT_FALSE(toolPowered());
    // One tick before the board switched and three after it make four runs, 0.016 s. The tolerance
    // allows for rounding in the sum.
    EXPECT_NEAR(task.elapsedTime(), 4 * 0.004, 1e-12);

    // Something switched a joint on again meanwhile: the next cycle repeats
    // the sequence.
    bus->axis_controls[2]->switchPower(true);
    // With the robot state now 4, a single tick has to do both: switch the third joint off again
    // and finish. The sequence is thus not skipped in the cycle that ends the task.
    GlobalValue::s_state_robot = kRobotPoweroff;
    tick(task);
    EXPECT_EQ(task.getTaskState(), Task::Finished);
    EXPECT_FALSE(GlobalValue::s_servo_error_isolation);
    // Finishing sets the elapsed time back to zero, so the 0.016 s counted before do not carry
    // over.
    EXPECT_EQ(task.elapsedTime(), 0.0);
    expectJoints(NCAxis::Off);
    EXPECT_TRUE(drainErrors().empty());
}

// One way for the robot never to reach the powered-off state. Each must end in the same timeout,
// with the same record and error text.
struct PowerOffTimeoutCase {
    const char* name;
    int powerFeedback;  // what the board reports
    bool busControls;   // false: the start-up has not built them
};

TEST_F(PowerTaskTest, PowerOffFailsAfterTenSeconds) {
    const PowerOffTimeoutCase cases[] = {
        {"BoardOffButRobotStateNeverPoweroff", SafetyControl::PowerOff, true},
        {"BoardNeverReportsOff", SafetyControl::PowerOn, true},
        {"NoBusControls", SafetyControl::PowerOff, false},
    };
    // The robot state stays at 5 throughout, which alone keeps the first case from finishing
    // although its board reports PowerOff.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the task loses the bus controls here; tick() goes on exchanging data through the
        // fixture's bus.
        GlobalValue::s_buscontrol = c.busControls ? bus.get() : nullptr;
        report(SafetyControl::Run, c.powerFeedback);
        PowerOffTask task;
        for (int i = 0; i < kCyclesBeforeLimit; ++i) tick(task);
        EXPECT_FALSE(ended(task));
        EXPECT_TRUE(GlobalValue::s_servo_error_isolation);
        EXPECT_TRUE(drainErrors().empty());
        // The budget left is 2503 - 2475 = 28 cycles, 0.112 s, so the timeout must fall between
        // 9.9 s and 10.012 s.
        runUntilEnd(task, kCyclesPastLimit - kCyclesBeforeLimit);
        EXPECT_EQ(task.getTaskState(), Task::Error);
        // A failed power off must lower the flag too, or the isolation would outlast the task.
        EXPECT_FALSE(GlobalValue::s_servo_error_isolation);
        expectPauseError(drainErrors(), 0x00000002u, "Robot power off error", "Power off timeout");
        EXPECT_EQ(task.getErrorCode(), "Power off timeout");
    }
}

// ---- power on by process data ----

struct PowerOnCase {
    const char* name;
    int safetyState;
    int initialFeedback;
    // Compared with the count of cycles already done, before the next tick. With 3, the fourth
    // tick is the first to see the power on, which is why that case ends at cycle 4. A value of -1
    // never matches, since the count starts at 0.
    int cyclesUntilFeedback;  // the board reports the power on after so many cycles; -1 never
    Task::StateTask end;
    // For a case that succeeds this is the exact cycle of the end; for a failing one it is an
    // upper bound.
    int maxCycles;  // the task has ended within so many cycles
    const char* detail;  // of the error record; null for none
    std::uint32_t lastCommand;  // the control byte at the end (0: the last command was done)
};

TEST_F(PowerTaskTest, PowerOnByProcessData) {
    const PowerOnCase cases[] = {
        {"WaitStatePowersOn", SafetyControl::Wait, SafetyControl::PowerOff, 3, Task::Finished, 4, nullptr, 0},
        {"Stop1PowersOffAndFailsAtOnce", SafetyControl::Stop1, SafetyControl::PowerOn, -1, Task::Error, 1,
         "Safety stop1 triggered, please restore the emergency stop", kPowerOffCode},
        {"Stop0KeepsResettingUntilTimeout", SafetyControl::Stop0, SafetyControl::PowerOn, -1, Task::Error,
         kCyclesPastLimit, "Task timeout", kPowerOffCode},
        {"BoardNeverPowersOn", SafetyControl::Wait, SafetyControl::PowerOff, -1, Task::Error, kCyclesPastLimit,
         "Task timeout", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one arm, and a successful one leaves joints and tool board powered.
        // Without this reset the checks for Off in the next case would start from the wrong state.
        bus->tcp_controls.at(0)->powered = false;
        for (auto* axis : bus->axis_controls) axis->switchPower(false);
        report(c.safetyState, c.initialFeedback);
        PowerOnByPDOTask task;
        int n = 0;
        while (!ended(task) && n < c.maxCycles) {
            if (n == c.cyclesUntilFeedback) report(c.safetyState, SafetyControl::PowerOn);
            tick(task);
            ++n;
            // At 9.9 s the reset request must still stand in the control byte. It gives way to the
            // power-off code when the timeout ends the task.
            if (c.safetyState == SafetyControl::Stop0 && n == kCyclesBeforeLimit) {
                EXPECT_FALSE(ended(task));
                EXPECT_EQ(image.out("safetyControl"), kResetStop0Code);
            }
            // In the waiting cycles 1 to 3 the task may not end early and has to keep the power-on
            // request in the control byte.
            if (c.detail == nullptr && n < c.maxCycles) {
                EXPECT_FALSE(ended(task)) << "cycle " << n;
                EXPECT_EQ(image.out("safetyControl"), kPowerOnCode);
            }
        }
        EXPECT_EQ(task.getTaskState(), c.end);
        // The two stop cases end with 0x02 while the board still reports PowerOn. In
        // BoardNeverPowersOn the board reports PowerOff, and the byte is back at 0.
        EXPECT_EQ(image.out("safetyControl"), c.lastCommand);
        const auto errors = drainErrors();
        if (c.detail == nullptr) {
            EXPECT_TRUE(errors.empty());
            EXPECT_EQ(n, c.maxCycles);
            expectJoints(NCAxis::Powered);
            EXPECT_TRUE(toolPowered());
        } else {
            expectPauseError(errors, 0x00000001u, "Robot power on error", c.detail);
            EXPECT_EQ(task.getErrorCode(), c.detail);
            expectJoints(NCAxis::Off);
            EXPECT_FALSE(toolPowered());
        }
        // Picks the cases that run into the time limit and checks that they did not give up before
        // 9.9 s. Stop1 is left out, as it fails in its first cycle.
        if (c.end == Task::Error && c.maxCycles == kCyclesPastLimit) {
            EXPECT_GE(n, kCyclesBeforeLimit);
        }
    }
}

TEST_F(PowerTaskTest, PowerOnWithoutBusControlsFailsInsteadOfPretending) {
    GlobalValue::s_buscontrol = nullptr;
    PowerOnByPDOTask task;
    const int n = runUntilEnd(task, kCyclesPastLimit);
    // Missing bus controls are treated as something to wait for: the task uses its full time and
    // then reports the ordinary timeout, not an error of its own.
    EXPECT_GE(n, kCyclesBeforeLimit);
    EXPECT_EQ(task.getTaskState(), Task::Error);
    expectPauseError(drainErrors(), 0x00000001u, "Robot power on error", "Task timeout");
    EXPECT_EQ(task.getErrorCode(), "Task timeout");
}

// The cycles that only wait allocate nothing (the first one may log a
// missing device once).
TEST_F(PowerTaskTest, WaitingCyclesAllocateNothing) {
    // Stop0 with the power reported on keeps both tasks waiting: one asks for the reset, the other
    // for the power off. The 101 cycles of each make about 0.4 s, far from the 10 s limit.
    report(SafetyControl::Stop0, SafetyControl::PowerOn);
    PowerOffTask off;
    PowerOnByPDOTask on;
    tick(off);
    tick(on);
    brix::test::ThreadAllocScope scope;
    for (int i = 0; i < 100; ++i) {
        tick(off);
        tick(on);
    }
    // The count is read before the other checks, so nothing they do can enter it.
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_FALSE(ended(off));
    EXPECT_FALSE(ended(on));
}

// ---- power off by mailbox ----

TEST_F(PowerTaskTest, PowerOffBySdoErrorStillLeavesTheJointsOff) {
    // The board is bound but no EtherCAT stack runs: the request fails with
    // the stack's generic error.
    powerAndEnableJoints();
    PowerOffbySdoTask task;
    // One call does the whole job, unlike the tasks stepped by tick(). The joints' inputs are then
    // updated by hand so that their status shows the switching.
    task.run(nullptr);
    for (auto* axis : bus->axis_controls) axis->inputUpdate();
    EXPECT_EQ(task.getTaskState(), Task::Error);
    EXPECT_FALSE(GlobalValue::s_servo_error_isolation);
    expectJoints(NCAxis::Off);
    EXPECT_FALSE(toolPowered());
    char code[32];
    std::snprintf(code, sizeof code, "0x%X", v::busdevice::ecresult::kGenericError);
    expectPauseError(drainErrors(), 0x00000002u, "Robot power off fail", code);
    // The record keeps the summary and the code apart; the task's own error text joins them with a
    // colon.
    EXPECT_EQ(task.getErrorCode(), std::string("Robot power off fail: ") + code);
}

TEST_F(PowerTaskTest, PowerOffBySdoOnSimulatedBoardSucceedsAfterSettling) {
    // Without the binding the board answers from its own simulation, so the request can succeed
    // with no EtherCAT stack running.
    image.board.setDeviceBinding(false);
    powerAndEnableJoints();
    PowerOffbySdoTask task;
    {
        // The settle passes on the simulated clock, moved on while the
        // task waits.
        RTT::os::test::LockStepClock clock{[] {}, RTT::os::kNanosPerMilli};
        const RTT::os::Nanos start = RTT::os::Clock::now();
        clock.start();
        task.run(nullptr);
        clock.stop();
        // At least one simulated second must pass inside run(). A task that finished without
        // waiting for the board to settle would fail here.
        EXPECT_GE(RTT::os::Clock::now() - start, RTT::os::kNanosPerSecond);
    }
    for (auto* axis : bus->axis_controls) axis->inputUpdate();
    EXPECT_EQ(task.getTaskState(), Task::Finished);
    EXPECT_FALSE(GlobalValue::s_servo_error_isolation);
    EXPECT_EQ(safety().getSafetyPowerStatusByPdo(), SafetyControl::PowerOff);
    expectJoints(NCAxis::Off);
    EXPECT_TRUE(drainErrors().empty());
}

TEST_F(PowerTaskTest, PowerOffBySdoWithoutBusControlsFails) {
    GlobalValue::s_buscontrol = nullptr;
    PowerOffbySdoTask task;
    // Fails within this one call, where the tasks by process data wait out their 10 s first.
    task.run(nullptr);
    EXPECT_EQ(task.getTaskState(), Task::Error);
    EXPECT_FALSE(GlobalValue::s_servo_error_isolation);
    expectPauseError(drainErrors(), 0x00000002u, "Robot power off fail", "0xFFFFFFFF");
    EXPECT_EQ(task.getErrorCode(), "Robot power off fail: 0xFFFFFFFF");
}

// ---- factory reset, names ----

TEST(RestoreFactorySettingsTaskTest, LeavesOneEmptyMarkerInTheHomeFolder) {
    brix::test::TempDir home("power");
    auto fs = FileSystem::getInstance();
    // FileSystem is one instance for the process, so the home folder is noted here and put back at
    // the end for the tests that follow.
    const std::string saved = fs->getParentPath();
    fs->setParentPath(home.path());
    // A marker with content is already there, so the size of 0 below proves that the task empties
    // an existing file. The second run meets its own empty marker and must finish as well.
    ASSERT_TRUE(brix::test::writeText(home.file("restoreFactorySettings"), "old content"));
    for (int run = 0; run < 2; ++run) {
        RestoreFactorySettingsTask task;
        task.run(nullptr);
        EXPECT_EQ(task.getTaskState(), Task::Finished);
    }
    struct stat st {};
    ASSERT_EQ(::stat(home.file("restoreFactorySettings").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, 0);
    fs->setParentPath(saved);
}

TEST(RestoreFactorySettingsTaskTest, UnwritableHomeEndsInError) {
    brix::test::TempDir home("power");
    auto fs = FileSystem::getInstance();
    const std::string saved = fs->getParentPath();
    // Neither folder of this path exists and the task creates none. A missing folder makes the
    // write fail even for a user whom file permissions would not stop.
    fs->setParentPath(home.file("missing/folder"));
    RestoreFactorySettingsTask task;
    task.run(nullptr);
    EXPECT_EQ(task.getTaskState(), Task::Error);
    fs->setParentPath(saved);
}

// Names, type numbers and describe texts are compared literally, so a change to one of them shows
// here. init() comes first, since the factory is then asked for tasks by name.
TEST(PowerTaskNamesTest, RequestedByNameWithTheirTypes) {
    struct Case {
        const char* name;
        int main, sub;
        const char* describe;
    };
    const Case cases[] = {
        {"powerOff", 1, 2, "PowerOffTask"},
        {"powerOnByPDO", 1, 6, "PowerOnByPDOTask"},
        {"restoreFactorySettings", 1, 7, "RestoreFactorySettingsTask"},
        {"powerOffBySdo", 1, 8, "PowerOffbySdoTask"},
        {"powerOnAndEnable", 1, 9, "PowerOnAndEnableTask:{type:0}"},
        {"powerOffAndDisable", 1, 10, "PowerOffAndDisableTask"},
    };
    TaskBeanFactory::init();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto task = TaskBeanFactory::createTaskByName(c.name);
        ASSERT_NE(task, nullptr);
        EXPECT_EQ(task->getMainTaskType(), c.main);
        EXPECT_EQ(task->getSubtaskType(), c.sub);
        EXPECT_EQ(task->getDescribe(), c.describe);
    }
}

TEST(PowerTaskNamesTest, CopyKeepsTheElapsedTime) {
    // Without bus controls both tasks can do nothing but wait, so five runs count exactly 5 *
    // 0.004 = 0.02 s and neither ends.
    GlobalValue::s_buscontrol = nullptr;
    PowerOffTask off;
    PowerOnByPDOTask on;
    for (int i = 0; i < 5; ++i) {
        off.run(nullptr);
        on.run(nullptr);
    }
    // The cast is unchecked; it holds because copy() returns a task of the same type as its
    // source.
    auto offCopy = std::static_pointer_cast<PowerOffTask>(off.copy());
    auto onCopy = std::static_pointer_cast<PowerOnByPDOTask>(on.copy());
    EXPECT_NEAR(offCopy->elapsedTime(), 5 * 0.004, 1e-12);
    EXPECT_NEAR(onCopy->elapsedTime(), 5 * 0.004, 1e-12);
    // The power off was left unfinished with the flag raised, and this test has no fixture to
    // lower it.
    GlobalValue::s_servo_error_isolation = false;
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
