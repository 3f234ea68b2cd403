// Enabling and disabling the joints, stepped as the arm cycle steps the tasks
// (bus exchange, input update, run, output update, every 4 ms):
// - on the simulated EtherCAT bus, whose drive models run the CiA 402 device
//   state machine behind the joints' drive controls;
// - against a stand-in safety board image the test writes and simulated
//   joints, for the checks, refusals, time limits and error texts.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "AllocCounter.h"
#include "SimArmFixture.h"
#include "busdevice/control/BusControl.h"
#include "busdevice/control/EAxisControl.h"
#include "busdevice/control/safety/test/SafetyBoardDoubles.h"
#include "busdevice/ethercat/NameMapDriver.h"
#include "busdevice/image/AxisSafe.h"
#include "busdevice/image/EAxis_402.h"
#include "busdevice/image/SafetyBoard5in1.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/base/values/ProgramValues.h"
#include "control/model/EAxisScheme.h"
#include "control/model/EAxisSchemeTick.h"
#include "control/model/RobotState.h"
#include "control/task/TaskBeanFactory.h"
#include "control/task/power/DisableTask.h"
#include "control/task/power/EnableTask.h"

namespace rc::control {
namespace {

using namespace powertest;
using v::busdevice::EAxis_402;
using v::busdevice::EAxisControl;

// Cycles of the time limits, with a margin of a few cycles either side for
// the sum of 4 ms steps: 10 s is 2500 cycles, 20 s 5000, 0.5 s 125.
constexpr int kResetLimitCycles = 2500;
constexpr int kEnableLimitCycles = 5000;
constexpr int kStaggerCycles = 125;
constexpr int kMargin = 5;

void expectEnableError(const std::vector<RCError>& errors, const std::string& detail) {
    expectPauseError(errors, 0x00000003u, "Robot enable fail", detail.c_str());
}

TEST_F(SimArmTest, EnableDrivesEveryJointIntoOperationOneAfterAnother) {
    powerArm();
    for (int j = 0; j < kJoints; ++j) {
        state.jointPosition[static_cast<std::size_t>(j)] = 0.1 * (j + 1);
        state.commandPosition[static_cast<std::size_t>(j)] = 9.0;
        state.commandVelocity[static_cast<std::size_t>(j)] = 1.0;
        state.offsetPosition[static_cast<std::size_t>(j)] = 0.5;
    }
    state.flangePose = {0.4, 0.1, 0.6, 3.1, 0.0, 1.5};
    state.cartCommandVelocity = {1, 1, 1, 1, 1, 1};
    state.cartOffsetPose = {2, 2, 2, 2, 2, 2};

    EnableTask task;
    tick(&task);  // its switch out of simulation: nothing to switch, ends at once
    tick(&task);  // the reset cycle: every joint powered, on to the second phase
    EXPECT_TRUE(task.ready());
    EXPECT_EQ(task.elapsedTime(), 0.0);
    EXPECT_EQ(controllers.configs, 1);
    EXPECT_EQ(controllers.inits, 1);
    for (int j = 0; j < kJoints; ++j) {
        const auto i = static_cast<std::size_t>(j);
        EXPECT_EQ(state.commandPosition[i], state.jointPosition[i]) << "joint " << j + 1;
        EXPECT_EQ(state.commandVelocity[i], 0.0);
        EXPECT_EQ(state.offsetPosition[i], 0.0);
    }
    EXPECT_EQ(state.cartCommandPose, state.flangePose);
    EXPECT_EQ(state.cartCommandVelocity, PoseVector{});
    // Enabling leaves the Cartesian corrections alone; only power-on clears them.
    EXPECT_EQ(state.cartOffsetPose, (PoseVector{2, 2, 2, 2, 2, 2}));

    // Joint j + 1 is first driven once 0.5 j seconds have been counted.
    int cycles = 0;
    for (int j = 1; j < kJoints; ++j) {
        SCOPED_TRACE("joint " + std::to_string(j + 1));
        while (cycles < kStaggerCycles * j - kMargin) {
            tick(&task);
            ++cycles;
        }
        EXPECT_EQ(drive(j).state(), SimCia402Drive::kReadyToSwitchOn);
        EXPECT_EQ(drive(j - 1).state(), SimCia402Drive::kOperationEnabled);
        EXPECT_FALSE(ended(task));
    }
    const int rest = runUntilEnd(task, 3 * kMargin + 10);
    EXPECT_EQ(task.getTaskState(), Task::Finished);
    cycles += rest;
    // Joint 6 starts at 2.5 s and needs its two transitions (switch on,
    // enable operation), one per cycle.
    EXPECT_GE(cycles, 5 * kStaggerCycles + 2);
    EXPECT_LE(cycles, 5 * kStaggerCycles + 2 + 2 * kMargin);
    for (int j = 0; j < kJoints; ++j) {
        EXPECT_EQ(drive(j).state(), SimCia402Drive::kOperationEnabled) << "joint " << j + 1;
        EXPECT_EQ(axis(j).getAxisStatus(), NCAxis::Enabled) << "joint " << j + 1;
    }
    EXPECT_TRUE(drainErrors().empty());

    // And back: every drive out of operation, power kept.
    DisableTask off;
    const int n = runUntilEnd(off, 50);
    EXPECT_EQ(off.getTaskState(), Task::Finished);
    EXPECT_GE(n, 2) << "the first cycle only looks at the mode switch";
    for (int i = 0; i < 3; ++i) tick();
    for (int j = 0; j < kJoints; ++j) {
        EXPECT_NE(drive(j).state(), SimCia402Drive::kOperationEnabled) << "joint " << j + 1;
        EXPECT_NE(drive(j).state(), SimCia402Drive::kSwitchedOn) << "joint " << j + 1;
        EXPECT_EQ(axis(j).getAxisStatus(), NCAxis::Powered) << "joint " << j + 1;
    }
    EXPECT_TRUE(devices->safetyBoard()->powerOn());
    EXPECT_EQ(GlobalValue::s_state_robot.load(), kRobotPowered);
    EXPECT_TRUE(drainErrors().empty());
}

TEST_F(SimArmTest, FaultWhileEnablingDisablesEveryJoint) {
    powerArm();
    EnableTask task;
    for (int i = 0; i < 2 * kStaggerCycles + 20; ++i) tick(&task);  // joints 1 to 3 in operation
    ASSERT_EQ(drive(0).state(), SimCia402Drive::kOperationEnabled);
    ASSERT_FALSE(ended(task));
    // Error 9 of the drive: bit 8 of its error code.
    constexpr std::uint32_t kCode = 0x100;
    drive(3).injectFault(kCode);
    const int n = runUntilEnd(task, 10);
    EXPECT_LT(n, 10);
    EXPECT_EQ(task.getTaskState(), Task::Error);
    // The error id is the axis family's base plus the drive's error number.
    expectEnableError(drainErrors(), "Axis 4 error detected, 0x13030009-0x100");
    for (int i = 0; i < 5; ++i) tick();
    for (int j = 0; j < kJoints; ++j) EXPECT_NE(drive(j).state(), SimCia402Drive::kOperationEnabled) << j + 1;
}

TEST_F(SimArmTest, DisableWaitsAsLongAsADriveStaysInOperation) {
    powerArm();
    EnableTask on;
    runUntilEnd(on, kEnableLimitCycles);
    ASSERT_EQ(on.getTaskState(), Task::Finished);
    // The drives stop answering: as far as the controller sees, they stay in
    // operation whatever it asks.
    exchange = false;
    DisableTask off;
    for (int i = 0; i < 2 * kEnableLimitCycles; ++i) tick(&off);  // 40 s
    EXPECT_FALSE(ended(off));
    EXPECT_TRUE(drainErrors().empty());
    exchange = true;
    runUntilEnd(off, 20);
    EXPECT_EQ(off.getTaskState(), Task::Finished);
    EXPECT_TRUE(drainErrors().empty());
}

TEST_F(SimArmTest, EnableCyclesAllocateNothing) {
    powerArm();
    EnableTask task;
    tick(&task);  // the phase change may log a missing controller once
    tick(&task);
    brix::test::ThreadAllocScope scope;
    for (int i = 0; i < 3 * kStaggerCycles; ++i) tick(&task);
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_FALSE(ended(task));

    DisableTask off;
    exchange = false;  // the drives stay in operation: the disable keeps stepping
    tick(&off);
    brix::test::ThreadAllocScope offScope;
    for (int i = 0; i < 100; ++i) tick(&off);
    EXPECT_EQ(offScope.count(), 0u);
    EXPECT_FALSE(ended(off));
}

// ---------------------------------------------------------------------------
// Six simulated joints (no drive bound) and a stand-in safety board whose
// state the test writes.
class DriveTaskTest : public ::testing::Test, protected ProcessValues, protected StandInArm {
protected:
    void SetUp() override {
        install(bus.get());
        image.set("safetyState", SafetyControl::Run);
        for (AxisControl* axis : bus->axis_controls) axis->switchPower(true);
        tick();
    }
    void TearDown() override { uninstall(); }

    AxisControl& axis(int j) { return *bus->axis_controls.at(static_cast<std::size_t>(j)); }

    void tick(Task* task = nullptr) {
        bus->safety_controls.front()->inputUpdate();
        for (AxisControl* axis : bus->axis_controls) axis->inputUpdate();
        if (task != nullptr) task->run(nullptr);
        bus->safety_controls.front()->outputSend();
        for (AxisControl* axis : bus->axis_controls) axis->outputSend();
    }
    int runUntilEnd(Task& t, int limit) {
        return stepUntilEnd(t, limit, [&] { tick(&t); });
    }
};

// The checks of every cycle, in both phases.
TEST_F(DriveTaskTest, EnableChecksEveryCycle) {
    struct Case {
        const char* name;
        int safetyState;
        int brakeJoint;      // 0-based joint with its brake released; -1 none
        bool commError;
        bool inSecondPhase;  // the cause appears once the drives are being enabled
        const char* detail;  // null: the check passes and the enable goes on
    };
    const char* kBrake = "Brake deactive detected, please activate all brakes before enable operation";
    const char* kComm = "Communication error occured, please power off robot or restart robot system";
    const Case cases[] = {
        {"RunPasses", SafetyControl::Run, -1, false, false, nullptr},
        {"RecoveryPasses", SafetyControl::Recovery, -1, false, false, nullptr},
        {"Stop2Passes", SafetyControl::Stop2, -1, false, false, nullptr},
        {"ReducePasses", SafetyControl::Reduce, -1, false, false, nullptr},
        {"Stop1Fails", SafetyControl::Stop1, -1, false, false, "Safety state in 8"},
        {"Stop0Fails", SafetyControl::Stop0, -1, false, false, "Safety state in 9"},
        {"ModelFails", SafetyControl::Model, -1, false, false, "Safety state in 10"},
        {"PoweroffFails", SafetyControl::Poweroff, -1, false, false, "Safety state in 4"},
        {"BootFails", SafetyControl::BooT, -1, false, false, "Safety state in 13"},
        {"Stop1WhileEnabling", SafetyControl::Stop1, -1, false, true, "Safety state in 8"},
        {"BrakeOfJoint3", SafetyControl::Run, 2, false, false, kBrake},
        {"BrakeWhileEnabling", SafetyControl::Run, 5, false, true, kBrake},
        {"SeventhBrakeNotLookedAtWithSixJoints", SafetyControl::Run, 6, false, false, nullptr},
        {"CommunicationLost", SafetyControl::Run, -1, true, false, kComm},
        {"CommunicationLostWhileEnabling", SafetyControl::Run, -1, true, true, kComm},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        install(bus.get());
        for (AxisControl* axis : bus->axis_controls) {
            axis->disable();
            axis->switchPower(true);
        }
        image.set("safetyState", SafetyControl::Run);
        EnableTask task;
        auto cause = [&] {
            image.set("safetyState", static_cast<std::uint32_t>(c.safetyState));
            if (c.brakeJoint >= 0) GlobalValue::s_data_robot.brakeState[static_cast<std::size_t>(c.brakeJoint)] = 1;
            GlobalValue::s_find_communication_error = c.commError;
        };
        if (c.inSecondPhase) {
            tick(&task);
            tick(&task);
            ASSERT_TRUE(task.ready());
        }
        cause();
        tick(&task);
        if (c.detail == nullptr) {
            EXPECT_FALSE(ended(task));
            EXPECT_TRUE(drainErrors().empty());
            continue;
        }
        EXPECT_EQ(task.getTaskState(), Task::Error);
        expectEnableError(drainErrors(), c.detail);
        if (!c.inSecondPhase) {
            // Refused before any drive was touched.
            for (int j = 0; j < kJoints; ++j) EXPECT_EQ(axis(j).getAxisStatus(), NCAxis::Powered) << j + 1;
        }
    }
}

// An arm left in simulation beside a running program: the switch out of
// simulation that each task takes first refuses, and the task ends with
// that refusal's reason before it touches a drive.
TEST_F(DriveTaskTest, ARefusedSwitchOutOfSimulationEndsTheTaskWithItsReason) {
    struct Case {
        const char* name;
        std::unique_ptr<Task> task;
    };
    Case cases[] = {{"enable", std::make_unique<EnableTask>()}, {"disable", std::make_unique<DisableTask>()}};
    GlobalValue::s_data_robot.simulation = true;
    GlobalValue::s_state_program.store(ProgramValues::kProgramRunning);
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        tick(c.task.get());  // the switch refuses
        tick(c.task.get());  // the task ends on it
        EXPECT_EQ(c.task->getTaskState(), Task::Error);
        EXPECT_EQ(c.task->getErrorCode(), "Robot must in Stopped state");
        for (int j = 0; j < kJoints; ++j) EXPECT_EQ(axis(j).getAxisStatus(), NCAxis::Powered) << j + 1;
        drainErrors();
    }
    GlobalValue::s_state_program.store(ProgramValues::kProgramStopped);
    GlobalValue::s_data_robot.simulation = false;
}

TEST_F(DriveTaskTest, JointNotPoweredAfterResetFailsAfterTenSeconds) {
    axis(2).switchPower(false);
    tick();
    EnableTask task;
    for (int i = 0; i < kResetLimitCycles - kMargin; ++i) tick(&task);
    EXPECT_FALSE(ended(task));
    EXPECT_FALSE(task.ready());
    EXPECT_EQ(controllers.configs, 0);
    EXPECT_TRUE(drainErrors().empty());
    runUntilEnd(task, 2 * kMargin);
    EXPECT_EQ(task.getTaskState(), Task::Error);
    // Axis, joint number, "reset fail", the servo text (none), error id and
    // drive error code (none on a simulated joint).
    expectEnableError(drainErrors(), "Axis 3 reset fail, -0x0-0x0");
}

TEST_F(DriveTaskTest, JointPoweredLateStartsTheSecondPhaseWithItsOwnClock) {
    axis(4).switchPower(false);
    tick();
    EnableTask task;
    tick(&task);  // its switch out of simulation: nothing to switch, ends at once
    for (int i = 0; i < 100; ++i) tick(&task);
    EXPECT_NEAR(task.elapsedTime(), 100 * kCycle, 1e-9);
    axis(4).switchPower(true);
    tick(&task);  // the joint reports power in this cycle's input
    EXPECT_TRUE(task.ready());
    EXPECT_EQ(task.elapsedTime(), 0.0);
    tick(&task);
    EXPECT_NEAR(task.elapsedTime(), kCycle, 1e-12);
}

// The external axes start from where they stand too: the commands of a
// configured scheme's axis and of a virtual scheme's, with their rates
// cleared, in the cycle that ends the first phase; the arm cycle's view of
// the lists is what the task reads.
TEST_F(DriveTaskTest, EnableSeedsTheExternalAxesWhereTheyStand) {
    EAxis_402 trackDrive{NameMapDriver::EAxis402Type, "track", 0};
    EAxis_402 turnDrive{NameMapDriver::EAxis402Type, "turn", 1};
    EAxisControl track(&trackDrive, kCycle);
    EAxisControl turn(&turnDrive, kCycle);
    track.setEAxisParam(EAxisControl::EAxisParam{});
    const std::vector<EAxisControl*> axes{&track, &turn};
    auto scheme = [&](int index) {
        auto s = std::make_shared<EAxisScheme>(axes, kCycle);
        s->clearEAxisIndex();
        s->setEAxisIndex(0, index);
        EXPECT_EQ(0, s->setEAxisSchemeParam(EAxisScheme::EAxisSchemeParam{}));
        return s;
    };
    GlobalValue::s_eaxis_scheme_vec = {scheme(0)};
    GlobalValue::s_virtual_eaxis_scheme = {scheme(1)};
    publishEAxisSchemeLists();
    (void)takeEAxisSchemeLists();
    state.eaxisPosition[0] = 0.25;
    state.virtualEaxisPosition[0] = -0.75;
    state.eaxisCommandPosition[0] = state.virtualEaxisCommandPosition[0] = 3.0;
    state.eaxisCommandVelocity[0] = state.virtualEaxisCommandVelocity[0] = 1.0;
    state.eaxisCommandAcceleration[0] = state.virtualEaxisCommandAcceleration[0] = 2.0;

    EnableTask task;
    for (int i = 0; i < 10 && !task.ready(); ++i) tick(&task);
    ASSERT_TRUE(task.ready());
    EXPECT_EQ(state.eaxisCommandPosition[0], 0.25);
    EXPECT_EQ(state.eaxisCommandVelocity[0], 0.0);
    EXPECT_EQ(state.eaxisCommandAcceleration[0], 0.0);
    EXPECT_EQ(state.virtualEaxisCommandPosition[0], -0.75);
    EXPECT_EQ(state.virtualEaxisCommandVelocity[0], 0.0);
    EXPECT_EQ(state.virtualEaxisCommandAcceleration[0], 0.0);
    EXPECT_EQ(controllers.configs, 1);

    GlobalValue::s_eaxis_scheme_vec.clear();
    GlobalValue::s_virtual_eaxis_scheme.clear();
    publishEAxisSchemeLists();
    (void)takeEAxisSchemeLists();
}

TEST_F(DriveTaskTest, JointFallingOffWhileEnablingFailsAndDisablesAll) {
    EnableTask task;
    for (int i = 0; i < 10; ++i) tick(&task);
    ASSERT_TRUE(task.ready());
    EXPECT_EQ(axis(0).getAxisStatus(), NCAxis::Enabled);
    axis(1).switchPower(false);
    runUntilEnd(task, 3);
    EXPECT_EQ(task.getTaskState(), Task::Error);
    expectEnableError(drainErrors(), "Axis 2 error detected, 0x0-0x0");
    for (int j = 0; j < kJoints; ++j) EXPECT_NE(axis(j).getAxisStatus(), NCAxis::Enabled) << j + 1;
}

TEST_F(DriveTaskTest, RobotStateNeverEnableTimesOutJustAfterTwentySeconds) {
    EnableTask task;
    tick(&task);  // its switch out of simulation: nothing to switch, ends at once
    tick(&task);
    ASSERT_TRUE(task.ready());
    for (int i = 0; i < kEnableLimitCycles - kMargin; ++i) tick(&task);
    EXPECT_FALSE(ended(task));
    for (int j = 0; j < kJoints; ++j) EXPECT_EQ(axis(j).getAxisStatus(), NCAxis::Enabled) << j + 1;
    runUntilEnd(task, 2 * kMargin);
    EXPECT_EQ(task.getTaskState(), Task::Error);
    expectEnableError(drainErrors(), "Task timeout");
}

TEST_F(DriveTaskTest, WithoutBusControlsNothingIsEnabled) {
    GlobalValue::s_buscontrol = nullptr;
    EnableTask task;
    tick(&task);
    EXPECT_EQ(task.getTaskState(), Task::Error);
    expectEnableError(drainErrors(), "Safety state in 0");
    DisableTask off;
    runUntilEnd(off, 5);
    // No joint to take out of operation: nothing keeps the disable waiting.
    EXPECT_EQ(off.getTaskState(), Task::Finished);
}

TEST_F(DriveTaskTest, DescriptionsNameTheMeasuredJointPositions) {
    for (int j = 0; j < kJoints; ++j) state.jointPosition[static_cast<std::size_t>(j)] = 0.25 * (j + 1) - 0.5;
    state.jointPosition[6] = 7.0;  // not described
    EnableTask on;
    DisableTask off;
    const std::string joints = "-0.250000,0.000000,0.250000,0.500000,0.750000,1.000000 ";
    EXPECT_EQ(on.getDescribe(), "EnableTask:actual_joint_pos:" + joints);
    EXPECT_EQ(off.getDescribe(), "DisableTask:actual_joint_pos:" + joints);
}

TEST_F(DriveTaskTest, RequestedByNameWithTheirTypesAndCopiedWithTheirPhase) {
    struct Case {
        const char* name;
        int main, sub;
    };
    const Case cases[] = {{"enable", 1, 3}, {"disable", 1, 4}};
    TaskBeanFactory::init();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto task = TaskBeanFactory::createTaskByName(c.name);
        ASSERT_NE(task, nullptr);
        EXPECT_EQ(task->getMainTaskType(), c.main);
        EXPECT_EQ(task->getSubtaskType(), c.sub);
    }
    EnableTask on;
    tick(&on);  // its switch out of simulation
    for (int i = 0; i < 3; ++i) tick(&on);
    auto copy = std::static_pointer_cast<EnableTask>(on.copy());
    EXPECT_TRUE(copy->ready());
    EXPECT_NEAR(copy->elapsedTime(), on.elapsedTime(), 1e-15);
    EXPECT_NEAR(copy->elapsedTime(), 2 * kCycle, 1e-12);
}

TEST_F(DriveTaskTest, WaitingResetCyclesAllocateNothing) {
    axis(0).switchPower(false);
    tick();
    EnableTask task;
    tick(&task);
    brix::test::ThreadAllocScope scope;
    for (int i = 0; i < 200; ++i) tick(&task);
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_FALSE(ended(task));
}

}  // namespace
}  // namespace rc::control
