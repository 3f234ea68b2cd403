/*
 * Drives InterpCompose, which runs one interpolator for each axis it serves, and compares its
 * samples with those of a lone double-S interpolator. Most tests plan a Segment, load it with
 * setInterpParams, step it with execute and then read samples, errors or elapsed time. A load is
 * either unsynchronised, where the planned axes advance, or synchronised, where just the lead axis
 * does. Further tests cover what survives a reload or a clear, how many axes are served, and that
 * the cycle calls do not allocate.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "AllocCounter.h"
#include "tpl/law/AbstractPlanner.h"
#include "tpl/law/DoubleSInterp.h"
#include "tpl/law/InterpCompose.h"

namespace {

using namespace v::tpl;

// Plans axis i of a segment with the double-S law: p0 -> p1 from rest.
void planAxis(unsigned i, double p0, double p1, InterpInputParams& in, MotionOutputParams& out) {
    SingleMotionInput m;
    m.p0 = p0;
    m.p1 = p1;
    m.vmax = 100;
    m.amax = 200;
    m.jmax = 1000;
    ASSERT_EQ(AbstractPlanner::typeDoubleS(m, &out.output[i], &in.input[i]), 0);
}

struct Segment {
    InterpInputParams in;
    MotionOutputParams out;
};

// Axis i travels from 0 to 10 * (i + 1), so the targets run from 10 to 60 and a sample taken from
// the wrong axis would not match its reference.
Segment sixAxes() {
    Segment s;
    s.out.axis_count = 6;
    for (unsigned i = 0; i < 6; ++i) planAxis(i, 0, 10.0 * (i + 1), s.in, s.out);
    return s;
}

// The sample a lone double-S interpolator gives after k cycles.
SingleInterpOutput reference(const Segment& s, unsigned i, int k) {
    DoubleSInterp d;
    d.setSingleInterpParam(s.in.input[i], s.out.output[i], 0.004, i);
    SingleInterpOutput o;
    int err = 0;
    // Evaluates the time k * 0.004 in one step instead of running k cycles, so comparisons also
    // check that the composition adds up its time correctly. k must be at least 1, since time 0 of
    // a profile with a zero DS_T0 is reported as an error with the end state.
    d.calcInterp(k * 0.004, &o, &err);
    return o;
}

TEST(InterpComposeTest, UnsynchronisedInterpolatesEveryAxis) {
    const Segment seg = sixAxes();
    struct Case {
        unsigned lead;
        SynType syn;
    };
    // Lead axis 20 (none) with syn 1 behaves as unsynchronised.
    const Case cases[] = {{kNoLeadAxis, SYN_LEAD_AXIS}, {2, SYN_INDEPENDENT}, {6, SYN_LEAD_AXIS}};
    for (const auto& c : cases) {
        InterpCompose ic(20);
        ic.setInterpParams(seg.in, seg.out, 0.004, c.lead, c.syn);
        EXPECT_FALSE(ic.isLeadAxisActive());
        EXPECT_EQ(ic.getAxisCount(), 6);
        for (int k = 1; k <= 30; ++k) EXPECT_EQ(ic.execute(), 0);
        InterpOutputParams all;
        ic.getMotionPlannerInterpOut(&all);
        for (unsigned i = 0; i < 6; ++i) {
            const SingleInterpOutput r = reference(seg, i, 30);
            EXPECT_NEAR(all.output[i].position, r.position, 1e-9) << i;
            EXPECT_NEAR(all.output[i].velocity, r.velocity, 1e-9) << i;
            EXPECT_EQ(all.output[i].phase, r.phase) << i;
        }
        // The composition is built for 20 axes, but only the six of the segment receive an
        // interpolator.
        EXPECT_EQ(ic.activeInterp(6), nullptr);
        double t = -1;
        ic.getInterpComposePassedTime(&t);
        EXPECT_NEAR(t, 0.12, 1e-12);
    }
}

TEST(InterpComposeTest, SynchronisedAdvancesOnlyTheLeadAxis) {
    const Segment seg = sixAxes();
    InterpCompose ic(20);
    double t = -1;
    ic.setInterpParams(seg.in, seg.out, 0.004, 2, SYN_LEAD_AXIS);
    ic.getInterpComposePassedTime(&t);
    EXPECT_EQ(t, 0);
    EXPECT_TRUE(ic.isLeadAxisActive());
    // In a synchronised load the follower axes get no interpolator at all, which is why their
    // samples stay at 0 below.
    EXPECT_EQ(ic.activeInterp(4), nullptr);
    for (int k = 1; k <= 10; ++k) ic.execute();
    ic.getInterpComposePassedTime(&t);
    EXPECT_NEAR(t, 0.04, 1e-12);
    SingleInterpOutput lead, other;
    ic.getLeadAxisMotionInterpOut(&lead);
    EXPECT_NEAR(lead.position, reference(seg, 2, 10).position, 1e-9);
    ic.getMotionPlannerInterpOut(4, &other);
    EXPECT_EQ(other.position, 0);
    EXPECT_EQ(other.phase, 0);
    ic.getMotionPlannerInterpOut(25, &other);
    EXPECT_EQ(other.position, 0);

    // Look-ahead: only the lead axis, nothing advances.
    InterpOutputParams ahead;
    // A marker value: if look-ahead wrote entries other than the lead's, the 99 would be lost.
    ahead.output[4].position = 99;
    EXPECT_EQ(ic.lookAheadExecute(5, &ahead), 0);
    // Ten cycles have run and five are looked ahead, so the sample belongs to cycle 15, at 0.06 s.
    EXPECT_NEAR(ahead.output[2].position, reference(seg, 2, 15).position, 1e-9);
    EXPECT_EQ(ahead.output[4].position, 99);
    ic.getInterpComposePassedTime(&t);
    EXPECT_NEAR(t, 0.04, 1e-12);

    // Inverse query through the composition.
    double back = -1;
    EXPECT_EQ(ic.calcInvInterp(2, lead.position, &back), 0);
    EXPECT_NEAR(back, 0.04, 1e-9);
    SingleInterpOutput direct;
    int err = 0;
    EXPECT_EQ(ic.calcInterp(2, 0.04, &direct, &err), 0);
    EXPECT_DOUBLE_EQ(direct.position, lead.position);

    // Continue the profile from a given time.
    ic.setLastInterpTime(2, 0.2);
    ic.execute();
    ic.getLeadAxisMotionInterpOut(&lead);
    EXPECT_NEAR(lead.position, reference(seg, 2, 11 + 50).position, 1e-9);
}

TEST(InterpComposeTest, UnplannedAxisKeepsSampleAndError) {
    Segment seg = sixAxes();
    InterpCompose ic(20);
    ic.setInterpParams(seg.in, seg.out, 0.004, kNoLeadAxis, SYN_INDEPENDENT);
    for (int k = 0; k < 5; ++k) ic.execute();
    SingleInterpOutput before;
    // Five cycles from rest at jerk 1000 give 1000 * 0.02^3 / 6, about 0.0013. That is not zero,
    // so a sample wiped by the reload would differ from this one.
    ic.getMotionPlannerInterpOut(3, &before);
    seg.out.output[3].clear();  // law 11: not planned
    ic.setInterpParams(seg.in, seg.out, 0.004, kNoLeadAxis, SYN_INDEPENDENT);
    EXPECT_EQ(ic.activeInterp(3), nullptr);
    for (int k = 0; k < 5; ++k) ic.execute();
    SingleInterpOutput after;
    ic.getMotionPlannerInterpOut(3, &after);
    EXPECT_EQ(after.position, before.position);
    // Reloading restarted the other axes from the beginning.
    ic.getMotionPlannerInterpOut(1, &after);
    EXPECT_NEAR(after.position, reference(seg, 1, 5).position, 1e-9);
}

TEST(InterpComposeTest, ErrorsAreCollectedPerAxis) {
    Segment seg = sixAxes();
    InterpCompose ic(20);
    // Axis 0 ends the first cycle before its start (t0 far negative).
    seg.out.output[0].params[DS_T0] = -1.0;
    ic.setInterpParams(seg.in, seg.out, 0.004, kNoLeadAxis, SYN_INDEPENDENT);
    ic.execute();
    const auto errs = ic.getMotionPlannerInterpError();
    EXPECT_EQ(errs.code[0], interp_error::kDoubleSBeforeStart);
    EXPECT_EQ(errs.code[1], 0);
    InterpOutputParams la;
    // The failure of axis 0 does not show in the return value, so callers that need it must read
    // the per-axis codes.
    EXPECT_EQ(ic.lookAheadExecute(2, &la), 0);  // the last axis' code
    EXPECT_EQ(ic.getMotionPlannerInterpLookAheadError().code[0], interp_error::kDoubleSBeforeStart);
    // clear removes the interpolators and the codes from execute but keeps the look-ahead codes.
    // With nothing loaded, execute then reports 0.
    ic.clear();
    EXPECT_EQ(ic.getMotionPlannerInterpError().code[0], 0);
    EXPECT_EQ(ic.getMotionPlannerInterpLookAheadError().code[0], interp_error::kDoubleSBeforeStart);
    EXPECT_EQ(ic.activeInterp(1), nullptr);
    EXPECT_EQ(ic.execute(), 0);
}

TEST(InterpComposeTest, PidTrackingRunsOnAcrossLoads) {
    Segment seg;
    seg.out.axis_count = 1;
    // This law needs no planned profile: type selects it, and the target and limit come straight
    // from the input parameters.
    seg.out.output[0].type = PID;
    seg.in.input[0].p0 = 0;
    seg.in.input[0].p1 = 20;
    seg.in.input[0].a1 = 40000;
    InterpCompose ic(20);
    ic.setInterpParams(seg.in, seg.out, 0.004, kNoLeadAxis, SYN_INDEPENDENT);
    for (int k = 0; k < 50; ++k) ic.execute();
    SingleInterpOutput s1;
    ic.getMotionPlannerInterpOut(0, &s1);
    // Being past 1.0 makes the next check meaningful. A restart from 0 would reach only 0.16 in
    // one cycle, clearly below this position.
    EXPECT_GT(s1.position, 1.0);
    ic.setInterpParams(seg.in, seg.out, 0.004, kNoLeadAxis, SYN_INDEPENDENT);
    ic.execute();
    SingleInterpOutput s2;
    ic.getMotionPlannerInterpOut(0, &s2);
    EXPECT_GT(s2.position, s1.position - 1e-9);  // continued, not restarted
    // Loading alone does not restart the tracking, as the step above shows; this call is what
    // sends it back to the start position.
    ic.resetOnlineInterp();
    ic.execute();
    ic.getMotionPlannerInterpOut(0, &s2);
    // Restarted from 0: one step at the full limit 40000/4 gives dt^2 * 10000.
    EXPECT_NEAR(s2.position, 0.004 * 0.004 * 10000, 1e-12);
}

TEST(InterpComposeTest, CycleTimeSetters) {
    Segment seg = sixAxes();
    InterpCompose ic(20);
    ic.setInterpParams(seg.in, seg.out, 0.004, kNoLeadAxis, SYN_INDEPENDENT);
    // Axis numbers run from 0 to 19 here, so 20 is the first one out of range.
    ic.setInterpCycleTimeBasedOnIndex(20u, 0.1);  // ignored
    ic.setInterpCycleTimeBasedOnIndex(1u, 0.008);
    ic.execute();
    double t0 = 0, t1 = 0;
    ic.activeInterp(0)->getSingleInterpPassedTime(&t0);
    ic.activeInterp(1)->getSingleInterpPassedTime(&t1);
    EXPECT_NEAR(t0, 0.004, 1e-15);
    EXPECT_NEAR(t1, 0.008, 1e-15);
    ic.setInterpCycleTime(0.002);
    ic.execute();
    ic.activeInterp(1)->getSingleInterpPassedTime(&t1);
    // Elapsed time is a running sum, not a cycle count times the current cycle time: axis 1 has
    // 0.008 + 0.002 = 0.010 s, where two cycles of 0.002 would give 0.004.
    EXPECT_NEAR(t1, 0.010, 1e-15);
    ic.clear(1);
    EXPECT_EQ(ic.activeInterp(1), nullptr);
    ic.getInterpComposePassedTime(nullptr);
}

TEST(InterpComposeTest, LoadingAndCyclesAllocateNothing) {
    const Segment seg = sixAxes();
    InterpCompose ic(20);
    InterpOutputParams out, la;
    double t;
    brix::test::ThreadAllocScope scope;
    for (int s = 0; s < 3; ++s) {
        ic.clear();
        // The middle round loads with lead axis 2 and the other two without a lead, so both kinds
        // of load and the change between them are counted. Axis 2 has an interpolator in either
        // mode, which the inverse query below relies on.
        ic.setInterpParams(seg.in, seg.out, 0.004, s == 1 ? 2u : kNoLeadAxis, SYN_LEAD_AXIS);
        for (int k = 0; k < 100; ++k) {
            ic.execute();
            ic.getMotionPlannerInterpOut(&out);
            ic.lookAheadExecute(3, &la);
            ic.calcInvInterp(2, 5.0, &t);
        }
    }
    EXPECT_EQ(scope.count(), 0u);
}

TEST(InterpComposeTest, InterpolatesOnlyTheAxesItIsBuiltFor) {
    // Every axis of a 20-axis segment planned by the double-S law, loaded
    // unsynchronised and synchronised on a lead axis; a composition built
    // for `axes` axes interpolates those below `served`, the others get no
    // interpolator and no sample, as an axis of no known law.
    Segment seg;
    seg.out.axis_count = kMaxAxes;
    for (unsigned i = 0; i < static_cast<unsigned>(kMaxAxes); ++i) planAxis(i, 0, 5.0 * (i + 1), seg.in, seg.out);
    struct Case {
        const char* name;
        unsigned axes;
        unsigned served;
    };
    const Case cases[] = {
        {"all axes", 20, 20},
        {"the nine external axes", 9, 9},
        {"a main group of four", 4, 4},
        {"one axis", 1, 1},
        {"more than the axis limit is held to it", kMaxAxes + 5, kMaxAxes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new composition for each case, so no sample or interpolator from a larger one can
        // carry over.
        InterpCompose ic(c.axes);
        ic.setInterpParams(seg.in, seg.out, 0.004, kNoLeadAxis, SYN_INDEPENDENT);
        for (int k = 0; k < 25; ++k) EXPECT_EQ(ic.execute(), 0);
        InterpOutputParams all;
        ic.getMotionPlannerInterpOut(&all);
        for (unsigned i = 0; i < static_cast<unsigned>(kMaxAxes); ++i) {
            SCOPED_TRACE(i);
            if (i < c.served) {
                ASSERT_NE(ic.activeInterp(i), nullptr);
                const SingleInterpOutput r = reference(seg, i, 25);
                EXPECT_NEAR(all.output[i].position, r.position, 1e-9);
                EXPECT_NEAR(all.output[i].velocity, r.velocity, 1e-9);
            } else {
                EXPECT_EQ(ic.activeInterp(i), nullptr);
                // The output structure was created just before the read, so an axis that is not
                // served shows 0.
                EXPECT_EQ(all.output[i].position, 0.0);
            }
        }
        // The last axis it serves as the lead; the first it does not serve
        // as the lead gets no interpolator either.
        ic.setInterpParams(seg.in, seg.out, 0.004, c.served - 1, SYN_LEAD_AXIS);
        EXPECT_NE(ic.activeInterp(c.served - 1), nullptr);
        // When the full limit is served there is no planned axis beyond it to try as the lead.
        if (c.served < static_cast<unsigned>(kMaxAxes)) {
            ic.setInterpParams(seg.in, seg.out, 0.004, c.served, SYN_LEAD_AXIS);
            EXPECT_EQ(ic.activeInterp(c.served), nullptr);
        }
    }
}

}  // namespace
