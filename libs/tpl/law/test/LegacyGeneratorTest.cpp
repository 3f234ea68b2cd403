// Legacy one-axis generator: law choice, the double-S law and its
// evaluation, the stop profile and the reachable-velocity variants.
#include <gtest/gtest.h>

#include <cmath>

#include <random>

#include "AllocCounter.h"
#include "ProfileIntegrator.h"
#include "RowName.h"
#include "tpl/law/AbstractPlanner.h"
#include "tpl/law/DoubleS.h"
#include "tpl/law/MotionBase.h"

namespace {

using v::tpl::DoubleS;
using v::tpl::MotionBase;
using v::tpl::StopOTGInputs;
using v::tpl::StopOTGOutputs;

// vmax 100, amax 500, jmax 5000: ramps of 0.1 s gaining 25 each.
void setMove(MotionBase& g, double p0, double p1, double v0, double v1, double a0, double T) {
    // Only the request in g.params.motion is written here. Status, profile and params.mode keep
    // whatever an earlier call left, so a test that reuses one object or presets a field sees
    // exactly what the next planning call changes.
    g.params.motion.p0 = p0;
    g.params.motion.p1 = p1;
    g.params.motion.v0 = v0;
    g.params.motion.v1 = v1;
    g.params.motion.a0 = a0;
    g.params.motion.T = T;
    g.params.motion.vmax = 100;
    g.params.motion.amax = 500;
    g.params.motion.jmax = 5000;
    g.params.motion.cycle = 0.004;
}

// One start acceleration and duration with the three selector values expected after excute(). The
// value 77 in a row means that the selector must come back unwritten.
struct ChoiceRow {
    const char* name;
    double a0, T;
    int profileKind, lawChoice, algorithm;
};

class LegacyLawChoice : public ::testing::TestWithParam<ChoiceRow> {};

TEST_P(LegacyLawChoice, PicksTheLawFromAccelerationAndDuration) {
    const ChoiceRow& r = GetParam();
    MotionBase g;
    setMove(g, 0, 100, 0, 0, r.a0, r.T);
    // The preset 77 makes an untouched selector visible. With a duration of 0.05 s all three stay
    // at 77, while the accelerating start with 0.5 s leaves only lawChoice alone.
    g.profileKind = g.lawChoice = g.algorithm = 77;
    g.excute();
    EXPECT_EQ(g.profileKind, r.profileKind);
    EXPECT_EQ(g.lawChoice, r.lawChoice);
    EXPECT_EQ(g.algorithm, r.algorithm);
    EXPECT_EQ(g.status, 0);
    EXPECT_FALSE(g.otgFailed);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LegacyLawChoice,
    ::testing::Values(ChoiceRow{"RestNoDuration", 0, 0, 0, 0, 1},
                      ChoiceRow{"RestLongDuration", 0, 0.5, 3, 2, 4},
                      // Between 1 ms and 0.1 s from rest nothing is planned.
                      ChoiceRow{"RestShortDuration", 0, 0.05, 77, 77, 77},
                      ChoiceRow{"AcceleratingLongDuration", 100, 0.5, 4, 77, 4},
                      ChoiceRow{"AcceleratingNoDuration", 100, 0, 1, 1, 2}),
    tpltest::RowName());

TEST(LegacyGenerator, StartOutsideTheLimitsHandsOverToTheVelocityLaw) {
    MotionBase g;
    // The start velocity 150 lies above vmax 100, which selects profile kind 2 instead of the
    // position laws of the table above.
    setMove(g, 0, 100, 150, 0, 0, 0);
    // A stale time offset is planted so that the 0 expected below proves that the handover
    // overwrites it.
    g.profile.t0 = 3;
    g.excute();
    EXPECT_EQ(g.profileKind, 2);
    EXPECT_EQ(g.profile.t0, 0.0);
    EXPECT_FALSE(g.profile.resetFlag);

    MotionBase r;
    setMove(r, 0, 100, 150, 0, 0, 0);
    // The same request in mode 3 must also raise resetFlag, which the default mode leaves false. A
    // second object is used so that nothing from the first plan can carry over.
    r.params.mode = 3;
    r.excute();
    EXPECT_TRUE(r.profile.resetFlag);
    double p, v, a;
    int kind, state;
    r.velocityLaw.getOTGBOutput(p, v, a, kind, state);
    EXPECT_EQ(state, 0);
}

TEST(LegacyGenerator, InvalidLimitsStopBeforePlanning) {
    MotionBase g;
    setMove(g, 0, 100, 0, 0, 0, 0);
    // A single zero limit is enough: the call ends with algorithm 3 and reports 1 in both status
    // and code.
    g.params.motion.amax = 0;
    g.excute();
    EXPECT_EQ(g.algorithm, 3);
    EXPECT_EQ(g.status, 1);
    EXPECT_EQ(g.code, 1);
}

// The result is what normal4S() returns; status is expected in both g.status and g.code. They are
// separate columns because the two too-short cases return 2 and 3 but share status 2.
struct DoubleSRow {
    const char* name;
    double p1, v0, v1;
    int result, status;
};

class LegacyDoubleS : public ::testing::TestWithParam<DoubleSRow> {};

TEST_P(LegacyDoubleS, MapsTheOutcomes) {
    const DoubleSRow& r = GetParam();
    MotionBase g;
    // The start position is 0, so p1 is also the length of the move. Zero acceleration and
    // duration leave the velocities and the length to decide the outcome.
    setMove(g, 0, r.p1, r.v0, r.v1, 0, 0);
    EXPECT_EQ(g.normal4S(), r.result);
    EXPECT_EQ(g.status, r.status);
    EXPECT_EQ(g.code, r.status);
    EXPECT_EQ(g.algorithm, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LegacyDoubleS,
    ::testing::Values(DoubleSRow{"Success", 100, 0, 0, 0, 0},
                      DoubleSRow{"NegativeStartVelocity", 100, -1, 0, 1, 1},
                      DoubleSRow{"ZeroLength", 0, 0, 0, -1, -1},
                      // 10 -> 0 needs sqrt(10/5000) * 10 = 0.447 at least.
                      DoubleSRow{"TooShortTriangular", 0.1, 10, 0, 2, 2},
                      // 100 -> 0 needs (0.2 + 0.1) * 100 / 2 = 15 at least.
                      DoubleSRow{"TooShortTrapezoidal", 10, 100, 0, 3, 2}),
    tpltest::RowName());

TEST(LegacyGenerator, DoubleSProfileEntriesFollowTheLaw) {
    MotionBase g;
    setMove(g, 0, 0, 0, 0, 0, 0);
    // The stale 9 shows that even a refused move rewrites the profile rather than leaving old
    // durations in it.
    g.profile.Ta = 9;
    EXPECT_EQ(g.normal4S(), -1);
    // Zero length: durations 0, vlim = vmax, alim = +-amax.
    EXPECT_EQ(g.profile.Ta, 0.0);
    EXPECT_EQ(g.profile.vlim, 100.0);
    EXPECT_EQ(g.profile.alim_a, 500.0);
    EXPECT_EQ(g.profile.alim_d, -500.0);
    // A negative start velocity is refused differently from zero length: vlim becomes 0 here,
    // where the zero-length move reported vmax.
    g.params.motion.v0 = -1;
    g.profile.Ta = 9;
    EXPECT_EQ(g.normal4S(), 1);
    EXPECT_EQ(g.profile.Ta, 0.0);
    EXPECT_EQ(g.profile.vlim, 0.0);
}

TEST(LegacyGenerator, QuinticCoefficientsAndDurationFloor) {
    MotionBase g;
    // From rest to rest over 1 in 1 s the law is 10t^3 - 15t^4 + 6t^5. At t = 1 the position is 10
    // - 15 + 6 = 1, the velocity 30 - 60 + 30 = 0 and the acceleration 60 - 180 + 120 = 0.
    setMove(g, 0, 1, 0, 0, 0, 1);
    g.quinticPoly();
    EXPECT_NEAR(g.profile.c3, 10, 1e-12);
    EXPECT_NEAR(g.profile.c4, -15, 1e-12);
    EXPECT_NEAR(g.profile.c5, 6, 1e-12);
    EXPECT_EQ(g.profile.T, 1.0);
    EXPECT_EQ(g.profile.quinticT, 1.0);
    EXPECT_EQ(g.algorithm, 4);
    EXPECT_EQ(g.profileKind, 4);
    // Reset forgets the timing but keeps the coefficients.
    g.status = 5;
    g.reset();
    EXPECT_EQ(g.status, 0);
    EXPECT_EQ(g.profile.T, 0.0);
    EXPECT_EQ(g.profile.quinticT, 0.0);
    EXPECT_NEAR(g.profile.c3, 10, 1e-12);
    // A requested duration of 0 is raised to 1 ms.
    setMove(g, 0, 1, 0, 0, 0, 0);
    g.quinticPoly();
    EXPECT_EQ(g.profile.quinticT, 0.001);
}

TEST(LegacyGenerator, OnlineLawPlansFromTheAcceleratingStart) {
    MotionBase g;
    // A start acceleration with no duration selects profile kind 1. The move runs from 20 to 120,
    // so the shifted profile must cover 100.
    setMove(g, 20, 120, 10, 0, 200, 0);
    g.excute();
    ASSERT_EQ(g.profileKind, 1);
    EXPECT_EQ(g.status, 0);
    EXPECT_FALSE(g.otgFailed);
    EXPECT_EQ(g.otgKind, 8);
    // The position law plans from 0 to p1 - p0: integrate from its virtual
    // start through the current state to the end.
    const auto& pr = g.profile;
    const auto& init = g.params.init;
    // The seven jerk phases use the limits stored in params.init, which belong to the virtual
    // start at zero acceleration. If the jerk stays 5000, an acceleration of 200 takes 0.04 s to
    // build and gains 4 in velocity, so that start lies 0.04 s back at velocity 6.
    const tpltest::JerkPiece pc[7] = {{pr.Tj1, init.jmax},  {pr.Ta - 2 * pr.Tj1, 0}, {pr.Tj1, -init.jmax},
                                      {pr.Tv, 0},           {pr.Tj2, -init.jmax},    {pr.Td - 2 * pr.Tj2, 0},
                                      {pr.Tj2, init.jmax}};
    tpltest::KinState s0;
    s0.p = init.p0;
    s0.v = init.v0;
    // The offset t0 is the time from the virtual start to the present. Integrating that far must
    // give back the requested velocity and acceleration at position 0, not 20, because of the
    // shift.
    const tpltest::KinState now = tpltest::integrateTo(pc, 7, s0, pr.t0);
    EXPECT_NEAR(now.p, 0.0, 1e-9);
    EXPECT_NEAR(now.v, 10.0, 1e-9);
    EXPECT_NEAR(now.a, 200.0, 1e-9);
    const tpltest::KinState end = tpltest::integrateTo(pc, 7, s0, pr.T);
    EXPECT_NEAR(end.p, 100.0, 1e-9);
    EXPECT_NEAR(end.v, 0.0, 1e-9);
}

// A planned trapezoidal move 0 -> 100 (Ta = Td = 0.3 s, Tv = 0.7 s).
class LegacyEvaluation : public ::testing::Test {
protected:
    // The order matters: the move is planned first, then the result is updated and the phases are
    // calculated, and only then do the tests evaluate it. The pieces are copied from the finished
    // profile, and the assertion stops a test whose plan failed.
    void SetUp() override {
        setMove(g, 0, 100, 0, 0, 0, 0);
        ASSERT_EQ(g.normal4S(), 0);
        g.updateMotionResult();
        g.calEachPhase();
        pieces[0] = {g.profile.Tj1, 5000};
        pieces[1] = {g.profile.Ta - 2 * g.profile.Tj1, 0};
        pieces[2] = {g.profile.Tj1, -5000};
        pieces[3] = {g.profile.Tv, 0};
        pieces[4] = {g.profile.Tj2, -5000};
        pieces[5] = {g.profile.Td - 2 * g.profile.Tj2, 0};
        pieces[6] = {g.profile.Tj2, 5000};
    }
    // Integrates the same phases from rest at position 0, giving a reference that does not pass
    // through calInterp() or its stored phase values.
    tpltest::KinState reference(double t) const { return tpltest::integrateTo(pieces, 7, tpltest::KinState(), t); }

    DoubleS g;
    tpltest::JerkPiece pieces[7];
};

TEST_F(LegacyEvaluation, MatchesTheIntegratedProfile) {
    ASSERT_NEAR(g.profile.T, 1.3, 1e-12);
    // The last sample is 103 * 0.0125 = 1.2875 s, just short of the 1.3 s duration, so done must
    // stay false throughout. The step also lands on phase borders, such as 0.1 s at k = 8.
    for (int k = 0; k < 104; ++k) {
        const double t = k * 0.0125;
        double p, v, a;
        bool done;
        ASSERT_EQ(g.calInterp(t, p, v, a, done, 1.0), 0);
        const tpltest::KinState r = reference(t);
        EXPECT_NEAR(p, r.p, 1e-9) << t;
        EXPECT_NEAR(v, r.v, 1e-9) << t;
        EXPECT_NEAR(a, r.a, 1e-9) << t;
        EXPECT_FALSE(done);
    }
}

TEST_F(LegacyEvaluation, EdgesOfTheTimeRange) {
    double p = 123, v = 1, a = 1;
    bool done = false;
    // A time before the start returns 1 and sets done, yet leaves the position at its preset 123
    // and does not set finished. Velocity and acceleration are zeroed.
    EXPECT_EQ(g.calInterp(-0.1, p, v, a, done, 1.0), 1);
    EXPECT_EQ(p, 123);
    EXPECT_EQ(v, 0.0);
    EXPECT_EQ(a, 0.0);
    EXPECT_TRUE(done);
    EXPECT_FALSE(g.finished);
    EXPECT_EQ(g.calInterp(g.profile.T, p, v, a, done, 1.0), 0);
    EXPECT_EQ(p, 100.0);
    EXPECT_EQ(v, 0.0);
    EXPECT_EQ(a, 0.0);
    EXPECT_TRUE(done);
    EXPECT_TRUE(g.finished);
    // Scale 2 in the constant-acceleration phase.
    EXPECT_EQ(g.calInterp(0.15, p, v, a, done, 2.0), 0);
    // Scaling time by 2 doubles the velocity and multiplies the acceleration by 2 * 2, while the
    // position at the given profile time is unchanged. Here 500 becomes 2000 and the velocity 50
    // becomes 100.
    EXPECT_NEAR(a, 4 * g.profile.alim_a, 1e-12);
    EXPECT_NEAR(v, 2 * reference(0.15).v, 1e-9);
    EXPECT_NEAR(p, reference(0.15).p, 1e-9);
    g.reset();
    EXPECT_FALSE(g.finished);
    EXPECT_EQ(g.phaseP[7], 0.0);
    EXPECT_EQ(g.tolerance, 5e-12);
    // Empty profile after the reset.
    g.updateMotionResult();
    // The scaled call left p at about 2.7, so the 100 shows that the call on an empty profile
    // writes the end position even though it returns -1.
    EXPECT_EQ(g.calInterp(0.5, p, v, a, done, 1.0), -1);
    EXPECT_EQ(p, 100.0);
}

TEST_F(LegacyEvaluation, InverseFindsTheTimeInEveryPhase) {
    double t = -1;
    EXPECT_EQ(g.invInterp(0.0, t), 0);
    EXPECT_NEAR(t, 0.0, 1e-9);
    // Positions outside 0 to 100 have no time on the profile. The call returns -1 and, beyond the
    // end, also sets t to 0.
    EXPECT_EQ(g.invInterp(100.5, t), -1);
    EXPECT_EQ(t, 0.0);
    EXPECT_EQ(g.invInterp(-0.5, t), -1);
    // One time inside each of the seven phases, whose borders are 0.1, 0.2, 0.3, 1.0, 1.1 and 1.2
    // s. Each is turned into a position by the reference and must be recovered from it.
    for (double tt : {0.05, 0.15, 0.25, 0.6, 1.05, 1.15, 1.25}) {
        const double x = reference(tt).p;
        ASSERT_EQ(g.invInterp(x, t), 0) << tt;
        EXPECT_NEAR(t, tt, 1e-7) << tt;
    }
}

TEST(LegacyStop, StopsWithinTheEndPositionOrReportsItCannot) {
    MotionBase g;
    StopOTGInputs in;
    in.v0 = 100;
    in.pe = 100;
    in.vmax = 200;
    in.amax = 500;
    in.jmax = 5000;
    // Trapezoidal stop from 100: 100/2 * (0.1 + 0.2) = 15.
    EXPECT_NEAR(g.pos4Stop(in), 15.0, 1e-9);
    // The stop still needs 15, which no longer fits before the end at 10.
    in.pe = 10;
    EXPECT_EQ(g.pos4Stop(in), -1.0);
    in.pb = 20;  // bound beyond the end: invalid, no stop position
    EXPECT_EQ(g.pos4Stop(in), -1.0);
    EXPECT_EQ(g.status, 1);
}

TEST(LegacyStop, AcceleratingStartRampsDownFirst) {
    MotionBase g;
    StopOTGInputs in;
    in.v0 = 50;
    in.a0 = 200;
    in.pe = 100;
    in.vmax = 200;
    in.amax = 500;
    in.jmax = 5000;
    v::tpl::MotionOutputs pr;
    StopOTGOutputs out;
    ASSERT_EQ(g.type4SStopOTG(in, 0.0, pr, out), 0);
    // Removing the acceleration 200 at jerk 5000 takes 0.04 s and adds 200 * 0.04 / 2 = 4 to the
    // velocity, hence the peak of 54.
    EXPECT_NEAR(out.t0, 0.04, 1e-12);
    EXPECT_NEAR(pr.vlim, 54.0, 1e-12);
    EXPECT_EQ(out.ve, 0.0);
    // From the current state: ramp 200 -> 0, then a braking trapezoid.
    const tpltest::JerkPiece pc[4] = {{0.04, -5000}, {0.1, -5000}, {pr.Td - 0.2, 0}, {0.1, 5000}};
    tpltest::KinState s0;
    s0.v = 50;
    s0.a = 200;
    const tpltest::KinState end = tpltest::integrateTo(pc, 4, s0, 1.0);
    EXPECT_NEAR(end.v, 0.0, 1e-9);
    EXPECT_NEAR(out.pe, end.p, 1e-9);
}

TEST(LegacyStop, RestAndInvalidRequests) {
    MotionBase g;
    StopOTGInputs in;
    in.pb = 3;
    in.pe = 7;
    v::tpl::MotionOutputs pr;
    pr.Ta = 5;
    StopOTGOutputs out;
    // With no velocity or acceleration there is nothing to stop: the call returns -1, hands the
    // bounds back as ps and pe, and clears the stale Ta.
    EXPECT_EQ(g.type4SStopOTG(in, 0.0, pr, out), -1);
    EXPECT_EQ(g.status, -1);
    EXPECT_EQ(out.ps, 3.0);
    EXPECT_EQ(out.pe, 7.0);
    EXPECT_EQ(pr.Ta, 0.0);
    in.v0 = 1;
    // Velocity and limits are now positive, so the negative second argument is what makes this
    // request invalid.
    in.vmax = in.amax = in.jmax = 1;
    EXPECT_EQ(g.type4SStopOTG(in, -0.1, pr, out), 1);
    EXPECT_EQ(g.status, 1);
}

TEST(LegacyReachable, ImpossibleStopRaisesTheLimitsOnTheLength) {
    // Both limits are passed by reference and may be replaced, which is why they are set again
    // before the next call.
    double amax = 500, jmax = 1e9;
    bool ok = true;
    // Unlike the planner family, the legacy form keeps the triangular
    // jerk even when the given one is larger.
    EXPECT_EQ(MotionBase::chk4Traj_acc(1.0, 100, 0, 0, amax, jmax, ok), 0.0);
    EXPECT_FALSE(ok);
    // A triangular stop from v over L needs a jerk of v^3 / L^2 = 1e6 and reaches a peak of v^2 /
    // L = 10000. The jerk gets a further 0.1 percent on top.
    EXPECT_DOUBLE_EQ(amax, 100.0 * 100.0 / 1.0);
    EXPECT_DOUBLE_EQ(jmax, 1.001 * 1e6);
    amax = 500;
    jmax = 5000;
    // A velocity difference of 1e-13 counts as reachable, and the requested end velocity is
    // returned unchanged.
    EXPECT_EQ(MotionBase::chk4Traj(1e6, 50, 50 - 1e-13, amax, jmax, ok), 50 - 1e-13);
    EXPECT_TRUE(ok);
    // Deceleration 100 -> 0 within 15 (the exact stop distance) fits.
    EXPECT_EQ(MotionBase::v1DecCal4S(15.0, 100, 0, 500, 5000), 0.0);
    // Acceleration from 0 within L = 1: triangular, x^3 = L^2 jmax.
    EXPECT_NEAR(MotionBase::v1AccCal4S(1.0, 0, 100, 500, 5000), std::cbrt(5000.0), 1e-9);
}

// Braking distance from v0 to ve with zero acceleration at both ends.
double brakingDistance(double v0, double ve, double amax, double jmax) {
    // The distance is the mean velocity times the duration. From a drop of amax^2 / jmax upwards
    // the full deceleration is reached; below it the duration is 2 * sqrt(dv / jmax) and the
    // halves cancel. With 500 and 5000 the border is 50, where both forms give 5 for a stop from
    // 50.
    const double dv = v0 - ve;
    if (dv >= amax * amax / jmax) return (v0 + ve) / 2 * (dv / amax + amax / jmax);
    return (v0 + ve) * std::sqrt(dv / jmax);
}

TEST(LegacyReachable, DecelerationEndVelocityFitsAndAgreesWithThePlannerFamily) {
    // The fixed seed repeats the same 2000 cases on each run with a given library.
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int i = 0; i < 2000; ++i) {
        const double amax = 100 + 900 * u(gen), jmax = 1000 + 9000 * u(gen);
        const double v0 = 300 * u(gen), v1 = v0 * u(gen) * (u(gen) < 0.2 ? 0.0 : 1.0);
        // The length ranges from 0 to twice the full stopping distance, so the draws include stops
        // that fit and stops that do not.
        const double L = 2 * brakingDistance(v0, 0, amax, jmax) * u(gen);
        const double ve = MotionBase::v1DecCal4S(L, v0, v1, amax, jmax);
        SCOPED_TRACE(::testing::Message() << "L " << L << " v0 " << v0 << " v1 " << v1);
        EXPECT_GE(ve, v1 - 1e-12);
        EXPECT_LE(ve, v0 + 1e-12);
        // An unchanged velocity needs no distance. The guard also keeps a ve rounded slightly
        // above v0 from putting a negative number under the square root.
        if (ve < v0) {
            EXPECT_LE(brakingDistance(v0, ve, amax, jmax), L + 1e-6);
        }
        EXPECT_NEAR(ve, v::tpl::AbstractPlanner::v1DecCal4S(L, v0, v1, amax, jmax), 1e-9);
        // The variant with a start deceleration of 50 is checked only against the planner family,
        // since brakingDistance() assumes zero acceleration at both ends.
        EXPECT_NEAR(MotionBase::v1DecCal4S_acc(L, v0, v1, -50, amax, jmax),
                    v::tpl::AbstractPlanner::v1DecCal4S_acc(L, v0, v1, -50, amax, jmax), 1e-9);
    }
}

TEST(LegacyGenerator, PlanningAndEvaluationAllocateNothing) {
    DoubleS g;
    setMove(g, 0, 100, 0, 0, 0, 0);
    // Counting starts after the generator is built, so only planning and evaluation are held to
    // zero allocations.
    brix::test::ThreadAllocScope scope;
    g.excute();
    g.updateMotionResult();
    g.calEachPhase();
    double p, v, a, t;
    bool done;
    g.calInterp(0.5, p, v, a, done, 1.0);
    g.invInterp(50.0, t);
    // The next two requests take the other branches of excute(): an accelerating start without a
    // duration, then a start from rest with 0.5 s given.
    setMove(g, 0, 100, 10, 0, 200, 0);
    g.excute();
    setMove(g, 0, 100, 0, 0, 0, 0.5);
    g.excute();
    StopOTGInputs in;
    in.v0 = 100;
    in.pe = 100;
    in.vmax = 200;
    in.amax = 500;
    in.jmax = 5000;
    g.pos4Stop(in);
    EXPECT_EQ(scope.count(), 0u);
}

}  // namespace
