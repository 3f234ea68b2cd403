/*
 * Replaces a segment's orientation with a low-pass filtered one, cycle by cycle, and derives
 * matching rates from it. calcTrajectoryOri drives a cycle: planOrientation reads the bound
 * segment, filterOri steps the element filters, and the result is differentiated against prevRpy
 * and prevRpyVelo. Those two values and the filter states carry over between cycles, so
 * setStartPosture has to seed them together before the first filtered cycle.
 */
#include "rtl/blend/CalcOriConstraint.h"

#include "mbl/Constants.h"
#include "mbl/Rotation.h"
#include "mbl/rmatrix.h"
#include "tpl/path/OrientationBaseNew.h"
#include "tpl/segment/ArcToNew.h"
#include "tpl/segment/BSplineToNew.h"
#include "tpl/segment/BezierToNew.h"
#include "tpl/segment/LineToNew.h"

namespace v {
namespace tpl {

using v::mbl::Matrix3;
using v::mbl::Vector3;

namespace {

// Takes degrees, while the library call works in radians. filterOri reads its result back with the
// same XYZ_FIXED convention; changing only one of the two would yield a different orientation.
Matrix3 rotationOfDeg(const Vector3& rpy) {
    return v::mbl::Rotation::fromRPY(rpy[0] * v::mbl::deg2rad, rpy[1] * v::mbl::deg2rad,
                                     rpy[2] * v::mbl::deg2rad, v::mbl::XYZ_FIXED)
        .matrix;
}

}  // namespace

CalcOriConstraint::CalcOriConstraint() {
    for (auto& f : elementFilters) f = std::make_unique<v::mbl::Filter>(kFilterSampleTime);
}

CalcOriConstraint::~CalcOriConstraint() = default;

void CalcOriConstraint::setTrajectoryBase(LineToNew* line, ArcToNew* arc, BezierToNew* bezier,
                                          BSplineToNew* bSpline) {
    setTrajectoryBase(line, arc, bezier);
    boundBSpline = bSpline;
}

void CalcOriConstraint::setTrajectoryBase(LineToNew* line, ArcToNew* arc, BezierToNew* bezier) {
    boundLine = line;
    boundArc = arc;
    boundBezier = bezier;
}

void CalcOriConstraint::setCycleTime(double cycle) { cycleTime = cycle; }

void CalcOriConstraint::setPostureOpt(bool on) { postureOpt = on; }

void CalcOriConstraint::setPausecmd(bool on) { pauseCmd = on; }

void CalcOriConstraint::setStartPosture(const Vector3& rpy, const Vector3& rpyVelo,
                                        const Vector3& rpyAcc) {
    prevRpy = rpy;
    prevRpyVelo = rpyVelo;
    startRpyAcc = rpyAcc;
    const Matrix3 m = rotationOfDeg(rpy);
    for (int k = 0; k < kElementFilters; ++k) elementFilters[k]->init(m.data()[k]);
}

bool CalcOriConstraint::isFiltered(PathType type) {
    switch (type) {
        case PATH_LINE:
        case PATH_ARC:
        case PATH_BEZIER:
        case PATH_BSPLINE:
        case PATH_LINE_TCP:
        case PATH_FULL_CIRCLE:
            return true;
        default:
            return false;
    }
}

void CalcOriConstraint::calcTrajectoryOri(PathType type, Vector3& rpy, Vector3& rpyVelo,
                                          Vector3& rpyAcc) {
    // On this return neither the filters nor prevRpy move, so the smoothing state stays at the
    // last filtered cycle until it is seeded again or filtering resumes.
    if (!postureOpt || !isFiltered(type)) return;
    // The segment's own plan, not what blending or scaling made of the
    // interpolated value, is what gets smoothed.
    planOrientation(type, rpy);
    // The filters are not stepped during a pause. Clearing prevRpyVelo makes the first cycle
    // afterwards accelerate from rest instead of from the speed before the pause.
    if (pauseCmd) {
        rpy = prevRpy;
        rpyVelo = Vector3();
        rpyAcc = Vector3();
        prevRpyVelo = Vector3();
        return;
    }
    filterOri(rpy, rpy);
    // The same orientation may come back one turn away; the rates must not
    // jump with it.
    rpy = OrientationBaseNew::rpy2MinorArc(prevRpy, rpy);
    // Backward differences over one cycle: at cycleTime 0.004 s a change of 0.04 deg gives 10
    // deg/s, and with a previous rate of 9 deg/s an acceleration of 250 deg/s^2. cycleTime must
    // not be zero.
    rpyVelo = (rpy - prevRpy) / cycleTime;
    rpyAcc = (rpyVelo - prevRpyVelo) / cycleTime;
    prevRpy = rpy;
    prevRpyVelo = rpyVelo;
}

void CalcOriConstraint::planOrientation(PathType type, Vector3& rpy) {
    double progress = 0.0;
    switch (type) {
        case PATH_LINE:
        case PATH_LINE_TCP:
            // A getter result other than 0 means there is no usable progress; rpy then keeps the
            // caller's value, and that is what gets filtered.
            if (boundLine && boundLine->getCurLeadAxisPassedLength(&progress) == 0)
                boundLine->calcLineOriInformation(progress, rpy);
            return;
        case PATH_ARC:
        case PATH_FULL_CIRCLE:
            if (boundArc && boundArc->getCurPassedThetaOfPosition(&progress) == 0)
                boundArc->calcArcOriInformation(progress, rpy);
            return;
        case PATH_BEZIER:
            if (boundBezier && boundBezier->getCurLeadAxisLengthDescribedAtU(&progress) == 0)
                boundBezier->calcBezierOriInformation(progress, rpy);
            return;
        case PATH_BSPLINE:
            if (boundBSpline && boundBSpline->getCurLeadAxisLengthDescribedAtU(&progress) == 0)
                boundBSpline->calcBSplineOriInformation(progress, rpy);
            return;
        default:
            return;
    }
}

void CalcOriConstraint::filterOri(const Vector3& rpyIn, Vector3& rpyOut) {
    const Matrix3 m = rotationOfDeg(rpyIn);
    Matrix3 filtered;
    for (int k = 0; k < kElementFilters; ++k)
        elementFilters[k]->secondLowPassFilter(kCutoffHz, kDamping, m.data()[k], filtered.data()[k]);
    // Filtering the elements one by one leaves the rotations; the nearest
    // rotation to the filtered matrix is U V^T.
    Matrix3 u;
    Matrix3 vm;
    Vector3 s;
    svd3_3(filtered, u, vm, s);
    Vector3 rad;
    v::mbl::Rotation(u * vm.transpose()).toRPY(rad[0], rad[1], rad[2], v::mbl::XYZ_FIXED);
    rpyOut = rad * v::mbl::rad2deg;
}

}  // namespace tpl
}  // namespace v
