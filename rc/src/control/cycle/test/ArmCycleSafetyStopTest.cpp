// The arm cycle's reaction to the stop requests, tick by tick: category 0
// holds the set-points and switches the drives off, category 1 waits for rest
// or half a second before disabling and finishes after one second, category
// 2 waits for the program and the board, the zero-force stop waits for half a
// second of rest and for the controller's mode. Tick counts come from the
// 4 ms cycle: 0.5 s is the 125th tick, 1.0 s the 250th.
#include <gtest/gtest.h>

#include <atomic>

#include "ArmCycleFixture.h"
#include "busdevice/control/safety/SafetyControlOld.h"
#include "FileScope.h"
#include "MoveControlDouble.h"

namespace rc::control::cycletest {
namespace { namespace BRIX_UNITY_ID {
namespace {

using v::busdevice::NCAxis;

// A motion controller whose active mode follows the requested one when the
// test says so (one tick later, as the real one does).
class ModeController : public FastControlStep {
public:
    void init() override { ++inits; }
    void execute() override {}
    int activeMode() const override { return active; }
    void requestMode(int mode) override { requested = mode; }
    void follow() { active = requested; }

    int active = 0;
    int requested = 0;
    int inits = 0;
};

class SafetyStopTest : public ArmOnBusTest {
protected:
    void SetUp() override {
        ArmOnBusTest::SetUp();
        ASSERT_TRUE(arm.initParam());
        // Walk to switched on, ask for operation, then report it enabled:
        // the request stays "enable operation" until something disables.
        for (std::size_t step = 0; step < 3; ++step) {
            for (auto& d : drives) d->in.statusWord = kWalk[step];
            arm.busSignalInProcess();
        }
        for (v::busdevice::AxisControl* axis : bus->axis_controls) axis->enable();
        for (auto& d : drives) d->in.statusWord = kEnabledWord;
        arm.busSignalInProcess();
        for (std::size_t j = 0; j < 6; ++j) ASSERT_FALSE(disableRequested(j));
        arm.safetyStop();  // primes the edge detectors with no request
    }
    bool disableRequested(std::size_t j) const {
        return bus->axis_controls[j]->requestedCommand() == NCAxis::kShutdown;
    }
    static void request(std::atomic<bool>& flag, std::atomic<bool>& finish) {
        flag = true;
        finish = false;
    }
};

TEST_F(SafetyStopTest, CategoryZeroHoldsTheArmOnlyWhenPoweredAndFinishesOnTick125) {
    struct Case {
        const char* name;
        int robot;
        bool drivesSwitchedOff;
    } const cases[] = {
        {"powered off", 4, false},
        {"disabled", 5, true},
        {"enabled", 6, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        GlobalValue::s_state_robot = c.robot;
        state.jointPosition[1] = 0.75;
        state.commandPosition[1] = 0.5;
        state.commandVelocity[1] = 0.2;
        state.flangePose[0] = 0.4;
        request(GlobalValue::s_safety_stop0, GlobalValue::s_safety_stop0_finish);
        for (int tick = 1; tick <= 124; ++tick) arm.safetyStop();
        EXPECT_FALSE(GlobalValue::s_safety_stop0_finish.load());
        EXPECT_TRUE(GlobalValue::s_servo_error_isolation.load());
        EXPECT_TRUE(GlobalValue::s_safety_stop1_finish.load());  // superseded
        EXPECT_TRUE(GlobalValue::s_safety_zfstop_finish.load());
        EXPECT_EQ(disableRequested(1), c.drivesSwitchedOff);
        if (c.drivesSwitchedOff) {
            EXPECT_EQ(state.commandPosition[1], 0.75);  // held at the measured position
            EXPECT_EQ(state.commandVelocity[1], 0.0);
            EXPECT_EQ(state.cartCommandPose[0], 0.4);
        } else {
            EXPECT_EQ(state.commandPosition[1], 0.5);
            EXPECT_EQ(state.commandVelocity[1], 0.2);
        }
        arm.safetyStop();  // tick 125
        EXPECT_TRUE(GlobalValue::s_safety_stop0_finish.load());
        EXPECT_FALSE(GlobalValue::s_servo_error_isolation.load());
    }
}

TEST_F(SafetyStopTest, CategoryZeroWithCategoryOneRunsOnlyTheCategoryZeroBranch) {
    GlobalValue::s_state_robot = 6;
    request(GlobalValue::s_safety_stop0, GlobalValue::s_safety_stop0_finish);
    request(GlobalValue::s_safety_stop1, GlobalValue::s_safety_stop1_finish);
    for (int tick = 0; tick < 10; ++tick) arm.safetyStop();
    EXPECT_EQ(arm.stop1_timer, 0.0);  // the category-1 branch never counted
    EXPECT_TRUE(GlobalValue::s_safety_stop1_finish.load());
    EXPECT_TRUE(GlobalValue::s_safety_stop2_finish.load());
    EXPECT_FALSE(GlobalValue::s_safety_stop0_finish.load());
}

TEST_F(SafetyStopTest, CategoryOneDisablesOnlyForACauseAndAfterRestOrHalfASecond) {
    constexpr int kNever = 0;
    struct Case {
        const char* name;
        int robot;
        int board;  // safety state
        bool moving;
        bool driveFault;
        bool collision;
        int reaction;
        int disableTick;  // first tick with the arm axes disabled
        int finishTick;
    } const cases[] = {
        {"moving, board running", 6, 0, true, false, false, 0, kNever, 250},
        {"moving, board in Stop1", 6, 8, true, false, false, 0, 125, 250},
        {"at rest, board in Stop1", 6, 8, false, false, false, 0, 1, 250},
        {"at rest, drive fault", 6, 0, false, true, false, 0, 1, 250},
        {"moving, collision with reaction 1", 6, 0, true, false, true, 1, 125, 250},
        {"at rest, collision with reaction 0", 6, 0, false, false, true, 0, kNever, 250},
        {"robot powered off", 4, 0, false, false, false, 0, kNever, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        GlobalValue::s_state_robot = c.robot;
        GlobalValue::s_state_safety = c.board;
        GlobalValue::s_collision_reaction = c.reaction;
        state.jointVelocity[3] = c.moving ? 0.02 : 0.005;  // standstill speed 0.01 rad/s
        state.axisStatus[2] = c.driveFault ? 3 : 2;
        state.collisionDetected = c.collision;
        state.commandVelocity[0] = 0.3;
        state.offsetAcceleration[0] = 0.1;
        state.cartCommandVelocity[2] = 0.05;
        request(GlobalValue::s_safety_stop1, GlobalValue::s_safety_stop1_finish);
        int disabledAt = kNever, finishedAt = kNever;
        double previous = 0.3;
        for (int tick = 1; tick <= 260 && finishedAt == kNever; ++tick) {
            arm.safetyStop();
            if (disabledAt == kNever && disableRequested(0)) disabledAt = tick;
            if (GlobalValue::s_safety_stop1_finish.load()) finishedAt = tick;
            // Until the finish the stop ramp brings the commanded speed down
            // to rest; the ramp's last step may pass rest by a fraction of a
            // tick's change of speed (well below 1e-3 deg/s here).
            if (finishedAt == kNever) {
                constexpr double kLastStep = 1e-4;  // rad/s
                EXPECT_LE(state.commandVelocity[0], previous + kLastStep) << "tick " << tick;
                EXPECT_GE(state.commandVelocity[0], -kLastStep) << "tick " << tick;
                previous = state.commandVelocity[0];
            }
        }
        if (c.robot > 4) {
            EXPECT_EQ(previous, 0.0) << "the ramp had not brought joint 1 to rest before the finish";
        }
        EXPECT_EQ(disabledAt, c.disableTick);
        EXPECT_EQ(finishedAt, c.finishTick);
        // The finish clears the motion that is no longer commanded.
        EXPECT_EQ(state.commandVelocity[0], 0.0);
        EXPECT_EQ(state.offsetAcceleration[0], 0.0);
        EXPECT_EQ(state.cartCommandVelocity[2], 0.0);
        EXPECT_FALSE(GlobalValue::s_servo_error_isolation.load());
        EXPECT_TRUE(GlobalValue::s_safety_stop2_finish.load());
    }
}

// The category-1 ramp brings down the motion of enabled drives only: with
// the drives disabled or off (an emergency stop just ended, a power-on under
// way) the set-points are someone else's to set, and a ramp from the stale
// command would hold it against the enable's synchronisation.
TEST_F(SafetyStopTest, CategoryOneRampsTheCommandOnlyWhileTheArmIsEnabled) {
    struct Case {
        const char* name;
        int robot;
        bool ramps;
    } const cases[] = {
        {"enabled", 6, true},
        {"disabled", 5, false},
        {"powered off", 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        GlobalValue::s_state_robot = c.robot;
        state.commandPosition[2] = 0.4;
        state.commandVelocity[2] = 0.5;  // rad/s
        request(GlobalValue::s_safety_stop1, GlobalValue::s_safety_stop1_finish);
        arm.safetyStop();
        state.commandPosition[2] = 0.4;  // what another writer sets meanwhile
        for (int tick = 0; tick < 10; ++tick) arm.safetyStop();
        if (c.ramps) {
            // Ten more ticks of the ramp from about 0.5 rad/s.
            EXPECT_GT(state.commandPosition[2], 0.4 + 0.5 * 0.004);
        } else {
            EXPECT_EQ(state.commandPosition[2], 0.4);
        }
    }
    // Disabled in the middle of the ramp: the ramp stops writing.
    TearDown();
    SetUp();
    GlobalValue::s_state_robot = 6;
    state.commandVelocity[2] = 0.5;
    request(GlobalValue::s_safety_stop1, GlobalValue::s_safety_stop1_finish);
    for (int tick = 0; tick < 5; ++tick) arm.safetyStop();
    GlobalValue::s_state_robot = 5;
    state.commandPosition[2] = -0.25;
    for (int tick = 0; tick < 5; ++tick) arm.safetyStop();
    EXPECT_EQ(state.commandPosition[2], -0.25);
}

// A safety board whose state and power feedback the test sets.
class StopBoard : public v::busdevice::SafetyControlOld {
public:
    StopBoard() : SafetyControlOld(nullptr) {}
    int getSafetyStateByPdo() override { return state; }
    int getSafetyPowerStatusByPdo() override { return power; }

    int state = 0;
    int power = 0;
};

// The finish of a category-1 stop switches off the joint power the stop
// found requested when the board has cut the power; a power-on the operator
// makes after the stop began, in its second or while the request lingers
// after the finish, is newer than the stop and stays.
TEST_F(SafetyStopTest, CategoryOneFinishTakesBackOnlyThePowerItFound) {
    constexpr int kBoardRun = 5;
    constexpr int kBoardStop1 = 8;
    constexpr int kBoardStop0 = 9;
    constexpr int kNever = 0;
    constexpr int kFinishTick = 250;  // 1.0 s with the drives powered
    struct Case {
        const char* name;
        bool poweredAtEdge;
        int powerOnTick;  // operator's power-on, kNever for none
        int board;        // board state at the finish
        int feedback;     // board power feedback at the finish
        bool poweredAfter;
    } const cases[] = {
        {"powered, board in Stop1", true, kNever, kBoardStop1, 1, false},
        {"powered, board power cut", true, kNever, kBoardRun, 0, false},
        {"powered, board running with power", true, kNever, kBoardRun, 1, true},
        {"off, power-on in the stop's second, board still in Stop0", false, 100, kBoardStop0, 0, true},
        {"off, power-on in the stop's second, feedback not yet up", false, 200, kBoardRun, 0, true},
        {"powered, power-on after the finish, request still set", true, kFinishTick + 5, kBoardStop0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        StopBoard board;
        board.state = c.board;
        board.power = c.feedback;
        bus->safety_controls.push_back(&board);
        GlobalValue::s_state_robot = 5;  // powered state as the robot state machine still reports it
        for (v::busdevice::AxisControl* axis : bus->axis_controls) axis->switchPower(c.poweredAtEdge);
        request(GlobalValue::s_safety_stop1, GlobalValue::s_safety_stop1_finish);
        int finishedAt = kNever;
        for (int tick = 1; tick <= kFinishTick + 20; ++tick) {
            if (tick == c.powerOnTick) {
                for (v::busdevice::AxisControl* axis : bus->axis_controls) axis->switchPower(true);
            }
            arm.safetyStop();
            if (finishedAt == kNever && GlobalValue::s_safety_stop1_finish.load()) finishedAt = tick;
        }
        EXPECT_EQ(finishedAt, kFinishTick);
        for (std::size_t j = 0; j < 6; ++j) {
            EXPECT_EQ(bus->axis_controls[j]->powerRequested(), c.poweredAfter) << "joint " << j + 1;
        }
        bus->safety_controls.clear();
    }
}

TEST_F(SafetyStopTest, CategoryTwoWaitsForTheProgramAndTheBoard) {
    struct Case {
        const char* name;
        int program;
        int board;
        bool finished;
    } const cases[] = {
        {"program running", 2, 0, false},
        {"paused, board in Stop2", 3, 7, false},
        {"paused, board running", 3, 0, true},
        {"stopped, board running", 0, 0, true},
        {"stopped, board in Stop2", 0, 7, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GlobalValue::s_state_program = c.program;
        GlobalValue::s_state_safety = c.board;
        request(GlobalValue::s_safety_stop2, GlobalValue::s_safety_stop2_finish);
        for (int tick = 0; tick < 3; ++tick) arm.safetyStop();
        EXPECT_EQ(GlobalValue::s_safety_stop2_finish.load(), c.finished);
        EXPECT_FALSE(disableRequested(0));  // the drives stay enabled
    }
}

// A stop that ends a flagged collision with auto-reset on starts the
// dual-encoder observers afresh from the model torque of the arm as it
// stands; without auto-reset the collision stays flagged and the observers
// keep what they observed.
TEST_F(SafetyStopTest, CollisionAutoResetStartsTheObserversAfresh) {
    struct Case {
        const char* name;
        bool autoReset;
        bool reset;
    } const cases[] = {{"auto-reset on", true, true}, {"auto-reset off", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        for (std::size_t j = 0; j < 6; ++j) {
            ASSERT_NE(GlobalValue::s_dual_encoder_observer[j].load(), nullptr);
            state.dynamicTorque[j] = 0.0;
            GlobalValue::s_dual_encoder_observer[j].load()->init();
            state.dynamicTorque[j] = 2.5 + static_cast<double>(j);  // N m, the torque now
        }
        state.collisionDetected = true;
        state.collisionAxis = 3;
        GlobalValue::s_collision_auto_reset = c.autoReset;
        GlobalValue::s_state_program = 3;  // paused: the category-2 stop ends at once
        request(GlobalValue::s_safety_stop2, GlobalValue::s_safety_stop2_finish);
        arm.safetyStop();
        EXPECT_TRUE(GlobalValue::s_safety_stop2_finish.load());
        EXPECT_EQ(state.collisionDetected, !c.reset);
        EXPECT_EQ(state.collisionAxis, c.reset ? 0 : 3);
        for (std::size_t j = 0; j < 6; ++j) {
            EXPECT_EQ(GlobalValue::s_dual_encoder_observer[j].load()->getObservedTorq(),
                      c.reset ? 2.5 + static_cast<double>(j) : 0.0)
                << "joint " << j + 1;
        }
    }
}

TEST_F(SafetyStopTest, ZeroForceStopEndsAfterHalfASecondOfRestOnceTheModeIsBack) {
    ModeController motion;
    CycleLinks::s_motion_controller = &motion;
    GlobalValue::s_state_robot = 6;
    request(GlobalValue::s_safety_zfstop, GlobalValue::s_safety_zfstop_finish);

    arm.safetyStop();
    EXPECT_EQ(motion.requested, 5);  // zero-force mode asked for at the edge
    motion.follow();
    // Moving at 1 deg/s in either direction restarts the rest period.
    const double fast = 1.0 / v::mbl::rad2deg;
    for (int tick = 2; tick <= 50; ++tick) {
        state.jointVelocity[4] = (tick % 2 == 0) ? fast : -fast;
        arm.safetyStop();
        motion.follow();
    }
    EXPECT_EQ(motion.requested, 5);
    // Each tick first restarts, then adds 4 ms: the last moving tick counts
    // 4 ms, so 0.5 s is reached 124 ticks later; the controller takes the
    // old mode back one tick after that.
    state.jointVelocity[4] = 0.4 / v::mbl::rad2deg;  // below 0.5 deg/s: at rest
    int finishedAt = 0;
    for (int tick = 51; tick <= 200 && finishedAt == 0; ++tick) {
        arm.safetyStop();
        motion.follow();
        if (GlobalValue::s_safety_zfstop_finish.load()) finishedAt = tick;
    }
    EXPECT_EQ(finishedAt, 50 + 124 + 1);
    EXPECT_EQ(motion.active, 0);
}

TEST_F(SafetyStopTest, ZeroForceStopOutsideEnableFinishesAtOnce) {
    GlobalValue::s_state_robot = 5;
    request(GlobalValue::s_safety_zfstop, GlobalValue::s_safety_zfstop_finish);
    arm.safetyStop();
    EXPECT_TRUE(GlobalValue::s_safety_zfstop_finish.load());
}

TEST_F(SafetyStopTest, RecoveryPositionIsCapturedAtTheEdgeOnlyInEnableExceptForZeroForce) {
    struct Case {
        const char* name;
        int stop;  // 0, 1 or the zero-force stop (2)
        int robot;
        bool captured;
    } const cases[] = {
        {"category 0, enabled", 0, 6, true},  {"category 0, powered off", 0, 4, false},
        {"category 1, enabled", 1, 6, true},  {"category 1, disabled", 1, 5, false},
        {"zero force, enabled", 2, 6, true},  {"zero force, powered off", 2, 4, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearStops();
        arm.safetyStop();  // the previous request falls
        GlobalValue::s_state_robot = c.robot;
        GlobalValue::s_move_recovery_pos.fill(-9.0);
        state.commandPosition[5] = 1.25;
        state.offsetPosition[5] = 0.25;
        std::atomic<bool>* flags[] = {&GlobalValue::s_safety_stop0, &GlobalValue::s_safety_stop1,
                                      &GlobalValue::s_safety_zfstop};
        *flags[c.stop] = true;
        arm.safetyStop();
        EXPECT_EQ(GlobalValue::s_move_recovery_pos[5], c.captured ? 1.5 : -9.0);
        EXPECT_EQ(GlobalValue::s_move_recovery_pos[6], -9.0);  // beyond the six joints
    }
}

// The stops' re-bases of the planner: the planner belongs to the slow cycle,
// whose planning step begun before the stop rose, or a move task's own reset,
// may run beside this tick; so each re-base is asked of the slow cycle, never
// made on the arm cycle's thread, and nothing planned is handed over until
// the slow cycle has taken it.
TEST_F(SafetyStopTest, EveryStopAsksTheSlowCycleToReBaseThePlannerInsteadOfDoingIt) {
    class CountingPlanner : public MoveControlDouble {
    public:
        int config() override {
            ++configs;
            return 0;
        }
        int configs = 0;
    };
    // Category 0's ask on each powered tick: HandOverTest.
    enum Stop { kCat1 = 1, kZeroForce = 2 };
    struct Case {
        const char* name;
        Stop stop;
        int robot;
        int ticks;
    } const cases[] = {
        {"category 1 to its finish", kCat1, 5, 250},
        {"zero force to its finish", kZeroForce, 6, 126},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        CountingPlanner planner;
        GlobalValue::s_move_control = &planner;
        ModeController motion;
        CycleLinks::s_motion_controller = &motion;
        GlobalValue::s_state_robot = c.robot;
        std::atomic<bool>* flags[] = {&GlobalValue::s_safety_stop0, &GlobalValue::s_safety_stop1,
                                      &GlobalValue::s_safety_zfstop};
        std::atomic<bool>* finishes[] = {&GlobalValue::s_safety_stop0_finish, &GlobalValue::s_safety_stop1_finish,
                                         &GlobalValue::s_safety_zfstop_finish};
        request(*flags[c.stop], *finishes[c.stop]);
        for (int tick = 1; tick <= c.ticks; ++tick) {
            arm.safetyStop();
            motion.follow();
        }
        EXPECT_TRUE(finishes[c.stop]->load()) << "the stop ran to its finish";
        EXPECT_EQ(planner.configs, 0) << "re-based on the arm cycle's thread";
        EXPECT_TRUE(planner.resetPending());
        planner.takeResetRequest();  // the slow cycle's take, once the stop has fallen
        EXPECT_EQ(planner.configs, 1);
        EXPECT_FALSE(planner.resetPending());
        GlobalValue::s_move_control = nullptr;
        CycleLinks::s_motion_controller = nullptr;
    }
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control::cycletest
