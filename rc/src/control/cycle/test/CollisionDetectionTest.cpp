// The collision front end and the arm cycle's collision step, tick by tick,
// on the six-axis arm of the fixture: what the detector is handed (torques,
// thresholds by mode and configuration, the commanded motion that arms it,
// the contact torque of force control), when it runs, what it latches, and
// the reaction and report the arm cycle raises once per detection.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "AllocCounter.h"
#include "ArmCycleFixture.h"
#include "control/base/LanguageTable.h"
#include "control/base/RCError.h"
#include "control/base/test/ErrorListDrain.h"
#include "control/cycle/CollisionInterface.h"

namespace rc::control::cycletest {
namespace {

constexpr std::uint32_t kCollisionCode = (161u << 16) | 4u;
constexpr double kRated = 50.0;  // N m, the first joint's rating in these tests
constexpr int kProgramTaskRunning = 5;

// The level factor written out: min(5, 7.5 / L + 0.5).
double factorOf(double level) { return std::min(5.0, 7.5 / level + 0.5); }

class CollisionArm : public TestArm {
public:
    using TestArm::TestArm;
    using ArmCycle::collisionDetectInit;
    using ArmCycle::collisionDetection;
    using ArmCycle::collisionInterface;
};

// A motion controller in a mode the test chooses.
class ModeStep : public FastControlStep {
public:
    void init() override {}
    void execute() override {}
    int activeMode() const override { return mode; }
    int mode = 0;
};

using rc::control::test::drainErrors;

class CollisionTest : public ArmOnBusTest {
protected:
    void SetUp() override {
        ArmOnBusTest::SetUp();
        model.joints[0].ratedTorque = kRated;
        savedScale[0] = GlobalValue::s_collision_th_scale[0];
        savedScale[1] = GlobalValue::s_collision_th_scale[1];
        GlobalValue::s_collision_th_scale[0] = 1.0;
        GlobalValue::s_collision_th_scale[1] = 1.0;
        GlobalValue::s_collision_level = 15;  // factor 1
        GlobalValue::s_data_robot.operationMode = 1;
        GlobalValue::s_data_robot.simulation = false;
        GlobalValue::s_data_robot.forceControlActive = false;
        GlobalValue::s_data_robot.baseForceSensorConnected = false;
        GlobalValue::s_data_robot.endForceSensorConnected = false;
        collisionArm.setRobotModelAndRobotState(&model, &state);
        ASSERT_TRUE(collisionArm.initParam());
        ASSERT_NE(collisionArm.collisionInterface, nullptr);
        drainErrors();
    }
    void TearDown() override {
        GlobalValue::s_collision_th_scale[0] = savedScale[0];
        GlobalValue::s_collision_th_scale[1] = savedScale[1];
        GlobalValue::s_collision_level = 0;
        GlobalValue::s_state_program = 0;
        GlobalValue::s_data_robot.operationMode = 0;
        GlobalValue::s_data_robot.forceControlActive = false;
        GlobalValue::s_data_robot.baseForceSensorConnected = false;
        GlobalValue::s_data_robot.endForceSensorConnected = false;
        drainErrors();
        ArmOnBusTest::TearDown();
    }
    // The detector reset (no program), then the latch set on axis as the
    // front end leaves it; the next step reports it.
    void latchAsTheFrontEndLeavesIt(int axis) {
        collisionArm.collisionDetectInit = true;
        state.collisionDetected = false;
        GlobalValue::s_state_program = 0;
        collisionArm.collisionDetection();
        state.collisionDetected = true;
        state.collisionAxis = axis;
    }
    // Joint j (0-based) commanded at `degPerS`, all others still.
    void command(std::size_t j, double degPerS) {
        state.commandVelocity.fill(0.0);
        state.offsetVelocity.fill(0.0);
        state.commandVelocity[j] = degPerS / 57.29577951308232;
    }
    // Expected torque above the measured one by r on joint j.
    void residual(std::size_t j, double r) {
        state.dynamicTorque[j] = 3.0 + r;
        state.jointTorque[j] = 3.0;
    }
    CollisionInterface& front() { return *collisionArm.collisionInterface; }

    CollisionArm collisionArm{nullptr};
    double savedScale[2] = {1.0, 0.6};
};

TEST_F(CollisionTest, JointThresholdsComeFromTheRatingTheConfigurationAndTheModeScale) {
    struct Case {
        const char* name;
        double configured;  // joint_collision_th of joint 2
        int mode;           // operation mode
        double manualScale, autoScale;
        unsigned level;
        double expected;  // N m, factor x threshold / scale
    };
    const Case cases[] = {
        {"configured factor 2, auto, scale 1", 2.0, 1, 1.0, 1.0, 15, 2.0 * kRated / 10.0},
        {"not configured: one tenth of the rating", 0.0, 1, 1.0, 1.0, 15, kRated / 10.0},
        {"auto scale 0.6", 1.0, 1, 1.0, 0.6, 15, kRated / 10.0 / 0.6},
        {"remote counts as auto", 1.0, 2, 1.0, 0.5, 15, kRated / 10.0 / 0.5},
        {"manual scale 0.8", 1.0, 0, 0.8, 0.6, 15, kRated / 10.0 / 0.8},
        {"unset scale counts as 1", 1.0, 0, 0.0, 0.6, 15, kRated / 10.0},
        {"level 3 triples", 1.0, 1, 1.0, 1.0, 3, 3.0 * kRated / 10.0},
        {"level 1 is capped at five", 1.0, 1, 1.0, 1.0, 1, factorOf(1.0) * kRated / 10.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model.motionPara.collision_para.joint_collision_th.fill(1.0);
        model.motionPara.collision_para.joint_collision_th[1] = c.configured;
        GlobalValue::s_data_robot.operationMode = c.mode;
        GlobalValue::s_collision_th_scale[0] = c.manualScale;
        GlobalValue::s_collision_th_scale[1] = c.autoScale;
        GlobalValue::s_collision_level = static_cast<int>(c.level);
        front().init();
        command(1, 10.0);
        residual(1, 0.0);
        front().execute();
        EXPECT_NEAR(front().detector().jointChannel(1).threshold, c.expected, 1e-12);
    }
}

TEST_F(CollisionTest, DetectionRunsOnlyWhileTheArmIsCommandedToMove) {
    // 100 N m of residual on joint 3 trips within a few ticks when the
    // detector runs (threshold 5 N m); at rest it is reset every tick.
    struct Case {
        const char* name;
        double degPerS;
        bool trips;
    };
    const Case cases[] = {
        {"moving", 5.0, true},
        {"moving backwards", -5.0, true},
        {"just above the standstill band", 0.00011, true},
        {"within the standstill band", 0.00009, false},
        {"still", 0.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        front().init();
        front().reset();
        command(2, c.degPerS);
        residual(2, 100.0);
        for (int k = 0; k < 10; ++k) front().execute();
        EXPECT_EQ(state.collisionDetected, c.trips);
        EXPECT_EQ(state.collisionAxis, c.trips ? 3 : 0);
    }
}

TEST_F(CollisionTest, OffsetVelocityAloneArmsTheDetector) {
    front().init();
    state.commandVelocity.fill(0.0);
    state.offsetVelocity.fill(0.0);
    state.offsetVelocity[0] = 1.0;  // rad/s
    residual(4, 100.0);
    for (int k = 0; k < 10; ++k) front().execute();
    EXPECT_TRUE(state.collisionDetected);
    EXPECT_EQ(state.collisionAxis, 5);
}

TEST_F(CollisionTest, LevelZeroLeavesResultAndLatchAlone) {
    front().init();
    command(0, 10.0);
    residual(0, 100.0);
    for (int k = 0; k < 10; ++k) front().execute();
    ASSERT_TRUE(front().lastResult().collided);
    const double slow = front().detector().jointChannel(0).slowOutput;

    GlobalValue::s_collision_level = 0;
    state.collisionDetected = false;  // cleared elsewhere
    residual(0, 0.0);
    for (int k = 0; k < 10; ++k) front().execute();
    EXPECT_TRUE(front().lastResult().collided);
    EXPECT_FALSE(state.collisionDetected);
    EXPECT_EQ(front().detector().jointChannel(0).slowOutput, slow) << "the detector was stepped";
}

TEST_F(CollisionTest, OnlyTheRisingEdgeLatchesAndResetClearsTheLatch) {
    front().init();
    command(0, 10.0);
    residual(1, 100.0);
    for (int k = 0; k < 10 && !state.collisionDetected; ++k) front().execute();
    ASSERT_TRUE(state.collisionDetected);
    EXPECT_EQ(state.collisionAxis, 2);

    // Cleared by someone else while the detection continues: no new latch
    // without a new edge.
    state.collisionDetected = false;
    state.collisionAxis = 0;
    front().execute();
    ASSERT_TRUE(front().lastResult().collided);
    EXPECT_FALSE(state.collisionDetected);

    // A new edge after a quiet tick latches again, with the new source.
    residual(1, 0.0);
    front().init();
    front().execute();
    ASSERT_FALSE(front().lastResult().collided);
    residual(3, 100.0);
    for (int k = 0; k < 10 && !state.collisionDetected; ++k) front().execute();
    EXPECT_TRUE(state.collisionDetected);
    EXPECT_EQ(state.collisionAxis, 4);

    front().reset();
    EXPECT_FALSE(state.collisionDetected);
    EXPECT_EQ(state.collisionAxis, 0);
    EXPECT_FALSE(front().detector().getResult().collided);
}

TEST_F(CollisionTest, ACollisionOnTheFirstStepAfterAResetOrInitLatches) {
    // A residual of 200 N m against 5 N m trips the slow path on the first
    // step of fresh filters (1 - e^(-2 pi 4 T) of it is about 19 N m), so
    // two detections follow each other without a quiet step between.
    struct Case {
        const char* name;
        bool viaInit;
    };
    const Case cases[] = {{"after reset", false}, {"after init", true}};
    command(0, 10.0);
    residual(0, 200.0);
    front().init();
    front().execute();
    ASSERT_TRUE(state.collisionDetected);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.viaInit) {
            state.collisionDetected = false;
            front().init();
        } else {
            front().reset();
        }
        ASSERT_FALSE(state.collisionDetected);
        front().execute();
        EXPECT_TRUE(state.collisionDetected);
        EXPECT_EQ(state.collisionAxis, 1);
    }
}

TEST_F(CollisionTest, WrenchChannelsFollowTheSensorsAndForceControl) {
    // Flange sensor 40 N away from the model along x: 40 N against the
    // default 25 N (no end_collision_th configured) trips the tool channel
    // unless force control runs, which switches both channels off.
    struct Case {
        const char* name;
        bool endSensor;
        bool baseSensor;
        bool forceControl;
        int axis;
    };
    const Case cases[] = {
        {"flange sensor connected", true, false, false, 20},
        {"flange sensor not connected", false, false, false, 0},
        {"force control switches the channel off", true, false, true, 0},
        {"base sensor connected", false, true, false, 10},
        {"force control switches the base off", false, true, true, 0},
    };
    model.motionPara.collision_para.end_collision_th = {0.0, 0.0};
    model.motionPara.collision_para.base_collision_th = {25.0, 25.0};
    // Under force control the flange wrench loads the joints; their
    // thresholds are kept out of the way here.
    model.motionPara.collision_para.joint_collision_th.fill(1000.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GlobalValue::s_data_robot.endForceSensorConnected = c.endSensor;
        GlobalValue::s_data_robot.baseForceSensorConnected = c.baseSensor;
        GlobalValue::s_data_robot.forceControlActive = c.forceControl;
        front().init();
        front().reset();
        command(0, 10.0);
        state.endForceSensorValue = {40.0, 0, 0, 0, 0, 0};
        state.refFlangeForce = {0, 0, 0, 0, 0, 0};
        // A base moment of 3 x 4 (norm 5) x 20 = 100 N m held: the 1 Hz path
        // passes 25 N m within a second.
        state.baseForceSensorValue = {0, 0, 0, 60.0, 80.0, 0};
        state.refBaseForce = {0, 0, 0, 0, 0, 0};
        for (int k = 0; k < 300 && !state.collisionDetected; ++k) front().execute();
        EXPECT_EQ(state.collisionAxis, c.axis);
        EXPECT_EQ(state.collisionDetected, c.axis != 0);
    }
    state.endForceSensorValue.fill(0.0);
    state.baseForceSensorValue.fill(0.0);
}

TEST_F(CollisionTest, ForceControlAddsTheContactTorqueOfTheFlangeWrench) {
    // Joint 1 turns about the base z axis, so a moment Mz at the flange
    // (about the base z axis) loads it by Mz, whatever the pose. The
    // expected torque is then model - Mz: with Mz = -40 N m and the model
    // torque equal to the measured one the residual is +40 N m.
    GlobalValue::s_data_robot.forceControlActive = true;
    for (std::size_t j = 0; j < 6; ++j) state.jointPosition[j] = 0.3 * static_cast<double>(j + 1);
    state.endForceSensorValue = {0, 0, 0, 0, 0, -40.0};
    state.refFlangeForce.fill(0.0);
    front().init();
    command(0, 10.0);
    residual(0, 0.0);
    front().execute();
    EXPECT_NEAR(front().detector().jointChannel(0).residual, 40.0, 1e-9);

    // Without force control the wrench does not enter.
    GlobalValue::s_data_robot.forceControlActive = false;
    front().init();
    front().execute();
    EXPECT_NEAR(front().detector().jointChannel(0).residual, 0.0, 1e-12);
    state.endForceSensorValue.fill(0.0);
}

// ---------------------------------------------------------------- the arm cycle's step

TEST_F(CollisionTest, ReactionAndReportFollowTheConfiguredReaction) {
    struct Case {
        const char* name;
        int reaction;
        std::atomic<bool>* stop;
        std::atomic<bool>* finish;
        bool popup;
    };
    const Case cases[] = {
        {"category-2 stop", 0, &GlobalValue::s_safety_stop2, &GlobalValue::s_safety_stop2_finish, false},
        {"category-1 stop", 1, &GlobalValue::s_safety_stop1, &GlobalValue::s_safety_stop1_finish, true},
        {"zero-force stop", 2, &GlobalValue::s_safety_zfstop, &GlobalValue::s_safety_zfstop_finish, false},
        {"unknown reaction: category-2 stop", 7, &GlobalValue::s_safety_stop2, &GlobalValue::s_safety_stop2_finish,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearStops();
        c.finish->store(true);
        GlobalValue::s_collision_reaction = c.reaction;
        GlobalValue::s_state_program = kProgramTaskRunning;
        state.collisionDetected = false;
        collisionArm.collisionDetectInit = false;
        collisionArm.collisionDetection();  // initialises
        command(2, 10.0);
        residual(2, 100.0);
        int ticks = 0;
        while (!state.collisionDetected && ticks < 20) {
            collisionArm.collisionDetection();
            ++ticks;
        }
        ASSERT_TRUE(state.collisionDetected);
        EXPECT_TRUE(c.stop->load());
        EXPECT_FALSE(c.finish->load());
        EXPECT_FALSE(collisionArm.collisionDetectInit) << "initialised again on the next tick";
        const std::vector<RCError> errors = drainErrors();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].code, kCollisionCode);
        EXPECT_STREQ(errors[0].detail, "Safety collision reaction triggered - Joint 3 encountered a collision");
        EXPECT_EQ(errors[0].getWindow(), c.popup);
        EXPECT_TRUE(errors[0].getTarFolder());

        // Latched without auto reset: the detector is left alone (after its
        // one re-initialisation) and nothing is reported again.
        for (int k = 0; k < 20; ++k) collisionArm.collisionDetection();
        EXPECT_TRUE(state.collisionDetected);
        EXPECT_TRUE(drainErrors().empty());
        residual(2, 0.0);
    }
}

TEST_F(CollisionTest, BaseAndToolDetailsNameTheirPlace) {
    struct Case {
        const char* name;
        int axis;
        const char* detail;
    };
    const Case cases[] = {
        {"base", 10, "Safety collision reaction triggered - Robot base encountered a collision"},
        {"tool", 20, "Safety collision reaction triggered - Robot tool encountered a collision"},
        {"unknown place", 15, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        latchAsTheFrontEndLeavesIt(c.axis);
        collisionArm.collisionDetection();
        const std::vector<RCError> errors = drainErrors();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_STREQ(errors[0].detail, c.detail);
        state.collisionDetected = false;
        state.collisionAxis = 0;
        collisionArm.collisionDetection();
    }
}

TEST_F(CollisionTest, AReportingTickAllocatesNothingAndKeepsItsTexts) {
    struct Case {
        const char* name;
        int axis;
        bool translated;
        const char* message;
        const char* detail;
    };
    const Case cases[] = {
        {"joint", 3, false, "Robot collision detected",
         "Safety collision reaction triggered - Joint 3 encountered a collision"},
        {"base", 10, false, "Robot collision detected",
         "Safety collision reaction triggered - Robot base encountered a collision"},
        {"joint translated", 3, true, "Kollision erkannt", "Kollisionsreaktion: Gelenk 3 kollidierte"},
        {"tool translated", 20, true, "Kollision erkannt", "Kollisionsreaktion: Werkzeug kollidierte"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LanguageTable::clear();
        if (c.translated) {
            LanguageTable::set("Robot collision detected", "Kollision erkannt");
            LanguageTable::set("Safety collision reaction triggered -", "Kollisionsreaktion:");
            LanguageTable::set("Joint", "Gelenk");
            LanguageTable::set("Robot tool", "Werkzeug");
            LanguageTable::set("encountered a collision", "kollidierte");
        }
        latchAsTheFrontEndLeavesIt(c.axis);
        {
            brix::test::ThreadAllocScope scope;
            collisionArm.collisionDetection();
            EXPECT_EQ(scope.count(), 0u);
        }
        const std::vector<RCError> errors = drainErrors();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_STREQ(errors[0].message, c.message);
        EXPECT_STREQ(errors[0].detail, c.detail);
        state.collisionDetected = false;
        state.collisionAxis = 0;
        collisionArm.collisionDetection();
        clearStops();
    }
    LanguageTable::clear();
}

TEST_F(CollisionTest, DetectorRunsOnlyForARunningProgramInPositionControlOutOfSimulation) {
    ModeStep motion;
    struct Case {
        const char* name;
        int program;
        bool simulation;
        int mode;
        bool trips;
    };
    const Case cases[] = {
        {"task running", 5, false, 0, true},
        {"program running", 2, false, 0, true},
        {"program paused", 3, false, 0, false},
        {"no program", 0, false, 0, false},
        {"simulation", 5, true, 0, false},
        {"special control mode", 5, false, 5, false},
    };
    CycleLinks::s_motion_controller = &motion;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearStops();
        GlobalValue::s_state_program = c.program;
        GlobalValue::s_data_robot.simulation = c.simulation;
        motion.mode = c.mode;
        state.collisionDetected = false;
        collisionArm.collisionDetectInit = false;
        command(0, 10.0);
        residual(0, 100.0);
        for (int k = 0; k < 20; ++k) collisionArm.collisionDetection();
        EXPECT_EQ(state.collisionDetected, c.trips);
        drainErrors();
    }
    GlobalValue::s_data_robot.simulation = false;
    CycleLinks::s_motion_controller = nullptr;
}

TEST_F(CollisionTest, AutoResetClearsTheLatchOnTheNextTickAndReactsOnce) {
    GlobalValue::s_collision_auto_reset = true;
    GlobalValue::s_state_program = kProgramTaskRunning;
    collisionArm.collisionDetection();  // initialises
    command(1, 10.0);
    residual(1, 100.0);
    int ticks = 0;
    while (!state.collisionDetected && ticks < 20) {
        collisionArm.collisionDetection();
        ++ticks;
    }
    ASSERT_TRUE(state.collisionDetected);
    EXPECT_EQ(drainErrors().size(), 1u);
    residual(1, 0.0);
    collisionArm.collisionDetection();
    EXPECT_FALSE(state.collisionDetected);
    EXPECT_EQ(state.collisionAxis, 0);
    EXPECT_TRUE(collisionArm.collisionDetectInit);
    for (int k = 0; k < 20; ++k) collisionArm.collisionDetection();
    EXPECT_FALSE(state.collisionDetected);
    EXPECT_TRUE(drainErrors().empty());
}

TEST_F(CollisionTest, QuietTicksAllocateNothing) {
    GlobalValue::s_state_program = kProgramTaskRunning;
    GlobalValue::s_data_robot.endForceSensorConnected = true;
    GlobalValue::s_data_robot.baseForceSensorConnected = true;
    collisionArm.collisionDetection();
    command(0, 10.0);
    residual(0, 0.5);
    brix::test::ThreadAllocScope scope;
    for (int k = 0; k < 200; ++k) collisionArm.collisionDetection();
    GlobalValue::s_data_robot.forceControlActive = true;
    for (int k = 0; k < 50; ++k) collisionArm.collisionDetection();
    GlobalValue::s_state_program = 0;
    for (int k = 0; k < 50; ++k) collisionArm.collisionDetection();
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_FALSE(state.collisionDetected);
}

}  // namespace
}  // namespace rc::control::cycletest
