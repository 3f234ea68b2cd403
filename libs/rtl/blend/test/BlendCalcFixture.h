#pragma once
// A blend calculator set up the way the planner sets it up before a head,
// tail or both-points calculation: the segment's path object computed from
// the same record, limits, and a motion package for all 19 blend axes.
// Expected values in the tests come from the closed forms below, never from
// the library's motion laws.
#include <cmath>
#include <memory>
#include <vector>

#include "rtl/blend/CalBlendInfoNew.h"

namespace blendcalc {

using v::tpl::CalBlendInfoNew;
using v::tpl::PathInputParams;
using v::tpl::PathType;

// Way points of a two-point path: x, y, z (mm), rx, ry, rz (deg), or joints.
inline PathInputParams twoPoints(PathType type, const std::vector<double>& from, const std::vector<double>& to) {
    PathInputParams in;
    in.pathType = type;
    in.pointsType = 1;
    in.rpyType = 2;
    in.pointCount = 2;
    // Values missing from either point stay 0.
    for (std::size_t c = 0; c < from.size(); ++c) in.points[c][0] = from[c];
    for (std::size_t c = 0; c < to.size(); ++c) in.points[c][1] = to[c];
    return in;
}

struct Limits {
    double vmax;
    double amax;
    double jmax;
};

// Limits of the path axis of the Cartesian cases, and of orientation and
// external axes fast enough never to lead.
inline const Limits kPath{200.0, 1000.0, 10000.0};
inline const Limits kFast{1000.0, 10000.0, 100000.0};

// Joint move of the joint cases: joint 0 leads (10 deg), the others follow
// in proportion; under kJoint its last jerk phase is 0.16 s long and it
// cruises at 20 deg/s.
inline const std::vector<double> kJointFrom{5.0, 10.0, -20.0, 0.0, 30.0, 0.0};
inline const std::vector<double> kJointDelta{10.0, -5.0, 2.5, 0.0, 1.0, 0.0};
inline const Limits kJoint{20.0, 80.0, 500.0};
inline std::vector<double> jointTo() {
    std::vector<double> to(6);
    for (int i = 0; i < 6; ++i) to[i] = kJointFrom[i] + kJointDelta[i];
    return to;
}

// Every axis at rest at both ends with the same limits.
inline v::tpl::MotionInputParams restToRest(Limits l) {
    v::tpl::MotionInputParams m;
    m.axis_count = CalBlendInfoNew::kBlendAxes;
    for (int j = 0; j < CalBlendInfoNew::kBlendAxes; ++j) {
        m.input[j].vmax = l.vmax;
        m.input[j].amax = l.amax;
        m.input[j].jmax = l.jmax;
    }
    return m;
}

// The path axis (0) under path, every other axis under others.
inline v::tpl::MotionInputParams pathLeads(Limits path = kPath, Limits others = kFast) {
    v::tpl::MotionInputParams m = restToRest(others);
    m.input[0].vmax = path.vmax;
    m.input[0].amax = path.amax;
    m.input[0].jmax = path.jmax;
    return m;
}

// Blend distances requested at the start and at the end of a segment.
inline v::tpl::BlendInputParams radii(double start, double end) {
    v::tpl::BlendInputParams b;
    b.blendSpec = start;
    b.blendRadius = end;
    return b;
}

template <class Path>
struct Segment {
    std::unique_ptr<Path> path = std::make_unique<Path>();
    std::unique_ptr<CalBlendInfoNew> calc = std::make_unique<CalBlendInfoNew>(6);

    explicit Segment(const PathInputParams& in, double jerk = 1000.0) {
        path->setPathInputParams(in);
        path->calParams();
        calc->reset();
        calc->segPath = path.get();
        calc->cartMax[0] = 1e6;
        for (int i = 0; i < 10; ++i) {
            calc->jointDefault.defaultJerk[i] = jerk;
            calc->eAxisMax.eAxisMaxVel[i] = 1e6;
            calc->eAxisMax.eAxisMaxAcc[i] = 1e6;
        }
    }
};

// Rest-to-rest double-S law that reaches amax and vmax (vmax x jmax >=
// amax^2, travel long enough): its total time.
inline double restToRestTime(double travel, Limits l) { return travel / l.vmax + l.vmax / l.amax + l.amax / l.jmax; }

// Highest speed from which an axis stops within x under amax and jmax.
inline double stoppingSpeed(double x, double amax, double jmax) {
    if (x <= amax * amax * amax / (jmax * jmax)) return std::cbrt(x * x * jmax);
    const double tj = amax / jmax;
    return amax / 2.0 * (-tj + std::sqrt(tj * tj + 8.0 * x / amax));
}

// State of a rest-to-rest double-S law within its first jerk phase, tau
// from its start (or, mirrored, tau before its end).
struct Early {
    double distance;
    double speed;
    double accel;
};
inline Early firstJerkPhase(double tau, double jmax) {
    return {jmax * tau * tau * tau / 6.0, jmax * tau * tau / 2.0, jmax * tau};
}
inline double timeForDistance(double x, double jmax) { return std::cbrt(6.0 * x / jmax); }

}  // namespace blendcalc
