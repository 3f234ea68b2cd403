/*
 * Decides, one evaluation at a time, whether a force-controlled move's wait is over. evaluate
 * first compares the record's two serial numbers with the last ones seen and clears old state,
 * then has measure turn the record into comparable values, subtracts the latched start values and
 * passes each condition in use to conditionDone. All conditions share one clock for their
 * time-outs, while each kind has its own in-band timer and its own flag for the variable write.
 * Position, velocity and force are tested in that order, and an early return leaves the later
 * timers as they were.
 */
#include "control/motion/ForceWaitEvaluation.h"

#include <memory>
#include <string>

#include "control/filesystem/Variable.h"
#include "control/filesystem/VariableName.h"
#include "control/model/ForceSensor.h"
#include "kdl/SolverI.h"
#include "mbl/Frame.h"
#include "mbl/PoseArray.h"
#include "common/CartesianAxes.h"
#include "common/CyclePeriods.h"

namespace rc::control {

namespace {

using v::mbl::frameOf;
using v::mbl::product;
using v::mbl::vectorOf;
using Axes = ForceWaitEvaluation::Axes;
using v::common::kCartesianAxes;
using v::common::kPlanningStep;  // one evaluation

// The wait logic's combining value: the condition alone ends the wait.
constexpr std::uint32_t kAlone = 2;
constexpr std::int32_t kBoolType = 0;

Axes axesOf(const v::mbl::Vector3& a, const v::mbl::Vector3& b) { return {a[0], a[1], a[2], b[0], b[1], b[2]}; }

// Angular velocity to and from RPY rates; read-only.
const v::kdl::SolverI kRateConversion(kPlanningStep);

}  // namespace

ForceWaitEvaluation::ForceWaitEvaluation() {
    edge_.mode = EdgeTrigger<bool>::kRising;
    // Primed with false, so the first evaluation with force control active counts as a rise and
    // latches the start values.
    edge_(false);
}

// Leaves both serial numbers alone: evaluate stores the new one before it calls this, otherwise
// every later evaluation would reset again.
void ForceWaitEvaluation::reset() {
    for (Axes& s : start_) s.fill(0.0);
    timers_.fill(0.0);
    variableSet_.fill(false);
    clock_ = 0.0;
    edge_(false);
}

void ForceWaitEvaluation::measure(const ForceControl::WaitInputs& in, Axes& position, Axes& velocity, Axes& force) {
    // The work object seen from the robot base, and the TCP in it.
    const v::mbl::Frame tcp = frameOf(in.tcpBias);
    // Both frames are given in the same outer frame; the inverse of the base takes that frame out.
    const v::mbl::Frame W = product(frameOf(in.baseFrame).Inverse(), frameOf(in.wobjBias));
    const v::mbl::Frame flange = frameOf(in.flangePose);
    const v::mbl::Frame A = product(W.Inverse(), product(flange, tcp));
    const v::mbl::Vector6 p = A.toCartVector(v::mbl::XYZ_FIXED);
    for (int i = 0; i < kCartesianAxes; ++i) position[static_cast<std::size_t>(i)] = p[i];

    // The TCP's velocity: the flange's, carried along the TCP lever, in the
    // work object's axes. The robot state keeps the angular part as rates
    // of the pose's RPY angles, and the wait compares the TCP pose's rates:
    // the lever needs the angular velocity in between.
    const v::kdl::SolverI& rates = kRateConversion;
    v::mbl::Vector6 flangeGlobal;
    rates.EulerToGlobal(vectorOf(in.flangeVelocity), vectorOf(in.flangePose), flangeGlobal);
    const v::mbl::Vector3 vFlange{flangeGlobal[0], flangeGlobal[1], flangeGlobal[2]};
    const v::mbl::Vector3 omega{flangeGlobal[3], flangeGlobal[4], flangeGlobal[5]};
    // The TCP offset is turned into the flange velocity's axes before the cross product. With
    // omega (0, 0, 1) rad/s and a lever of (0.2, 0, 0) m the TCP gains 0.2 m/s along y.
    const v::mbl::Vector3 lever = flange.rotation.matrix * tcp.position;
    const v::mbl::Matrix3 RWt = W.rotation.matrix.transpose();
    const v::mbl::Vector3 vTcp = RWt * (vFlange + omega.cross(lever));
    const v::mbl::Vector3 wTcp = RWt * omega;
    v::mbl::Vector6 tcpRates;
    // The rates depend on the RPY angles they belong to, so p must be the TCP pose computed above,
    // not the flange pose.
    rates.GlobalToEuler(v::mbl::Vector6{vTcp[0], vTcp[1], vTcp[2], wTcp[0], wTcp[1], wTcp[2]}, p, tcpRates);
    for (int i = 0; i < kCartesianAxes; ++i) velocity[static_cast<std::size_t>(i)] = tcpRates[i];

    // The flange wrench carried to the TCP, in tool axes or work-object axes.
    v::mbl::Matrix6 J;
    ForceJacobian(tcp.Inverse().homogeneous, J);
    // The reference is subtracted while both wrenches are still at the flange, so the wait sees
    // only what differs from it.
    const v::mbl::Vector6 g = J * (vectorOf(in.flangeForce) - vectorOf(in.refFlangeForce));
    if (in.type == ForceControl::kWobjAxes) {
        const v::mbl::Matrix3& R = A.rotation.matrix;
        force = axesOf(R * v::mbl::Vector3{g[0], g[1], g[2]}, R * v::mbl::Vector3{g[3], g[4], g[5]});
    } else {
        for (int i = 0; i < kCartesianAxes; ++i) force[static_cast<std::size_t>(i)] = g[i];
    }
}

void ForceWaitEvaluation::setTimeoutVariable(const ForceControl::ForceWaitParams& params,
                                             ForceControl::WaitKind kind) {
    if (params.variableName[0] == '\0' || variableSet_[kind]) return;
    // Set before the lookup, so a name that is not found is not looked up again on each evaluation
    // after the time-out.
    variableSet_[kind] = true;
    std::string inner;
    const std::shared_ptr<Variable> store = findVariablePtr(params.variableName.data(), inner);
    if (!store || !store->findValue(inner)) return;
    auto value = std::make_shared<Variable::Data>();
    value->type = kBoolType;
    value->boolValue = true;
    store->setValue(inner, value);
}

// Call it at most once per kind and evaluation: each call in the band adds a full step to the
// timer.
bool ForceWaitEvaluation::conditionDone(const ForceControl::WaitInputs& in, ForceControl::WaitKind kind,
                                        const Axes& d) {
    const ForceControl::ForceWaitParams& w = in.params[kind];
    bool tested = false;
    bool inBand = true;
    for (std::size_t i = 0; i < kCartesianAxes; ++i) {
        // A component whose range is not above the epsilon is left out of the test; the negated
        // form leaves out a range that is not a number too.
        if (!(w.range[i] > kBandEpsilon)) continue;
        tested = true;
        // The limits themselves belong to the band: middle 10 and range 2 accept 8 to 12.
        if (d[i] < w.middle[i] - w.range[i] || d[i] > w.middle[i] + w.range[i]) inBand = false;
    }
    // One evaluation outside the band discards all the time gathered, so the duration must be met
    // without a break.
    if (tested && inBand) timers_[kind] += kPlanningStep;
    else timers_[kind] = 0.0;
    // Strictly greater: at 16 ms steps a duration of 0.04 s is reached on the third evaluation in
    // the band, at 0.048 s.
    const bool reached = timers_[kind] > w.duration;
    const bool timedOut = clock_ > w.timeout;
    if (timedOut) setTimeoutVariable(w, kind);
    return reached || timedOut;
}

bool ForceWaitEvaluation::evaluate(const ForceControl::WaitInputs& in, bool forceControlActive) {
    if (in.initSerial != initSerial_) {
        initSerial_ = in.initSerial;
        reset();
    }
    if (in.logicSerial != logicSerial_) {
        // A new wait times from its own start: a clock or timer left from
        // the previous wait would end it before it began.
        logicSerial_ = in.logicSerial;
        // Makes the next active evaluation a rise again, so the new wait latches its own start
        // values.
        edge_(false);
        variableSet_.fill(false);
        timers_.fill(0.0);
        clock_ = 0.0;
    }
    const std::array<std::uint32_t, ForceControl::kWaitKinds>& logic = in.logic;
    // Returns before the edge sees its input, so the latching is kept for the first evaluation
    // that has a condition.
    if (logic[0] == 0 && logic[1] == 0 && logic[2] == 0) return false;

    std::array<Axes, ForceControl::kWaitKinds> value{};
    measure(in, value[ForceControl::kPositionWait], value[ForceControl::kVelocityWait],
            value[ForceControl::kForceWait]);
    // The start comes from this same record, so a relative condition begins with a difference of
    // exactly zero.
    if (edge_(forceControlActive) == EdgeTrigger<bool>::kRise) {
        for (std::size_t k = 0; k < ForceControl::kWaitKinds; ++k) {
            if (in.params[k].absolute) start_[k].fill(0.0);
            else start_[k] = value[k];
        }
    }
    std::array<Axes, ForceControl::kWaitKinds> d{};
    for (std::size_t k = 0; k < ForceControl::kWaitKinds; ++k)
        for (std::size_t i = 0; i < kCartesianAxes; ++i) d[k][i] = value[k][i] - start_[k][i];
    clock_ += kPlanningStep;

    bool positionDone = true;
    if (logic[0] != 0) {
        positionDone = conditionDone(in, ForceControl::kPositionWait, d[ForceControl::kPositionWait]);
        // Position alone suffices if the next condition in use is marked kAlone: logic {1, 2, 0}
        // through velocity, {1, 0, 2} through force.
        if (positionDone && (logic[1] == kAlone || (logic[1] == 0 && logic[2] == kAlone))) return true;
    }
    // A condition not in use counts as done, so it cannot block the combined result.
    bool velocityDone = true;
    if (logic[1] != 0) {
        velocityDone = conditionDone(in, ForceControl::kVelocityWait, d[ForceControl::kVelocityWait]);
        if (logic[1] == kAlone && velocityDone) return true;
    }
    if (logic[2] == 0) return positionDone && velocityDone;
    if (!conditionDone(in, ForceControl::kForceWait, d[ForceControl::kForceWait])) return false;
    if (logic[2] == kAlone) return true;
    // All must be done in the same evaluation: one that leaves its band loses its timer, whereas a
    // timed-out one stays done as the clock only grows.
    return positionDone && velocityDone;
}

}  // namespace rc::control
