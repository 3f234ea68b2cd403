// The arm cycle's robot-function step: the joints' filter settings, the
// enabling switch in manual mode, the power-off position and the power-on
// check, the joint range flags, the suspended set-point, the zones run from
// it, and no allocation in a tick.
#include <gtest/gtest.h>

#include <cstdio>
#include <type_traits>
#include <vector>

#include "AllocCounter.h"
#include "ArmCycleFixture.h"
#include "MoveControlDouble.h"
#include "busdevice/control/safety/SafetyControlOld.h"
#include "busdevice/control/safety/SafetyFunctionParamsOld.h"
#include "control/base/LanguageTable.h"
#include "control/base/RCError.h"
#include "control/base/test/ErrorListDrain.h"
#include "control/motion/CommandFold.h"
#include "control/motion/CoordinateControl6.h"
#include "control/motion/CoordinateQControl.h"
#include "control/motion/CoordinateQTracker.h"
#include "control/motion/ForceControl6.h"
#include "mbl/Constants.h"
#include "FileScope.h"

namespace rc::control::cycletest {
namespace { namespace BRIX_UNITY_ID {
namespace {

// Robot states that tick() stores in s_state_robot before running the step. The power-on check is
// exercised by going from kPowerOff to kDisable, so these tests depend on the order in which the
// states are ticked, not just on their values.
constexpr int kPowerOff = 4;
constexpr int kDisable = 5;
constexpr int kEnable = 6;
// Program states written to s_state_program. A released enabling switch stops the program in the
// two running states but not in the paused one.
constexpr int kProgramRunning = 2;
constexpr int kProgramPaused = 3;
constexpr int kProgramTaskRunning = 5;
// An error code packs two numbers: 161 in the upper 16 bits and the single error in the lower 16.
// The power-on code is therefore 10551296 and the enabling code 10551302.
constexpr std::uint32_t kPowerOnCode = (161u << 16) | 0u;
constexpr std::uint32_t kEnablingCode = (161u << 16) | 6u;

// Re-exports robotFunctionOperation as a public member, so a test can run this one step of the arm
// cycle directly and with the state it has just set.
class FunctionArm : public ArmCycle6 {
public:
    using ArmCycle6::ArmCycle6;
    using ArmCycle::robotFunctionOperation;
};

// One entry of an ordered walk of joint positions with the range flag expected after it. The flag
// depends on the position before, so entries cannot be reordered freely.
struct Step {
    const char* name;
    double position;
    bool flag;
};

using rc::control::test::drainErrors;

// Drives the robot-function step with model, state and bus from the base fixture. The step reads
// and writes process-wide GlobalValue statics, so the fixture saves what it can overwrite and puts
// it back, or else one test's robot data would reach the next.
class RobotFunctionTest : public ArmOnBusTest {
protected:
    void SetUp() override {
        ArmOnBusTest::SetUp();
        // Copies are taken before the first assignment below; taken later, they would hold this
        // fixture's own values and TearDown would restore the wrong ones.
        savedData = GlobalValue::s_data_robot;
        savedPowerOff = GlobalValue::s_power_off_joint_pos;
        savedVerification = GlobalValue::s_power_on_pos_verification_active.load();
        params = std::make_shared<v::busdevice::SafetyFunctionParamsOld>();
        // The fixture and the model share this one parameter object, so a test that changes
        // enable_device through params changes what the next tick sees, without attaching anything
        // again.
        params->getSafetyConfigParams().enable_device = true;
        model.safetyParams = params;
        // A symmetric range of 1 rad around zero for all six joints, which lets the range-flag
        // test stand exactly on a limit with a value that a double holds exactly.
        for (std::size_t j = 0; j < 6; ++j) {
            model.jointPosMin[j] = -1.0;
            model.jointPosMax[j] = 1.0;
        }
        // Model and state are attached before initParam(), as the arm was constructed with a null
        // pointer. A failed ASSERT here ends SetUp, and GoogleTest then skips the test body.
        function.setRobotModelAndRobotState(&model, &state);
        ASSERT_TRUE(function.initParam());
        enableDrives();
        // The baseline is manual mode with the enabling switch pressed and no simulation. A plain
        // tick thus raises no enabling error, and a test has to change just the one condition it
        // is about.
        DataBlock& data = GlobalValue::s_data_robot;
        data.operationMode = 0;
        data.enablingSwitch = true;
        data.simulation = false;
        data.powerOnJointPosFault = false;
        data.conveyorTrackingActive = false;
        data.queueConveyorTrackingActive = false;
        // Errors queued by the set-up are thrown away, since the tests compare the exact number of
        // errors drained after their ticks.
        drainErrors();
    }
    // Restores the saved globals, sets the program state and the recovery flag to fixed idle
    // values, and empties the error list before the base fixture takes its own parts down.
    void TearDown() override {
        GlobalValue::s_data_robot = savedData;
        GlobalValue::s_power_off_joint_pos = savedPowerOff;
        GlobalValue::s_power_on_pos_verification_active = savedVerification;
        GlobalValue::s_state_program = 0;
        GlobalValue::s_move_recovery_finish = true;
        drainErrors();
        ArmOnBusTest::TearDown();
    }
    // One cycle in the given robot state. The state is stored first because the step reads it from
    // the global; calling tick() with another state than last time is how a test produces a state
    // transition.
    void tick(int robot) {
        GlobalValue::s_state_robot = robot;
        function.robotFunctionOperation();
    }

    FunctionArm function{nullptr};
    std::shared_ptr<v::busdevice::SafetyFunctionParamsOld> params;
    DataBlock savedData;
    // The copy's type is derived from the global itself with reference and const removed, so it
    // follows a change of that declaration without an edit here.
    std::decay_t<decltype(GlobalValue::s_power_off_joint_pos)> savedPowerOff{};
    bool savedVerification = false;
};

// A safety board that reports the operation mode the test gives it.
class ModeBoard : public v::busdevice::SafetyControlOld {
public:
    // The base gets a null pointer, as the tests need no more from this board than the mode
    // returned by the override below.
    ModeBoard() : SafetyControlOld(nullptr) {}
    int getSafetyOperationMode() override { return mode; }
    int mode = 0;
};

// Every tick rewrites both filter settings of each joint below the joint
// count, whatever they held; the joints beyond it keep theirs.
TEST_F(RobotFunctionTest, EachTickRewritesTheJointsTwoFilterSettings) {
    // The count is asserted first because the loop below splits the joints at it; with another
    // count the expectations for the upper joints would test something else.
    const int joints = GlobalValue::s_joint_count.load();
    ASSERT_EQ(joints, 6);
    // Marker values that differ from each expected setting, so a field the step fails to write
    // shows up, and so does a write beyond the joint count.
    for (auto& settings : model.jointFilterSettings)
        for (auto& s : settings) s = {7, {-3.0, -4.0}};
    tick(kPowerOff);
    // Runs over the full capacity of the model, not just the six joints in use: indexes 0 to 5
    // must hold the new settings and the rest must still hold the markers.
    for (std::size_t j = 0; j < RobotModel::kMaxJoints; ++j) {
        SCOPED_TRACE(j);
        const auto& first = model.jointFilterSettings[j][0];
        const auto& second = model.jointFilterSettings[j][1];
        if (j < static_cast<std::size_t>(joints)) {
            EXPECT_EQ(first.type, 3u);  // Kalman
            EXPECT_EQ(first.value[0], 1.0);
            EXPECT_EQ(first.value[1], 8.0);
            EXPECT_EQ(second.type, 1u);  // low-pass
            EXPECT_EQ(second.value[0], 50.0);
        } else {
            EXPECT_EQ(first.type, 7u);
            EXPECT_EQ(second.value[0], -3.0);
        }
    }
}

TEST_F(RobotFunctionTest, TheBoardsOperationModeIsMirrored) {
    ModeBoard board;
    // The bus stores a plain pointer to a local object, so the list has to be cleared before the
    // test returns. The checks in between are EXPECTs, which carry on after a failure and still
    // reach that clear().
    bus->safety_controls.push_back(&board);
    // In the first two rows the mode before differs from the one after, so a tick that does
    // nothing fails. In the last two the board reports a value other than 0 or 1 and the stored
    // mode has to survive.
    struct Case {
        const char* name;
        int board;
        int before;
        int after;
    } const cases[] = {
        {"manual", 0, 1, 0},
        {"auto", 1, 0, 1},
        {"an unknown mode leaves it", 2, 1, 1},
        {"a negative mode leaves it", -1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        board.mode = c.board;
        GlobalValue::s_data_robot.operationMode = c.before;
        tick(kEnable);
        EXPECT_EQ(GlobalValue::s_data_robot.operationMode, c.after);
    }
    bus->safety_controls.clear();
}

// A mode change marks how many tasks were listed by then; a tick without a
// change leaves the mark of the last one.
TEST_F(RobotFunctionTest, AChangeOfTheOperationModeMarksTheTasksListedByThen) {
    ModeBoard board;
    bus->safety_controls.push_back(&board);
    GlobalValue::s_data_robot.operationMode = 0;
    board.mode = 0;
    // The mark starts at 3 and the listed count at 7, two different numbers, so the first tick
    // shows that an unchanged mode does not copy the count.
    GlobalValue::s_tasks_listed = 7;
    GlobalValue::s_mode_change_listed = 3;
    tick(kEnable);
    EXPECT_EQ(GlobalValue::s_mode_change_listed.load(), 3u) << "no change";
    board.mode = 1;
    tick(kEnable);
    EXPECT_EQ(GlobalValue::s_mode_change_listed.load(), 7u) << "manual to auto";
    // The count grows to 9 while the mode stays auto. The mark must remain 7 and move to 9 only
    // with the change back to manual below.
    GlobalValue::s_tasks_listed = 9;
    tick(kEnable);
    EXPECT_EQ(GlobalValue::s_mode_change_listed.load(), 7u) << "auto held";
    board.mode = 0;
    tick(kEnable);
    EXPECT_EQ(GlobalValue::s_mode_change_listed.load(), 9u) << "auto to manual";
    bus->safety_controls.clear();
    // These two counters are not among the globals TearDown restores, so the test sets them back
    // itself.
    GlobalValue::s_tasks_listed = 0;
    GlobalValue::s_mode_change_listed = 0;
}

// The first two rows meet all conditions for the stop, and each later row breaks exactly one of
// them, which ties a wrong result to a single condition.
TEST_F(RobotFunctionTest, AReleasedEnablingSwitchStopsARunningProgramInManualModeEveryTick) {
    struct Case {
        const char* name;
        bool configured;
        int mode;  // 0 manual, 1 auto
        bool pressed;
        bool simulation;
        int program;
        bool stop;
    } const cases[] = {
        {"manual, released, running", true, 0, false, false, kProgramRunning, true},
        {"manual, released, task running", true, 0, false, false, kProgramTaskRunning, true},
        {"switch pressed", true, 0, true, false, kProgramRunning, false},
        {"auto mode", true, 1, false, false, kProgramRunning, false},
        {"simulation", true, 0, false, true, kProgramRunning, false},
        {"program paused", true, 0, false, false, kProgramPaused, false},
        {"no enabling device configured", false, 0, false, false, kProgramRunning, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        params->getSafetyConfigParams().enable_device = c.configured;
        DataBlock& data = GlobalValue::s_data_robot;
        data.operationMode = c.mode;
        data.enablingSwitch = c.pressed;
        data.simulation = c.simulation;
        GlobalValue::s_state_program = c.program;
        // Both flags start opposite to what a stop leaves behind, request down and finished up. A
        // stop has to raise the one and clear the other, and a row without a stop has to leave
        // both alone.
        GlobalValue::s_safety_stop2 = false;
        GlobalValue::s_safety_stop2_finish = true;
        // Three ticks tell an error raised on every tick from one raised on the release alone: a
        // stopping row must leave 3 errors, not 1.
        for (int k = 0; k < 3; ++k) tick(kEnable);
        EXPECT_EQ(GlobalValue::s_safety_stop2.load(), c.stop);
        EXPECT_EQ(GlobalValue::s_safety_stop2_finish.load(), !c.stop);
        const std::vector<RCError> errors = drainErrors();
        // Fatal on purpose: with the wrong number of errors the loop below would check too few
        // entries or none and could pass without having compared a text.
        ASSERT_EQ(errors.size(), c.stop ? 3u : 0u) << "one error per tick";
        for (const RCError& e : errors) {
            EXPECT_EQ(e.code, kEnablingCode);
            EXPECT_STREQ(e.message, "3-position enable button loosen");
            EXPECT_STREQ(e.detail,
                         "Stop 2 triggered - 3-position enable button need to be triggered to continue the operation");
            EXPECT_EQ(e.getRCErrorEvent(), RCError::PAUSE);
            EXPECT_TRUE(e.record);
            EXPECT_FALSE(e.getTarFolder());
            EXPECT_FALSE(e.getWindow());
        }
    }
}

// Recorded while enabled, the arm is powered off, joint 3 is moved by hand,
// the arm is powered again.
TEST_F(RobotFunctionTest, PowerOnChecksThePositionRecordedBeforePowerOff) {
    using v::mbl::deg2rad;
    // The limit is 45 degrees in either direction and is itself still accepted: 46 and -46 raise
    // the error, 45 does not. The last row repeats the 46 degrees with the verification switched
    // off.
    struct Case {
        const char* name;
        bool verification;
        double moveDeg;  // joint 3 while powered off
        bool error;
    } const cases[] = {
        {"moved 46 degrees", true, 46.0, true},
        {"moved -46 degrees", true, -46.0, true},
        {"moved exactly 45 degrees", true, 45.0, false},
        {"moved 30 degrees", true, 30.0, false},
        {"moved 46 degrees, verification off", false, 46.0, false},
    };
    // Radians, while the error text gives degrees: 0.1 rad reads 5.73 and -0.5 rad reads -28.65.
    // Joint 3 starts at 0, so its later position equals the distance moved.
    const double start[6] = {0.1, -0.5, 0.0, 1.2, -0.3, 0.7};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GlobalValue::s_power_on_pos_verification_active = c.verification;
        for (std::size_t j = 0; j < 6; ++j) state.jointPosition[j] = start[j];
        // A tick in Enable records the current position as the reference for the next power-on.
        tick(kEnable);
        for (std::size_t j = 0; j < 6; ++j) EXPECT_EQ(GlobalValue::s_power_off_joint_pos[j], start[j]) << j;
        // The arm is ticked in power-off once before and once after the joint moves. The second
        // tick would overwrite the reference if positions were recorded in this state, and the
        // check would then find no difference.
        tick(kPowerOff);
        state.jointPosition[2] = c.moveDeg * deg2rad;
        tick(kPowerOff);
        EXPECT_EQ(GlobalValue::s_power_off_joint_pos[2], 0.0) << "nothing recorded while powered off";
        // The step from power-off to Disable is the moment of the check; it compares the recorded
        // position with the current one before anything is recorded again.
        tick(kDisable);
        const std::vector<RCError> errors = drainErrors();
        ASSERT_EQ(errors.size(), c.error ? 1u : 0u);
        EXPECT_EQ(GlobalValue::s_data_robot.powerOnJointPosFault, c.error);
        EXPECT_EQ(GlobalValue::s_power_off_joint_pos[2], 0.0) << "nothing recorded on the power-on tick";
        if (c.error) {
            const RCError& e = errors[0];
            EXPECT_EQ(e.code, kPowerOnCode);
            EXPECT_STREQ(e.message, "Unknown joint movement detected during robot power off status");
            char expected[256];
            // Both lists are in degrees with two decimals, and just the third entry differs. For
            // the first row the current list has 46.00 where the expected one has 0.00.
            std::snprintf(expected, sizeof expected,
                          "Expect joint position:[5.73,-28.65,0.00,68.75,-17.19,40.11],"
                          "Current joint position:[5.73,-28.65,%.2f,68.75,-17.19,40.11]",
                          c.moveDeg);
            EXPECT_STREQ(e.detail, expected);
            EXPECT_EQ(e.getRCErrorEvent(), RCError::PAUSE);
            EXPECT_FALSE(e.getWindow());
        }
        // In Disable the position is recorded again only without a fault.
        tick(kDisable);
        // With a fault the reference stays at the old 0.0, so the evidence of the movement is not
        // overwritten while the fault stands; without one it takes the new position.
        EXPECT_EQ(GlobalValue::s_power_off_joint_pos[2], c.error ? 0.0 : c.moveDeg * deg2rad);
        // Going on to Enable drops the fault and records the moved position, which also gives the
        // next row a clean start.
        tick(kEnable);
        EXPECT_FALSE(GlobalValue::s_data_robot.powerOnJointPosFault) << "cleared on leaving Disable";
        EXPECT_EQ(GlobalValue::s_power_off_joint_pos[2], c.moveDeg * deg2rad);
    }
}

// Joint 1 moves by 1 rad, about 57.3 degrees and so beyond the 45 allowed. The check would raise
// an error here if the fault flag, already set, did not hold it back.
TEST_F(RobotFunctionTest, NoSecondPowerOnCheckWhileTheFaultIsSet) {
    GlobalValue::s_power_on_pos_verification_active = true;
    state.jointPosition.fill(0.0);
    tick(kEnable);
    tick(kPowerOff);
    state.jointPosition[0] = 1.0;
    GlobalValue::s_data_robot.powerOnJointPosFault = true;  // a check still unconfirmed
    tick(kDisable);
    EXPECT_TRUE(drainErrors().empty());
    EXPECT_TRUE(GlobalValue::s_data_robot.powerOnJointPosFault);
}

TEST_F(RobotFunctionTest, JointRangeFlagsKeepTheirValueExactlyOnALimit) {
    // The flag has a memory on the limit itself. Coming from inside, 1.0 leaves it down; coming
    // from 1.2, the same 1.0 leaves it up, and only 0.99 clears it. The lower limit is then walked
    // in the same way.
    const Step steps[] = {
        {"inside", 0.5, false},          {"on the upper limit", 1.0, false}, {"above", 1.2, true},
        {"back on the upper limit", 1.0, true}, {"inside again", 0.99, false}, {"below", -1.01, true},
        {"on the lower limit", -1.0, true},     {"inside", -0.99, false},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        // Only the even joint indexes move, so a flag computed for the wrong joint, or for all of
        // them together, shows on an odd one.
        for (std::size_t j = 0; j < 6; ++j) state.jointPosition[j] = (j % 2 == 0) ? s.position : 0.0;
        tick(kEnable);
        for (std::size_t j = 0; j < 6; ++j) EXPECT_EQ(state.jointLimitExceeded[j], j % 2 == 0 && s.flag) << j;
    }
}

// A controller whose suspended-plan result is recognisable.
class HangController : public MoveControlDouble {
public:
    // The n-th call reports 0.25 n at joint index 2. The value seen in the global thus tells which
    // call it came from: after two calls it is 0.5.
    void getHangPlanResult(PlanResult& out) override {
        ++calls;
        out = PlanResult{};
        out.motion.joint_pos[2] = 0.25 * calls;
    }
    // Counts direct re-configurations of the planner, which the tests expect to stay at zero on
    // the arm cycle's thread.
    int config() override {
        ++configs;
        return 0;
    }
    int calls = 0;
    int configs = 0;
};

TEST_F(RobotFunctionTest, TheSuspendedSetPointIsKeptOnlyWhileNoInterruptedMoveWaits) {
    HangController controller;
    GlobalValue::s_move_control = &controller;
    // The starting version is read instead of assumed, as earlier tests may have written the
    // set-point. Each write moves it on by 2, so two ticks give 4.
    const std::uint32_t version = GlobalValue::s_last_traj_pos_version.load();
    GlobalValue::s_move_recovery_finish = true;
    tick(kEnable);
    tick(kEnable);
    EXPECT_EQ(GlobalValue::s_last_traj_pos.motion.joint_pos[2], 0.5);
    EXPECT_EQ(GlobalValue::s_last_traj_pos_version.load(), version + 4) << "two whole writes";

    GlobalValue::s_move_recovery_finish = false;
    // 600 ticks outlast both wait limits used in this file, 9 and 501, so the absence of a reset
    // is not merely a matter of waiting too briefly.
    for (int k = 0; k < 600; ++k) tick(kEnable);
    EXPECT_EQ(controller.calls, 2);
    EXPECT_EQ(GlobalValue::s_last_traj_pos.motion.joint_pos[2], 0.5) << "kept while the move waits";
    EXPECT_EQ(controller.configs, 0) << "no force controller: none is left waiting";
    EXPECT_FALSE(controller.resetPending());
    // The controller is a local object, so the global pointer to it is cleared before it goes out
    // of scope.
    GlobalValue::s_move_control = nullptr;
}

// The force and conveyor controllers an interrupted move leaves waiting,
// counting their resets.
class WaitingForce : public ForceControl6 {
public:
    using ForceControl6::ForceControl6;
    // Counts the call and then runs the real init(), so the force controller's state changes as it
    // does in operation; the test of the wait conditions relies on that.
    int init() override {
        ++inits;
        return ForceControl6::init();
    }
    int inits = 0;
};

class WaitingConveyor : public CoordinateControl6 {
public:
    using CoordinateControl6::CoordinateControl6;
    // Counted and forwarded in the same way, so the conveyor controller really is reset.
    int reset() override {
        ++resets;
        return CoordinateControl6::reset();
    }
    int resets = 0;
};

// Adds a planner double and the force, conveyor and queue controllers to the globals, so the step
// finds controllers to reset while an interrupted move waits.
class WaitingControllersTest : public RobotFunctionTest {
protected:
    void SetUp() override {
        RobotFunctionTest::SetUp();
        GlobalValue::s_move_control = &controller;
        GlobalValue::s_force_control = &force;
        GlobalValue::s_coord_control = &conveyor;
        GlobalValue::s_coord_q_control = &queue;
    }
    // The globals point at members of this fixture, so they are cleared before it is destroyed and
    // before the base fixture is taken down.
    void TearDown() override {
        GlobalValue::s_move_control = nullptr;
        GlobalValue::s_force_control = nullptr;
        GlobalValue::s_coord_control = nullptr;
        GlobalValue::s_coord_q_control = nullptr;
        RobotFunctionTest::TearDown();
    }
    // Ticks with an interrupted move waiting.
    void waitTicks(int n) {
        // The flag stays false after the call, so consecutive calls add up: waitTicks(9) and then
        // waitTicks(1) make one wait of 10 ticks. A test ends the wait by setting the flag to true
        // and ticking once.
        GlobalValue::s_move_recovery_finish = false;
        for (int k = 0; k < n; ++k) tick(kEnable);
    }
    // Resets so far, each counted by every controller that takes part; the
    // planner's is asked of the slow cycle, never done on this thread,
    // where the recovery step may be running beside it.
    int resets() const {
        // The planner's request count serves as the reference, and the force and conveyor counts
        // must equal it, so a reset that reaches just some of the controllers fails at each call
        // of this helper.
        const int asked = static_cast<int>(controller.config_requests.asked.load());
        EXPECT_EQ(controller.configs, 0) << "re-based on the arm cycle's thread";
        EXPECT_EQ(force.inits, asked);
        EXPECT_EQ(conveyor.resets, asked);
        return asked;
    }

    HangController controller;
    WaitingForce force{&model, &state};
    WaitingConveyor conveyor{&model, &state, ArmCycle::kCycleTime};
    CoordinateQControl queue{&model, &state, ArmCycle::kCycleTime};
};

// With force control on and neither conveyor tracking, the controllers are
// reset once the move has waited more than 9 ticks, and again when that
// condition ends; a finished recovery re-arms the count.
TEST_F(WaitingControllersTest, AnInterruptedForceMoveResetsItsControllersOnEachEdgeOfTheWait) {
    // The count runs 0 after 9 ticks, 1 after the 10th, still 1 after 60, and 2 on the tick after
    // force control goes off. Both the start and the end of the condition count as an edge.
    GlobalValue::s_data_robot.forceControlActive = true;
    waitTicks(9);
    EXPECT_EQ(resets(), 0) << "9 ticks are the limit";
    waitTicks(1);
    EXPECT_EQ(resets(), 1) << "the 10th tick exceeds it";
    waitTicks(50);
    EXPECT_EQ(resets(), 1) << "once per edge";
    GlobalValue::s_data_robot.forceControlActive = false;
    waitTicks(1);
    EXPECT_EQ(resets(), 2) << "the wait ended";

    // One tick with the recovery finished sets the wait count back; without it the next 9 ticks
    // would continue the old count and the reset would come too early.
    GlobalValue::s_move_recovery_finish = true;
    tick(kEnable);
    GlobalValue::s_data_robot.forceControlActive = true;
    waitTicks(9);
    EXPECT_EQ(resets(), 2) << "counted again from the recovery";
    waitTicks(1);
    EXPECT_EQ(resets(), 3);
    GlobalValue::s_data_robot.forceControlActive = false;
}

TEST_F(WaitingControllersTest, NoResetWithoutForceControlAndTheLongerWaitOfATrackedConveyor) {
    struct Case {
        const char* name;
        bool forceControl;
        bool conveyorTracking;  // the status record's flag; the limit is then 501 ticks
    } const cases[] = {
        {"force control off", false, false},
        {"force control off, conveyor flag up", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GlobalValue::s_move_recovery_finish = true;
        tick(kEnable);
        GlobalValue::s_data_robot.forceControlActive = c.forceControl;
        GlobalValue::s_data_robot.conveyorTrackingActive = c.conveyorTracking;
        // Longer than either limit, so the missing reset is due to force control being off and not
        // to the length of the wait.
        waitTicks(600);
        EXPECT_EQ(resets(), 0);
    }
    // The conveyor flag up lengthens the wait to 501 ticks.
    GlobalValue::s_move_recovery_finish = true;
    tick(kEnable);
    GlobalValue::s_data_robot.forceControlActive = true;
    waitTicks(501);
    EXPECT_EQ(resets(), 0);
    waitTicks(1);
    EXPECT_EQ(resets(), 1);
    GlobalValue::s_data_robot.forceControlActive = false;
    GlobalValue::s_data_robot.conveyorTrackingActive = false;
}

TEST_F(WaitingControllersTest, AResetWhileForceControlStaysOnKeepsTheMovesWaitConditions) {
    ForceControl::ForceWaitParams band;
    // A band and a logic value different from zero, so it can be seen whether a reset kept or
    // cleared them.
    band.range[2] = 0.001;
    ASSERT_TRUE(force.setForceWaitParam(ForceControl::kPositionWait, band));
    const std::uint32_t logic[3] = {1, 0, 0};
    force.setForceWaitLogic(logic);
    force.takeRequests();
    GlobalValue::s_data_robot.forceControlActive = true;
    // The 10th tick brings the first reset while force control is still on, and the band and its
    // logic must outlive it. The second reset, on the tick after force control goes off, must
    // clear the logic.
    waitTicks(10);
    ASSERT_EQ(resets(), 1);
    EXPECT_EQ(force.waitParameters(ForceControl::kPositionWait).range[2], 0.001) << "the band stays";
    EXPECT_EQ(force.waitLogicValues()[0], 1u) << "and its logic";
    GlobalValue::s_data_robot.forceControlActive = false;
    waitTicks(1);
    ASSERT_EQ(resets(), 2);
    EXPECT_EQ(force.waitLogicValues()[0], 0u) << "force control off: the wait is cleared";
}

// A tracking run a stop ends leaves its tracker where it was (here waiting
// for its trigger or object, its conveyor still armed for the next start).
// Force control's wait reads a tracker from its start's fold until its
// end's fold has been taken: an interrupted force-controlled move waits
// while either runs, and once the run has ended its controllers are reset
// and it resumes, after the wait of 9 ticks, as though no tracking had
// run. The task side's fold steps are done here as the conveyor tasks do
// them, the arm cycle's acknowledgement included.
TEST_F(WaitingControllersTest, ATrackingRunAStopEndedHoldsTheForceWaitNoLonger) {
    DataBlock& data = GlobalValue::s_data_robot;
    ConveyorQConfigParam belt;
    belt.convActive = 1;
    belt.convSpeed = 50.0;  // mm/s, no encoder
    ASSERT_TRUE(queue.setCoordinateConfigParam(0, belt));
    // Run here by the test so that the posted belt configuration is in effect before the queue is
    // asked to start tracking.
    queue.conveyorObjExecute();  // the arm cycle takes the post
    ConveyorConfigParam block;
    block.enabled = 1;
    block.convSpeed = 50.0;
    struct Case {
        const char* name;
        bool queueConveyor;
    } const cases[] = {{"encoder conveyor", false}, {"queue conveyor", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GlobalValue::s_move_recovery_finish = true;
        data.forceControlActive = false;
        tick(kEnable);
        // The reset counters run on through both cases of the loop, so each case compares with the
        // value at its own start.
        const int before = resets();
        bool& flag = c.queueConveyor ? data.queueConveyorTrackingActive : data.conveyorTrackingActive;
        CommandFold& fold = c.queueConveyor ? queue.commandFold() : conveyor.commandFold();
        auto phase = [&] { return c.queueConveyor ? queue.tracker().getTrackState() : conveyor.getTrackState(); };
        // Plays the arm cycle's part of the handshake: it acknowledges the requested fold without
        // a change and then releases it, after which the fold is no longer outstanding.
        auto takeFold = [&] {
            fold.acknowledgeUnchanged();
            fold.release();
        };
        // The start: armed, its fold, then the flag.
        ASSERT_EQ(0, c.queueConveyor ? queue.startTracking(QueueTrackSetup{}) : conveyor.configure(block));
        fold.request();
        data.forceControlActive = true;
        // The tracking flag is still down here, so nothing but the outstanding fold can hold the
        // reset back over 600 ticks.
        waitTicks(600);
        EXPECT_EQ(resets(), before) << "the start's fold outstanding: tracking";
        takeFold();
        flag = true;
        waitTicks(600);
        EXPECT_EQ(resets(), before) << "tracking runs";
        // A protective stop ends the run: the flag down and the end's fold.
        flag = false;
        fold.request();
        waitTicks(20);
        EXPECT_EQ(resets(), before) << "the end's fold outstanding: still tracking";
        takeFold();
        // A single tick is enough, because the wait has been counted since the recovery and is far
        // above 9 by now; what was missing was only the end of the tracking.
        waitTicks(1);
        EXPECT_EQ(resets(), before + 1) << "the run has ended: the waiting move is reset";
        EXPECT_EQ(phase(), CoordinateControl::kWaitTrigger) << "the tracker's phase is left as the stop found it";
        EXPECT_FALSE(c.queueConveyor ? queue.checkWaitCondition() : conveyor.checkWaitCondition())
            << "and the conveyor stays armed";
        data.forceControlActive = false;
        waitTicks(1);
        EXPECT_EQ(resets(), before + 2) << "the wait ended";
    }
}

TEST_F(RobotFunctionTest, TheStepEndsWithTheInterferenceZones) {
    // Joint index 1 stands at 0.5, in the middle of the zone's range from 0 to 1, so the flag of
    // zone 0 must be up after a single tick.
    InterferenceZone& z = model.interferenceZones[0];
    z.active = true;
    z.type = 1;
    z.axis_num = 1;
    z.axis_range = {0.0, 1.0};
    z.axis_tolerance = 0.05;
    state.jointPosition[1] = 0.5;
    tick(kEnable);
    EXPECT_TRUE(state.interferenceZoneFlag[0]);
}

// The ticks that build the texts of the power-on check and of a released
// enabling switch are counted too, with and without a translation.
TEST_F(RobotFunctionTest, TicksThatRaiseAllocateNothingAndKeepTheirTexts) {
    struct Case {
        const char* name;
        bool translated;
        const char* powerOnMessage;
        const char* powerOnDetail;
        const char* switchMessage;
        const char* switchDetail;
    } const cases[] = {
        {"English", false, "Unknown joint movement detected during robot power off status",
         "Expect joint position:[0.00,0.00,0.00,0.00,0.00,0.00],"
         "Current joint position:[57.30,0.00,0.00,0.00,0.00,0.00]",
         "3-position enable button loosen",
         "Stop 2 triggered - 3-position enable button need to be triggered to continue the operation"},
        {"translated", true, "Gelenk bewegt", "Soll:[0.00,0.00,0.00,0.00,0.00,0.00],Ist:[57.30,0.00,0.00,0.00,0.00,0.00]",
         "Zustimmtaster los", "Stopp 2 - Zustimmtaster druecken"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The table is static and outlives a test, so it is emptied before each case and once more
        // at the end; a leftover translation would change the texts compared elsewhere.
        LanguageTable::clear();
        if (c.translated) {
            LanguageTable::set("Unknown joint movement detected during robot power off status", "Gelenk bewegt");
            LanguageTable::set("Expect joint position", "Soll");
            LanguageTable::set("Current joint position", "Ist");
            LanguageTable::set("3-position enable button loosen", "Zustimmtaster los");
            LanguageTable::set(
                "Stop 2 triggered - 3-position enable button need to be triggered to continue the operation",
                "Stopp 2 - Zustimmtaster druecken");
        }
        GlobalValue::s_power_on_pos_verification_active = true;
        GlobalValue::s_state_program = kProgramRunning;
        DataBlock& data = GlobalValue::s_data_robot;
        data.enablingSwitch = true;
        state.jointPosition.fill(0.0);
        tick(kEnable);
        tick(kPowerOff);
        // 1 rad is 57.30 degrees, above the 45 allowed, and gives the number seen in the expected
        // detail texts.
        state.jointPosition[0] = 1.0;
        tick(kPowerOff);
        drainErrors();
        {
            brix::test::ThreadAllocScope scope;
            tick(kDisable);  // the power-on check fails
            EXPECT_EQ(scope.count(), 0u) << "power-on check";
        }
        // Goes back to Enable with the switch still pressed, which adds no error, so the two
        // errors drained below are the one from the check and the one from the switch.
        tick(kEnable);
        data.enablingSwitch = false;
        {
            brix::test::ThreadAllocScope scope;
            tick(kEnable);  // the first released tick
            EXPECT_EQ(scope.count(), 0u) << "enabling switch";
        }
        const std::vector<RCError> errors = drainErrors();
        ASSERT_EQ(errors.size(), 2u);
        EXPECT_EQ(errors[0].code, kPowerOnCode);
        EXPECT_STREQ(errors[0].message, c.powerOnMessage);
        EXPECT_STREQ(errors[0].detail, c.powerOnDetail);
        EXPECT_EQ(errors[1].code, kEnablingCode);
        EXPECT_STREQ(errors[1].message, c.switchMessage);
        EXPECT_STREQ(errors[1].detail, c.switchDetail);
        data.enablingSwitch = true;
        tick(kEnable);
        GlobalValue::s_safety_stop2 = false;
        GlobalValue::s_safety_stop2_finish = true;
    }
    LanguageTable::clear();
}

TEST_F(RobotFunctionTest, ATickAllocatesNothing) {
    GlobalValue::s_power_on_pos_verification_active = true;
    HangController controller;
    GlobalValue::s_move_control = &controller;
    GlobalValue::s_state_program = kProgramRunning;
    GlobalValue::s_data_robot.enablingSwitch = false;  // released: an error every tick
    // One tick before counting starts, so that work done just on a first call is not charged to
    // the steady cycle. Its error is drained too.
    tick(kEnable);
    drainErrors();
    brix::test::ThreadAllocScope scope;
    // The sequence passes through power-off and Disable, so the power-on check runs inside the
    // counted scope. Joint 1 moves by just 0.01 rad a tick, far below the 45 degrees that would
    // raise its error.
    for (int robot : {kEnable, kEnable, kPowerOff, kDisable, kDisable, kEnable}) {
        state.jointPosition[0] += 0.01;
        tick(robot);
    }
    GlobalValue::s_move_recovery_finish = false;
    for (int k = 0; k < 20; ++k) tick(kEnable);
    EXPECT_EQ(scope.count(), 0u);
    GlobalValue::s_move_control = nullptr;
}

TEST_F(WaitingControllersTest, TheResetsAllocateNothing) {
    GlobalValue::s_data_robot.forceControlActive = true;
    tick(kEnable);
    brix::test::ThreadAllocScope scope;
    // 20 ticks contain the reset on the 10th, and the tick after force control goes off contains
    // the second, so both edges lie inside the counted scope.
    waitTicks(20);
    GlobalValue::s_data_robot.forceControlActive = false;
    waitTicks(1);
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_EQ(resets(), 2);
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control::cycletest
