#pragma once
// The joints' way through a joint-space corner: every axis goes from its
// state on the move being left (position, velocity, acceleration) to its
// state on the move being entered along the quintic that joins the two
// states, all axes over one duration. The duration is the shortest whole
// number of steps, from a given least one on, at which every limited joint
// keeps its speed, acceleration and jerk limits; the slowest joint sets it.
//
// A weighted mean of the two moves cannot do this: its weight ramp adds the
// gap between the two moves' positions, divided by the cube of the ramp's
// duration, to every joint's jerk.
//
// Pure functions over value records; nothing is allocated.
#include "common/ArmJoints.h"

namespace v {
namespace rtl {

// Axes of a joint-space blend: the ten joints, then the ten external axes.
constexpr int kJointBlendAxes = 20;
// Arm joints whose limits are held; the rest follow the same duration.
constexpr int kJointBlendLimitedAxes = v::common::kJointSlots;

// One axis's quintic p(t) = c0 + c1 t + ... + c5 t^5.
struct JointBlendQuintic {
    double c[6] = {0, 0, 0, 0, 0, 0};
};

// The joints' limits; a joint with a limit of 0 or less is not held.
struct JointBlendLimits {
    double vel[kJointBlendLimitedAxes] = {};
    double acc[kJointBlendLimitedAxes] = {};
    double jerk[kJointBlendLimitedAxes] = {};
};

// The two ends, per axis.
struct JointBlendEnds {
    double p0[kJointBlendAxes] = {}, v0[kJointBlendAxes] = {}, a0[kJointBlendAxes] = {};
    double p1[kJointBlendAxes] = {}, v1[kJointBlendAxes] = {}, a1[kJointBlendAxes] = {};
};

struct JointBlendPath {
    JointBlendQuintic axis[kJointBlendAxes];
    double duration = 0.0;  // s
    // The largest share of a limit any held joint reaches on it.
    double worstShare = 0.0;
};

// The largest of |v|/vmax, |a|/amax, |j|/jmax over t in [0, T] of one
// quintic (exact for the jerk and the acceleration, the speed at the
// acceleration's zeros); 0 when no limit is positive.
double quinticWorstShare(const JointBlendQuintic& q, double T, double vmax, double amax, double jmax);

// Plans the blend's way: the shortest duration least + k * step (k = 0 ..)
// up to most at which every held joint stays within its limits. When no
// duration up to most does, the one with the smallest worst share is taken;
// the result tells the two apart. step and least must be positive.
bool planJointBlendPath(const JointBlendEnds& ends, const JointBlendLimits& limits, double least, double step,
                        double most, JointBlendPath& out);

// Position, velocity and acceleration of one axis at t.
void evalJointBlendQuintic(const JointBlendQuintic& q, double t, double& p, double& v, double& a);

}  // namespace rtl
}  // namespace v
