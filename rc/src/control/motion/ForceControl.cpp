/*
 * Carries force-control records from task threads into the arm cycle and runs the cycle's step on
 * them. Setters post records into slots or raise flags; takeRequests moves these into the working
 * copies, performs a requested activation or init, and publishes the wait inputs that the slow
 * cycle reads through latestWaitInputs. executeTaken then runs guard, law and singularity watch,
 * stopping at the first error code.
 */
#include "control/motion/ForceControl.h"

#include <cmath>
#include <cstring>

#include "common/CartesianAxes.h"
#include "common/CyclePeriods.h"
#include "control/base/LanguageTable.h"
#include "control/base/RCError.h"
#include "control/model/ForceSensor.h"
#include "control/model/RobotState.h"
#include "mbl/Frame.h"
#include "mbl/PoseArray.h"

namespace rc::control {

namespace {

using v::mbl::frameOf;
using v::mbl::product;
using v::mbl::vectorOf;
constexpr const char* kGuardTitle = "Force guard alerts";
constexpr const char* kGuardDetails[ForceControl::kAxes] = {
    "Force violation detected, fx exceeds the limit", "Force violation detected, fy exceeds the limit",
    "Force violation detected, fz exceeds the limit", "Force violation detected, tx exceeds the limit",
    "Force violation detected, ty exceeds the limit", "Force violation detected, tz exceeds the limit",
};

std::array<v::mbl::Filter, ForceControl::kAxes> makeFilters() {
    const double T = v::common::kArmCycle;
    return {v::mbl::Filter(T), v::mbl::Filter(T), v::mbl::Filter(T),
            v::mbl::Filter(T), v::mbl::Filter(T), v::mbl::Filter(T)};
}

// The translated text, looked up without building a string (the guard runs
// on the arm cycle's thread).
const char* translated(const char* text) {
    const std::string& t = LanguageTable::find(text);
    return t.empty() ? text : t.c_str();
}

}  // namespace

// The two filter sets work in series: for an axis with filtering on, the law passes the wrench
// through avgFilterA and that output through avgFilterB.
ForceControl::ForceControl(RobotModel* model, RobotState* state)
    : robotModel(model),
      robotState(state),
      adaptiveAdmittance(std::make_unique<AdaptiveAdmittanceControl>(v::common::kArmCycle)),
      avgFilterA(makeFilters()),
      avgFilterB(makeFilters()) {}

ForceControl::~ForceControl() = default;

// The record stays pending until updateForceControlParam or an init activates it. Exceptions are
// refFt, velUpper and velLower, which the law and the singularity watch read from the pending
// record each tick.
void ForceControl::setForceControlParam(const ForceControlParams& params) { pendingSlot.write(params); }

void ForceControl::updateForceControlParam() { updateRequested.store(true, std::memory_order_release); }

void ForceControl::setForceControlSetting(const ForceControlSetting& s) { settingSlot.write(s); }

void ForceControl::setForceGuardParam(const ForceGuardParams& params) { guardSlot.write(params); }

bool ForceControl::setForceWaitParam(std::uint32_t kind, const ForceWaitParams& params) {
    if (kind >= kWaitKinds) return false;
    WaitParamsRecord record;
    record.params = params;
    // A name that fills all 128 characters is cut to 127, so a reader finds its end.
    record.params.variableName.back() = '\0';
    std::lock_guard<std::mutex> lock(waitLogicWriters);
    // Numbered and written under one lock, so a later record in the slot carries a higher number.
    // A kind not yet posted keeps 0 and counts as older than any restart.
    record.post = ++postedWaits;
    waitSlots[kind].write(record);
    return true;
}

void ForceControl::setForceWaitLogic(const std::uint32_t* logic) {
    if (!logic) return;
    std::lock_guard<std::mutex> lock(waitLogicWriters);
    WaitLogicRecord record;
    record.logic = {logic[0], logic[1], logic[2]};
    record.serial = postedWaitLogic.load(std::memory_order_relaxed) + 1;
    record.post = ++postedWaits;
    // Raised before the record is written, so checkWaitCondition stops accepting the earlier wait
    // at once: with 5 posted and 4 still published it returns false.
    postedWaitLogic.store(record.serial, std::memory_order_release);
    waitLogicSlot.write(record);
}

void ForceControl::requestInit() { initRequested.store(true, std::memory_order_release); }

void ForceControl::takeRequests() {
    // The logic before the wait records: a wait task writes its records
    // first, so a new logic taken here always comes with its own records.
    WaitLogicRecord logic;
    if (waitLogicSlot.take(logic)) {
        // Re-arms the latching of the start values and starts the wait's
        // own clock.
        waitLogicSerial = logic.serial;
        waitLogic = logic.logic;
        waitLogicPost = logic.post;
    }
    pendingSlot.take(pendingParams);
    settingSlot.take(setting);
    guardSlot.take(guardParams);
    Axes correction{};
    // Without a robot state the correction is still taken from its slot, then dropped.
    if (correctionSlot.take(correction) && robotState != nullptr) robotState->moveCorrectionCommand = correction;
    for (std::size_t k = 0; k < kWaitKinds; ++k) {
        WaitParamsRecord record;
        if (!waitSlots[k].take(record)) continue;
        waitParams[k] = record.params;
        waitParamsPost[k] = record.post;
    }
    if (updateRequested.exchange(false, std::memory_order_acq_rel)) {
        activeParams = pendingParams;
        // At rampTime 0 the law's ramp factor is 0.5 * (1 - cos 0) = 0, so the target force builds
        // up from zero.
        rampTime = 0.0;
    }
    if (initRequested.exchange(false, std::memory_order_acq_rel)) init();
    publishWaitInputs();
}

void ForceControl::publishWaitInputs() {
    // Built in its slot: the record is large and goes out twice a tick.
    WaitInputs& in = waitInputs.next();
    in.params = waitParams;
    in.logic = waitLogic;
    in.initSerial = waitInitSerial;
    in.logicSerial = waitLogicSerial;
    in.tcpBias = activeParams.tcpBias;
    in.wobjBias = activeParams.wobjBias;
    in.type = activeParams.type;
    if (robotState) {
        const RobotState& state = *robotState;
        in.flangePose = state.flangePose;
        in.flangeVelocity = state.flangeVelocity;
        in.flangeForce = state.tcpForce;
        in.refFlangeForce = state.refFlangeForce;
        in.baseFrame = state.baseFrame;
    } else {
        // Zeroed rather than skipped, since the slot still holds an earlier record.
        in.flangePose = in.flangeVelocity = in.flangeForce = in.refFlangeForce = in.baseFrame = Axes{};
    }
    waitInputs.publish();
}

const ForceControl::WaitInputs& ForceControl::latestWaitInputs() {
    waitInputs.take(waitSnapshot);
    return waitSnapshot;
}

// waitLogicSerial stays: if it no longer matched the posted serial, checkWaitCondition would
// return false until another logic was posted.
void ForceControl::resetWaitState() {
    for (ForceWaitParams& w : waitParams) w = ForceWaitParams{};
    waitLogic.fill(0);
    ++waitInitSerial;
}

int ForceControl::raiseGuard(int axis) {
    const RCError error(0, kErrorCategory, kGuardErrorNumber, translated(kGuardTitle),
                        translated(kGuardDetails[axis]), RCError::PAUSE, true, true, "", 0, true);
    return static_cast<int>(error.code);
}

int ForceControl::forceGuard() {
    if (!isForceGuardActive() || !robotState) return 0;
    const RobotState& state = *robotState;
    v::mbl::Vector6 f = vectorOf(state.tcpForce);
    if (guardParams.forceProperty != 0) f -= vectorOf(state.refFlangeForce);

    const v::mbl::Frame tcp = frameOf(guardParams.tcpBias);
    v::mbl::Matrix6 J;
    // Carries the flange wrench to the tool point. With the tool 0.1 m along flange z, a 10 N
    // force along x changes the moment about y by 1 N m.
    ForceJacobian(tcp.Inverse().homogeneous, J);
    v::mbl::Vector6 g = J * f;
    if (guardParams.type == kWobjAxes) {
        // The TCP in the work object seen from the robot base.
        const v::mbl::Frame W = product(frameOf(state.baseFrame).Inverse(), frameOf(guardParams.wobjBias));
        const v::mbl::Frame A = product(frameOf(state.flangePose), tcp);
        // Only the rotation from tool to work-object axes is kept: the moments are turned but
        // still refer to the tool point.
        const v::mbl::Matrix3 RC = product(W.Inverse(), A).rotation.matrix;
        const v::mbl::Vector3 force = RC * v::mbl::Vector3{g[0], g[1], g[2]};
        const v::mbl::Vector3 moment = RC * v::mbl::Vector3{g[3], g[4], g[5]};
        g = v::mbl::Vector6{force[0], force[1], force[2], moment[0], moment[1], moment[2]};
    }
    for (int i = 0; i < kAxes; ++i) {
        const auto k = static_cast<std::size_t>(i);
        // The comparison is strict and signless: with a limit of -50, 50 N passes and 50.1 N
        // trips. The first component over its limit, in the order fx to tz, is the one reported.
        if (guardParams.direction[k] && std::fabs(g[i]) > std::fabs(guardParams.limit[k])) return raiseGuard(i);
    }
    return 0;
}

void ForceControl::requestRestart() {
    {
        std::lock_guard<std::mutex> lock(waitLogicWriters);
        restartWaitPost.store(postedWaits, std::memory_order_release);
    }
    restart.request();
}

int ForceControl::restartMode() {
    // Makes init leave the wait state alone; it could otherwise clear waits already posted for the
    // mode that is starting.
    restarting = true;
    const int r = init();
    restarting = false;
    const std::uint32_t before = restartWaitPost.load(std::memory_order_acquire);
    // With `before` at 4, a position wait posted as 3 is cleared, while a logic posted as 5 stays.
    for (std::size_t k = 0; k < kWaitKinds; ++k)
        if (waitParamsPost[k] <= before) waitParams[k] = ForceWaitParams{};
    if (waitLogicPost <= before) waitLogic.fill(0);
    ++waitInitSerial;
    return r;
}

bool ForceControl::requestsPosted() const {
    if (waitLogicSlot.fresh() || pendingSlot.fresh() || settingSlot.fresh() || guardSlot.fresh() ||
        correctionSlot.fresh())
        return true;
    for (const ForceRecordSlot<WaitParamsRecord>& slot : waitSlots)
        if (slot.fresh()) return true;
    return updateRequested.load(std::memory_order_acquire) || initRequested.load(std::memory_order_acquire);
}

int ForceControl::execute() {
    takeRequests();
    return executeTaken();
}

void ForceControl::takeLateRequests() {
    // Taking nothing would only publish the same wait inputs again.
    if (requestsPosted()) takeRequests();
}

int ForceControl::executeAfterTake() {
    takeLateRequests();
    return executeTaken();
}

int ForceControl::executeTaken() {
    // Running the law ends an earlier stop: the next pauseForceControl builds new ramps from the
    // offsets held then.
    stopFinished.store(false, std::memory_order_release);
    stopRampStarted = false;
    int r = forceGuard();
    // Skipped after a guard error, so the law computes no new offsets from a wrench over its
    // limit.
    if (r == 0) r = resolveForceControl();
    if (r == 0) r = checkSingularity();
    // Every error leaves the controller reset, so the stop that follows
    // starts from the commanded motion.
    if (r != 0) init();
    return r;
}

}  // namespace rc::control
