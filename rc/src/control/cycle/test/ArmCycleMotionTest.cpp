// The set-point hand-over of the arm cycle: the controller's point of the
// tick into the live state, suppressed by the stops and by streaming, the
// path operations and their failures, the planner status in the capture
// record, the flange-sensor re-zeroing period, and whole ticks that
// allocate nothing with a move running or with no controller at all.
#include <gtest/gtest.h>

#include <deque>
#include <functional>

#include "AllocCounter.h"
#include "ArmCycleFixture.h"
#include "MoveControlDouble.h"
#include "control/base/test/ErrorListDrain.h"
#include "control/model/ForceSensor.h"
#include "control/motion/CoordinateControl6.h"
#include "control/motion/ForceControl6.h"
#include "control/motion/PathTrackControl.h"
#include "control/motion/CoordinateQControl.h"
#include "control/task/frame/ConvTask.h"
#include "control/task/force/ForceControlTasks.h"
#include "control/task/frame/QConvTasks.h"
#include "control/task/seam/SeamTrackLinks.h"
#include "control/task/seam/SeamTrackTasks.h"
#include "kdl/Solver6.h"

namespace rc::control::cycletest {
namespace {

// The controller's fast side: each call hands out the next point of a
// straight joint ramp.
class FakeMove : public MoveControlDouble {
public:
    int executeFast(PlanResult& point) override {
        ++fastCalls;
        for (int j = 0; j < 6; ++j) {
            point.motion.joint_pos[j] = 0.1 * (j + 1) + 0.001 * fastCalls;
            point.motion.joint_vel[j] = 0.25;
            point.motion.joint_acc[j] = -0.5;
            point.motion.flange_pos[j] = 0.01 * j;
            point.motion.base_frame[j] = 0.02 * j;
        }
        point.motion.eaxis_states[1].pos[2] = 0.7;
        point.motion.eaxis_states[2].vel[0] = -0.2;
        point.motion.virtual_eaxis_states[4].pos[0] = -0.3;
        point.exec_state = 2;
        point.blend_stage = 1;
        point.passed_length = 12.5;
        point.remain_length = 7.5;
        point.passed_time = 0.25;
        point.remain_time = 0.75;
        point.blend_cancel = true;
        point.interp_point_index = 7;
        return 0;
    }
    int executeOp(const PlanResult&) override {
        ++opCalls;
        return opResult;
    }
    int config() override {
        ++configs;
        return 0;
    }

    int fastCalls = 0;
    int opCalls = 0;
    int opResult = 0;
    int configs = 0;
};

class HandOverTest : public ArmOnBusTest {
protected:
    void SetUp() override {
        ArmOnBusTest::SetUp();
        GlobalValue::s_move_control = &move;
    }
    FakeMove move;
};

TEST_F(HandOverTest, TheControllersPointBecomesTheCommandOfTheTick) {
    arm.moveControlFastCycle();
    ASSERT_EQ(move.fastCalls, 1);
    for (std::size_t j = 0; j < 6; ++j) {
        EXPECT_DOUBLE_EQ(state.commandPosition[j], 0.1 * static_cast<double>(j + 1) + 0.001);
        EXPECT_EQ(state.commandVelocity[j], 0.25);
        EXPECT_EQ(state.commandAcceleration[j], -0.5);
        EXPECT_DOUBLE_EQ(state.cartCommandPose[j], 0.01 * static_cast<double>(j));
        EXPECT_DOUBLE_EQ(state.baseFrame[j], 0.02 * static_cast<double>(j));
    }
    EXPECT_EQ(state.eaxisCommandPosition[3 * 1 + 2], 0.7);  // scheme 1, axis 2
    EXPECT_EQ(state.eaxisCommandVelocity[3 * 2 + 0], -0.2);
    EXPECT_EQ(state.virtualEaxisCommandPosition[4], -0.3);
    EXPECT_TRUE(state.vibrationControlFinished);
    EXPECT_EQ(arm.planResult.passed_length, 12.5);
    EXPECT_EQ(move.opCalls, 1);
    // Scripts ask whether the arm blends from the tick's set-point.
    EXPECT_EQ(GlobalValue::s_plan_progress.blend_stage.load(), 1);
    GlobalValue::s_plan_progress.blend_stage.store(0);
}

TEST_F(HandOverTest, SeamSamplesAreTakenOneATickOnlyWhileATrackedMoveRuns) {
    auto tracker = std::make_unique<PathTrackControl>(&model, &state, ArmCycle::kCycleTime);
    GlobalValue::s_path_track_control = tracker.get();
    struct Unregister {
        ~Unregister() {
            GlobalValue::s_path_track_control = nullptr;
            GlobalValue::s_robot_control_mode = 0;
        }
    } unregister;
    v::tpl::PathTrackParam laser;
    laser.trackType = v::tpl::TRACK_LASER;
    laser.lateralOn = true;
    move.setPathTrackParams(laser);
    const std::array<double, 7> seam{0.002, -0.001, 0.0005, 0.0, 0.0, 0.0, 40.0};  // m, rad, ms
    const std::array<double, 7> empty{0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 44.0};
    struct Case {
        const char* name;
        bool tracking, executing, stop1;
        int controlMode;
        const std::array<double, 7>* record;
        int taken, stored;
    } const cases[] = {
        {"a tracked move runs", true, true, false, 0, &seam, 1, 1},
        {"tracking off", false, true, false, 0, &seam, 0, 0},
        {"no move task executing", true, false, false, 0, &seam, 0, 0},
        {"category 1 stop", true, true, true, 0, &seam, 0, 0},
        {"streaming", true, true, false, 1, &seam, 0, 0},
        {"an empty record is taken and dropped", true, true, false, 0, &empty, 1, 0},
    };
    std::array<double, 7> drained{};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        while (GlobalValue::s_path_search_data.dequeue(drained)) {
        }
        move.switchPathTrack(c.tracking);
        (void)tracker->execute(arm.planResult.motion);  // takes the handed parameters
        move.move_task_executing = c.executing;
        GlobalValue::s_safety_stop1 = c.stop1;
        GlobalValue::s_robot_control_mode = c.controlMode;
        ASSERT_TRUE(GlobalValue::s_path_search_data.enqueue(std::array<double, 7>(*c.record)));
        ASSERT_TRUE(GlobalValue::s_path_search_data.enqueue(std::array<double, 7>(*c.record)));
        const std::size_t before = tracker->laserPointCount();
        arm.moveControlFastCycle();
        int left = 0;
        while (GlobalValue::s_path_search_data.dequeue(drained)) ++left;
        EXPECT_EQ(left, 2 - c.taken);
        EXPECT_EQ(tracker->laserPointCount() - before, static_cast<std::size_t>(c.stored));
        if (c.stored > 0) {
            // In mm and deg, with the stamp as sent.
            EXPECT_NEAR(tracker->latestSample().values[0], 2.0, 1e-12);
            EXPECT_NEAR(tracker->latestSample().values[1], -1.0, 1e-12);
            EXPECT_NEAR(tracker->latestSample().values[2], 0.5, 1e-12);
            EXPECT_EQ(tracker->latestSample().stamp, 40.0);
        }
    }
}

TEST_F(HandOverTest, StopsAndStreamingLeaveTheCommandsToOthers) {
    struct Case {
        const char* name;
        bool stop0, stop1, zfstop;
        int controlMode;
        bool resetAsked;  // a stream has ended, the slow cycle not yet reset the controller
        bool rebaseAsked;  // a torque mode's stop has ended, the slow cycle not yet re-based the planner
        bool handedOver;
    } const cases[] = {
        {"category 0", true, false, false, 0, false, false, false},
        {"category 1", false, true, false, 0, false, false, false},
        {"zero force", false, false, true, 0, false, false, false},
        {"streaming", false, false, false, 1, false, false, false},
        {"a stream's reset not yet taken", false, false, false, 0, true, false, false},
        {"a re-base not yet taken", false, false, false, 0, false, true, false},
        {"planner in control", false, false, false, 0, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        move.fastCalls = move.opCalls = 0;
        GlobalValue::s_safety_stop0 = c.stop0;
        GlobalValue::s_safety_stop1 = c.stop1;
        GlobalValue::s_safety_zfstop = c.zfstop;
        GlobalValue::s_robot_control_mode = c.controlMode;
        if (c.resetAsked) move.requestReset();
        if (c.rebaseAsked) move.requestConfig();
        state.commandPosition[0] = -5.0;
        state.vibrationControlFinished = false;
        arm.moveControlFastCycle();
        EXPECT_EQ(move.fastCalls, c.handedOver ? 1 : 0);
        EXPECT_EQ(move.opCalls, c.handedOver ? 1 : 0);
        EXPECT_EQ(state.commandPosition[0] != -5.0, c.handedOver);
        EXPECT_TRUE(state.vibrationControlFinished);  // refreshed in every case
        move.takeResetRequest();
    }
    GlobalValue::s_robot_control_mode = 0;
}

TEST_F(HandOverTest, PathOperationsRunOnlyAfterRecoveryAndTheirFailureStopsTheArm) {
    struct Case {
        const char* name;
        bool recoveryFinished;
        int opResult;
        bool opRuns;
        bool stop1;
    } const cases[] = {
        {"operations succeed", true, 0, true, false},
        {"an operation fails", true, 3, true, true},
        {"recovery pending", false, 3, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearStops();
        GlobalValue::s_safety_stop1_finish = true;
        GlobalValue::s_move_recovery_finish = c.recoveryFinished;
        move.opCalls = 0;
        move.opResult = c.opResult;
        state.commandPosition[2] = -5.0;
        arm.moveControlFastCycle();
        EXPECT_EQ(move.opCalls, c.opRuns ? 1 : 0);
        EXPECT_EQ(GlobalValue::s_safety_stop1.load(), c.stop1);
        EXPECT_EQ(GlobalValue::s_safety_stop1_finish.load(), !c.stop1);
        EXPECT_NE(state.commandPosition[2], -5.0);  // handed over all the same
    }
    GlobalValue::s_move_recovery_finish = true;
}

TEST_F(HandOverTest, TheCaptureRecordGetsThePlannerStatusOnlyWithAClientAndNoPendingRecovery) {
    struct Case {
        const char* name;
        int client;
        bool recoveryFinished;
        bool written;
    } const cases[] = {
        {"client, recovery done", 1, true, true},
        {"no client", 0, true, false},
        {"client, recovery pending", 1, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InfoData& capture = DataCapture::s_datacapture;
        capture.passedLength = -1.0;
        capture.execState = -1.0f;
        capture.interpPointIndex = -1.0f;
        capture.blendCancelled = 0;
        TCPServerState::port2010connected = c.client;
        GlobalValue::s_move_recovery_finish = c.recoveryFinished;
        arm.moveControlFastCycle();
        if (c.written) {
            EXPECT_EQ(capture.execState, 2.0f);
            EXPECT_EQ(capture.blendStage, 1.0f);
            EXPECT_EQ(capture.passedLength, 12.5);
            EXPECT_EQ(capture.remainLength, 7.5);
            EXPECT_EQ(capture.passedTime, 0.25);
            EXPECT_EQ(capture.remainTime, 0.75);
            EXPECT_EQ(capture.blendCancelled, 1);
            EXPECT_EQ(capture.interpPointIndex, 7.0f);
        } else {
            EXPECT_EQ(capture.passedLength, -1.0);
            EXPECT_EQ(capture.execState, -1.0f);
        }
    }
    GlobalValue::s_move_recovery_finish = true;
}

TEST_F(HandOverTest, WithoutAControllerNothingIsHandedOver) {
    GlobalValue::s_move_control = nullptr;
    state.commandPosition[0] = -5.0;
    state.vibrationControlFinished = false;
    arm.moveControlFastCycle();
    EXPECT_EQ(state.commandPosition[0], -5.0);
    EXPECT_FALSE(state.vibrationControlFinished);
}

// The category-0 reaction writes the set-points itself while the drives have
// power, and asks the slow cycle to re-synchronise the controller with them
// on each such tick (never doing it on this thread, beside a planning step).
TEST_F(HandOverTest, CategoryZeroReSynchronisesTheControllerOnlyWhileTheDrivesHavePower) {
    struct Case {
        const char* name;
        int robot;
        int configs;
    } const cases[] = {
        {"powered off", 4, 0},
        {"disabled", 5, 3},
        {"enabled", 6, 3},
    };
    constexpr int kTicks = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearStops();
        arm.safetyStop();  // no request: the edge detectors start low
        GlobalValue::s_state_robot = c.robot;
        move.configs = 0;
        const std::uint32_t asked = move.config_requests.asked.load();
        GlobalValue::s_safety_stop0 = true;
        for (int tick = 0; tick < kTicks; ++tick) arm.safetyStop();
        EXPECT_EQ(static_cast<int>(move.config_requests.asked.load() - asked), c.configs);
        EXPECT_EQ(move.configs, 0) << "re-synchronised on the arm cycle's thread";
        move.takeResetRequest();
    }
    clearStops();
    GlobalValue::s_servo_error_isolation = false;
}

// A one-minute period: 60 s are exceeded by the 15001st qualifying tick.
TEST_F(HandOverTest, FlangeSensorZeroingPeriodCountsOnlyQualifyingTicks) {
    model.sensor_reset_time = 1;
    GlobalValue::s_state_robot = 6;
    GlobalValue::s_data_robot.forceControlActive = false;
    for (int tick = 1; tick <= 15000; ++tick) arm.forceControlFastCycle();
    EXPECT_NEAR(arm.sensorZeroTimer, 60.0, 1e-6);
    arm.forceControlFastCycle();
    EXPECT_EQ(arm.sensorZeroTimer, 0.0);

    struct Case {
        const char* name;
        bool forceControl;
        int robot;
        int period;
    } const breaks[] = {
        {"force control active", true, 6, 1},
        {"robot not enabled", false, 5, 1},
        {"zeroing switched off", false, 6, 0},
    };
    for (const Case& c : breaks) {
        SCOPED_TRACE(c.name);
        model.sensor_reset_time = 1;
        GlobalValue::s_state_robot = 6;
        GlobalValue::s_data_robot.forceControlActive = false;
        for (int tick = 0; tick < 100; ++tick) arm.forceControlFastCycle();
        EXPECT_NEAR(arm.sensorZeroTimer, 0.4, 1e-9);
        GlobalValue::s_data_robot.forceControlActive = c.forceControl;
        GlobalValue::s_state_robot = c.robot;
        model.sensor_reset_time = c.period;
        arm.forceControlFastCycle();
        EXPECT_EQ(arm.sensorZeroTimer, 0.0);
    }
    GlobalValue::s_data_robot.forceControlActive = false;
}

// When the period has passed with the flange sensor live, the sensor is
// re-zeroed so that it reads the force-teach load's flange wrench (the
// reference flange force of the tick) in its own frame. The sensor sits
// 5 cm out along the flange's z, turned 90 degrees about it: a flange
// wrench (f, m) reads f_s = R^T f, m_s = R^T (m - p x f) there, worked out
// by hand below.
TEST_F(HandOverTest, FlangeSensorZeroingMovesTheSensorOntoTheTeachLoadInItsFrame) {
    ForceSensor sensor(ArmCycle::kCycleTime);
    GlobalValue::s_end_force_sensor_ = &sensor;
    RobotModel::CoordinateRecord frames;
    frames.endSensorCoordinate = {0.0, 0.0, 0.05, 0.0, 0.0, v::mbl::PI / 2.0};
    model.coordinate.publish(frames);
    state.refFlangeForce = {1.0, 2.0, 3.0, 0.1, 0.2, 0.3};
    model.sensor_reset_time = 1;
    GlobalValue::s_state_robot = 6;
    GlobalValue::s_data_robot.forceControlActive = false;

    struct Case {
        const char* name;
        bool connected;
        std::array<double, 6> reads;
    } const cases[] = {
        {"sensor not live: left alone", false, {0, 0, 0, 0, 0, 0}},
        // p x f = (-0.1, 0.05, 0), m - p x f = (0.2, 0.15, 0.3); R^T turns
        // (x, y, z) into (y, -x, z).
        {"sensor live: the teach load in its frame", true, {2.0, -1.0, 3.0, 0.15, -0.2, 0.3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GlobalValue::s_data_robot.endForceSensorConnected = c.connected;
        for (int tick = 1; tick <= 15000; ++tick) arm.forceControlFastCycle();
        const v::mbl::Vector6 before = sensor.getForceValue();
        for (int i = 0; i < 6; ++i) EXPECT_EQ(before[i], 0.0) << "nothing before the period has passed, " << i;
        arm.forceControlFastCycle();
        const v::mbl::Vector6 now = sensor.getForceValue();
        for (int i = 0; i < 6; ++i) EXPECT_NEAR(now[i], c.reads[static_cast<std::size_t>(i)], 1e-12) << i;
    }
    GlobalValue::s_data_robot.endForceSensorConnected = false;
    GlobalValue::s_end_force_sensor_ = nullptr;
    model.coordinate.publish({});
}

// Force control runs in its step: execute while a force-controlled move runs,
// the pause ramp otherwise, nothing while force control is off or a stop is
// requested; a failure requests a category-1 stop.
class CountingForceControl : public ForceControl6 {
public:
    using ForceControl6::ForceControl6;
    int resolveForceControl() override {
        ++resolves;
        return ForceControl6::resolveForceControl();
    }
    int pauseForceControl() override {
        ++pauses;
        return pauseResult != 0 ? pauseResult : ForceControl6::pauseForceControl();
    }
    int resolves = 0;
    int pauses = 0;
    int pauseResult = 0;
};

class ForceStepTest : public HandOverTest {
protected:
    void SetUp() override {
        HandOverTest::SetUp();
        ASSERT_TRUE(arm.initParam());
        GlobalValue::s_move_control = nullptr;
        // A posture clear of every singularity, commanded at rest.
        const double deg[6] = {10, -80, 70, -60, -90, 20};
        v::kdl::Solver6 solver(*model.chain, ArmCycle::kCycleTime);
        v::mbl::Vector6 q, pose;
        for (int j = 0; j < 6; ++j) {
            q[j] = deg[j];
            state.commandPosition[static_cast<std::size_t>(j)] = deg[j] * v::mbl::PI / 180.0;
        }
        ASSERT_EQ(solver.fk(q, pose), 0);
        for (std::size_t c = 0; c < 6; ++c) {
            state.cartCommandPose[c] = c < 3 ? pose[static_cast<int>(c)] / 1000.0 : pose[static_cast<int>(c)] * v::mbl::PI / 180.0;
        }
        state.flangePose = state.cartCommandPose;
        force = std::make_unique<CountingForceControl>(&model, &state);
        ForceControl::ForceControlParams p;
        p.direction[2] = 1;
        p.refFt[2] = 5.0;
        p.mass.fill(1.0);
        p.damp.fill(1.0);
        p.velUpper.fill(0.01);
        p.velLower.fill(-0.01);
        force->setForceControlParam(p);
        force->requestInit();
        GlobalValue::s_force_control = force.get();
    }
    void TearDown() override {
        GlobalValue::s_force_control = nullptr;
        GlobalValue::s_data_robot.forceControlActive = false;
        GlobalValue::s_moving_with_force_control = false;
        test::drainErrors();
        HandOverTest::TearDown();
    }
    std::unique_ptr<CountingForceControl> force;
};

TEST_F(ForceStepTest, TheStepRunsTheLawOrThePauseOnlyWhileForceControlIsActive) {
    struct Case {
        const char* name;
        bool active, moving;
        std::atomic<bool>* stop;
        int resolves, pauses;
    } const cases[] = {
        {"force-controlled move", true, true, nullptr, 1, 0},
        {"active without a move: pause", true, false, nullptr, 0, 1},
        {"inactive", false, true, nullptr, 0, 0},
        {"category-0 stop", true, true, &GlobalValue::s_safety_stop0, 0, 0},
        {"category-1 stop", true, false, &GlobalValue::s_safety_stop1, 0, 0},
        {"zero-force stop", true, true, &GlobalValue::s_safety_zfstop, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        force->resolves = force->pauses = 0;
        GlobalValue::s_data_robot.forceControlActive = c.active;
        GlobalValue::s_moving_with_force_control = c.moving;
        if (c.stop) *c.stop = true;
        arm.forceControlFastCycle();
        EXPECT_EQ(force->resolves, c.resolves);
        EXPECT_EQ(force->pauses, c.pauses);
        if (!c.stop) { EXPECT_FALSE(GlobalValue::s_safety_stop1.load()); }
        clearStops();
    }
}

TEST_F(ForceStepTest, AFailureRequestsACategoryOneStop) {
    GlobalValue::s_data_robot.forceControlActive = true;
    GlobalValue::s_moving_with_force_control = false;
    GlobalValue::s_safety_stop1_finish = true;
    force->pauseResult = 0x100006;
    arm.forceControlFastCycle();
    EXPECT_TRUE(GlobalValue::s_safety_stop1.load());
    EXPECT_FALSE(GlobalValue::s_safety_stop1_finish.load());
}

TEST_F(ForceStepTest, WholeTicksWithForceControlAllocateNothingAndReachTheDrives) {
    enableDrives();
    GlobalValue::s_data_robot.forceControlActive = true;
    GlobalValue::s_moving_with_force_control = true;
    arm.executeOneCycle();  // first tick outside the count
    {
        brix::test::ThreadAllocScope scope;
        for (int i = 0; i < 200; ++i) arm.executeOneCycle();
        EXPECT_EQ(scope.count(), 0u);
    }
    EXPECT_FALSE(GlobalValue::s_safety_stop1.load());
    EXPECT_GT(force->resolves, 200);
    // The correction (pressing away from the missing contact) reached the
    // joint offsets, and the drives got command plus offset.
    double moved = 0.0;
    for (std::size_t j = 0; j < 6; ++j) moved += std::fabs(state.offsetPosition[j]);
    EXPECT_GT(moved, 1e-4);
    GlobalValue::s_moving_with_force_control = false;
    for (int i = 0; i < 200 && !force->isStopFinished(); ++i) arm.executeOneCycle();
    EXPECT_TRUE(force->isStopFinished()) << "the pause brought the correction to rest";
}

// Conveyor tracking runs in its step only while the conveyor flag is up and
// no category-0, category-1 or zero-force stop is in force; a failure
// requests a category-1 stop; a stop's rising edge folds the offsets.
class CountingCoordinateControl : public CoordinateControl6 {
public:
    using CoordinateControl6::CoordinateControl6;
    int conveyorExecute() override {
        ++steps;
        return result;
    }
    int reset() override {
        ++resets;
        return CoordinateControl6::reset();
    }
    int steps = 0;
    int resets = 0;
    int result = 0;
};

class ConveyorStepTest : public HandOverTest {
protected:
    void SetUp() override {
        HandOverTest::SetUp();
        GlobalValue::s_move_control = nullptr;
        coord = std::make_unique<CountingCoordinateControl>(&model, &state, ArmCycle::kCycleTime);
        coord->configParam().enabled = 1;
        GlobalValue::s_coord_control = coord.get();
    }
    void TearDown() override {
        GlobalValue::s_coord_control = nullptr;
        GlobalValue::s_data_robot.conveyorTrackingActive = false;
        HandOverTest::TearDown();
    }
    std::unique_ptr<CountingCoordinateControl> coord;
};

TEST_F(ConveyorStepTest, TheStepRunsOnlyWhileTheFlagIsUpAndNoStopIsInForce) {
    struct Case {
        const char* name;
        bool flag;
        std::atomic<bool>* stop;
        int steps;
    } const cases[] = {
        {"tracking", true, nullptr, 1},
        {"flag down", false, nullptr, 0},
        {"category-0 stop", true, &GlobalValue::s_safety_stop0, 0},
        {"category-1 stop", true, &GlobalValue::s_safety_stop1, 0},
        {"zero-force stop", true, &GlobalValue::s_safety_zfstop, 0},
        {"category-2 stop", true, &GlobalValue::s_safety_stop2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        coord->steps = 0;
        GlobalValue::s_data_robot.conveyorTrackingActive = c.flag;
        if (c.stop) *c.stop = true;
        arm.coordinateControlFastCycle();
        EXPECT_EQ(coord->steps, c.steps);
        EXPECT_FALSE(GlobalValue::s_safety_stop1.load() && c.stop != &GlobalValue::s_safety_stop1);
        clearStops();
    }
}

TEST_F(ConveyorStepTest, AFailureRequestsACategoryOneStopWhoseEdgeFoldsTheOffsets) {
    GlobalValue::s_data_robot.conveyorTrackingActive = true;
    GlobalValue::s_safety_stop1_finish = true;
    coord->result = 0x40000;
    arm.coordinateControlFastCycle();
    EXPECT_TRUE(GlobalValue::s_safety_stop1.load());
    EXPECT_FALSE(GlobalValue::s_safety_stop1_finish.load());
    state.offsetPosition[0] = 0.01;
    const double commanded = state.commandPosition[0];
    arm.safetyStop();
    EXPECT_EQ(coord->resets, 1);
    EXPECT_DOUBLE_EQ(state.commandPosition[0], commanded + 0.01);
    EXPECT_EQ(state.offsetPosition[0], 0.0);
}

// The end of conveyor tracking against the motion controller's ring, with
// arm ticks interleaved where the threads can meet: the ring still holds set-
// points planned before the end (where tracking began), which the slow side's
// planning step keeps topping up until the ring is rebuilt from the folded
// commands. Whatever tick lands between the fold and the rebuild, the drives'
// target (command plus offset) stays where tracking took the arm.
class ConveyorFoldRing : public MoveControlDouble {
public:
    explicit ConveyorFoldRing(RobotState& s) : live(s) {}
    int executeFast(PlanResult& point) override {
        if (ring.empty()) return 0;
        point = ring.front();
        ring.pop_front();
        return 0;
    }
    // As the controller's re-synchronisation: emptied, rebuilt from the
    // commands, refilled.
    int config() override {
        ring.clear();
        for (std::size_t j = 0; j < RobotState::kJointSlots; ++j)
            planned.motion.joint_pos[static_cast<int>(j)] = live.commandPosition[j];
        for (int c = 0; c < 6; ++c) planned.motion.flange_pos[c] = live.cartCommandPose[static_cast<std::size_t>(c)];
        topUp();
        return 0;
    }
    // The idle planning step of the slow side.
    void topUp() {
        while (ring.size() < kConveyorFoldLookAhead) ring.push_back(planned);
    }
    static constexpr std::size_t kConveyorFoldLookAhead = 3;
    RobotState& live;
    PlanResult planned;
    std::deque<PlanResult> ring;
};

// A force controller whose pause leaves the correction where the test put
// it (the law itself is not what these cases look at).
class HeldForceControl : public ForceControl6 {
public:
    using ForceControl6::ForceControl6;
    int pauseForceControl() override { return 0; }
};

class ConveyorFoldTest : public ArmOnBusTest {
protected:
    // Both conveyor tasks' ports as the start-up wires them, with an arm
    // tick run beside the slow side at every point where the threads can
    // meet.
    class InterleavingPort : public ConveyorTrackPort, public QConveyorPort {
    public:
        InterleavingPort(ConveyorFoldTest& t, CommandFold& f) : test(t), fold(f) {}
        void requestFold() override {
            fold.request();
            besideTick();
        }
        bool completeFold() override {
            besideTick();
            return settleFold(fold, [this] {
                besideTick();  // between the fold and the rebuild
                test.ring.config();
            });
        }
        bool foldOutstanding() const override { return fold.current() != CommandFold::kIdle; }
        void listen(const std::shared_ptr<Task>& task) override { task->setTaskState(test.shown); }
        void besideTick() {
            if (test.interleave) test.tick();
        }
        // The starts as the start-up's ports make them: the controllers'
        // inits, then the post of the fold of what offsets they find.
        int configure(const ConveyorConfigParam& c, std::string*) override {
            test.coord->configParam() = c;
            const int r = test.coord->init();
            if (r == 0) fold.request();
            besideTick();
            return r;
        }
        int startTracking(const QueueTrackSetup& setup, std::string*) override {
            const int r = test.queue->startTracking(setup);
            if (r == 0) fold.request();
            besideTick();
            return r;
        }
        // The rest of the two ports: accepted, nothing behind them.
        bool configure(int, const ConveyorQConfigParam&, std::string*) override { return true; }
        void setIkErrorOption(bool) override {}
        bool dropObj(std::int32_t, std::int32_t, std::string*) override { return true; }
        bool checkPopObj(std::int32_t) override { return false; }
        std::array<double, 6> teachPose(std::int32_t, std::int32_t, const std::array<double, 6>&,
                                        const std::array<double, 6>& pose) override {
            return pose;
        }
        ConveyorFoldTest& test;
        CommandFold& fold;
    };
    // The force tasks' port the same way; the stored records are not looked at.
    class InterleavingForcePort : public ForceControlPort {
    public:
        InterleavingForcePort(ConveyorFoldTest& t, CommandFold& f) : test(t), fold(f) {}
        void restartControl() override {
            fold.request();
            if (test.interleave) test.tick();
        }
        bool restartDone() override {
            if (test.interleave) test.tick();
            if (!fold.folded()) return false;
            if (test.interleave) test.tick();  // between the fold and the rebuild
            test.ring.config();
            fold.release();
            return true;
        }
        bool pauseDone() const override { return true; }
        void storeParameters(const ForceParameterSet&) override {}
        ForceParameterSet storedParameters() const override { return {}; }
        void activateStoredParameters() override {}
        void setToolSetting(const ForceToolSetting&) override {}
        void setMoveCorrectionCommand(const std::array<double, 6>&) override {}
        ConveyorFoldTest& test;
        CommandFold& fold;
    };

    // The seam tasks' target the same way, over the ring and the tracker.
    class InterleavingSeamTarget : public SeamTrackTarget {
    public:
        InterleavingSeamTarget(ConveyorFoldTest& t, PathTrackControl& tr) : test(t), track(tr) {}
        void setPathTrackParams(const v::tpl::PathTrackParam& p) override { test.ring.setPathTrackParams(p); }
        void switchPathTrack(bool on) override { test.ring.switchPathTrack(on); }
        void sendTrackerCommand(SeamTrackCommand command) override {
            v::tpl::CmdInputParams cmd;
            cmd.cmd = static_cast<std::int32_t>(command);
            track.setCurTrajCmd(cmd);
        }
        void resetTracker() override {
            track.commandFold().request();
            besideTick();
        }
        bool trackerResetDone() override {
            besideTick();
            return track.commandFold().current() != CommandFold::kRequested;
        }
        void clearTrackerPositions() override { track.clearTrackPosList(); }
        void resynchronise() override {
            besideTick();  // between the fold and the rebuild
            test.ring.config();
            track.commandFold().release();
        }
        void besideTick() {
            if (test.interleave) test.tick();
        }
        ConveyorFoldTest& test;
        PathTrackControl& track;
    };

    void SetUp() override {
        ArmOnBusTest::SetUp();
        ASSERT_TRUE(arm.initParam());
        enableDrives();
        tracker = std::make_unique<PathTrackControl>(&model, &state, ArmCycle::kCycleTime);
        seamTarget = std::make_unique<InterleavingSeamTarget>(*this, *tracker);
        GlobalValue::s_path_track_control = tracker.get();
        SeamTrackLinks::setTarget(seamTarget.get());
        coord = std::make_unique<CountingCoordinateControl>(&model, &state, ArmCycle::kCycleTime);
        coord->configParam().enabled = 1;
        queue = std::make_unique<CoordinateQControl>(&model, &state, ArmCycle::kCycleTime);
        force = std::make_unique<HeldForceControl>(&model, &state);
        encoderPort = std::make_unique<InterleavingPort>(*this, coord->commandFold());
        queuePort = std::make_unique<InterleavingPort>(*this, queue->commandFold());
        forcePort = std::make_unique<InterleavingForcePort>(*this, force->restartFold());
        GlobalValue::s_coord_control = coord.get();
        GlobalValue::s_coord_q_control = queue.get();
        GlobalValue::s_force_control = force.get();
        ForceControlLinks::setPort(forcePort.get());
        GlobalValue::s_move_control = &ring;
        ConveyorTrackLinks::setPort(encoderPort.get());
        QConveyorLinks::setPort(queuePort.get());
        for (std::size_t j = 0; j < 6; ++j) state.commandPosition[j] = kConveyorFoldStart[j];
        state.cartCommandPose = kConveyorFoldFlange;
        ring.config();
        tick();
    }
    void TearDown() override {
        ConveyorTrackLinks::setPort(nullptr);
        QConveyorLinks::setPort(nullptr);
        ForceControlLinks::setPort(nullptr);
        SeamTrackLinks::setTarget(nullptr);
        GlobalValue::s_path_track_control = nullptr;
        GlobalValue::s_path_track = false;
        GlobalValue::s_coord_control = nullptr;
        GlobalValue::s_coord_q_control = nullptr;
        GlobalValue::s_force_control = nullptr;
        GlobalValue::s_data_robot.conveyorTrackingActive = false;
        GlobalValue::s_data_robot.queueConveyorTrackingActive = false;
        GlobalValue::s_data_robot.forceControlActive = false;
        GlobalValue::s_data_robot.endForceSensorConnected = false;
        ArmOnBusTest::TearDown();
    }
    // One 4 ms tick beside the slow side, which keeps the ring topped up: the
    // steps of the tick that fold, hand over and correct (the seam tracker's
    // own step is left out: its first-tick start is process-wide and
    // belongs to the frame test).
    void tick() {
        ring.topUp();
        arm.takeOffsetFolds();
        arm.busSignalInProcess();
        arm.moveControlFastCycle();
        arm.coordinateControlFastCycle();
        arm.coordinateQControlFastCycle();
        arm.forceControlFastCycle();
        arm.busSignalOutProcess();
        for (std::size_t j = 0; j < 6; ++j) target[j].push_back(state.commandPosition[j] + state.offsetPosition[j]);
    }
    // Every tick since `target` was cleared drove the arm where the
    // correction had carried it, and the offsets are folded into the
    // commands: the joints by kConveyorFoldOffset, the flange by
    // kConveyorFoldTravel along x.
    void expectTheArmStaysWhereTheCorrectionTookIt() {
        for (std::size_t j = 0; j < 6; ++j) {
            SCOPED_TRACE(j);
            const double carried = kConveyorFoldStart[j] + kConveyorFoldOffset[j];
            ASSERT_FALSE(target[j].empty());
            for (std::size_t k = 0; k < target[j].size(); ++k) ASSERT_NEAR(target[j][k], carried, 1e-12) << "tick " << k;
            EXPECT_NEAR(state.commandPosition[j], carried, 1e-12) << "folded into the commands";
            EXPECT_EQ(state.offsetPosition[j], 0.0);
        }
        EXPECT_NEAR(state.cartCommandPose[0], kConveyorFoldFlange[0] + kConveyorFoldTravel, 1e-12);
        EXPECT_NEAR(state.cartCommandPose[1], kConveyorFoldFlange[1], 1e-12);
        EXPECT_NEAR(state.cartCommandPose[2], kConveyorFoldFlange[2], 1e-12);
        EXPECT_EQ(state.cartOffsetPose, (std::array<double, 6>{}));
    }

    // An encoder conveyor task of a straight belt standing still: a type
    // the tracker's init takes.
    static std::shared_ptr<ConvTask> lineConveyorTask() {
        auto conv = std::make_shared<ConvTask>();
        conv->conv_type = 1;
        return conv;
    }
    // A tracking task of either kind (the queue conveyor's on conveyor 1),
    // and that kind's tracking flag.
    static std::shared_ptr<Task> trackingTask(bool queueKind) {
        if (!queueKind) return lineConveyorTask();
        auto q = std::make_shared<QConvTask>();
        q->conv_index = 1;
        return q;
    }
    static bool trackingFlag(bool queueKind) {
        return queueKind ? GlobalValue::s_data_robot.queueConveyorTrackingActive
                         : GlobalValue::s_data_robot.conveyorTrackingActive;
    }
    // Both kinds, for the cases that run each.
    struct TrackingKind {
        const char* name;
        bool queue;
    };
    static constexpr TrackingKind kTrackingKinds[] = {
        {"encoder conveyor", false},
        {"queue conveyor", true},
    };
    // The arm at the start, its ring rebuilt from there and one tick run;
    // the trackers show tracking, and the slow side and the arm cycle take
    // turns only where a case runs them.
    void atTheStart() {
        for (std::size_t j = 0; j < 6; ++j) state.commandPosition[j] = kConveyorFoldStart[j];
        state.cartCommandPose = kConveyorFoldFlange;
        interleave = false;
        shown = Task::Interrupt;
        ring.config();
        tick();
    }

    // The task's runs beside ticks, until it has ended (its end's fold
    // takes a few; five at most).
    void runToItsEnd(Task& task) {
        for (int run = 0; run < 5 && !task.isEnded(); ++run) {
            task.run(nullptr);
            tick();
        }
    }

    static constexpr std::array<double, 6> kConveyorFoldStart{0.2, -1.3, 1.1, -0.9, -1.5, 0.4};  // rad
    static constexpr std::array<double, 6> kConveyorFoldFlange{0.45, -0.12, 0.31, 0.0, 0.0, 0.0};  // m, rad
    // What tracking added: joint offsets, and the flange carried 113 mm
    // along x of an unrotated flange.
    static constexpr std::array<double, 6> kConveyorFoldOffset{0.05, -0.03, 0.02, 0.01, -0.04, 0.06};
    static constexpr double kConveyorFoldTravel = 0.113;  // m

    ConveyorFoldRing ring{state};
    std::unique_ptr<CountingCoordinateControl> coord;
    std::unique_ptr<CoordinateQControl> queue;
    std::unique_ptr<InterleavingPort> encoderPort;
    std::unique_ptr<InterleavingPort> queuePort;
    std::unique_ptr<HeldForceControl> force;
    std::unique_ptr<InterleavingForcePort> forcePort;
    std::unique_ptr<PathTrackControl> tracker;
    std::unique_ptr<InterleavingSeamTarget> seamTarget;
    Task::StateTask shown = Task::Interrupt;
    bool interleave = false;
    std::array<std::vector<double>, 6> target;
};

TEST_F(ConveyorFoldTest, TheArmStaysWhereTrackingTookItWhateverTickLandsBetweenFoldAndRebuild) {
    enum class FoldKind { kEncoder, kQueue, kForce, kSeam };
    struct ConveyorFoldCase {
        const char* name;
        FoldKind kind;
        Task::StateTask ended;  // what the controller reports at the end
    } const cases[] = {
        {"encoder conveyor finished", FoldKind::kEncoder, Task::Finished},
        {"encoder conveyor's error", FoldKind::kEncoder, Task::Error},
        {"queue conveyor finished", FoldKind::kQueue, Task::Finished},
        {"queue conveyor's error", FoldKind::kQueue, Task::Error},
        {"force control stopped", FoldKind::kForce, Task::Finished},
        {"force control's sensor lost", FoldKind::kForce, Task::Error},
        {"seam tracking stopped", FoldKind::kSeam, Task::Finished},
    };
    for (const ConveyorFoldCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (std::size_t j = 0; j < 6; ++j) state.commandPosition[j] = kConveyorFoldStart[j];
        state.cartCommandPose = kConveyorFoldFlange;
        interleave = false;
        shown = Task::Interrupt;
        ring.config();
        tick();  // the arm's set-point from the fresh ring, not the last case's
        // The force sensor as the force task sees it (each tick writes the
        // flag from the bus, which has no sensor here).
        bool sensorOn = true;
        auto runTask = [&sensorOn](Task& t) {
            GlobalValue::s_data_robot.endForceSensorConnected = sensorOn;
            t.run(nullptr);
        };

        std::shared_ptr<Task> task;
        std::function<bool()> flag = [] { return GlobalValue::s_data_robot.conveyorTrackingActive; };
        if (c.kind == FoldKind::kQueue) {
            auto q = std::make_shared<QConvTask>();
            q->conv_index = 1;
            task = q;
            flag = [] { return GlobalValue::s_data_robot.queueConveyorTrackingActive; };
        } else if (c.kind == FoldKind::kForce) {
            task = std::make_shared<EnableForceControlTask>();
            flag = [] { return GlobalValue::s_data_robot.forceControlActive; };
        } else if (c.kind == FoldKind::kSeam) {
            GlobalValue::s_path_track = true;  // as the script sets it with the task
            task = std::make_shared<EnableLaserTrackTask>();
            flag = [] { return GlobalValue::s_path_track.load(); };
        } else {
            task = lineConveyorTask();
        }
        // The start, and a run after a tick (the force mode's restart is
        // taken then).
        runTask(*task);
        tick();
        runTask(*task);
        ASSERT_TRUE(flag());
        ASSERT_FALSE(task->isEnded());
        for (auto& t : target) t.clear();
        // The correction has carried the arm: the controller's offsets.
        for (std::size_t j = 0; j < 6; ++j) state.offsetPosition[j] = kConveyorFoldOffset[j];
        state.cartOffsetPose = {kConveyorFoldTravel, 0.0, 0.0, 0.0, 0.0, 0.0};
        for (int i = 0; i < 5; ++i) tick();

        shown = c.ended;
        if (c.kind == FoldKind::kForce && c.ended == Task::Finished) task->setTaskStateCommand(TSC_Stop);
        if (c.kind == FoldKind::kForce && c.ended == Task::Error) sensorOn = false;
        if (c.kind == FoldKind::kSeam) task->setTaskStateCommand(TSC_Stop);
        interleave = true;
        // The seam task holds its tracker stopped for ten runs first.
        for (int run = 0; run < 20 && !task->isEnded(); ++run) {
            runTask(*task);
            tick();
        }
        ASSERT_TRUE(task->isEnded());
        EXPECT_EQ(task->getTaskState(), c.ended);
        interleave = false;
        for (int i = 0; i < 10; ++i) tick();

        expectTheArmStaysWhereTheCorrectionTookIt();
        EXPECT_FALSE(flag());
        EXPECT_EQ(coord->commandFold().current(), CommandFold::kIdle) << "the hold let go";
        EXPECT_EQ(queue->commandFold().current(), CommandFold::kIdle);
        EXPECT_EQ(force->restartFold().current(), CommandFold::kIdle);
        EXPECT_EQ(tracker->commandFold().current(), CommandFold::kIdle);
        test::drainErrors();
    }
}

// A tracking task's end lowers its flag before the arm cycle folds; a task
// of the kind that starts in the same slow pass, before that fold, is
// refused: its controller's init would take the offsets into the commands
// from the slow side, and the fold would then hold a set-point without them.
TEST_F(ConveyorFoldTest, ATaskStartingBeforeTheLastOnesFoldIsRefusedAndTheArmStaysWhereTrackingTookIt) {
    for (const TrackingKind& c : kTrackingKinds) {
        SCOPED_TRACE(c.name);
        atTheStart();
        auto make = [&c] { return trackingTask(c.queue); };
        auto flag = [&c] { return trackingFlag(c.queue); };
        const std::shared_ptr<Task> first = make();
        first->run(nullptr);
        tick();
        first->run(nullptr);
        ASSERT_TRUE(flag());
        for (std::size_t j = 0; j < 6; ++j) state.offsetPosition[j] = kConveyorFoldOffset[j];
        state.cartOffsetPose = {kConveyorFoldTravel, 0.0, 0.0, 0.0, 0.0, 0.0};
        for (int i = 0; i < 5; ++i) tick();
        for (auto& t : target) t.clear();

        shown = Task::Finished;
        first->run(nullptr);
        ASSERT_FALSE(first->isEnded()) << "the fold is still to come";
        ASSERT_FALSE(flag());
        const std::shared_ptr<Task> second = make();
        second->run(nullptr);
        EXPECT_TRUE(second->isEnded());
        EXPECT_EQ(second->getTaskState(), Task::Error);
        EXPECT_FALSE(second->getErrorCode().empty()) << "the reason is given";
        for (int run = 0; run < 5 && !(first->isEnded() && second->isEnded()); ++run) {
            tick();
            first->run(nullptr);
            second->run(nullptr);
        }
        ASSERT_TRUE(first->isEnded());
        EXPECT_EQ(first->getTaskState(), Task::Finished);
        for (int i = 0; i < 10; ++i) tick();

        expectTheArmStaysWhereTheCorrectionTookIt();
        EXPECT_FALSE(flag());
        EXPECT_EQ(coord->commandFold().current(), CommandFold::kIdle) << "the hold let go";
        EXPECT_EQ(queue->commandFold().current(), CommandFold::kIdle);
        test::drainErrors();
    }
}

// The two trackers write the same offsets of the robot state, and a fold of
// either takes both: a task of the one kind that starts while the other kind
// tracks, or waits for its end's fold, is refused with the reason, its
// tracker left unstarted, and the other kind's tracking and its end go on
// as without it.
TEST_F(ConveyorFoldTest, ATaskOfTheOtherKindStartingWhileOneTracksIsRefusedAndTheArmStaysWhereTrackingTookIt) {
    struct OtherKindCase {
        const char* name;
        bool firstQueue;  // the kind that tracks first
        bool duringFold;  // the other starts once the first's end waits for its fold
    } const cases[] = {
        {"queue start while the encoder conveyor tracks", false, false},
        {"encoder start while the queue conveyor tracks", true, false},
        {"queue start before the encoder conveyor's end is folded", false, true},
        {"encoder start before the queue conveyor's end is folded", true, true},
    };
    for (const OtherKindCase& c : cases) {
        SCOPED_TRACE(c.name);
        atTheStart();
        const auto make = trackingTask;
        const auto flag = trackingFlag;
        const CommandFold& otherFold = c.firstQueue ? coord->commandFold() : queue->commandFold();
        const std::shared_ptr<Task> first = make(c.firstQueue);
        first->run(nullptr);
        tick();
        first->run(nullptr);
        ASSERT_TRUE(flag(c.firstQueue));
        for (std::size_t j = 0; j < 6; ++j) state.offsetPosition[j] = kConveyorFoldOffset[j];
        state.cartOffsetPose = {kConveyorFoldTravel, 0.0, 0.0, 0.0, 0.0, 0.0};
        for (int i = 0; i < 5; ++i) tick();
        for (auto& t : target) t.clear();

        if (c.duringFold) {
            shown = Task::Finished;
            first->run(nullptr);
            ASSERT_FALSE(first->isEnded()) << "the fold is still to come";
            ASSERT_FALSE(flag(c.firstQueue));
        }
        const std::shared_ptr<Task> second = make(!c.firstQueue);
        second->run(nullptr);
        EXPECT_TRUE(second->isEnded());
        EXPECT_EQ(second->getTaskState(), Task::Error);
        EXPECT_EQ(second->getErrorCode(), "conveyor tracking is already active");
        EXPECT_FALSE(flag(!c.firstQueue)) << "the other tracker is not stepped";
        EXPECT_EQ(otherFold.current(), CommandFold::kIdle) << "nor its start's fold posted";
        if (!c.duringFold) {
            tick();
            first->run(nullptr);
            EXPECT_FALSE(first->isEnded()) << "the first tracks on";
            EXPECT_TRUE(flag(c.firstQueue));
            shown = Task::Finished;
        }
        runToItsEnd(*first);
        ASSERT_TRUE(first->isEnded());
        EXPECT_EQ(first->getTaskState(), Task::Finished);
        for (int i = 0; i < 10; ++i) tick();

        expectTheArmStaysWhereTheCorrectionTookIt();
        EXPECT_FALSE(flag(c.firstQueue));
        EXPECT_EQ(coord->commandFold().current(), CommandFold::kIdle) << "the hold let go";
        EXPECT_EQ(queue->commandFold().current(), CommandFold::kIdle);
        test::drainErrors();
    }
}

// A start's fold that finds nothing to fold is settled by the arm cycle at
// once, but the task raises its tracking flag only on its next run: a start
// of either kind in between is refused with the reason, and the first
// tracks on and ends as without it. (The settled fold went idle at once,
// so that start found the trackers free and both tracked.)
TEST_F(ConveyorFoldTest, AStartBetweenAnotherStartsSettledFoldAndItsFlagIsRefused) {
    struct PairCase {
        const char* name;
        bool firstQueue, secondQueue;
    } const cases[] = {
        {"two encoder conveyor starts", false, false},
        {"two queue conveyor starts", true, true},
        {"a queue start after an encoder start", false, true},
        {"an encoder start after a queue start", true, false},
    };
    for (const PairCase& c : cases) {
        SCOPED_TRACE(c.name);
        atTheStart();
        const std::shared_ptr<Task> first = trackingTask(c.firstQueue);
        first->run(nullptr);
        ASSERT_FALSE(trackingFlag(c.firstQueue)) << "the flag waits for the start's fold";
        tick();  // nothing to fold
        const std::shared_ptr<Task> second = trackingTask(c.secondQueue);
        second->run(nullptr);
        EXPECT_TRUE(second->isEnded());
        EXPECT_EQ(second->getTaskState(), Task::Error);
        EXPECT_EQ(second->getErrorCode(), "conveyor tracking is already active");

        first->run(nullptr);
        EXPECT_FALSE(first->isEnded()) << "the first tracks";
        EXPECT_TRUE(trackingFlag(c.firstQueue));
        if (c.firstQueue != c.secondQueue) { EXPECT_FALSE(trackingFlag(c.secondQueue)); }
        shown = Task::Finished;
        runToItsEnd(*first);
        ASSERT_TRUE(first->isEnded());
        EXPECT_EQ(first->getTaskState(), Task::Finished);
        EXPECT_FALSE(trackingFlag(c.firstQueue));
        EXPECT_EQ(coord->commandFold().current(), CommandFold::kIdle) << "no fold left outstanding";
        EXPECT_EQ(queue->commandFold().current(), CommandFold::kIdle);
        test::drainErrors();
    }
}

// A tracking task that starts beside a correction held in the offsets
// (force control at rest holds its corrected pose) leaves their fold to the
// arm cycle: the drives' target stays where the correction put it, whatever
// tick lands beside the start, and tracking goes on from the folded
// commands, the hold let go. (Folded by the start's init on the slow side,
// the commands were rewritten beside the arm cycle's own write of them, and
// the next tick's set-point, planned before, dropped the correction.)
TEST_F(ConveyorFoldTest, AStartLeavesTheFoldOfTheOffsetsItFindsToTheArmCycle) {
    for (const TrackingKind& c : kTrackingKinds) {
        SCOPED_TRACE(c.name);
        for (std::size_t j = 0; j < 6; ++j) state.commandPosition[j] = kConveyorFoldStart[j];
        state.cartCommandPose = kConveyorFoldFlange;
        interleave = false;
        shown = Task::Interrupt;
        ring.config();
        tick();
        auto flag = [&c] {
            return c.queue ? GlobalValue::s_data_robot.queueConveyorTrackingActive
                           : GlobalValue::s_data_robot.conveyorTrackingActive;
        };
        const CommandFold& fold = c.queue ? queue->commandFold() : coord->commandFold();
        GlobalValue::s_data_robot.forceControlActive = true;
        for (std::size_t j = 0; j < 6; ++j) state.offsetPosition[j] = kConveyorFoldOffset[j];
        state.cartOffsetPose = {kConveyorFoldTravel, 0.0, 0.0, 0.0, 0.0, 0.0};
        for (int i = 0; i < 3; ++i) tick();
        for (auto& t : target) t.clear();

        std::shared_ptr<Task> task;
        if (c.queue) {
            auto q = std::make_shared<QConvTask>();
            q->conv_index = 1;
            task = q;
        } else {
            task = lineConveyorTask();
        }
        interleave = true;
        for (int run = 0; run < 5 && !(flag() && fold.current() == CommandFold::kIdle); ++run) {
            task->run(nullptr);
            tick();
        }
        interleave = false;
        ASSERT_TRUE(flag());
        ASSERT_FALSE(task->isEnded()) << task->getErrorCode();
        EXPECT_EQ(fold.current(), CommandFold::kIdle) << "the hold let go";
        for (int i = 0; i < 5; ++i) tick();

        expectTheArmStaysWhereTheCorrectionTookIt();

        GlobalValue::s_data_robot.forceControlActive = false;
        shown = Task::Finished;
        for (int run = 0; run < 5 && !task->isEnded(); ++run) {
            task->run(nullptr);
            tick();
        }
        ASSERT_TRUE(task->isEnded());
        EXPECT_EQ(task->getTaskState(), Task::Finished);
        EXPECT_FALSE(flag());
        EXPECT_EQ(fold.current(), CommandFold::kIdle);
        test::drainErrors();
    }
}

// The hold lasts from the fold to the rebuild only: ring points reach the
// commands before and after it. The fold's tick allocates nothing.
TEST_F(ConveyorFoldTest, OnlyTheTicksBetweenFoldAndRebuildKeepTheHeldSetPoint) {
    constexpr std::size_t kFull = ConveyorFoldRing::kConveyorFoldLookAhead;
    const double carried = kConveyorFoldStart[0] + kConveyorFoldOffset[0];
    // Each tick tops the ring up first, so a tick that takes a point leaves
    // one cell free.
    ASSERT_EQ(ring.ring.size(), kFull - 1) << "the set-up's tick took one";
    for (std::size_t j = 0; j < 6; ++j) state.offsetPosition[j] = kConveyorFoldOffset[j];
    state.cartOffsetPose = {kConveyorFoldTravel, 0.0, 0.0, 0.0, 0.0, 0.02};
    coord->commandFold().request();
    ring.topUp();
    GlobalValue::s_path_track_control = nullptr;  // its first-tick start belongs to the frame test
    {
        brix::test::ThreadAllocScope scope;
        arm.executeOneCycle();
        EXPECT_EQ(scope.count(), 0u);
    }
    GlobalValue::s_path_track_control = tracker.get();
    EXPECT_EQ(coord->commandFold().current(), CommandFold::kFolded);
    EXPECT_DOUBLE_EQ(state.commandPosition[0], carried);
    EXPECT_DOUBLE_EQ(arm.planResult.motion.joint_pos[0], carried) << "the held set-point folded too";
    ring.planned.motion.joint_pos[0] = 9.0;  // a stale point the hold must not take
    ring.ring.clear();
    for (int i = 0; i < 3; ++i) tick();
    EXPECT_EQ(ring.ring.size(), kFull) << "no point taken while held";
    EXPECT_DOUBLE_EQ(state.commandPosition[0], carried);
    ring.config();
    coord->commandFold().release();
    tick();
    EXPECT_EQ(ring.ring.size(), kFull - 1) << "taken again after the rebuild";
    EXPECT_DOUBLE_EQ(state.commandPosition[0], carried);
    ring.planned.motion.joint_pos[0] = 0.7;
    ring.ring.clear();
    tick();
    EXPECT_DOUBLE_EQ(state.commandPosition[0], 0.7) << "the ring's points reach the commands again";
}

// The drives follow position set-points only in cyclic synchronous position
// (CiA 402 mode 8). With no motion controller linked to choose the modes,
// every served arm joint is commanded that mode, whatever its drive reports.
// (A linked controller is not registered here: the controllers' first-tick
// flag is process-wide and belongs to the frame test.)
TEST_F(HandOverTest, WithoutAMotionControllerEveryArmDriveIsCommandedPositionMode) {
    constexpr std::int8_t kPositionMode = 8;  // CiA 402 cyclic synchronous position
    constexpr std::int8_t kTorqueMode = 10;   // CiA 402 cyclic synchronous torque
    struct Case {
        const char* name;
        std::int8_t reported;  // the mode every drive reports
    } const cases[] = {
        {"power-up mode", 0},
        {"left in torque mode", kTorqueMode},
        {"already in position mode", kPositionMode},
    };
    ASSERT_TRUE(arm.initParam());
    enableDrives();
    ASSERT_EQ(CycleLinks::s_motion_controller.load(), nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state.motionModeCommand.fill(0);
        for (auto& d : drives) d->in.actualMode = c.reported;
        arm.executeOneCycle();
        for (std::size_t j = 0; j < 6; ++j) EXPECT_EQ(drives[j]->out.targetMode, kPositionMode) << "joint " << j + 1;
        // Slots past the arm's joints are no drive of the arm.
        for (std::size_t j = 6; j < RobotState::kJointSlots; ++j) EXPECT_EQ(state.motionModeCommand[j], 0) << j;
    }
}

TEST_F(HandOverTest, WholeTicksAllocateNothingWithAMoveRunningOrWithoutController) {
    ASSERT_TRUE(arm.initParam());
    enableDrives();
    RTT::InputPort<DataBlock> reader("info");
    ASSERT_TRUE(reader.connectTo(&arm.getRobotInfoPort()));
    TCPServerState::port2010connected = 1;
    GlobalValue::s_servo_pdo_voltage_temperature = true;
    arm.executeOneCycle();  // first tick outside the count
    struct Case {
        const char* name;
        MoveControlNew* controller;
    } const cases[] = {
        {"move running", &move},
        {"no controller", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GlobalValue::s_move_control = c.controller;
        const int before = move.fastCalls;
        brix::test::ThreadAllocScope scope;
        for (std::uint64_t i = 0; i < DataCapture::kQueueCells + 20; ++i) arm.executeOneCycle();
        EXPECT_EQ(scope.count(), 0u);
        EXPECT_EQ(move.fastCalls > before, c.controller != nullptr);
    }
    // The drives received the last set-point of the running move.
    EXPECT_NE(drives[0]->out.targetPos, 0);
}

}  // namespace
}  // namespace rc::control::cycletest
