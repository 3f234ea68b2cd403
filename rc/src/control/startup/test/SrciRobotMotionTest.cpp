// The SRCI robot side on the whole controller and its simulated arm: moves
// handed to the manager as SRCI records (degrees, millimetres, percentages)
// run as the controller's move tasks from the SRCI source, the arm reaches
// each target and the move table says so by command id. The targets are
// checked against the joint values themselves and against the flange pose
// of the arm's own chain, never against the manager's conversions. Moves
// the robot side cannot solve, and moves the controller refuses, come back
// as their errors with the reason and leave the arm where it is. A stepped jog turns one
// joint by its step, and the robot side's power requests take the arm to
// power-off and back to enabled through the combined power tasks.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "EndToEndSupport.h"
#include "control/channels/srci/robot/SrciManager.h"
#include "control/startup/SrciWiring.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using namespace e2e;
using srci::api::MoveCommandState;

constexpr auto kReadyLimit = std::chrono::seconds(60);
constexpr auto kTaskLimit = std::chrono::seconds(20);
constexpr auto kMoveLimit = std::chrono::seconds(120);
constexpr double kJointTolerance = 1e-6;   // rad
constexpr double kPoseTolerance = 1e-5;    // m (0.01 mm)
constexpr double kAngleTolerance = 1e-5;   // rad
constexpr int kHeadEndedFlag = 1 << 3;
constexpr std::uint16_t kMotionError = 0x6C02;
constexpr std::uint16_t kTargetNotReachable = 0x6C03;
constexpr std::uint16_t kInternalError = 0x8FFF;

int submitInternal(const char* name, const std::string& request = std::string()) {
    std::shared_ptr<Task> task = taskByName(name, request);
    return task ? submitAndWait(task, Task::Internal, kTaskLimit) : -1;
}

bool setControlMode(int mode) {
    return submitInternal("switchControlMode",
                          R"({"task":"switchControlMode","req":{"mode":)" + std::to_string(mode) + "}}") ==
           Task::Finished;
}

class SrciRobotMotionTest : public ::testing::Test {
protected:
    // The controller's own robot side, which start-up wires to the SRCI
    // server; stopping the controller ends its thread.
    void TearDown() override { EXPECT_EQ(run_.stop(), 0); }

    // Until the entry of `cmdId` leaves Buffered and Active (or the limit).
    srci::api::MoveCommandStateResult settled(std::uint16_t cmdId) {
        waitUntil(
            [&] {
                const MoveCommandState s = manager_->getMoveCmdState(cmdId).state;
                return s != MoveCommandState::Buffered && s != MoveCommandState::Active &&
                       manager_->isPathPlannerEmpty();
            },
            kMoveLimit);
        return manager_->getMoveCmdState(cmdId);
    }

    ControllerRun run_{"srci_robot_motion"};
    std::unique_ptr<Recorder> recorder_;
    std::unique_ptr<v::kdl::Chain> chain_;
    srci::robot::SrciManager* manager_ = nullptr;
};

TEST_F(SrciRobotMotionTest, SrciMovesReachTheirTargetsAndRefusedMovesComeBackAsErrors) {
    ASSERT_TRUE(run_.waitReady(kReadyLimit));
    ASSERT_TRUE(startArm(recorder_, &chain_, [](const char* name) { return submitInternal(name); }))
        << armStates();
    // The controller takes SRCI commands in remote control only.
    ASSERT_TRUE(setControlMode(1));
    manager_ = SrciWiring::robotSide();
    ASSERT_NE(manager_, nullptr) << "SRCI is off";
    const Joints start = commandAtRest(*recorder_, std::chrono::seconds(2));

    // A joint move: 10 degrees on every joint.
    srci::api::JointPosition joints;
    Joints jointTarget{};
    for (std::size_t j = 0; j < kJoints; ++j) {
        jointTarget[j] = start[j] + 10.0 * v::mbl::deg2rad;
        joints.joints[j] = jointTarget[j] / v::mbl::deg2rad;
    }
    srci::api::MotionParameters params;
    params.cmdId = 1;
    params.velocityPercent = 30.0;
    params.accelerationPercent = 50.0;
    ASSERT_TRUE(manager_->initiateMoveJoints(joints, 0, params).isDone());
    EXPECT_FALSE(manager_->isPathPlannerEmpty());
    srci::api::MoveCommandStateResult entry = settled(1);
    EXPECT_EQ(entry.state, MoveCommandState::Done) << entry.errorText << " " << describe(drainErrors());
    EXPECT_EQ(entry.valid, 1);
    const Joints afterJoint = commandAtRest(*recorder_, std::chrono::seconds(5));
    for (std::size_t j = 0; j < kJoints; ++j)
        EXPECT_NEAR(afterJoint[j], jointTarget[j], kJointTolerance) << "joint " << j + 1;
    EXPECT_NE(GlobalValue::s_srci_cmd_state.load() & kHeadEndedFlag, 0);

    // What the move commands read back: the measured joints in degrees
    // (the arm at rest) and the flange of those joints in the base (mm,
    // degrees), against the arm's own chain. The drives follow the last
    // set-point with a lag, so the read waits (in simulated time) until the
    // measured joints have come to it.
    srci::api::PositionData actual;
    srci::api::SrciFunctionResult read = manager_->getActualPosition(0, 0, actual);
    (void)waitUntil(
        [&] {
            read = manager_->getActualPosition(0, 0, actual);
            for (std::size_t j = 0; j < kJoints; ++j)
                if (std::fabs(actual.joint.joints[j] * v::mbl::deg2rad - afterJoint[j]) > 1e-5) return false;
            return true;
        },
        std::chrono::milliseconds(2000));
    EXPECT_TRUE(read.isDone());
    EXPECT_EQ(read.warningCode, 0u) << "the arm is powered";
    Joints measured{};
    for (std::size_t j = 0; j < kJoints; ++j) {
        measured[j] = actual.joint.joints[j] * v::mbl::deg2rad;
        EXPECT_NEAR(measured[j], afterJoint[j], 1e-5) << "joint " << j + 1;
    }
    const Pose flange = flangePose(*chain_, measured);
    const double position[] = {actual.cartesian.x, actual.cartesian.y, actual.cartesian.z};
    const double angles[] = {actual.cartesian.rx, actual.cartesian.ry, actual.cartesian.rz};
    for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(position[i] / 1000.0, flange[i], 1e-7) << "axis " << i;
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_NEAR(std::remainder(angles[i] * v::mbl::deg2rad - flange[3 + i], 2.0 * v::mbl::PI), 0.0, 1e-7) << "angle " << i;
    EXPECT_TRUE(manager_->isToolAvailable(19) && manager_->isFrameAvailable(19));
    EXPECT_FALSE(manager_->isToolAvailable(20) || manager_->isFrameAvailable(20));

    // A linear move of the flange (tool 0 and frame 0: the flange in the
    // base) 40 mm down and 30 mm sideways, orientation kept.
    const Pose from = flangePose(*chain_, afterJoint);
    Pose lineTarget = from;
    lineTarget[1] += 0.030;
    lineTarget[2] -= 0.040;
    srci::api::CartesianPosition pose;
    pose.x = lineTarget[0] * 1000.0;
    pose.y = lineTarget[1] * 1000.0;
    pose.z = lineTarget[2] * 1000.0;
    pose.rx = lineTarget[3] / v::mbl::deg2rad;
    pose.ry = lineTarget[4] / v::mbl::deg2rad;
    pose.rz = lineTarget[5] / v::mbl::deg2rad;
    params.cmdId = 2;
    params.velocityPercent = 4.0;  // of the 2500 mm/s reference: 0.1 m/s
    ASSERT_TRUE(manager_->initiateMoveLinear(pose, 0, 0, params).isDone());
    entry = settled(2);
    EXPECT_EQ(entry.state, MoveCommandState::Done) << entry.errorText << " " << describe(drainErrors());
    const Joints afterLine = commandAtRest(*recorder_, std::chrono::seconds(5));
    const Pose reached = flangePose(*chain_, afterLine);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(reached[i], lineTarget[i], kPoseTolerance) << "axis " << i;
    for (std::size_t i = 3; i < 6; ++i) EXPECT_NEAR(reached[i], lineTarget[i], kAngleTolerance) << "angle " << i;
    // The joint move's entry stays as it was.
    EXPECT_EQ(manager_->getMoveCmdState(1).state, MoveCommandState::Done);

    // Refused by the robot side: a joint target of 180 degrees, a pose out
    // of reach, a command id the server never uses.
    srci::api::JointPosition halfTurn = joints;
    halfTurn.joints[2] = 180.0;
    params.cmdId = 3;
    EXPECT_TRUE(manager_->initiateMoveJoints(halfTurn, 0, params).isDone());
    entry = settled(3);
    EXPECT_EQ(entry.state, MoveCommandState::Error);
    EXPECT_EQ(entry.errorCode, kTargetNotReachable);
    EXPECT_EQ(entry.errorText, "Parameter mismatch") << "the move operation's refusal";
    srci::api::CartesianPosition far = pose;
    far.x = 5000.0;
    params.cmdId = 4;
    EXPECT_TRUE(manager_->initiateMoveJoints(far, 0, 0, params).isDone());
    entry = settled(4);
    EXPECT_EQ(entry.state, MoveCommandState::Error);
    EXPECT_EQ(entry.errorCode, kTargetNotReachable);
    EXPECT_EQ(entry.errorText, "Inverse kinematic position solve fail");
    // The server's ids run from 1 to 50: the last has its entry, the ones
    // beyond are refused and queue nothing.
    params.cmdId = 50;
    EXPECT_TRUE(manager_->initiateMoveJoints(halfTurn, 0, params).isDone());
    entry = settled(50);
    EXPECT_EQ(entry.state, MoveCommandState::Error);
    EXPECT_EQ(entry.errorCode, kTargetNotReachable);
    for (std::uint16_t id : {0, 51}) {
        params.cmdId = id;
        const srci::api::SrciFunctionResult badId = manager_->initiateMoveJoints(joints, 0, params);
        EXPECT_EQ(badId.state, srci::api::SrciFunctionState::Error) << id;
        EXPECT_EQ(badId.errorCode, kInternalError) << id;
        EXPECT_TRUE(manager_->isPathPlannerEmpty()) << id;
        EXPECT_EQ(manager_->getMoveCmdState(id).valid, 0) << id;
    }

    // Refused by the controller: out of remote control the SRCI source may
    // not move the arm.
    ASSERT_TRUE(setControlMode(0));
    srci::api::JointPosition back;
    for (std::size_t j = 0; j < kJoints; ++j) back.joints[j] = start[j] / v::mbl::deg2rad;
    params.cmdId = 5;
    ASSERT_TRUE(manager_->initiateMoveJoints(back, 0, params).isDone());
    entry = settled(5);
    EXPECT_EQ(entry.state, MoveCommandState::Error);
    EXPECT_EQ(entry.errorCode, kMotionError);
    EXPECT_EQ(entry.errorText, "Control mode is not SRCI: the SRCI link may not command the robot")
        << "the dispatcher's refusal";
    const Joints afterRefusals = commandAtRest(*recorder_, std::chrono::seconds(2));
    for (std::size_t j = 0; j < kJoints; ++j)
        EXPECT_NEAR(afterRefusals[j], afterLine[j], kJointTolerance) << "joint " << j + 1;

    // Interrupt and continue: a slow move of joint 1 pauses short of its
    // target, reads Interrupted, and finishes after the continue.
    ASSERT_TRUE(setControlMode(1));
    srci::api::JointPosition slow;
    for (std::size_t j = 0; j < kJoints; ++j) slow.joints[j] = afterRefusals[j] / v::mbl::deg2rad;
    slow.joints[0] -= 40.0;
    params.cmdId = 6;
    params.velocityPercent = 5.0;
    ASSERT_TRUE(manager_->initiateMoveJoints(slow, 0, params).isDone());
    ASSERT_TRUE(waitUntil([&] { return manager_->getMoveCmdState(6).state == MoveCommandState::Active; }, kMoveLimit));
    ASSERT_TRUE(manager_->initiateInterrupt().isDone());
    EXPECT_TRUE(waitUntil([&] { return manager_->isInterrupted(); }, kTaskLimit));
    EXPECT_EQ(manager_->getMoveCmdState(6).state, MoveCommandState::Interrupted);
    const Joints paused = commandAtRest(*recorder_, std::chrono::seconds(5));
    EXPECT_GT(std::fabs(paused[0] - slow.joints[0] * v::mbl::deg2rad), 1.0 * v::mbl::deg2rad) << "paused at its target already";
    EXPECT_EQ(manager_->getMoveCmdState(6).state, MoveCommandState::Interrupted);
    ASSERT_TRUE(manager_->initiateContinue().isDone());
    entry = settled(6);
    EXPECT_EQ(entry.state, MoveCommandState::Done) << entry.errorText;
    EXPECT_FALSE(manager_->isInterrupted());
    const Joints resumed = commandAtRest(*recorder_, std::chrono::seconds(5));
    EXPECT_NEAR(resumed[0], slow.joints[0] * v::mbl::deg2rad, kJointTolerance);

    // Clearing the planner stops a running move and drops the one queued
    // behind it; both read Aborted and the arm stands short of the target.
    srci::api::JointPosition away = slow;
    away.joints[0] += 40.0;
    params.cmdId = 7;
    ASSERT_TRUE(manager_->initiateMoveJoints(away, 0, params).isDone());
    params.cmdId = 8;
    ASSERT_TRUE(manager_->initiateMoveJoints(slow, 0, params).isDone());
    ASSERT_TRUE(waitUntil([&] { return manager_->getMoveCmdState(7).state == MoveCommandState::Active; }, kMoveLimit));
    ASSERT_TRUE(manager_->initiateClearPathPlanner().isDone());
    EXPECT_TRUE(waitUntil([&] { return manager_->isPathPlannerEmpty(); }, kTaskLimit));
    EXPECT_EQ(manager_->getMoveCmdState(7).state, MoveCommandState::Aborted);
    EXPECT_EQ(manager_->getMoveCmdState(8).state, MoveCommandState::Aborted);
    const Joints cleared = commandAtRest(*recorder_, std::chrono::seconds(5));
    EXPECT_GT(std::fabs(cleared[0] - away.joints[0] * v::mbl::deg2rad), 1.0 * v::mbl::deg2rad) << "the clear did not stop the move";

    // Two blended moves (20 mm radius on the first) both end Done and the
    // arm stands at the second target.
    srci::api::JointPosition first;
    srci::api::JointPosition second;
    for (std::size_t j = 0; j < kJoints; ++j) {
        first.joints[j] = cleared[j] / v::mbl::deg2rad + 8.0;
        second.joints[j] = cleared[j] / v::mbl::deg2rad + 16.0;
    }
    params.velocityPercent = 30.0;
    params.cmdId = 9;
    params.blendingMode = srci::api::MotionParameters::kBlendingWithRadius;
    params.blendingParameter[0] = 20.0f;
    ASSERT_TRUE(manager_->initiateMoveJoints(first, 0, params).isDone());
    params.cmdId = 10;
    params.blendingMode = 0;
    ASSERT_TRUE(manager_->initiateMoveJoints(second, 0, params).isDone());
    entry = settled(10);
    EXPECT_EQ(entry.state, MoveCommandState::Done) << entry.errorText << " " << describe(drainErrors());
    EXPECT_EQ(manager_->getMoveCmdState(9).state, MoveCommandState::Done);
    const Joints blended = commandAtRest(*recorder_, std::chrono::seconds(5));
    for (std::size_t j = 0; j < kJoints; ++j)
        EXPECT_NEAR(blended[j], second.joints[j] * v::mbl::deg2rad, kJointTolerance) << "joint " << j + 1;

    // A joint move to a pose (the flange pose before the linear move, the
    // present configuration kept) ends with the flange on that pose.
    srci::api::CartesianPosition back2;
    back2.x = from[0] * 1000.0;
    back2.y = from[1] * 1000.0;
    back2.z = from[2] * 1000.0;
    back2.rx = from[3] / v::mbl::deg2rad;
    back2.ry = from[4] / v::mbl::deg2rad;
    back2.rz = from[5] / v::mbl::deg2rad;
    params.cmdId = 11;
    ASSERT_TRUE(manager_->initiateMoveJoints(back2, 0, 0, params).isDone());
    entry = settled(11);
    EXPECT_EQ(entry.state, MoveCommandState::Done) << entry.errorText << " " << describe(drainErrors());
    const Pose posed = flangePose(*chain_, commandAtRest(*recorder_, std::chrono::seconds(5)));
    for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(posed[i], from[i], kPoseTolerance) << "axis " << i;
    for (std::size_t i = 3; i < 6; ++i) EXPECT_NEAR(posed[i], from[i], kAngleTolerance) << "angle " << i;

    ASSERT_TRUE(manager_->initiateReset().isDone());
    for (std::uint16_t id = 1; id <= 11; ++id) {
        const srci::api::MoveCommandStateResult reset = manager_->getMoveCmdState(id);
        EXPECT_EQ(reset.state, MoveCommandState::Empty) << id;
        EXPECT_EQ(reset.valid, 0) << id;
    }

    // A stepped joint jog turns joint 1 by its step alone and reports the
    // distance reached.
    constexpr double kStepDeg = 5.0;
    const Joints beforeJog = commandAtRest(*recorder_, std::chrono::seconds(2));
    manager_->jogEnable({2, 0, 0, 0.0, kStepDeg});
    EXPECT_EQ(manager_->getActiveJogMode(), 2);
    srci::api::JogCommand plusJoint1{};
    plusJoint1[0] = 1;
    manager_->jogCommand(plusJoint1);
    EXPECT_TRUE(waitUntil([&] { return manager_->isJogDistanceReached(); }, kMoveLimit))
        << manager_->getMotionError().errorText << " " << describe(drainErrors());
    EXPECT_FALSE(manager_->isJogInError());
    const Joints afterJog = commandAtRest(*recorder_, std::chrono::seconds(5));
    EXPECT_NEAR(afterJog[0] - beforeJog[0], kStepDeg * v::mbl::deg2rad, kJointTolerance);
    for (std::size_t j = 1; j < kJoints; ++j)
        EXPECT_NEAR(afterJog[j], beforeJog[j], kJointTolerance) << "joint " << j + 1;
    manager_->jogDisable();

    // Disable takes the arm back to power-off through the combined power
    // task, enable powers it on and enables it again; the power state the
    // server polls follows both.
    constexpr int kRobotPoweredOff = 4;
    auto power = [&] {
        srci::api::PowerState p;
        manager_->getPowerState(p);
        return p.state;
    };
    ASSERT_TRUE(waitUntil([&] { return power() == srci::api::PowerState::Enabled; }, kTaskLimit));
    ASSERT_TRUE(manager_->initiateDisable().isDone());
    ASSERT_TRUE(waitUntil([&] { return power() == srci::api::PowerState::Disabled; }, kMoveLimit))
        << armStates() << " power " << int(power()) << " " << describe(drainErrors());
    EXPECT_TRUE(waitUntil([] { return GlobalValue::s_state_robot.load() == kRobotPoweredOff; }, kTaskLimit))
        << armStates();
    ASSERT_TRUE(manager_->initiateEnable().isDone());
    EXPECT_TRUE(waitUntil([&] { return power() == srci::api::PowerState::Enabled; }, kMoveLimit))
        << armStates() << " power " << int(power()) << " " << describe(drainErrors());
    EXPECT_EQ(GlobalValue::s_state_robot.load(), kRobotEnabled);
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
