// Collision detection end to end, in this process: the controller starts on
// its simulated bus as the executable starts it, joint moves are requested
// through RobotService, and an external load is put on joint 1 at its
// simulated drive. A move with no load and a move with a load below the
// threshold run to their targets in silence; a load above the threshold
// trips the detector: the arm stops short of its target with the
// configured category-2 stop, the robot state names joint 1 and one error
// "Robot collision detected" reports it.
//
// The simulated drives report the current they are commanded, not the
// arm's dynamics, so the torque the model expects and the one measured
// differ by a baseline of gravity, inertia and friction. A first pass of the
// same moves with detection off measures that baseline per joint; the
// thresholds are then set well above it, and the loads relative to them.
// Thresholds and the drive's torque unit follow from the home's documents
// (the joint document of joint 1, the project settings) and the documented
// rule (configured factor x the first joint's rating / 10, divided by the
// operation mode's scale, times the level factor), never from the code
// under test.
//
// The zero-force reaction: a zero-force stop request (what a collision with
// that reaction raises) puts every drive in cyclic synchronous torque while
// the arm floats; once the arm has rested for half a second the controller
// comes back to position control through its damped stop, and the next move
// starts from where the arm stands, without a jump of the set-points. Hand
// guiding, asked for by its task, takes the same way in and out.
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "EndToEndSupport.h"
#include "SuiteRunTest.h"
#include "SimJointDocuments.h"
#include "TempDir.h"
#include "busdevice/sim/SimDeviceBus.h"
#include "control/model/DataBlock.h"
#include "control/model/RobotModel.h"
#include "control/model/RobotState.h"
#include "control/task/motion/MotionController.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using namespace e2e;

constexpr std::uint32_t kCollisionCode = (161u << 16) | 4u;
constexpr int kLevel = 15;  // level factor min(5, 7.5 / 15 + 0.5) = 1
constexpr int kReactionStop2 = 0;

// Thresholds: this many baselines, and at least kMinThreshold (N m).
constexpr double kBaselineMargin = 3.0;
constexpr double kMinThreshold = 20.0;
// Loads on joint 1, as fractions of its threshold: with the threshold at
// least three baselines, a third of it leaves a third in hand, twice it
// passes it by at least two thirds.
constexpr double kQuietLoad = 1.0 / 3.0;
constexpr double kTripLoad = 2.0;
constexpr double kMoveDeg = 40.0;
constexpr double kMoveSpeed = 20.0;  // percent

constexpr auto kReadyLimit = std::chrono::seconds(50);
constexpr auto kTaskLimit = std::chrono::seconds(30);
constexpr auto kTripLimit = std::chrono::milliseconds(2000);
constexpr auto kStopLimit = std::chrono::milliseconds(3000);
constexpr auto kSettleLimit = std::chrono::seconds(3);


// Joint 1's drive document: the rating and the current-to-torque chain.
struct DriveData {
    double ratedTorque = 0.0;  // N m, the controller's rating of the first joint
    double torquePerMille = 0.0;  // joint N m per mille of rated current
};

DriveData joint1Drive(const std::string& home) {
    const rapidjson::Document doc = simJointDocument(home, 1);
    DriveData d;
    if (!doc.IsObject()) return d;
    d.ratedTorque = doc["ratedtorque"].GetDouble();
    d.torquePerMille = torquePerMille(doc);
    return d;
}

// One published tick: the set-points and, per joint, the torque the model
// expects minus the torque measured.
struct TorqueSample {
    std::array<double, kJoints> command{};
    std::array<double, kJoints> residual{};
};

TorqueSample torqueSample(const RobotState& cell) {
    TorqueSample t;
    for (std::size_t j = 0; j < kJoints; ++j) {
        t.command[j] = cell.commandPosition[j];
        t.residual[j] = cell.dynamicTorque[j] - cell.jointTorque[j];
    }
    return t;
}

class TorqueRecorder : public e2e::StateRecorder<TorqueSample> {
public:
    TorqueRecorder() : StateRecorder<TorqueSample>(torqueSample) {}
};

// One published tick: the position set-points and the drive modes.
struct ModeSample {
    std::array<double, kJoints> command{};
    std::array<int, kJoints> driveMode{};
};

ModeSample modeSample(const RobotState& cell) {
    ModeSample m;
    for (std::size_t j = 0; j < kJoints; ++j) {
        m.command[j] = cell.commandPosition[j];
        m.driveMode[j] = cell.motionModeCommand[j];
    }
    return m;
}

class ModeRecorder : public e2e::StateRecorder<ModeSample> {
public:
    ModeRecorder() : StateRecorder<ModeSample>(modeSample) {}
};

constexpr std::uint32_t kDynamicsModelCode = (161u << 16) | 7u;
constexpr int kCyclicPosition = 8;
constexpr int kCyclicTorque = 10;
constexpr int kZeroForceMode = 5;
constexpr auto kZeroForceLimit = std::chrono::seconds(10);
// Per tick, a set-point of a resting or slowly starting arm moves by far
// less than this; a jump to a stale set-point by far more.
constexpr double kJumpLimit = 0.2 * v::mbl::deg2rad;

bool allDrivesIn(const ModeSample& m, int mode) {
    return std::all_of(m.driveMode.begin(), m.driveMode.end(), [mode](int d) { return d == mode; });
}

// One controller for the suite: the stop that ends it is process-wide and
// final. Each case leaves the loads off and detection at level 0. The
// hand-guiding case runs first, from the rest pose: hand guiding commands
// the auxiliary encoders' positions, and the simulated drives count those
// with the motor encoders' counts, which agree only near the rest pose.
class CollisionMotionTest : public SuiteRunTest<CollisionMotionTest> {
protected:
    static void SetUpTestSuite() { startRun("brix-collision-motion", nullptr, kReadyLimit); }
    static void TearDownTestSuite() { stopRun(); }
    void TearDown() override {
        if (v::busdevice::SimDeviceBus* bus = simulatedBus()) {
            for (std::size_t i = 0; i < bus->driveCount(); ++i) bus->drive(i).setExternalTorque(0.0);
        }
        GlobalValue::s_collision_level = 0;
        // A move a collision paused is stopped and the latch cleared, so the
        // next case starts with the arm free to move.
        if (GlobalValue::s_state_program.load() != ProgramValues::kProgramStopped) (void)submitByName("stop");
        (void)submitByName("collisionReset");
        (void)waitUntil([] { return GlobalValue::s_state_program.load() == ProgramValues::kProgramStopped; },
                        std::chrono::milliseconds(3000));
        recorder_.reset();
    }

    // The mode's divisor from the project settings as the home holds them.
    double modeScale() {
        const rapidjson::Document doc =
            readJson(run_->home().path() + "/project/project_1/project_setting.json");
        const int mode = GlobalValue::s_data_robot.operationMode;
        double s = 1.0;
        if (doc.IsObject()) {
            for (auto it = doc.MemberBegin(); it != doc.MemberEnd(); ++it) {
                if (it->value.IsObject() && it->value.HasMember("collision_th_scale"))
                    s = it->value["collision_th_scale"][mode == 0 ? 0 : 1].GetDouble();
            }
        }
        return s > 0.0001 ? s : 1.0;
    }

    // Starts `recorder` and brings the arm to enabled, from wherever the
    // suite's last case left it.
    template <class RecorderT>
    bool armUp(std::unique_ptr<RecorderT>& recorder) {
        recorder = std::make_unique<RecorderT>();
        if (!e2e::waitPublishing(*recorder)) return false;
        if (GlobalValue::s_state_robot.load() == kRobotEnabled) return true;
        return e2e::powerOnAndEnable([&](const char* name) { return submitByName(name); });
    }

    int submitAndWait(const std::shared_ptr<Task>& task) { return e2e::submitAndWait(task, Task::WebUI, kTaskLimit); }
    int submitByName(const char* name) { return e2e::submitByName(name, std::string(), kTaskLimit); }

    RobotState& state() { return *GlobalValue::s_robot_state.load(); }

    // Waits (bounded) until the set-points have not changed for 10 ticks.
    Joints commandAtRest() { return e2e::commandAtRest(*recorder_, kSettleLimit); }

    // A joint move of joint 1 by `deltaDeg` from where the arm stands.
    std::shared_ptr<Task> joint1Move(double deltaDeg, double speedPercent) {
        Joints q = commandAtRest();
        q[0] += deltaDeg * v::mbl::deg2rad;
        return taskByName("movej", jointRequest(q, speedPercent));
    }

    static bool hasCollisionError(const std::vector<RCError>& records) {
        return std::any_of(records.begin(), records.end(), [](const RCError& e) { return e.code == kCollisionCode; });
    }

    std::unique_ptr<TorqueRecorder> recorder_;
};

TEST_F(CollisionMotionTest, HandGuidingByItsTaskRunsInTorqueModeAndEndsThroughTheStop) {
    MotionController* motion = GlobalValue::s_motion_controller.load();
    ASSERT_NE(motion, nullptr) << "the motion controller is not published";
    const UiHeartbeat heartbeat;
    std::unique_ptr<ModeRecorder> recorder;
    ASSERT_TRUE(armUp(recorder))
        << describe(drainErrors());
    const Joints start = e2e::commandAtRest(*recorder, kSettleLimit);
    drainErrors();

    const std::size_t from = recorder->size();
    auto teach = taskByName("moveTeach");
    ASSERT_TRUE(teach);
    ASSERT_EQ(RobotService::call(teach, Task::WebUI, -1, -1), 0);
    EXPECT_TRUE(waitUntil([&] { return motion->activeMode.load() == MotionController::kJointHandTeach; },
                          kZeroForceLimit))
        << "hand guiding was not taken: " << describe(drainErrors());
    EXPECT_TRUE(waitUntil([&] { return allDrivesIn(recorder->last(), kCyclicTorque); }, kZeroForceLimit))
        << "the drives did not go to torque mode";
    EXPECT_FALSE(teach->isEnded());

    teach->setTaskStateCommand(TSC_Stop);
    EXPECT_EQ(e2e::waitEnd(teach, std::chrono::milliseconds(kTaskLimit)), Task::Finished) << describe(drainErrors());
    EXPECT_EQ(motion->activeMode.load(), MotionController::kPositionControl);
    EXPECT_TRUE(waitUntil([&] { return allDrivesIn(recorder->last(), kCyclicPosition); }, kZeroForceLimit))
        << "the drives did not come back to position mode";
    const Joints rest = e2e::commandAtRest(*recorder, kSettleLimit);
    for (std::size_t j = 0; j < kJoints; ++j) EXPECT_NEAR(rest[j], start[j], 0.05 * v::mbl::deg2rad) << "joint " << j + 1;

    Joints target = rest;
    target[1] -= 10.0 * v::mbl::deg2rad;
    auto move = taskByName("movej", jointRequest(target, kMoveSpeed));
    ASSERT_TRUE(move);
    EXPECT_EQ(submitAndWait(move), Task::Finished) << describe(drainErrors());

    const std::vector<ModeSample> ticks = recorder->since(from);
    double worstStep = 0.0;
    std::size_t worstTick = 0, worstJoint = 0;
    for (std::size_t i = 1; i < ticks.size(); ++i)
        for (std::size_t j = 0; j < kJoints; ++j) {
            const double step = std::fabs(ticks[i].command[j] - ticks[i - 1].command[j]);
            if (step > worstStep) {
                worstStep = step;
                worstTick = i;
                worstJoint = j;
            }
        }
    EXPECT_LT(worstStep, kJumpLimit) << "largest set-point step of a tick (rad): tick " << worstTick << " of "
                                     << ticks.size() << ", joint " << worstJoint + 1 << ", drive mode "
                                     << ticks[worstTick].driveMode[worstJoint] << " after "
                                     << ticks[worstTick > 0 ? worstTick - 1 : 0].driveMode[worstJoint];
}

TEST_F(CollisionMotionTest, ZeroForceFloatsTheArmAndHandsItBackToPositionControlWithoutAJump) {
    MotionController* motion = GlobalValue::s_motion_controller.load();
    ASSERT_NE(motion, nullptr) << "the motion controller is not published";
    const UiHeartbeat heartbeat;
    std::unique_ptr<ModeRecorder> recorder;
    ASSERT_TRUE(armUp(recorder))
        << describe(drainErrors());
    const Joints start = e2e::commandAtRest(*recorder, kSettleLimit);
    ASSERT_TRUE(allDrivesIn(recorder->last(), kCyclicPosition));
    // The simulated drives carry the torque they are commanded, the model's
    // own: enabling finds the dynamics model sound.
    const std::vector<RCError> enabling = drainErrors();
    EXPECT_FALSE(std::any_of(enabling.begin(), enabling.end(),
                             [](const RCError& e) { return e.code == kDynamicsModelCode; }))
        << describe(enabling);

    const std::size_t from = recorder->size();
    GlobalValue::s_safety_zfstop_finish = false;
    GlobalValue::s_safety_zfstop = true;
    EXPECT_TRUE(waitUntil([&] { return motion->activeMode.load() == kZeroForceMode; }, kZeroForceLimit))
        << "zero-force mode was not taken";
    EXPECT_TRUE(waitUntil([&] { return allDrivesIn(recorder->last(), kCyclicTorque); }, kZeroForceLimit))
        << "the drives did not go to torque mode";
    // The arm rests, so the zero-force stop ends by itself.
    EXPECT_TRUE(waitUntil([&] { return !GlobalValue::s_safety_zfstop.load(); }, kZeroForceLimit))
        << "the zero-force stop did not end";
    EXPECT_EQ(motion->activeMode.load(), MotionController::kPositionControl);
    EXPECT_TRUE(waitUntil([&] { return allDrivesIn(recorder->last(), kCyclicPosition); }, kZeroForceLimit))
        << "the drives did not come back to position mode";
    const Joints rest = e2e::commandAtRest(*recorder, kSettleLimit);
    for (std::size_t j = 0; j < kJoints; ++j) EXPECT_NEAR(rest[j], start[j], 0.05 * v::mbl::deg2rad) << "joint " << j + 1;

    // The next move starts from there.
    Joints target = rest;
    target[0] += 10.0 * v::mbl::deg2rad;
    auto move = taskByName("movej", jointRequest(target, kMoveSpeed));
    ASSERT_TRUE(move);
    EXPECT_EQ(submitAndWait(move), Task::Finished) << describe(drainErrors());
    const Joints reached = e2e::commandAtRest(*recorder, kSettleLimit);
    EXPECT_NEAR(reached[0], target[0], 1e-6);

    const std::vector<ModeSample> ticks = recorder->since(from);
    ASSERT_GT(ticks.size(), 100u);
    bool sawTorque = false;
    double worstStep = 0.0;
    for (std::size_t i = 1; i < ticks.size(); ++i) {
        if (allDrivesIn(ticks[i], kCyclicTorque)) sawTorque = true;
        for (std::size_t j = 0; j < kJoints; ++j)
            worstStep = std::max(worstStep, std::fabs(ticks[i].command[j] - ticks[i - 1].command[j]));
    }
    EXPECT_TRUE(sawTorque);
    EXPECT_LT(worstStep, kJumpLimit) << "largest set-point step of a tick (rad)";
    EXPECT_FALSE(std::any_of(ticks.begin(), ticks.end(), [](const ModeSample& m) {
        return std::any_of(m.driveMode.begin(), m.driveMode.end(),
                           [](int d) { return d != kCyclicPosition && d != kCyclicTorque; });
    })) << "a drive in a mode of neither kind";
}

TEST_F(CollisionMotionTest, AnExternalLoadAboveTheThresholdStopsTheArmAndIsReported) {
    v::busdevice::SimDeviceBus* bus = simulatedBus();
    ASSERT_NE(bus, nullptr) << "the controller does not run on the simulated bus";
    ASSERT_GE(bus->driveCount(), 6u);
    v::busdevice::SimCia402Drive& joint1 = bus->drive(0);
    ASSERT_EQ(joint1.name(), "axis1");
    RobotModel* model = GlobalValue::s_robot_model.load();
    ASSERT_NE(model, nullptr);

    const UiHeartbeat heartbeat;
    ASSERT_TRUE(armUp(recorder_))
        << describe(drainErrors());
    GlobalValue::s_collision_reaction = kReactionStop2;
    GlobalValue::s_collision_auto_reset = false;

    // 1. The baseline, detection off (level 0, as the project template
    //    has it): the largest residual per joint over the moves below.
    ASSERT_EQ(GlobalValue::s_collision_level.load(), 0);
    std::array<double, kJoints> baseline{};
    {
        SCOPED_TRACE("baseline moves");
        const std::size_t from = recorder_->size();
        for (double delta : {kMoveDeg, -kMoveDeg}) {
            auto move = joint1Move(delta, kMoveSpeed);
            ASSERT_TRUE(move);
            ASSERT_EQ(submitAndWait(move), Task::Finished) << describe(drainErrors());
        }
        commandAtRest();
        for (const TorqueSample& t : recorder_->slice(from, recorder_->size()))
            for (std::size_t j = 0; j < kJoints; ++j) baseline[j] = std::max(baseline[j], std::fabs(t.residual[j]));
        EXPECT_FALSE(state().collisionDetected) << "detection off, yet a collision";
    }

    // 2. Thresholds well above the baseline: the configured factor that
    //    gives them, by the documented rule at level factor 1.
    const DriveData drive = joint1Drive(run_->home().path());
    ASSERT_GT(drive.ratedTorque, 0.0);
    ASSERT_GT(drive.torquePerMille, 0.0);
    const double scale = modeScale();
    std::array<double, kJoints> threshold{};
    for (std::size_t j = 0; j < kJoints; ++j) {
        threshold[j] = std::max(kMinThreshold, kBaselineMargin * baseline[j]);
        model->motionPara.collision_para.joint_collision_th[j] = threshold[j] * scale * 10.0 / drive.ratedTorque;
    }
    for (std::size_t j = 0; j < kJoints; ++j)
        RecordProperty("baseline_joint" + std::to_string(j + 1), std::to_string(baseline[j]));
    GlobalValue::s_collision_level = kLevel;
    drainErrors();

    {
        SCOPED_TRACE("no load: the move runs to its target in silence");
        auto move = joint1Move(kMoveDeg, kMoveSpeed);
        ASSERT_TRUE(move);
        EXPECT_EQ(submitAndWait(move), Task::Finished) << describe(drainErrors());
        commandAtRest();
        EXPECT_FALSE(state().collisionDetected);
        EXPECT_FALSE(hasCollisionError(drainErrors()));
    }
    {
        SCOPED_TRACE("a load below the threshold: still silent");
        joint1.setExternalTorque(kQuietLoad * threshold[0] / drive.torquePerMille);
        auto move = joint1Move(-kMoveDeg, kMoveSpeed);
        ASSERT_TRUE(move);
        EXPECT_EQ(submitAndWait(move), Task::Finished) << describe(drainErrors());
        commandAtRest();
        EXPECT_FALSE(state().collisionDetected) << "baseline of joint 1 " << baseline[0] << " N m, threshold "
                                                << threshold[0] << " N m";
        EXPECT_FALSE(hasCollisionError(drainErrors()));
        joint1.setExternalTorque(0.0);
    }
    {
        SCOPED_TRACE("a load above the threshold mid-move: stop and report");
        const Joints start = commandAtRest();
        Joints target = start;
        target[0] += kMoveDeg * v::mbl::deg2rad;
        auto move = taskByName("movej", jointRequest(target, kMoveSpeed));
        ASSERT_TRUE(move);
        ASSERT_EQ(RobotService::call(move, Task::WebUI, -1, -1), 0);
        ASSERT_TRUE(waitUntil([&] { return std::fabs(recorder_->last().command[0] - start[0]) > 8.0 * v::mbl::deg2rad; },
                              std::chrono::milliseconds(10000)))
            << "the move did not start";
        ASSERT_FALSE(state().collisionDetected);

        joint1.setExternalTorque(kTripLoad * threshold[0] / drive.torquePerMille);
        EXPECT_TRUE(waitUntil([&] { return state().collisionDetected; }, kTripLimit)) << "no collision detected";
        EXPECT_EQ(state().collisionAxis, 1);
        joint1.setExternalTorque(0.0);

        // The category-2 stop pauses the move and brings the arm to rest
        // short of its target.
        EXPECT_TRUE(waitUntil([&] { return move->getTaskState() == Task::Paused || move->isEnded(); }, kStopLimit))
            << "the move was not stopped";
        const Joints rest = commandAtRest();
        EXPECT_GT(std::fabs(target[0] - rest[0]), 5.0 * v::mbl::deg2rad) << "the arm reached its target regardless";
        EXPECT_NE(move->getTaskState(), Task::Finished);

        const std::vector<RCError> records = drainErrors();
        const auto it = std::find_if(records.begin(), records.end(),
                                     [](const RCError& e) { return e.code == kCollisionCode; });
        ASSERT_NE(it, records.end()) << describe(records);
        EXPECT_STREQ(it->message, "Robot collision detected");
        EXPECT_STREQ(it->detail, "Safety collision reaction triggered - Joint 1 encountered a collision");
        EXPECT_EQ(it->getRCErrorEvent(), RCError::PAUSE);
        EXPECT_EQ(std::count_if(records.begin(), records.end(),
                                [](const RCError& e) { return e.code == kCollisionCode; }),
                  1)
            << "reported more than once";
        // Latched: no automatic reset.
        EXPECT_TRUE(state().collisionDetected);

        // End the interrupted move.
        auto stop = taskByName("stop");
        ASSERT_TRUE(stop);
        submitAndWait(stop);
        EXPECT_TRUE(waitUntil([&] { return move->isEnded(); }, std::chrono::milliseconds(5000)));
    }
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
