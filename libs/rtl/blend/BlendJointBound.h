#pragma once
// Joint bounds along a Cartesian blend curve: the joints' speed, acceleration
// and jerk that a path-speed law on the curve can drive them to, and the
// largest speed ratio at which every joint stays within its limits.
//
// The curve is given as flange poses at equal arc-length steps; the inverse
// kinematics of each pose (the planner's own solver, seeded from the joints
// before it) gives the joints along the curve, and their first three
// derivatives with respect to arc length s follow by differences. A law with
// |s'| <= V, |s''| <= A and |s'''| <= J then bounds, per joint,
//   |q'|   <= |q_s| V
//   |q''|  <= |q_ss| V^2 + |q_s| A
//   |q'''| <= |q_sss| V^3 + 3 |q_ss| V A + |q_s| J.
// A time-scaled law at ratio r has (rV, r^2 A, r^3 J); the joint-space
// head's law, whose acceleration and jerk bounds are proportional to its
// speed, has (rV, rA, rJ).
//
// Units: mm and deg for poses, deg for joints, mm/s, mm/s^2, mm/s^3 along
// the curve, deg/s, deg/s^2, deg/s^3 for the joint limits. Fixed sizes
// only: nothing is allocated, so the planning step may call it. Not for use
// by two threads at once (the solver is not).
#include "mbl/Matrix.h"
#include "common/ArmJoints.h"

namespace v {
namespace kdl {
class Solver6;
}
namespace rtl {

enum class BlendLawScaling { TimeScaled, SpeedProportional };

class BlendJointBound {
public:
    // Poses along the curve, both ends included.
    static constexpr int kSamples = 33;
    static constexpr int kJoints = v::common::kArmJoints;

    // The law's bounds along the curve at speed ratio 1.
    struct PathLaw {
        double speed = 0.0;
        double acc = 0.0;
        double jerk = 0.0;
        BlendLawScaling scaling = BlendLawScaling::TimeScaled;
    };
    struct JointLimits {
        double vel[kJoints] = {};
        double acc[kJoints] = {};
        double jerk[kJoints] = {};
    };
    // The largest share of its limit any joint reaches, and the joint.
    struct Worst {
        double vel = 0.0;
        double acc = 0.0;
        double jerk = 0.0;
        int joint = -1;
    };

    // Results of sample.
    enum Status { kSampled = 0, kIkFailed = 1, kNoStep = 2 };

    explicit BlendJointBound(v::kdl::Solver6* solver);

    // Inverse kinematics of the poses (`step` mm apart along the curve),
    // the first seeded from `seed` (deg), each later one from the joints
    // before it; then the derivatives. kIkFailed or kNoStep leave the bound
    // without samples (ratio then answers 1, worstAt zeros).
    int sample(const v::mbl::Vector6 (&poses)[kSamples], double step, const v::mbl::Vector6& seed);

    // Bounds at speed ratio r, as shares of the limits (a limit of 0 or
    // less is not checked).
    Worst worstAt(double r, const PathLaw& law, const JointLimits& limits) const;

    // The largest ratio in (0, 1] at which no share exceeds 1; 1 when no
    // limit binds.
    double ratio(const PathLaw& law, const JointLimits& limits) const;

    bool sampled() const { return valid; }
    // Joints at sample i (deg); i in [0, kSamples).
    const v::mbl::Vector6& joints(int i) const { return q[i]; }

private:
    void differentiate(double step);

    v::kdl::Solver6* solver;
    bool valid = false;
    v::mbl::Vector6 q[kSamples];
    // |dq/ds|, |d2q/ds2|, |d3q/ds3| per sample and joint.
    double qs[kSamples][kJoints] = {};
    double qss[kSamples][kJoints] = {};
    double qsss[kSamples][kJoints] = {};
};

}  // namespace rtl
}  // namespace v
