#include "control/channels/srci/robot/MoveConversion.h"

#include <cmath>
#include "mbl/Constants.h"
#include "mbl/Lengths.h"

namespace srci::robot {
namespace {

using v::mbl::PI;
using v::mbl::deg2rad;
using v::mbl::mm2m;

void fillPoseTarget(const api::CartesianPosition& t, rc::control::MoveData& d) {
    d.target_pose = {t.x * mm2m, t.y * mm2m, t.z * mm2m, t.rx * deg2rad, t.ry * deg2rad, t.rz * deg2rad};
}

void fillJointRates(const api::MotionParameters& p, rc::control::MoveData& d) {
    d.vel = scaledRate(p.velocityPercent, kFullJointSpeed, kLeastJointRate);
    d.acc = scaledRate(p.accelerationPercent, kFullJointAcceleration, kLeastJointRate);
    d.defined_acc = false;
    d.rad = blendRadius(p);
}

// 2 and 3 are the record's two settings of a flag; `setWhenTwo` says which
// of them sets it.
bool flagOf(std::int32_t value, bool setWhenTwo, bool present) {
    if (value == 2) return setWhenTwo;
    if (value == 3) return !setWhenTwo;
    return present;
}

}  // namespace

double scaledRate(double percent, double full, double least) {
    const double rate = percent >= 100.0 ? full : percent * full * 0.01;
    // A NaN percent gives the least rate too.
    return rate >= least ? rate : least;
}

double blendRadius(const api::MotionParameters& params) {
    if (params.blendingMode != api::MotionParameters::kBlendingWithRadius) return 0.0;
    return static_cast<double>(params.blendingParameter[0]) * mm2m;
}

bool fillJointMove(const api::JointPosition& target, const api::MotionParameters& params,
                   rc::control::MoveData& data) {
    bool valid = true;
    for (std::size_t j = 0; j < 6; ++j) {
        data.target_pos[j] = target.joints[j] * deg2rad;
        if (!(std::fabs(data.target_pos[j]) < kJointTargetLimit)) valid = false;
    }
    fillJointRates(params, data);
    return valid;
}

void fillPoseJointMove(const api::CartesianPosition& target, const api::MotionParameters& params,
                       rc::control::MoveData& data) {
    fillPoseTarget(target, data);
    fillJointRates(params, data);
}

void fillLinearMove(const api::CartesianPosition& target, const api::MotionParameters& params,
                    double referenceVelocity, double referenceAcceleration, rc::control::MoveData& data) {
    fillPoseTarget(target, data);
    data.vel = scaledRate(params.velocityPercent, mm2m * referenceVelocity, kLeastLinearRate);
    data.acc = scaledRate(params.accelerationPercent, mm2m * referenceAcceleration, kLeastLinearRate);
    data.defined_acc = false;
    data.rad = blendRadius(params);
}

int presentBranch(const ArmConfiguration& c) {
    return 4 * (c.shoulder ? 1 : 0) + 2 * (c.elbow ? 1 : 0) + (c.wrist ? 1 : 0);
}

int targetBranch(const api::CartesianPosition& target, const ArmConfiguration& present) {
    ArmConfiguration c;
    c.shoulder = flagOf(target.shoulder, false, present.shoulder);
    c.elbow = flagOf(target.elbow, false, present.elbow);
    c.wrist = flagOf(target.wrist, true, present.wrist);
    return presentBranch(c);
}

std::string toolName(std::uint8_t toolNo) { return "srci_tool_" + std::to_string(toolNo); }
std::string frameName(std::uint8_t frameNo) { return "srci_frame_" + std::to_string(frameNo); }

}  // namespace srci::robot
