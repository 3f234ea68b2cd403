#pragma once
// Velocity and acceleration bounds of the arm at its present state for the
// time-optimal step: how far the present joint velocity can be scaled up
// before the first joint, elbow or TCP speed limit binds, and how hard the
// arm can accelerate along its present direction before the first joint
// torque limit binds.
//
// Ownership: borrows the solvers and the limit records given to compute for
// the duration of the call; keeps nothing. Threading: none of its own; runs
// in the planning cycle, allocates nothing and throws nothing.
#include <cstdint>

#include "kdl/Solver6.h"
#include "mbl/Matrix.h"
#include "tpl/segment/MaxCartMotion.h"
#include "tpl/segment/MaxJointMotion.h"
#include "tpl/segment/optMotionConstraints.h"
#include "common/ArmJoints.h"

namespace v {
namespace rtl {

class OptMotionConstraintCalc {
public:
    // The present state of the arm: joints (deg, deg/s, deg/s^2) and the
    // TCP acceleration (mm/s^2, deg/s^2) of the last set-point, with the
    // centripetal acceleration (mm/s^2) of an arc.
    struct Input {
        v::mbl::Vector6 q;
        v::mbl::Vector6 qd;
        v::mbl::Vector6 qdd;
        v::mbl::Vector6 cartAcc;
        v::mbl::Vector3 normalAcc;
        int32_t pathType = 0;
        unsigned leadAxis = 0;
    };

    // Below these the joint velocity counts as at rest for the speed bound
    // and for the acceleration bound.
    static constexpr double kRestSpeed = 1e-6;
    static constexpr double kNoAccelerationSpeed = 1e-9;
    // Smallest component or torque difference a division is made with.
    static constexpr double kDivisionFloor = 1e-6;
    // No joint limits the speed: the factor of a joint that does not move.
    static constexpr double kNoFactor = 1e20;
    // The elbow speed limit keeps a margin of this above kElbowMarginFrom.
    static constexpr double kElbowMargin = 10.0;
    static constexpr double kElbowMarginFrom = 150.0;
    // Length of the acceleration direction handed to the dynamics (deg/s^2
    // for joint moves, mm/s^2 for Cartesian ones).
    static constexpr double kJointProbeScale = 100.0;
    static constexpr double kCartProbeScale = 1000.0;

    // Fills `out` for the state `in`. solver carries the TCP frames and the
    // dynamics; elbow may be null (no elbow bound). jointLimit: maxVel deg/s,
    // maxAcc deg/s^2, maxDec torques N m; cartLimit: maxLinVel TCP speed,
    // maxAngAcc elbow speed (mm/s).
    static void compute(v::kdl::Solver6& solver, v::kdl::Solver6* elbow, const v::tpl::MaxJointMotion& jointLimit,
                        const v::tpl::MaxCartMotion& cartLimit, const v::mbl::Vector3& gravity, const Input& in,
                        v::tpl::optMotionConstraints& out);

    // Path types planned in joint space, and those whose torque limits are
    // used whole (lines and arcs; other Cartesian paths get half of them).
    static bool jointSpacePath(int32_t pathType);
    static bool fullTorquePath(int32_t pathType);
    static bool arcPath(int32_t pathType);
    // The elbow speed limit the bound uses (mm/s).
    static double elbowLimitUsed(double limit);
    // Largest factor k for which k * qd stays within maxVel on every joint
    // (kNoFactor when nothing moves).
    static double velocityFactor(const v::mbl::Vector6& qd, const v::mbl::Vector10& maxVel);
    // Largest factor s for which the torques tau0 + s * (tauD - tau0) stay
    // within +-limit on every joint that the probe changes; `found` is false
    // when no joint is changed by it.
    static double torqueFactor(const v::mbl::Vector6& tau0, const v::mbl::Vector6& tauD,
                               const double (&limit)[common::kArmJoints], bool& found);
};

}  // namespace rtl
}  // namespace v
