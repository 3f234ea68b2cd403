/*
 * Keeps one JogData block up to date from the server's jog requests and turns it into the values
 * of a jog task. A jog enable fixes the kind of jog, its reference and the step sizes; a later jog
 * command adds axis and direction and decides whether a step applies. The block carries these
 * settings from one call to the next, so jogArgs has to read it after both. A failed jog comes
 * back through jogErrorCode.
 */
#include "control/channels/srci/robot/JogRequests.h"
#include "mbl/Constants.h"
#include "mbl/Lengths.h"

namespace srci::robot {
namespace {

using v::mbl::PI;
using v::mbl::mm2m;
using v::mbl::deg2rad;

void takeAngularStep(JogData& d, const api::JogParameters& p) {
    if (p.angularStep != 0.0) d.angularStep = p.angularStep * deg2rad;
}

void takeLinearStep(JogData& d, const api::JogParameters& p) {
    if (p.linearStep != 0.0) d.linearStep = p.linearStep * mm2m;
}

}  // namespace

bool applyJogEnable(JogData& d, JogFlags& flags, const api::JogParameters& p) {
    flags.inError = false;
    // Cleared before the mode is looked at, so a step of an earlier enable cannot carry over, not
    // even when the mode is kept.
    d.angularStep = 0.0;
    d.linearStep = 0.0;
    d.useStep = false;
    switch (p.jogMode) {
        case 0:
        case 1:
            d.type = JogData::kCartesian;
            d.reference = p.jogMode == 0 ? JogData::kUserFrameReference : JogData::kToolReference;
            takeLinearStep(d, p);
            takeAngularStep(d, p);
            return true;
        case 2:
            d.type = JogData::kJoint;
            takeAngularStep(d, p);
            return false;
        default:
            // The present kind of jog stays.
            if (d.type == JogData::kCartesian && p.linearStep != 0.0) {
                takeLinearStep(d, p);
                takeAngularStep(d, p);
                return true;
            }
            // A kept Cartesian jog without a linear step ends here and still answers true; a kept
            // joint jog ignores the linear step, as mode 2 does.
            takeAngularStep(d, p);
            return d.type != JogData::kJoint;
    }
}

JogCommandStep applyJogCommand(JogData& d, JogFlags& flags, const api::JogCommand& dirs, bool inMotion) {
    JogCommandStep step;
    int axis = -1;
    // The first direction other than 0 wins: 0, -1, 0, 1, 0, 0 jogs axis 1 with -1 and ignores
    // axis 3. The external axes' entries are not looked at.
    for (int i = 0; i < 6 && axis < 0; ++i) {
        if (dirs[static_cast<std::size_t>(i)] != 0) axis = i;
    }
    if (axis < 0) {
        flags.distanceReached = false;
        step.stopOnly = true;
        return step;
    }
    d.axis = axis;
    d.direction = dirs[static_cast<std::size_t>(axis)];
    // In a Cartesian jog axes 0 to 2 are x, y, z and step in metres; a joint jog steps in radians
    // on every axis.
    if (axis < 3) {
        if (d.type == JogData::kCartesian) {
            d.angularStep = 0.0;
            d.useStep = d.linearStep > 0.0;
        } else if (d.type == JogData::kJoint) {
            d.linearStep = 0.0;
            d.useStep = d.angularStep > 0.0;
        } else {
            d.useStep = d.angularStep > 0.0 || d.linearStep > 0.0;
        }
    } else {
        if (d.type == JogData::kCartesian || d.type == JogData::kJoint) d.linearStep = 0.0;
        d.useStep = d.angularStep > 0.0 || d.linearStep > 0.0;
    }
    step.stopFirst = inMotion;
    step.queueJog = true;
    return step;
}

// The type is asked first: a joint enable leaves the reference of the last Cartesian jog in the
// block, so a tool reference may still stand there.
std::uint8_t activeJogMode(const JogData& d) {
    if (d.type == JogData::kJoint) return 2;
    return d.reference == JogData::kToolReference ? 1 : 0;
}

rc::control::JogArgs jogArgs(const JogData& data) {
    rc::control::JogArgs args;
    args.type = data.type;
    args.direction = data.direction;
    args.axis = data.axis;
    args.speed = data.speed;
    args.coordinate = data.reference;
    args.useStep = data.useStep;
    args.stepJoint = data.angularStep;
    args.stepCart = data.linearStep;
    return args;
}

rc::control::JogRules jogRules() {
    rc::control::JogRules rules = rc::control::JogRules::forService();
    rules.speedChecked = false;
    rules.stepsFinite = false;
    return rules;
}

// The codes are searched anywhere in the text and win over the collision flag, which decides only
// when none of them is found.
api::MotionErrorCode jogErrorCode(const std::string& lastError, bool collision) {
    // The drives' codes of an unreachable target and of a software limit.
    if (lastError.find("0x00030001") != std::string::npos || lastError.find("0x00030002") != std::string::npos)
        return api::MotionErrorCode::TargetNotReachable;
    if (lastError.find("0x13050007") != std::string::npos) return api::MotionErrorCode::SoftwareLimitsReached;
    return collision ? api::MotionErrorCode::CollisionDetected : api::MotionErrorCode::MotionError;
}

}  // namespace srci::robot
