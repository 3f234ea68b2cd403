/*
 * Checks the vibration controller against an independent model of its output: a weighted sum of
 * delayed raw input samples. The motion tests enable shaping, reset the controller at a start
 * state, store a segment and then step it cycle by cycle, comparing the result with trainOutput
 * over the recorded inputs. Samples before cycle 0 count as the value given to the reset. Further
 * tests cover status codes, the pools of path objects, and orientation, where the expected pose is
 * the polar factor of a weighted matrix sum. Tests that run through a table on one controller
 * enable and reset it for each case, so cases do not depend on each other.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "AllocCounter.h"
#include "ShaperTrains.h"
#include "kdl/Solver6.h"
#include "mbl/Rotation.h"
#include "rtl/blend/PathVibrationControl.h"
#include "rtl/blend/TrajMotionVibrationControl.h"
#include "rtl/planner/test/PlannerTestArm.h"
#include "mbl/Constants.h"
#include "FileScope.h"

namespace v {
namespace rtl {

// Reaches the controller's internal channels for the orientation cases.
class TrajMotionVibrationControlTestAccess {
public:
    using Control = TrajMotionVibrationControl;
    // Writes the raw pose of the current and the previous cycle directly, so the orientation
    // shaper can be run without execute.
    static void setCartesian(Control& c, const v::mbl::Vector10& raw, const v::mbl::Vector10& prev) {
        c.cartRaw = raw;
        c.cartRawPrev = prev;
    }
    static void postureShaper(Control& c) { c.PostureShaper(); }
    static v::mbl::Vector3 shapedOri(const Control& c) {
        return v::mbl::Vector3{c.shapedOri[0], c.shapedOri[1], c.shapedOri[2]};
    }
    // Changes target in place: whole turns are added until it lies next to reference. The caller's
    // original angles are gone afterwards.
    static void postureDeal(const double reference[3], double target[3]) {
        PathVibrationControl::PostureDeal(reference, target);
    }
    static void cross(const double a[3], const double b[3], double (&out)[3]) {
        PathVibrationControl::Deal_PostureCross(a, b, out);
    }
};

}  // namespace rtl
}  // namespace v

namespace { namespace BRIX_UNITY_ID {

using v::mbl::Matrix3;
using v::mbl::Rotation;
using v::mbl::Vector10;
using v::mbl::Vector2;
using v::mbl::Vector3;
using v::mbl::Vector6;
using v::rtl::TrajMotionVibrationControl;
using Access = v::rtl::TrajMotionVibrationControlTestAccess;
using PathVector = TrajMotionVibrationControl::PathVector;

// Sample time in seconds. The solver, the controller and the reference train must share it,
// because the train's delays are counted in whole samples.
constexpr double kTs = 0.004;
using v::mbl::PI;
// Modes chosen so that no impulse time lies near half a sample.
const double kW1 = 2.0 * PI * 4.0;
// The damped half periods pi / (w * sqrt(1 - z^2)) are about 31.3 samples for the first mode and
// 11.4 for this one, and their sum is about 42.7. All three round the same way despite small
// floating-point differences.
const double kW2 = 2.0 * PI * 11.0;
// Damping ratios. They must stay above zero, since the controller refuses a set with zero damping.
constexpr double kZ1 = 0.05;
constexpr double kZ2 = 0.08;

// The ZV-double train of the modes above, delays in whole samples.
struct Train {
    // amplitude and delay are parallel: entry k of both describes one impulse.
    std::vector<double> amplitude;
    std::vector<int> delay;
    // Time of the last impulse in seconds, not rounded to samples. It is compared with
    // getDelayTime, while maxDelay gives the rounded count used for cycle arithmetic.
    double lastTime = 0.0;
    // Relies on the impulses being stored in order of time, so that the last entry has the longest
    // delay. The train must not be empty.
    int maxDelay() const { return delay.back(); }
};

// Convolving the two single-mode trains gives one impulse for each pair: amplitudes multiply and
// times add. Two impulses per mode make four here, at 0, 11, 31 and 43 samples.
Train zvDoubleTrain() {
    Train t;
    for (const auto& i : shaper_test::convolve(shaper_test::textbookZv(kW1, kZ1), shaper_test::textbookZv(kW2, kZ2))) {
        t.amplitude.push_back(i.a);
        // Rounding comes after the times are added. Adding the rounded delays would give 31 + 11 =
        // 42, but 42.7 samples round to 43.
        t.delay.push_back(static_cast<int>(std::lround(i.t / kTs)));
        t.lastTime = i.t;
    }
    return t;
}

// Sum of the delayed, weighted input samples; u(m) for m < 0 is u0.
double trainOutput(const Train& t, const std::vector<double>& u, int n, double u0) {
    double y = 0.0;
    for (size_t k = 0; k < t.amplitude.size(); ++k) {
        const int m = n - t.delay[k];
        // Needs u to hold the samples 0 to n. At n = 20 the impulses delayed by 31 and 43 samples
        // reach back before the start and take u0, so a standing input gives a standing output
        // from the first cycle.
        y += t.amplitude[k] * (m >= 0 ? u[m] : u0);
    }
    return y;
}

// Position in mm and fixed-axis roll, pitch, yaw in degrees. Entries 6 to 9 keep their default
// value.
Vector10 pose10(double x, double y, double z, double rx, double ry, double rz) {
    Vector10 p;
    p[0] = x;
    p[1] = y;
    p[2] = z;
    p[3] = rx;
    p[4] = ry;
    p[5] = rz;
    return p;
}

// A two-point move led by its axis 0: a line has one planned axis, a
// joint move six.
PathVector twoPointSegment(v::tpl::PathType type, int trajDof, const Vector10& from, const Vector10& to) {
    PathVector s;
    s.pathInput.pathType = type;
    s.pathInput.pointsType = 1;
    s.pathInput.pointCount = 2;
    for (int c = 0; c < 6; ++c) {
        // points is indexed by axis first and way point second, so points[0][1] is the x of the
        // end point. Later tests use that value to tell segments apart.
        s.pathInput.points[c][0] = from[c];
        s.pathInput.points[c][1] = to[c];
    }
    s.leadAxis = 0;
    s.trajDof = trajDof;
    // The lead axis follows itself with factor 1. The other factors stay at their defaults.
    s.axisSyncCoef[0] = 1.0;
    return s;
}

PathVector lineSegment(const Vector10& from, const Vector10& to) {
    return twoPointSegment(v::tpl::PATH_LINE, 1, from, to);
}

PathVector jointSegment(const Vector10& from, const Vector10& to) {
    return twoPointSegment(v::tpl::PATH_JOINT, 6, from, to);
}

// Angles come in degrees and are converted here. Expected and shaped orientations both pass
// through this function, so they are compared as matrices, where different angle triples for one
// orientation agree.
Rotation rotationDeg(const Vector3& rpy) {
    const double d = PI / 180.0;
    return Rotation::fromRPY(rpy[0] * d, rpy[1] * d, rpy[2] * d, v::mbl::XYZ_FIXED);
}

// Brings an angle to the range -180 to 180, for example 190 to -170. std::round takes halves away
// from zero, so exactly 180 becomes -180 and -180 becomes 180.
double wrapped(double a) { return a - 360.0 * std::round(a / 360.0); }

// Polar factor by the Newton iteration X <- (X + X^-T) / 2, independent of
// the SVD used by the controller.
Matrix3 polarFactor(Matrix3 x) {
    // A fixed number of rounds with no convergence test. The matrix must be invertible, since each
    // round divides by its determinant. With a positive determinant the limit is the nearest
    // rotation.
    for (int it = 0; it < 100; ++it) {
        const double det = x(0, 0) * (x(1, 1) * x(2, 2) - x(1, 2) * x(2, 1)) -
                           x(0, 1) * (x(1, 0) * x(2, 2) - x(1, 2) * x(2, 0)) +
                           x(0, 2) * (x(1, 0) * x(2, 1) - x(1, 1) * x(2, 0));
        Matrix3 cof;  // cofactor matrix = det * inverse^T
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                // Cyclic indices give each cofactor its sign without a separate factor of -1. For
                // i = 0, j = 1 the product is x(1,2)*x(2,0) - x(1,0)*x(2,2), which is already the
                // signed value.
                const int i1 = (i + 1) % 3, i2 = (i + 2) % 3, j1 = (j + 1) % 3, j2 = (j + 2) % 3;
                cof(i, j) = x(i1, j1) * x(i2, j2) - x(i1, j2) * x(i2, j1);
            }
        }
        // cof / det is the inverse transpose. A rotation equals its own inverse transpose, so the
        // iteration stands still once it has reached one.
        x = 0.5 * (x + cof * (1.0 / det));
    }
    return x;
}

// Supplies an arm, a solver and a controller that starts without vibration parameters. A test
// calls enable, then resetAt, then setPathParams before it steps.
class TrajMotionVibrationControlTest : public ::testing::Test {
protected:
    // The order of the members matters: the solver is built from the chain and the controller
    // receives the solver's address, so the solver must be built before the controller and
    // destroyed after it.
    v::kdl::Chain chain = plannertest::buildArm();
    v::kdl::Solver6 solver{chain, kTs};
    std::unique_ptr<TrajMotionVibrationControl> control = std::make_unique<TrajMotionVibrationControl>(&solver);
    Train train = zvDoubleTrain();

    // Returns void because ASSERT_EQ needs it. A failed assertion leaves this helper, not the test
    // that called it.
    void enable() {
        ASSERT_EQ(control->setVibrationParams(Vector2{kW1, kW2}, Vector2{kZ1, kZ2}, kTs,
                                              TrajMotionVibrationControl::kTwoModeShaper),
                  0);
    }
    // Sets the values that stand for the time before cycle 0. Joints, pose and path position given
    // here are the u0 that trainOutput expects. Velocities and accelerations start at zero.
    void resetAt(const Vector10& joints, const Vector10& cart, double path, v::tpl::PathType type) {
        Vector10 pathState;
        pathState[0] = path;
        control->reset(joints, Vector10(), cart, Vector10(), type, pathState, Vector10(), Vector10(), 0.0);
    }
    // Runs one control cycle. s is the raw position on the current segment, not the sum over
    // segments, and goes into entry 0 of the path state. The raw velocities are passed as zero.
    const TrajMotionVibrationControl::ShaperResult& step(double s, const Vector10& joints, const Vector10& cart) {
        Vector10 pathState;
        pathState[0] = s;
        return control->execute(pathState, joints, cart, Vector10(), Vector6(), Vector6(), 0u, 0.0);
    }
};

// --- parameters -----------------------------------------------------------

TEST_F(TrajMotionVibrationControlTest, VibrationParametersSwitchShapingOnOrOff) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Each unusable case changes one number of the usable set, so a refusal can be traced to that
    // number.
    struct Case {
        const char* name;
        double w1, w2, z1, z2, ts;
        int32_t rc;
        bool enabled;
    };
    const Case cases[] = {
        {"Usable", kW1, kW2, kZ1, kZ2, kTs, 0, true},
        {"ZeroDamping", kW1, kW2, 0.0, kZ2, kTs, 1, false},
        {"TinyFrequency", 5e-7, kW2, kZ1, kZ2, kTs, 1, false},
        {"ZeroSampleTime", kW1, kW2, kZ1, kZ2, 0.0, 1, false},
        {"NotANumber", kW1, nan, kZ1, kZ2, kTs, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new controller for each case, so a refused set cannot inherit the delay of an accepted
        // one.
        auto fresh = std::make_unique<TrajMotionVibrationControl>(&solver);
        EXPECT_EQ(fresh->setVibrationParams(Vector2{c.w1, c.w2}, Vector2{c.z1, c.z2}, c.ts,
                                            TrajMotionVibrationControl::kTwoModeShaper),
                  c.rc);
        EXPECT_EQ(fresh->isEnabled(), c.enabled);
        // A refused set leaves the delay as it was (0 when never set).
        const double delay = c.enabled ? train.lastTime : 0.0;
        EXPECT_NEAR(fresh->getDelayTime(), delay, 1e-12);
        // The finish delay adds ten sample times to the shaping delay: 0.04 s + about 0.171 s for
        // the usable set. The margin follows the given sample time in the refused cases too, so
        // ZeroDamping expects 0.04 s and ZeroSampleTime expects 0.
        EXPECT_NEAR(fresh->getFinishDelayTime(), 10.0 * c.ts + delay, 1e-12);
        // Shaping a line with these numbers never divides by a zero step.
        fresh->reset(Vector10(), Vector10(), Vector10(), Vector10(), v::tpl::PATH_LINE, Vector10(), Vector10(),
                     Vector10(), 0.0);
        const Vector10 from = pose10(400, 0, 300, 180, 0, 0);
        // Storing a segment succeeds even with shaping off. The difference shows in the status
        // that execute returns.
        ASSERT_EQ(fresh->setPathParams(lineSegment(from, pose10(400, 100, 300, 180, 0, 0)), v::tpl::CmdInputParams()),
                  0);
        Vector10 s;
        s[0] = 10.0;
        const auto& r = fresh->execute(s, Vector10(), from, Vector10(), Vector6(), Vector6(), 0u, 0.0);
        EXPECT_EQ(r.status, c.enabled ? TrajMotionVibrationControl::kStatusValid : TrajMotionVibrationControl::kStatusOff);
        // Checked for the refused sets as well: a NaN frequency or a zero sample time must not
        // reach the output.
        for (int i = 0; i < 10; ++i) {
            EXPECT_TRUE(std::isfinite(r.pos[i]) && std::isfinite(r.vel[i]) && std::isfinite(r.acc[i])) << i;
        }
    }
}

// --- path position --------------------------------------------------------

TEST_F(TrajMotionVibrationControlTest, PathPositionStepIsTheSumOfDelayedWeightedSteps) {
    struct Case {
        const char* name;
        double start;   // raw path position before the step (mm)
        int stepCycle;  // first cycle at the new position
        double target;
    };
    const Case cases[] = {
        {"StepFromRest", 0.0, 5, 50.0},
        {"StepFromResumedPosition", 20.0, 0, 70.0},
        {"StepBack", 60.0, 12, 15.0},
    };
    // The line runs along y from 0 to 100, so the y coordinate equals the path position and both
    // can be checked against the same expected number.
    const Vector10 from = pose10(400, 0, 300, 180, 0, 0);
    const Vector10 to = pose10(400, 100, 300, 180, 0, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        enable();
        resetAt(Vector10(), from, c.start, v::tpl::PATH_LINE);
        ASSERT_EQ(control->setPathParams(lineSegment(from, to), v::tpl::CmdInputParams()), 0);
        // Runs until the last impulse has passed the step, plus five cycles on the new value.
        // StepFromRest takes 5 + 43 + 5 = 53 cycles.
        const int cycles = c.stepCycle + train.maxDelay() + 5;
        std::vector<double> u;
        for (int n = 0; n < cycles; ++n) {
            // For StepFromResumedPosition the step falls on cycle 0, so the value 20 exists only
            // in the history set by the reset. A history starting at zero would fail in the first
            // cycle.
            u.push_back(n < c.stepCycle ? c.start : c.target);
            // The raw pose stays at the start point throughout. A moving result can therefore come
            // only from the line's geometry at the shaped length.
            const auto& r = step(u.back(), Vector10(), from);
            ASSERT_EQ(r.status, 0);
            const double expected = trainOutput(train, u, n, c.start);
            ASSERT_NEAR(r.passedLength, expected, 1e-9) << "cycle " << n;
            // The shaped point lies on the line at the shaped length.
            EXPECT_NEAR(r.pos[1], expected, 1e-9) << "cycle " << n;
            EXPECT_NEAR(r.pos[0], 400.0, 1e-9);
        }
    }
}

// --- whole moves ----------------------------------------------------------

TEST_F(TrajMotionVibrationControlTest, JointMoveEndsOnTargetAfterTheDelayAndThenReportsFinished) {
    // The six axes have different starts and strokes of both signs, so mixed-up channels or a lost
    // sign would show.
    const double q0[6] = {10, -80, 70, -60, -90, 20};
    const double dq[6] = {30, 20, -10, 15, 5, 40};
    Vector10 start;
    Vector10 goal;
    for (int j = 0; j < 6; ++j) {
        start[j] = q0[j];
        goal[j] = q0[j] + dq[j];
    }
    enable();
    resetAt(start, Vector10(), 0.0, v::tpl::PATH_JOINT);
    // Without this the controller could count the move as commanded to its end while the ramp is
    // still running.
    control->setFinishState(false);
    ASSERT_EQ(control->setPathParams(jointSegment(start, goal), v::tpl::CmdInputParams()), 0);

    constexpr int kRamp = 50;
    const int lastChange = kRamp - 1;
    // Output stands on the goal once the last impulse has passed the last
    // change; velocity and acceleration (backward differences) read zero one
    // and two cycles later.
    const int onTarget = lastChange + train.maxDelay();
    // With 50 ramp cycles the last change is at cycle 49 and the output arrives at 49 + 43 = 92.
    // Velocity is zero at 93 and acceleration at 94, which is the first cycle that may report
    // finished.
    const int settled = onTarget + 2;
    std::vector<std::vector<double>> u(6);
    int firstFinished = -1;
    for (int n = 0; n < settled + 20; ++n) {
        const double share = std::min(n + 1, kRamp) / static_cast<double>(kRamp);
        Vector10 q;
        for (int j = 0; j < 6; ++j) {
            q[j] = start[j] + dq[j] * share;
            u[j].push_back(q[j]);
        }
        // The command counts as finished from here, well before the shaped output arrives. From
        // cycle 50 to 93 the controller must hold back its finished report for the sake of the
        // remaining shaped motion.
        if (n == kRamp) control->setFinishState(true);
        const auto& r = step(40.0 * share, q, Vector10());
        ASSERT_EQ(r.status, 0) << n;
        for (int j = 0; j < 6; ++j) ASSERT_NEAR(r.pos[j], trainOutput(train, u[j], n, start[j]), 1e-9) << n;
        if (n >= onTarget) {
            for (int j = 0; j < 6; ++j) EXPECT_NEAR(r.pos[j], goal[j], 1e-9) << n;
        } else {
            // Axis 5 has the longest stroke. One cycle before arrival it still lacks the last ramp
            // step of 40 / 50 = 0.8 deg times the last amplitude, far above the tolerance.
            EXPECT_GT(std::fabs(r.pos[5] - goal[5]), 1e-9) << n;
        }
        if (firstFinished < 0 && control->bFinished()) {
            firstFinished = n;
            // The settled test marks the result it has passed on.
            EXPECT_EQ(control->getResult().blendStage, TrajMotionVibrationControl::kStageSettled);
        }
    }
    // Equality catches both a report that comes too early and one that comes too late or not at
    // all, which would leave -1.
    EXPECT_EQ(firstFinished, settled);
}

TEST_F(TrajMotionVibrationControlTest, LineMoveEndsOnItsEndPointAfterTheDelay) {
    const Vector10 from = pose10(400, 0, 300, 180, 0, 0);
    const Vector10 to = pose10(400, 0, 220, 180, 0, 0);
    const double length = 80.0;
    enable();
    resetAt(Vector10(), from, 0.0, v::tpl::PATH_LINE);
    control->setFinishState(false);
    PathVector seg = lineSegment(from, to);
    seg.cmdPathLength = length;
    ASSERT_EQ(control->setPathParams(seg, v::tpl::CmdInputParams()), 0);
    constexpr int kRamp = 40;
    // 39 + 43 + 2 = 84: last change of the ramp, longest delay, then one cycle each for velocity
    // and acceleration to read zero.
    const int settled = kRamp - 1 + train.maxDelay() + 2;
    std::vector<double> u;
    int firstFinished = -1;
    for (int n = 0; n < settled + 10; ++n) {
        // The product is formed first and is a double, so dividing by the integer kRamp does not
        // truncate. The ramp advances 2 mm per cycle and then stands at 80.
        const double s = length * std::min(n + 1, kRamp) / kRamp;
        u.push_back(s);
        if (n == kRamp) control->setFinishState(true);
        control->setCurCmdPathParams(length, kRamp * kTs);
        const auto& r = step(s, Vector10(), pose10(400, 0, 300 - s, 180, 0, 0));
        ASSERT_EQ(r.status, 0);
        const double shaped = trainOutput(train, u, n, 0.0);
        EXPECT_NEAR(r.pos[2], 300.0 - shaped, 1e-9) << n;
        // The remaining length follows the shaped position, not the command. It is therefore still
        // above zero after the ramp has ended and reaches zero when the last impulse has passed.
        EXPECT_NEAR(r.remainLength, length - shaped, 1e-9) << n;
        if (firstFinished < 0 && control->bFinished()) firstFinished = n;
    }
    EXPECT_EQ(firstFinished, settled);
    const auto& r = control->getResult();
    EXPECT_NEAR(r.pos[0], 400.0, 1e-9);
    EXPECT_NEAR(r.pos[2], 220.0, 1e-9);
}

// Two lines one after the other: the controller keeps shaping the first
// until the shaped position passes the second's start, on one cumulative
// coordinate, and nothing in the cycle allocates.
TEST_F(TrajMotionVibrationControlTest, SecondSegmentTakesOverWhenTheShapedPositionPassesItsStart) {
    // The second line starts where the first ends but turns from y to x, so the coordinates show
    // which line the result was computed on.
    const Vector10 a0 = pose10(400, 0, 300, 180, 0, 0);
    const Vector10 a1 = pose10(400, 100, 300, 180, 0, 0);
    const Vector10 b1 = pose10(480, 100, 300, 180, 0, 0);
    constexpr double kLenA = 100.0;
    constexpr double kLenB = 80.0;
    constexpr int kRampA = 40;
    constexpr int kRampB = 30;
    enable();
    resetAt(Vector10(), a0, 0.0, v::tpl::PATH_LINE);
    ASSERT_EQ(control->setPathParams(lineSegment(a0, a1), v::tpl::CmdInputParams()), 0);
    // The expected input on one continuous coordinate. The controller receives the local position,
    // which starts again near zero on the second line, so it must add the 100 mm of the first line
    // itself.
    std::vector<double> cumulative;
    std::size_t allocations = 0;
    bool switched = false;
    for (int n = 0; n < kRampA + kRampB + train.maxDelay() + 5; ++n) {
        double local = 0.0;
        if (n < kRampA) {
            local = kLenA * (n + 1) / kRampA;
            cumulative.push_back(local);
        } else {
            if (n == kRampA) {
                // Stored before the first step that uses the new local coordinate. At that moment
                // the shaped position is still on the first line, so both segments are in the list
                // for a while.
                ASSERT_EQ(control->setPathParams(lineSegment(a1, b1), v::tpl::CmdInputParams()), 0);
            }
            local = kLenB * std::min(n - kRampA + 1, kRampB) / kRampB;
            cumulative.push_back(kLenA + local);
        }
        // Counts allocations of this thread during the step alone. Storing a segment and growing
        // the test's own vectors lie outside the measured span.
        const std::size_t before = brix::test::threadAllocations();
        const auto& r = step(local, Vector10(), a0);
        allocations += brix::test::threadAllocations() - before;
        ASSERT_EQ(r.status, 0);
        // The weights are positive and the input does not fall, so s does not fall either and the
        // takeover happens once.
        const double s = trainOutput(train, cumulative, n, 0.0);
        if (s <= kLenA) {
            EXPECT_FALSE(switched) << n;
            EXPECT_NEAR(r.passedLength, s, 1e-9) << n;
            EXPECT_NEAR(r.pos[1], s, 1e-9) << n;
            EXPECT_NEAR(r.pos[0], 400.0, 1e-9) << n;
            EXPECT_EQ(r.pathInput.points[0][1], 400.0) << n;
        } else {
            switched = true;
            // The result describes the new head.
            EXPECT_EQ(r.pathInput.points[0][1], 480.0) << n;
            // The result counts from the start of the new line. If s is 110, passedLength is 10
            // and x is 410.
            EXPECT_NEAR(r.passedLength, s - kLenA, 1e-9) << n;
            EXPECT_NEAR(r.pos[0], 400.0 + (s - kLenA), 1e-9) << n;
            EXPECT_NEAR(r.pos[1], 100.0, 1e-9) << n;
        }
    }
    EXPECT_TRUE(switched);
    // The first segment has been removed and the second stays in the list after its end is
    // reached.
    EXPECT_EQ(control->getSegments().size(), 1u);
    EXPECT_EQ(allocations, 0u);
}

// --- outcomes -------------------------------------------------------------

TEST_F(TrajMotionVibrationControlTest, EarlyOutcomesKeepTheLastResultAndNeverReportAFailureAsFinished) {
    const Vector10 from = pose10(400, 0, 300, 180, 0, 0);
    const Vector10 to = pose10(400, 100, 300, 180, 0, 0);
    enable();
    resetAt(Vector10(), from, 0.0, v::tpl::PATH_LINE);
    // Empty list.
    EXPECT_EQ(step(0.0, Vector10(), from).status, TrajMotionVibrationControl::kStatusNoSegment);
    // With no segment there is nothing to wait for, so an empty list counts as finished.
    EXPECT_TRUE(control->bFinished());
    // There is no current segment to receive these numbers, so the call must leave the list empty.
    EXPECT_NO_THROW(control->setCurCmdPathParams(1.0, 1.0));
    EXPECT_TRUE(control->getSegments().empty());

    ASSERT_EQ(control->setPathParams(lineSegment(from, to), v::tpl::CmdInputParams()), 0);
    for (int n = 0; n < 10; ++n) ASSERT_EQ(step(5.0 * (n + 1), Vector10(), from).status, 0);
    // Kept as plain numbers, because the result belongs to the controller and further cycles act
    // on it.
    const double passed = control->getResult().passedLength;
    const double y = control->getResult().pos[1];

    // Shaping switched off: status 3, every other field as before, nothing
    // held back.
    EXPECT_EQ(control->setVibrationParams(Vector2{kW1, kW2}, Vector2{0.0, kZ2}, kTs,
                                          TrajMotionVibrationControl::kTwoModeShaper),
              1);
    const auto& off = step(60.0, Vector10(), from);
    EXPECT_EQ(off.status, TrajMotionVibrationControl::kStatusOff);
    EXPECT_EQ(off.passedLength, passed);
    EXPECT_EQ(off.pos[1], y);
    // With shaping off no motion is being delayed, so nothing stands in the way of the finished
    // report.
    EXPECT_TRUE(control->bFinished());

    // The lead axis beyond the segment's axes: status 1, and the shaped
    // output has not reached anything, so it is not finished either.
    enable();
    // Clears the earlier segment, so that the faulty one below becomes the first and is the one
    // executed.
    resetAt(Vector10(), from, 0.0, v::tpl::PATH_LINE);
    PathVector bad = lineSegment(from, to);
    // The lead axis index must lie below trajDof. Storing such a segment succeeds and the error
    // appears at execution.
    bad.leadAxis = 3;
    bad.trajDof = 1;
    ASSERT_EQ(control->setPathParams(bad, v::tpl::CmdInputParams()), 0);
    step(1.0, Vector10(), from);
    EXPECT_EQ(step(2.0, Vector10(), from).status, TrajMotionVibrationControl::kStatusLeadAxis);
    // Sets the command's finish flag, so that the failed status is what must keep bFinished false.
    control->setFinishState(true);
    EXPECT_FALSE(control->bFinished());
}

TEST_F(TrajMotionVibrationControlTest, StoringASegmentPlansItsOwnPoolObjectsOrRefusesIt) {
    // A case gives the segment to store, the return code and status it must produce, and what the
    // stored copy looks like. The last three columns matter when the segment is accepted.
    struct Case {
        const char* name;
        v::tpl::PathType type;
        int32_t pointsType;
        double endY;  // y of way point 1 (0: same point as way point 0)
        int32_t blendKind;
        int32_t rc;
        int32_t status;     // result status after the call; -1: left as it was
        bool hasPath;       // stored with a path object of its own
        int32_t storedKind;  // blend kind as stored
    };
    const Case cases[] = {
        {"Line", v::tpl::PATH_LINE, 1, 100, 0, 0, -1, true, 0},
        {"JointMove", v::tpl::PATH_JOINT, 1, 100, 0, 0, -1, true, 0},
        {"JointReplayHasNoGeometry", v::tpl::PATH_JOINT_REPLAY, 1, 100, 0, 0, -1, false, 0},
        {"ArcWithCoincidentPoints", v::tpl::PATH_ARC, 1, 0, 0, 1, TrajMotionVibrationControl::kStatusPathError, false, 0},
        {"LineWithoutPointKind", v::tpl::PATH_LINE, 0, 100, 0, 1, TrajMotionVibrationControl::kStatusOrientationError,
         false, 0},
        {"TypeOutsideTheController", v::tpl::PATH_JJ_BLEND, 1, 100, 0, 1, -1, false, 0},
        {"CartesianIntoJointFirstBecomesJoint", v::tpl::PATH_JOINT, 1, 100, 13, 0, -1, true, 12},
        {"JointIntoCartesianFirstBecomesBezier", v::tpl::PATH_LINE, 1, 100, 10, 0, -1, true, 1},
    };
    enable();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Empties the list, so each case is stored as the first segment. The last two cases need
        // this, since blend kinds 13 and 10 are replaced only when no segment precedes them.
        resetAt(Vector10(), Vector10(), 0.0, v::tpl::PATH_LINE);
        PathVector s = lineSegment(pose10(400, 0, 300, 180, 0, 0), pose10(400, c.endY, 300, 180, 0, 0));
        s.pathInput.pathType = c.type;
        s.pathInput.pointsType = c.pointsType;
        s.pathInput.pointCount = c.type == v::tpl::PATH_ARC ? 3 : 2;
        s.blendKind = c.blendKind;
        // Read after the reset and before the call, so the cases marked -1 can show that the call
        // left the status alone.
        const int32_t before = control->getResult().status;
        EXPECT_EQ(control->setPathParams(s, v::tpl::CmdInputParams()), c.rc);
        EXPECT_EQ(control->getResult().status, c.status < 0 ? before : c.status);
        ASSERT_EQ(control->getSegments().size(), c.rc == 0 ? 1u : 0u);
        // A refused segment leaves the list empty, and back() on an empty list is undefined.
        if (c.rc != 0) continue;
        const PathVector& stored = control->getSegments().back();
        EXPECT_EQ(stored.path != nullptr, c.hasPath);
        // Holds for the joint replay as well, which is stored without a path object.
        EXPECT_NE(stored.orientation, nullptr);
        EXPECT_EQ(stored.blendKind, c.storedKind);
    }
    // A transition behind a stored segment keeps its kind.
    resetAt(Vector10(), Vector10(), 0.0, v::tpl::PATH_LINE);
    const PathVector line = lineSegment(pose10(400, 0, 300, 180, 0, 0), pose10(400, 100, 300, 180, 0, 0));
    ASSERT_EQ(control->setPathParams(line, v::tpl::CmdInputParams()), 0);
    // The same kind 13 that became 12 as a first segment must stay 13 here, because a line is
    // stored ahead of it.
    PathVector joint = line;
    joint.pathInput.pathType = v::tpl::PATH_JOINT;
    joint.blendKind = 13;
    ASSERT_EQ(control->setPathParams(joint, v::tpl::CmdInputParams()), 0);
    EXPECT_EQ(control->getSegments().back().blendKind, 13);
}

TEST_F(TrajMotionVibrationControlTest, PoolObjectIsNotHandedOutWhileAStoredSegmentPointsAtIt) {
    enable();
    resetAt(Vector10(), Vector10(), 0.0, v::tpl::PATH_LINE);
    const Vector10 from = pose10(400, 0, 300, 180, 0, 0);
    // The ten lines get the lengths 10, 20, up to 100. Different lengths make it visible if a pool
    // object were planned again while a stored segment still uses it.
    for (int k = 0; k < TrajMotionVibrationControl::kPoolSize; ++k) {
        ASSERT_EQ(control->setPathParams(lineSegment(from, pose10(400, 10.0 * (k + 1), 300, 180, 0, 0)),
                                         v::tpl::CmdInputParams()),
                  0);
    }
    // Every line object is referenced: the eleventh line is refused and the
    // first stored line keeps its geometry.
    EXPECT_EQ(control->setPathParams(lineSegment(from, pose10(400, 999, 300, 180, 0, 0)), v::tpl::CmdInputParams()), 1);
    EXPECT_EQ(control->getResult().status, TrajMotionVibrationControl::kStatusPoolBusy);
    const auto& list = control->getSegments();
    ASSERT_EQ(list.size(), 10u);
    for (size_t i = 0; i < list.size(); ++i) {
        // Reads the length from the pool object itself. A refused eleventh line that had
        // overwritten an object would show as 999 in one of the entries.
        EXPECT_NEAR(list[i].path->getLength(0.0, 1.0), 10.0 * (i + 1), 1e-9) << i;
        // No two stored segments may share an object, otherwise planning one would change the
        // other.
        for (size_t j = 0; j < i; ++j) EXPECT_NE(list[i].path, list[j].path);
    }
    // Once the list is emptied the ring is free again.
    resetAt(Vector10(), Vector10(), 0.0, v::tpl::PATH_LINE);
    EXPECT_EQ(control->setPathParams(lineSegment(from, pose10(400, 5, 300, 180, 0, 0)), v::tpl::CmdInputParams()), 0);
}

TEST_F(TrajMotionVibrationControlTest, ControllerWithoutCurvePoolsRefusesCurvesAndKeepsItsOtherRings) {
    struct Case {
        const char* name;
        v::tpl::PathType type;
        bool curvePools;
        bool poolBusy;  // refused for want of a pool object
    };
    const Case cases[] = {
        {"Bezier with curve pools", v::tpl::PATH_BEZIER, true, false},
        {"B-spline with curve pools", v::tpl::PATH_BSPLINE, true, false},
        {"Bezier without", v::tpl::PATH_BEZIER, false, true},
        {"B-spline without", v::tpl::PATH_BSPLINE, false, true},
        {"line without", v::tpl::PATH_LINE, false, false},
        {"joint move without", v::tpl::PATH_JOINT2, false, false},
        {"arc without", v::tpl::PATH_ARC, false, false},
    };
    const Vector10 from = pose10(400, 0, 300, 180, 0, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The second argument decides whether the controller has objects for Bezier and B-spline
        // paths. The new controller starts without vibration parameters, so enable must be called
        // again.
        control = std::make_unique<TrajMotionVibrationControl>(&solver, c.curvePools);
        enable();
        resetAt(Vector10(), Vector10(), 0.0, v::tpl::PATH_LINE);
        PathVector s = lineSegment(from, pose10(400, 100, 300, 180, 0, 0));
        s.pathInput.pathType = c.type;
        if (c.type == v::tpl::PATH_ARC) {
            // A quarter circle of radius 100 about (400, 100, 300) from the
            // line's start, through its middle, to (500, 100, 300); the
            // orientation stays.
            s.pathInput.pointCount = 3;
            // The middle point is about (470.7, 29.3, 300), which is 100 mm from the centre.
            const double mid[6] = {400 + 100 * std::sqrt(0.5), 100 - 100 * std::sqrt(0.5), 300, 180, 0, 0};
            const double end[6] = {500, 100, 300, 180, 0, 0};
            for (int r = 0; r < 6; ++r) {
                s.pathInput.points[r][1] = mid[r];
                s.pathInput.points[r][2] = end[r];
            }
        }
        const int32_t rc = control->setPathParams(s, v::tpl::CmdInputParams());
        if (c.poolBusy) {
            EXPECT_EQ(rc, 1);
            EXPECT_EQ(control->getResult().status, TrajMotionVibrationControl::kStatusPoolBusy);
            EXPECT_TRUE(control->getSegments().empty());
        } else {
            // A pool object was handed out: stored, or refused by its own
            // geometry, never for want of an object.
            EXPECT_NE(control->getResult().status, TrajMotionVibrationControl::kStatusPoolBusy);
            // The two way points given here are no complete curve description, so the return code
            // is left open for curves. The other types must be stored with a path object.
            if (c.type != v::tpl::PATH_BEZIER && c.type != v::tpl::PATH_BSPLINE) {
                ASSERT_EQ(rc, 0) << control->getResult().status;
                ASSERT_EQ(control->getSegments().size(), 1u);
                EXPECT_NE(control->getSegments().back().path, nullptr);
            }
        }
    }
    // The line ring of a controller without curve pools still holds
    // kPoolSize objects: the one after them is refused as before.
    control = std::make_unique<TrajMotionVibrationControl>(&solver, false);
    enable();
    resetAt(Vector10(), Vector10(), 0.0, v::tpl::PATH_LINE);
    for (int k = 0; k < TrajMotionVibrationControl::kPoolSize; ++k)
        ASSERT_EQ(control->setPathParams(lineSegment(from, pose10(400, 10.0 * (k + 1), 300, 180, 0, 0)),
                                         v::tpl::CmdInputParams()),
                  0)
            << k;
    EXPECT_EQ(control->setPathParams(lineSegment(from, pose10(400, 999, 300, 180, 0, 0)), v::tpl::CmdInputParams()), 1);
    EXPECT_EQ(control->getResult().status, TrajMotionVibrationControl::kStatusPoolBusy);
}

// --- orientation ----------------------------------------------------------

TEST(TrajMotionVibrationOrientation, AngleWrapHelpers) {
    // reference and target are in degrees, and the two results describe the same turn: dealt -
    // reference equals cross in each row. A difference of exactly -180 comes out as +180, so
    // reference 180 and target 0 give 360 and 180.
    struct Case {
        const char* name;
        double reference, target, dealt, cross;
    };
    // dealt: target moved next to the reference; cross: wrapped
    // target - reference.
    const Case cases[] = {
        {"AcrossPlus180", 170, -170, 190, 20},
        {"AcrossMinus180", -179, 179, -181, -2},
        {"JustAcross", 179, -179, 181, 2},
        {"OneTurnAndMore", 0, 400, 40, 40},
        {"MinusOneTurnAndMore", 0, -400, -40, -40},
        {"ExactHalfTurnMovesOneTurn", 180, 0, 360, 180},
        {"SameOrientationAtTheWrap", 180, -180, 180, 0},
        {"NearbyUnchanged", 10, 12, 12, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The angles go into entries 0 and 2 with zero between them, which shows that the channels
        // are treated separately.
        const double ref[3] = {c.reference, 0.0, c.reference};
        double target[3] = {c.target, 0.0, c.target};
        Access::postureDeal(ref, target);
        EXPECT_DOUBLE_EQ(target[0], c.dealt);
        EXPECT_DOUBLE_EQ(target[2], c.dealt);
        // Built again from the table, because postureDeal has already changed target.
        const double b[3] = {c.target, 0.0, c.target};
        double out[3];
        Access::cross(ref, b, out);
        EXPECT_DOUBLE_EQ(out[0], c.cross);
        EXPECT_DOUBLE_EQ(out[1], 0.0);
    }
}

TEST_F(TrajMotionVibrationControlTest, ShapedOrientationIsTheRotationNearestTheWeightedMatrixSum) {
    struct Case {
        const char* name;
        // Roll, pitch and yaw in degrees before and after a single step at cycle 0.
        Vector3 before, after;
        bool yawAcrossTheWrap;
    };
    const Case cases[] = {
        {"YawAcross180", Vector3{0, 0, 179}, Vector3{0, 0, -179}, true},
        {"GeneralTurn", Vector3{10, -20, 30}, Vector3{-40, 35, 150}, false},
        {"Standing", Vector3{25, 40, -100}, Vector3{25, 40, -100}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        enable();
        // The pose given to the reset is zero on purpose of the setup below: the expected history
        // is the before pose, so it has to come from cartRawPrev at the first cycle.
        resetAt(Vector10(), Vector10(), 0.0, v::tpl::PATH_LINE);
        const Vector10 raw = pose10(0, 0, 0, c.after[0], c.after[1], c.after[2]);
        const Vector10 prev = pose10(0, 0, 0, c.before[0], c.before[1], c.before[2]);
        const Matrix3 r0 = rotationDeg(c.before).matrix;
        const Matrix3 r1 = rotationDeg(c.after).matrix;
        for (int n = 0; n < train.maxDelay() + 3; ++n) {
            // The previous pose differs from the current one in cycle 0 alone. From cycle 1 on
            // both are the new pose, as for an input that has stopped.
            Access::setCartesian(*control, raw, n == 0 ? prev : raw);
            Access::postureShaper(*control);
            Matrix3 sum;
            for (size_t k = 0; k < train.amplitude.size(); ++k) {
                // Impulses whose delay has elapsed see the new orientation, the others the old
                // one. At n = 20 those at 0 and 11 contribute r1, those at 31 and 43 contribute
                // r0. The sum starts from a default matrix, which must be zero.
                sum = sum + train.amplitude[k] * (train.delay[k] <= n ? r1 : r0);
            }
            const Matrix3 expected = polarFactor(sum);
            const Matrix3 got = rotationDeg(Access::shapedOri(*control)).matrix;
            const Matrix3 gram = got.transpose() * got;
            for (int i = 0; i < 3; ++i) {
                for (int j = 0; j < 3; ++j) {
                    ASSERT_NEAR(got(i, j), expected(i, j), 1e-9) << n;
                    ASSERT_NEAR(gram(i, j), i == j ? 1.0 : 0.0, 1e-9) << n;
                }
            }
            if (c.yawAcrossTheWrap) {
                // On the 2 deg turn between 179 and -179, never through 0.
                const double yaw = Access::shapedOri(*control)[2];
                EXPECT_GE(std::fabs(yaw), 179.0 - 1e-9) << n;
                // Averaging the numbers 179 and -179 would pass through 0, while averaging the
                // matrices goes through 180. The difference is wrapped first, so a yaw of -179
                // counts as 2 deg away and not 358.
                EXPECT_LE(std::fabs(wrapped(yaw - 179.0)), 2.0 + 1e-9) << n;
            }
        }
        // After the delay the shaped orientation is the new one.
        const Matrix3 final = rotationDeg(Access::shapedOri(*control)).matrix;
        // The loop ran past the longest delay, so the weighted sum consists of r1 alone.
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) EXPECT_NEAR(final(i, j), r1(i, j), 1e-9);
    }
}

// A Cartesian replay turning its yaw through +-180: the shaped angles wrap,
// the shaped rates do not jump.
TEST_F(TrajMotionVibrationControlTest, ReplayOrientationRatesStayContinuousAcrossTheWrap) {
    enable();
    const Vector10 start = pose10(400, 0, 300, 0, 0, 170);
    resetAt(Vector10(), start, 0.0, v::tpl::PATH_CART_TIMED_REPLAY);
    PathVector replay;
    replay.pathInput.pathType = v::tpl::PATH_CART_TIMED_REPLAY;
    // A replay gets no way points here: position and orientation come from the raw pose passed in
    // each cycle.
    replay.pathInput.pointsType = 1;
    replay.trajDof = 6;
    ASSERT_EQ(control->setPathParams(replay, v::tpl::CmdInputParams()), 0);
    constexpr double kRate = 500.0;  // deg/s raw yaw rate
    double maxRate = 0.0;
    // The ramp lasts 60 cycles, and the additional maxDelay cycles let the last impulse reach its
    // end.
    for (int n = 0; n < 60 + train.maxDelay(); ++n) {
        // The yaw advances 500 * 0.004 = 2 deg per cycle, 120 deg in total. It reaches the wrap at
        // the fifth cycle and ends at 290 deg, which is passed in as -70.
        const double yaw = wrapped(170.0 + kRate * kTs * std::min(n + 1, 60));
        const auto& r = step(0.0, Vector10(), pose10(400, 0, 300, 0, 0, yaw));
        ASSERT_EQ(r.status, 0);
        EXPECT_LE(std::fabs(r.pos[5]), 180.0 + 1e-9);
        // Differencing the wrapped angles would give a jump of nearly 360 deg in one cycle, about
        // 90000 deg/s. The limit below catches even a single such cycle.
        maxRate = std::max(maxRate, std::fabs(r.vel[5]));
    }
    // A weighted average of the raw motion never turns faster than it.
    EXPECT_LE(maxRate, kRate + 1e-6);
    // The lower limit shows that the yaw really turned. A rate channel stuck at zero would satisfy
    // the upper limit alone.
    EXPECT_GT(maxRate, 0.5 * kRate);
}

}}  // namespace BRIX_UNITY_ID, namespace
