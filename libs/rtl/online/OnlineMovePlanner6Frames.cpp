// Cartesian speed moves and Cartesian jog: the arm generator drives a
// displacement of the TCP (x, y, z mm and RPY increments deg, zero at the
// start), which is composed onto the start pose every cycle, together with
// two look-ahead poses, and handed to the inverse kinematics as flange
// poses. Nothing here allocates.
#include <cmath>

#include "common/CartesianAxes.h"
#include "kdl/Solver6.h"
#include "mbl/Frame.h"
#include "rtl/online/OnlineMovePlanner6.h"
#include "mbl/Constants.h"
#include "mbl/Lengths.h"

namespace v {
namespace rtl {

namespace {

using v::mbl::mm2m;
using v::mbl::m2mm;
using v::mbl::deg2rad;
using v::mbl::rad2deg;
using v::common::kCartesianAxes;
using v::common::kFirstRotationAxis;
using v::common::kTranslationAxes;

using v::mbl::Frame;
using v::mbl::Vector6;

// Frames here are composed in m and rad, so a pose in mm and deg passes through this first: 250 mm
// becomes 0.25 and 180 deg becomes pi.
Vector6 toSi(const Vector6& p) {
    Vector6 s;
    for (int c = 0; c < kTranslationAxes; ++c) s[c] = p[c] * mm2m;
    for (int c = kFirstRotationAxis; c < kCartesianAxes; ++c) s[c] = p[c] * deg2rad;
    return s;
}

Vector6 toMmDeg(const Vector6& s) {
    Vector6 p;
    for (int c = 0; c < kTranslationAxes; ++c) p[c] = s[c] * m2mm;
    for (int c = kFirstRotationAxis; c < kCartesianAxes; ++c) p[c] = s[c] * rad2deg;
    return p;
}

Frame frameOf(const Vector6& si) { return Frame::fromCartVector(si, v::mbl::XYZ_FIXED); }
Vector6 vectorOf(const Frame& f) { return f.toCartVector(v::mbl::XYZ_FIXED); }
// The order matters: b is taken as given in a's axes, so swapping the two would move along and
// about the wrong axes.
Frame compose(const Frame& a, const Frame& b) { return Frame(v::mbl::Matrix4(a.homogeneous * b.homogeneous)); }

// Type 0 is a length in mm; every other type is taken as an angle in deg.
double axisToSi(double value, int axisType) { return axisType == 0 ? value * mm2m : value * deg2rad; }

}  // namespace

// False means that the scheme has no solver or that its solver returned a negative code; end must
// not be used then, and callers fall back or give up.
bool OnlineMovePlanner6::schemeEndFrame(int k, const double (&axes)[kSchemeAxisSlots], Frame& end) {
    if (!eaxisFkPosSolver[k]) return false;
    v::mbl::Vector10 q;
    for (int j = 0; j < kSchemeAxisSlots; ++j) q[j] = axisToSi(axes[j], eaxisSchemeParams[k].axes[j].axisType);
    return eaxisFkPosSolver[k]->JntToCart(q, end, -1) >= 0;
}

// The lowest matching index wins when several schemes share an install value; -1 tells the caller
// there is none.
int OnlineMovePlanner6::firstScheme(int install) const {
    // Only the schemes the package configures: the slots beyond them are
    // cleared records whose install value means nothing.
    for (int k = 0; k < eaxisSchemeNum; ++k) {
        if (eaxisSchemeParams[k].install == install) return k;
    }
    return -1;
}

// The user frame is replaced in place by base * scheme end * user, so this must run once per
// loaded frame: a second run would compose the positioner twice. If the scheme cannot be solved,
// the frame stays as given.
void OnlineMovePlanner6::prepareCartesianStart() {
    const int positioner = isEaxisUser ? firstScheme(v::tpl::EAXIS_INSTALL_INDEPENDENT) : -1;
    if (positioner >= 0) {
        double axes[kSchemeAxisSlots];
        for (int j = 0; j < kSchemeAxisSlots; ++j) axes[j] = eaxisSchemeParams[positioner].axes[j].motion.p0;
        Frame e;
        if (schemeEndFrame(positioner, axes, e)) {
            Vector6 b;
            for (int c = 0; c < kCartesianAxes; ++c) b[c] = eaxisSchemeParams[positioner].base[c];
            const Frame user = compose(compose(frameOf(toSi(b)), e), frameOf(toSi(trajCoordinate[TRAJ_FRAME_USER])));
            trajCoordinate[TRAJ_FRAME_USER] = toMmDeg(vectorOf(user));
        }
    }
    Vector6 vel, acc;
    for (int i = 0; i < kArmGeneratorAxes; ++i) {
        startFlangePose[i] = motionInput.input[i].p0;
        vel[i] = motionInput.input[i].v0;
        acc[i] = motionInput.input[i].a0;
    }
    if (robotSolver != nullptr) {
        robotSolver->setToolAndUserFrame(trajCoordinate[TRAJ_FRAME_TOOL], trajCoordinate[TRAJ_FRAME_USER],
                                         trajCoordinate[TRAJ_FRAME_BASE]);
        // The conversion rewrites its arguments, so it gets a copy; startFlangePose must stay a
        // flange pose, as cartesianStart converts it again later.
        Vector6 pose = startFlangePose;
        robotSolver->flangeBaseToUserToolFrame_Euler(pose, vel, acc);
    }
    for (int i = 0; i < kArmGeneratorAxes; ++i) {
        armSpeedParam.startVel[i] = vel[i];
        armSpeedParam.startAcc[i] = acc[i];
    }
}

Vector6 OnlineMovePlanner6::railBase(int rail, const double (&axes)[kSchemeAxisSlots]) {
    const Vector6& base = trajCoordinate[TRAJ_FRAME_BASE];
    const double zero[kSchemeAxisSlots] = {};
    Frame e0, e;
    if (!schemeEndFrame(rail, zero, e0) || !schemeEndFrame(rail, axes, e)) return base;
    Vector6 b;
    for (int c = 0; c < kCartesianAxes; ++c) b[c] = eaxisSchemeParams[rail].base[c];
    const Frame bf = frameOf(toSi(b));
    // Read from the right: the arm base is expressed in the scheme's end at zero, then carried
    // along to the end's present place. With all axes at zero, e equals e0 and the base comes out
    // unchanged; a pure 500 mm shift along x moves it by 500 mm in x.
    const Frame moved = compose(compose(compose(compose(bf, e), e0.Inverse()), bf.Inverse()), frameOf(toSi(base)));
    return toMmDeg(vectorOf(moved));
}

bool OnlineMovePlanner6::schemeUserFrame(int k, const double (&axes)[kSchemeAxisSlots], Vector6& user) {
    Frame e;
    if (!schemeEndFrame(k, axes, e)) return false;
    Vector6 b;
    for (int c = 0; c < kCartesianAxes; ++c) b[c] = eaxisSchemeParams[k].base[c];
    user = toMmDeg(vectorOf(compose(frameOf(toSi(b)), e)));
    return true;
}

void OnlineMovePlanner6::updateMoveBase() {
    moveBase = trajCoordinate[TRAJ_FRAME_BASE];
    const int rail = firstScheme(v::tpl::EAXIS_INSTALL_SERIAL);
    if (rail < 0) return;
    double now[kSchemeAxisSlots];
    // The rail position comes from the set-point, so during a jog buildSetPoint has to fill it
    // before the base is worked out.
    for (int j = 0; j < kSchemeAxisSlots; ++j) now[j] = execResult.eaxis_states[rail].pos[j];
    moveBase = railBase(rail, now);
}

// Besides returning the start pose in m and rad, this leaves moveTool, the user frame and moveBase
// set in the solver. Later conversions back to flange poses rely on exactly those frames.
Vector6 OnlineMovePlanner6::cartesianStart(v::kdl::Solver6& solver) {
    updateMoveBase();
    const Vector6& tool = trajCoordinate[TRAJ_FRAME_TOOL];
    const Vector6& user = trajCoordinate[TRAJ_FRAME_USER];
    solver.setToolAndUserFrame(tool, user, moveBase);
    Vector6 s0 = startFlangePose;
    solver.flangeBaseToUserToolFrame_Euler(s0);
    moveTool = tool;
    if (!moveInTcp) {
        // An auxiliary tool at the TCP with the user frame's orientation:
        // displacements then run along and about the user axes through the
        // TCP.
        solver.setToolAndUserFrame(Vector6(), user, moveBase);
        Vector6 flangeInUser = startFlangePose;
        solver.flangeBaseToUserToolFrame_Euler(flangeInUser);
        const Frame f = frameOf(toSi(flangeInUser));
        const Frame a(toSi(s0).head<v::common::kTranslationAxes>());
        // Solves f * moveTool = a, which places the auxiliary tool as seen from the flange.
        moveTool = toMmDeg(vectorOf(compose(f.Inverse(), a)));
        solver.setToolAndUserFrame(moveTool, user, moveBase);
        s0 = startFlangePose;
        solver.flangeBaseToUserToolFrame_Euler(s0);
    }
    return toSi(s0);
}

// start is in m and rad but d in mm and deg. Call cartesianStart first, as the way back to the
// flange uses the frames it set.
Vector6 OnlineMovePlanner6::cartesianFlange(v::kdl::Solver6& solver, const Vector6& start, const Vector6& d) {
    Vector6 flange = toMmDeg(vectorOf(compose(frameOf(start), frameOf(toSi(d)))));
    solver.userToolToFlangeBaseFrame_Euler(flange);
    return flange;
}

void OnlineMovePlanner6::buildCartesianSetPoint(v::kdl::Solver6& solver) {
    // Needed every cycle, although the pose is kept only on the first: it also refreshes moveBase
    // and the solver's frames.
    const Vector6 s0 = cartesianStart(solver);
    if (firstCycle) {
        firstCycle = false;
        displacement = Vector6();
        startPose = s0;
    }
    const v::tpl::OnlineSpeedTo& arm = *armSpeedTo;
    const int lead = arm.mainAxis();
    Vector6 v, w;
    for (int i = 0; i < kArmGeneratorAxes; ++i) {
        v[i] = arm.m_vel[i];
        w[i] = arm.m_predVel[i];
    }
    const bool leadValid = lead >= 0 && lead < kArmGeneratorAxes;
    const double accMax = leadValid ? armSpeedParam.maxAcc[lead] : 0.0;
    // Time for the lead to cover its predicted speed at full acceleration: 100 mm/s at 500 mm/s^2
    // gives 0.2 s. An invalid lead has accMax 0, which also keeps w[lead] from being read.
    const double t = accMax > 0.0 ? std::fabs(w[lead]) / accMax : 0.0;
    const Vector6 before = displacement;
    // Summed here rather than read from the generator's position, which re-planning sets back to
    // zero in mid-move; reading it would throw the arm back to its start.
    displacement = before + v * cycleTime;
    const Vector6 x = before + (v + w) * (0.5 * t);
    // One cycle beyond x at the predicted velocity, so that cartesianIk can divide the joint
    // difference of the two poses by cycleTime to get the look-ahead joint speed.
    const Vector6 z = x + w * cycleTime;

    const Frame start = frameOf(startPose);
    const auto poseAt = [&start](const Vector6& d) { return vectorOf(compose(start, frameOf(toSi(d)))); };
    // Stays in m and rad in the move's own frames, because cartesianIk inverts it to measure
    // displacement rates; only the copy below becomes a flange pose.
    currentPose = poseAt(displacement);
    Vector6 flange = toMmDeg(currentPose);
    solver.userToolToFlangeBaseFrame_Euler(flange);
    execResult.flange_pos = flange;
    lookAheadPose = toMmDeg(poseAt(x));
    solver.userToolToFlangeBaseFrame_Euler(lookAheadPose);
    lookAheadNextPose = toMmDeg(poseAt(z));
    solver.userToolToFlangeBaseFrame_Euler(lookAheadNextPose);
    // Mode 1 makes inverseKinematice solve the joints from flange_pos instead of deriving the
    // flange from the joints.
    execResult.motion_mode = 1;
}

}  // namespace rtl
}  // namespace v
