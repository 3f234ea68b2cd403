/*
 * Checks OTGAInterruptInterp and OTGBInterp against a reference made by integrating constant-jerk
 * pieces. Each test takes the section durations of a double-S from doubleSPart and describes one
 * motion twice: as parameters written by index for the interpolator, and as a JerkPiece table for
 * the reference. Integrating the table also yields the target position, so a change to one
 * description needs the same change in the other. Both tests sample the motion cycle by cycle,
 * query it inversely from positions, and then try times outside the profile.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "AllocCounter.h"
#include "ProfileIntegrator.h"
#include "tpl/law/AbstractPlanner.h"
#include "tpl/law/OTGAInterruptInterp.h"
#include "tpl/law/OTGBInterp.h"

namespace {

using namespace v::tpl;
using tpltest::JerkPiece;
using tpltest::KinState;

// Solves a double-S over distance h and hands out its section durations, from which the tests
// build their piece tables. Those tables use a jerk of 1000, so jmax here has to stay equal to it.
SingleMotionOutput doubleSPart(double v0, double h, double& Tj1, double& Ta, double& Tv, double& Tj2,
                               double& Td) {
    SingleMotionInput in;
    in.v0 = v0;
    in.p1 = h;
    in.vmax = 100;
    in.amax = 200;
    in.jmax = 1000;
    SingleMotionOutput o;
    SingleInterpInput ip;
    // EXPECT rather than ASSERT, because gtest's fatal assertions only work in functions returning
    // void. After a failure the durations are still read and the test goes on.
    EXPECT_EQ(AbstractPlanner::typeDoubleS(in, &o, &ip), 0);
    Tj1 = o.params[DS_TJ1];
    Ta = o.params[DS_TA];
    Tv = o.params[DS_TV];
    Tj2 = o.params[DS_TJ2];
    Td = o.params[DS_TD];
    return o;
}

// The cruise section of the interrupted law holds acceleration 0 whatever
// the trimmed acceleration part left behind.
KinState integrateCruiseZero(const JerkPiece* pieces, int n, int cruise, KinState s, double t) {
    // Time still to be integrated. The last piece entered is cut to it, and time beyond the final
    // piece is dropped, leaving the end state.
    double left = t;
    for (int i = 0; i < n && left > 0; ++i) {
        // The reset must come before the advance, or leftover acceleration would bend the cruise.
        // It also takes effect for a cruise of zero duration, as long as time is left for the
        // sections after it.
        if (i == cruise) s.a = 0;
        const double dt = std::fmin(left, pieces[i].duration);
        s = tpltest::advance(s, pieces[i].jerk, dt);
        if (i == cruise) s.a = 0;
        left -= dt;
    }
    return s;
}

TEST(OTGAInterruptInterpTest, FollowsTheLeadingPhaseThenTheTrimmedDoubleS) {
    // Leading phase: a0 = 20 brought to 0 by jc = -1000 over 0.02 s
    // (velocity 20 -> 20.2), then a double-S part from 20.2 to rest; and the
    // same profile mirrored (negative jerk limit), run backwards.
    double Tj1, Ta, Tv, Tj2, Td;
    // 20.2 is the speed at which the leading phase ends, 20 + 20^2 / (2 * 1000). Another start
    // state or leading jerk needs another value here.
    const SingleMotionOutput ds = doubleSPart(20.2, 50, Tj1, Ta, Tv, Tj2, Td);
    for (int variant = 0; variant < 4; ++variant) {
        const double dir = variant < 2 ? 1.0 : -1.0;
        // Variants 0 and 2 run uncut, 1 and 3 lose half of the first jerk section, once in each
        // direction.
        const double cut = variant % 2 == 0 ? 0.0 : 0.5 * Tj1;
        SCOPED_TRACE(::testing::Message() << "direction " << dir << " cut " << cut);
        SingleMotionOutput prof = ds;
        prof.type = OTGA_INTERRUPT;
        prof.params[0] = cut;
        for (int i = DS_VLIM; i <= DS_ALIM_D; ++i) prof.params[i] *= dir;
        prof.params[11] = 0.02;
        prof.params[12] = -1000 * dir;
        const double j = 1000 * dir;
        // The cut shortens only the rising jerk piece, so the acceleration ends at -j * cut
        // instead of 0. With Tj1 = 0.2 and cut = 0.1, for instance, it rises to 100, falls by 200
        // and is left at -100, which the reset at piece 4 (the cruise) removes.
        const JerkPiece pieces[8] = {{0.02, -j}, {Tj1 - cut, j}, {Ta - 2 * Tj1, 0}, {Tj1, -j},
                                     {Tv, 0},    {Tj2, -j},      {Td - 2 * Tj2, 0}, {Tj2, j}};
        double total = 0;
        for (const auto& p : pieces) total += p.duration;
        const KinState start{3 * dir, 20 * dir, 20 * dir};
        const KinState end = integrateCruiseZero(pieces, 8, 4, start, total);
        SingleInterpInput ip;
        ip.p0 = start.p;
        ip.v0 = start.v;
        ip.a0 = start.a;
        // The target comes from the reference itself, which lets the check past the end compare
        // positions exactly.
        ip.p1 = end.p;
        ip.v1 = 0;
        ip.jmax = j;
        OTGAInterruptInterp interp;
        EXPECT_EQ(interp.getSingleInterpType(), OTGA_INTERRUPT);
        interp.setSingleInterpParam(ip, prof, 0.004, 1);
        // Stopping at k < n keeps the last sample at least about one cycle before the end, where
        // completed must still be false.
        const int n = static_cast<int>(total / 0.004);
        for (int k = 1; k < n; ++k) {
            ASSERT_EQ(interp.execute(), 0);
            SingleInterpOutput s;
            interp.getSingleInterpOutput(&s);
            // Integrated afresh from the start for each sample, so the reference gathers no error
            // from cycle to cycle.
            const KinState ref = integrateCruiseZero(pieces, 8, 4, start, k * 0.004);
            EXPECT_NEAR(s.position, ref.p, 1e-9) << k;
            EXPECT_NEAR(s.velocity, ref.v, 1e-9) << k;
            EXPECT_FALSE(s.completed) << k;
            // Covers k = 1 to 4 (0.004 to 0.016 s). The margin keeps k = 5, right on the section
            // boundary, out of the check.
            if (k * 0.004 < 0.02 - 1e-6) {
                EXPECT_EQ(s.phase, 2) << k;
            }
        }
        // Inverse queries give back the time of each position (only for the
        // uncut profile: a cut hand-made here leaves the deceleration part
        // planned for another speed, so positions are not monotonic).
        for (int i = 1; i < 100 && cut == 0.0; ++i) {
            const double t = total * i / 100.0;
            const KinState ref = integrateCruiseZero(pieces, 8, 4, start, t);
            double back = -1;
            ASSERT_EQ(interp.calcInvInterp(ref.p, &back), 0) << t;
            // Compares positions, not times: near rest a tiny position error corresponds to a
            // large time error.
            EXPECT_NEAR(integrateCruiseZero(pieces, 8, 4, start, back).p, ref.p, 1e-8) << t;
        }
        SingleInterpOutput s;
        int err = 0;
        EXPECT_EQ(interp.calcInterp(total + 0.1, &s, &err), 0);
        EXPECT_TRUE(s.completed);
        EXPECT_EQ(s.position, end.p);
        EXPECT_EQ(s.velocity, 0);
        EXPECT_EQ(interp.calcInterp(-0.1, &s, &err), -1);
        EXPECT_EQ(err, interp_error::kOnlineBeforeStart);
        // Beyond either end in the direction of travel.
        double t = 1;
        // Adding dir steps past the target in both variants, since the mirrored motion ends below
        // its start. A refused query must also overwrite t with 0.
        EXPECT_EQ(interp.calcInvInterp(end.p + dir, &t), -1);
        EXPECT_EQ(t, 0);
        EXPECT_EQ(interp.calcInvInterp(start.p - dir, &t), -1);
    }
}

TEST(OTGBInterpTest, LeadingFreeJerkPhasesThenDoubleS) {
    double Tj1, Ta, Tv, Tj2, Td;
    const SingleMotionOutput ds = doubleSPart(20.2, 50, Tj1, Ta, Tv, Tj2, Td);
    SingleMotionOutput prof;
    prof.type = OTGB;
    // Four pairs of duration and jerk, the last two empty. The acceleration goes 20, 10, 0 while
    // the speed rises from 20 to 20.2, where the double-S takes over.
    const double lead[8] = {0.01, -1000, 0.01, -1000, 0.0, 0.0, 0.0, 0.0};
    for (int i = 0; i < 8; ++i) prof.params[i] = lead[i];
    prof.params[8] = 0.02;
    prof.params[18] = 0;
    prof.params[19] = Tj1;
    prof.params[20] = Ta;
    prof.params[21] = Tv;
    prof.params[22] = Tj2;
    prof.params[23] = Td;
    prof.params[24] = ds.params[DS_T];
    prof.params[25] = ds.params[DS_VLIM];
    // The leading time and the double-S time together. The loops below and the exact inverse
    // result at the target both rely on this sum.
    prof.params[28] = 0.02 + ds.params[DS_T];
    const JerkPiece pieces[9] = {{0.01, -1000}, {0.01, -1000}, {Tj1, 1000},      {Ta - 2 * Tj1, 0}, {Tj1, -1000},
                                 {Tv, 0},       {Tj2, -1000},  {Td - 2 * Tj2, 0}, {Tj2, 1000}};
    const double total = prof.params[28];
    const KinState start{0, 20, 20};
    const KinState end = tpltest::integrateTo(pieces, 9, start, total);
    SingleInterpInput ip;
    // p0 is not set here, so its default has to agree with the reference start at position 0.
    ip.v0 = 20;
    ip.a0 = 20;
    ip.p1 = end.p;
    ip.jmax = 1000;
    OTGBInterp interp;
    EXPECT_EQ(interp.getOtgbState(), 0);
    interp.setSingleInterpParam(ip, prof, 0.004, 0);
    const int n = static_cast<int>(total / 0.004);
    for (int k = 1; k < n; ++k) {
        ASSERT_EQ(interp.execute(), 0);
        SingleInterpOutput s;
        interp.getSingleInterpOutput(&s);
        const KinState ref = tpltest::integrateTo(pieces, 9, start, k * 0.004);
        EXPECT_NEAR(s.position, ref.p, 1e-9) << k;
        EXPECT_NEAR(s.acceleration, ref.a, 1e-9) << k;
    }
    for (int i = 1; i < 100; ++i) {
        const double t = total * i / 100.0;
        const KinState ref = tpltest::integrateTo(pieces, 9, start, t);
        double back = -1;
        ASSERT_EQ(interp.calcInvInterp(ref.p, &back), 0) << t;
        // The last section is solved forward from its start, which loses
        // precision where the axis comes to rest.
        EXPECT_NEAR(tpltest::integrateTo(pieces, 9, start, back).p, ref.p, 5e-5) << t;
    }
    double back = -1;
    EXPECT_EQ(interp.calcInvInterp(end.p, &back), 0);
    EXPECT_EQ(back, total);

    // A cut-off beyond the acceleration part is reported and ignored.
    prof.params[18] = Ta + 0.01;
    interp.reset();
    interp.setSingleInterpParam(ip, prof, 0.004, 0);
    interp.execute();
    int err = 0;
    interp.getSingleInterpError(&err);
    EXPECT_EQ(err, interp_error::kOtgbCutOffBeyondAcceleration);
    SingleInterpOutput s;
    interp.getSingleInterpOutput(&s);
    // Matching the uncut reference shows that the cut-off was ignored and not merely reported.
    EXPECT_NEAR(s.position, tpltest::integrateTo(pieces, 9, start, 0.004).p, 1e-9);

    // Time zero has an error code of its own, different from a negative time, yet the output still
    // carries the start position and speed.
    EXPECT_EQ(interp.calcInterp(0.0, &s, &err), -1);
    EXPECT_EQ(err, interp_error::kOnlineNoDuration);
    EXPECT_EQ(s.position, 0);
    EXPECT_EQ(s.velocity, 20);

    // A regular sample after a failed one reports no error, in the argument
    // and (through execute) in the member; the cut-off code still reaches
    // the member of a look-ahead, whose argument reports the sample itself.
    prof.params[18] = 0;
    interp.reset();
    interp.setSingleInterpParam(ip, prof, 0.004, 0);
    // Preloaded with a stale code, so the zero expected below proves that the call clears it.
    err = interp_error::kOnlineBeforeStart;
    EXPECT_EQ(interp.calcInterp(0.1, &s, &err), 0);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(interp.calcInterp(-0.1, &s, &err), -1);
    EXPECT_EQ(err, interp_error::kOnlineBeforeStart);
    // With a cycle of 0.004 s, the first execute falls at about -0.996 s.
    interp.setTimeOffset(-1.0);  // the first cycle lands before the start
    EXPECT_EQ(interp.execute(), -1);
    interp.getSingleInterpError(&err);
    EXPECT_EQ(err, interp_error::kOnlineBeforeStart);
    interp.setTimeOffset(0.0);
    EXPECT_EQ(interp.execute(), 0);
    interp.getSingleInterpError(&err);
    EXPECT_EQ(err, 0);
    prof.params[18] = Ta + 0.01;
    interp.setSingleInterpParam(ip, prof, 0.004, 0);
    // A stale code again: the look-ahead has to overwrite its argument with 0 even though the
    // member holds the cut-off error.
    int lookErr = interp_error::kOnlineBeforeStart;
    EXPECT_EQ(interp.lookAheadExecute(1, &s, &lookErr), 0);
    EXPECT_EQ(lookErr, 0);
    interp.getSingleInterpError(&err);
    EXPECT_EQ(err, interp_error::kOtgbCutOffBeyondAcceleration);
}

}  // namespace
