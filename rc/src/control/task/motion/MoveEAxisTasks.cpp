/*
 * Ties each external-axis move to the shared helpers for text, requests and checks. A task's
 * fromString hands readRequest a reader that fills the move record, checkValid tests that record
 * under the limits chosen by a MoveCheck value, and getDescribe prints it. The classes differ
 * mainly in which reader, check and line form they pick. The arc and the spline define no
 * fromString of their own and keep the inherited one.
 */
#include "control/task/motion/MoveEAxisTasks.h"

#include "control/task/motion/MoveChecks.h"
#include "control/task/motion/MoveDescribe.h"
#include "control/task/motion/MoveReadForms.h"
#include "control/task/motion/MoveRequest.h"

namespace rc::control {

namespace {

// Fixes the second argument of readSchemes, so that the reader has the request-and-record
// signature readRequest is given elsewhere.
void readMoveEAxis(const MoveRequest& req, MoveData& d) { req.readSchemes(d, true); }

void readMoveSingleEAxis(const MoveRequest& req, MoveData& d) {
    // The lists are emptied first so that each ends with exactly one entry. An older entry left in
    // front would be the one getDescribe prints, since it reads the front.
    d.eaxis_scheme_name.clear();
    d.eaxis_pos.clear();
    d.eaxis_vel.clear();
    d.eaxis_scheme_name.push_back(req.text("eaxis_scheme_name"));
    d.single_eaxis_name = req.text("eaxis_name");
    // A single axis needs one number, but the record stores full rows: a target of 0.5 becomes a
    // row with 0.5 first and zeros after it.
    MovePose row{};
    row[0] = req.number("eaxis_pos");
    d.eaxis_pos.push_back(row);
    d.eaxis_vel.push_back(req.number("eaxis_vel"));
}

}  // namespace

std::string MovejEAxisTask::getDescribe() { return MoveDescribe::jointMove("MovejEAxisTask:", data, true); }
void MovejEAxisTask::fromString(const std::string& text) { readRequest(text, &readMoveAs<kJointEAxisForm>); }
bool MovejEAxisTask::checkValid() { return jointMoveValid(MoveCheck::kPercentJointEAxis, data); }

// Reads the same request form as MovejEAxisTask, but its speeds are rad/s instead of percent. The
// class alone tells the units apart, so the check must match it.
std::string Movej2EAxisTask::getDescribe() { return MoveDescribe::jointMove("Movej2EAxisTask:", data, true); }
void Movej2EAxisTask::fromString(const std::string& text) { readRequest(text, &readMoveAs<kJointEAxisForm>); }
bool Movej2EAxisTask::checkValid() { return jointMoveValid(MoveCheck::kAbsoluteJoint, data); }

std::string MovejPoseEAxisTask::getDescribe() { return MoveDescribe::poseMove("MovejPoseEAxisTask:", data, true); }
void MovejPoseEAxisTask::fromString(const std::string& text) { readRequest(text, &readMoveAs<kJointPoseEAxisForm>); }
// The target is a pose, not joint values, so this uses moveParametersValid; jointMoveValid serves
// the two moves above with a joint target.
bool MovejPoseEAxisTask::checkValid() { return moveParametersValid(MoveCheck::kPercentJointEAxis, data); }

std::string MovejPose2EAxisTask::getDescribe() { return MoveDescribe::poseMove("MovejPose2EAxisTask:", data, true); }
void MovejPose2EAxisTask::fromString(const std::string& text) { readRequest(text, &readMoveAs<kJointPoseEAxisForm>); }
bool MovejPose2EAxisTask::checkValid() { return moveParametersValid(MoveCheck::kAbsoluteJoint, data); }

std::string MovelEAxisTask::getDescribe() { return MoveDescribe::poseMove("MovelEAxisTask:", data, true); }
void MovelEAxisTask::fromString(const std::string& text) { readRequest(text, &readMoveAs<kMovelEAxisForm>); }
bool MovelEAxisTask::checkValid() { return moveParametersValid(MoveCheck::kCartesian, data); }

std::string MoveArcEAxisTask::getDescribe() { return MoveDescribe::arcMove("MoveArcEAxisTask:", data, true); }
bool MoveArcEAxisTask::checkValid() { return moveParametersValid(MoveCheck::kCartesian, data); }

// The record's target_pose is the relative step here, and the line has no work-object block.
std::string MoveTcpEAxisTask::getDescribe() { return MoveDescribe::incrementMove("MoveTcpEAxisTask:", data, true); }
void MoveTcpEAxisTask::fromString(const std::string& text) { readRequest(text, &readMoveAs<kMoveTcpEAxisForm>); }
bool MoveTcpEAxisTask::checkValid() { return moveParametersValid(MoveCheck::kCartesian, data); }

// Logged with a lower-case p, as log tools expect.
std::string MoveSPLineEAxisTask::getDescribe() {
    // Way-points of the arm and of the external axes are two separate lists, so the schemes appear
    // by name only. One external-axis speed is printed, the first: speeds of 0.2 and 0.3 show
    // 0.200000. No progress is added at the end.
    return MoveDescribe("MoveSpLineEAxisTask:")
        .poseList("pose_data:", data.pose_data)
        .schemeNames(data)
        .poseList("eaxis_pos_data:", data.eaxis_pos_data)
        .real("vel:", data.vel)
        .real("acc:", data.acc)
        .real("eaxis_vel:", data.eaxis_vel.empty() ? 0.0 : data.eaxis_vel.front())
        .tool(data.use_tcp, data.tcp)
        .wobj(data.use_wobj, data.wobj)
        .real("rad:", data.rad)
        .trigger(data.op)
        .definedAcc(data.defined_acc)
        .str();
}
bool MoveSPLineEAxisTask::checkValid() { return moveParametersValid(MoveCheck::kSpline, data); }

// The scheme blocks follow the list of names, so a record without names prints the prefix and the
// progress alone.
std::string MoveEAxisTask::getDescribe() { return MoveDescribe("MoveEAxisTask:").schemes(data).progress().str(); }
void MoveEAxisTask::fromString(const std::string& text) { readRequest(text, &readMoveEAxis); }
bool MoveEAxisTask::checkValid() { return moveParametersValid(MoveCheck::kAlways, data); }

// An empty list prints 0 rather than reading past it.
std::string MoveSingleEAxisTask::getDescribe() {
    // Element 0 of the first row is where readMoveSingleEAxis stores the target; the two must stay
    // in step.
    const double target = data.eaxis_pos.empty() ? 0.0 : data.eaxis_pos.front()[0];
    const double speed = data.eaxis_vel.empty() ? 0.0 : data.eaxis_vel.front();
    return MoveDescribe("MoveSingleEAxisTask:")
        .name("single_eaxis_name:", data.single_eaxis_name.c_str())
        .real("target_eaxis_pos:", target)
        .realLast("eaxis_vel:", speed)
        .str();
}
void MoveSingleEAxisTask::fromString(const std::string& text) { readRequest(text, &readMoveSingleEAxis); }
bool MoveSingleEAxisTask::checkValid() { return moveParametersValid(MoveCheck::kAlways, data); }

}  // namespace rc::control
