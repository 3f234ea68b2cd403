#pragma once
// A six-axis arm of the closed-form geometry and Cartesian segments loaded
// the way the planner loads them, for the singularity look-ahead's tests
// and benchmark (no GoogleTest here).
#include <cmath>
#include <memory>

#include "kdl/ChainBuilder.h"
#include "kdl/test/IkArms.h"
#include "kdl/Solver6.h"
#include "tpl/path/ArcNew.h"
#include "tpl/path/LineNew.h"
#include "tpl/segment/ArcToNew.h"
#include "tpl/segment/LineToNew.h"
#include "tpl/segment/TrajectoryBaseNew.h"
#include "mbl/Constants.h"

namespace singscene {

using v::mbl::Vector6;
constexpr double kCycle = 0.004;

// The arm of the planner's tests (a, alpha, d, theta0 per row; m and rad),
// joints free over two turns each way.
inline v::kdl::Chain buildArm() { return iktest::buildNominal(iktest::armA().nominal); }

// Path limits of the test moves: path speed, acceleration and jerk; every
// orientation axis turns at up to 180 deg/s.
struct Speed {
    double vmax = 250.0;
    double amax = 2000.0;
    double jmax = 20000.0;
};

inline void loadLimits(v::tpl::TrajectoryBaseNew& seg, const Speed& sp) {
    v::tpl::MotionInputParams motion;
    for (int i = 0; i < v::tpl::kMaxAxes; ++i) {
        motion.input[i].vmax = i == 0 ? sp.vmax : 180.0;
        motion.input[i].amax = i == 0 ? sp.amax : 720.0;
        motion.input[i].jmax = i == 0 ? sp.jmax : 7200.0;
    }
    seg.setMotionParams(motion);
    v::tpl::MaxCartMotion cart;
    cart.maxLinVel = 2000.0;
    seg.setMaxMotionParams(v::tpl::MaxJointMotion(), cart, v::tpl::MaxEAxisMotion());
    seg.setCycleTime(kCycle, kCycle, 1e-10);
}

// A two- or three-point Cartesian path (points x, y, z mm; rx, ry, rz deg).
inline std::unique_ptr<v::tpl::PathInputParams> cartesianPath(v::tpl::PathType type, const Vector6* points,
                                                              int count) {
    auto in = std::make_unique<v::tpl::PathInputParams>();
    in->pathType = type;
    in->pointsType = 1;
    in->rpyType = 2;
    in->pointCount = count;
    for (int k = 0; k < count; ++k)
        for (int c = 0; c < 6; ++c) in->points[c][k] = points[k][c];
    return in;
}

// A segment of kind Segment on a path of kind Path, loaded from `in`.
template <class Segment, class Path>
std::unique_ptr<Segment> loaded(const v::tpl::PathInputParams& in, const Speed& sp) {
    auto seg = std::make_unique<Segment>(6);
    auto* curve = new Path();
    curve->setPathInputParams(in);
    curve->calParams();
    seg->setTrajPath(curve);
    seg->setPathInputParams(in);
    loadLimits(*seg, sp);
    seg->setVeloScaleInputParams(v::tpl::VeloScaleInputParams());
    return seg;
}

// n planning cycles of seg with the run command.
inline void run(v::tpl::TrajectoryBaseNew& seg, int n) {
    v::tpl::CmdInputParams c;
    c.cmd = v::tpl::CMD_RUN;
    for (int k = 0; k < n; ++k) {
        seg.setCmdInputParams(c);
        seg.excute();
        seg.updateTrajectoryState();
    }
}

}  // namespace singscene
