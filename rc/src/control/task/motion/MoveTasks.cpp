/*
 * Gives each planned move its own reading, checking and describing, mostly by passing the task's
 * data record to shared helpers. A class differs from its neighbours in three choices: the form
 * its request is read with, the kind of check its parameters go through, and the label and field
 * order of its description. Where a class defines no fromString or checkValid here, the inherited
 * one applies, so a change to the base reaches those moves as well.
 */
#include "control/task/motion/MoveTasks.h"

#include "control/task/motion/MoveChecks.h"
#include "control/task/motion/MoveDescribe.h"
#include "control/task/motion/MoveReadForms.h"
#include "control/task/motion/MoveRequest.h"

namespace rc::control {

namespace {

// Shared by MoveSPLineTask and MoveSplineConstTask, whose descriptions differ only in the prefix;
// a field added or moved here changes both texts.
std::string describeSpline(const char* prefix, const MoveData& d) {
    return MoveDescribe(prefix)
        .poseList("pose_data:", d.pose_data)
        .real("vel:", d.vel)
        .real("acc:", d.acc)
        .tool(d.use_tcp, d.tcp)
        .wobj(d.use_wobj, d.wobj)
        .real("rad:", d.rad)
        .trigger(d.op)
        .definedAcc(d.defined_acc)
        .str();
}

}  // namespace

// --- MovejTask

std::string MovejTask::getDescribe() { return MoveDescribe::jointMove("MovejTask:", data, false); }
// The form is a template argument, so the reader is chosen at compile time and readRequest
// receives a plain function pointer to it.
void MovejTask::fromString(const std::string& text) { readRequest(text, &readMoveAs<kMovejForm>); }
// Moves with a joint target are checked through jointMoveValid, those with a pose target through
// moveParametersValid; the first argument tells either one which kind of speeds the record holds.
bool MovejTask::checkValid() { return jointMoveValid(MoveCheck::kPercentJoint, data); }

// --- MovelTask

std::string MovelTask::getDescribe() { return MoveDescribe::poseMove("MovelTask:", data, false); }
void MovelTask::fromString(const std::string& text) { readRequest(text, &readMoveAs<kMovelForm>); }
bool MovelTask::checkValid() { return moveParametersValid(MoveCheck::kCartesian, data); }

// --- MoveArcTask

std::string MoveArcTask::getDescribe() { return MoveDescribe::arcMove("MoveArcTask:", data, false); }
bool MoveArcTask::checkValid() { return moveParametersValid(MoveCheck::kCartesian, data); }

// --- MoveTcpTask

std::string MoveTcpTask::getDescribe() { return MoveDescribe::incrementMove("MoveTcpTask:", data, false); }
void MoveTcpTask::fromString(const std::string& text) { readRequest(text, &readMoveAs<kMoveTcpForm>); }
bool MoveTcpTask::checkValid() { return moveParametersValid(MoveCheck::kCartesian, data); }

// --- MoveSPLineTask (its log name has a lower-case p, as log tools expect)

std::string MoveSPLineTask::getDescribe() { return describeSpline("MoveSpLineTask:", data); }
bool MoveSPLineTask::checkValid() { return moveParametersValid(MoveCheck::kSpline, data); }

// --- MovejPoseTask

std::string MovejPoseTask::getDescribe() { return MoveDescribe::poseMove("MovejPoseTask:", data, false); }
void MovejPoseTask::fromString(const std::string& text) { readRequest(text, &readMoveAs<kMovejPoseForm>); }
// Speeds are in percent as for MovejTask, but the target is a pose, hence a check kind of its own.
bool MovejPoseTask::checkValid() { return moveParametersValid(MoveCheck::kPercentJointPose, data); }

// --- MoveTeachReplayTask

std::string MoveTeachReplayTask::getDescribe() {
    return MoveDescribe("MoveTeachReplayTask:")
        .jointList("joints_data:", data.joints_data)
        .real("vel:", data.vel)
        .integer("mode:", data.mode)
        .realLast("interval:", data.interval)
        .str();
}

// --- Movej2Task

std::string Movej2Task::getDescribe() {
    // Tool and work object come after the progress field here, while describeSpline puts them
    // before the radius. The joint count is taken from target_pos itself, so the two cannot
    // disagree.
    return MoveDescribe("Movej2Task:")
        .reals("target_pos:", data.target_pos.data(), data.target_pos.size())
        .real("vel:", data.vel)
        .real("acc:", data.acc)
        .real("rad:", data.rad)
        .trigger(data.op)
        .definedAcc(data.defined_acc)
        .progress()
        .tool(data.use_tcp, data.tcp)
        .wobj(data.use_wobj, data.wobj)
        .str();
}
void Movej2Task::fromString(const std::string& text) { readRequest(text, &readMoveAs<kMovej2Form>); }
bool Movej2Task::checkValid() { return jointMoveValid(MoveCheck::kAbsoluteJoint, data); }

// --- MovejPose2Task

std::string MovejPose2Task::getDescribe() { return MoveDescribe::poseMove("MovejPose2Task:", data, false); }
void MovejPose2Task::fromString(const std::string& text) { readRequest(text, &readMoveAs<kMovejPose2Form>); }
// Shares its check kind with Movej2Task, since both give joint speeds in rad/s, but goes through
// moveParametersValid because its target is a pose.
bool MovejPose2Task::checkValid() { return moveParametersValid(MoveCheck::kAbsoluteJoint, data); }

// --- MoveSplineConstTask

std::string MoveSplineConstTask::getDescribe() { return describeSpline("MoveSplineConstTask:", data); }

// --- MoveTeachReplayCartTask

std::string MoveTeachReplayCartTask::getDescribe() {
    // Unlike in the joint replay, the chain goes on after the interval, with tool, work object,
    // radius and trigger.
    return MoveDescribe("MoveTeachReplayCartTask:")
        .poseList("pose_data:", data.pose_data, true)
        .real("vel:", data.vel)
        .integer("mode:", data.mode)
        .realLast("interval:", data.interval)
        .tool(data.use_tcp, data.tcp)
        .wobj(data.use_wobj, data.wobj)
        .real("rad:", data.rad)
        .trigger(data.op, false)
        .str();
}

// --- MoveWobjTask

std::string MoveWobjTask::getDescribe() { return MoveDescribe::incrementMove("MoveWobjTask:", data, false); }
bool MoveWobjTask::checkValid() { return moveParametersValid(MoveCheck::kCartesian, data); }

// --- MoveFixedTask

std::string MoveFixedTask::getDescribe() {
    // The schemes helper takes the whole record rather than one field; the value labelled "time:"
    // is the record's timer.
    return MoveDescribe("MoveFixedTask:")
        .schemes(data)
        .tool(data.use_tcp, data.tcp)
        .wobj(data.use_wobj, data.wobj)
        .integer("time:", data.timer)
        .trigger(data.op)
        .str();
}
bool MoveFixedTask::checkValid() { return moveParametersValid(MoveCheck::kAlways, data); }

}  // namespace rc::control
