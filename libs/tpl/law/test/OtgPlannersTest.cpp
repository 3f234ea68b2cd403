// Online laws planned from an arbitrary start state (types 2/7, 1 and 3).
// Every planned profile is checked twice: by integrating its jerk pieces
// independently from the real start state, and by running the interpolator
// that the composition uses for its law.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <random>
#include <vector>

#include "AllocCounter.h"
#include "MotionRequests.h"
#include "ProfileIntegrator.h"
#include "tpl/law/OTGAInterp.h"
#include "tpl/law/OTGAInterruptInterp.h"
#include "tpl/law/OTGAPlanner.h"
#include "tpl/law/OTGBInterp.h"
#include "tpl/law/OTGBPlanner.h"
#include "tpl/law/OTGStopInterp.h"
#include "tpl/law/OTGStopPlanner.h"
#include "tpl/law/InterpCompose.h"
#include "tpl/law/PlannerCompose.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using namespace v::tpl;
using tpltest::JerkPiece;
using tpltest::KinState;
using tpltest::Planned;
using tpltest::plan;
using tpltest::request;

constexpr double kCycle = 0.004;

// The plan ended with the given result and no error, and reports the law
// both as the planner's type and as its profile's type.
::testing::AssertionResult plannedAs(Planned const& r, int result, MotionPlannerType type) {
    if (r.result == result && r.error == 0 && r.type == type && r.out.type == type) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "result " << r.result << ", error " << r.error << ", type " << r.type
                                         << ", profile type " << r.out.type;
}

// Pieces of a double-S layout seen from the real start: the first jerk
// phase begins tShift into the virtual profile.
int doubleSPiecesFromStart(const double* P, double j, JerkPiece* pieces) {
    pieces[0] = {P[DS_TJ1] - P[DS_T0], j};
    pieces[1] = {P[DS_TA] - 2 * P[DS_TJ1], 0};
    pieces[2] = {P[DS_TJ1], -j};
    pieces[3] = {P[DS_TV], 0};
    pieces[4] = {P[DS_TJ2], -j};
    pieces[5] = {P[DS_TD] - 2 * P[DS_TJ2], 0};
    pieces[6] = {P[DS_TJ2], j};
    return 7;
}

// Pieces of a type-2 or type-7 result (type 7: a lead of up to three
// pieces, then the double-S part).
int otgaPieces(Planned const& r, JerkPiece* pieces) {
    const double* P = r.out.params;
    if (r.type == OTGA_INTERRUPT) {
        pieces[0] = {P[11], P[12]};
        pieces[1] = {P[13], 0};
        pieces[2] = {P[14], P[15]};
        return 3 + doubleSPiecesFromStart(P, r.interp.jmax, pieces + 3);
    }
    return doubleSPiecesFromStart(P, r.interp.jmax, pieces);
}

double totalDuration(const JerkPiece* pieces, int n) {
    double t = 0;
    for (int i = 0; i < n; ++i) t += pieces[i].duration;
    return t;
}

// Largest |v| and |a| of the integrated profile (sampled finely) and the
// end state.
struct Sweep {
    double vPeak = 0, aPeak = 0;
    KinState end;
};

Sweep sweep(const JerkPiece* pieces, int n, KinState start) {
    Sweep s;
    const double T = totalDuration(pieces, n);
    for (int k = 0; k <= 400; ++k) {
        const KinState x = tpltest::integrateTo(pieces, n, start, T * k / 400.0);
        s.vPeak = std::fmax(s.vPeak, std::fabs(x.v));
        s.aPeak = std::fmax(s.aPeak, std::fabs(x.a));
    }
    s.end = tpltest::integrateTo(pieces, n, start, T);
    return s;
}

// Runs the law's interpolator cycle by cycle against the independent
// integration, checks the jerk between samples and the end state.
template <class Interp>
void runInterpolator(Planned const& r, SingleMotionInput const& in, const JerkPiece* pieces, int n, double tol,
                     double endTol) {
    Interp interp;
    interp.setSingleInterpParam(r.interp, r.out, kCycle, 0);
    const KinState start{in.p0, in.v0, in.a0};
    const double T = totalDuration(pieces, n);
    EXPECT_NEAR(r.out.remain_time, T, 1e-9);
    double jerkBound = 0;
    for (int i = 0; i < n; ++i) jerkBound = std::fmax(jerkBound, std::fabs(pieces[i].jerk));
    double prevA = in.a0;
    SingleInterpOutput s;
    for (int k = 1; k * kCycle < T - 1e-6; ++k) {
        ASSERT_EQ(interp.execute(), 0) << k;
        interp.getSingleInterpOutput(&s);
        const KinState ref = tpltest::integrateTo(pieces, n, start, k * kCycle);
        // Relative: the interpolator sums the phases in another order.
        EXPECT_NEAR(s.position, ref.p, tol * std::fmax(1, std::fabs(ref.p))) << "cycle " << k;
        EXPECT_NEAR(s.velocity, ref.v, tol * std::fmax(1, std::fabs(ref.v))) << "cycle " << k;
        EXPECT_NEAR(s.acceleration, ref.a, tol * std::fmax(1, std::fabs(ref.a))) << "cycle " << k;
        EXPECT_FALSE(s.completed) << "cycle " << k;
        EXPECT_LE(std::fabs(s.acceleration - prevA), jerkBound * kCycle * (1 + 1e-9) + 1e-9) << "cycle " << k;
        prevA = s.acceleration;
    }
    int err = 0;
    EXPECT_EQ(interp.calcInterp(T, &s, &err), 0);
    EXPECT_NEAR(s.position, in.p1, endTol);
    EXPECT_NEAR(s.velocity, in.v1, endTol);
    EXPECT_NEAR(s.acceleration, 0, 1e-9);
    EXPECT_EQ(interp.calcInterp(T + kCycle, &s, &err), 0);
    EXPECT_TRUE(s.completed);
}

// ---------------------------------------------------------------------------
// Law types

TEST(OtgPlannersTest, LawTypesAfterConstruction) {
    OTGAPlanner a;
    OTGBPlanner b;
    OTGStopPlanner s;
    MotionPlannerType t;
    SingleMotionOutput out;
    a.getSinglePlannerType(&t);
    a.getSingleMotionOutput(&out);
    EXPECT_EQ(t, OTGA);
    EXPECT_EQ(out.type, OTGA);
    b.getSinglePlannerType(&t);
    b.getSingleMotionOutput(&out);
    EXPECT_EQ(t, OTGB);
    EXPECT_EQ(out.type, OTGB);
    // The stop profile has the double-S layout and is evaluated as such.
    s.getSinglePlannerType(&t);
    s.getSingleMotionOutput(&out);
    EXPECT_EQ(t, OTG_STOP);
    EXPECT_EQ(out.type, DOUBLE_S);
}

// ---------------------------------------------------------------------------
// Type A

TEST(OtgaPlannerTest, RejectsInputsInCheckOrder) {
    const SingleMotionInput good = request(0, 10, 100, 100, 0, 200, 1000, 10000);
    struct Case {
        const char* name;
        double eps;
        SingleMotionInput in;
        int result;
        int error;
    };
    std::vector<Case> cases;
    SingleMotionInput in = good;
    in.jmax = 1e-8;
    cases.push_back({"tolerance first", 1e-13, in, -1, otga_error::kTolerance});
    cases.push_back({"jerk below tolerance", 1e-7, in, -2, otga_error::kJerkBelowTolerance});
    in = good;
    in.v0 = 200.0011;
    in.a0 = 5000;
    cases.push_back({"start speed before acceleration", 1e-7, in, -3, otga_error::kSpeedAboveLimit});
    in = good;
    in.v1 = -200.0011;
    cases.push_back({"end speed", 1e-7, in, -3, otga_error::kSpeedAboveLimit});
    in = good;
    in.a0 = 1000.0011;
    cases.push_back({"start acceleration", 1e-7, in, -4, otga_error::kAccelerationAboveLimit});
    in.a0 = -1000.0011;
    cases.push_back({"negative start acceleration", 1e-7, in, -4, otga_error::kAccelerationAboveLimit});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OTGAPlanner planner;
        SingleMotionOutput out;
        SingleInterpInput ip;
        int kind = 0;
        EXPECT_EQ(planner.Type4OTG(c.in, c.eps, &kind, &out, &ip), c.result);
        int err = 0;
        planner.getSinglePlannerError(&err);
        EXPECT_EQ(err, c.error);
    }
}

TEST(OtgaPlannerTest, StartAccelerationWithinMarginIsAccepted) {
    OTGAPlanner planner;
    const SingleMotionInput in = request(0, 20, 1000.0005, 400, 0, 300, 1000, 10000);
    const Planned r = plan(planner, in);
    EXPECT_NE(r.error, otga_error::kAccelerationAboveLimit);
    ASSERT_EQ(r.error, 0);
    JerkPiece pieces[10];
    const int n = otgaPieces(r, pieces);
    const Sweep s = sweep(pieces, n, {in.p0, in.v0, in.a0});
    EXPECT_NEAR(s.end.p, in.p1, 1e-6);
    EXPECT_NEAR(s.end.v, in.v1, 1e-6);
}

// Kinds: positive part trapezoid (reaches amax), negative part trapezoid
// (its ramp lasts amax/jmax), cruise at vmax in between.
struct KindCase {
    const char* name;
    SingleMotionInput in;
    int kind;
};

bool posTrap(int k) { return k == 0 || k == 1 || k == 8 || k == 9; }
bool negTrap(int k) { return k == 0 || k == 2 || k == 8 || k == 10; }

TEST(OtgaPlannerTest, EachProfileKindReachesTheTargetWithinTheLimits) {
    const KindCase cases[] = {
        {"cruise from rest", request(0, 0, 0, 1000, 0, 200, 1000, 10000), 8},
        {"cruise from a running ramp", request(0, 80, 1300, 185, 0, 400, 1500, 20000), 8},
        {"cruise, triangular braking", request(0, 20, 400, 314.5, 70, 100, 500, 5000), 9},
        {"cruise, triangular start", request(5, 180, 600, 238.5, 60, 200, 1000, 20000), 10},
        {"cruise, both triangular", request(0, 270, 100, 480, 230, 400, 2000, 5000), 11},
        {"no cruise, triangular braking", request(0, 100, 700, 67, 270, 300, 1000, 20000), 1},
        {"no cruise, triangular start", request(0, 150, 300, 58, 0, 200, 500, 5000), 2},
        {"no cruise, both triangular", request(0, 10, 200, 205.5, 0, 400, 2000, 5000), 3},
        // Between the profiles that just reach amax on both sides (20 mm) and
        // the one that just reaches vmax (300 mm).
        {"no cruise, both trapezoids, from rest", request(0, 0, 0, 250, 0, 400, 500, 5000), 0},
        {"no cruise, both trapezoids, running start", request(0, 80, 400, 93, 0, 400, 500, 10000), 0},
        {"no cruise, both trapezoids, end speed", request(0, 80, 900, 140.5, 150, 400, 1500, 15000), 0},
        // Kind 3 ends where its braking triangle reaches amax (below the
        // start peak's amax); the root lies beyond, in kind 2.
        {"no cruise, triangular start past the end of kind 3", request(0, 50, 800, 80.5, 0, 400, 2000, 15000), 2},
    };
    for (const KindCase& c : cases) {
        SCOPED_TRACE(c.name);
        OTGAPlanner planner;
        const Planned r = plan(planner, c.in);
        ASSERT_TRUE(plannedAs(r, 1, OTGA));
        int kind = -1;
        SingleMotionOutput out;
        SingleInterpInput ip;
        ASSERT_EQ(planner.Type4OTG(c.in, 1e-7, &kind, &out, &ip), 1);
        EXPECT_EQ(kind, c.kind);

        const double* P = r.out.params;
        const double j = c.in.jmax, amax = c.in.amax;
        // The shape matches the kind's definition.
        EXPECT_EQ(std::fabs(P[DS_ALIM_A] - amax) < 1e-6, posTrap(c.kind));
        EXPECT_EQ(std::fabs(P[DS_TJ2] - amax / j) < 1e-9, negTrap(c.kind));
        EXPECT_EQ(P[DS_TV] > 0, c.kind >= 8);
        if (c.kind >= 8) { EXPECT_NEAR(P[DS_VLIM], c.in.vmax, 1e-9); }
        // The real start lies where the virtual ramp reaches a0.
        EXPECT_NEAR(P[DS_T0], c.in.a0 / j, 1e-12);
        EXPECT_EQ(P[DS_ALIM_D], P[DS_ALIM_A]);
        EXPECT_NEAR(r.out.remain_time, P[DS_T] - P[DS_T0], 1e-12);
        EXPECT_EQ(r.interp.jmax, j);
        EXPECT_EQ(r.interp.p1, c.in.p1);
        EXPECT_EQ(r.interp.a0, 0);

        // The virtual start (zero acceleration) passes through the real one.
        const JerkPiece ramp[1] = {{P[DS_T0], j}};
        const KinState atStart = tpltest::integrateTo(ramp, 1, {r.interp.p0, r.interp.v0, 0}, P[DS_T0]);
        EXPECT_NEAR(atStart.p, c.in.p0, 1e-9);
        EXPECT_NEAR(atStart.v, c.in.v0, 1e-9);
        EXPECT_NEAR(atStart.a, c.in.a0, 1e-9);

        JerkPiece pieces[10];
        const int n = otgaPieces(r, pieces);
        for (int i = 0; i < n; ++i) EXPECT_GE(pieces[i].duration, -1e-12) << i;
        const Sweep s = sweep(pieces, n, {c.in.p0, c.in.v0, c.in.a0});
        EXPECT_NEAR(s.end.p, c.in.p1, 1e-7);
        EXPECT_NEAR(s.end.v, c.in.v1, 1e-7);
        EXPECT_NEAR(s.end.a, 0, 1e-7);
        EXPECT_LE(s.vPeak, c.in.vmax + 1e-7);
        EXPECT_LE(s.aPeak, amax + 1e-7);
        runInterpolator<OTGAInterp>(r, c.in, pieces, n, 1e-8, 1e-7);
    }
}

TEST(OtgaPlannerTest, TargetBehindTheStartIsPlannedMirrored) {
    struct Case {
        const char* name;
        SingleMotionInput in;
    };
    const Case cases[] = {
        {"from rest", request(50, 0, 0, -950, 0, 200, 1000, 10000)},
        // Braking with a zero end speed stays with the decision tree.
        {"negative acceleration, zero end speed", request(0, -50, -200, -500, 0, 300, 1000, 10000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OTGAPlanner planner;
        const Planned r = plan(planner, c.in);
        ASSERT_TRUE(plannedAs(r, 1, OTGA));
        const double* P = r.out.params;
        EXPECT_EQ(r.interp.jmax, -c.in.jmax);
        EXPECT_LT(P[DS_VLIM], 0);
        EXPECT_LT(P[DS_ALIM_A], 0);
        EXPECT_LT(P[DS_ALIM_D], 0);
        EXPECT_EQ(P[DS_ALIM_D], P[DS_ALIM_A]);
        EXPECT_EQ(r.interp.p1, c.in.p1);
        JerkPiece pieces[10];
        const int n = otgaPieces(r, pieces);
        const Sweep s = sweep(pieces, n, {c.in.p0, c.in.v0, c.in.a0});
        EXPECT_NEAR(s.end.p, c.in.p1, 1e-7);
        EXPECT_NEAR(s.end.v, c.in.v1, 1e-7);
        EXPECT_NEAR(s.end.a, 0, 1e-7);
        EXPECT_LE(s.vPeak, c.in.vmax + 1e-7);
        EXPECT_LE(s.aPeak, c.in.amax + 1e-7);
        // The mirrored profile runs backwards cycle by cycle to the target.
        runInterpolator<OTGAInterp>(r, c.in, pieces, n, 1e-8, 1e-7);
    }
}

// Requests in both directions whose profiles have every double-S section
// (both parts trapezoids), with and without a start acceleration.
struct DirectionCase {
    const char* name;
    SingleMotionInput in;
};
const DirectionCase kBothDirections[] = {
    {"cruise, forward", request(0, 0, 0, 1000, 0, 200, 1000, 10000)},
    {"cruise, backward", request(50, 0, 0, -950, 0, 200, 1000, 10000)},
    {"no cruise, forward, running start", request(0, 80, 400, 93, 0, 400, 500, 10000)},
    {"no cruise, backward, running start", request(0, -80, -400, -93, 0, 400, 500, 10000)},
    {"no cruise, backward from rest", request(10, 0, 0, -240, 0, 400, 500, 5000)},
};

TEST(OtgaPlannerTest, ReverseLookupFindsTheTimeInEverySection) {
    for (const DirectionCase& c : kBothDirections) {
        SCOPED_TRACE(c.name);
        OTGAPlanner planner;
        const Planned r = plan(planner, c.in);
        ASSERT_EQ(r.result, 1);
        ASSERT_EQ(r.type, OTGA);
        const double* P = r.out.params;
        ASSERT_GT(P[DS_TD] - 2 * P[DS_TJ2], 0.01);  // a braking hold: section 12
        // The profile from its virtual start (zero acceleration), in profile
        // time, integrated independently.
        JerkPiece pieces[7];
        tpltest::doubleSPieces(r.out, r.interp.jmax, pieces);
        const KinState start{r.interp.p0, r.interp.v0, 0};
        OTGAInterp interp;
        interp.setSingleInterpParam(r.interp, r.out, kCycle, 0);
        double begin = 0;
        for (int section = 0; section < 7; ++section) {
            const double d = pieces[section].duration;
            if (d > 1e-9) {
                for (double f : {0.25, 0.5, 0.75}) {
                    const double tau = begin + f * d;
                    const double p = tpltest::integrateTo(pieces, 7, start, tau).p;
                    double t = -1;
                    EXPECT_EQ(interp.calcInvInterp(p, &t), 0) << "section " << section + 7 << " at " << f;
                    EXPECT_NEAR(t, tau, 1e-7) << "section " << section + 7 << " at " << f;
                }
            }
            begin += d;
        }
        // Beyond either end of the profile in its direction.
        const double dir = c.in.p1 > c.in.p0 ? 1 : -1;
        double t = -1;
        EXPECT_EQ(interp.calcInvInterp(c.in.p1 + dir * 0.01, &t), -1);
        EXPECT_EQ(t, 0);
        EXPECT_EQ(interp.calcInvInterp(r.interp.p0 - dir * 0.01, &t), -1);
    }
}

TEST(OtgaPlannerTest, ComposedAxesRunToTheirTargetsInBothDirections) {
    MotionInputParams req;
    req.axis_count = 0;
    for (const DirectionCase& c : kBothDirections) {
        req.input[req.axis_count] = c.in;
        req.planner_type[req.axis_count] = OTGA;
        ++req.axis_count;
    }
    PlannerCompose pc(20);
    pc.setMotionParams(req, kNoLeadAxis, SYN_INDEPENDENT);
    pc.execute();  // the last planner's result; the per-axis codes tell
    MotionOutputParams profiles;
    InterpInputParams inputs;
    pc.getMotionPlannerMotionOutput(&profiles);
    pc.getMotionPlannerInterpOutput(&inputs);
    const auto errors = pc.getMotionPlannerError();
    InterpCompose ic(20);
    ic.setInterpParams(inputs, profiles, kCycle, kNoLeadAxis, SYN_INDEPENDENT);

    const int n = req.axis_count;
    JerkPiece pieces[kMaxAxes][8];
    int count[kMaxAxes];
    double longest = 0;
    for (int i = 0; i < n; ++i) {
        ASSERT_EQ(errors.code[i], 0) << i;
        ASSERT_EQ(profiles.output[i].type, OTGA) << i;
        Planned r;
        r.type = OTGA;
        r.out = profiles.output[i];
        r.interp = inputs.input[i];
        count[i] = otgaPieces(r, pieces[i]);
        longest = std::fmax(longest, totalDuration(pieces[i], count[i]));
    }
    const int cycles = static_cast<int>(std::ceil(longest / kCycle)) + 2;
    InterpOutputParams out;
    for (int k = 1; k <= cycles; ++k) {
        ASSERT_EQ(ic.execute(), 0);
        ic.getMotionPlannerInterpOut(&out);
        for (int i = 0; i < n; ++i) {
            const SingleMotionInput& in = req.input[i];
            const double T = totalDuration(pieces[i], count[i]);
            const SingleInterpOutput& s = out.output[i];
            if (k * kCycle < T - 1e-6) {
                const KinState ref = tpltest::integrateTo(pieces[i], count[i], {in.p0, in.v0, in.a0}, k * kCycle);
                EXPECT_NEAR(s.position, ref.p, 1e-8 * std::fmax(1, std::fabs(ref.p))) << kBothDirections[i].name << k;
                EXPECT_NEAR(s.velocity, ref.v, 1e-8 * std::fmax(1, std::fabs(ref.v))) << kBothDirections[i].name << k;
                EXPECT_FALSE(s.completed) << kBothDirections[i].name << k;
            } else if (k * kCycle > T + 1e-6) {
                EXPECT_TRUE(s.completed) << kBothDirections[i].name << k;
                EXPECT_NEAR(s.position, in.p1, 1e-7) << kBothDirections[i].name << k;
                EXPECT_NEAR(s.velocity, 0, 1e-7) << kBothDirections[i].name << k;
            }
        }
    }
}

TEST(OtgaPlannerTest, BrakingStartWithEndSpeedUsesTheInterruptProfile) {
    OTGAPlanner planner;
    const SingleMotionInput in = request(0, 100, -300, 500, 50, 200, 1000, 10000);
    const Planned r = plan(planner, in);
    ASSERT_TRUE(plannedAs(r, 1, OTGA_INTERRUPT));
    const double* P = r.out.params;
    EXPECT_NEAR(P[11], 0.03, 1e-15);
    EXPECT_EQ(P[12], 10000);
    EXPECT_EQ(P[10], r.out.remain_time);
    EXPECT_EQ(r.interp.a0, -300);
    JerkPiece pieces[10];
    const int n = otgaPieces(r, pieces);
    const Sweep s = sweep(pieces, n, {in.p0, in.v0, in.a0});
    EXPECT_LE(s.vPeak, in.vmax + 1e-7);
    EXPECT_LE(s.aPeak, in.amax + 1e-7);
    runInterpolator<OTGAInterruptInterp>(r, in, pieces, n, 1e-8, 1e-7);

    // Executing again starts as type 2.
    const Planned again = plan(planner, request(0, 0, 0, 1000, 0, 200, 1000, 10000));
    EXPECT_EQ(again.type, OTGA);
}

TEST(OtgaPlannerTest, InterruptBranchStopsWhenTheRampWouldTurnBack) {
    // v0 - a0^2/(2 j) = 5 - 50 < 0: ramping the braking off at the jerk
    // limit turns the axis back, and a steeper ramp would break the limit.
    // The axis comes to rest as fast as it can, then runs a double-S part
    // from rest to the end speed.
    OTGAPlanner planner;
    {
        const SingleMotionInput in = request(0, 5, -1000, 300, 40, 200, 1000, 10000);
        const Planned r = plan(planner, in);
        ASSERT_TRUE(plannedAs(r, 1, OTGA_INTERRUPT));
        // Every lead piece at the jerk limit, none steeper.
        EXPECT_EQ(std::fabs(r.out.params[12]), in.jmax);
        EXPECT_EQ(std::fabs(r.out.params[15]), in.jmax);
        EXPECT_EQ(r.interp.jmax, in.jmax);
        JerkPiece pieces[10];
        const int n = otgaPieces(r, pieces);
        // The lead ends at rest.
        const KinState rest =
            tpltest::integrateTo(pieces, 3, {in.p0, in.v0, in.a0}, pieces[0].duration + pieces[1].duration +
                                                                      pieces[2].duration);
        EXPECT_NEAR(rest.v, 0, 1e-9);
        EXPECT_NEAR(rest.a, 0, 1e-9);
        const Sweep s = sweep(pieces, n, {in.p0, in.v0, in.a0});
        EXPECT_NEAR(s.end.p, in.p1, 1e-7);
        EXPECT_NEAR(s.end.v, in.v1, 1e-7);
        EXPECT_LE(s.vPeak, in.vmax + 1e-7);
        EXPECT_LE(s.aPeak, in.amax + 1e-7);
        runInterpolator<OTGAInterruptInterp>(r, in, pieces, n, 1e-8, 1e-7);
    }
    // 0.1 - 1000^2/(2 * 1000) = -499.9: whatever the axis does, its speed
    // passes -vmax = -200 before the braking is off.
    const Planned fail = plan(planner, request(0, 0.1, -1000, 300, 40, 200, 1000, 1000));
    EXPECT_EQ(fail.result, -6);
    EXPECT_EQ(fail.error, otga_error::kStartBeyondLimits);
}

TEST(OtgaPlannerTest, FallsBackToTheInterruptProfileWhenTheTreeFindsNone) {
    struct Case {
        const char* name;
        SingleMotionInput in;
        int result;
    };
    const Case cases[] = {
        // A negative start acceleration sets the direction: planned
        // backwards, no profile reaches a target ahead.
        {"tree failure, braking start", request(0, 25, -30, 1200, 0, 250, 800, 5000), -10},
        {"tree failure, short braking start", request(0, 20, -80, 300, 0, 150, 1500, 20000), -10},
        {"no parameter in the interval", request(0, 145, -23, 15, 0, 190, 1150, 15000), -11},
        // The same requests mirrored: the double-S part after the ramp runs
        // backwards.
        {"mirrored tree failure", request(0, -25, 30, -1200, 0, 250, 800, 5000), -10},
        {"mirrored short tree failure", request(0, -20, 80, -300, 0, 150, 1500, 20000), -10},
        {"mirrored, no parameter in the interval", request(0, -145, 23, -15, 0, 190, 1150, 15000), -11},
        // Moving backwards and speeding up: the problem is mirrored, the
        // tree finds no profile, the fallback brakes backwards.
        {"backward tree failure, accelerating start", request(0, -120, -1000, -30, 0, 200, 1800, 20000), -10},
        {"backward tree failure, off the origin", request(10, -100, -350, -15, 0, 260, 1200, 12000), -10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OTGAPlanner planner;
        const Planned r = plan(planner, c.in);
        ASSERT_TRUE(plannedAs(r, c.result, OTGA_INTERRUPT));
        EXPECT_NEAR(r.out.params[11], std::fabs(c.in.a0 / c.in.jmax), 1e-15);
        // The jerk that brings the start acceleration back to zero.
        if (c.in.a0 != 0) { EXPECT_EQ(r.out.params[12], c.in.a0 > 0 ? -c.in.jmax : c.in.jmax); }
        // The double-S part is handed over in the direction of the target,
        // mirrored like the tree's results when that is backwards.
        const double dir = c.in.p1 > c.in.p0 ? 1 : -1;
        EXPECT_EQ(r.interp.jmax, dir * c.in.jmax);
        EXPECT_GT(dir * r.out.params[DS_VLIM], 0);
        EXPECT_EQ(r.interp.p0, c.in.p0);
        EXPECT_EQ(r.interp.p1, c.in.p1);
        EXPECT_EQ(r.interp.v0, c.in.v0);
        EXPECT_EQ(r.interp.a0, c.in.a0);
        JerkPiece pieces[10];
        const int n = otgaPieces(r, pieces);
        const Sweep s = sweep(pieces, n, {c.in.p0, c.in.v0, c.in.a0});
        EXPECT_NEAR(s.end.p, c.in.p1, 1e-7);
        EXPECT_NEAR(s.end.v, c.in.v1, 1e-7);
        EXPECT_LE(s.vPeak, c.in.vmax + 1e-7);
        EXPECT_LE(s.aPeak, c.in.amax + 1e-7);
        runInterpolator<OTGAInterruptInterp>(r, c.in, pieces, n, 1e-8, 1e-7);
    }
}

TEST(OtgaPlannerTest, RampPassingTheTargetStopsAndComesBack) {
    // Ramping a0 = 1300 to zero at j = 15000 takes 1300/15000 s and moves
    // 1300 t^2/2 - 15000 t^3/6 = 3.26 > 3: the axis overshoots whatever it
    // does, so it stops and comes back to the target at rest.
    OTGAPlanner planner;
    const SingleMotionInput in = request(0, 0, 1300, 3, 0, 400, 1500, 15000);
    const Planned r = plan(planner, in);
    ASSERT_EQ(r.error, 0);
    EXPECT_EQ(r.type, OTGA_INTERRUPT);
    EXPECT_EQ(r.interp.jmax, -in.jmax);  // the double-S part runs backwards
    JerkPiece pieces[10];
    const int n = otgaPieces(r, pieces);
    const Sweep s = sweep(pieces, n, {in.p0, in.v0, in.a0});
    EXPECT_NEAR(s.end.p, in.p1, 1e-7);
    EXPECT_NEAR(s.end.v, 0, 1e-7);
    EXPECT_LE(s.vPeak, in.vmax + 1e-7);
    EXPECT_LE(s.aPeak, in.amax + 1e-7);
    runInterpolator<OTGAInterruptInterp>(r, in, pieces, n, 1e-8, 1e-7);
}

TEST(OtgaPlannerTest, StopEndingOnTheTargetLeavesNoDoubleSPart) {
    // Braking from v0 = 50, a0 = -200 at j = 5000, amax = 500: the peak b =
    // min(amax, sqrt(j v0 + a0^2/2)) = 500 is reached after 300/5000 s, held
    // (50 + 4 - 50)/500 s and ramped back in 0.1 s; the axis comes to rest
    // at 1 + 2.46 + 0.216 + 0.8333... (section by section). With the target
    // right there the fallback is the stop alone. The same planner first
    // plans a fallback with a double-S part, so that nothing of it remains.
    OTGAPlanner planner;
    const Planned before = plan(planner, request(0, 0, 1300, 3, 0, 400, 1500, 15000));
    ASSERT_EQ(before.error, 0);
    ASSERT_EQ(before.type, OTGA_INTERRUPT);
    ASSERT_GT(before.out.params[DS_T], 0);

    const Planned r = plan(planner, request(1, 50, -200, 1 + 2.46 + 0.216 + 2.5 / 3, 0, 100, 500, 5000));
    ASSERT_EQ(r.error, 0);
    EXPECT_EQ(r.type, OTGA_INTERRUPT);
    const double* P = r.out.params;
    for (int i = DS_T0; i <= DS_ALIM_D; ++i) EXPECT_EQ(P[i], 0.0) << "entry " << i;
    EXPECT_NEAR(P[OTGA_LEAD_T], 0.06, 1e-12);
    EXPECT_EQ(P[OTGA_LEAD_J], -5000);
    EXPECT_NEAR(P[OTGA_HOLD_T], 0.008, 1e-12);
    EXPECT_NEAR(P[OTGA_RETURN_T], 0.1, 1e-12);
    EXPECT_EQ(P[OTGA_RETURN_J], 5000);
    EXPECT_NEAR(P[OTGA_TOTAL], 0.168, 1e-12);
    EXPECT_NEAR(r.out.remain_time, 0.168, 1e-12);
    for (int i = OTGA_RETURN_J + 1; i < kProfileEntries; ++i) EXPECT_EQ(P[i], 0.0) << "entry " << i;
}

TEST(OtgaPlannerTest, RandomRequestsEndAtTheTargetWithinTheLimits) {
    // The same requests forwards and mirrored (target behind the start).
    for (const double dir : {1.0, -1.0}) {
        SCOPED_TRACE(dir);
        std::mt19937 rng(7);
        std::uniform_real_distribution<double> u(0, 1);
        int typeA = 0, typeInterrupt = 0;
        for (int i = 0; i < 400; ++i) {
            const double vmax = 100 + 400 * u(rng), amax = 200 + 1800 * u(rng), jmax = 1000 + 20000 * u(rng);
            const double v0 = u(rng) * vmax, a0 = (2 * u(rng) - 1) * amax, p1 = 2000 * u(rng) * u(rng);
            const double v1 = u(rng) < 0.5 ? 0 : u(rng) * vmax;
            const SingleMotionInput in = request(0, dir * v0, dir * a0, dir * p1, dir * v1, vmax, amax, jmax);
            OTGAPlanner planner;
            const Planned r = plan(planner, in);
            if (r.error != 0) continue;
            SCOPED_TRACE(::testing::Message() << "case " << i << " p1 " << in.p1 << " v0 " << in.v0 << " a0 "
                                              << in.a0 << " v1 " << in.v1);
            JerkPiece pieces[10];
            const int n = otgaPieces(r, pieces);
            (r.type == OTGA ? typeA : typeInterrupt)++;
            const Sweep s = sweep(pieces, n, {in.p0, in.v0, in.a0});
            EXPECT_NEAR(s.end.p, in.p1, 1e-6);
            EXPECT_NEAR(s.end.v, in.v1, 1e-6);
            EXPECT_LE(s.vPeak, vmax + 1e-6);
            EXPECT_LE(s.aPeak, amax + 1e-6);
        }
        EXPECT_GT(typeA, 100);
        EXPECT_GT(typeInterrupt, 50);
    }
}

TEST(OtgaPlannerTest, ResultOfARejectedTurnBackFollowsTheTreeAndTheSearch) {
    // A start speed against the direction the tree plans in gives no law-2
    // profile, whatever the tree and its search find; the fallback's result
    // still says which step gave up: -11 when the parameter lies below its
    // interval (or the search finds no root), else -10. The expected result
    // is spelled out from the planner's own steps, the search run in full.
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(0, 1);
    const double eps = 1e-7;
    int checked = 0, belowInterval = 0;
    for (int i = 0; i < 3000; ++i) {
        const double vmax = 30 + 150 * u(rng), amax = 100 + 900 * u(rng), jmax = 1000 + 19000 * u(rng);
        const double w = u(rng);
        const double d = (u(rng) < 0.5 ? -1 : 1) * std::max(0.01, 360 * w * w);
        const double v0 = vmax * (2 * u(rng) - 1), a0 = amax * (2 * u(rng) - 1);
        if (std::fabs(v0 + a0 * std::fabs(a0) / (2 * jmax)) > vmax) continue;
        double a = a0;
        int dir = OTGAPlanner::sgn4otg(0, d, v0, 0, a, amax, jmax, eps);
        if (dir == 0) dir = -1, a = 0;
        const double s = dir < 0 ? -1 : 1;
        if (s * v0 >= -1e-9) continue;
        OTGAPlanner steps;
        int kind = 0, mode = -1;
        double param = 0;
        const int tree = steps.DTree4pos(0, s * d, s * v0, 0, vmax, s * a, amax, jmax, eps, kind, mode, param);
        int expected = -10;
        if (tree >= 0 && mode >= 0) {
            if (mode == 1) {
                if (param < 0) expected = -11;
            } else if (kind < 8) {
                double lo = 0, hi = 0;
                OTGAPlanner::pLimList(s * v0, 0, vmax, s * a, amax, jmax, kind, lo, hi);
                bool outside = false;
                if (mode == 2) {
                    if (param > 0 && param < hi + eps) hi = param;
                    else if (param > lo - eps && param < 0) lo = param;
                    else outside = true;
                }
                if (outside || steps.abkSearch(lo, hi, eps, 0, s * d, s * v0, 0, s * a, amax, jmax, kind) < lo)
                    expected = -11;
            }
        }
        OTGAPlanner planner;
        const Planned r = plan(planner, request(5, v0, a0, 5 + d, 0, vmax, amax, jmax));
        if (r.error != 0) continue;
        ++checked;
        belowInterval += expected == -11;
        EXPECT_EQ(r.result, expected) << "case " << i << " d " << d << " v0 " << v0 << " a0 " << a0;
        EXPECT_EQ(r.type, OTGA_INTERRUPT);
    }
    EXPECT_GT(checked, 500);
    EXPECT_GT(belowInterval, 0);
}

TEST(OtgaPlannerTest, DirectionOfTheMotion) {
    const double amax = 1000, jmax = 10000;
    // Distance a double-S change 0 -> 50 needs: sqrt(50/j) < amax/j, so
    // sqrt(50/j) (v0 + v1).
    const double tri = std::sqrt(50 / jmax) * 50;
    // 0 -> 150: trapezoid, (dv/amax + amax/j)(v0 + v1)/2.
    const double trap = (150 / amax + amax / jmax) * 150 / 2;
    struct Case {
        double d, v0, v1, a0, amax, jmax;
        int dir;
    };
    const Case cases[] = {
        {100, 0, 0, 0, 0, jmax, -2},   {100, 0, 0, 0, amax, 0, -2},  {-100, 0, 0, 5, amax, jmax, 1},
        {100, 0, 0, -5, amax, jmax, -1}, {tri, 0, 50, 0, amax, jmax, 1}, {tri - 1e-6, 0, 50, 0, amax, jmax, 0},
        {trap, 150, 0, 0, amax, jmax, 1}, {trap - 1e-6, 150, 0, 0, amax, jmax, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OTGAPlanner::sgn4otg(0, c.d, c.v0, c.v1, c.a0, c.amax, c.jmax, 1e-7), c.dir)
            << c.d << " " << c.v0 << " " << c.v1 << " " << c.a0;
    }
}

TEST(OtgaPlannerTest, PositionErrorOfTheFourKinds) {
    // Expected: the seven phases of each kind (jerk +j, 0, -j, 0, -j, 0, +j
    // from the start state) integrated exactly, phase by phase, by an
    // independent script; the holds follow from the velocity balance and a
    // kind-3 braking triangle sheds what the positive part gained over v1
    // (nothing when that is negative).
    struct Case {
        int kind;
        double x, d, v0, v1, a0, amax, jmax, error;
    };
    const Case cases[] = {
        {0, 0.05, 120, 80, 0, 200, 600, 6000, -60.694444444444436},
        {0, 0.0, 10, 0, 0, 180, 1000, 20000, -5.136561949999999},
        {1, -300, 40, 10, -20, 150, 800, 5000, -41.1500390625},
        {1, -50, 5, 0, 0, 100, 300, 12000, -4.999638310185185},
        {2, 250, 20, 30, 0, 200, 500, 4000, -13.042317708333332},
        {2, 480, 58, 150, 0, 300, 500, 5000, 9.208606399999994},
        {3, 200, 4, 10, 0, 100, 800, 9000, -3.0428702820062647},
        {3, 100, 2, 0, 90, 50, 400, 2000, -1.8020833333333333},
    };
    OTGAPlanner planner;
    for (const Case& c : cases) {
        // The distance enters as p1 - p0 only.
        for (double p0 : {0.0, -35.5}) {
            EXPECT_NEAR(planner.pFunList(c.x, p0, p0 + c.d, c.v0, c.v1, c.a0, c.amax, c.jmax, c.kind), c.error,
                        1e-9 * (1 + std::fabs(c.d)))
                << "kind " << c.kind << " x " << c.x << " p0 " << p0;
        }
    }
}

TEST(OtgaPlannerTest, CruiseKindsTakeTheLengthTheOtherPhasesLeave) {
    // Expected: the seven phases integrated exactly (rational arithmetic)
    // by an independent script, the cruise set to (d - the rest's
    // displacement) / vCruise; the double-S view as the law defines it
    // (v0 the velocity after the first ramp less a full ramp down from its
    // peak, dist = d + v0 tShift + j tShift^3 / 6).
    struct Case {
        int kind;
        double d, v0, v1, a0, amax, jmax, vCruise;
        double Tj1, Ta, Tv, Tj2, Td, T, vlim, alimA, alimD, v0virtual, tShift, dist;
    };
    const Case cases[] = {
        // Trapezoids: ramps 0.06 (a0 200 -> 500), holds 0.008 and 0.02.
        {8, 100, 10, 0, 200, 500, 5000, 60, 0.1, 0.208, 1.4471555555555555, 0.1, 0.22, 1.8751555555555555, 60, 500,
         -500, 6, 0.04, 100.29333333333334},
        // Triangles: peaks 300 = sqrt((27 - 10) 5000 + 100^2/2) and 200 =
        // sqrt((27 - 19) 5000); the cruise lasts 3464/2025 s.
        {11, 50, 10, 19, 100, 500, 5000, 27, 0.06, 0.12, 3464.0 / 2025, 0.04, 0.08, 0.12 + 0.08 + 3464.0 / 2025, 27,
         300, -200, 9, 0.02, 3764.0 / 75},
    };
    for (const Case& c : cases) {
        OTGAPlanner planner;
        OTGAPlanner::OTGCalInput in;
        in.p0 = 0;
        in.p1 = c.d;
        in.v0 = c.v0;
        in.v1 = c.v1;
        in.a0 = c.a0;
        in.amax = c.amax;
        in.jmax = c.jmax;
        in.vCruise = c.vCruise;
        OTGAPlanner::OTGCalOutput out;
        const double r = c.kind == 8 ? planner.ds4PosTrapZeroNegTrap(in, out) : planner.ds4PosTriZeroNegTri(in, out);
        EXPECT_EQ(r, 0.0) << "kind " << c.kind;
        EXPECT_EQ(out.error, 0) << "kind " << c.kind;
        EXPECT_NEAR(out.posError, 0, 1e-9) << "kind " << c.kind;
        const double got[] = {out.Tj1, out.Ta, out.Tv, out.Tj2, out.Td, out.T,
                              out.vlim, out.alimA, out.alimD, out.v0, out.tShift, out.dist};
        const double want[] = {c.Tj1,  c.Ta,    c.Tv,    c.Tj2,       c.Td,     c.T,
                               c.vlim, c.alimA, c.alimD, c.v0virtual, c.tShift, c.dist};
        for (std::size_t i = 0; i < sizeof got / sizeof got[0]; ++i)
            EXPECT_NEAR(got[i], want[i], 1e-9 * (1 + std::fabs(want[i]))) << "kind " << c.kind << " field " << i;
    }
}

TEST(OtgaPlannerTest, BracketSearch) {
    OTGAPlanner planner;
    // Kind 2 (triangular start, trapezoidal braking) of a plannable request.
    const double d = 58, v0 = 150, v1 = 0, a0 = 300, amax = 500, jmax = 5000, vmax = 200;
    double lo = 0, hi = 0;
    ASSERT_EQ(OTGAPlanner::pLimList(v0, v1, vmax, a0, amax, jmax, 2, lo, hi), 1);
    const auto f = [&](double x) { return planner.pFunList(x, 0, d, v0, v1, a0, amax, jmax, 2); };
    ASSERT_LT(f(lo), 0);
    ASSERT_GT(f(hi), 0);
    const double root = planner.abkSearch(lo, hi, 1e-7, 0, d, v0, v1, a0, amax, jmax, 2);
    EXPECT_GT(root, lo);
    EXPECT_LT(root, hi);
    EXPECT_NEAR(f(root), 0, 1e-9);
    // An interval ending at the root: the root is the answer, however large
    // the error at the other end.
    EXPECT_NEAR(planner.abkSearch(lo, root, 1e-7, 0, d, v0, v1, a0, amax, jmax, 2), root, 1e-12);
    EXPECT_EQ(planner.abkSearch(hi, lo, 1e-7, 0, d, v0, v1, a0, amax, jmax, 2), -1);
    EXPECT_EQ(planner.abkSearch(lo, hi, -1, 0, d, v0, v1, a0, amax, jmax, 2), -1);
    EXPECT_EQ(planner.abkSearch(root + 1, hi, 1e-7, 0, d, v0, v1, a0, amax, jmax, 2), -2);
    EXPECT_EQ(planner.pFunList(1, 0, d, v0, v1, a0, amax, jmax, 8), -10);
    SingleMotionOutput out;
    double e, dist, vv0, vv1;
    bool failed;
    EXPECT_EQ(planner.pRltList(1, 0, d, v0, v1, a0, amax, jmax, 5, 1, e, dist, vv0, vv1, out, failed), -10);
    EXPECT_EQ(planner.pRltList(1, 0, d, v0, v1, a0, 0, 0, 2, 1, e, dist, vv0, vv1, out, failed), -1);
}

// Heap allocations of this thread while one planner plans every request.
template <class Planner, std::size_t N>
std::size_t planningAllocations(const SingleMotionInput (&cases)[N]) {
    Planner planner;
    brix::test::ThreadAllocScope scope;
    for (const auto& in : cases) {
        planner.reset();
        planner.setSingleMotionParam(in, 0);
        planner.execute();
    }
    return scope.count();
}

TEST(OtgaPlannerTest, PlanningDoesNotAllocate) {
    const SingleMotionInput cases[] = {
        request(0, 0, 0, 1000, 0, 200, 1000, 10000), request(0, 150, 300, 58, 0, 200, 500, 5000),
        request(0, 100, -300, 500, 50, 200, 1000, 10000), request(0, 50, 800, 80.5, 0, 400, 2000, 15000),
        request(0, 0, 1300, 3, 0, 400, 1500, 15000), request(0, 0, 0, 100, 0, 200, 1000, 0)};
    EXPECT_EQ(planningAllocations<OTGAPlanner>(cases), 0u);
}

// ---------------------------------------------------------------------------
// Type B

class OpenOtgb : public OTGBPlanner {
public:
    void limits(double a, double v) {
        aLimit = a;
        vLimit = v;
    }
    double accLimit() const { return aLimit; }
    int velocityCase() const { return veloCase; }
};

// Pieces of a type-B result: the pre-phases, then the double-S part from
// the state they leave.
int otgbPieces(Planned const& r, JerkPiece* pieces) {
    const double* P = r.out.params;
    int n = 0;
    for (int k = 0; k < 4; ++k) pieces[n++] = {P[2 * k], P[2 * k + 1]};
    return n + doubleSPiecesFromStart(P + 18, r.interp.jmax, pieces + n);
}

TEST(OtgbPlannerTest, RejectsNonPositiveLimits) {
    OTGBPlanner planner;
    EXPECT_EQ(plan(planner, request(0, 0, 0, 100, 0, 100, 0, 0)).error, otgb_error::kAccelerationLimit);
    const Planned r = plan(planner, request(0, 0, 0, 100, 0, 100, 1000, 0));
    EXPECT_EQ(r.result, otgb_error::kJerkLimit);
    EXPECT_EQ(r.error, otgb_error::kJerkLimit);
}

TEST(OtgbPlannerTest, InterpolationInputTakesTheStartAndTargetButNotTheEndAcceleration) {
    OTGBPlanner planner;
    const SingleMotionInput in = request(10, 50, 300, 400, 0, 200, 1000, 10000, 0, 7);
    const Planned r = plan(planner, in);
    ASSERT_TRUE(plannedAs(r, 0, OTGB));
    EXPECT_EQ(r.interp.p0, in.p0);
    EXPECT_EQ(r.interp.p1, in.p1);
    EXPECT_EQ(r.interp.v0, in.v0);
    EXPECT_EQ(r.interp.v1, in.v1);
    EXPECT_EQ(r.interp.a0, in.a0);
    EXPECT_EQ(r.interp.jmax, in.jmax);
    // The law's interpolator never reads the end acceleration: the entry
    // keeps the value the reset left.
    EXPECT_EQ(r.interp.a1, 0);
}

TEST(OtgbPlannerTest, VelocityPhaseCases) {
    // A = 1000, V = 200, j = 10000: A^2/j = 100.
    struct Case {
        double v, a;
        int veloCase;
        double endSpeed;
    };
    const Case cases[] = {
        {50, 300, 6, 50 + 300.0 * 300 / 20000}, {250, 0, 4, 200},   {350, 200, 5, 200},
        {-50, 300, 3, -50 + 300.0 * 300 / 20000}, {-350, 100, 2, -200}, {-250, 100, 1, -200},
    };
    const double j = 10000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.veloCase);
        OpenOtgb planner;
        planner.limits(1000, 200);
        SingleMotionOutput out;
        EXPECT_EQ(planner.calculateParamsVelo(c.v, c.a, j, &out), 0);
        EXPECT_EQ(planner.velocityCase(), c.veloCase);
        EXPECT_EQ(out.params[17], c.veloCase);
        JerkPiece pieces[3];
        double aPeak = std::fabs(c.a);
        KinState s{0, c.v, c.a};
        for (int k = 0; k < 3; ++k) {
            pieces[k] = {out.params[2 + 2 * k], out.params[3 + 2 * k]};
            EXPECT_GE(pieces[k].duration, 0) << k;
            s = tpltest::advance(s, pieces[k].jerk, pieces[k].duration);
            aPeak = std::fmax(aPeak, std::fabs(s.a));
        }
        EXPECT_NEAR(s.a, 0, 1e-9);
        EXPECT_NEAR(s.v, c.endSpeed, 1e-9);
        EXPECT_LE(aPeak, 1000 + 1e-9);
        // Triangular phases lower the acceleration limit to their peak.
        if (c.veloCase == 4 || c.veloCase == 1) {
            EXPECT_LT(planner.accLimit(), 1000);
            EXPECT_NEAR(planner.accLimit(), aPeak, 1e-9);
        } else {
            EXPECT_EQ(planner.accLimit(), 1000);
        }
    }
}

TEST(OtgbPlannerTest, NextStateAppliesThePhasesWithPositiveDuration) {
    SingleMotionOutput prof;
    const double entries[8] = {0.1, -1000, 0.0, 5000, -0.1, 7000, 0.05, 2000};
    for (int i = 0; i < 8; ++i) prof.params[i] = entries[i];
    double p, v, a;
    OTGBPlanner::calculateNextState(prof, 1.0, 20.0, 300.0, p, v, a);
    KinState s = tpltest::advance({1.0, 20.0, 300.0}, -1000, 0.1);
    s = tpltest::advance(s, 2000, 0.05);
    EXPECT_NEAR(p, s.p, 1e-12);
    EXPECT_NEAR(v, s.v, 1e-12);
    EXPECT_NEAR(a, s.a, 1e-12);
}

TEST(OtgbPlannerTest, OutOfLimitStartsReachTheTarget) {
    struct Case {
        const char* name;
        SingleMotionInput in;
        int veloCase;
        double jmaxUsed;
    };
    const Case cases[] = {
        // Mirrored: the ramp takes 2 amax / j at positive jerk.
        {"braking twice amax", request(0, 300, -2000, 500, 0, 200, 1000, 10000), 0, 10000},
        {"too fast, long slow-down", request(0, 350, 0, 600, 0, 200, 1000, 10000), 5, 10000},
        {"too fast, short slow-down", request(0, 250, 0, 600, 20, 200, 1000, 10000), 4, 10000},
        {"within the limits, moving", request(10, 50, 300, 400, 0, 200, 1000, 10000), 6, 10000},
        {"within the limits, from rest", request(0, 0, 300, 400, 0, 200, 1000, 10000), 3, 10000},
        {"acceleration carries past vmax", request(0, 160, 1000, 800, 0, 200, 1000, 10000), 4, 10000},
        // The double-S part fails at first; the retry uses 5 j.
        {"retried with a steeper jerk", request(0, 440, 3400, 170, 0, 300, 2000, 15000), -1, 75000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OTGBPlanner planner;
        const Planned r = plan(planner, c.in);
        ASSERT_TRUE(plannedAs(r, 0, OTGB));
        EXPECT_EQ(r.interp.jmax, c.jmaxUsed);
        const double* P = r.out.params;
        if (c.veloCase >= 0) { EXPECT_EQ(P[17], c.veloCase); }
        if (c.in.a0 < -c.in.amax) {
            EXPECT_NEAR(P[0], 2 * c.in.amax / c.in.jmax, 1e-12);
            EXPECT_EQ(P[1], c.in.jmax);
        }
        EXPECT_NEAR(P[8], P[0] + P[2] + P[4] + P[6], 1e-12);
        EXPECT_NEAR(P[28], P[8] + P[24] - P[18], 1e-12);
        EXPECT_EQ(r.out.remain_time, P[28]);
        EXPECT_EQ(P[29], c.in.p1);
        EXPECT_EQ(P[14], c.in.vmax);
        EXPECT_EQ(P[16], -P[15]);

        JerkPiece pieces[11];
        const int n = otgbPieces(r, pieces);
        const KinState start{c.in.p0, c.in.v0, c.in.a0};
        // After the pre-phases the axis is within its limits.
        const KinState pre = tpltest::integrateTo(pieces, 4, start, P[8]);
        EXPECT_LE(std::fabs(pre.v), c.in.vmax + 0.001);
        EXPECT_LE(std::fabs(pre.a), 0.001);
        EXPECT_NEAR(P[13], pre.p, 0.001);
        const Sweep s = sweep(pieces, n, start);
        EXPECT_NEAR(s.end.p, c.in.p1, 2e-3);
        EXPECT_NEAR(s.end.v, c.in.v1, 1e-6);
        runInterpolator<OTGBInterp>(r, c.in, pieces, n, 1e-8, 2e-3);
    }
}

TEST(OtgbPlannerTest, PhasesPassingTheTarget) {
    // Slowing down from 1.5 vmax needs more than 1 mm whatever the jerk.
    OTGBPlanner planner;
    Planned r = plan(planner, request(0, 300, 0, 1, 0, 200, 1000, 10000));
    EXPECT_EQ(r.result, otgb_error::kVelocityPhasePassesTarget);
    for (int i = 18; i < 28; ++i) EXPECT_EQ(r.out.params[i], 0) << i;
    EXPECT_EQ(r.out.params[15], 1000);

    r = plan(planner, request(0, 530, 3600, 15, 10, 400, 1500, 5000));
    EXPECT_EQ(r.result, otgb_error::kPhasesPassTarget);

    // The acceleration ramp alone passes the target: it is re-timed to end
    // exactly there, at zero acceleration.
    const SingleMotionInput in = request(0, 100, 3000, 0.001, 0, 200, 1000, 10000);
    r = plan(planner, in);
    EXPECT_EQ(r.result, otgb_error::kRampPassesTarget);
    EXPECT_EQ(r.error, otgb_error::kRampPassesTarget);
    const double* P = r.out.params;
    EXPECT_LT(P[1], 0);
    EXPECT_EQ(P[8], P[0]);
    EXPECT_EQ(P[28], P[0]);
    EXPECT_EQ(P[13], in.p1);
    EXPECT_EQ(P[29], in.p1);
    const JerkPiece ramp[1] = {{P[0], P[1]}};
    const KinState end = tpltest::integrateTo(ramp, 1, {0, 100, 3000}, P[0]);
    EXPECT_NEAR(end.p, in.p1, 1e-12);
    EXPECT_NEAR(end.a, 0, 1e-9);
    EXPECT_EQ(r.interp.jmax, 10000 * 3125.0);

    // With the target at the start there is no ramp to re-time: the planned
    // ramp stays, finite.
    r = plan(planner, request(0, 100, 3000, 0, 0, 200, 1000, 10000));
    EXPECT_EQ(r.result, otgb_error::kRampPassesTarget);
    EXPECT_TRUE(std::isfinite(r.out.params[0]));
    EXPECT_TRUE(std::isfinite(r.out.params[1]));
    EXPECT_NEAR(r.out.params[0] * -r.out.params[1], 3000, 1e-6);
}

TEST(OtgbPlannerTest, PlanningDoesNotAllocate) {
    const SingleMotionInput cases[] = {request(0, 300, -2000, 500, 0, 200, 1000, 10000),
                                       request(0, 440, 3400, 170, 0, 300, 2000, 15000),
                                       request(0, 100, 3000, 0.001, 0, 200, 1000, 10000)};
    EXPECT_EQ(planningAllocations<OTGBPlanner>(cases), 0u);
}

// ---------------------------------------------------------------------------
// Stop

TEST(OtgStopPlannerTest, StopsFromTheCurrentStateAsADoubleSProfile) {
    struct Case {
        const char* name;
        SingleMotionInput in;
    };
    const Case cases[] = {
        {"accelerating", request(5, 100, 200, 1000, 0, 200, 1000, 10000)},
        {"braking", request(5, 100, -300, 1000, 0, 200, 1000, 10000)},
        {"trapezoidal braking", request(0, 180, 0, 1000, 0, 200, 1000, 10000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OTGStopPlanner planner;
        const Planned r = plan(planner, c.in);
        ASSERT_EQ(r.result, 0);
        EXPECT_EQ(r.type, OTG_STOP);
        EXPECT_EQ(r.out.type, DOUBLE_S);
        // Scale 1: the profile starts exactly at the current state.
        SingleMotionOutput direct;
        SingleInterpInput directIn;
        ASSERT_EQ(AbstractPlanner::type4SStopOTG(c.in, 1.0, &direct, &directIn), 0);
        for (int i = 0; i < 10; ++i) EXPECT_EQ(r.out.params[i], direct.params[i]) << i;
        JerkPiece pieces[7];
        const double* P = r.out.params;
        const double j = r.interp.jmax;
        if (c.in.a0 < 0) {
            // The virtual start lies on the braking ramp.
            pieces[0] = {P[DS_TJ2] - P[DS_T0], -j};
            pieces[1] = {P[DS_TD] - 2 * P[DS_TJ2], 0};
            pieces[2] = {P[DS_TJ2], j};
            runInterpolator<OTGStopInterp>(r, {c.in.p0, c.in.v0, c.in.a0, r.interp.p1, 0}, pieces, 3, 1e-8, 1e-9);
        } else {
            const int n = doubleSPiecesFromStart(P, j, pieces);
            SingleMotionInput target = c.in;
            target.p1 = r.interp.p1;
            runInterpolator<OTGStopInterp>(r, target, pieces, n, 1e-8, 1e-9);
        }
    }
}

TEST(OtgStopPlannerTest, ResetClearsTheErrorOnly) {
    OTGStopPlanner planner;
    planner.setSingleMotionParam(request(100, 50, 0, 0, 0, 200, 1000, 10000), 0);
    EXPECT_EQ(planner.execute(), motion_law_error::kInvalidInput);
    int err = 0;
    planner.getSinglePlannerError(&err);
    EXPECT_EQ(err, motion_law_error::kInvalidInput);
    planner.reset();
    planner.getSinglePlannerError(&err);
    EXPECT_EQ(err, 0);
    // The request is kept: planning again fails the same way.
    EXPECT_EQ(planner.execute(), motion_law_error::kInvalidInput);
    brix::test::ThreadAllocScope scope;
    planner.setSingleMotionParam(request(5, 100, 200, 1000, 0, 200, 1000, 10000), 0);
    EXPECT_EQ(planner.execute(), 0);
    EXPECT_EQ(scope.count(), 0u);
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
