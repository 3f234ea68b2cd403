// A safety stop interrupts a move of a running program, end to end: the
// controller runs its simulated arm in this process (started once for the
// suite, stopped with the stop signal at its end), commands reach it only
// through RobotService, and what is measured comes from the arm cycle's
// per-tick robot-state ring (the set-points the drives receive).
//
// The program is a Lua program saved under the project and started by the
// run-program task as the web interface sends it ("runProg"); its one
// blocking joint move is the move the stops interrupt, found among the
// dispatcher's tasks. It pauses and resumes through the "pause" and
// "resume" tasks as the operator (or the status publisher) does. The path
// a joint move must keep is the straight line between start and target in
// joint space, worked out here.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "EndToEndSupport.h"
#include "busdevice/sim/SimSafetyBoard.h"
#include "control/motion/MoveControlNew.h"
#include "control/task/RobotService.h"
#include "control/task/TaskDispatcher.h"
#include "control/task/motion/MoveTasks.h"
#include "TempDir.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using namespace e2e;
using TaskPtr = std::shared_ptr<Task>;

constexpr int kProgramIdle = 0;
constexpr int kProgramRunning = 2;
constexpr int kProgramPaused = 3;

constexpr auto kReadyLimit = std::chrono::seconds(50);
constexpr auto kTaskLimit = std::chrono::seconds(30);
constexpr auto kSettleLimit = std::chrono::seconds(2);

// The way back runs every joint at 5 deg/s at most; finite differences of
// the set-points hold that to rounding.
constexpr double kRecoverySpeed = 5.0 * v::mbl::deg2rad;  // rad/s
constexpr double kSpeedSlack = 1.0 + 1e-3;
// Off the straight joint line, and at a target or resume point.
constexpr double kLineTolerance = 1e-6;  // rad
// How far a drive's measured position may trail its set-point.
constexpr double kFollowingTolerance = 1e-3;  // rad
// What a stop may lag behind its request: the monitor's and the task's
// ticks and the set-points already planned ahead.
constexpr double kLatency = 0.1;  // s
// The protective stop's time budget the safety monitor hands the planner.
constexpr double kProtectiveStopBudget = 0.5;  // s
// A category-1 stop's reaction ends after this long (the arm cycle's timer).
constexpr double kStop1Finish = 1.0;  // s

constexpr double kMoveSpeedPercent = 20.0;
// The move: every joint takes part.
constexpr std::array<double, kJoints> kMoveDeg{25, -15, 20, 15, -20, 30};
// Where the operator jogs the waiting arm.
constexpr std::array<double, kJoints> kJogDeg{3, -2, 0, 1.5, 0, 4};

class RecoveryMotionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { SuiteController::start(s_, "brix-recovery-motion", bringUp); }
    static void TearDownTestSuite() { SuiteController::finish(s_); }

    // Every case starts at rest at the same pose, no stop in force, no
    // program running.
    void SetUp() override {
        ASSERT_TRUE(s_->ready) << "the controller did not come up";
        EXPECT_TRUE(waitStopsEnded());
        ASSERT_EQ(submitAndWait(movej(kStart, 50), Task::WebUI), Task::Finished)
            << describe(drainErrors()) << armStates();
        commandAtRest();
        // The dispatcher clears the manual move's program state on its next
        // pass; a program starts only after that.
        EXPECT_TRUE(waitUntil([] { return GlobalValue::s_state_program.load() == kProgramIdle; },
                              std::chrono::milliseconds(1000)))
            << armStates();
        drainErrors();
    }

    // Nothing left waiting for the next case.
    void TearDown() override {
        if (run_ && !run_->isEnded()) {
            submitByName("stop");
            waitUntil([&] { return run_->isEnded(); }, std::chrono::milliseconds(5000));
        }
        // Once the program has stopped, the status publisher drops what a
        // protective stop asked of it.
        EXPECT_TRUE(waitUntil(
            [] { return GlobalValue::s_state_program.load() == kProgramIdle && !GlobalValue::s_ss2_pause.load(); },
            std::chrono::milliseconds(3000)))
            << armStates();
        drainErrors();
    }

    static bool bringUp() {
        return s_->run.waitReady(kReadyLimit) &&
               startArm(s_->recorder, nullptr, [](const char* name) { return submitByName(name); });
    }

    static Recorder& recorder() { return *s_->recorder; }
    static RobotModel& model() { return *GlobalValue::s_robot_model.load(); }

    static int submitAndWait(const TaskPtr& task, Task::SourceFrom source) {
        return e2e::submitAndWait(task, source, kTaskLimit);
    }
    static int submitByName(const char* name) { return e2e::submitByName(name, std::string(), kTaskLimit); }

    // Waits (bounded) until the set-points rest and returns them.
    static Joints commandAtRest() { return e2e::commandAtRest(recorder(), kSettleLimit); }

    // The running program's move, once its program has handed it over.
    static std::shared_ptr<MovejTask> programMove() {
        for (const TaskPtr& t : RobotService::getDispatcher()->getActiveListCopy()) {
            auto move = std::dynamic_pointer_cast<MovejTask>(t);
            if (move && move->source.load() == Task::Program) return move;
        }
        return nullptr;
    }

    // Starts a program that moves from `start` to `target` and waits until
    // the arm has come a third of the way.
    void startProgramMove(const Joints& start, const Joints& target) {
        const std::string name = "program/recovery_move.lua";
        const std::string speed = std::to_string(kMoveSpeedPercent);
        ASSERT_TRUE(brix::test::writeText(s_->run.home().file("project/project_1/" + name),
                                          "movej(" + luaList(target) + ", " + speed + ", " + speed + ")\n"));
        run_ = taskByName("runProg", R"({"task":"runProg","id":1,"req":{"name":")" + name + "\"}}");
        ASSERT_NE(run_, nullptr);
        ASSERT_EQ(RobotService::call(run_, Task::WebUI, -1, -1), 0) << describe(drainErrors()) << armStates();
        ASSERT_TRUE(waitUntil([&] { return (move_ = programMove()) != nullptr || run_->isEnded(); },
                              std::chrono::milliseconds(10000)));
        ASSERT_NE(move_, nullptr) << "the program made no move; its state " << run_->getTaskState() << "\n"
                                  << describe(drainErrors());
        const double third = jointDistance(start, target) / 3.0;
        ASSERT_TRUE(waitUntil([&] { return jointDistance(recorder().last().command, start) > third; },
                              std::chrono::milliseconds(10000)));
        ASSERT_EQ(GlobalValue::s_state_program.load(), kProgramRunning) << armStates();
    }

    // The program move waits, paused, and the arm rests; where it rests.
    Joints waitPausedAtRest() {
        EXPECT_TRUE(waitUntil([&] { return move_->getTaskState() == Task::Paused || move_->isEnded(); },
                              std::chrono::milliseconds(3000)));
        EXPECT_FALSE(move_->isEnded()) << "the interrupted move ended; state " << move_->getTaskState() << "\n"
                                       << describe(drainErrors());
        return commandAtRest();
    }

    // The operator resumes the paused program; the recorder's size at the
    // resume.
    std::size_t resume() {
        EXPECT_EQ(GlobalValue::s_state_program.load(), kProgramPaused);
        const std::size_t at = recorder().size();
        EXPECT_EQ(submitByName("resume"), Task::Finished) << describe(drainErrors());
        return at;
    }

    // The operator pauses the program (the stop's end waits for it) and
    // resumes it; the recorder's size at the resume.
    std::size_t pauseAndResume() {
        EXPECT_EQ(submitByName("pause"), Task::Finished) << describe(drainErrors());
        return resume();
    }

    // After the resume: first the way back from `from` to `pausedAt`, a
    // straight joint move at no more than 5 deg/s per joint, then the rest
    // of the interrupted move on its line from `start` to `target`, to
    // the end.
    void checkWayBackAndRest(const std::vector<Sample>& after, const Joints& from, const Joints& pausedAt,
                             const Joints& start, const Joints& target) {
        const std::vector<Sample> s = withoutHeldTicks(after);
        std::size_t back = s.size();
        for (std::size_t i = 0; i < s.size(); ++i) {
            if (jointDistance(s[i].command, pausedAt) < kLineTolerance) {
                back = i;
                break;
            }
        }
        ASSERT_LT(back, s.size()) << "the arm never came back to where the move was interrupted";

        double worstSpeed = 0.0, worstOffBack = 0.0, worstOffLine = 0.0;
        for (std::size_t i = 0; i <= back; ++i) {
            worstOffBack = std::max(worstOffBack, distToJointLine(s[i].command, from, pausedAt));
            if (i == 0 || s[i].stampNs - s[i - 1].stampNs > kGapNs) continue;
            for (std::size_t j = 0; j < kJoints; ++j)
                worstSpeed = std::max(worstSpeed, std::fabs(s[i].command[j] - s[i - 1].command[j]) / kTick);
        }
        for (std::size_t i = back; i < s.size(); ++i)
            worstOffLine = std::max(worstOffLine, distToJointLine(s[i].command, start, target));
        EXPECT_LE(worstSpeed, kRecoverySpeed * kSpeedSlack) << "fastest joint on the way back (rad/s)";
        EXPECT_LE(worstOffBack, kLineTolerance) << "the way back left its joint line (rad)";
        EXPECT_LE(worstOffLine, kLineTolerance) << "the resumed move left its line (rad)";

        // At 5 deg/s the furthest joint needs at least its distance / 5 deg/s.
        double furthest = 0.0;
        for (std::size_t j = 0; j < kJoints; ++j) furthest = std::max(furthest, std::fabs(pausedAt[j] - from[j]));
        const double took = static_cast<double>(s[back].stampNs - s[0].stampNs) * 1e-9;
        EXPECT_GE(took + kTick, furthest / kRecoverySpeed) << "the way back was too quick (s)";

        EXPECT_TRUE(waitUntil([&] { return move_->isEnded(); }, std::chrono::milliseconds(20000)));
        EXPECT_EQ(move_->getTaskState(), Task::Finished) << describe(drainErrors());
        const Joints end = commandAtRest();
        EXPECT_LT(jointDistance(end, target), kLineTolerance) << "the move did not end on its target";
    }

    static SuiteController* s_;
    static const Joints kStart;
    TaskPtr run_;
    std::shared_ptr<MovejTask> move_;
};

SuiteController* RecoveryMotionTest::s_ = nullptr;
const Joints RecoveryMotionTest::kStart{10 * v::mbl::deg2rad, -80 * v::mbl::deg2rad, 70 * v::mbl::deg2rad, -60 * v::mbl::deg2rad, -90 * v::mbl::deg2rad, 20 * v::mbl::deg2rad};

// A protective stop (category 2, the safety board's protective-stop input)
// pauses the program's move on its line within the stop budget; the operator
// jogs the waiting arm aside, pauses and resumes: the arm comes back at
// 5 deg/s to where the move was interrupted, and the move goes on along its
// line to its target.
TEST_F(RecoveryMotionTest, ProtectiveStopPausesTheMoveAndTheWayBackRejoinsIt) {
    v::busdevice::SimSafetyBoard* board = safetyBoard();
    ASSERT_NE(board, nullptr) << "no simulated safety board on the bus";
    const Joints start = commandAtRest();
    const Joints target = plusDeg(start, kMoveDeg);
    const std::size_t from = recorder().size();
    startProgramMove(start, target);

    // Joint speeds when the input rises: the stop ramp of each joint with
    // the stop deceleration and jerk the safety monitor derives.
    const std::vector<Sample> before = recorder().slice(recorder().size() - 2, recorder().size());
    const std::size_t raised = recorder().size();
    board->setProtectiveStop(true);
    const Joints pausedAt = waitPausedAtRest();
    const std::size_t restAt = recorder().size();
    EXPECT_TRUE(GlobalValue::s_ss2_pause.load()) << "the stop did not ask the running program to pause";
    board->setProtectiveStop(false);

    double ramp = 0.0;
    ASSERT_EQ(before.size(), 2u);
    for (std::size_t j = 0; j < kJoints; ++j) {
        const double v = std::fabs(before[1].command[j] - before[0].command[j]) / kTick;
        ramp = std::max(ramp, stopTime(v, model().jointAccLimit[j], model().jointJerkLimit[j]));
    }
    EXPECT_LE(ramp, kProtectiveStopBudget) << "the stop ramp does not fit the stop budget";
    const std::vector<Sample> stopping = recorder().slice(raised, restAt);
    EXPECT_LE(static_cast<double>(lastMovingTick(stopping)) * kTick, kProtectiveStopBudget + kLatency)
        << "time to rest (s)";
    EXPECT_LE(worstOffJointLine(recorder().slice(from, restAt), start, target), kLineTolerance)
        << "the stop left the move's line (rad)";
    EXPECT_GT(jointDistance(pausedAt, target), 10 * v::mbl::deg2rad) << "the move had nearly ended before the stop";

    // The stop ends once the program is paused.
    EXPECT_EQ(submitByName("pause"), Task::Finished) << describe(drainErrors());
    EXPECT_TRUE(waitUntil([] { return !GlobalValue::s_safety_stop2.load(); }, std::chrono::milliseconds(3000)))
        << "the protective stop did not end after release";

    // A jog from the pendant while the program move waits.
    const Joints aside = plusDeg(pausedAt, kJogDeg);
    EXPECT_EQ(submitAndWait(movej(aside, 10), Task::WebUI), Task::Finished) << describe(drainErrors());
    EXPECT_LT(jointDistance(commandAtRest(), aside), kLineTolerance) << "the jog did not take the arm aside";
    EXPECT_FALSE(move_->isEnded()) << "the program move ended; state " << move_->getTaskState();

    // The jog ran beside the paused program, which reads paused again once
    // the jog has left the dispatcher: the operator resumes it.
    EXPECT_TRUE(waitUntil([] { return GlobalValue::s_state_program.load() == kProgramPaused; },
                          std::chrono::milliseconds(3000)))
        << "the program did not read paused after the jog; " << armStates();
    const std::size_t resumed = resume();
    ASSERT_TRUE(waitUntil([&] { return move_->isEnded(); }, std::chrono::milliseconds(20000)));
    checkWayBackAndRest(recorder().since(resumed), aside, pausedAt, start, target);
}

// A category-1 stop requested while the program's move runs (here by the
// test, as the power-board link or a collision reaction requests it): every
// joint ramps to rest on its own, the move pauses and waits; after the
// reaction's second the stop ends with the arm still enabled, and on resume
// the arm comes back to the move's line at 5 deg/s and the move goes on
// along it to its target.
TEST_F(RecoveryMotionTest, SafetyStop1PausesTheMoveAndResumeContinuesIt) {
    const Joints start = commandAtRest();
    const Joints target = plusDeg(start, kMoveDeg);
    const std::size_t from = recorder().size();
    startProgramMove(start, target);

    const std::size_t raised = recorder().size();
    GlobalValue::s_safety_stop1_finish = false;
    GlobalValue::s_safety_stop1 = true;
    const Joints pausedAt = waitPausedAtRest();
    const std::size_t restAt = recorder().size();
    // Each joint runs its own deceleration ramp to rest: its speed falls and
    // never reverses. The ramps are not synchronised, so the arm may leave
    // the move's line on the way to rest; the way back below returns to it.
    const std::vector<Sample> stopping = withoutHeldTicks(recorder().slice(raised, restAt));
    EXPECT_LE(static_cast<double>(lastMovingTick(stopping)) * kTick, kLatency) << "time to rest (s)";
    EXPECT_LE(worstOffJointLine(recorder().slice(from, raised), start, target), kLineTolerance)
        << "the move left its line before the stop (rad)";
    constexpr double kSpeedJitter = 1e-3;  // rad/s, one tick's rounding of recorded differences
    for (std::size_t j = 0; j < kJoints; ++j) {
        double previous = -1.0;
        double direction = 0.0;
        for (std::size_t i = 1; i < stopping.size(); ++i) {
            if (stopping[i].stampNs - stopping[i - 1].stampNs > kGapNs) continue;
            const double v = (stopping[i].command[j] - stopping[i - 1].command[j]) / kTick;
            if (direction == 0.0 && std::fabs(v) > kSpeedJitter) direction = v > 0 ? 1.0 : -1.0;
            EXPECT_GE(v * direction, -kSpeedJitter) << "joint " << j + 1 << " reversed while stopping";
            if (previous >= 0.0) {
                EXPECT_LE(std::fabs(v), previous + kSpeedJitter) << "joint " << j + 1 << " sped up";
            }
            previous = std::fabs(v);
        }
    }

    EXPECT_TRUE(waitUntil([] { return !GlobalValue::s_safety_stop1.load(); },
                          std::chrono::milliseconds(static_cast<int>((kStop1Finish + 2.0) * 1000))))
        << "the category-1 stop did not end";
    EXPECT_EQ(GlobalValue::s_state_robot.load(), kRobotEnabled) << "the arm did not stay enabled";
    EXPECT_FALSE(move_->isEnded()) << "the program move ended; state " << move_->getTaskState() << "\n"
                                   << describe(drainErrors());

    // The way back leads from where the arm rests to the first set-point
    // on the move's line, where the interrupted move continues.
    const std::size_t resumed = pauseAndResume();
    ASSERT_TRUE(waitUntil([&] { return move_->isEnded(); }, std::chrono::milliseconds(20000)));
    const std::vector<Sample> after = recorder().since(resumed);
    Joints rejoin = pausedAt;
    for (const Sample& sample : after) {
        if (distToJointLine(sample.command, start, target) < kLineTolerance) {
            rejoin = sample.command;
            break;
        }
    }
    checkWayBackAndRest(after, pausedAt, rejoin, start, target);
}

// An emergency stop (category 0, the safety board's external emergency-stop
// input) while the program's move runs: the drives are switched off at once
// and the set-points follow the measured joints, so the arm rests where it
// was; the move waits, paused. Once the input is released and the arm is
// powered and enabled again, the resume brings it at 5 deg/s to where the
// interrupted move continues (the set-points planned ahead were dropped with
// the stop) and the move goes on along its line to its target.
TEST_F(RecoveryMotionTest, EmergencyStopPausesTheMoveAndItResumesAfterPowerOn) {
    v::busdevice::SimSafetyBoard* board = safetyBoard();
    ASSERT_NE(board, nullptr) << "no simulated safety board on the bus";
    const Joints start = commandAtRest();
    const Joints target = plusDeg(start, kMoveDeg);
    const std::size_t from = recorder().size();
    startProgramMove(start, target);

    const std::size_t raised = recorder().size();
    board->setExternalEmergencyStop(true);
    EXPECT_TRUE(waitUntil([] { return GlobalValue::s_state_robot.load() != kRobotEnabled; },
                          std::chrono::milliseconds(static_cast<int>(kLatency * 1000))))
        << "the drives were not switched off";
    EXPECT_TRUE(waitUntil([&] { return move_->getTaskState() == Task::Paused || move_->isEnded(); },
                          std::chrono::milliseconds(3000)));
    EXPECT_FALSE(move_->isEnded()) << "the interrupted move ended; state " << move_->getTaskState() << "\n"
                                   << describe(drainErrors());
    // Up to the stop the set-points keep to the line; from then on they are
    // the measured joints, which trail them. Powered-off drives report no
    // position (a record of zeros): such records are left out.
    const Joints none{};
    double worstOff = 0.0, worstHeld = 0.0;
    const std::vector<Sample> run = recorder().since(from);
    for (std::size_t i = 0; i < run.size(); ++i) {
        if (run[i].command == none && run[i].actual == none) continue;
        const double off = distToJointLine(run[i].command, start, target);
        if (from + i < raised) {
            worstOff = std::max(worstOff, off);
        } else {
            worstHeld = std::max(worstHeld, off);
        }
    }
    EXPECT_LE(worstOff, kLineTolerance) << "the move left its line before the stop (rad)";
    EXPECT_LE(worstHeld, kFollowingTolerance) << "the stop left the move's line (rad)";

    board->setExternalEmergencyStop(false);
    EXPECT_TRUE(waitUntil([] { return !GlobalValue::s_safety_stop0.load(); }, std::chrono::milliseconds(3000)))
        << "the emergency stop did not end";
    // The interrupted move's recovery asks for a category-1 stop while the
    // drives are off; its reaction ends a second later, and the operator
    // powers on once the stop is over.
    EXPECT_TRUE(waitUntil([] { return !GlobalValue::s_safety_stop1.load(); },
                          std::chrono::milliseconds(static_cast<int>((kStop1Finish + 2.0) * 1000))))
        << "the category-1 stop did not end";
    EXPECT_EQ(submitByName("powerOn"), Task::Finished) << describe(drainErrors());
    EXPECT_TRUE(waitUntil([] { return GlobalValue::s_state_robot.load() == kRobotPowered; },
                          std::chrono::milliseconds(3000)));
    // The board leaves its category-0 stop state once the power-on has
    // reset it; the operator enables when it shows that (a slow machine
    // sees the reset a little after the power-on task ends).
    constexpr int kSafetyStateStop0 = 9;
    EXPECT_TRUE(waitUntil([] { return GlobalValue::s_state_safety.load() != kSafetyStateStop0; },
                          std::chrono::milliseconds(3000)))
        << "the safety board stayed in its category-0 stop state";
    EXPECT_EQ(submitByName("enable"), Task::Finished) << describe(drainErrors());
    ASSERT_TRUE(waitUntil([] { return GlobalValue::s_state_robot.load() == kRobotEnabled; },
                          std::chrono::milliseconds(3000)));
    EXPECT_FALSE(move_->isEnded()) << "the program move ended; state " << move_->getTaskState() << "\n"
                                   << describe(drainErrors());

    // Where the interrupted move continues, as the paused-plan query reads
    // it: on the move's line, no nearer its start than the arm stands.
    const Joints standing = commandAtRest();
    // The arm stands where the drives were when they went off: on the line
    // but for the drives' following error.
    EXPECT_LE(distToJointLine(standing, start, target), kFollowingTolerance) << "the arm stands off the move's line";
    MoveControlNew* control = GlobalValue::s_move_control.load();
    ASSERT_NE(control, nullptr);
    PlanResult hang;
    control->getHangPlanResult(hang);
    Joints resumeAt{};
    for (std::size_t j = 0; j < kJoints; ++j) resumeAt[j] = hang.motion.joint_pos[static_cast<int>(j)];
    EXPECT_LE(distToJointLine(resumeAt, start, target), kLineTolerance) << "the move would continue off its line";
    EXPECT_GE(jointDistance(resumeAt, start), jointDistance(standing, start) - kLineTolerance)
        << "the move would continue behind where the arm stands";

    // The drives going off dropped the robot state while the program ran:
    // the status publisher has paused the program itself, so the operator
    // only resumes.
    EXPECT_TRUE(waitUntil([] { return GlobalValue::s_state_program.load() == kProgramPaused; },
                          std::chrono::milliseconds(3000)))
        << "the status publisher did not pause the program on the robot-state drop";
    const std::size_t resumed = recorder().size();
    EXPECT_EQ(submitByName("resume"), Task::Finished) << describe(drainErrors());
    ASSERT_TRUE(waitUntil([&] { return move_->isEnded(); }, std::chrono::milliseconds(20000)));
    checkWayBackAndRest(recorder().since(resumed), standing, resumeAt, start, target);
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
