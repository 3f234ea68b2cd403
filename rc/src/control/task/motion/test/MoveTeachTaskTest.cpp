// The hand-guided teaching task against a motion controller of the test's own
// and probe drives that record the calls made on them: registry, request and
// description; the preparing first cycle and the running ones; refusals in
// simulation, on an unexpected joint load and without a controller; leaving by
// stop, pause and protective stop once the controller reports position
// control; the abort that is not acted on; safety stops; the
// allocation-free cycles.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AllocCounter.h"
#include "busdevice/control/AxisControlOld.h"
#include "busdevice/control/BusControl.h"
#include "common/ArmJoints.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/base/test/ErrorListDrain.h"
#include "control/model/DataBlock.h"
#include "control/model/RobotModel.h"
#include "control/model/RobotState.h"
#include "control/task/TaskBeanFactory.h"
#include "control/task/motion/MotionController.h"
#include "control/task/motion/MoveTeachTask.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using State = Task::StateTask;
using v::busdevice::NCAxis;

// Sizes the drive array and s_joint_count alike, so the task and the checks below run over the
// same set of drives.
constexpr int kJoints = v::common::kArmJoints;
constexpr std::uint32_t kTeachErrorCode = 0x00030007;

// A drive that records what the teaching task sets on it.
class ProbeAxis : public v::busdevice::AxisControlOld {
public:
    // The base gets a null first argument, so no device stands behind a probe. The two overrides
    // below record their argument and do not forward to the base.
    ProbeAxis() : AxisControlOld(nullptr, 0.004) {}
    void switchManualTemperature(bool const& on) override {
        manual = on;
        // The counter tells "switched off" from "not called at all"; manual is false in both
        // cases.
        ++manualSwitches;
    }
    void setManualTemperture(double const& t) override {
        temperature = t;
        ++temperatureSets;
    }
    // Reads back what the base stored through setPrimaryEncoderParam. Those writes are not
    // counted, so the checks compare values instead.
    const NCAxis::EncoderParam& primary() const { return m_primaryEncoder; }
    // Leaves the encoder parameters as they are. A test that reuses the drives must also write the
    // model's parameters back, as the refusal test does.
    void clearRecord() {
        manual = false;
        temperature = 0.0;
        manualSwitches = 0;
        temperatureSets = 0;
    }

    bool manual = false;
    double temperature = 0.0;
    int manualSwitches = 0;
    int temperatureSets = 0;
};

// Serves the mode the test sets as active; counts restarts.
class ControllerDouble : public MotionController {
public:
    // Does not call the base. Neither this nor a request moves activeMode here: a test assigns it
    // by hand to play the controller's change of mode.
    void init() override { ++inits; }
    int inits = 0;
};

using rc::control::test::drainErrors;

class MoveTeachTaskTest : public ::testing::Test {
protected:
    // Creating a task by name needs the filled registry. Once per suite is enough, and the tests
    // that construct the task directly do not depend on it.
    static void SetUpTestSuite() { TaskBeanFactory::init(); }

    // Each joint gets its own values so that a mixed-up index shows. Joint 2, for example, has
    // scale 3e-5, bias 0.2, no inversion and slope 12 in the model, but slope 1.0 for hand
    // guiding. The two slopes differ on every joint, so the checks can tell a prepared drive from
    // a released one.
    void SetUp() override {
        for (int i = 0; i < kJoints; ++i) {
            NCAxis::EncoderParam e;
            e.id = i;
            e.scale = 1e-5 * (i + 1);
            e.bias = 0.1 * i;
            e.invert = i % 2 == 1;
            e.flucCoe = 10.0 + i;
            model.primaryEncoder[i] = e;
            model.joints[i].ratedTorque = 100.0;
            model.motionPara.handteach_control_param.joint_fluc_coe[i] = 0.5 + 0.25 * i;
            // The drives start with the model's parameters, which is what lets
            // expectDrivesUntouched compare against the model.
            axes[i].setPrimaryEncoderParam(e);
            bus.axis_controls.push_back(&axes[i]);
        }
        // A marker value: finding 7.0 in the controller later shows that the task handed over the
        // model's parameter block.
        model.motionPara.handteach_control_param.joint_damp[0] = 7.0;
        // The globals point straight at members of this fixture, so they have to be set before a
        // task runs and cleared before the fixture goes.
        GlobalValue::s_robot_model = &model;
        GlobalValue::s_robot_state = &state;
        GlobalValue::s_buscontrol = &bus;
        GlobalValue::s_motion_controller = &controller;
        GlobalValue::s_joint_count = kJoints;
        resetFlags();
        // The error list outlives a single test. Emptying it here makes a later count of one error
        // mean one error from this test.
        drainErrors();
    }
    void TearDown() override {
        // The bus holds plain pointers to the drives, and the drives, declared after it, are
        // destroyed first. Clearing the list here keeps the bus from holding dangling pointers
        // while it is destroyed.
        bus.axis_controls.clear();
        GlobalValue::s_robot_model = nullptr;
        GlobalValue::s_robot_state = nullptr;
        GlobalValue::s_buscontrol = nullptr;
        GlobalValue::s_motion_controller = nullptr;
        GlobalValue::s_joint_count = 0;
        resetFlags();
        drainErrors();
    }
    // These flags are process-wide, so a value left set would reach the next case or test.
    // handGuiding is included because the task itself sets it.
    static void resetFlags() {
        GlobalValue::s_safety_stop0 = false;
        GlobalValue::s_safety_stop1 = false;
        GlobalValue::s_safety_stop2 = false;
        GlobalValue::s_safety_zfstop = false;
        GlobalValue::s_data_robot.simulation = false;
        GlobalValue::s_data_robot.handGuiding = false;
        GlobalValue::s_handteach_param.check_gravity = false;
    }

    // Every drive in hand guiding: manual temperature on at 50 degrees and the
    // model's encoder parameters with the hand-guiding slope.
    void expectDrivesPrepared(const char* name) {
        for (int i = 0; i < kJoints; ++i) {
            EXPECT_TRUE(axes[i].manual) << name << " joint " << i;
            EXPECT_DOUBLE_EQ(50.0, axes[i].temperature) << name << " joint " << i;
            expectEncoder(i, model.motionPara.handteach_control_param.joint_fluc_coe[i], name);
        }
    }
    // Every drive back: manual temperature off (value 50) and the model's
    // encoder parameters.
    void expectDrivesReleased(const char* name) {
        for (int i = 0; i < kJoints; ++i) {
            EXPECT_FALSE(axes[i].manual) << name << " joint " << i;
            // The temperature is 50 after preparing and after releasing alike, so it cannot tell
            // the two apart. The manual switch and the encoder slope do.
            EXPECT_DOUBLE_EQ(50.0, axes[i].temperature) << name << " joint " << i;
            expectEncoder(i, model.primaryEncoder[i].flucCoe, name);
        }
    }
    void expectDrivesUntouched(const char* name) {
        for (int i = 0; i < kJoints; ++i) {
            EXPECT_EQ(0, axes[i].manualSwitches) << name << " joint " << i;
            EXPECT_EQ(0, axes[i].temperatureSets) << name << " joint " << i;
            expectEncoder(i, model.primaryEncoder[i].flucCoe, name);
        }
    }
    // Compares exactly, without a tolerance, because the values are expected to be copied and not
    // computed. Only the slope differs between a prepared and a released drive, so the caller
    // passes it in.
    void expectEncoder(int i, double flucCoe, const char* name) {
        const NCAxis::EncoderParam& e = axes[i].primary();
        const NCAxis::EncoderParam& m = model.primaryEncoder[i];
        EXPECT_EQ(m.id, e.id) << name << " joint " << i;
        EXPECT_EQ(m.scale, e.scale) << name << " joint " << i;
        EXPECT_EQ(m.bias, e.bias) << name << " joint " << i;
        EXPECT_EQ(m.invert, e.invert) << name << " joint " << i;
        EXPECT_EQ(flucCoe, e.flucCoe) << name << " joint " << i;
    }

    // A task through its preparing cycle and one running cycle.
    std::shared_ptr<MoveTeachTask> runningTask() {
        // Needs the stop flags clear and the start conditions met, otherwise the first run is
        // refused. Callers therefore raise a stop or set a command only after this returns.
        auto t = std::make_shared<MoveTeachTask>();
        t->run(nullptr);
        t->run(nullptr);
        // Set last, since the double does not follow requestedMode. From here on the controller
        // counts as being in hand guiding, and a stop has something to wait for.
        controller.activeMode = MotionController::kJointHandTeach;
        return t;
    }

    RobotModel model;
    RobotState state;
    v::busdevice::BusControl bus{std::vector<v::busdevice::EcSlave*>{}, 0.004};
    ProbeAxis axes[kJoints];
    ControllerDouble controller;
};

TEST_F(MoveTeachTaskTest, RegisteredTakesNothingFromTheRequestAndCopiesTheStartedFlag) {
    auto made = TaskBeanFactory::createTaskByName("moveTeach");
    ASSERT_NE(nullptr, std::dynamic_pointer_cast<MoveTeachTask>(made));
    EXPECT_EQ(16, made->getMainTaskType());
    EXPECT_EQ(1, made->getSubtaskType());
    EXPECT_TRUE(made->checkValid());

    const int id = made->getTaskId();
    // The request asks for id 77 and blocking. The checks that follow show that neither arrives:
    // the task keeps the id it was created with and stays NonBlock.
    EXPECT_NO_THROW(made->fromString(R"({"task":"moveTeach","id":77,"block":true})"));
    EXPECT_EQ(Task::NonBlock, made->block.load());
    EXPECT_EQ(id, made->getTaskId());
    // Text that is not JSON is accepted without an exception as well.
    EXPECT_NO_THROW(made->fromString("not a request"));

    auto t = std::make_shared<MoveTeachTask>();
    t->run(nullptr);
    ASSERT_TRUE(t->started());
    auto c = std::dynamic_pointer_cast<MoveTeachTask>(t->copy());
    ASSERT_NE(nullptr, c);
    EXPECT_TRUE(c->started());
    // The counterpart to the copy above: a task that has not run yields a copy that has not
    // started, so the flag is really copied and not just set to true.
    EXPECT_FALSE(std::dynamic_pointer_cast<MoveTeachTask>(made->copy())->started());
}

TEST_F(MoveTeachTaskTest, DescriptionListsTheMeasuredJointPositions) {
    // The state has ten entries and the description shows six. The 9.0 in seventh place must not
    // appear.
    state.jointPosition = {0.1, -0.2, 1.5, 0.0, -3.25, 2.0, 9.0, 0, 0, 0};
    MoveTeachTask t;
    EXPECT_EQ("MoveTeachTask:actual_joint_pos:0.100000,-0.200000,1.500000,0.000000,-3.250000,2.000000 ",
              t.getDescribe());
    // Without a robot state the description falls back to zeros in the same layout, trailing space
    // included.
    GlobalValue::s_robot_state = nullptr;
    EXPECT_EQ("MoveTeachTask:actual_joint_pos:0.000000,0.000000,0.000000,0.000000,0.000000,0.000000 ",
              t.getDescribe());
}

TEST_F(MoveTeachTaskTest, FirstCyclePreparesAndTheNextOnesRequestHandGuiding) {
    auto t = std::make_shared<MoveTeachTask>();
    t->run(nullptr);
    EXPECT_TRUE(t->started());
    // Preparing and requesting are separate cycles. After the first run the drives are set up, but
    // the task is still Idle, handGuiding is off and position control is still the requested mode.
    EXPECT_EQ(State::Idle, t->getTaskState());
    EXPECT_FALSE(GlobalValue::s_data_robot.handGuiding);
    EXPECT_EQ(MotionController::kPositionControl, controller.requestedMode.load());
    EXPECT_EQ(7.0, controller.handteachControlParam().joint_damp[0]);
    EXPECT_EQ(model.motionPara.handteach_control_param.joint_fluc_coe,
              controller.handteachControlParam().joint_fluc_coe);
    expectDrivesPrepared("first cycle");

    for (int i = 0; i < 3; ++i) {
        t->run(nullptr);
        EXPECT_EQ(State::Running, t->getTaskState());
        EXPECT_TRUE(GlobalValue::s_data_robot.handGuiding);
        EXPECT_EQ(MotionController::kJointHandTeach, controller.requestedMode.load());
    }
    EXPECT_FALSE(t->isEnded());
    // Four runs have passed by now, and a count of one shows that the later cycles leave the
    // drives alone.
    EXPECT_EQ(1, axes[0].manualSwitches);  // prepared once
}

// Rated torque 100 N m: a fifth is 20 N m. Deviations are model torque minus
// measured torque on joint 3.
TEST_F(MoveTeachTaskTest, StartIsRefusedInSimulationAndOnAnUnexpectedLoad) {
    struct Case {
        const char* name;
        bool simulation;
        bool checkGravity;
        double modelTorque;
        double measuredTorque;
        bool refused;
        const char* detail;
    };
    // With the limit at 20, 30 - 10 = 20 and -10 - 10 = -20 both pass, so the limit itself is
    // allowed on either side. 30 - 9.999 = 20.001 is refused. The last row deviates by 90 and
    // passes because check_gravity is off.
    const std::vector<Case> cases = {
        {"simulation", true, false, 0.0, 0.0, true, "Robot in simulation mode, please recover to real mode"},
        {"deviation exactly a fifth passes", false, true, 30.0, 10.0, false, ""},
        {"negative deviation of a fifth passes", false, true, -10.0, 10.0, false, ""},
        {"slightly more than a fifth fails", false, true, 30.0, 9.999, true,
         "Unkonwn external force detected, check tcp load parameters"},
        {"large deviation without the check passes", false, false, 90.0, 0.0, false, ""},
    };
    for (const Case& c : cases) {
        // The drives are shared by all cases. Without this reset, the refused fourth case would
        // still see the switches and slopes left by the accepted ones before it, and
        // expectDrivesUntouched would fail.
        for (int i = 0; i < kJoints; ++i) {
            axes[i].clearRecord();
            axes[i].setPrimaryEncoderParam(model.primaryEncoder[i]);
        }
        state.dynamicTorque.fill(0.0);
        state.jointTorque.fill(0.0);
        state.dynamicTorque[2] = c.modelTorque;
        state.jointTorque[2] = c.measuredTorque;
        GlobalValue::s_data_robot.simulation = c.simulation;
        GlobalValue::s_handteach_param.check_gravity = c.checkGravity;

        MoveTeachTask t;
        t.run(nullptr);
        // Drained right after the run, so that each case sees just its own errors and leaves none
        // for the next.
        const std::vector<RCError> errors = drainErrors();
        EXPECT_EQ(c.refused, t.isEnded()) << c.name;
        if (c.refused) {
            EXPECT_EQ(State::Error, t.getTaskState()) << c.name;
            EXPECT_FALSE(t.started()) << c.name;
            ASSERT_EQ(1u, errors.size()) << c.name;
            EXPECT_EQ(kTeachErrorCode, errors[0].code) << c.name;
            EXPECT_STREQ("Handing move error", errors[0].message) << c.name;
            EXPECT_STREQ(c.detail, errors[0].detail) << c.name;
            // Here the task's reason joins the record's message and detail with a colon. In the
            // refusal without a controller it is the detail alone.
            EXPECT_EQ(std::string("Handing move error: ") + c.detail, t.getErrorCode()) << c.name;
            expectDrivesUntouched(c.name);
        } else {
            EXPECT_TRUE(t.started()) << c.name;
            EXPECT_TRUE(errors.empty()) << c.name;
            expectDrivesPrepared(c.name);
        }
        resetFlags();
    }
}

TEST_F(MoveTeachTaskTest, WithoutControllerTheStartIsRefusedAndNothingChanges) {
    // Everything else is ready for a start, so the missing controller is the one cause of the
    // refusal. The drives must stay untouched, which means the refusal has to come before they are
    // prepared.
    GlobalValue::s_motion_controller = nullptr;
    MoveTeachTask t;
    t.run(nullptr);
    EXPECT_TRUE(t.isEnded());
    EXPECT_EQ(State::Error, t.getTaskState());
    const std::vector<RCError> errors = drainErrors();
    ASSERT_EQ(1u, errors.size());
    EXPECT_STREQ("Motion controller not available", errors[0].detail);
    EXPECT_EQ("Motion controller not available", t.getErrorCode());
    expectDrivesUntouched("no controller");
}

TEST_F(MoveTeachTaskTest, StopOrPauseLeavesOnceTheControllerIsInPositionControl) {
    struct Case {
        const char* name;
        TaskStateCommand command;
        bool protectiveStop;
    };
    const std::vector<Case> cases = {
        {"stop", TSC_Stop, false},
        {"pause", TSC_Pause, false},
        {"protective stop", TSC_None, true},
    };
    // Each case begins with a new task on the same drives and controller. runningTask prepares the
    // drives again and puts activeMode back to hand guiding, undoing the end of the case before.
    for (const Case& c : cases) {
        auto t = runningTask();
        t->setTaskStateCommand(c.command);
        GlobalValue::s_safety_stop2 = c.protectiveStop;
        // The controller still runs its hand-guiding mode: the task waits.
        for (int i = 0; i < 4; ++i) {
            t->run(nullptr);
            EXPECT_FALSE(t->isEnded()) << c.name;
            EXPECT_EQ(State::Running, t->getTaskState()) << c.name;
            // The request changes in the first cycle after the stop, while activeMode stays at
            // hand guiding. Until that follows, the drives must keep their hand-guiding settings,
            // because the controller is still in that mode.
            EXPECT_EQ(MotionController::kPositionControl, controller.requestedMode.load()) << c.name;
            expectDrivesPrepared(c.name);
        }
        // Plays the controller arriving in position control. The very next run releases the drives
        // and ends the task as Finished, not as Error.
        controller.activeMode = MotionController::kPositionControl;
        t->run(nullptr);
        EXPECT_TRUE(t->isEnded()) << c.name;
        EXPECT_EQ(State::Finished, t->getTaskState()) << c.name;
        EXPECT_FALSE(t->started()) << c.name;
        EXPECT_FALSE(GlobalValue::s_data_robot.handGuiding) << c.name;
        expectDrivesReleased(c.name);
        // Left set, the protective stop would already be active during the start of the next
        // case's task.
        GlobalValue::s_safety_stop2 = false;
    }
}

TEST_F(MoveTeachTaskTest, AbortIsNotActedOn) {
    auto t = runningTask();
    t->setTaskStateCommand(TSC_Abort);
    // A stop changes the requested mode within one cycle. After five cycles with an abort the task
    // still requests hand guiding and keeps running.
    for (int i = 0; i < 5; ++i) t->run(nullptr);
    EXPECT_FALSE(t->isEnded());
    EXPECT_EQ(State::Running, t->getTaskState());
    EXPECT_EQ(MotionController::kJointHandTeach, controller.requestedMode.load());
}

TEST_F(MoveTeachTaskTest, SafetyStopsZeroAndOneEndAtOnceAndReleaseTheDrives) {
    struct Case {
        const char* name;
        // Points at the global flag itself, so that the loop can raise and clear a different one
        // in each case.
        std::atomic<bool>* flag;
        bool ends;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"stop 0", &GlobalValue::s_safety_stop0, true, "Safety stop 0 is active"},
        {"stop 1", &GlobalValue::s_safety_stop1, true, "Safety stop 1 is active"},
        {"zero-force stop does not count", &GlobalValue::s_safety_zfstop, false, ""},
    };
    for (const Case& c : cases) {
        // Reset before the task starts, so the count covers its whole life. The zero expected in
        // the last case therefore also shows that preparing and running do not initialise the
        // controller.
        controller.inits = 0;
        auto t = runningTask();
        *c.flag = true;
        // One run has to be enough. activeMode is still hand guiding here, so unlike a stop
        // command these two stops do not wait for position control.
        t->run(nullptr);
        EXPECT_EQ(c.ends, t->isEnded()) << c.name;
        if (c.ends) {
            EXPECT_EQ(State::Error, t->getTaskState()) << c.name;
            EXPECT_EQ(c.reason, t->getErrorCode()) << c.name;
            EXPECT_FALSE(t->started()) << c.name;
            EXPECT_EQ(MotionController::kPositionControl, controller.requestedMode.load()) << c.name;
            EXPECT_FALSE(GlobalValue::s_data_robot.handGuiding) << c.name;
            // Ending this way also initialises the controller, exactly once.
            EXPECT_EQ(1, controller.inits) << c.name;
            expectDrivesReleased(c.name);
        } else {
            EXPECT_EQ(State::Running, t->getTaskState()) << c.name;
            EXPECT_EQ(0, controller.inits) << c.name;
        }
        *c.flag = false;
    }
}

TEST_F(MoveTeachTaskTest, RunningAndWaitingCyclesAllocateNothing) {
    // Built before counting starts, which leaves the task's construction and its preparing cycle
    // out of the count.
    auto t = runningTask();
    brix::test::ThreadAllocScope scope;
    for (int i = 0; i < 20; ++i) t->run(nullptr);
    // From here the count covers the five waiting cycles and, once activeMode changes, the final
    // cycle that releases the drives.
    t->setTaskStateCommand(TSC_Stop);
    for (int i = 0; i < 5; ++i) t->run(nullptr);
    controller.activeMode = MotionController::kPositionControl;
    t->run(nullptr);
    EXPECT_EQ(0u, scope.count());
    EXPECT_EQ(State::Finished, t->getTaskState());
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
