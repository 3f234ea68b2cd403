/*
 * Translates the force tasks' records into the force controller's own parameter structs, field by
 * field, and passes each on through a single call. The object holds only two references, so
 * parameter state lives in the controllers. Storing control parameters and activating them are
 * separate calls, and a restart is split the same way: one call requests it, another is polled
 * until it is done. Only that poll reaches the motion controller.
 */
#include "control/startup/ForceTaskLinks.h"

#include "control/motion/CommandFold.h"
#include "control/motion/ForceControl6.h"
#include "control/motion/MoveControlNew.h"

namespace rc::control {

// Field names differ between the two sides: max_vel becomes velUpper, extra_options becomes
// filterEnable and extra_flag becomes moveCorrection. storedParameters undoes the same mapping, so
// a field added to one must be added to the other or a read-back loses it.
void ForceTaskLinks::storeParameters(const ForceParameterSet& set) {
    ForceControl::ForceControlParams p;
    p.tcpBias = set.tcp_bias;
    p.wobjBias = set.wobj_bias;
    p.type = set.type;
    p.direction = set.direction;
    p.refFt = set.ref_ft;
    p.mass = set.mass;
    p.damp = set.damp;
    p.stiff = set.stiff;
    p.velUpper = set.max_vel;
    p.velLower = set.min_vel;
    p.ftDeadzone = set.ft_deadzone;
    p.filterEnable = set.extra_options;
    p.moveCorrection = set.extra_flag;
    force_.setForceControlParam(p);
}

ForceParameterSet ForceTaskLinks::storedParameters() const {
    const ForceControl::ForceControlParams p = force_.getForceControlParam();
    ForceParameterSet set;
    set.tcp_bias = p.tcpBias;
    set.wobj_bias = p.wobjBias;
    set.type = p.type;
    set.direction = p.direction;
    set.ref_ft = p.refFt;
    set.mass = p.mass;
    set.damp = p.damp;
    set.stiff = p.stiff;
    set.max_vel = p.velUpper;
    set.min_vel = p.velLower;
    set.ft_deadzone = p.ftDeadzone;
    set.extra_options = p.filterEnable;
    set.extra_flag = p.moveCorrection;
    return set;
}

void ForceTaskLinks::activateStoredParameters() { force_.updateForceControlParam(); }

void ForceTaskLinks::setToolSetting(const ForceToolSetting& setting) {
    ForceControl::ForceControlSetting s;
    // Compares total size only: a changed number of bodies stops the build, a changed order within
    // them does not.
    static_assert(sizeof s.loadValues == sizeof setting.bodies, "tool and payload bodies");
    s.loadValues = setting.bodies;
    s.toolOffset = setting.tcp_bias;
    force_.setForceControlSetting(s);
}

void ForceTaskLinks::restartControl() { force_.requestRestart(); }

bool ForceTaskLinks::restartDone() {
    // The motion controller's config() is handed over as a callback, not called here directly, so
    // that it follows the settled correction fold.
    return settleFold(force_.restartFold(), [this] { motion_.config(); });
}

bool ForceTaskLinks::pauseDone() const { return force_.isStopFinished(); }

void ForceTaskLinks::setMoveCorrectionCommand(const std::array<double, v::common::kCartesianAxes>& command) {
    force_.setMoveCorrectionCommand(command);
}

void ForceTaskLinks::setGuardParameters(const ForceGuardSetting& setting) {
    ForceControl::ForceGuardParams p;
    p.direction = setting.direction;
    p.limit = setting.limit;
    p.tcpBias = setting.tcp_bias;
    p.wobjBias = setting.wobj_bias;
    p.type = setting.type;
    p.forceProperty = setting.force_property;
    force_.setForceGuardParam(p);
}

void ForceTaskLinks::setGuardActive(bool active) {
    if (active) force_.activateForceGuard();
    else force_.deactivateForceGuard();
}

void ForceTaskLinks::setWaitCondition(ForceWaitKind kind, const ForceWaitSetting& setting) {
    ForceControl::ForceWaitParams p;
    p.middle = setting.middle;
    p.range = setting.range;
    p.absolute = setting.absolute;
    p.duration = setting.duration;
    p.timeout = setting.timeout;
    static_assert(sizeof p.variableName == sizeof setting.variable_name, "variable name fields");
    p.variableName = setting.variable_name;
    // The enumerator's number itself selects the controller's wait slot, so both sides must number
    // the kinds alike.
    force_.setForceWaitParam(static_cast<std::uint32_t>(kind), p);
}

void ForceTaskLinks::setWaitLogic(const std::array<std::uint32_t, kForceWaitKinds>& logic) {
    // data() passes a bare pointer without a length, so the equal count has to be proved at
    // compile time.
    static_assert(kForceWaitKinds == ForceControl::kWaitKinds, "one logic value per wait kind");
    force_.setForceWaitLogic(logic.data());
}

bool ForceWaitLink::checkWaitCondition() { return force_.checkWaitCondition(); }

}  // namespace rc::control
