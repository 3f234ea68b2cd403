/*
 * Runs a segment from one lead axis: the other axes are the lead's position, speed and
 * acceleration times constant factors in axisSyncCoef, for real and predicted cycles alike. The
 * planning steps change limits and end speeds in motionInput in place, and only replanLeadAt
 * starts a new plan itself. The factors must belong to the current leadAxis before a per-cycle
 * step runs.
 */
#include "tpl/segment/CartesianSegmentNew.h"

#include <algorithm>
#include <cmath>

#include "tpl/law/AbstractPlanner.h"
#include "common/CartesianAxes.h"

namespace v {
namespace tpl {

using v::common::kCartesianAxes;
using v::common::kFirstRotationAxis;
using v::common::kRotationAxes;
using v::common::kTranslationAxes;
using v::mbl::Vector3;

CartesianSegmentNew::CartesianSegmentNew(unsigned dof) : TrajectoryBaseNew(6) {
    motionAxisCount = kAllAxes;
    motionInput.axis_count = kAllAxes;
    axisCount = dof == kArmAngleDof ? kMainAxesWithArmAngle : kMainAxes;
}

CartesianSegmentNew::~CartesianSegmentNew() {
    // Both pointers are nulled because the base destructor still runs after this one.
    delete pathOut;
    pathOut = nullptr;
    delete path;
    path = nullptr;
}

int CartesianSegmentNew::getCurrentTrajInterpPhase() { return lawInterpOutput.output[leadAxis].phase; }

// ---- planning ----

void CartesianSegmentNew::takeBackResumeOffset() {
    // Clearing the offset makes a second call do nothing, so it is subtracted only once.
    if (leadAxis == kPathAxis && resumePathLength > kResumeOffsetBound) {
        axisPassedLength[kPathAxis] -= resumePathLength;
        resumePathLength = 0.0;
    }
}

// When slowing down, the first check only probes: with v0 100 and v1 20, a reachable 35 triggers a
// second check at ten times the jerk, whose result becomes v1, while 20.0005 leaves v1 at 20.
// Otherwise the checked speed replaces v1 directly.
void CartesianSegmentNew::limitEndSpeedToReachable(unsigned i) {
    SingleMotionInput& in = motionInput.input[i];
    const double d = in.p1 - in.p0;
    double jerk = in.jmax;
    bool ok = true;
    if (in.v0 > in.v1) {
        const double e = AbstractPlanner::chk4Traj_acc(d, in.v0, in.v1, in.a0, in.amax, jerk, ok);
        if (e > in.v1 + kMissedSpeed) {
            jerk *= kSteeperJerkFactor;
            in.v1 = AbstractPlanner::chk4Traj_acc(d, in.v0, in.v1, in.a0, in.amax, jerk, ok);
        }
    } else {
        in.v1 = AbstractPlanner::chk4Traj_acc(d, in.v0, in.v1, in.a0, in.amax, jerk, ok);
    }
    // The limit is never lowered here, and chkFailed keeps a failure from an earlier axis.
    in.jmax = std::max(jerk, in.jmax);
    chkFailed = chkFailed || !ok;
}

void CartesianSegmentNew::planOrientationAxes() {
    orientation.m_pathInput = pathInput;
    // The plan must be calculated before it is read; a length of 30 with a direction component of
    // 0.5 gives that axis 15.
    orientation.calParams();
    const OriOutputParams& plan = *orientation.m_plans[0];
    for (unsigned k = 0; k < kRotationAxes; ++k) {
        axisLength[kFirstOriAxis + k] = plan.oriLength * plan.dir[static_cast<int>(k)];
        axisPassedLength[kFirstOriAxis + k] = 0.0;
    }
}

void CartesianSegmentNew::stretchPathToLead(double r) {
    // The same shape, so every other axis, following the path, keeps its own
    // timing.
    SingleMotionInput& pathIn = motionInput.input[kPathAxis];
    // Stretching time by 1/r scales speed by r, acceleration by r squared and jerk by r cubed.
    // With r 0.5, 200 mm/s becomes 100 and 1000 mm/s^2 becomes 250, while a jerk of 80000 would
    // become 10000 and is held at the 15000 floor.
    leadAxisPosCoeff = r;
    pathIn.vmax = std::min(pathIn.vmax * r, maxCartMotion.maxLinVel);
    pathIn.amax = pathIn.amax * r * r;
    pathIn.jmax = std::max(kPathJerkFloor, pathIn.jmax * r * r * r);
    leadAxis = kPathAxis;
}

void CartesianSegmentNew::replanLeadAt(double speed) {
    SingleMotionInput& lead = motionInput.input[leadAxis];
    lead.vmax = speed;
    // The end speed may not exceed the new top speed: v1 80 with speed 50 becomes 50.
    lead.v1 = std::min(lead.v1, speed);
    if (replanLeadAxis()) interpCompose.reset();
}

// ---- per cycle ----

void CartesianSegmentNew::oriIncrementAt(double s, double ds, double dds, Vector3& rpy, Vector3& rate,
                                         Vector3& acc) const {
    for (int k = 0; k < kRotationAxes; ++k) {
        // A factor of 0.1 turns 50 mm at 100 mm/s into 5 deg at 10 deg/s.
        const double c = axisSyncCoef[kFirstOriAxis + static_cast<unsigned>(k)];
        rpy[k] = c * s;
        rate[k] = c * ds;
        acc[k] = c * dds;
    }
}

void CartesianSegmentNew::oriIncrementOneCycleBack(double s, double ds, Vector3& rpy, Vector3& rate) const {
    for (int k = 0; k < kRotationAxes; ++k) {
        const double c = axisSyncCoef[kFirstOriAxis + static_cast<unsigned>(k)];
        // Only the position steps back; the rate stays, as constant speed is assumed.
        rpy[k] = c * (s - outputCycleTime * ds);
        rate[k] = c * ds;
    }
}

void CartesianSegmentNew::writePose(StateNew& st, const Vector3& p, const Vector3& rpy, const Vector3& vel,
                                    const Vector3& rate, const Vector3& acc, const Vector3& rpyAcc) {
    for (int k = 0; k < kTranslationAxes; ++k) {
        st.q[k] = p[k];
        st.q[kFirstRotationAxis + k] = rpy[k];
        st.v[k] = vel[k];
        st.v[kFirstRotationAxis + k] = rate[k];
        st.a[k] = acc[k];
        st.a[kFirstRotationAxis + k] = rpyAcc[k];
    }
}

void CartesianSegmentNew::armAngleAt(double s, double ds, double dds, StateNew& st) {
    const double c = axisSyncCoef[kArmAngleAxis];
    // The angle comes from the orientation's own interpolation of the increment, whereas its rates
    // are plain multiples of the lead's.
    st.arm_angle = orientation.interpArmAngle(c * s);
    st.arm_angle_v = c * ds;
    st.arm_angle_a = c * dds;
}

void CartesianSegmentNew::externalAxesAt(unsigned count, double s, double ds, double dds, StateNew& st) const {
    for (unsigned k = 0; k < count; ++k) {
        const double c = axisSyncCoef[kFirstEAxis + k];
        const int j = static_cast<int>(k);
        // External axes are absolute here, so the start value is added; followLead stores
        // travelled lengths without it.
        st.q_eaxis[j] = c * s + eAxisStart[j];
        st.v_eaxis[j] = c * ds;
        st.a_eaxis[j] = c * dds;
    }
}

void CartesianSegmentNew::followLead(unsigned count, double s, double ds, double dds) {
    for (unsigned i = 0; i < count; ++i) {
        const double c = axisSyncCoef[i];
        axisPassedLength[i] = c * s;
        SingleInterpOutput& out = trajInterpOutput.output[i];
        out.position = c * s;
        out.velocity = c * ds;
        out.acceleration = c * dds;
    }
}

void CartesianSegmentNew::stampLookAhead(StateNew& st) const {
    st.tool_frame = coordInfo[0];
    st.user_frame = coordInfo[1];
    st.interp_type = 1;
}

Vector3 CartesianSegmentNew::stateRpy(const StateNew& st) { return Vector3{st.q[3], st.q[4], st.q[5]}; }

Vector3 CartesianSegmentNew::stateRpyRate(const StateNew& st) { return Vector3{st.v[3], st.v[4], st.v[5]}; }

// Slots 7 to 9 are left as the caller had them. External axes are computed afresh from the lead,
// so st need not hold them.
void CartesianSegmentNew::toAxisVectors(const StateNew& st, double s, double ds, double dds, v::mbl::Vector20& pos,
                                        v::mbl::Vector20& vel, v::mbl::Vector20& acc) const {
    for (int k = 0; k < kCartesianAxes; ++k) {
        pos[k] = st.q[k];
        vel[k] = st.v[k];
        acc[k] = st.a[k];
    }
    pos[6] = st.arm_angle;
    vel[6] = st.arm_angle_v;
    acc[6] = st.arm_angle_a;
    for (int j = 0; j < kEAxes; ++j) {
        const double c = axisSyncCoef[kFirstEAxis + static_cast<unsigned>(j)];
        pos[10 + j] = c * s + eAxisStart[j];
        vel[10 + j] = c * ds;
        acc[10 + j] = c * dds;
    }
}

}  // namespace tpl
}  // namespace v
