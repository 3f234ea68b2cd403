/*
 * Plans and interpolates a joint move in which every axis is a fixed multiple of one lead axis'
 * travel. Planning copies the path result into the segment's own block, fills the law requests in
 * motionInput, and then tightens the lead axis by the ratios in axisSyncCoef. In each cycle the
 * lead's position, speed and acceleration are scaled by those ratios and added to the start
 * values; the current, look-ahead and optimisation steps share jointsAt for this and differ in the
 * state they write. The travelled lengths stored per cycle are the start positions of a later
 * replan or stop.
 */
#include "tpl/segment/JointToBaseNew.h"

#include <algorithm>
#include <cmath>

#include "tpl/law/AbstractPlanner.h"
#include "common/ArmJoints.h"

namespace v {
namespace tpl {

namespace {

// Trajectory sub-module of the joint kinds in the error scheme.
constexpr int kJointSubModule = 5;
// Motion axes beyond the arm joints: the nine external axes.
constexpr unsigned kExtraAxes = 9;
constexpr unsigned kEAxesOnJoint = 9;
// A caller's lead mark: |spare| within this of 1.
constexpr double kLeadMarkBand = 0.001;
// Coefficients below this mean the axis does not move.
constexpr double kNoMotionCoef = 1e-9;
// Speed and acceleration shares of the default joint motion that a kind
// keeping the default limit step allows; no arm configures other values.
constexpr double kDefaultSpeedShare = 1.0;
constexpr double kDefaultAccShare = 1.0;
// Default joint records hold the ten arm joints only.
constexpr unsigned kJointRecordSize = v::common::kJointSlots;

}  // namespace

// A positive axis count does not mean a gapless range: external axes start at kFirstEAxis whatever
// dof is, so with six joints the axes 6 to 9 have neither a joint nor an external axis behind
// them.
JointToBaseNew::JointToBaseNew(unsigned dof) : TrajectoryBaseNew(6) {
    synType = SYN_LEAD_AXIS;
    pathOut = new JointOutputParams();
    axisCount = dof;
    motionAxisCount = dof + kExtraAxes;
    motionInput.axis_count = static_cast<int32_t>(motionAxisCount);
}

JointToBaseNew::~JointToBaseNew() {
    delete pathOut;
    // The pointers are inherited and outlive this body, so they are cleared for the base
    // destructor that runs next.
    pathOut = nullptr;
    delete path;
    path = nullptr;
}

// ---- planning ----

int JointToBaseNew::calCurvePosCoeffs() {
    // A replan keeps the lengths and the travelled part as they are; copying the path again would
    // set the travel back to zero.
    if (replanRequested) {
        errorCode = 0;
        return 0;
    }
    if (path == nullptr) {
        setErrorId(traj_error::kSeverityError, 0, traj_error::kModuleTrajectory, kJointSubModule,
                   traj_error::kReasonInput, 0);
        return errorCode;
    }
    JointOutputParams& own = *static_cast<JointOutputParams*>(pathOut);
    // The segment works on its own copy, so the per-cycle steps read start positions from here and
    // not from the path object.
    own = *static_cast<const JointOutputParams*>(path->getResult());
    for (int i = 0; i < kPointValues; ++i) axisLength[i] = own.deltaPos[i];
    std::fill(std::begin(axisPassedLength), std::end(axisPassedLength), 0.0);
    errorCode = path->getError();
    return errorCode;
}

int JointToBaseNew::calCurveOriCoeffs() { return 0; }

// Scans for the smallest distance of |spare| from 1; the strict comparison keeps the first of
// equals. Marks 0, 0.9995 and -1 give gaps 1, 0.0005 and 0, so axis 2 is returned. Some axis is
// returned even if none is marked, so callers must still test the gap against kLeadMarkBand.
unsigned JointToBaseNew::leadCandidate() const {
    const unsigned n = std::min<unsigned>(motionAxisCount, kMaxAxes);
    unsigned best = 0;
    double bestGap = n > 0 ? std::fabs(std::fabs(motionInput.input[0].spare) - 1.0) : 0.0;
    for (unsigned i = 1; i < n; ++i) {
        const double gap = std::fabs(std::fabs(motionInput.input[i].spare) - 1.0);
        if (gap < bestGap) {
            bestGap = gap;
            best = i;
        }
    }
    return best;
}

void JointToBaseNew::setPositions(unsigned i) {
    SingleMotionInput& in = motionInput.input[i];
    // Magnitudes only: the law plans a positive distance, and the direction returns through the
    // sign of axisSyncCoef in jointsAt.
    in.p0 = std::fabs(axisPassedLength[i]);
    in.p1 = std::fabs(axisLength[i]);
}

double JointToBaseNew::speedLimitOf(unsigned i) const {
    if (i < axisCount && i < kJointRecordSize) return maxJointMotion.maxVel[static_cast<int>(i)];
    if (i >= kFirstEAxis && i < kFirstEAxis + kEAxes)
        return maxEAxisMotion.eAxisMaxVel[static_cast<int>(i - kFirstEAxis)];
    // Negative means no limit, since 0 would stop the axis. Axis 7 of a six-joint arm ends up
    // here.
    return -1.0;
}

// Scales first and caps second, because the axis limit is absolute and does not shrink with the
// speed scale. With vmax 100, v1 60, scale 0.5 and limit 40, vmax goes to 50 and then 40; v1 ends
// at 30 if it is scaled too, and at 40 if not.
void JointToBaseNew::applySpeedLimits(unsigned i, bool scaleTargetSpeed) {
    SingleMotionInput& in = motionInput.input[i];
    const double k = veloScaleInput.targetScale;
    in.vmax *= k;
    if (scaleTargetSpeed) in.v1 *= k;
    in.v1 = std::min(in.vmax, in.v1);
    const double limit = speedLimitOf(i);
    if (limit < 0.0) return;
    in.vmax = std::min(in.vmax, limit);
    in.v1 = std::min(in.v1, limit);
}

void JointToBaseNew::calcMotionLawParam() {
    const unsigned n = std::min<unsigned>(motionAxisCount, kMaxAxes);
    // Axes beyond the arm joints have no default jerk and keep the one in their request.
    const auto defaultJerk = [this](unsigned i, SingleMotionInput& in) {
        if (i < axisCount && i < kJointRecordSize) in.jmax = defaultJointMotion.defaultJerk[static_cast<int>(i)];
    };
    const auto reachable = [this](unsigned i) {
        SingleMotionInput& in = motionInput.input[i];
        bool ok = true;
        in.v1 = AbstractPlanner::chk4Traj(in.p1 - in.p0, in.v0, in.v1, in.amax, in.jmax, ok);
        chkFailed = chkFailed || !ok;
    };

    // Three routes: a lead fixed earlier, a lead marked by the caller, or no lead. The first two
    // prepare only the lead's request; the last prepares all axes, leaves leadAxisDefined false
    // and returns early.
    if (!leadAxisDefined) {
        leadAxis = 0;
        const unsigned c = leadCandidate();
        const double mark = std::fabs(motionInput.input[c].spare);
        if (n > 0 && std::fabs(mark - 1.0) < kLeadMarkBand) {
            leadAxisDefined = true;
            leadAxis = c;
            SingleMotionInput& in = motionInput.input[c];
            setPositions(c);
            defaultJerk(c, in);
            // The speeds and positions are magnitudes, so a mark of -1 flips a0 to match: a0 = -30
            // becomes 30.
            in.a0 *= in.spare;
            in.cycle = lawCycleTime;
            in.v0 = std::min(std::fabs(in.v0), in.vmax);
            in.v1 = std::min(in.vmax, std::fabs(in.v1));
            in.T = 0.0;
        } else {
            for (unsigned i = 0; i < n; ++i) {
                SingleMotionInput& in = motionInput.input[i];
                setPositions(i);
                in.cycle = lawCycleTime;
                defaultJerk(i, in);
                in.v0 = std::min(in.v0, in.vmax);
                in.v1 = std::min(in.v1, in.vmax);
                in.T = 0.0;
            }
            chkFailed = false;
            for (unsigned i = 0; i < n; ++i) applySpeedLimits(i, true);
            for (unsigned i = 0; i < n; ++i) reachable(i);
            return;
        }
    } else {
        SingleMotionInput& in = motionInput.input[leadAxis];
        setPositions(leadAxis);
        in.a0 = in.v0 * in.a0 < 0.0 ? -std::fabs(in.a0) : std::fabs(in.a0);
        in.v0 = std::fabs(in.v0);
        defaultJerk(leadAxis, in);
        in.v1 = std::min(in.vmax, std::fabs(in.v1));
    }
    // Cleared before the checks because reachable only ever sets it; a failure of an earlier plan
    // would otherwise stick.
    chkFailed = false;
    applySpeedLimits(leadAxis, true);
    reachable(leadAxis);
}

// Lowers the lead's limits until each moving joint stays within its default values at its ratio.
// With a default speed of 90 and a ratio of 1.5 the lead may run at 60. The loop ends at the joint
// records, so external axes do not narrow the lead here.
void JointToBaseNew::updateLeadingAxisPlanning() {
    if (replanRequested) return;
    SingleMotionInput& lead = motionInput.input[leadAxis];
    const unsigned n = std::min<unsigned>(std::min<unsigned>(motionAxisCount, kMaxAxes), kJointRecordSize);
    for (unsigned i = 0; i < n; ++i) {
        const double c = std::fabs(axisSyncCoef[i]);
        // Skips axes that stand still, which would otherwise divide by zero or nearly so.
        if (c <= kNoMotionCoef) continue;
        const int j = static_cast<int>(i);
        lead.vmax = std::min(lead.vmax, defaultJointMotion.defaultVel[j] * kDefaultSpeedShare / c);
        lead.amax = std::min(lead.amax, defaultJointMotion.defaultAcc[j] * kDefaultAccShare / c);
        lead.jmax = std::min(lead.jmax, defaultJointMotion.defaultJerk[j] / c);
    }
    replanLeadAxis();
}

// ---- stop ----

int JointToBaseNew::stopCurTrajMotionPlanner() {
    errorCode = 0;
    const unsigned L = leadAxis;
    SingleInterpOutput now;
    interpCompose.getMotionPlannerInterpOut(L, &now);
    SingleMotionInput stop;
    plannerCompose.getLeadAxisMotionIn(&stop);
    // A protective stop may only make the ramp steeper: max keeps the planned values where they
    // already exceed the joint's stop values.
    if (cmd == CMD_PROTECTIVE_PAUSE) {
        stop.amax = std::max(stop.amax, protectedStopInput.jointStopDecel[L]);
        stop.jmax = std::max(stop.jmax, protectedStopInput.jointStopJerk[L]);
    }

    // With a lead axis a new stop ramp is planned from the present state. Otherwise leadCanStop
    // only decides whether the stop can go ahead, and its refusal is returned through errorCode.
    if (synType == SYN_LEAD_AXIS) {
        motionInput.planner_type[L] = OTG_STOP;
        SingleMotionInput& lead = motionInput.input[L];
        if (opt) {
            // Positive when speed and acceleration point the same way, negative when the axis is
            // braking, to go with v0 as a magnitude.
            lead.a0 = lead.v0 * lead.a0 > 0.0 ? std::fabs(lead.a0) : -std::fabs(lead.a0);
            lead.v0 = std::fabs(lead.v0);
            lead.p0 = std::fabs(axisPassedLength[L]);
            lead.p1 = std::fabs(axisLength[L]);
            lead.v1 = 0.0;
        } else {
            stop.p0 = now.position;
            stop.v0 = now.velocity;
            stop.a0 = now.acceleration;
            stop.v1 = 0.0;
            // The other axes' requests stay: the limit step of the resume
            // reads them. The ramp is at least as steep as the law it
            // replaces, whichever joint leads.
            lead = stop;
            lead.jmax = std::max(stop.jmax, std::fabs(interpInput.input[L].jmax));
        }
        if (!planLeadStopRamp(L)) return errorCode;
    } else {
        // A copy, so the raised protective limits serve the check without changing the stored
        // request.
        SingleMotionInput limits = motionInput.input[L];
        if (cmd == CMD_PROTECTIVE_PAUSE) {
            limits.amax = std::max(limits.amax, protectedStopInput.jointStopDecel[L]);
            limits.jmax = std::max(limits.jmax, protectedStopInput.jointStopJerk[L]);
        }
        if (!leadCanStop(now, L, limits)) return errorCode;
    }
    // A later stop reads this jerk as the lower bound of its own ramp, so it has to follow the
    // request just used.
    interpInput.input[L].jmax = motionInput.input[L].jmax;
    errorCode = 0;
    return 0;
}

// ---- per cycle ----

void JointToBaseNew::jointsAt(double s, double ds, double dds, StateNew& st) const {
    // Start 10, ratio -0.5 and lead travel 40 give -10; a lead speed of 20 gives -10 as well,
    // since the start value does not enter the derivatives. Joint entries from axisCount on are
    // left as they were in st.
    const JointOutputParams& r = joints();
    const unsigned J = std::min<unsigned>(axisCount, kJointRecordSize);
    for (unsigned i = 0; i < J; ++i) {
        const double c = axisSyncCoef[i];
        const int j = static_cast<int>(i);
        st.q[j] = c * s + r.startPos[j];
        st.v[j] = c * ds;
        st.a[j] = c * dds;
    }
    for (unsigned k = 0; k < kEAxesOnJoint; ++k) {
        const double c = axisSyncCoef[kFirstEAxis + k];
        const int j = static_cast<int>(k);
        st.q_eaxis[j] = c * s + eAxisStart[j];
        st.v_eaxis[j] = c * ds;
        st.a_eaxis[j] = c * dds;
    }
}

int JointToBaseNew::calEachCycleInterpingValues() {
    const SingleInterpOutput& lead = lawInterpOutput.output[leadAxis];
    const double s = lead.position, ds = lead.velocity, dds = lead.acceleration;
    jointsAt(s, ds, dds, currentState);
    const unsigned n = std::min<unsigned>(motionAxisCount, kMaxAxes);
    for (unsigned i = 0; i < n; ++i) {
        const double c = axisSyncCoef[i];
        // Signed travel, kept for the next plan: setPositions and the stop take its magnitude as
        // p0.
        axisPassedLength[i] = c * s;
        SingleInterpOutput& out = trajInterpOutput.output[i];
        out.position = c * s;
        out.velocity = c * ds;
        out.acceleration = c * dds;
    }
    currentState.interp_type = 0;
    return 0;
}

int JointToBaseNew::calLookAheadEachCycleInterpingValues(int cycle, int flag, InterpOutputParams* work,
                                                         LookAheadResults* results, int index) {
    // Without a prediction for this cycle the caller still gets valid law data, namely the present
    // output, and no state slot is written.
    if (!predictsInto(cycle, flag, index)) {
        *work = lawInterpOutput;
        return 0;
    }
    work->clear();
    interpCompose.lookAheadExecute(cycle - flag, work);
    const SingleInterpOutput& lead = work->output[leadAxis];
    StateNew& st = *results->states[index];
    jointsAt(lead.position, lead.velocity, lead.acceleration, st);
    st.tool_frame = coordInfo[0];
    st.user_frame = coordInfo[1];
    st.interp_type = 0;
    return 0;
}

int JointToBaseNew::calOptCycleInterpingValues(const SingleInterpOutput& lead) {
    // Goes to optState, so a trial step leaves currentState and the travelled lengths alone.
    jointsAt(lead.position, lead.velocity, lead.acceleration, optState);
    errorCode = 0;
    return 0;
}

void JointToBaseNew::getInterpValueBasedOnU(double s, double ds, double dds, v::mbl::Vector20* pos,
                                            v::mbl::Vector20* vel, v::mbl::Vector20* acc) {
    // Checked before anything is written, so the caller gets all three vectors or none.
    if (pos == nullptr || vel == nullptr || acc == nullptr) return;
    using v::common::kArmJoints;
    const JointOutputParams& r = joints();
    for (unsigned i = 0; i < kArmJoints; ++i) {
        const int j = static_cast<int>(i);
        // A joint the arm lacks reads as 0 in all three vectors. Entries 6 to 9 are not written at
        // all.
        const bool moves = i < axisCount;
        const double c = moves ? axisSyncCoef[i] : 0.0;
        (*pos)[j] = moves ? c * s + r.startPos[j] : 0.0;
        (*vel)[j] = c * ds;
        (*acc)[j] = c * dds;
    }
    for (unsigned k = 0; k < kEAxesOnJoint; ++k) {
        const double c = axisSyncCoef[kFirstEAxis + k];
        const int j = static_cast<int>(k);
        (*pos)[10 + j] = c * s + eAxisStart[j];
        (*vel)[10 + j] = c * ds;
        (*acc)[10 + j] = c * dds;
    }
}

void JointToBaseNew::getPathOutParams(PathOutputParams* out) {
    // A null pointer or another result type fails the cast and out stays as it was.
    auto* target = dynamic_cast<JointOutputParams*>(out);
    if (target != nullptr) *target = joints();
}

int JointToBaseNew::getCurrentTrajInterpPhase() { return lawInterpOutput.output[leadAxis].phase; }

}  // namespace tpl
}  // namespace v
