/*
 * Adds a weave offset to the motion of a lead path, one cycle at a time. runInterp counts cycles,
 * finds the time within the weave period and lets the schedule of the weave type set a phase;
 * calEachCycleInterpingValues turns that phase into a point, rotates it into the weave plane and
 * adds it to the lead position. The phase comes from a timetable in steady weaving and from a
 * planned law when starting, ramping out, stopping or resuming. calCurvePosCoeffs must have filled
 * weaveResult, and the lead's state and remaining time must be set, before a cycle runs. Once
 * weaveDone is set, the output is the lead state itself.
 */
#include "tpl/segment/WeldWeaveTo.h"

#include <algorithm>
#include <cmath>

#include "common/CartesianAxes.h"
#include "mbl/Constants.h"
#include "mbl/Lengths.h"
#include "mbl/Rotation.h"

namespace v {
namespace tpl {

namespace {

using v::mbl::Vector3;

using v::mbl::PI;
using v::mbl::PIx2;
constexpr double kHalfPi = 0.5 * v::mbl::PI;
using v::mbl::mm2m;
using v::mbl::m2mm;
using v::mbl::deg2rad;
using v::mbl::rad2deg;
// Slack of the schedule's time comparisons (s).
constexpr double kTimeSlack = 1e-6;
// Times within this of a whole number of cycles count as that number.
constexpr double kCycleRounding = 1e-9;
// Quarter turn about the arc axis that turns its radius into its tangent;
// kept at the value the weave has always used.
constexpr double kArcTangentTurn = 1.57079632675;
// Below this the lead counts as standing still (mm/s, deg/s).
constexpr double kLeadAtRest = 0.001;
// Shorter way-point distances give no travel direction (mm).
constexpr double kMinTravel = 1.0;
// A reference within this angle of the travel cannot span the weave plane.
const double kParallelCos = std::cos(5.0 * deg2rad);
// Decides near ties: if two tool axes differ by less than this, the first one compared is taken,
// so rounding cannot flip the choice.
constexpr double kAxisPreference = 1e-6;
// Dwells below this count as none (s).
constexpr double kNoDwell = 1e-6;
// Entry of a quintic profile holding the time its start is placed into it.
constexpr int kPolyTimeOffset = 7;
// The laws plan a single axis, the weave phase, which is also their lead axis.
constexpr unsigned kPhaseAxis = 0;
using v::common::kCartesianAxes;
using v::common::kFirstRotationAxis;
using v::common::kTranslationAxes;
constexpr unsigned kWeaveDof = 6;
constexpr int kUserFrame = 1;

bool weavesInLine(int32_t type) { return type == PATH_LINE || type == PATH_LINE_TCP; }
bool weavesOnArc(int32_t type) { return type == PATH_ARC || type == PATH_FULL_CIRCLE; }

Vector3 column(const v::mbl::Matrix3& m, int j) { return Vector3{m(0, j), m(1, j), m(2, j)}; }

// Takes degrees, as poses are kept here, and converts them to the radians the library call needs.
v::mbl::Matrix3 rotationOf(double rxDeg, double ryDeg, double rzDeg) {
    return v::mbl::Rotation::fromRPY(rxDeg * deg2rad, ryDeg * deg2rad, rzDeg * deg2rad,
                                     v::mbl::XYZ_FIXED)
        .matrix;
}

bool finite(double x) { return std::isfinite(x); }

}  // namespace

// path and weave point to the same object: the base class works through path, this class through
// weave, and this class deletes it.
WeldWeaveTo::WeldWeaveTo() : TrajectoryBaseNew(kWeaveDof) {
    weave = new WeldBase();
    path = weave;
    axisCount = 1;
    motionAxisCount = 1;
    motionInput.axis_count = 1;
    leadAxisDefined = true;
    leadAxis = kPhaseAxis;
    synType = SYN_LEAD_AXIS;
    leadFrame.setIdentity();
    weaveFrame.setIdentity();
}

WeldWeaveTo::~WeldWeaveTo() {
    // The base destructor runs after this one, so path must not still point to the deleted object
    // by then.
    path = nullptr;
    delete weave;
    weave = nullptr;
}

// Clears the weave result too, so calCurvePosCoeffs has to run again before the schedule has any
// timing to work with.
void WeldWeaveTo::reset() {
    weaveResult.clear();
    leadState.clear();
    // Keeps the arc's frame: the planner hands it in before the first cycle,
    // whose start resets the segment.
    leadArc.clear();
    periodIndex = 0;
    cycleCount = 0;
    leadRemainTime = 0.0;
    stopping = false;
    weaveDone = false;
    phaseLawActive = false;
    pathDwellActive = false;
    rampShift = 0.0;
    lawCompleted = false;
    TrajectoryBaseNew::reset();
}

bool WeldWeaveTo::isInterpCompleted() {
    // During a planned stop the phase output's completed flag decides, set by the stop law or by
    // the lead coming to rest; otherwise the end of the schedule does.
    return stopPlanned ? lawInterpOutput.output[kPhaseAxis].completed : weaveDone;
}

int WeldWeaveTo::calLookAheadEachCycleInterpingValues(int, int, InterpOutputParams*, LookAheadResults*, int) {
    errorCode = 0;
    return 0;
}

int WeldWeaveTo::calOptCycleInterpingValues(const SingleInterpOutput&) {
    errorCode = 0;
    return 0;
}

bool WeldWeaveTo::isInitAndTargetStateEqual() { return false; }

void WeldWeaveTo::calcInterpSyncCoeffs() {
    for (unsigned i = 0; i < static_cast<unsigned>(kMaxAxes); ++i) axisSyncCoef[i] = i == kPhaseAxis ? 1.0 : 0.0;
}

// ---- inputs of every cycle ----

void WeldWeaveTo::setLeadAxisArcParams(ArcOutputParams* arc) {
    // A null pointer keeps the arc frame handed in earlier.
    if (arc != nullptr) leadArc = *arc;
}

// On a Bezier path the x column is read as the travel direction. The cycle then overwrites the
// rotation with the weave plane, so a new direction has to be set before the cycle that shall use
// it.
void WeldWeaveTo::setCurStateTrans(const v::mbl::Matrix4& trans) { weaveFrame = trans; }

void WeldWeaveTo::setLeadAxisInterpState(StateNew* lead) {
    if (lead == nullptr) return;
    leadState.q = lead->q;
    leadState.v = lead->v;
    leadState.a = lead->a;
    leadState.extra_q1 = lead->extra_q1;
    leadState.q_eaxis = lead->q_eaxis;
    leadState.v_eaxis = lead->v_eaxis;
    leadState.a_eaxis = lead->a_eaxis;
    const int32_t s = interpStateStatus;
    // Outside running motion, both states start from the lead, so the first velocity difference
    // has a valid previous position. While running, currentState is left alone because it holds
    // the last woven position, which the next difference needs.
    if (s == SEG_IDLE || (s == SEG_FINISHED && cmd != CMD_STOP) || (s == SEG_PAUSED && cmd == CMD_RESUME)) {
        currentState = leadState;
        prevState = leadState;
    }
}

void WeldWeaveTo::setLeadAxisRemainTime(const double& t) { leadRemainTime = t; }

// The parameters wait for the next period boundary, where runInterp takes them over. A second call
// before that replaces the first set.
void WeldWeaveTo::updateCombineMotionParams(const WeldInputParams& params) {
    pendingParams = params;
    paramsPending = true;
}

// Puts the weave back to the start of its first period, at rest in pose q. With the remaining time
// at zero, runInterp does not count cycles until a new lead time has been set.
void WeldWeaveTo::resetCurState(v::mbl::Vector10 q) {
    periodIndex = 1;
    cycleCount = 0;
    leadRemainTime = 0.0;
    stopping = false;
    weaveDone = false;
    phaseLawActive = false;
    pathDwellActive = false;
    rampShift = 0.0;
    lawCompleted = false;
    lawInterpOutput.clear();
    currentState.q = q;
    currentState.v = v::mbl::Vector10();
    currentState.a = v::mbl::Vector10();
}

// ---- geometry ----

int WeldWeaveTo::calCurvePosCoeffs() {
    // A replan changes the timing only, so the frame and weaveResult of the running weave stay in
    // force.
    if (replanRequested) {
        errorCode = 0;
        return 0;
    }
    calWeavingPlane();
    weave->setPathInputParams(pathInput);
    errorCode = weave->calParams();
    // Copied on success only; a failed calculation leaves the previous result in place.
    if (errorCode == 0) weaveResult = *weave->m_result;
    return errorCode;
}

// Prepares leadFrame, with its origin in metres, from the path type. Weaving in place has no
// travel direction and gets its start pose here instead.
void WeldWeaveTo::calWeavingPlane() {
    const int32_t type = pathInput.pathType;
    if (weavesInLine(type)) {
        const Vector3 p0{pathInput.points[0][0], pathInput.points[1][0], pathInput.points[2][0]};
        const Vector3 p1{pathInput.points[0][1], pathInput.points[1][1], pathInput.points[2][1]};
        const Vector3 u = p1 - p0;
        Vector3 dir;
        // Two way points closer than 1 mm, as in a pure reorientation, give no usable direction,
        // so the x axis of the start orientation stands in for it.
        if (u.norm() > kMinTravel) {
            dir = u.normalized();
        } else {
            dir = column(rotationOf(pathInput.points[3][0], pathInput.points[4][0], pathInput.points[5][0]), 0);
        }
        leadFrame.setIdentity();
        for (int r = 0; r < 3; ++r) {
            // Only the x column becomes the travel direction; y and z keep their identity values.
            // For a line this matrix is therefore no rotation, and just its x column may be used
            // as a direction.
            leadFrame(r, 0) = dir[r];
            leadFrame(r, 3) = p0[r] * mm2m;
        }
    } else if (weavesOnArc(type)) {
        // The scaling to metres is done on the copy. leadArc keeps its millimetres, so calling
        // this again does not scale twice.
        leadFrame = leadArc.frame;
        for (int r = 0; r < 3; ++r) leadFrame(r, 3) *= mm2m;
    } else if (type == PATH_WEAVE_IN_PLACE) {
        // startTcpPos is in metres and radians while the states hold millimetres and degrees.
        // Seeding the previous and current states alike keeps the first differences from seeing a
        // jump.
        StateNew* const starts[] = {&currentState, &prevState, lookAhead.states[0], &optState};
        for (StateNew* s : starts) {
            if (s == nullptr) continue;
            for (int c = 0; c < kTranslationAxes; ++c) s->q[c] = startTcpPos[c] * m2mm;
            for (int c = kFirstRotationAxis; c < kCartesianAxes; ++c) s->q[c] = startTcpPos[c] * rad2deg;
        }
    }
}

// Turns the current phase into a pose: weave point, then plane axes from travel t and reference r,
// then lead position plus rotated offset. The geometry is in metres, the states in millimetres and
// degrees.
int WeldWeaveTo::calEachCycleInterpingValues() {
    const WeldInputParams& w = pathInput.weld;
    const int32_t type = pathInput.pathType;
    const Vector3 p = weave->pathPoint(lawInterpOutput.output[kPhaseAxis].position);

    const v::mbl::Matrix3 tool = rotationOf(leadState.q[3], leadState.q[4], leadState.q[5]);
    const Vector3 tcp{leadState.q[0] * mm2m, leadState.q[1] * mm2m, leadState.q[2] * mm2m};

    Vector3 t;
    if (weavesInLine(type)) {
        t = Vector3{leadFrame(0, 0), leadFrame(1, 0), leadFrame(2, 0)}.normalized();
    } else if (weavesOnArc(type)) {
        v::mbl::Matrix3 ra;
        Vector3 c;
        for (int r = 0; r < 3; ++r) {
            c[r] = leadFrame(r, 3);
            for (int k = 0; k < 3; ++k) ra(r, k) = leadFrame(r, k);
        }
        // Seen from the arc's frame, the lead position minus the origin is the radius. Its z share
        // is dropped and the rest turned by a quarter: a lead at (0.1, 0, 0.02) gives the radius
        // (1, 0, 0) and the tangent (0, 1, 0).
        const Vector3 l = ra.transpose() * (tcp - c);
        const Vector3 radial = Vector3{l[0], l[1], 0.0}.normalized();
        const double cs = std::cos(kArcTangentTurn), sn = std::sin(kArcTangentTurn);
        t = ra * Vector3{cs * radial[0] - sn * radial[1], sn * radial[0] + cs * radial[1], 0.0};
    } else if (type == PATH_BEZIER) {
        t = Vector3{weaveFrame(0, 0), weaveFrame(1, 0), weaveFrame(2, 0)}.normalized();
    }

    // Reference direction of the weave plane; the user frame serves planes 3 to 5.
    const v::mbl::Vector6& uf = coordInfo[kUserFrame];
    const v::mbl::Matrix3 user = rotationOf(uf[3], uf[4], uf[5]);
    const bool toolPlane = w.motionPlane >= WEAVE_PLANE_TOOL_Z && w.motionPlane <= WEAVE_PLANE_TOOL_X;
    const v::mbl::Matrix3& refBase = toolPlane ? tool : user;
    Vector3 r;
    if (w.motionPlane == WEAVE_PLANE_CUSTOM) {
        r = Vector3{w.customVector[0], w.customVector[1], w.customVector[2]}.normalized();
    } else if (w.motionPlane >= WEAVE_PLANE_TOOL_Z && w.motionPlane <= WEAVE_PLANE_USER_X) {
        // z, y, x of the tool (0 to 2) or of the user frame (3 to 5).
        r = column(refBase, 2 - (w.motionPlane % 3));
    }

    v::mbl::Matrix3 R;
    const auto setColumns = [&R](const Vector3& x, const Vector3& y, const Vector3& z) {
        const Vector3 c[3] = {x.normalized(), y.normalized(), z.normalized()};
        for (int j = 0; j < 3; ++j)
            for (int i = 0; i < 3; ++i) R(i, j) = c[j][i];
    };
    const Vector3 tx = column(tool, 0), ty = column(tool, 1), tz = column(tool, 2);
    if (type == PATH_WEAVE_IN_PLACE) {
        if (w.motionPlane == WEAVE_PLANE_CUSTOM) {
            // The custom vector becomes the y column unchanged, and the tool's z axis merely fixes
            // the turn about it.
            const Vector3 x = r.cross(tz);
            setColumns(x, r, x.cross(r));
        } else {
            // Swing axis: the first or second remaining axis of the reference's frame.
            const int refAxis = 2 - (w.motionPlane % 3);
            // With plane 1 the reference is axis 1 (y), which leaves x as the first choice and z
            // as the second.
            const int first = refAxis == 0 ? 1 : 0;
            const int second = refAxis == 2 ? 1 : 2;
            const Vector3 s = column(refBase, w.travelAxisSelect == 0 ? first : second);
            // As s is perpendicular to r, r x (s x r) gives s again, so the y column is the chosen
            // swing axis and the z column the reference.
            const Vector3 x = s.cross(r);
            setColumns(x, r.cross(x), r);
        }
    } else {
        // The cross product of two nearly parallel vectors is almost zero and its direction mere
        // noise, so a reference within 5 degrees of the travel is replaced by a tool axis. The
        // absolute value covers a reference pointing backwards as well.
        if ((weavesInLine(type) || type == PATH_BEZIER) && w.motionPlane >= WEAVE_PLANE_TOOL_Z &&
            w.motionPlane <= WEAVE_PLANE_USER_X && std::fabs(r.dot(t)) > kParallelCos) {
            const double cx = std::fabs(tx.dot(t)), cy = std::fabs(ty.dot(t)), cz = std::fabs(tz.dot(t));
            if (w.motionPlane == WEAVE_PLANE_TOOL_Z)
                r = cx > cy - kAxisPreference ? tx : ty;
            else if (w.motionPlane == WEAVE_PLANE_TOOL_Y)
                r = cz > cx - kAxisPreference ? tz : tx;
            else
                r = cz > cy - kAxisPreference ? tz : ty;
        }
        if (w.motionPlane == WEAVE_PLANE_CUSTOM) {
            // A custom vector is kept exactly as the y column, and x is the part of the travel
            // perpendicular to it. In the other planes the travel is kept exactly as x, and the
            // reference is straightened to stand perpendicular to it.
            setColumns(r.cross(t.cross(r)), r, t.cross(r));
        } else {
            const Vector3 side = r.cross(t);
            setColumns(t, side, t.cross(side));
        }
    }
    // On an arc, weaveFrame stays as setCurStateTrans left it. Elsewhere only the rotation is
    // replaced and the translation column is kept.
    if (!weavesOnArc(type)) {
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) weaveFrame(i, j) = R(i, j);
    }

    StateNew& st = currentState;
    // Must be saved before q and v are overwritten, since the differences below are taken against
    // the last cycle.
    st.pre_q = st.q;
    st.pre_v = st.v;
    const Vector3 pos = tcp + R * p;
    for (int c = 0; c < kTranslationAxes; ++c) st.q[c] = pos[c] * m2mm;
    // The weave shifts the position only; orientation and external axes are passed through from
    // the lead.
    for (int c = kFirstRotationAxis; c < kCartesianAxes; ++c) st.q[c] = leadState.q[c];
    st.q_eaxis = leadState.q_eaxis;
    st.v_eaxis = leadState.v_eaxis;
    st.a_eaxis = leadState.a_eaxis;

    double leadSpeed = 0.0;
    for (unsigned c = 0; c < kCartesianAxes; ++c) leadSpeed += leadState.v[c] * leadState.v[c];
    // A weave in place on its own time has a lead that stands still throughout, so a resting lead
    // says nothing about its end and the test is skipped.
    const bool restTest = type != PATH_WEAVE_IN_PLACE || pathInput.weaveUseLeadTime;
    if (restTest && std::sqrt(leadSpeed) < kLeadAtRest && leadState.v_eaxis.norm() < kLeadAtRest) {
        for (unsigned c = 0; c < kCartesianAxes; ++c) {
            st.v[c] = 0.0;
            st.a[c] = 0.0;
        }
        // A resting lead ends a planned stop: isInterpCompleted reads this flag while stopPlanned
        // is set.
        lawInterpOutput.output[kPhaseAxis].completed = true;
        errorCode = 0;
        return 0;
    }
    for (int c = 0; c < kTranslationAxes; ++c) {
        // The offset has no closed derivative here, so speed and acceleration come from backward
        // differences: 0.05 mm in a cycle of 0.001 s gives 50 mm/s.
        st.v[c] = (st.q[c] - st.pre_q[c]) / lawCycleTime;
        st.a[c] = (st.v[c] - st.pre_v[c]) / lawCycleTime;
    }
    for (int c = kFirstRotationAxis; c < kCartesianAxes; ++c) {
        st.v[c] = leadState.v[c];
        st.a[c] = leadState.a[c];
    }
    errorCode = 0;
    return 0;
}

// ---- phase laws ----

double WeldWeaveTo::wholeCycles(double d) const {
    // Written as a negated comparison so that NaN also yields zero, like zero and negative times.
    if (!(d > 0.0)) return 0.0;
    // Rounds up to whole cycles: with a cycle of 0.004 s, 0.010 s becomes 0.012 s. The small
    // deduction keeps a quotient of 3.0000000000000004 from becoming four cycles.
    return std::ceil(d / lawCycleTime - kCycleRounding) * lawCycleTime;
}

// Fills in the request for a law from p0 to p1 that arrives with rate v1 after T. The start rate
// is not set and stays as clear leaves it. Nothing is planned here yet.
void WeldWeaveTo::setPhaseLaw(double p0, double p1, double v1, double T) {
    SingleMotionInput& in = motionInput.input[kPhaseAxis];
    in.clear();
    in.p0 = p0;
    in.p1 = p1;
    in.v1 = v1;
    // A law of no duration has no quintic; one cycle carries it instead.
    in.T = std::max(T, lawCycleTime);
    in.cycle = lawCycleTime;
    motionInput.planner_type[kPhaseAxis] = POLY;
}

// Chooses the law that brings the phase back into motion, by where it is in the period and how
// much lead time is left. The aim is to have the phase at rest on the path when the lead ends.
void WeldWeaveTo::calcMotionLawParam() {
    const Timing tm = timing();
    const double T = wholeCycles(tm.Q);
    const double w = tm.omega;
    if (!leadAxisDefined) {
        leadAxisDefined = true;
        leadAxis = kPhaseAxis;
        // Run-up of a new weave: from phase 0 to the full rate within a quarter period. At 1 Hz
        // and a quarter of 0.25 s it ends at pi/2.
        setPhaseLaw(0.0, w * T, w, T);
        return;
    }
    // Makes the schedules read the phase from the law until it completes; after that they return
    // to the timetable.
    phaseLawActive = true;
    const double cyc = lawCycleTime;
    const double Q = tm.Q;
    const double phi = lawInterpOutput.output[kPhaseAxis].position;
    // Time within the current period, whose index counts from 1. With Q = 0.25 s, 2.3 s elapsed
    // and period 3, this is 0.3 s.
    const double tau0 = cycleCount * cyc - (4.0 * periodIndex - 4.0) * Q;
    const int32_t type = pathInput.weld.weaveType;
    const bool dwells = tm.dL >= kNoDwell || tm.dR >= kNoDwell;
    if (type == WEAVE_FIGURE_EIGHT || (type == WEAVE_SINE && !dwells)) {
        // Lead time left over once the current period is finished. With Q = 0.25 s, tau0 = 0.7 s
        // and 0.4 s of lead, D is 0.1 s: too little for another half period, so the phase goes to
        // 2 pi and rests there. A negative D down to half a period still allows a rest at pi.
        const double D = leadRemainTime - (4.0 * Q - tau0);
        if (D > 2.0 * Q || (D > -kTimeSlack && tau0 < 2.0 * Q))
            setPhaseLaw(phi, phi + w * T, w, T);
        else if (D > -kTimeSlack)
            setPhaseLaw(w * tau0, PIx2, 0.0, wholeCycles(4.0 * Q - tau0));
        else if (D > -2.0 * Q - kTimeSlack)
            setPhaseLaw(w * tau0, PI, 0.0, wholeCycles(2.0 * Q - tau0));
        else
            setPhaseLaw(0.0, 0.0, 0.0, 0.0);
    } else if (type == WEAVE_CIRCLE) {
        // Unlike the weaves above, a circle is back at its start only after a full turn, so there
        // is no ending at pi and going on needs a whole further period.
        const double M = leadRemainTime - (4.0 * Q - tau0);
        if (M > 4.0 * Q || tau0 < 2.0 * Q)
            setPhaseLaw(phi, phi + w * T, w, T);
        else if (M > -kTimeSlack)
            setPhaseLaw(w * tau0, PIx2, 0.0, wholeCycles(4.0 * Q - tau0));
        else
            setPhaseLaw(0.0, 0.0, 0.0, 0.0);
    } else if (type == WEAVE_SINE) {
        const double dL = tm.dL, dR = tm.dR;
        const double t = cycleCount * cyc - (periodIndex - 1.0) * tm.P;
        const double L = budget(tm, t);
        // The laws end at rest at pi/2 and 3 pi/2, where the dwells begin. Within a dwell no law
        // is needed, because the timetable in scheduleSine holds the phase.
        if (t < Q) {
            setPhaseLaw(w * t, kHalfPi, 0.0, wholeCycles(Q - t));
        } else if (t < Q + dL) {
            phaseLawActive = false;
        } else if (t < 2.0 * Q + dL && L <= -kTimeSlack) {
            // The lead will not last to the end of this period, so the phase stops at pi, where
            // the sine crosses the path.
            setPhaseLaw(w * (t - dL), PI, 0.0, wholeCycles(2.0 * Q + dL - t));
        } else if (t < 3.0 * Q + dL) {
            setPhaseLaw(w * (t - dL), 1.5 * PI, 0.0, wholeCycles(3.0 * Q + dL - t));
        } else if (t < 3.0 * Q + dL + dR) {
            phaseLawActive = false;
        } else if (L > (pathInput.weld.pathDwell ? 0.0 : dL) + 2.0 * Q) {
            setPhaseLaw(w * (t - dL - dR), PIx2, w, wholeCycles(tm.P - t));
        } else {
            setPhaseLaw(0.0, 0.0, 0.0, 0.0);
        }
    } else {
        setPhaseLaw(0.0, 0.0, 0.0, 0.0);
    }
}

// Plans a law that starts at phi0 with rate omega0 and covers the angle the steady weave would
// cover in T. The result lands in interpInput and motionOutput; restartLaw has to follow before it
// takes effect.
void WeldWeaveTo::calWeavingReplanTraj(const double& phi0, const double& omega0, const double& T) {
    SingleMotionInput& in = motionInput.input[kPhaseAxis];
    in.clear();
    in.p0 = phi0;
    in.v0 = omega0;
    in.p1 = phi0 + PIx2 * weaveResult.frequency * T;
    in.T = T;
    in.cycle = lawCycleTime;
    motionInput.planner_type[kPhaseAxis] = POLY;
    plannerCompose.reset();
    plannerCompose.setMotionParams(motionInput, leadAxis, static_cast<SynType>(synType));
    plannerCompose.execute();
    plannerCompose.getMotionPlannerInterpOutput(&interpInput);
    plannerCompose.getMotionPlannerMotionOutput(&motionOutput);
}

void WeldWeaveTo::restartLaw() {
    lawCompleted = false;
    interpCompose.reset();
    interpCompose.setInterpParams(interpInput, motionOutput, lawCycleTime, leadAxis, static_cast<SynType>(synType));
}

// Starts the last quarter of the weave. The law itself runs from 0 to pi/2, and shift moves it to
// the quarter wanted: 3 pi/2 ends at 2 pi, pi/2 ends at pi.
void WeldWeaveTo::startRampOut(double omega, double Q, double offset, double shift) {
    stopping = true;
    rampShift = shift;
    calWeavingReplanTraj(0.0, omega, Q);
    // Enters the law partway, for a quarter that has already begun. Callers pass the time into the
    // quarter less one cycle, because phaseFromLaw runs the law in the same cycle. This has to
    // precede restartLaw, which hands motionOutput to the interpolator.
    motionOutput.output[kPhaseAxis].params[kPolyTimeOffset] = offset;
    restartLaw();
}

// Runs the law for one cycle and replaces the whole phase output, including its completed flag.
// lawCompleted keeps that flag for the next cycle, where the schedules end a ramp-out.
void WeldWeaveTo::phaseFromLaw(double shift) {
    interpCompose.execute();
    SingleInterpOutput out;
    interpCompose.getMotionPlannerInterpOut(kPhaseAxis, &out);
    out.position += shift;
    lawInterpOutput.output[kPhaseAxis] = out;
    lawCompleted = out.completed;
}

// The unit of phi depends on the weave type: radians for sine, circle, figure eight and arc,
// quarter periods for triangles, and a share of the four quarters for a track. The completed flag
// is not touched.
void WeldWeaveTo::phaseAt(double phi, double rate) {
    SingleInterpOutput& o = lawInterpOutput.output[kPhaseAxis];
    o.position = phi;
    o.velocity = rate;
    o.acceleration = 0.0;
}

void WeldWeaveTo::phaseHold() {
    SingleInterpOutput& o = lawInterpOutput.output[kPhaseAxis];
    o.velocity = 0.0;
    o.acceleration = 0.0;
}

// ---- stop and resume ----

int WeldWeaveTo::stopCurTrajMotionPlanner() {
    const int32_t type = pathInput.weld.weaveType;
    errorCode = 0;
    // Triangles get no stop law, since runInterp holds their phase during a planned stop; there is
    // something to finish here only if the weave has already ended.
    if (type == WEAVE_TRIANGLE || type == WEAVE_TRIANGLE_DWELL) {
        if (weaveDone) {
            lawInterpOutput.output[kPhaseAxis].completed = true;
            interpActive = false;
        }
        return 0;
    }
    const Timing tm = timing();
    if (!timingUsable()) return 0;
    const double cyc = lawCycleTime;
    const double Q = tm.Q, dL = tm.dL, dR = tm.dR, P = tm.P;
    const bool inPlaceOwnTime = pathInput.pathType == PATH_WEAVE_IN_PLACE && !pathInput.weaveUseLeadTime;
    double R = leadRemainTime;
    if (stopping) {
        if (getCurLeadAxisRemainTime() < leadRemainTime) return 0;
    } else if (type == WEAVE_SINE && (dL > kNoDwell || dR > kNoDwell)) {
        // The dwells are taken out of both the present time m and the lead's end u, because the
        // phase does not advance in them. With Q = 0.25 s, dwells of 0.1 s, m = 0.6 s and 1.0 s of
        // lead, m1 is 0.5 s, n is 1 and o is 0.3 s. R becomes 0.3 + 1.0 - 0.5 = 0.8 s, the lead
        // time less the two dwells in it.
        const double m = cycleCount * cyc - (periodIndex - 1.0) * P;
        const double u = leadRemainTime + m;
        double m1;
        if (m > 3.0 * Q + dL + dR)
            m1 = m - dL - dR;
        else if (m > 3.0 * Q + dL)
            m1 = 3.0 * Q;
        else if (m > Q + dL)
            m1 = m - dL;
        else
            m1 = std::min(Q, m);
        const double n = std::floor(u / P);
        const double u1 = u - n * P;
        double o;
        if (u1 > 3.0 * Q + dL + dR)
            o = u1 - dL - dR;
        else if (u1 > 3.0 * Q + dL)
            o = 3.0 * Q;
        else if (u1 > Q + dL)
            o = u1 - dL;
        else if (u1 > Q)
            o = Q;
        else
            o = u1;
        R = inPlaceOwnTime ? 4.0 * Q - m1 : o + 4.0 * Q * n - m1;
        leadRemainTime = R;
    } else if (inPlaceOwnTime) {
        // With no lead time to follow, the stop is given the rest of the current period.
        R = P * periodIndex - cycleCount * cyc;
        leadRemainTime = R;
    }
    // Rounded up with one cycle added: 0.010 s at a cycle of 0.004 s gives 0.016 s. A remaining
    // time of zero or less still yields one cycle, so the law has a duration.
    const double T = cyc * (1.0 + std::ceil(std::max(R, 0.0) / cyc - kCycleRounding));
    const SingleInterpOutput now = lawInterpOutput.output[kPhaseAxis];
    // The stop law starts from the phase as it is, shift included.
    rampShift = 0.0;
    calWeavingReplanTraj(now.position, now.velocity, T);
    restartLaw();
    return 0;
}

void WeldWeaveTo::resumeCurRemainTrajMotionPlanner() {
    // The flag may still be set from the stop and would report the next planned stop as completed
    // at once.
    lawInterpOutput.output[kPhaseAxis].completed = false;
    stopping = false;
}

// ---- phase schedule ----

WeldWeaveTo::Timing WeldWeaveTo::timing() const {
    // Built anew from weaveResult on request, so new parameters take effect as soon as that result
    // is replaced. omega is in rad/s.
    Timing tm;
    tm.Q = weaveResult.quarterPeriod;
    tm.omega = PIx2 * weaveResult.frequency;
    tm.dL = weaveResult.dwellLeft;
    tm.dR = weaveResult.dwellRight;
    tm.P = periodOf(tm);
    return tm;
}

double WeldWeaveTo::periodOf(const Timing& tm) const {
    // Dwells lengthen the period for the listed types; the others ignore them, even if weaveResult
    // holds some.
    switch (pathInput.weld.weaveType) {
        case WEAVE_SINE:
        case WEAVE_TRIANGLE_DWELL:
        case WEAVE_TRACK:
        case WEAVE_ARC:
            return 4.0 * tm.Q + tm.dL + tm.dR;
        default:
            return 4.0 * tm.Q;
    }
}

bool WeldWeaveTo::timingUsable() const {
    const WeldInputParams& w = pathInput.weld;
    const WeldOutputParams& r = weaveResult;
    // Every value the offset and the schedule divide by or scale with.
    return r.quarterPeriod > 0.0 && finite(r.quarterPeriod) && finite(r.frequency) && r.frequency > 0.0 &&
           finite(r.dwellLeft) && finite(r.dwellRight) && finite(w.amplitude) && finite(w.elevation) &&
           finite(w.azimuth) && finite(w.upliftHeight) && finite(w.customVector[0]) &&
           finite(w.customVector[1]) && finite(w.customVector[2]);
}

bool WeldWeaveTo::weaveUnusableCheck() {
    if (timingUsable()) return false;
    endWeave();
    return true;
}

// Drops the offset within one cycle, without a ramp. runInterp goes on copying the lead until
// reset or resetCurState clears weaveDone.
void WeldWeaveTo::endWeave() {
    weaveDone = true;
    currentState = leadState;
}

void WeldWeaveTo::setTimers(double a, double b, double c, double d) {
    weaveRemainTime[0] = a;
    weaveRemainTime[1] = b;
    weaveRemainTime[2] = c;
    weaveRemainTime[3] = d;
}

void WeldWeaveTo::updateTimers(const Timing& tm, double tau) {
    const double Q = tm.Q;
    // Time left to the end of the first quarter, the middle, the end of the third quarter and the
    // end of the period. With Q = 0.25 s, both dwells 0.1 s and tau = 0.4 s, the first is -0.15 s
    // and wraps to 1.05 s in the next period.
    setTimers(Q - tau, 2.0 * Q + tm.dL - tau, 3.0 * Q + tm.dL - tau, tm.P - tau);
    for (double& x : weaveRemainTime)
        if (x < 0.0) x += tm.P;
}

void WeldWeaveTo::fillPassed(const Timing& tm, double e) {
    const double Q = tm.Q;
    for (int k = 0; k < kWeavePoints; ++k) {
        // Just the current quarter's entry is written; runInterp has zeroed the rest. With Q =
        // 0.25 s, e = 0.6 s puts 0.1 s into entry 2.
        if (e < (k + 1) * Q) {
            weavePassedTime[k] = e - k * Q;
            return;
        }
    }
}

namespace {
// Time within the period with the dwells taken out.
double dwellFree(double Q, double dL, double dR, double tau) {
    // Time stands still at Q and 3 Q while dwelling. With Q = 0.25 s and dwells of 0.1 s, 0.3 s
    // gives 0.25 s, 0.6 s gives 0.5 s and 1.0 s gives 0.8 s.
    if (tau < Q + dL + kTimeSlack) return std::min(Q, tau);
    if (tau < 3.0 * Q + dL + dR + kTimeSlack) return std::min(3.0 * Q, tau - dL);
    return tau - dL - dR;
}
}  // namespace

// Lead time left when the current period ends; a negative value means the lead ends inside it. As
// long as the lead time falls by one cycle per cycle, the value stays the same throughout a
// period, so the schedules keep to one decision. With a path dwell, only moving time is counted.
double WeldWeaveTo::budget(const Timing& tm, double tau) const {
    if (pathInput.weld.pathDwell) return leadRemainTime - (4.0 * tm.Q - dwellFree(tm.Q, tm.dL, tm.dR, tau));
    return leadRemainTime - (tm.P - tau);
}

void WeldWeaveTo::scheduleTriangle(const Timing& tm, double tau) {
    const double Q = tm.Q, dL = tm.dL, dR = tm.dR;
    const bool dwellFlag = pathInput.weld.pathDwell && pathInput.weld.weaveType == WEAVE_TRIANGLE_DWELL;
    const double L = budget(tm, tau);
    const double dRt = pathInput.weld.pathDwell ? 0.0 : dR;
    // Below this bound the lead ends before the middle of the period, so the weave ends now.
    if (L < -2.0 * Q - dRt) {
        setTimers(Q, 2.0 * Q + dL, 3.0 * Q + dL, tm.P);
        endWeave();
        return;
    }
    // The middle has been reached but the end of the period will not be, so the weave stops here.
    if (L < 0.0 && tau > dL + 2.0 * Q) {
        setTimers(3.0 * Q + dR, tm.P, Q, 2.0 * Q + dR);
        endWeave();
        return;
    }
    updateTimers(tm, tau);
    double e = tau;
    bool dwell = false;
    if (Q < tau && tau < Q + dL + kTimeSlack) {
        e = Q;
        dwell = dL > 0.0;
    } else if (Q + dL < tau && tau < 3.0 * Q + dL + kTimeSlack) {
        e = tau - dL;
    } else if (3.0 * Q + dL < tau && tau < 3.0 * Q + dL + dR + kTimeSlack) {
        e = 3.0 * Q;
        dwell = dR > 0.0;
    } else if (tau > 3.0 * Q + dL + dR - kTimeSlack) {
        e = tau - dL - dR;
    }
    if (dwell && dwellFlag) pathDwellActive = true;
    // Counts quarter periods: e = 0.6 s with Q = 0.25 s is 2.4. The rate is 1/Q per second and
    // zero in a dwell.
    phaseAt(e / Q, dwell ? 0.0 : 1.0 / Q);
    fillPassed(tm, e);
}

// The timetable applies while the lead lasts. In the last period a ramp-out replaces the final
// quarter before the path, ending at 2 pi or, if the lead is shorter, at pi.
void WeldWeaveTo::scheduleSine(const Timing& tm, double t, double tau) {
    const double Q = tm.Q, dL = tm.dL, dR = tm.dR, w = tm.omega, cyc = lawCycleTime;
    const bool pd = pathInput.weld.pathDwell;
    updateTimers(tm, tau);
    // Advances at omega over the moving time and holds pi/2 and 3 pi/2 in the dwells. A path dwell
    // also raises pathDwellActive for that cycle.
    const auto steady = [&]() {
        if (tau < Q + kTimeSlack) {
            phaseAt(w * tau, w);
        } else if (tau < Q + dL + kTimeSlack) {
            phaseAt(kHalfPi, 0.0);
            if (pd) pathDwellActive = true;
        } else if (tau < 3.0 * Q + dL + kTimeSlack) {
            phaseAt(w * (tau - dL), w);
        } else if (tau < 3.0 * Q + dL + dR + kTimeSlack) {
            phaseAt(1.5 * PI, 0.0);
            if (pd) pathDwellActive = true;
        } else {
            phaseAt(w * (tau - dL - dR), w);
        }
    };
    // t counts from the start of the weave, so the run-up law covers the first quarter of the
    // first period only, not that of later ones.
    if (t < Q || stopPlanned || phaseLawActive || stopping) {
        // A ramp-out that came to rest last cycle ends the weave on the lead path.
        if (stopping && !stopPlanned && lawCompleted) {
            endWeave();
            return;
        }
        phaseFromLaw(rampShift);
        if (phaseLawActive && lawCompleted) phaseLawActive = false;
    } else {
        const double L = budget(tm, tau);
        const double a = pd ? 0.0 : dL;
        const double dRt = pd ? 0.0 : dR;
        // Enough lead remains to reach at least the middle of the next period, so this one runs
        // unchanged. With Q = 0.25 s and dL = 0.1 s, more than 0.6 s must be left over.
        if (L > a + 2.0 * Q) {
            steady();
        } else if (L > (pd ? cyc : 0.0)) {
            if (tau >= 3.0 * Q + dL + dR + kTimeSlack) {
                // Last period: the quarter from 3 pi/2 to 2 pi becomes a ramp-out that comes to
                // rest on the path.
                startRampOut(w, Q, tau - 3.0 * Q - dL - dR - cyc, 1.5 * PI);
                phaseFromLaw(rampShift);
            } else {
                steady();
            }
        } else if (L > -2.0 * Q - dRt) {
            // The same dwell bounds as above, so every dwell lasts as long.
            if (tau < Q + kTimeSlack) {
                phaseAt(w * tau, w);
            } else if (tau < Q + dL + kTimeSlack) {
                phaseAt(kHalfPi, 0.0);
                if (pd) pathDwellActive = true;
            } else {
                // The lead reaches the middle but not the end, so the ramp-out follows the left
                // dwell and rests at pi.
                startRampOut(w, Q, tau - Q - dL - cyc, kHalfPi);
                phaseFromLaw(rampShift);
            }
        } else if (!pd && tau < Q + dL + kTimeSlack) {
            // The lead ends before the first dwell does. Left here, the
            // offset would drop to the seam in one cycle, a step the joints
            // follow only far past their acceleration limits; instead the
            // dwell is cut short and the quarter back to the seam is the
            // one a dwell that fits ends with, timed to end a cycle ahead
            // of the lead at the latest. (A path dwell holds the lead while
            // it dwells, so its lead never ends inside one.)
            if (tau < Q + kTimeSlack) {
                phaseAt(w * tau, w);
            } else if (leadRemainTime > Q + cyc + kTimeSlack) {
                phaseAt(kHalfPi, 0.0);
            } else {
                // If less than a quarter of lead time is left, the law is entered later by the
                // difference: with Q = 0.25 s and 0.2 s left, 0.05 s into it, less the cycle run
                // right away.
                startRampOut(w, Q, std::max(Q - leadRemainTime, 0.0) - cyc, kHalfPi);
                phaseFromLaw(rampShift);
            }
        } else {
            // Nothing of the lead is left for a further half period.
            endWeave();
            return;
        }
    }
    // Phase over omega is moving time, so the dwells are already out of it.
    fillPassed(tm, lawInterpOutput.output[kPhaseAxis].position / w);
}

// Serves the two types without dwells. The steady phase is taken from t and keeps growing past 2
// pi, whereas a ramp-out works within the first turn.
void WeldWeaveTo::scheduleRound(const Timing& tm, double t, double tau) {
    const double Q = tm.Q, w = tm.omega, cyc = lawCycleTime;
    const bool eight = pathInput.weld.weaveType == WEAVE_FIGURE_EIGHT;
    if (t < Q || stopPlanned || phaseLawActive || stopping) {
        if (stopping && !stopPlanned && lawCompleted) {
            endWeave();
            return;
        }
        phaseFromLaw(rampShift);
        if (phaseLawActive && lawCompleted) phaseLawActive = false;
        return;
    }
    const double M = leadRemainTime - (4.0 * Q - tau);
    // A figure eight may also end at pi and goes on if half a period is left over; a circle needs
    // a whole one, since it can end at 2 pi only.
    if (M > (eight ? 2.0 : 4.0) * Q) {
        phaseAt(w * t, w);
    } else if (M > 0.0) {
        if (tau < 3.0 * Q + kTimeSlack) {
            phaseAt(w * t, w);
        } else {
            // A ramp-out takes over the last quarter, from 3 pi/2 to 2 pi.
            startRampOut(w, Q, tau - 3.0 * Q - cyc, 1.5 * PI);
            phaseFromLaw(rampShift);
        }
    } else if (eight && M > -2.0 * Q) {
        if (tau < Q + kTimeSlack) {
            phaseAt(w * t, w);
        } else {
            startRampOut(w, Q, tau - Q - cyc, kHalfPi);
            phaseFromLaw(rampShift);
        }
    } else {
        endWeave();
    }
}

void WeldWeaveTo::scheduleTrack(const Timing& tm, double tau) {
    const WeldInputParams& in = pathInput.weld;
    const WeldOutputParams& r = weaveResult;
    const double Q = tm.Q, dL = tm.dL, dR = tm.dR, P = tm.P;
    // Limits the count to the array size, so a wrong count cannot lead to reads beyond trackTime.
    const int n = std::max(0, std::min<int>(in.trackPointCount, kMaxTrackPoints));
    const int left = in.leftDwellIndex, right = in.rightDwellIndex;
    // An index outside the array yields 0, so an unused dwell point needs no special case.
    const auto pointTime = [&r](int k) { return k >= 0 && k < kMaxTrackPoints ? r.trackTime[k] : 0.0; };
    const bool leftUsed = left >= 0 && left < kMaxTrackPoints;
    const bool rightUsed = right >= 0 && right < kMaxTrackPoints;
    setTimers(leftUsed ? pointTime(left) - tau : 0.0, 0.0, rightUsed ? pointTime(right) - tau : 0.0, 0.0);
    if (weaveRemainTime[0] < 0.0) weaveRemainTime[0] += P;
    if (weaveRemainTime[2] < 0.0) weaveRemainTime[2] += P;

    double L = leadRemainTime - (P - tau);
    if (in.pathDwell) {
        double v0 = tau;
        if (n > 0 && tau < r.trackTime[0]) {
            if (left == 0)
                v0 = std::min(tau, r.trackTime[0] - dL);
            else if (right == 0)
                v0 = std::min(tau, r.trackTime[0] - dR);
        }
        L = leadRemainTime - (4.0 * Q - v0);
    }
    if (stopPlanned) {
        phaseHold();
        return;
    }
    // A track has no early way out: if the lead cannot finish the period, the weave ends.
    if (L < 0.0) {
        endWeave();
        return;
    }
    if (n == 0 || tau >= r.trackTime[n - 1]) {
        phaseAt(tau / (4.0 * Q), 1.0 / (4.0 * Q));
        return;
    }
    // Finds the first point whose time is still ahead. A point's time includes its own dwell, so
    // the tool is dwelling there during the last dL or dR before it.
    int V = 0;
    while (V < n - 1 && !(r.trackTime[V] > tau)) ++V;
    const double toPoint = r.trackTime[V] - tau;
    if (in.pathDwell && ((V == left && dL > toPoint) || (V == right && dR > toPoint))) pathDwellActive = true;
    if (V == left && tau < r.trackTime[V] - dL) weavePassedTime[0] = tau;
    if (V == right && tau < r.trackTime[V] - dR) weavePassedTime[2] = tau;
    // Takes out the dwells of points already passed; the dwell at V itself is handled by the
    // comparison with a.
    double e = tau;
    if (leftUsed && left < V) e -= dL;
    if (rightUsed && right < V) e -= dR;
    // Moving time at which point V is reached. With four quarters of 1 s, a fraction of 0.25 and a
    // dwell of 0.1 s, the point's time is 0.35 s. At tau = 0.3 s, e exceeds a = 0.25 s, so the
    // phase is held at 0.25.
    const double a = 4.0 * Q * r.trackFraction[V];
    if (e <= 0.0)
        phaseAt(0.0, 0.0);
    else if (e >= a)
        phaseAt(a / (4.0 * Q), 0.0);
    else
        phaseAt(e / (4.0 * Q), 1.0 / (4.0 * Q));
}

// In steady weaving the phase swings between 0 and pi, dwelling at both ends. Lead-in and lead-out
// use ranges outside that, a half turn per quarter period and so twice the steady rate.
void WeldWeaveTo::scheduleArc(const Timing& tm, double t, double tau) {
    const double Q = tm.Q, dL = tm.dL, dR = tm.dR, w = tm.omega, cyc = lawCycleTime;
    const bool pd = pathInput.weld.pathDwell;
    if (stopPlanned) {
        phaseHold();
        return;
    }
    // The lead-out arc of the last period is behind us once the period wrapped.
    if (stopping && tau < 3.0 * Q + dL + dR) {
        endWeave();
        return;
    }
    updateTimers(tm, tau);
    if (t < Q) {
        // The lead-in runs from -pi to -2 pi in the first quarter of the weave.
        phaseAt(-PI - PI * tau / Q, -PI / Q);
    } else {
        const double a = pd ? 0.0 : dL;
        const double b = pd ? 0.0 : dR;
        const double L = budget(tm, tau);
        const bool full = L > a + 2.0 * Q;
        if (full || L > (pd ? cyc : 0.0)) {
            if (tau < Q + kTimeSlack) {
                // Falls from pi/2 to 0, where the left dwell holds it. The last quarter of a full
                // period falls from pi to pi/2, so the phase is continuous across the boundary.
                phaseAt(kHalfPi - w * tau, -w);
            } else if (tau < Q + dL + kTimeSlack) {
                phaseAt(0.0, 0.0);
                if (pd) pathDwellActive = true;
            } else if (tau < 3.0 * Q + dL + kTimeSlack) {
                phaseAt(w * (tau - Q - dL), w);
            } else if (tau < 3.0 * Q + dL + dR + kTimeSlack) {
                phaseAt(PI, 0.0);
                if (pd) pathDwellActive = true;
            } else if (full) {
                phaseAt(PI - w * (tau - 3.0 * Q - dL - dR), -w);
            } else {
                stopping = true;
                // The lead-out of the last period falls from 3 pi to 2 pi. Setting stopping lets
                // the next period's first cycle end the weave.
                phaseAt((1.0 - (tau - 3.0 * Q - dL - dR) / Q) * PI + PIx2, -PI / Q);
            }
        } else if (L > -2.0 * Q - b) {
            if (tau < Q + kTimeSlack) {
                phaseAt(kHalfPi - w * tau, -w);
            } else if (tau < Q + dL + kTimeSlack) {
                phaseAt(0.0, 0.0);
                if (pd) pathDwellActive = true;
            } else if (tau < 2.0 * Q + dL + kTimeSlack) {
                // The lead reaches just the middle, so the lead-out follows the left dwell, from
                // -2 pi up to -pi.
                phaseAt((tau - Q - dL) * PI / Q - PIx2, PI / Q);
            } else {
                endWeave();
                return;
            }
        } else {
            endWeave();
            return;
        }
    }
    fillPassed(tm, dwellFree(Q, dL, dR, tau));
}

void WeldWeaveTo::scheduleShapeless(const Timing& tm, double tau) {
    // The offset is zero at every phase, so the phase and the weave-point
    // timers stay as they are; only the end is the triangle's, at the last
    // start or middle of a period the lead still reaches.
    const double L = budget(tm, tau);
    if (L < -2.0 * tm.Q || (L < 0.0 && tau > 2.0 * tm.Q)) endWeave();
}

void WeldWeaveTo::runInterp() {
    if (weaveDone) {
        currentState = leadState;
        return;
    }
    // Without lead time left the count stands still, and the time within the period with it.
    if (leadRemainTime > kTimeSlack) ++cycleCount;
    pathDwellActive = false;
    for (double& x : weavePassedTime) x = 0.0;
    if (weaveUnusableCheck()) return;
    Timing tm = timing();
    const double cyc = lawCycleTime;
    const auto place = [&](double& t, double& tau) -> int32_t {
        t = cycleCount * cyc;
        // Periods count from 1, and a boundary belongs to the period it closes: with P = 1.2 s, t
        // = 1.2 s gives period 1 with tau = 1.2 s. The rounding term keeps noise from opening the
        // next one a cycle early.
        const double k = std::max(1.0, std::ceil((t - kCycleRounding) / tm.P));
        tau = t - (k - 1.0) * tm.P;
        return static_cast<int32_t>(k);
    };
    double t = 0.0, tau = 0.0;
    int32_t k = place(t, tau);
    const int32_t type = pathInput.weld.weaveType;
    // An arc weave drops pending parameters and finishes with those it started with.
    if (!paramsPending || type == WEAVE_ARC) {
        paramsPending = false;
        periodIndex = k;
    } else if (k > periodIndex) {
        pathInput.weld = pendingParams;
        paramsPending = false;
        weave->setPathInputParams(pathInput);
        errorCode = weave->calParams();
        if (errorCode != 0) {
            // A weave the new parameters cannot describe stops at the boundary.
            endWeave();
            return;
        }
        weaveResult = *weave->m_result;
        // The current cycle becomes the first of the new weave, so t and tau must be computed
        // again with the new period.
        cycleCount = 1;
        if (weaveUnusableCheck()) return;
        tm = timing();
        k = place(t, tau);
        stopping = false;
        rampShift = 0.0;
        // The old period ended in motion, so the new law starts at phase 0 with full rate instead
        // of from rest.
        calWeavingReplanTraj(0.0, tm.omega, tm.Q);
        restartLaw();
        periodIndex = k;
    } else {
        periodIndex = k;
    }

    // Before the first cycle of a weave, the lead must last long enough for the shortest complete
    // shape. With Q = 0.25 s a circle needs 1.0 s and a plain sine 0.5 s; below that no offset is
    // applied.
    if (cycleCount == 1) {
        const double Q = tm.Q, dL = tm.dL, dR = tm.dR;
        double minimum = 2.0 * Q;
        const int32_t now = pathInput.weld.weaveType;
        if (now == WEAVE_CIRCLE) minimum = 4.0 * Q;
        if (now == WEAVE_TRIANGLE_DWELL) minimum = 2.0 * Q + dL;
        if (now == WEAVE_TRACK || now == WEAVE_ARC) minimum = 4.0 * Q + dL + dR;
        if (leadRemainTime < minimum) {
            endWeave();
            return;
        }
    }

    switch (pathInput.weld.weaveType) {
        case WEAVE_TRIANGLE:
        case WEAVE_TRIANGLE_DWELL:
            if (stopPlanned) {
                phaseHold();
                // The rest test in calEachCycleInterpingValues skips this case, so the stop is
                // marked complete here; on other paths the resting lead does it.
                if (pathInput.pathType == PATH_WEAVE_IN_PLACE && !pathInput.weaveUseLeadTime)
                    lawInterpOutput.output[kPhaseAxis].completed = true;
            } else {
                scheduleTriangle(tm, tau);
            }
            break;
        case WEAVE_SINE:
            scheduleSine(tm, t, tau);
            break;
        case WEAVE_CIRCLE:
        case WEAVE_FIGURE_EIGHT:
            scheduleRound(tm, t, tau);
            break;
        case WEAVE_TRACK:
            scheduleTrack(tm, tau);
            break;
        case WEAVE_ARC:
            scheduleArc(tm, t, tau);
            break;
        default:
            if (stopPlanned) {
                phaseHold();
                if (pathInput.pathType == PATH_WEAVE_IN_PLACE && !pathInput.weaveUseLeadTime)
                    lawInterpOutput.output[kPhaseAxis].completed = true;
            } else {
                scheduleShapeless(tm, tau);
            }
            break;
    }
    // endWeave has already copied the lead state, and computing the cycle would put an offset back
    // on it.
    if (weaveDone) return;
    calEachCycleInterpingValues();
    // The last difference can still show a small speed, so the finished stop is reported with
    // speed and acceleration at zero.
    if (stopPlanned && lawInterpOutput.output[kPhaseAxis].completed) {
        for (unsigned c = 0; c < kCartesianAxes; ++c) {
            currentState.v[c] = 0.0;
            currentState.a[c] = 0.0;
        }
    }
}

}  // namespace tpl
}  // namespace v
