// The brake test stepped cycle by cycle against a small arm of the test's
// own: a motion command controller that runs each friction move for a few
// cycles while the joint's torque reads gravity plus or minus friction, a
// motion controller whose modes follow their request, and a brake that
// holds the test joint while the torque on it stays within its holding
// torque and lets it slip a fixed step per cycle above it. The fixture also
// plays the bus handler for the brake switches: without a dispatcher a
// switch ends refused (7), and the fixture turns it into a finished one
// unless the case wants it to fail.
#include <algorithm>
#include <atomic>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "AllocCounter.h"
#include "control/base/CrashSignal.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/filesystem/FileSystem.h"
#include "control/model/RobotModel.h"
#include "control/model/RobotState.h"
#include "control/task/motion/BrakeTestLinks.h"
#include "control/task/motion/BrakeTestTask.h"
#include "control/task/motion/MoveTasks.h"
#include "control/task/motion/test/MoveStepSuite.h"
#include "control/task/param/BrakeControlTask.h"
#include "mbl/Constants.h"

namespace rc::control {
namespace {

using State = Task::StateTask;
using test::drainErrors;
using v::mbl::rad2deg;

// The arm's joint data in the test.
constexpr double kRatio = 100.0;
constexpr double kRatedTorque = 50.0;      // N m
constexpr double kBrakeMax = 0.3;          // N m motor side: 30 N m at the joint
constexpr double kQualified = 0.2;         // N m motor side
constexpr double kQualifiedFactor = 1.0;
constexpr double kPosRange = 0.1;          // rad
constexpr double kPosLimit = 0.01;         // rad
constexpr double kFriction = 2.0;          // N m while a friction move runs
constexpr int kMoveCycles = 5;             // cycles a friction move runs
constexpr double kSlipPerCycle = 0.003;    // rad a slipping joint moves per cycle
constexpr double kNeverSlips = 1e9;
constexpr int kCycleCap = 20000;

// The friction moves: each taken move runs kMoveCycles listens, moving the
// joint to its target and reading gravity plus the friction in the move's
// direction; a stop command finishes it at once. Allocates nothing.
class ArmMoveControl : public MoveTaskController {
public:
    int init(const std::shared_ptr<Task>& task) override {
        ++inits;
        if (initResult != 0) return initResult;
        if (task.get() == current) return 0;
        current = task.get();
        listens = 0;
        auto* move = static_cast<MovejTask*>(task.get());
        const int n = std::max(0, axis);
        from = state->jointPosition[static_cast<std::size_t>(n)];
        to = move->data.target_pos[static_cast<std::size_t>(n)];
        return 0;
    }
    void moveTaskStateListen(const std::shared_ptr<Task>& task, bool&) override {
        if (task.get() != current) return;
        const std::size_t n = static_cast<std::size_t>(axis);
        if (task->getTaskStateCommand() == TSC_Stop) {
            task->setTaskState(State::Finished);
            current = nullptr;
            return;
        }
        ++listens;
        if (listens > kMoveCycles) {
            state->jointPosition[n] = to;
            state->jointTorque[n] = gravity;
            if (endReason != nullptr) task->setErrorCode(endReason);
            task->setTaskState(endState);
            current = nullptr;
            return;
        }
        state->jointPosition[n] = from + (to - from) * listens / kMoveCycles;
        state->jointTorque[n] = gravity + (to > from ? kFriction : -kFriction);
        task->setTaskState(State::Running);
    }
    int moveRecoveryInit(const std::shared_ptr<Task>&) override { return 0; }
    void moveRecoveryStateListen(const std::shared_ptr<Task>&, bool&) override {}
    void reset() override {
        ++resets;
        current = nullptr;
    }
    void switchProtectiveStop(const bool&) override {}

    RobotState* state = nullptr;
    int axis = 0;  // the joint the test is on (set by the fixture)
    double gravity = 0.0;
    State endState = State::Finished;
    const char* endReason = nullptr;  // the move's reason at its end
    int initResult = 0;
    int inits = 0;
    int resets = 0;
    int listens = 0;
    Task* current = nullptr;
    double from = 0.0;
    double to = 0.0;
};

// Modes that are in force one cycle after their request.
class ArmMotionControl : public BrakeTestMotionControl {
public:
    void setTargetBrakeTestAxis(int a) override { axis = a; }
    int currentMode() const override { return mode; }
    void requestMode(int m) override { requested = m; }
    void tick() {
        if (!stuck) mode = requested;
    }

    bool stuck = false;  // a damped stop that does not come to rest
    int axis = -1;
    int mode = kPositionMode;
    int requested = kPositionMode;
};

class BrakeTestTaskTest : public test::MoveStepSuite<ArmMoveControl> {
protected:
    void SetUp() override {
        MoveStepSuite::SetUp();
        savedModel = GlobalValue::s_robot_model.load();
        savedState = GlobalValue::s_robot_state.load();
        savedJoints = GlobalValue::s_joint_count.load();
        freshArm();
    }
    // A new arm, controllers and test; the saved process values stay saved.
    void freshArm() {
        model = std::make_unique<RobotModel>();
        state = std::make_unique<RobotState>();
        for (std::size_t j = 0; j < RobotModel::kMaxJoints; ++j) {
            model->joints[j].ratio = kRatio;
            model->joints[j].ratedTorque = kRatedTorque;
            model->jointBrake[j] = {kBrakeMax, kQualified, kQualifiedFactor};
            model->brakeTestActive[j] = false;
            model->brakeTestPosRange[j] = kPosRange;
            model->brakeTestPosLimit[j] = kPosLimit;
            state->jointPosition[j] = 0.1 * static_cast<double>(j);
            state->commandPosition[j] = state->jointPosition[j];
        }
        GlobalValue::s_robot_model = model.get();
        GlobalValue::s_robot_state = state.get();
        GlobalValue::s_joint_count = 6;
        test::clearMoveFlags();
        controller = ArmMoveControl{};
        controller.state = state.get();
        motion = ArmMotionControl{};
        BrakeTestLinks::setMotionControl(&motion);
        task = std::make_shared<BrakeTestTask>();
        brakeHold = kNeverSlips;
        brakeSwitchFails = false;
        lastBrake = 0;
        switches.clear();
        cycles = 0;
    }
    void TearDown() override {
        BrakeTestLinks::setMotionControl(nullptr);
        GlobalValue::s_robot_model = savedModel;
        GlobalValue::s_robot_state = savedState;
        GlobalValue::s_joint_count = savedJoints;
        MoveStepSuite::TearDown();
    }

    // One slow cycle of the test, then what the arm does until the next.
    void cycle() {
        controller.axis = std::min(task->axis, 5);
        task->run(nullptr);
        playBrakeHandler();
        motion.tick();
        playBrake();
        ++cycles;
    }
    // Runs until the test ends; false when it does not end within the cap.
    bool runToEnd() {
        for (int i = 0; i < kCycleCap && !task->isEnded(); ++i) cycle();
        return task->isEnded();
    }
    bool runUntilStep(int s) {
        for (int i = 0; i < kCycleCap && !task->isEnded() && task->step != s; ++i) cycle();
        return task->step == s;
    }

    void playBrakeHandler() {
        const std::shared_ptr<BrakeControlTask>& b = task->brake_task;
        // Told apart by their ids: a new switch may reuse the last one's memory.
        if (!b || b->getId() == lastBrake) return;
        lastBrake = b->getId();
        switches.push_back({b->num, b->target_mode, b->any_state});
        if (brakeSwitchFails) return;  // left as the dispatcher left it: refused
        if (b->isEnded()) b->setToEnd(State::Finished);
    }
    // The test joint in the brake-test mode: its torque reads its command,
    // and the brake takes what gravity leaves over.
    void playBrake() {
        if (motion.mode != BrakeTestMotionControl::kBrakeTestMode || motion.axis < 0) return;
        const std::size_t n = static_cast<std::size_t>(motion.axis);
        const double tau = state->commandTorque[n];
        state->jointTorque[n] = tau;
        const double onBrake = tau - controller.gravity;
        if (std::fabs(onBrake) > brakeHold) {
            const double dq = onBrake > 0.0 ? kSlipPerCycle : -kSlipPerCycle;
            state->jointPosition[n] += dq;
            state->jointVelocity[n] = dq / BrakeTestTask::kSlowCycle;
        } else {
            state->jointVelocity[n] = 0.0;
        }
    }

    struct Switch {
        int num;
        int mode;
        bool anyState;
    };

    std::unique_ptr<RobotModel> model;
    std::unique_ptr<RobotState> state;
    ArmMotionControl motion;
    std::shared_ptr<BrakeTestTask> task;
    double brakeHold = kNeverSlips;
    bool brakeSwitchFails = false;
    unsigned lastBrake = 0;
    std::vector<Switch> switches;
    int cycles = 0;

private:
    RobotModel* savedModel = nullptr;
    RobotState* savedState = nullptr;
    int savedJoints = 0;
};

// --- the verdict rule -------------------------------------------------------

TEST(BrakeTestVerdict, FailsOnlyWhenMovedToTheLimitBelowTheQualifiedTorque) {
    struct Case {
        const char* name;
        double displacementDeg;
        double limitRad;
        double torque;
        double qualified;
        double factor;
        int expected;
    };
    const double limitDeg = 0.01 * rad2deg;
    const Case cases[] = {
        {"held, little torque", 0.1, 0.01, 0.05, 0.2, 1.0, BrakeTestTask::kPassed},
        {"held the full torque", 0.0, 0.01, 0.3, 0.2, 1.0, BrakeTestTask::kPassed},
        {"moved to the limit below the qualified torque", limitDeg, 0.01, 0.19, 0.2, 1.0, BrakeTestTask::kFailed},
        {"moved past the limit below the qualified torque", 2 * limitDeg, 0.01, 0.0, 0.2, 1.0, BrakeTestTask::kFailed},
        {"moved at exactly the qualified torque", 2 * limitDeg, 0.01, 0.2, 0.2, 1.0, BrakeTestTask::kPassed},
        {"moved above the qualified torque", 2 * limitDeg, 0.01, 0.25, 0.2, 1.0, BrakeTestTask::kPassed},
        {"factor scales the qualified torque", 2 * limitDeg, 0.01, 0.25, 0.2, 1.5, BrakeTestTask::kFailed},
        {"just short of the limit", limitDeg * (1 - 1e-9), 0.01, 0.0, 0.2, 1.0, BrakeTestTask::kPassed},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, BrakeTestTask::verdict(c.displacementDeg, c.limitRad, c.torque, c.qualified, c.factor))
            << c.name;
    }
}

// --- one joint end to end on the test arm -----------------------------------

TEST_F(BrakeTestTaskTest, JudgesTheFirstJointByItsBrake) {
    // Gravity 0: the moves read +2 out and -2 back, so the ramp goes
    // negative against the backward reference -2 and stops once
    // |tau + 2| >= 30 N m (joint side); a brake holding 10 N m lets the joint
    // slip from |tau| > 10 on, one holding 25 N m from |tau| > 25 on.
    struct Case {
        const char* name;
        double hold;
        int verdict;
        bool moved;
    };
    const Case cases[] = {
        {"a good brake holds the full test torque", kNeverSlips, BrakeTestTask::kPassed, false},
        {"a weak brake slips below the qualified torque", 10.0, BrakeTestTask::kFailed, true},
        {"a brake that slips only above the qualified torque", 25.0, BrakeTestTask::kPassed, true},
    };
    const double step = kBrakeMax * kRatio / 100.0 / kRatio;  // motor-side torque of one ramp step
    for (const Case& c : cases) {
        freshArm();
        model->brakeTestActive[0] = true;
        brakeHold = c.hold;
        ASSERT_TRUE(runToEnd()) << c.name;
        EXPECT_EQ(State::Finished, task->getTaskState()) << c.name;
        EXPECT_EQ(c.verdict, task->result[0]) << c.name;
        for (std::size_t j = 1; j < 6; ++j) EXPECT_EQ(BrakeTestTask::kNotTested, task->result[j]) << c.name;
        if (c.moved) {
            // The ramp stops in the cycle after the joint passed the limit,
            // and the joint slips once more before it is judged.
            EXPECT_GE(task->max_displacement[0], kPosLimit * rad2deg) << c.name;
            EXPECT_LE(task->max_displacement[0], (kPosLimit + 2 * kSlipPerCycle) * rad2deg + 1e-9) << c.name;
            // The torque above the reference when the joint had moved that
            // far: the holding torque less the reference, plus at most the
            // slip cycles' ramp steps.
            const double atSlip = (c.hold - kFriction) / kRatio;
            EXPECT_GT(task->max_torque[0], atSlip) << c.name;
            EXPECT_LT(task->max_torque[0], atSlip + 6 * step) << c.name;
        } else {
            EXPECT_NEAR(0.0, task->max_displacement[0], 1e-12) << c.name;
            // The ramp stops within one step above the maximum test torque.
            EXPECT_GE(task->max_torque[0], kBrakeMax - 1e-12) << c.name;
            EXPECT_LT(task->max_torque[0], kBrakeMax + step + 1e-12) << c.name;
        }
        // Brake to its test state, then back to normal, for joint 0 only.
        ASSERT_EQ(2u, switches.size()) << c.name;
        EXPECT_EQ(0, switches[0].num);
        EXPECT_EQ(BrakeControlTask::kTargetTest, switches[0].mode);
        EXPECT_EQ(0, switches[1].num);
        EXPECT_EQ(BrakeControlTask::kTargetEngaged, switches[1].mode);
        // Back in position control, the joint's set-points on its pose.
        EXPECT_EQ(BrakeTestMotionControl::kPositionMode, motion.mode) << c.name;
        EXPECT_DOUBLE_EQ(state->jointPosition[0], state->commandPosition[0]) << c.name;
    }
}

TEST_F(BrakeTestTaskTest, FrictionReferenceAndRampDirectionFollowTheMoves) {
    // Gravity 5: out +7, back +3, hold 5. |3| > |7| is false, so the ramp
    // goes negative against the backward reference 3.
    controller.gravity = 5.0;
    model->brakeTestActive[2] = true;
    ASSERT_TRUE(runUntilStep(BrakeTestTask::kTorqueMode));
    EXPECT_EQ(2, task->axis);
    EXPECT_NEAR(5.0 + kFriction, task->forward_torque[2], 1e-12);
    EXPECT_NEAR(5.0 - kFriction, task->backward_torque[2], 1e-12);
    EXPECT_FALSE(task->ramp_positive[2]);
    EXPECT_NEAR(5.0, task->hold_torque[2], 1e-12);
    EXPECT_NEAR(5.0, state->commandTorque[2], 1e-12);
    // The reference positions are the measured ones once the brake holds.
    for (std::size_t j = 0; j < 6; ++j) EXPECT_DOUBLE_EQ(state->jointPosition[j], task->start_joints[j]);

    // Lowered in steps of 1 % of the holding torque to zero, then raised.
    ASSERT_TRUE(runUntilStep(BrakeTestTask::kLowerTorque));
    EXPECT_EQ(2, motion.axis);
    cycle();
    EXPECT_NEAR(5.0 - 0.05, state->commandTorque[2], 1e-12);
    ASSERT_TRUE(runUntilStep(BrakeTestTask::kRaiseTorque));
    EXPECT_EQ(0.0, state->commandTorque[2]);
    cycle();
    EXPECT_NEAR(-kBrakeMax * kRatio / 100.0, state->commandTorque[2], 1e-12);
    ASSERT_TRUE(runToEnd());
    EXPECT_EQ(BrakeTestTask::kPassed, task->result[2]);
    EXPECT_GE(task->max_torque[2], kBrakeMax - 1e-12);
}

TEST_F(BrakeTestTaskTest, PositiveRampWhenTheBackwardTorqueIsLarger) {
    // Gravity -5: out -3, back -7: the ramp goes positive against the
    // forward reference -3 and ends at tau >= 27.
    controller.gravity = -5.0;
    model->brakeTestActive[1] = true;
    ASSERT_TRUE(runUntilStep(BrakeTestTask::kRaiseTorque));
    EXPECT_TRUE(task->ramp_positive[1]);
    ASSERT_TRUE(runUntilStep(BrakeTestTask::kJudge));
    EXPECT_GE(state->commandTorque[1] - (-5.0 + kFriction), kBrakeMax * kRatio - 1e-9);
    ASSERT_TRUE(runToEnd());
    EXPECT_EQ(BrakeTestTask::kPassed, task->result[1]);
}

TEST_F(BrakeTestTaskTest, SkipsInactiveJointsOnePerCycle) {
    // Cycle 1 starts, cycles 2-7 skip joints 0-5, cycle 8 finds no joint
    // left, cycle 9 finishes.
    for (int i = 0; i < 8; ++i) {
        cycle();
        ASSERT_FALSE(task->isEnded()) << "cycle " << cycles;
    }
    cycle();
    ASSERT_TRUE(task->isEnded());
    EXPECT_EQ(State::Finished, task->getTaskState());
    EXPECT_EQ(0, controller.inits);
    EXPECT_TRUE(switches.empty());
    for (std::size_t j = 0; j < 6; ++j) EXPECT_EQ(0, task->result[j]);
}

TEST_F(BrakeTestTaskTest, TestsAJointOnlyAboveTheMinimumRange) {
    struct Case {
        const char* name;
        double range;
        bool tested;
    };
    const Case cases[] = {
        {"exactly the minimum range", 0.01, false},
        {"just above it", 0.0101, true},
        {"no range", 0.0, false},
    };
    for (const Case& c : cases) {
        freshArm();
        model->brakeTestActive[0] = true;
        model->brakeTestPosRange[0] = c.range;
        ASSERT_TRUE(runToEnd()) << c.name;
        EXPECT_EQ(State::Finished, task->getTaskState()) << c.name;
        EXPECT_EQ(c.tested ? 2 : 0, controller.inits) << c.name;
        EXPECT_EQ(c.tested ? BrakeTestTask::kPassed : BrakeTestTask::kNotTested, task->result[0]) << c.name;
        if (c.tested) {
            EXPECT_NEAR(state->jointPosition[0], 0.0, 1e-12) << c.name;  // back at the start
        }
    }
}

TEST_F(BrakeTestTaskTest, SkipsAJointWithoutGearRatioOrRatedTorque) {
    // Judging divides by the ratio and the return to the holding torque
    // steps by a share of the rated torque: without them the joint would
    // report a division by zero or never come back.
    model->brakeTestActive[0] = true;
    model->brakeTestActive[1] = true;
    model->joints[0].ratio = 0.0;
    model->joints[1].ratedTorque = 0.0;
    ASSERT_TRUE(runToEnd());
    EXPECT_EQ(State::Finished, task->getTaskState());
    EXPECT_EQ(0, controller.inits);
    EXPECT_EQ(0, task->result[0]);
    EXPECT_EQ(0, task->result[1]);
    EXPECT_TRUE(std::isfinite(task->max_torque[0]));
}

TEST_F(BrakeTestTaskTest, TestsNoJointBeyondTheReferencePositions) {
    // The reference positions hold six joints; a larger joint count must not
    // index past them.
    GlobalValue::s_joint_count = 10;
    for (std::size_t j = 0; j < RobotModel::kMaxJoints; ++j) model->brakeTestActive[j] = true;
    model->brakeTestActive[0] = false;
    for (std::size_t j = 1; j < 5; ++j) model->brakeTestActive[j] = false;
    ASSERT_TRUE(runToEnd());
    EXPECT_EQ(State::Finished, task->getTaskState());
    EXPECT_EQ(BrakeTestTask::kPassed, task->result[5]);
    EXPECT_EQ(2, controller.inits);  // joint 5 only
}

// --- stops and failures -------------------------------------------------------

TEST_F(BrakeTestTaskTest, StopDuringTheFirstMoveFinishesWithNothingTested) {
    for (std::size_t j = 0; j < 6; ++j) model->brakeTestActive[j] = true;
    ASSERT_TRUE(runUntilStep(BrakeTestTask::kMoveOut));
    cycle();
    task->setTaskStateCommand(TSC_Pause);  // a brake test is never paused: a stop
    ASSERT_TRUE(runToEnd());
    EXPECT_EQ(State::Finished, task->getTaskState());
    for (std::size_t j = 0; j < 6; ++j) EXPECT_EQ(0, task->result[j]) << j;
    EXPECT_TRUE(switches.empty());
}

TEST_F(BrakeTestTaskTest, StopDuringTheTorquePhaseDampsAndReleasesTheJoint) {
    model->brakeTestActive[0] = true;
    model->brakeTestActive[1] = true;
    ASSERT_TRUE(runUntilStep(BrakeTestTask::kRaiseTorque));
    cycle();
    task->setTaskStateCommand(TSC_Stop);
    cycle();
    EXPECT_EQ(BrakeTestTask::kDamp, task->step);
    ASSERT_TRUE(runToEnd());
    EXPECT_EQ(State::Finished, task->getTaskState());
    EXPECT_EQ(0, task->result[0]);
    EXPECT_EQ(0, task->result[1]);
    // The joint went back to position control with its brake switched back.
    EXPECT_EQ(BrakeTestMotionControl::kPositionMode, motion.mode);
    ASSERT_EQ(2u, switches.size());
    EXPECT_EQ(BrakeControlTask::kTargetEngaged, switches[1].mode);
    // The second joint's move was handed over and stopped at once.
    EXPECT_EQ(3, controller.inits);
}

TEST_F(BrakeTestTaskTest, EndsAsErrorOnFailures) {
    struct Case {
        const char* name;
        bool switchFails;
        int initResult;
        State moveEnd;
        const char* moveReason;
        bool brakeError;
        const char* reason;  // null: not checked here
    };
    const Case cases[] = {
        {"brake switch not finished", true, 0, State::Finished, nullptr, true, "Brake test error"},
        {"move refused by the controller", false, 1, State::Finished, nullptr, false,
         "The motion command controller refused the move: see the error list"},
        {"move ends in error", false, 0, State::Error, nullptr, false,
         "The brake test's move ended in error: see the error list"},
        {"move ends in error with its reason", false, 0, State::Error,
         "a servo or real-time stream took the arm from the move", false,
         "a servo or real-time stream took the arm from the move"},
    };
    for (const Case& c : cases) {
        freshArm();
        drainErrors();
        model->brakeTestActive[0] = true;
        model->brakeTestActive[1] = true;
        brakeSwitchFails = c.switchFails;
        controller.initResult = c.initResult;
        controller.endState = c.moveEnd;
        controller.endReason = c.moveReason;
        ASSERT_TRUE(runToEnd()) << c.name;
        EXPECT_EQ(State::Error, task->getTaskState()) << c.name;
        EXPECT_NE(std::string::npos, task->toString().find("\"success\":false")) << c.name;
        if (c.reason != nullptr) { EXPECT_EQ(c.reason, task->getErrorCode()) << c.name; }
        for (std::size_t j = 0; j < 6; ++j) EXPECT_EQ(0, task->result[j]) << c.name;
        const std::vector<RCError> errors = drainErrors();
        const bool raised = std::any_of(errors.begin(), errors.end(), [](const RCError& e) {
            return e.code == ((3u << 16) | 11u) && e.getRCErrorEvent() == RCError::PAUSE;
        });
        EXPECT_EQ(c.brakeError, raised) << c.name;
        if (c.switchFails) {
            EXPECT_FALSE(task->brake_task) << c.name;
            EXPECT_EQ(BrakeTestMotionControl::kPositionMode, motion.mode) << c.name;
        }
    }
}

TEST_F(BrakeTestTaskTest, SafetyStopEndsAtOnceAndReportsNothing) {
    model->brakeTestActive[0] = true;
    model->brakeTestActive[1] = true;
    // Joint 0 judged, joint 1 moving.
    for (int i = 0; i < kCycleCap && !(task->axis == 1 && task->step == BrakeTestTask::kMoveOut); ++i) cycle();
    ASSERT_EQ(BrakeTestTask::kPassed, task->work_result[0]);
    GlobalValue::s_safety_stop1 = true;
    cycle();
    ASSERT_TRUE(task->isEnded());
    EXPECT_EQ(State::Error, task->getTaskState());
    EXPECT_EQ(0, task->result[0]);
    EXPECT_EQ(1, controller.resets);
    EXPECT_FALSE(task->move_task);
    // Joint 0's brake was back with its drive: nothing to give back.
    EXPECT_EQ(2u, switches.size());
}

// A stop while the joint's brake may be in its test state: the test stays
// live (so no other move starts) until the joint is back in position control
// and then its brake back with the drive, switched in any robot state, and
// only then ends as an error with nothing reported.
TEST_F(BrakeTestTaskTest, SafetyStopWithABrakeInItsTestStateGivesItBackFirst) {
    struct Case {
        const char* name;
        int stopAt;
        std::atomic<bool>* stop;
    };
    const Case cases[] = {
        {"category 1 while the brake settles into its test state", BrakeTestTask::kBrakeTestSettle,
         &GlobalValue::s_safety_stop1},
        {"category 0 while the torque is lowered", BrakeTestTask::kLowerTorque, &GlobalValue::s_safety_stop0},
        {"zero-force stop while the torque rises", BrakeTestTask::kRaiseTorque, &GlobalValue::s_safety_zfstop},
        {"category 1 while the joint is damped", BrakeTestTask::kDamp, &GlobalValue::s_safety_stop1},
    };
    for (const Case& c : cases) {
        freshArm();
        drainErrors();
        model->brakeTestActive[0] = true;
        model->brakeTestActive[1] = true;
        ASSERT_TRUE(runUntilStep(c.stopAt)) << c.name;
        ASSERT_EQ(1u, switches.size()) << c.name;
        ASSERT_EQ(BrakeControlTask::kTargetTest, switches[0].mode) << c.name;
        *c.stop = true;
        cycle();
        EXPECT_FALSE(task->isEnded()) << c.name;
        EXPECT_EQ(BrakeTestTask::kRestoreAfterStop, task->step) << c.name;
        EXPECT_EQ(1, controller.resets) << c.name;
        ASSERT_TRUE(runToEnd()) << c.name;
        EXPECT_EQ(State::Error, task->getTaskState()) << c.name;
        EXPECT_EQ(BrakeTestMotionControl::kPositionMode, motion.mode) << c.name;
        ASSERT_EQ(2u, switches.size()) << c.name;
        EXPECT_EQ(0, switches[1].num) << c.name;
        EXPECT_EQ(BrakeControlTask::kTargetEngaged, switches[1].mode) << c.name;
        EXPECT_TRUE(switches[1].anyState) << c.name;
        EXPECT_FALSE(task->brake_in_test) << c.name;
        for (std::size_t j = 0; j < 6; ++j) EXPECT_EQ(0, task->result[j]) << c.name;
        EXPECT_TRUE(drainErrors().empty()) << c.name;
        *c.stop = false;
    }
}

TEST_F(BrakeTestTaskTest, TheBrakeStaysInItsTestStateWhileTheJointIsInTorqueMode) {
    model->brakeTestActive[0] = true;
    ASSERT_TRUE(runUntilStep(BrakeTestTask::kRaiseTorque));
    motion.stuck = true;
    GlobalValue::s_safety_stop1 = true;
    for (int i = 0; i < 100; ++i) cycle();
    EXPECT_FALSE(task->isEnded());
    EXPECT_EQ(BrakeTestMotionControl::kPositionMode, motion.requested);
    EXPECT_EQ(1u, switches.size()) << "a brake was switched on a joint in torque mode";
    motion.stuck = false;
    ASSERT_TRUE(runToEnd());
    EXPECT_EQ(State::Error, task->getTaskState());
    ASSERT_EQ(2u, switches.size());
    EXPECT_EQ(BrakeControlTask::kTargetEngaged, switches[1].mode);
}

TEST_F(BrakeTestTaskTest, AStopRightAfterThePlainSwitchBackSendsItsOwn) {
    model->brakeTestActive[0] = true;
    model->brakeTestActive[1] = true;
    // The plain switch back has ended finished, but its settling has not
    // run: under a stop that switch finishes without touching the drive.
    ASSERT_TRUE(runUntilStep(BrakeTestTask::kBrakeNormalSettle));
    ASSERT_EQ(2u, switches.size());
    GlobalValue::s_safety_stop0 = true;
    ASSERT_TRUE(runToEnd());
    EXPECT_EQ(State::Error, task->getTaskState());
    ASSERT_EQ(3u, switches.size());
    EXPECT_EQ(BrakeControlTask::kTargetEngaged, switches[2].mode);
    EXPECT_TRUE(switches[2].anyState);
}

TEST_F(BrakeTestTaskTest, AFailedSwitchBackAfterAStopIsABrakeTestError) {
    model->brakeTestActive[0] = true;
    ASSERT_TRUE(runUntilStep(BrakeTestTask::kRaiseTorque));
    GlobalValue::s_safety_stop1 = true;
    brakeSwitchFails = true;
    ASSERT_TRUE(runToEnd());
    EXPECT_EQ(State::Error, task->getTaskState());
    ASSERT_EQ(2u, switches.size());
    EXPECT_TRUE(switches[1].anyState);
    const std::vector<RCError> errors = drainErrors();
    EXPECT_TRUE(std::any_of(errors.begin(), errors.end(),
                            [](const RCError& e) { return e.code == ((3u << 16) | 11u); }))
        << "no brake test error";
}

TEST_F(BrakeTestTaskTest, WithoutTheBrakeTestModeNothingMoves) {
    BrakeTestLinks::setMotionControl(nullptr);
    model->brakeTestActive[0] = true;
    cycle();
    ASSERT_TRUE(task->isEnded());
    EXPECT_EQ(State::Error, task->getTaskState());
    EXPECT_EQ(0, controller.inits);
}

TEST_F(BrakeTestTaskTest, GivesUpAPendingRecoveryFirst) {
    GlobalValue::s_move_recovery_finish = false;
    cycle();
    EXPECT_TRUE(GlobalValue::s_move_recovery_finish);
    EXPECT_EQ(BrakeTestTask::kStart, task->step);
    const std::vector<int> marks = checkpoints();
    ASSERT_EQ(1u, marks.size());
    EXPECT_EQ(0x3001000, marks[0]);
    cycle();
    EXPECT_EQ(BrakeTestTask::kNextJoint, task->step);
    EXPECT_EQ((std::vector<int>{0x3001000, 0x3001001, 0x3001011}), checkpoints());
}

// --- copies and replies -------------------------------------------------------

TEST_F(BrakeTestTaskTest, CopySharesTheHandles) {
    model->brakeTestActive[0] = true;
    ASSERT_TRUE(runUntilStep(BrakeTestTask::kBrakeTestSettle));
    const std::shared_ptr<Task> copy = task->copy();
    auto* c = dynamic_cast<BrakeTestTask*>(copy.get());
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(task->move_task.get(), c->move_task.get());
    EXPECT_EQ(task->brake_task.get(), c->brake_task.get());
    EXPECT_EQ(task->step, c->step);
    EXPECT_EQ(2, c->getMainTaskType());
    EXPECT_EQ(15, c->getSubtaskType());
    EXPECT_EQ("BrakeTestTask", c->getDescribe());
}

class BrakeTestReplyTest : public BrakeTestTaskTest {
protected:
    void SetUp() override {
        BrakeTestTaskTest::SetUp();
        home = std::filesystem::temp_directory_path() / ("brake_test_reply_" + std::to_string(::getpid()));
        std::filesystem::create_directories(home / "util");
        files = FileSystem::getInstance();
        savedHome = files->getParentPath();
        savedUtil = GlobalValue::s_util_file;
        files->setParentPath(home.string());
        GlobalValue::s_util_file = "util";
        GlobalValue::s_brake_test_time = 12345;
    }
    void TearDown() override {
        files->setParentPath(savedHome);
        GlobalValue::s_util_file = savedUtil;
        std::filesystem::remove_all(home);
        BrakeTestTaskTest::TearDown();
    }
    std::filesystem::path timeFile() const { return home / "util" / "time.json"; }

    std::filesystem::path home;
    std::shared_ptr<FileSystem> files;
    std::string savedHome;
    std::string savedUtil;
};

TEST_F(BrakeTestReplyTest, FinishedReplyRestartsTheBrakeTestClock) {
    task->setTaskId(7);
    task->setName("brakeTest");
    task->result = {1, 2, 0, 0, 0, 0, 1, 1, 1, 1};
    task->max_torque = {0.5, 0.25, 0, 0, 0, 0, 9, 9, 9, 9};
    task->max_displacement = {0, 1.5, 0, 0, 0, 0, 9, 9, 9, 9};
    task->setToEnd(State::Finished);
    EXPECT_EQ(
        "{\"id\":7,\"task\":\"brakeTest\",\"res\":{\"success\":true,\"error\":\"\","
        "\"result\":[1,2,0,0,0,0],\"maxtorque\":[0.5,0.25,0.0,0.0,0.0,0.0],"
        "\"maxdisplacement\":[0.0,1.5,0.0,0.0,0.0,0.0]}}",
        task->toString());
    EXPECT_EQ(0, GlobalValue::s_brake_test_time.load());
    ASSERT_TRUE(std::filesystem::exists(timeFile()));
    std::ifstream in(timeFile());
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(std::string::npos, text.str().find("\"brake_test_time\":0")) << text.str();
}

// The clock restarts once per finished test: a reply written again (a log
// line, a second reader) neither resets a clock that has run on nor
// rewrites the record.
TEST_F(BrakeTestReplyTest, OnlyTheFirstReplyOfAFinishedTestRestartsTheClock) {
    task->setName("brakeTest");
    task->setToEnd(State::Finished);
    const std::string first = task->toString();
    ASSERT_EQ(0, GlobalValue::s_brake_test_time.load());
    ASSERT_TRUE(std::filesystem::remove(timeFile()));
    GlobalValue::s_brake_test_time = 60;
    EXPECT_EQ(first, task->toString());
    EXPECT_EQ(60, GlobalValue::s_brake_test_time.load());
    EXPECT_FALSE(std::filesystem::exists(timeFile()));
    // A copy is another test: its first reply restarts the clock again.
    auto again = std::dynamic_pointer_cast<BrakeTestTask>(task->copy());
    ASSERT_TRUE(again);
    again->setToEnd(State::Finished);
    again->toString();
    EXPECT_EQ(0, GlobalValue::s_brake_test_time.load());
    EXPECT_TRUE(std::filesystem::exists(timeFile()));
}

TEST_F(BrakeTestReplyTest, FailedReplyLeavesTheClock) {
    task->setName("brakeTest");
    task->setToEnd(State::Error);
    EXPECT_NE(std::string::npos, task->toString().find("\"success\":false"));
    EXPECT_EQ(12345, GlobalValue::s_brake_test_time.load());
    EXPECT_FALSE(std::filesystem::exists(timeFile()));
}

// --- the cycle's repeated steps -------------------------------------------------

TEST_F(BrakeTestTaskTest, RepeatedStepsAllocateNothing) {
    model->brakeTestActive[0] = true;
    brakeHold = 10.0;
    // Friction move monitoring.
    ASSERT_TRUE(runUntilStep(BrakeTestTask::kMoveOut));
    {
        brix::test::ThreadAllocScope scope;
        task->run(nullptr);
        task->run(nullptr);
        EXPECT_EQ(0u, scope.count());
    }
    // Brake settling, lowering, raising, judging, returning, damping.
    ASSERT_TRUE(runUntilStep(BrakeTestTask::kBrakeTestSettle));
    cycle();
    const int steps[] = {BrakeTestTask::kBrakeTestSettle, BrakeTestTask::kTorqueMode, BrakeTestTask::kRaiseTorque,
                         BrakeTestTask::kJudge,           BrakeTestTask::kReturnToHold, BrakeTestTask::kDamp};
    for (int s : steps) {
        ASSERT_TRUE(runUntilStep(s)) << s;
        brix::test::ThreadAllocScope scope;
        task->run(nullptr);
        EXPECT_EQ(0u, scope.count()) << "step " << s;
        motion.tick();
        playBrake();
    }
}

}  // namespace
}  // namespace rc::control
