/*
 * Converts SRCI targets and motion parameters to metres, radians and absolute rates and has
 * fillPlannedMove enter them into the move data. Each fill function joins a move kind, the
 * arguments built for it and the rules of moveRules, and returns the reason fillPlannedMove gives.
 * Joint moves scale their percentages against fixed full rates, linear moves against the reference
 * dynamics the caller passes. The branch functions stand apart from this path and pack the arm
 * configuration into one number.
 */
#include "control/channels/srci/robot/MoveConversion.h"

#include <memory>
#include <string>
#include <vector>

#include "common/ArmJoints.h"
#include "control/filesystem/Workcell.h"
#include "mbl/Constants.h"
#include "mbl/Lengths.h"

namespace srci::robot {
namespace {

using v::mbl::PI;
using v::mbl::deg2rad;
using v::mbl::mm2m;

using rc::control::CellNames;
using rc::control::MoveRules;
using rc::control::PlannedMoveArgs;

// Carries the pose alone: configuration numbers, turn number and external axes are left behind. An
// x of 500 mm becomes 0.5, an rz of 180 degrees becomes pi.
std::vector<double> poseTarget(const api::CartesianPosition& t) {
    return {t.x * mm2m, t.y * mm2m, t.z * mm2m, t.rx * deg2rad, t.ry * deg2rad, t.rz * deg2rad};
}

// Shared by joint and pose targets, so a pose reached by a joint move also runs at joint rates.
// Deceleration, jerk and the record's absolute values are not read.
PlannedMoveArgs jointRates(const api::MotionParameters& p) {
    PlannedMoveArgs args;
    args.v = scaledRate(p.velocityPercent, kFullJointSpeed, kLeastJointRate);
    args.a = scaledRate(p.accelerationPercent, kFullJointAcceleration, kLeastJointRate);
    args.definedAcc = false;
    args.r = blendRadius(p);
    return args;
}

// 2 and 3 are the record's two settings of a flag; `setWhenTwo` says which
// of them sets it.
bool flagOf(std::int32_t value, bool setWhenTwo, bool present) {
    if (value == 2) return setWhenTwo;
    if (value == 3) return !setWhenTwo;
    // Any other number, such as the record's default 0, asks for nothing and keeps the present
    // setting.
    return present;
}

}  // namespace

double scaledRate(double percent, double full, double least) {
    // From 100 percent up the full rate is taken as it is, so 150 gives no more than 100. With a
    // full rate of 2.0, 50 percent gives 1.0; a negative percentage, kNotGiven included, ends at
    // the least rate.
    const double rate = percent >= 100.0 ? full : percent * full * 0.01;
    // A NaN percent gives the least rate too.
    return rate >= least ? rate : least;
}

double blendRadius(const api::MotionParameters& params) {
    // The parameter counts as a radius in this mode alone; in another mode the move gets radius 0
    // whatever the parameter holds. 50 mm becomes 0.05.
    if (params.blendingMode != api::MotionParameters::kBlendingWithRadius) return 0.0;
    return static_cast<double>(params.blendingParameter[0]) * mm2m;
}

// The two lookups capture their own copy of the cell, so the rules stay usable after the caller's
// CellNames is gone. A lookup that is not set is treated like a name not found, which lets
// fillJointMove pass an empty CellNames.
MoveRules moveRules(const CellNames& cell) {
    MoveRules rules;
    rules.targetJoints = 6;
    rules.jointCount = 6;
    rules.jointTargetReach = kJointTargetLimit;
    rules.ratesAndRadiusChecked = false;
    // A tool or frame the cell does not hold yet is a zero entry of the
    // SRCI tables: the flange or the base, under its SRCI name.
    rules.cell.tool = [cell](const std::string& name) {
        std::shared_ptr<rc::control::WorkcellTcp> found = cell.tool ? cell.tool(name) : nullptr;
        return found ? found : std::make_shared<rc::control::WorkcellTcp>();
    };
    rules.cell.wobj = [cell](const std::string& name) {
        std::shared_ptr<rc::control::WorkcellUser> found = cell.wobj ? cell.wobj(name) : nullptr;
        return found ? found : std::make_shared<rc::control::WorkcellUser>();
    };
    return rules;
}

PlannedMoveArgs jointMoveArgs(const api::JointPosition& target, const api::MotionParameters& params) {
    PlannedMoveArgs args = jointRates(params);
    // Takes the leading arm joints only; the external axes in the rest of joints and in extJoints
    // play no part.
    args.target.assign(target.joints.begin(), target.joints.begin() + v::common::kArmJoints);
    for (double& q : args.target) q *= deg2rad;
    return args;
}

PlannedMoveArgs poseJointMoveArgs(const api::CartesianPosition& target, std::uint8_t frameNo, std::uint8_t toolNo,
                                  const api::MotionParameters& params) {
    PlannedMoveArgs args = jointRates(params);
    args.target = poseTarget(target);
    args.tool = toolName(toolNo);
    args.wobj = frameName(frameNo);
    return args;
}

PlannedMoveArgs linearMoveArgs(const api::CartesianPosition& target, std::uint8_t frameNo, std::uint8_t toolNo,
                               const api::MotionParameters& params, double referenceVelocity,
                               double referenceAcceleration) {
    PlannedMoveArgs args;
    args.target = poseTarget(target);
    // The reference is in mm/s and is converted before scaling, so the least rate is compared in
    // m/s: 50 percent of 250 mm/s gives 0.125, unless the least rate is higher.
    args.v = scaledRate(params.velocityPercent, mm2m * referenceVelocity, kLeastLinearRate);
    args.a = scaledRate(params.accelerationPercent, mm2m * referenceAcceleration, kLeastLinearRate);
    args.definedAcc = false;
    args.r = blendRadius(params);
    args.tool = toolName(toolNo);
    args.wobj = frameName(frameNo);
    return args;
}

std::string fillJointMove(const api::JointPosition& target, const api::MotionParameters& params,
                          rc::control::MoveData& data) {
    // A joint target takes no tool or frame: no cell to look in.
    return rc::control::fillPlannedMove(rc::control::PlannedMoveKind::kAbsoluteJoint, jointMoveArgs(target, params),
                                        moveRules(CellNames{}), data)
        .reason;
}

std::string fillPoseJointMove(const api::CartesianPosition& target, std::uint8_t frameNo, std::uint8_t toolNo,
                              const api::MotionParameters& params, const CellNames& cell,
                              rc::control::MoveData& data) {
    return rc::control::fillPlannedMove(rc::control::PlannedMoveKind::kAbsoluteJointPose,
                                        poseJointMoveArgs(target, frameNo, toolNo, params), moveRules(cell), data)
        .reason;
}

std::string fillLinearMove(const api::CartesianPosition& target, std::uint8_t frameNo, std::uint8_t toolNo,
                           const api::MotionParameters& params, double referenceVelocity,
                           double referenceAcceleration, const CellNames& cell, rc::control::MoveData& data) {
    return rc::control::fillPlannedMove(
               rc::control::PlannedMoveKind::kLinear,
               linearMoveArgs(target, frameNo, toolNo, params, referenceVelocity, referenceAcceleration),
               moveRules(cell), data)
        .reason;
}

// Shoulder weighs 4, elbow 2 and wrist 1, so each configuration has its own number from 0 to 7.
int presentBranch(const ArmConfiguration& c) {
    return 4 * (c.shoulder ? 1 : 0) + 2 * (c.elbow ? 1 : 0) + (c.wrist ? 1 : 0);
}

// Shoulder 3, elbow 2, wrist 2 read as set, clear, set and give 4 + 0 + 1 = 5 whatever the present
// configuration; with all three 0 the answer equals presentBranch(present).
int targetBranch(const api::CartesianPosition& target, const ArmConfiguration& present) {
    ArmConfiguration c;
    c.shoulder = flagOf(target.shoulder, false, present.shoulder);
    c.elbow = flagOf(target.elbow, false, present.elbow);
    c.wrist = flagOf(target.wrist, true, present.wrist);
    return presentBranch(c);
}

// The lookups in moveRules go by exactly this text; a cell entry under another spelling would not
// be found and the zero entry would take its place. The number is written in digits, so 7 gives
// srci_tool_7.
std::string toolName(std::uint8_t toolNo) { return "srci_tool_" + std::to_string(toolNo); }
std::string frameName(std::uint8_t frameNo) { return "srci_frame_" + std::to_string(frameNo); }

}  // namespace srci::robot
