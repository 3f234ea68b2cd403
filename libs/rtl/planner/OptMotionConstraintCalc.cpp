/*
 * Works out how fast the arm may move and accelerate at one state, keeping its present direction
 * of motion. compute first stretches the joint velocity to the joint limits and then cuts it for
 * the elbow and tool speeds. For the acceleration it picks a probe d, asks the dynamics for the
 * torques without and with d, and scales d until the first joint torque reaches its limit. Close
 * to rest it stops after the speed part.
 */
#include "rtl/planner/OptMotionConstraintCalc.h"

#include <algorithm>
#include <cmath>
#include "common/ArmJoints.h"
#include "common/CartesianAxes.h"

namespace v {
namespace rtl {

namespace {

using v::mbl::Vector3;
using v::mbl::Vector6;

using v::common::kArmJoints;
using v::common::kFirstRotationAxis;
// With this lead axis a Cartesian probe is normalised by its linear part, with any other by its
// rotational part.
constexpr unsigned kPathLeadAxis = 0;
// Torque limits of Cartesian paths other than lines and arcs are used at
// this share: their acceleration direction changes along the path.
constexpr double kCurvedPathTorqueShare = 0.5;

double linearNorm(const Vector6& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

double rotationalNorm(const Vector6& v) {
    return std::sqrt(v[3] * v[3] + v[4] * v[4] + v[5] * v[5]);
}

// The largest single component, not the norm: (1, -3, 2) gives 3.
double largestRotational(const Vector6& v) {
    return std::max({std::fabs(v[3]), std::fabs(v[4]), std::fabs(v[5])});
}

}  // namespace

bool OptMotionConstraintCalc::jointSpacePath(int32_t t) {
    switch (t) {
        case 5: case 6: case 7: case 12: case 20: return true;
        default: return false;
    }
}

bool OptMotionConstraintCalc::arcPath(int32_t t) { return t == 2 || t == 11; }

bool OptMotionConstraintCalc::fullTorquePath(int32_t t) { return t == 1 || t == 9 || arcPath(t); }

// The margin comes off only above kElbowMarginFrom; smaller limits pass unchanged.
double OptMotionConstraintCalc::elbowLimitUsed(double limit) {
    return limit > kElbowMarginFrom ? limit - kElbowMargin : limit;
}

// The smallest ratio of limit to speed wins: speeds 1 and 2 with limits 3 and 4 give 3 and 2, so k
// is 2. Nearly resting joints are skipped, and k stays kNoFactor when no joint moves. A result
// below 1 slows a motion that is already too fast.
double OptMotionConstraintCalc::velocityFactor(const Vector6& qd, const v::mbl::Vector10& maxVel) {
    double k = kNoFactor;
    for (int i = 0; i < kArmJoints; ++i) {
        const double speed = std::fabs(qd[i]);
        if (speed <= kDivisionFloor) continue;
        k = std::min(k, std::max(maxVel[i] / speed, 0.0));
    }
    return k;
}

// At a fixed position and speed, joint torque is linear in acceleration, so two samples are enough
// to find where each joint meets its limit.
double OptMotionConstraintCalc::torqueFactor(const Vector6& tau0, const Vector6& tauD,
                                             const double (&limit)[kArmJoints], bool& found) {
    found = false;
    double s = 0.0;
    for (int i = 0; i < kArmJoints; ++i) {
        const double delta = tau0[i] - tauD[i];
        if (std::fabs(delta) <= kDivisionFloor) continue;
        // Headroom is measured towards the limit the torque moves to. With limit 100 and tau0 20,
        // tauD 60 leaves 80 and gives f = 2, while tauD -20 leaves 120 down to -100 and gives f =
        // 3.
        const double headroom = tauD[i] < tau0[i] ? limit[i] + tau0[i] : limit[i] - tau0[i];
        const double f = std::fabs(headroom / delta);
        // A joint already at its limit would freeze the acceleration; the
        // next joint's bound takes its place.
        if (!found || s < kDivisionFloor || f < s) s = f;
        found = true;
    }
    return s;
}

void OptMotionConstraintCalc::compute(v::kdl::Solver6& solver, v::kdl::Solver6* elbow,
                                      const v::tpl::MaxJointMotion& jointLimit, const v::tpl::MaxCartMotion& cartLimit,
                                      const Vector3& gravity, const Input& in, v::tpl::optMotionConstraints& out) {
    // Cleared first because the early return below leaves the accelerations as they are here.
    out.jointVel = v::mbl::Vector10();
    out.jointAccA = v::mbl::Vector10();
    out.jointAccB = v::mbl::Vector10();
    out.cartVel = Vector6();
    out.cartAccA = Vector6();
    out.cartAccB = Vector6();
    out.veloScale = 1.0;

    const bool jointPath = jointSpacePath(in.pathType);
    // Clamped because it indexes the six-element joint vectors.
    const unsigned lead = std::min<unsigned>(in.leadAxis, kArmJoints - 1);
    const double qdNorm = in.qd.norm();

    // Speed: the present direction scaled up to the first binding limit.
    Vector6 w;
    // At rest there is no direction to scale, so every joint is taken at its own limit and
    // veloScale stays 1.
    if (qdNorm < kRestSpeed) {
        for (int i = 0; i < kArmJoints; ++i) w[i] = jointLimit.maxVel[i];
    } else {
        const double k = velocityFactor(in.qd, jointLimit.maxVel);
        // Holds the factor from the joint limits alone; the elbow and tool cuts below change w but
        // not this value.
        out.veloScale = k;
        w = k * in.qd;
    }
    // A limit of 0 or less is not configured and bounds nothing.
    const double elbowLimit = std::fabs(elbowLimitUsed(cartLimit.maxAngAcc));
    if (elbow != nullptr && cartLimit.maxAngAcc > 0.0) {
        Vector6 ev;
        elbow->fkvelo_Euler(in.q, w, ev);
        const double speed = linearNorm(ev);
        // Speed is linear in the joint velocities, so one factor lands on the limit and keeps the
        // direction: speed 2 against limit 0.5 scales w by 0.25.
        if (speed > elbowLimit) w *= elbowLimit / speed;
    }
    Vector6 V;
    solver.fkvelo_Euler(in.q, w, V);
    const double tcpSpeed = linearNorm(V);
    // Only joint-space paths are cut to the linear tool limit here.
    if (jointPath && cartLimit.maxLinVel > 0.0 && tcpSpeed > cartLimit.maxLinVel + kDivisionFloor)
        w *= cartLimit.maxLinVel / tcpSpeed;
    for (int i = 0; i < kArmJoints; ++i) out.jointVel[i] = w[i];
    out.cartVel = V;

    if (qdNorm <= kNoAccelerationSpeed) return;

    // Acceleration: the present direction, pushed until a torque binds.
    double torque[kArmJoints];
    const double share = jointPath || fullTorquePath(in.pathType) ? 1.0 : kCurvedPathTorqueShare;
    // maxDec serves as the torque limit of each joint: torqueFactor compares it with torques.
    for (int i = 0; i < kArmJoints; ++i) torque[i] = jointLimit.maxDec[i] * share;

    Vector6 d;
    if (jointPath) {
        // The probe is normalised so that the lead joint has size 1 and keeps its sign: -2 on the
        // lead and 1 elsewhere become -1 and 0.5. If the lead joint has no acceleration, the
        // direction of the speed is used.
        if (std::fabs(in.qdd[lead]) > kDivisionFloor) {
            d = in.qdd * (1.0 / std::fabs(in.qdd[lead]));
        } else if (std::fabs(w[lead]) > kDivisionFloor) {
            d = w * (1.0 / std::fabs(w[lead]));
        } else {
            d = in.qdd;
        }
        d *= kJointProbeScale;
    } else {
        Vector6 dir;
        const double accLin = linearNorm(in.cartAcc);
        if (in.leadAxis == kPathLeadAxis) {
            if (accLin > kDivisionFloor)
                dir = in.cartAcc * (1.0 / accLin);
            else if (tcpSpeed > kDivisionFloor)
                dir = V * (1.0 / tcpSpeed);
        } else {
            if (rotationalNorm(in.cartAcc) > kDivisionFloor)
                dir = in.cartAcc * (1.0 / largestRotational(in.cartAcc));
            else if (tcpSpeed > kDivisionFloor)
                dir = V * (1.0 / tcpSpeed);
        }
        dir *= kCartProbeScale;
        // Added after the probe scale, so the normal acceleration enters at its own size.
        if (arcPath(in.pathType))
            for (int c = 0; c < 3; ++c) dir[c] += in.normalAcc[c];
        // From here on d is a joint acceleration for both kinds of path.
        solver.ikacc_Euler(dir, in.q, in.qd, d);
    }

    Vector6 tau0, tauD;
    Vector3 g = gravity;
    const Vector6 zero;
    solver.idyChainTorque(in.q, in.qd, zero, zero, in.q, g, tau0);
    // Refilled so that both calls start from the same gravity, whatever the first one leaves in g;
    // otherwise the torque difference could include more than the effect of d.
    g = gravity;
    solver.idyChainTorque(in.q, in.qd, d, d, in.q, g, tauD);
    bool found = false;
    double s = torqueFactor(tau0, tauD, torque, found);
    if (!found) {
        // The dynamics sees no torque change along d (no load data): the
        // joint acceleration limits bound it instead.
        s = kNoFactor;
        for (int i = 0; i < kArmJoints; ++i) {
            if (std::fabs(d[i]) <= kDivisionFloor || jointLimit.maxAcc[i] <= 0.0) continue;
            // A joint with |d| = 4 and maxAcc 10 allows a factor of 2.5. If no joint sets a bound,
            // s becomes 1 and d is used as it is.
            s = std::min(s, jointLimit.maxAcc[i] / std::fabs(d[i]));
        }
        if (s >= kNoFactor) s = 1.0;
    }

    const Vector6 acc = s * d;
    for (int i = 0; i < kArmJoints; ++i) {
        out.jointAccA[i] = acc[i];
        out.jointAccB[i] = acc[i];
    }
    Vector6 cart;
    solver.fkacc_Euler(in.q, in.qd, acc, cart);
    // One unsigned value stands for all three rotation axes, while the linear components keep
    // their signs.
    const double rot = largestRotational(cart);
    for (int c = 0; c < 3; ++c) {
        out.cartAccA[c] = cart[c];
        out.cartAccB[c] = cart[c];
        out.cartAccA[kFirstRotationAxis + c] = rot;
        out.cartAccB[kFirstRotationAxis + c] = rot;
    }
}

}  // namespace rtl
}  // namespace v
