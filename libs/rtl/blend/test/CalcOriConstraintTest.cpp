/*
 * Checks a per-cycle orientation smoother against a second implementation of the same filter built
 * with different numerics. The reference turns roll, pitch and yaw into a rotation matrix,
 * low-passes the elements one by one, projects the result back onto a rotation and differentiates
 * the angles. Both sides carry history from cycle to cycle, so they must be seeded with the same
 * start posture and fed the same input in the same order. Further tests cover a turn across the
 * 180 deg seam, standstill, pausing, calls that must pass through unchanged, bound segments and
 * heap use.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "AllocCounter.h"
#include "HandRotation.h"
#include "rtl/blend/CalcOriConstraint.h"
#include "tpl/path/LineNew.h"
#include "tpl/segment/LineToNew.h"
#include "tpl/segment/test/SegmentTrace.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using v::mbl::Vector3;
using v::tpl::CalcOriConstraint;
using v::tpl::PathType;

using v::mbl::PI;
using hand::M3;
using hand::rpyOf;
using hand::rpyRot;
using hand::transposed;

// Seconds. The model divides by this value, so a filter compared with it must be given the same
// one through setCycleTime. Angles are in degrees, hence rates in deg/s and accelerations in
// deg/s^2.
constexpr double kCycle = 0.004;
// The filter every element goes through: 10 Hz, damping 0.707.
constexpr double kFc = 10.0;
// Must stay below 1: the pole formula and the bounds further down take sqrt(1 - zeta^2) and divide
// by it.
constexpr double kZeta = 0.707;

// ---- An independent model of the filter, written from its definition ----

M3 inverse(const M3& m) {
    const auto& a = m.a;
    // Expansion along the first row. The matrix must not be singular, since the elements are
    // divided by this value without a check.
    const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                       a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                       a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    M3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            // Taking the two remaining rows and columns in cyclic order puts the cofactor sign
            // into the product order, so no (-1)^(i+j) is needed. For i = 0, j = 1 this gives
            // a[2][1] * a[0][2] - a[2][2] * a[0][1], which is the negated minor. Rows follow j and
            // columns follow i, which supplies the transpose of the adjugate.
            const int i1 = (j + 1) % 3, i2 = (j + 2) % 3, j1 = (i + 1) % 3, j2 = (i + 2) % 3;
            r.a[i][j] = (a[i1][j1] * a[i2][j2] - a[i1][j2] * a[i2][j1]) / det;
        }
    return r;
}

// Nearest rotation by the polar decomposition (Newton's iteration
// X <- (X + X^-T) / 2), not by a singular value decomposition.
M3 nearestRotation(M3 x) {
    // The iteration maps a singular value s to (s + 1/s) / 2, so 0.5 goes to 1.25, 1.025 and
    // 1.0003, and the error then roughly squares per pass. Thirty passes therefore need no
    // convergence test. The input must be invertible, and a positive determinant is needed to end
    // at a rotation, not a reflection.
    for (int it = 0; it < 30; ++it) {
        const M3 xit = transposed(inverse(x));
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) x.a[i][j] = 0.5 * (x.a[i][j] + xit.a[i][j]);
    }
    return x;
}

// Second-order low-pass with natural frequency 2 pi fc and damping zeta,
// discretised by matching its poles (z = exp(s T)) with unit static gain and
// the present sample fed through.
struct LowPass {
    // The last two outputs. Left at zero the filter would ramp up from zero, so Model::start fills
    // both before the first step.
    double y1 = 0.0, y2 = 0.0;
    double step(double x) {
        const double w = 2.0 * v::mbl::PI * kFc;
        // With 10 Hz, 0.707 and 4 ms, a1 is about -1.648 and a2 about 0.701.
        const double a1 = -2.0 * std::exp(-kZeta * w * kCycle) * std::cos(w * std::sqrt(1.0 - kZeta * kZeta) * kCycle);
        const double a2 = std::exp(-2.0 * kZeta * w * kCycle);
        // The input gain of about 0.053 is chosen so that a constant x with y1 = y2 = x returns x.
        // It also means that a jump of the input shows up by about 5 % in the same cycle.
        const double y = (1.0 + a1 + a2) * x - a1 * y1 - a2 * y2;
        // The older output has to be saved before y1 is overwritten, or both delays would hold the
        // new value.
        y2 = y1;
        y1 = y;
        return y;
    }
};

struct Sample {
    Vector3 rpy, vel, acc;
};

// Reference smoother with an independent low-pass per matrix element. Filtering elements instead
// of angles keeps the seam at 180 deg out of the filter, but the result is no longer exactly a
// rotation and has to be projected back.
struct Model {
    LowPass f[3][3];
    Vector3 prev, prevVel;

    void start(const Vector3& rpy, const Vector3& vel) {
        const M3 m = rpyRot(rpy);
        // Filling both delays with the start matrix makes the filter begin in steady state: an
        // input equal to the start posture comes out unchanged from the first cycle.
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) f[i][j].y1 = f[i][j].y2 = m.a[i][j];
        prev = rpy;
        prevVel = vel;
    }

    Sample step(const Vector3& in, bool paused) {
        if (paused) {
            // A pause freezes the matrix history and prev but drops the velocity, so the first
            // acceleration after resuming is counted from standstill.
            prevVel = Vector3();
            return Sample{prev, Vector3(), Vector3()};
        }
        const M3 m = rpyRot(in);
        M3 filtered{};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) filtered.a[i][j] = f[i][j].step(m.a[i][j]);
        Vector3 out = rpyOf(nearestRotation(filtered));
        // The same angle within half a turn of the previous one.
        for (int i = 0; i < 3; ++i) out[i] += 360.0 * std::round((prev[i] - out[i]) / 360.0);
        // The angles have been moved to the turn nearest prev by now, so a change from 179 to -179
        // deg counts as 2 deg, or 500 deg/s, and not as -358 deg.
        Sample s{out, (out - prev) / kCycle, Vector3()};
        s.acc = (s.vel - prevVel) / kCycle;
        prev = out;
        prevVel = s.vel;
        return s;
    }
};

// ---- The hand-made orientation stream ----

double wrap(double a) { return a - 360.0 * std::round(a / 360.0); }

// 200 cycles: yaw climbs through +-180 (handed in wrapped, as a segment
// gives it), roll steps by 15 deg at cycle 50, pitch swings, then all rest.
Vector3 streamAt(int n) {
    // Holding the index from cycle 120 on gives the filter a constant input to settle on for the
    // remaining cycles.
    const int k = std::min(n, 120);
    const double roll = 10.0 + (k >= 50 ? 15.0 : 0.0);
    const double pitch = -20.0 + 8.0 * std::sin(0.05 * k);
    // Reaches the seam at k = 20, where 180 wraps to -180; k = 21 gives -179.5 and the final value
    // is 230 wrapped to -130.
    const double yaw = wrap(170.0 + 0.5 * k);
    return Vector3{roll, pitch, yaw};
}

// Equal to streamAt(0), so the first cycle brings no jump.
const Vector3 kStreamStart{10.0, -20.0, 170.0};

// Reports failures without ending the test, which is why the loops that call it check HasFailure()
// and stop after the first bad cycle.
void expectNear(const Vector3& got, const Vector3& want, double tol, const std::string& what) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], tol) << what << " component " << i;
}

// Common setup: smoothing on, not paused, standing at the start of the stream. Returns the object
// passed in, which stays owned by the caller.
CalcOriConstraint& prepared(CalcOriConstraint& f) {
    f.setCycleTime(kCycle);
    f.setPostureOpt(true);
    f.setPausecmd(false);
    f.setStartPosture(kStreamStart, Vector3(), Vector3());
    return f;
}

// ---- Tests ----

struct FilteredType {
    const char* name;
    PathType type;
};

class CalcOriConstraintStream : public ::testing::TestWithParam<FilteredType> {};

TEST_P(CalcOriConstraintStream, FollowsTheIndependentlyComputedSmoothing) {
    CalcOriConstraint filter;
    prepared(filter);
    Model model;
    model.start(kStreamStart, Vector3());
    for (int n = 0; n < 200; ++n) {
        // The call works in place. The rate and acceleration go in with arbitrary nonzero values,
        // so leaving them unwritten would fail the comparison.
        Vector3 rpy = streamAt(n), vel{1.0, 2.0, 3.0}, acc{4.0, 5.0, 6.0};
        filter.calcTrajectoryOri(GetParam().type, rpy, vel, acc);
        // Reads the stream again because rpy already holds the filtered result.
        const Sample want = model.step(streamAt(n), false);
        const std::string at = "cycle " + std::to_string(n);
        // The tolerances grow with differentiation: two angles off by 1e-9 give a rate error of
        // 2e-9 / 0.004 = 5e-7, and two such rates an acceleration error of 2.5e-4.
        expectNear(rpy, want.rpy, 1e-9, at + " rpy");
        expectNear(vel, want.vel, 1e-6, at + " rate");
        expectNear(acc, want.acc, 1e-3, at + " acceleration");
        if (HasFailure()) return;
    }
}

// These path types must give the same smoothing, since the model does not know the type.
INSTANTIATE_TEST_SUITE_P(CartesianPaths, CalcOriConstraintStream,
                         ::testing::Values(FilteredType{"Line", v::tpl::PATH_LINE},
                                           FilteredType{"Arc", v::tpl::PATH_ARC},
                                           FilteredType{"Bezier", v::tpl::PATH_BEZIER},
                                           FilteredType{"BSpline", v::tpl::PATH_BSPLINE},
                                           FilteredType{"ToolLine", v::tpl::PATH_LINE_TCP},
                                           FilteredType{"FullCircle", v::tpl::PATH_FULL_CIRCLE}),
                         [](const ::testing::TestParamInfo<FilteredType>& i) { return std::string(i.param.name); });

// A 10 deg turn handed in at once, once away from and once across the
// +-180 deg seam. The continuous second-order response bounds what may come
// out: rate at most dA wn exp(-zeta acos(zeta) / sqrt(1 - zeta^2)) (2 %
// margin for the sampling and the matrix projection), acceleration at most
// dA wn^2, overshoot at most dA exp(-pi zeta / sqrt(1 - zeta^2)).
struct StepCase {
    const char* name;
    double from, to;  // yaw handed in, deg
    double target;    // where the output must settle, continuous with from
};

class CalcOriConstraintStep : public ::testing::TestWithParam<StepCase> {};

TEST_P(CalcOriConstraintStep, StaysContinuousAndWithinTheRateAndAccelerationBounds) {
    const StepCase& c = GetParam();
    const double step = 10.0;
    const double wn = 2.0 * v::mbl::PI * kFc;
    // For the 10 deg turn the rate bound is about 292 deg/s, the acceleration bound about 39,500
    // deg/s^2 and the overshoot about 0.43 deg.
    const double rateBound = 1.02 * step * wn * std::exp(-kZeta * std::acos(kZeta) / std::sqrt(1 - kZeta * kZeta));
    const double accBound = step * wn * wn;
    const double overshoot = step * std::exp(-v::mbl::PI * kZeta / std::sqrt(1 - kZeta * kZeta));

    CalcOriConstraint filter;
    filter.setCycleTime(kCycle);
    filter.setPostureOpt(true);
    filter.setStartPosture(Vector3{0, 0, c.from}, Vector3(), Vector3());
    double prev = c.from, peakRate = 0.0, peakAcc = 0.0, farthest = 0.0;
    Vector3 rpy;
    for (int n = 0; n < 400; ++n) {
        // Has to be set again in each cycle, because the call replaces it with the smoothed
        // angles.
        rpy = Vector3{0, 0, c.to};
        Vector3 vel, acc;
        filter.calcTrajectoryOri(v::tpl::PATH_LINE, rpy, vel, acc);
        // The rate bound allows about 1.17 deg per cycle, so 2 deg leaves room for a correct
        // response, while a missed unwrap would show as a jump of nearly 360 deg.
        EXPECT_LT(std::fabs(rpy[2] - prev), 2.0) << "jump at cycle " << n;
        prev = rpy[2];
        peakRate = std::max(peakRate, std::fabs(vel[2]));
        peakAcc = std::max(peakAcc, std::fabs(acc[2]));
        farthest = std::max(farthest, std::fabs(rpy[2] - c.from));
        EXPECT_NEAR(rpy[0], 0.0, 1e-9);
        EXPECT_NEAR(rpy[1], 0.0, 1e-9);
    }
    EXPECT_LE(peakRate, rateBound);
    // The lower limit catches a filter that is far too slow or reports no rate, which the upper
    // bounds alone would accept.
    EXPECT_GT(peakRate, 0.5 * rateBound);
    EXPECT_LE(peakAcc, accBound);
    EXPECT_LE(farthest, step + overshoot + 1e-3);
    // After 400 cycles, 1.6 s, the transient has decayed by a factor of about exp(-71), so what
    // remains is rounding. For 175 to -175 the settled value is 185, on the same turn as the
    // start.
    EXPECT_NEAR(rpy[2], c.target, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Turns, CalcOriConstraintStep,
                         ::testing::Values(StepCase{"AwayFromTheSeam", 20.0, 30.0, 30.0},
                                           StepCase{"AcrossTheSeam", 175.0, -175.0, 185.0},
                                           StepCase{"BackAcrossTheSeam", -175.0, 175.0, -185.0}),
                         [](const ::testing::TestParamInfo<StepCase>& i) { return std::string(i.param.name); });

TEST(CalcOriConstraint, YawAfterTheSeamIsUnwrappedAgainstThePreviousCycle) {
    // A filtered -179 deg after +179 deg becomes +181 deg: the turn is 2 deg.
    CalcOriConstraint filter;
    filter.setCycleTime(kCycle);
    filter.setPostureOpt(true);
    filter.setStartPosture(Vector3{0, 0, 179.0}, Vector3(), Vector3());
    // Hand it a sequence that makes the filtered yaw pass the seam.
    Vector3 rpy, vel, acc;
    bool crossed = false;
    // Stops at the first output beyond 180 deg; the limit of 100 cycles keeps a filter that wraps
    // its output from looping on, and the assertion after the loop then fails.
    for (int n = 0; n < 100 && !crossed; ++n) {
        rpy = Vector3{0, 0, -179.0};
        filter.calcTrajectoryOri(v::tpl::PATH_LINE, rpy, vel, acc);
        crossed = rpy[2] > 180.0;
    }
    ASSERT_TRUE(crossed);
    EXPECT_LT(rpy[2], 181.0 + 1e-9);
    // This limit is 500 deg/s. A result wrapped to the other side of the seam would give a rate
    // near 90,000 deg/s.
    EXPECT_LT(std::fabs(vel[2]), 2.0 / kCycle);
}

TEST(CalcOriConstraint, AtRestTheOrientationDoesNotDrift) {
    const Vector3 pose{30.0, -45.0, 120.0};
    CalcOriConstraint filter;
    filter.setCycleTime(kCycle);
    filter.setPostureOpt(true);
    filter.setStartPosture(pose, Vector3(), Vector3());
    // Ten seconds of constant input, long enough for rounding fed back through the history to add
    // up if it did not cancel.
    for (int n = 0; n < 2500; ++n) {
        Vector3 rpy = pose, vel, acc;
        filter.calcTrajectoryOri(v::tpl::PATH_LINE, rpy, vel, acc);
        expectNear(rpy, pose, 1e-9, "rpy");
        expectNear(vel, Vector3(), 1e-6, "rate");
        if (HasFailure()) return;
    }
}

TEST(CalcOriConstraint, PauseHoldsTheLastOrientationAndResumesFromTheFilterHistory) {
    CalcOriConstraint filter;
    prepared(filter);
    Model model;
    model.start(kStreamStart, Vector3());
    for (int n = 0; n < 70; ++n) {
        // The pause covers cycles 40 to 54 while the stream runs on, including the roll step at
        // cycle 50. At cycle 55 the input is therefore 15 deg of roll and 8 deg of yaw beyond that
        // of cycle 39, and the old history has to smooth this jump.
        const bool paused = n >= 40 && n < 55;
        filter.setPausecmd(paused);
        Vector3 rpy = streamAt(n), vel{1, 1, 1}, acc{1, 1, 1};
        filter.calcTrajectoryOri(v::tpl::PATH_LINE, rpy, vel, acc);
        const Sample want = model.step(streamAt(n), paused);
        const std::string at = "cycle " + std::to_string(n);
        expectNear(rpy, want.rpy, 1e-9, at + " rpy");
        expectNear(vel, want.vel, 1e-6, at + " rate");
        expectNear(acc, want.acc, 1e-3, at + " acceleration");
        if (paused) {
            // Compared exactly, because a pause must set zeros and not merely small values.
            EXPECT_EQ(vel, Vector3()) << at;
            EXPECT_EQ(acc, Vector3()) << at;
            // The stored rate must be cleared as well, or the first acceleration after the pause
            // would be taken against the rate from before it.
            EXPECT_EQ(filter.prevRpyVelo, Vector3()) << at;
        }
        if (HasFailure()) return;
    }
}

// Calls that must leave the three vectors and the filter's history alone.
struct PassCase {
    const char* name;
    bool postureOpt;
    bool paused;
    PathType type;
};

class CalcOriConstraintPassThrough : public ::testing::TestWithParam<PassCase> {};

TEST_P(CalcOriConstraintPassThrough, LeavesVectorsAndHistoryUntouched) {
    const PassCase& c = GetParam();
    CalcOriConstraint filter;
    prepared(filter);
    filter.setPostureOpt(c.postureOpt);
    filter.setPausecmd(c.paused);
    for (int n = 0; n < 5; ++n) {
        // Far from the start posture and different in each cycle, so history that took it in would
        // show. The yaw of 250 deg also reveals a mere wrap into +-180.
        const Vector3 in{-120.0 + n, 33.0, 250.0}, inVel{7, 8, 9}, inAcc{-1, -2, -3};
        Vector3 rpy = in, vel = inVel, acc = inAcc;
        filter.calcTrajectoryOri(c.type, rpy, vel, acc);
        EXPECT_EQ(rpy, in);
        EXPECT_EQ(vel, inVel);
        EXPECT_EQ(acc, inAcc);
    }
    // The stored state is checked directly here; the filtered cycle below also covers the matrix
    // history.
    EXPECT_EQ(filter.prevRpy, kStreamStart);
    EXPECT_EQ(filter.prevRpyVelo, Vector3());
    // The next filtered cycle starts from the preset history as if those
    // calls had not been made.
    filter.setPostureOpt(true);
    filter.setPausecmd(false);
    Model model;
    model.start(kStreamStart, Vector3());
    // Uses cycle 1 because streamAt(0) equals the start posture and would not show that filtering
    // has resumed.
    Vector3 rpy = streamAt(1), vel, acc;
    filter.calcTrajectoryOri(v::tpl::PATH_LINE, rpy, vel, acc);
    expectNear(rpy, model.step(streamAt(1), false).rpy, 1e-9, "first filtered");
}

// The cases that combine a pause with the option off, or with a joint move, fix the precedence:
// such calls pass through instead of holding the last orientation.
INSTANTIATE_TEST_SUITE_P(
    Cases, CalcOriConstraintPassThrough,
    ::testing::Values(PassCase{"PostureOff", false, false, v::tpl::PATH_LINE},
                      PassCase{"PostureOffWhilePaused", false, true, v::tpl::PATH_LINE},
                      PassCase{"JointMove", true, false, v::tpl::PATH_JOINT},
                      PassCase{"JointSpline", true, false, v::tpl::PATH_JOINT_SPLINE},
                      PassCase{"SecondFormJointMove", true, false, v::tpl::PATH_JOINT2},
                      PassCase{"JointMovePaused", true, true, v::tpl::PATH_JOINT},
                      PassCase{"Spiral", true, false, v::tpl::PATH_SPIRAL}),
    [](const ::testing::TestParamInfo<PassCase>& i) { return std::string(i.param.name); });

TEST(CalcOriConstraint, StartPostureIsWhatAPauseHoldsFromTheFirstCycle) {
    CalcOriConstraint filter;
    filter.setCycleTime(kCycle);
    filter.setPostureOpt(true);
    filter.setPausecmd(true);
    // Nine different numbers, so a mix-up between the three arguments would be noticed.
    filter.setStartPosture(Vector3{1, 2, 3}, Vector3{4, 5, 6}, Vector3{7, 8, 9});
    EXPECT_EQ(filter.startRpyAcc, (Vector3{7, 8, 9}));
    Vector3 rpy{50, 50, 50}, vel{1, 1, 1}, acc{1, 1, 1};
    filter.calcTrajectoryOri(v::tpl::PATH_ARC, rpy, vel, acc);
    // Exact equality requires the held angles to be returned as stored, without a trip through a
    // matrix and back.
    EXPECT_EQ(rpy, (Vector3{1, 2, 3}));
    // The start rate of 4, 5, 6 must not be reported while paused.
    EXPECT_EQ(vel, Vector3());
    EXPECT_EQ(acc, Vector3());
}

TEST(CalcOriConstraint, BindingKeepsTheSplineSegmentWithThreeSegments) {
    CalcOriConstraint filter;
    EXPECT_EQ(filter.boundLine, nullptr);
    // Serves purely as a distinct address to compare. It does not point to a spline, so no cycle
    // may be run while it is bound.
    auto* spline = reinterpret_cast<v::tpl::BSplineToNew*>(&filter);
    filter.setTrajectoryBase(nullptr, nullptr, nullptr, spline);
    // Leaving out the fourth argument keeps the spline bound earlier, whereas passing nullptr for
    // it, as below, clears it.
    filter.setTrajectoryBase(nullptr, nullptr, nullptr);
    EXPECT_EQ(filter.boundBSpline, spline);
    filter.setTrajectoryBase(nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(filter.boundBSpline, nullptr);
}

// With a line bound, the orientation smoothed is the line's own plan at its
// progress (with the posture option, the start orientation it holds), not
// the value handed in; a path type whose segment is not bound keeps the
// value handed in.
TEST(CalcOriConstraint, TheBoundSegmentsPlannedOrientationIsWhatIsSmoothed) {
    v::tpl::PathInputParams in;
    in.pathType = v::tpl::PATH_LINE;
    in.pointsType = 1;
    in.rpyType = 2;
    in.pointCount = 2;
    // Position first, then roll, pitch and yaw. The first orientation must match the start posture
    // given to the filter below.
    const double from[6] = {0, 0, 0, 170, 10, -20}, to[6] = {300, 100, 0, 150, 30, 10};
    for (int c = 0; c < 6; ++c) {
        in.points[c][0] = from[c];
        in.points[c][1] = to[c];
    }
    auto line = segtrace::loaded<v::tpl::LineToNew, v::tpl::LineNew>(in, {250.0, 1000.0, 20000.0},
                                                                     {60.0, 240.0, 2000.0}, 1000.0, 1.0);
    line->setPostureOpt(true);
    for (int n = 0; n < 40; ++n) segtrace::step(*line, v::tpl::CMD_RUN);
    double passed = 0.0;
    ASSERT_EQ(line->getCurLeadAxisPassedLength(&passed), 0);
    // Makes sure the line has really moved, so that an orientation still at its start comes from
    // the posture option and not from a segment that has not begun.
    ASSERT_GT(passed, 1.0);

    CalcOriConstraint filter;
    // The test keeps ownership of the line, which is declared before the filter and so outlives
    // it.
    filter.setTrajectoryBase(line.get(), nullptr, nullptr);
    filter.setCycleTime(kCycle);
    filter.setPostureOpt(true);
    filter.setPausecmd(false);
    const Vector3 start{170, 10, -20};
    filter.setStartPosture(start, Vector3(), Vector3());
    for (int n = 0; n < 25; ++n) {
        // Zeros are far from the start orientation. If they were smoothed instead of the line's
        // plan, the result would leave the start in the first cycle.
        Vector3 rpy{0, 0, 0}, vel, acc;
        filter.calcTrajectoryOri(v::tpl::PATH_LINE, rpy, vel, acc);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(rpy[k], start[k], 1e-9) << n;
    }
    // No arc bound: the arc's value handed in is smoothed, and it pulls away
    // from the start.
    Vector3 rpy{0, 0, 0}, vel, acc;
    filter.calcTrajectoryOri(v::tpl::PATH_ARC, rpy, vel, acc);
    // One cycle passes on about 5 % of the matrix change, far more than this threshold needs.
    EXPECT_GT(std::fabs(rpy[0] - start[0]), 1e-3);
}

TEST(CalcOriConstraint, PerCycleStepsAllocateNothing) {
    CalcOriConstraint filter;
    prepared(filter);
    Vector3 out;
    // Opened after the setup, so that allocations made while preparing the filter are not counted.
    // The loop builds no message strings for the same reason.
    brix::test::ThreadAllocScope scope;
    for (int n = 0; n < 200; ++n) {
        // Pauses at cycles 0, 50, 100 and 150, so the count covers both the holding and the
        // filtering branch.
        filter.setPausecmd(n % 50 == 0);
        Vector3 rpy = streamAt(n), vel, acc;
        filter.calcTrajectoryOri(v::tpl::PATH_LINE, rpy, vel, acc);
        filter.filterOri(streamAt(n), out);
    }
    EXPECT_EQ(scope.count(), 0u);
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
