/*
 * Plans several axes through PlannerCompose and checks which law each axis gets, which axis leads,
 * and which error codes, profiles and pooled planners are left afterwards. The usual order is
 * setMotionParams with the requests, the lead axis and the synchronisation mode, then execute,
 * then the getters. Passing kMaxAxes as the lead axis asks a synchronised execute to search for
 * it. State stays in the composition between calls: a lead axis once found steers the next
 * execute, and clear hands the pooled planners back. Expected times come from closed-form
 * relations and are compared with a tolerance.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "AllocCounter.h"
#include "tpl/law/InterpCompose.h"
#include "tpl/law/PlannerCompose.h"

namespace {

using namespace v::tpl;

// Rest-to-rest double-S request with amax 100, jmax 1000, vmax 10: amax is
// just reached (vmax * jmax = amax^2), Ta = Td = 0.1 + 10/100 = 0.2 and
// T = h/10 + 0.2, so h = 8 lasts 1.0 s and h = 23 lasts 2.5 s.
SingleMotionInput restToRest(double h) {
    // Fields not set here keep the defaults of SingleMotionInput. The duration T is among them,
    // and a free duration is what lets the automatic choice settle on the double-S law.
    SingleMotionInput in;
    in.p1 = h;
    in.vmax = 10;
    in.amax = 100;
    in.jmax = 1000;
    return in;
}

// The axis count is the length of the list. planner_type keeps its default, so the law is chosen
// automatically unless a test sets it afterwards. The list has to fit into m.input, because the
// copy runs without a bound check.
MotionInputParams request(std::initializer_list<SingleMotionInput> axes) {
    MotionInputParams m;
    m.axis_count = static_cast<int32_t>(axes.size());
    int i = 0;
    for (const auto& a : axes) m.input[i++] = a;
    return m;
}

// Start state and duration vary while the limits stay fixed. Building up amax takes 200 / 1000 =
// 0.2 s, so a speed change that starts and ends without acceleration reaches amax from 200^2 /
// 1000 = 40 upwards.
SingleMotionInput withLimits(double p0, double v0, double a0, double p1, double T) {
    SingleMotionInput in;
    in.p0 = p0;
    in.v0 = v0;
    in.a0 = a0;
    in.p1 = p1;
    in.T = T;
    in.vmax = 100;
    in.amax = 200;
    in.jmax = 1000;
    return in;
}

TEST(PlannerComposeTest, AutomaticLawChoice) {
    // vmax 100, amax 200, jmax 1000 throughout.
    struct Case {
        const char* name;
        double v0, a0, T;
        MotionPlannerType law;
    };
    // T = 0 leaves the duration free. Of the given durations 0.05 and 0.1 are refused and 0.2 is
    // accepted, so the bound itself still counts as too short. The last row guards the sign of a0:
    // braking at -150 for 0.15 s leads to 99 - 11.25 = 87.75, whereas using the magnitude would
    // give 110.25 and the wrong law.
    const Case cases[] = {
        {"acceleration above its limit", 0, -200.01, 0, OTGB},
        {"speed above its limit", -100.01, 0, 0, OTGB},
        // 90 + 100 * 0.1 / 2 = 95 stays below; 96 + 5 = 101 does not.
        {"acceleration carries past vmax", 96, 100, 0, OTGB},
        {"acceleration within reach", 90, 100, 0, OTGA},
        {"free duration", 20, 0, 0, DOUBLE_S},
        {"long duration", 20, 0, 0.2, POLY},
        {"short duration", 20, 0, 0.05, AUTO_OR_NONE},
        {"duration at the limit", 20, 0, 0.1, AUTO_OR_NONE},
        {"accelerating, duration given", 20, 50, 0.5, POLY},
        {"accelerating, free duration", 20, 50, 0, OTGA},
        {"braking start is never carried past vmax", 99, -150, 0, OTGA},
    };
    for (const auto& c : cases) {
        SingleMotionInput in = withLimits(0, c.v0, c.a0, 10, c.T);
        EXPECT_EQ(PlannerCompose::checkMotionPlannerType(in), c.law) << c.name;
    }
    // Without a usable jerk limit q = -1 takes away from the start speed.
    SingleMotionInput in = withLimits(0, 100, 1, 10, 0);
    // The carried speed is then 100 + 1 * (-1) / 2 = 99.5, which stays below vmax 100 and selects
    // the type A law. A positive q would give 100.5 and the other one.
    in.jmax = 0;
    EXPECT_EQ(PlannerCompose::checkMotionPlannerType(in), OTGA);
}

// The durations are 1.0, 2.5 and 2.5 s. The lower index wins the tie, so a later axis has to be
// strictly longer to take over the lead.
TEST(PlannerComposeTest, LeadAxisIsTheLongestFirstOfATie) {
    PlannerCompose pc(20);
    pc.setMotionParams(request({restToRest(8), restToRest(23), restToRest(23)}), kMaxAxes, SYN_LEAD_AXIS);
    ASSERT_EQ(pc.execute(), 0);
    EXPECT_EQ(pc.getMotionPlannerLeadAxis(), 1u);
    EXPECT_NEAR(pc.getMotionPlannerTime(), 2.5, 1e-9);
    EXPECT_TRUE(pc.isLeadAxisKnown());
    EXPECT_EQ(pc.getMotionPlannerLeadAxisType(), DOUBLE_S);
    SingleMotionOutput out;
    for (unsigned i = 0; i < 3; ++i) {
        EXPECT_EQ(pc.getMotionPlannerError().code[i], 0) << i;
        // Choosing a lead axis does not stretch the others: axis 0 keeps its own profile of 1.0 s.
        pc.getMotionPlannerMotionOutput(i, &out);
        EXPECT_NEAR(out.params[DS_T], i == 0 ? 1.0 : 2.5, 1e-9) << i;
    }
    // The target 23 rules out axis 0 here, but axis 2 has the same one. The index check above is
    // what tells the tied axes apart.
    SingleInterpInput ip;
    pc.getMotionPlannerLeadAxisInterpOut(&ip);
    EXPECT_EQ(ip.p1, 23);
    SingleMotionInput leadIn;
    pc.getLeadAxisMotionIn(&leadIn);
    EXPECT_EQ(leadIn.p1, 23);
}

// An axis that starts outside its limits ends the search as soon as it is met. Axis 0 comes before
// it and is planned; axis 2 comes after it and is left alone, although its 2.5 s would beat the
// 1.0 s of axis 0.
TEST(PlannerComposeTest, AxisOutsideItsLimitsLeadsAtOnce) {
    SingleMotionInput fast = restToRest(23);
    fast.v0 = 10.5;  // above vmax: brought back by the online law
    PlannerCompose pc(20);
    pc.setMotionParams(request({restToRest(8), fast, restToRest(23)}), kMaxAxes, SYN_LEAD_AXIS);
    const int rc = pc.execute();
    EXPECT_EQ(pc.getMotionPlannerLeadAxis(), 1u);
    ASSERT_NE(pc.axisPlanner(1), nullptr);
    MotionPlannerType t = AUTO_OR_NONE;
    pc.axisPlanner(1)->getSinglePlannerType(&t);
    EXPECT_EQ(t, OTGB);
    // The third axis was never planned; the first one still gives a duration.
    EXPECT_EQ(pc.axisPlanner(2), nullptr);
    EXPECT_EQ(pc.getMotionPlannerType(2), AUTO_OR_NONE);
    EXPECT_EQ(pc.getMotionPlannerError().code[2], 0);
    EXPECT_EQ(rc, 0);
    // This is a lower bound, since the 1.0 s of axis 0 is the one duration known in closed form
    // here.
    EXPECT_GE(pc.getMotionPlannerTime(), 1.0 - 1e-9);
}

// When no axis offers a duration, the search still settles on index 0 and marks the lead as known.
// The result -1 and the error code are what tell this apart from a real lead axis 0.
TEST(PlannerComposeTest, NoAxisWithADuration) {
    struct Case {
        const char* name;
        MotionInputParams in;
    };
    const Case cases[] = {
        {"zero lengths", request({restToRest(0), restToRest(0), restToRest(0)})},
        {"no axes", request({})},
    };
    for (const auto& c : cases) {
        PlannerCompose pc(20);
        pc.setMotionParams(c.in, kMaxAxes, SYN_LEAD_AXIS);
        EXPECT_EQ(pc.execute(), -1) << c.name;
        EXPECT_EQ(pc.getMotionPlannerLeadAxis(), 0u) << c.name;
        EXPECT_TRUE(pc.isLeadAxisKnown());
        // With zero lengths this code replaces 0x10104130, which an axis with nothing to plan
        // otherwise keeps. With no axes at all it still lands in entry 0.
        EXPECT_EQ(pc.getMotionPlannerError().code[0], 0x10204023) << c.name;
    }
}

// A failed choice leaves axis 1 with neither a planner nor a profile type, yet execute returns 0
// in all three modes. A caller has to read the error code of the axis, because the result does not
// show the failure.
TEST(PlannerComposeTest, AutomaticChoiceImpossible) {
    // a0 = 0 with T = 0.05 s: no law suits the request.
    SingleMotionInput bad = withLimits(0, 0, 0, 10, 0.05);
    struct Case {
        const char* name;
        unsigned lead;
        SynType syn;
        int code;
        int result;
    };
    // The same request gets a different code on each path: 0x10204020 when axes are planned
    // independently, 0x10204022 during the lead search and 0x10204021 when the axis was named as
    // lead.
    const Case cases[] = {
        {"unsynchronised", kMaxAxes, SYN_INDEPENDENT, 0x10204020, 0},
        {"lead search", kMaxAxes, SYN_LEAD_AXIS, 0x10204022, 0},
        {"given lead axis", 1, SYN_LEAD_AXIS, 0x10204021, 0},
    };
    for (const auto& c : cases) {
        PlannerCompose pc(20);
        pc.setMotionParams(request({restToRest(8), bad}), c.lead, c.syn);
        EXPECT_EQ(pc.execute(), c.result) << c.name;
        EXPECT_EQ(pc.getMotionPlannerError().code[1], c.code) << c.name;
        EXPECT_EQ(pc.getMotionPlannerType(1), AUTO_OR_NONE) << c.name;
        EXPECT_EQ(pc.axisPlanner(1), nullptr) << c.name;
    }
}

// A law with no planner behind it ends in 0x10204012, the code an exhausted pool gives too. The
// value 42 takes the same path as the named laws.
TEST(PlannerComposeTest, LawsWithoutPlanner) {
    for (MotionPlannerType t : {PID, CONST_VELO, static_cast<MotionPlannerType>(42)}) {
        PlannerCompose pc(20);
        MotionInputParams in = request({restToRest(8)});
        in.planner_type[0] = t;
        pc.setMotionParams(in, kMaxAxes, SYN_INDEPENDENT);
        EXPECT_EQ(pc.execute(), -1) << t;
        EXPECT_EQ(pc.getMotionPlannerError().code[0], 0x10204012) << t;
        EXPECT_EQ(pc.getMotionPlannerType(0), AUTO_OR_NONE);
    }
    PlannerCompose pc(20);
    // No planner has been assigned yet, and 25 lies beyond the 20 axes. Both calls answer -1
    // instead of reaching for a planner that is not there.
    EXPECT_EQ(pc.executeSingleMotionPlanner(0), -1);
    EXPECT_EQ(pc.executeSingleMotionPlanner(25), -1);
    // AUTO_OR_NONE has to be resolved to a law before a planner is drawn. execute does that; this
    // direct call makes no choice and ends in the code for a missing planner.
    pc.creatMoitonPlanner(0, AUTO_OR_NONE);
    EXPECT_EQ(pc.getMotionPlannerError().code[0], 0x10204012);
}

// Two types are compared: the law the planner reports for itself and the type stored with the
// profile. They differ for OTG_STOP. The result of execute is not checked, so the test holds
// whether or not a law accepts this request.
TEST(PlannerComposeTest, GivenLawsUseTheirPools) {
    struct Case {
        MotionPlannerType t;
        MotionPlannerType profileType;
    };
    // The stop law writes a double-S profile; the others their own type.
    const Case cases[] = {{DOUBLE_S, DOUBLE_S}, {OTG_STOP, DOUBLE_S},  {POLY, POLY},
                          {CUBIC, CUBIC},       {DECELERATE_SINGLE, DECELERATE_SINGLE}, {BLEND_TIME, BLEND_TIME}};
    for (const auto& c : cases) {
        PlannerCompose pc(20);
        MotionInputParams in = request({withLimits(0, 0, 0, 10, 1.0)});
        in.planner_type[0] = c.t;
        pc.setMotionParams(in, kMaxAxes, SYN_INDEPENDENT);
        pc.execute();
        ASSERT_NE(pc.axisPlanner(0), nullptr) << c.t;
        MotionPlannerType t = AUTO_OR_NONE;
        pc.axisPlanner(0)->getSinglePlannerType(&t);
        EXPECT_EQ(t, c.t);
        EXPECT_EQ(pc.getMotionPlannerType(0), c.profileType) << c.t;
    }
}

TEST(PlannerComposeTest, InterruptedLawDrawsFromTheTypeAPool) {
    PlannerCompose pc(2);
    pc.creatMoitonPlanner(0, OTGA);
    pc.creatMoitonPlanner(1, OTGA_INTERRUPT);
    ASSERT_NE(pc.axisPlanner(0), nullptr);
    ASSERT_NE(pc.axisPlanner(1), nullptr);
    EXPECT_NE(pc.axisPlanner(0), pc.axisPlanner(1));
    MotionPlannerType t = AUTO_OR_NONE;
    // The planner reports OTGA although the axis asked for OTGA_INTERRUPT, so its type cannot tell
    // the two requests apart.
    pc.axisPlanner(1)->getSinglePlannerType(&t);
    EXPECT_EQ(t, OTGA);
    // Both assignments used pool 2: a third one finds it exhausted.
    pc.creatMoitonPlanner(2, OTGA);
    EXPECT_EQ(pc.axisPlanner(2), nullptr);
    EXPECT_EQ(pc.getMotionPlannerError().code[2], 0x10204012);
    // Other pools are untouched, and a clear rewinds them all.
    pc.creatMoitonPlanner(2, DOUBLE_S);
    EXPECT_NE(pc.axisPlanner(2), nullptr);
    // Taken before the clear for comparison: the pool then starts again with the same object,
    // which now serves axis 3. A planner pointer held across a clear may therefore belong to
    // another axis.
    AbstractPlanner* first = pc.axisPlanner(0);
    pc.clear();
    EXPECT_EQ(pc.axisPlanner(0), nullptr);
    pc.creatMoitonPlanner(3, OTGA);
    EXPECT_EQ(pc.axisPlanner(3), first);
}

// Planners are drawn in axis order, so axes 0 and 1 are planned normally and axis 2 finds nothing
// left. The shortage does not undo the earlier plans.
TEST(PlannerComposeTest, PoolsHoldNPlannersPerLaw) {
    // Three axes of one law with pools of two: the third has no planner.
    PlannerCompose pc(2);
    pc.setMotionParams(request({restToRest(8), restToRest(9), restToRest(10)}), kMaxAxes, SYN_INDEPENDENT);
    pc.execute();
    EXPECT_EQ(pc.getMotionPlannerError().code[0], 0);
    EXPECT_EQ(pc.getMotionPlannerError().code[1], 0);
    EXPECT_EQ(pc.getMotionPlannerError().code[2], 0x10204012);
    // A pool size of 0 can be constructed. The shortage shows at execute, which returns -1 because
    // its one axis gets no planner.
    PlannerCompose none(0);
    none.setMotionParams(request({restToRest(8)}), kMaxAxes, SYN_INDEPENDENT);
    EXPECT_EQ(none.execute(), -1);
    EXPECT_EQ(none.getMotionPlannerError().code[0], 0x10204012);
}

// A composition built for some laws plans those as one with every law
// does; an axis given another law finds no planner, as an exhausted pool
// leaves it, and the composition goes on with its other axes.
TEST(PlannerComposeTest, CompositionOfSomeLawsOnly) {
    // The laws form a bit set with one bit per law. Leaving the argument out, as for the second
    // composition below, covers them all.
    const PlannerCompose::LawSet laws = PlannerCompose::lawBit(CUBIC) | PlannerCompose::lawBit(DOUBLE_S);
    struct Case {
        const char* name;
        MotionPlannerType law;
        bool planned;
    } const cases[] = {
        {"cubic", CUBIC, true},
        {"double-S, chosen for a rest-to-rest request", AUTO_OR_NONE, true},
        {"double-S, given", DOUBLE_S, true},
        {"quintic", POLY, false},
        {"type A", OTGA, false},
        {"interrupted type A", OTGA_INTERRUPT, false},
        {"blend time", BLEND_TIME, false},
    };
    // The comparison is exact on purpose: both compositions run the same arithmetic on the same
    // request, so even the last bit has to agree.
    const auto expectSame = [](const SingleMotionOutput& a, const SingleMotionOutput& b) {
        EXPECT_EQ(a.type, b.type);
        EXPECT_EQ(a.remain_time, b.remain_time);
        for (int k = 0; k < kProfileEntries; ++k) EXPECT_EQ(a.params[k], b.params[k]) << k;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlannerCompose some(20, laws);
        PlannerCompose every(20);
        // The automatic case needs a request with a free duration, since a given T = 1.0 would not
        // lead to the double-S law. The given laws get T = 1.0 instead.
        MotionInputParams in = request({c.law == AUTO_OR_NONE ? restToRest(8) : withLimits(0, 0, 0, 10, 1.0),
                                        restToRest(9)});
        in.planner_type[0] = c.law;
        some.setMotionParams(in, kMaxAxes, SYN_INDEPENDENT);
        every.setMotionParams(in, kMaxAxes, SYN_INDEPENDENT);
        some.execute();
        every.execute();
        EXPECT_EQ(some.axisPlanner(0) != nullptr, c.planned);
        // Where the law is available the two codes have to agree, whatever the code is.
        EXPECT_EQ(some.getMotionPlannerError().code[0], c.planned ? every.getMotionPlannerError().code[0] : 0x10204012);
        // Axis 1 is a rest-to-rest move and falls to the double-S law, which is in the set, so it
        // is planned in each case even when axis 0 is not.
        ASSERT_NE(some.axisPlanner(1), nullptr);
        SingleMotionOutput a, b;
        some.getMotionPlannerMotionOutput(1, &a);
        every.getMotionPlannerMotionOutput(1, &b);
        expectSame(a, b);
        if (c.planned) {
            some.getMotionPlannerMotionOutput(0, &a);
            every.getMotionPlannerMotionOutput(0, &b);
            expectSame(a, b);
        }
    }
}

// Axis 0 lasts 5.0 s and would win over the 1.0 s of axis 1 if all durations were compared. Since
// the caller fixed its law, it is planned but left out of the comparison.
TEST(PlannerComposeTest, GivenLawTakesNoPartInTheLeadChoice) {
    MotionInputParams in = request({withLimits(0, 0, 0, 10, 5.0), restToRest(8)});
    in.planner_type[0] = POLY;
    PlannerCompose pc(20);
    pc.setMotionParams(in, kMaxAxes, SYN_LEAD_AXIS);
    ASSERT_EQ(pc.execute(), 0);
    EXPECT_EQ(pc.getMotionPlannerLeadAxis(), 1u);
    EXPECT_NEAR(pc.getMotionPlannerTime(), 1.0, 1e-9);
    SingleMotionOutput out;
    pc.getMotionPlannerMotionOutput(0u, &out);
    EXPECT_EQ(out.params[6], 5.0);  // planned all the same
}

TEST(PlannerComposeTest, KnownLeadAxisIsTheOnlyOneReplanned) {
    PlannerCompose pc(20);
    // Axis 2 is named as lead although its 4/10 + 0.2 = 0.6 s is the shortest of the three. A
    // given lead axis is taken as it is, without planning the others.
    pc.setMotionParams(request({restToRest(8), restToRest(23), restToRest(4)}), 2, SYN_LEAD_AXIS);
    EXPECT_EQ(pc.execute(), 0);
    EXPECT_EQ(pc.getMotionPlannerLeadAxis(), 2u);
    EXPECT_EQ(pc.axisPlanner(0), nullptr);
    EXPECT_EQ(pc.getMotionPlannerType(0), AUTO_OR_NONE);
    EXPECT_EQ(pc.getMotionPlannerType(2), DOUBLE_S);
    // The planned time belongs to the lead search only.
    EXPECT_EQ(pc.getMotionPlannerTime(), 0);

    // After a lead search, further executes re-plan the lead axis alone.
    PlannerCompose again(20);
    again.setMotionParams(request({restToRest(8), restToRest(23), restToRest(0.0)}), kMaxAxes, SYN_LEAD_AXIS);
    ASSERT_EQ(again.execute(), 0);
    const int axis2 = again.getMotionPlannerError().code[2];
    EXPECT_EQ(axis2, 0x10104130);  // nothing to plan on axis 2
    // Kept to compare with the planner after the second execute. The axis then has a different
    // one, so a pointer from axisPlanner goes stale with a re-plan.
    AbstractPlanner* leadPlanner = again.axisPlanner(1);
    EXPECT_EQ(again.execute(), 0);
    EXPECT_EQ(again.getMotionPlannerLeadAxis(), 1u);
    EXPECT_NE(again.axisPlanner(1), leadPlanner);  // a fresh pooled planner
    // The code of axis 2 survives the second execute untouched, so codes of axes other than the
    // lead describe the earlier pass.
    EXPECT_EQ(again.getMotionPlannerError().code[2], axis2);
}

// The same two requests run in both orders. With the refused axis first the result is 0, with it
// last the result is its code. A result of 0 thus speaks for the last axis, and earlier failures
// show in the code array.
TEST(PlannerComposeTest, UnsynchronisedResultIsTheLastAxis) {
    SingleMotionInput backwards = restToRest(-5);
    PlannerCompose pc(20);
    pc.setMotionParams(request({backwards, restToRest(8)}), kMaxAxes, SYN_INDEPENDENT);
    EXPECT_EQ(pc.execute(), 0);
    EXPECT_EQ(pc.getMotionPlannerError().code[0], 0x10204110);
    pc.clear();
    pc.setMotionParams(request({restToRest(8), backwards}), kMaxAxes, SYN_INDEPENDENT);
    EXPECT_EQ(pc.execute(), 0x10204110);
    EXPECT_EQ(pc.getMotionPlannerLeadAxis(), 2u);  // none
}

TEST(PlannerComposeTest, ReadOutIsGuarded) {
    PlannerCompose pc(20);
    EXPECT_EQ(pc.getMotionPlannerType(25), AUTO_OR_NONE);
    // Before setMotionParams the axis count is 20, and a lead index equal to the axis count stands
    // for no lead axis.
    EXPECT_EQ(pc.getMotionPlannerLeadAxis(), 20u);
    EXPECT_EQ(pc.getMotionPlannerLeadAxisType(), AUTO_OR_NONE);
    // Without a lead axis this getter overwrites its argument with a default request: p1 goes from
    // 3 to 0. The indexed getters below behave differently and leave the argument as it was.
    SingleMotionInput in = restToRest(3);
    pc.getLeadAxisMotionIn(&in);
    EXPECT_EQ(in.p1, 0);
    EXPECT_EQ(in.cycle, 0.004);

    pc.setMotionParams(request({restToRest(8), restToRest(9)}), kMaxAxes, SYN_INDEPENDENT);
    pc.execute();
    SingleMotionOutput out;
    // 42 is a marker. Axes 2 and 5 lie past the two requested axes, and an unsynchronised plan has
    // no lead axis, so all three guarded calls below have to leave it in place.
    out.params[0] = 42;
    pc.getMotionPlannerMotionOutput(2u, &out);
    EXPECT_EQ(out.params[0], 42);
    SingleInterpInput ip;
    ip.p0 = 42;
    pc.getMotionPlannerInterpOutput(5u, &ip);
    EXPECT_EQ(ip.p0, 42);
    pc.getMotionPlannerLeadAxisMotionOut(&out);
    EXPECT_EQ(out.params[0], 42);
    pc.getMotionPlannerInterpOutput(1u, &ip);
    EXPECT_EQ(ip.p1, 9);

    MotionOutputParams all;
    pc.getMotionPlannerMotionOutput(&all);
    EXPECT_EQ(all.axis_count, 2);
    EXPECT_EQ(all.output[1].type, DOUBLE_S);
    InterpInputParams allIn;
    pc.getMotionPlannerInterpOutput(&allIn);
    EXPECT_EQ(allIn.input[0].p1, 8);
    MotionInputParams req;
    pc.getMotionPlannerInputParams(&req);
    EXPECT_EQ(req.axis_count, 2);
    EXPECT_EQ(req.input[1].p1, 9);
}

TEST(PlannerComposeTest, AxisCountIsBounded) {
    PlannerCompose pc(20);
    MotionInputParams in = request({restToRest(8)});
    in.axis_count = 25;
    // The count of 25 is cut to 20, and lead index 22 names no axis, so the lead counts as
    // unknown.
    pc.setMotionParams(in, 22, SYN_INDEPENDENT);
    EXPECT_EQ(pc.getAxisCount(), 20u);
    EXPECT_FALSE(pc.isLeadAxisKnown());
    pc.execute();
    MotionOutputParams all;
    pc.getMotionPlannerMotionOutput(&all);
    EXPECT_EQ(all.axis_count, 20);
    // A negative count becomes 0. Index 0 then names no axis either, so even a lead index of 0 is
    // not accepted as known.
    in.axis_count = -3;
    pc.setMotionParams(in, 0, SYN_LEAD_AXIS);
    EXPECT_EQ(pc.getAxisCount(), 0u);
    EXPECT_FALSE(pc.isLeadAxisKnown());
    // The constructor bounds its size in the same way: 64 gives 20 axes.
    PlannerCompose big(64);
    EXPECT_EQ(big.getAxisCount(), 20u);
    EXPECT_EQ(big.getMotionPlannerLeadAxis(), 20u);
}

TEST(PlannerComposeTest, ClearingOneAxisOrAll) {
    PlannerCompose pc(20);
    pc.setMotionParams(request({restToRest(8), restToRest(23), restToRest(0)}), kMaxAxes, SYN_LEAD_AXIS);
    ASSERT_EQ(pc.execute(), 0);
    // Axis 1 is the lead, so clearing it also drops the lead and the index returns to the axis
    // count 3. Its request and law go back to their defaults, while the checked planner, code and
    // request of the other axes stay.
    pc.clear(1);
    EXPECT_EQ(pc.axisPlanner(1), nullptr);
    EXPECT_NE(pc.axisPlanner(0), nullptr);
    EXPECT_EQ(pc.getMotionPlannerType(1), AUTO_OR_NONE);
    EXPECT_EQ(pc.getMotionPlannerError().code[2], 0x10104130);
    EXPECT_EQ(pc.getMotionPlannerLeadAxis(), 3u);
    EXPECT_FALSE(pc.isLeadAxisKnown());
    MotionInputParams req;
    pc.getMotionPlannerInputParams(&req);
    EXPECT_EQ(req.input[1].p1, 0);
    EXPECT_EQ(req.planner_type[1], AUTO_OR_NONE);
    EXPECT_EQ(req.input[0].p1, 8);

    pc.reset();
    // The planned time outlives the reset although planners, codes and lead axis are gone, so a
    // time above zero does not prove that a plan exists.
    EXPECT_NEAR(pc.getMotionPlannerTime(), 2.5, 1e-9);  // kept
    for (unsigned i = 0; i < 3; ++i) {
        EXPECT_EQ(pc.axisPlanner(i), nullptr);
        EXPECT_EQ(pc.getMotionPlannerError().code[i], 0);
        EXPECT_EQ(pc.getMotionPlannerType(i), AUTO_OR_NONE);
    }
    EXPECT_EQ(pc.getMotionPlannerLeadAxis(), 3u);
}

TEST(PlannerComposeTest, QuinticThroughTheComposition) {
    // The duration is the one stored in the profile. It differs from T in the second case, where T
    // = 0 is planned with 0.001 s and c3 becomes 10 / 0.001^3 = 1e10.
    struct Case {
        double T, duration, c3, c4, c5;
    };
    // p0 = 0, p1 = 1 at rest: c3 = 10/T^3, c4 = -15/T^4, c5 = 6/T^5.
    const Case cases[] = {{1.0, 1.0, 10, -15, 6}, {0.0, 0.001, 10 / 1e-9, -15 / 1e-12, 6 / 1e-15}};
    for (const auto& c : cases) {
        MotionInputParams in = request({withLimits(0, 0, 0, 1, c.T)});
        in.planner_type[0] = POLY;
        PlannerCompose pc(20);
        pc.setMotionParams(in, kMaxAxes, SYN_INDEPENDENT);
        EXPECT_EQ(pc.execute(), 0);
        SingleMotionOutput out;
        pc.getMotionPlannerMotionOutput(0u, &out);
        EXPECT_EQ(out.params[6], c.duration);
        // The tolerance scales with the coefficient, because c5 goes from 6 to 6e15 between the
        // cases and no fixed bound would suit both.
        EXPECT_NEAR(out.params[3], c.c3, 1e-9 * std::fabs(c.c3));
        EXPECT_NEAR(out.params[4], c.c4, 1e-9 * std::fabs(c.c4));
        EXPECT_NEAR(out.params[5], c.c5, 1e-9 * std::fabs(c.c5));
    }
}

TEST(PlannerComposeTest, LeadAxisPlanDrivesTheInterpolation) {
    // The usual road: plan synchronised, then interpolate only the lead axis.
    PlannerCompose pc(20);
    pc.setMotionParams(request({restToRest(8), restToRest(23), restToRest(4)}), kMaxAxes, SYN_LEAD_AXIS);
    ASSERT_EQ(pc.execute(), 0);
    MotionOutputParams profiles;
    InterpInputParams inputs;
    pc.getMotionPlannerMotionOutput(&profiles);
    pc.getMotionPlannerInterpOutput(&inputs);
    InterpCompose ic(20);
    // The lead index is read from the planner here, so execute has to come first; before it the
    // index would still mean no axis.
    ic.setInterpParams(inputs, profiles, 0.004, pc.getMotionPlannerLeadAxis(), SYN_LEAD_AXIS);
    SingleInterpOutput lead;
    // A completed sample ends the loop before the increment, so this counts the samples not yet
    // completed: 624, and the final one makes 625 = 2.5 / 0.004. The bound of 1000 ends the loop
    // if completion never comes.
    int cycles = 0;
    do {
        ic.execute();
        ic.getLeadAxisMotionInterpOut(&lead);
    } while (!lead.completed && ++cycles < 1000);
    // 2.5 s at 4 ms: the sample at 2.5 s is the first one marked completed.
    EXPECT_EQ(cycles + 1, 625);
    EXPECT_NEAR(lead.position, 23, 1e-9);
    EXPECT_NEAR(lead.velocity, 0, 1e-9);
}

TEST(PlannerComposeTest, PlanningAllocatesNothing) {
    PlannerCompose pc(20);
    MotionInputParams in =
        request({restToRest(8), restToRest(23), withLimits(0, 0, 0, 10, 0.5), withLimits(0, 0, 0, 10, 1.0)});
    in.planner_type[3] = BLEND_TIME;
    MotionOutputParams out;
    InterpInputParams interps;
    // Opened after the composition and the parameter structs exist, so what their construction
    // allocates does not count.
    brix::test::ThreadAllocScope scope;
    for (int k = 0; k < 5; ++k) {
        pc.clear();
        pc.setMotionParams(in, kMaxAxes, k % 2 == 0 ? SYN_LEAD_AXIS : SYN_INDEPENDENT);
        pc.execute();
        // The second execute takes a different path in the synchronised rounds: the lead axis is
        // known by then and is re-planned alone.
        pc.execute();
        pc.getMotionPlannerMotionOutput(&out);
        pc.getMotionPlannerInterpOutput(&interps);
        (void)pc.getMotionPlannerError();
    }
    EXPECT_EQ(scope.count(), 0u);
}

}  // namespace
