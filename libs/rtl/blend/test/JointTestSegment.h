#pragma once
// A minimal joint-space segment kind over the segment base, for the tests:
// joints 0 to 5 go on a straight line in joint space from way point 0 to way
// point 1 (deg), all following the longest joint's law through their
// synchronisation coefficients, as the real joint kinds do.
#include <cmath>

#include "common/ArmJoints.h"
#include "tpl/segment/TrajectoryBaseNew.h"
#include "tpl/segment/test/SyncTestSegment.h"

namespace blendtest {

using namespace v::tpl;

struct JointLimits {
    double vmax = 100.0;
    double amax = 400.0;
    double jmax = 4000.0;
};

class JointTestSegment : public segtest::SyncTestSegment {
public:
    static constexpr unsigned kJoints = v::common::kArmJoints;

    JointTestSegment() {
        axisCount = kJoints;
        motionAxisCount = kJoints;
        motionInput.axis_count = kJoints;
        trajType = PATH_JOINT2;
    }

    JointLimits limits;
    double start[kJoints] = {};
    // Raises an error on the next planning when set.
    bool failCoefficients = false;

    int calCurvePosCoeffs() override {
        if (failCoefficients) {
            setErrorId(traj_error::kSeverityError, 0, traj_error::kModuleTrajectory, 1, traj_error::kReasonInput, 0);
            return errorCode;
        }
        errorCode = 0;
        if (replanRequested || !needInit) return errorCode;
        for (unsigned i = 0; i < kJoints; ++i) {
            start[i] = pathInput.points[i][0];
            axisLength[i] = pathInput.points[i][1] - pathInput.points[i][0];
            axisPassedLength[i] = 0.0;
        }
        return errorCode;
    }

    // Joints have no orientation of their own.
    int calCurveOriCoeffs() override { return 0; }

    void calcMotionLawParam() override {
        requestLaws([&](unsigned i) {
            requestLaw(i, limits.vmax * veloScaleInput.targetScale, limits.amax, limits.jmax);
        });
    }

    void values(const SingleInterpOutput& lead, StateNew& state, bool bookkeeping) override {
        const double s = lead.position, ds = lead.velocity, dds = lead.acceleration;
        for (unsigned i = 0; i < kJoints; ++i) {
            state.q[i] = start[i] + axisSyncCoef[i] * s;
            state.v[i] = axisSyncCoef[i] * ds;
            state.a[i] = axisSyncCoef[i] * dds;
        }
        if (bookkeeping) bookkeep(lead);
    }

    int calEachCycleInterpingValues() override {
        interpolateCycle();
        errorCode = 0;
        return 0;
    }
};

}  // namespace blendtest
