#pragma once
// A minimal Cartesian segment kind over the segment base, for the tests: a
// straight line from way point 0 to way point 1 (motion axis 0, mm), the
// base's orientation (axes 1 to 3) and arm-angle (axis 4) displacements, and
// the external axes when they are interpolated. Every other axis follows the
// lead axis through its synchronisation coefficient, as the real kinds do.
#include <algorithm>
#include <cmath>
#include <memory>

#include "tpl/segment/TrajectoryBaseNew.h"
#include "tpl/segment/test/SyncTestSegment.h"

namespace segtest {

using namespace v::tpl;

// Limits of every motion axis (mm or deg based).
struct AxisLimits {
    double vmax = 250.0;
    double amax = 1000.0;
    double jmax = 10000.0;
};

class LineTestSegment : public SyncTestSegment {
public:
    static constexpr unsigned kAxes = 5;

    LineTestSegment() {
        axisCount = kAxes;
        motionAxisCount = kAxes;
        motionInput.axis_count = kAxes;
        trajType = PATH_LINE;
    }

    // Sabotage switches for the failure paths.
    bool failCoefficients = false;
    bool breakReplanLimits = false;
    // Raises a second replan request after every interpolated cycle.
    bool forceReplan = false;
    AxisLimits limits;
    double direction[3] = {};
    double start[3] = {};

    int calCurvePosCoeffs() override {
        if (failCoefficients) {
            setErrorId(traj_error::kSeverityError, 0, traj_error::kModuleTrajectory, 1,
                       traj_error::kReasonInput, 0);
            return errorCode;
        }
        errorCode = 0;
        // The geometry is planned once per move.
        if (replanRequested || !needInit) return errorCode;
        double d2 = 0.0;
        for (int c = 0; c < 3; ++c) {
            start[c] = pathInput.points[c][0];
            direction[c] = pathInput.points[c][1] - pathInput.points[c][0];
            d2 += direction[c] * direction[c];
        }
        const double length = std::sqrt(d2);
        for (int c = 0; c < 3; ++c) direction[c] = length > 0.0 ? direction[c] / length : 0.0;
        axisLength[kPathAxis] = length;
        axisPassedLength[kPathAxis] = 0.0;
        return errorCode;
    }

    void calcMotionLawParam() override {
        const double scale = veloScaleInput.targetScale;
        requestLaws([&](unsigned i) {
            requestLaw(i, limits.vmax * scale, limits.amax, limits.jmax);
            if (breakReplanLimits && replanRequested) {
                motionInput.input[i].amax = 0.0;
                motionInput.input[i].jmax = 0.0;
            }
        });
    }

    void values(const SingleInterpOutput& lead, StateNew& state, bool bookkeeping) override {
        const double s = lead.position, ds = lead.velocity, dds = lead.acceleration;
        const double path = axisSyncCoef[kPathAxis] * s;
        for (int c = 0; c < 3; ++c) {
            state.q[c] = start[c] + path * direction[c];
            state.v[c] = axisSyncCoef[kPathAxis] * ds * direction[c];
            state.a[c] = axisSyncCoef[kPathAxis] * dds * direction[c];
            state.q[3 + c] = startRpy[c] + axisSyncCoef[kFirstOriAxis + c] * s;
            state.v[3 + c] = axisSyncCoef[kFirstOriAxis + c] * ds;
            state.a[3 + c] = axisSyncCoef[kFirstOriAxis + c] * dds;
        }
        state.arm_angle = pathInput.armAngles[0] + axisSyncCoef[kArmAngleAxis] * s;
        if (eaxisInterp) {
            for (int k = 0; k < kEAxes; ++k) state.q_eaxis[k] = eAxisStart[k] + axisSyncCoef[kFirstEAxis + k] * s;
        }
        if (bookkeeping) bookkeep(lead);
    }

    int calEachCycleInterpingValues() override {
        interpolateCycle();
        if (forceReplan) replanForced = true;
        errorCode = 0;
        return 0;
    }
};

// The test line: from kStart along the unit direction kDir, the tool held at
// the orientation kRpy (deg).
inline constexpr double kDir[3] = {0.6, 0.8, 0.0};
inline constexpr double kStart[3] = {100.0, 50.0, 300.0};
inline constexpr double kRpy[3] = {180.0, 0.0, 90.0};

// The way points of the test line over length (mm).
inline std::unique_ptr<PathInputParams> linePath(double length) {
    auto path = std::make_unique<PathInputParams>();
    path->pathType = PATH_LINE;
    path->pointsType = 1;
    path->rpyType = 2;
    path->pointCount = 2;
    for (int c = 0; c < 3; ++c) {
        path->points[c][0] = kStart[c];
        path->points[c][1] = kStart[c] + length * kDir[c];
        path->points[3 + c][0] = kRpy[c];
        path->points[3 + c][1] = kRpy[c];
    }
    return path;
}

// Distance along the test line of a state's tool position.
inline double along(const StateNew& s) {
    double d = 0.0;
    for (int c = 0; c < 3; ++c) d += (s.q[c] - kStart[c]) * kDir[c];
    return d;
}

}  // namespace segtest
