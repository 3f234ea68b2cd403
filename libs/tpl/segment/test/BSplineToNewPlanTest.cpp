#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "AllocCounter.h"
#include "tpl/law/CubicPlanner.h"
#include "tpl/law/CubicSplineNew.h"
#include "tpl/path/BSplineNew.h"
#include "tpl/segment/BSplineToNew.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

using namespace v::tpl;
using v::mbl::Vector3;
namespace err = bspline_seg_error;

// Path limits of most cases: vmax = amax^2 / jmax, so that a rest-to-rest
// move reaches vmax exactly when its ramps end (no constant acceleration).
constexpr double kVp = 100.0, kAp = 1000.0, kJp = 10000.0;

// Distance a jerk-limited change between speeds va and vb (no acceleration
// at either end) needs: the profile is symmetric, so its mean speed is the
// mean of the two.
double changeDistance(double va, double vb, double a, double j) {
    const double dv = std::fabs(vb - va);
    const double T = dv <= a * a / j ? 2.0 * std::sqrt(dv / j) : dv / a + a / j;
    return 0.5 * (va + vb) * T;
}

// Speed reached from rest over L by the same ramp without a constant
// acceleration phase (valid while it stays below a^2 / j): the ramp lasts
// 2 sqrt(v / j) at mean speed v / 2.
double reachFromRest(double L, double j) { return std::pow(L * std::sqrt(j), 2.0 / 3.0); }

// Duration of a rest-to-rest double-S move over L (mm or deg) that reaches
// v with v = a^2 / j (both ramps just end at v).
double restToRestTime(double L, double v, double a, double j) {
    const double ramp = v / a + a / j;
    if (L >= v * ramp) return L / v + ramp;
    return 4.0 * std::sqrt(std::pow(L * std::sqrt(j) / 2.0, 2.0 / 3.0) / j);
}

// Position of a cubic way-point law at tau.
double cubicAt(const SingleMotionOutput& o, double tau) {
    const double* c = o.params;
    return c[CUBIC_C0] + c[CUBIC_C1] * tau + c[CUBIC_C2] * tau * tau + c[CUBIC_C3] * tau * tau * tau;
}
double cubicVelAt(const SingleMotionOutput& o, double tau) {
    const double* c = o.params;
    return c[CUBIC_C1] + 2.0 * c[CUBIC_C2] * tau + 3.0 * c[CUBIC_C3] * tau * tau;
}

// The segment is built once for all cases (its construction is what the
// owner does once; under the sanitizers it costs a fifth of a second) and
// returned to its just-built state before each case.
BSplineToNew& freshSegment() {
    static const auto built = std::make_unique<BSplineToNew>();
    BSplineToNew& s = *built;
    s.setTrajPath(nullptr);
    s.pathInput.clear();
    s.motionInput.clear();
    s.m_motionInCopy.clear();
    s.veloScaleInput = VeloScaleInputParams();
    s.maxCartMotion = MaxCartMotion();
    s.maxEAxisMotion = MaxEAxisMotion();
    s.eaxisInterp = false;
    s.lawCycleTime = s.outputCycleTime = kDefaultCycle;
    s.motionAxisCount = BSplineToNew::kSplineAxisCount;
    s.reset();
    for (auto& r : s.m_spanOriRecord) r = nullptr;
    for (auto* t : {&s.m_dofTime, &s.m_laDofTime})
        for (auto& row : *t) std::fill(std::begin(row), std::end(row), 0.0);
    for (unsigned* c : {s.m_mainSegIdx, s.m_mainSegLoaded, s.m_mainDofSegCount, s.m_mainDofPoint, s.m_laMainSegIdx,
                        s.m_laMainSegLoaded, s.m_laMainDofSegCount, s.m_laMainDofPoint})
        std::fill(c, c + BSplineToNew::kMainAxes, 0u);
    for (unsigned* c : {s.m_eaxisSegIdx, s.m_eaxisSegLoaded, s.m_eaxisDofSegCount, s.m_eaxisDofPoint, s.m_laEaxisSegIdx,
                        s.m_laEaxisSegLoaded, s.m_laEaxisDofSegCount, s.m_laEaxisDofPoint})
        std::fill(c, c + BSplineToNew::kSplineEAxes, 0u);
    for (bool* d : {s.m_mainDofDone, s.m_laMainDofDone}) std::fill(d, d + BSplineToNew::kMainAxes, false);
    for (bool* d : {s.m_eaxisDofDone, s.m_laEaxisDofDone}) std::fill(d, d + BSplineToNew::kSplineEAxes, false);
    std::fill(s.m_partDuration.begin(), s.m_partDuration.end(), 0.0);
    std::fill(s.m_laPartDuration.begin(), s.m_laPartDuration.end(), 0.0);
    std::fill(s.m_partTimeScale.begin(), s.m_partTimeScale.end(), BSplineToNew::PartTimeScale{});
    std::fill(s.m_laPartTimeScale.begin(), s.m_laPartTimeScale.end(), BSplineToNew::PartTimeScale{});
    std::fill(s.m_partRotLine.begin(), s.m_partRotLine.end(), std::array<double, 6>{});
    std::fill(s.m_partEaxisLine.begin(), s.m_partEaxisLine.end(), std::array<double, 18>{});
    std::fill(std::begin(s.m_partKnotBase), std::end(s.m_partKnotBase), 0.0);
    std::fill(s.m_partPlannerType.begin(), s.m_partPlannerType.end(), AUTO_OR_NONE);
    s.m_knotTotal = 0;
    s.m_partPathPos.clear();
    s.m_partRpy.clear();
    s.m_partExJoints.clear();
    s.m_partOriTime.clear();
    s.m_laPartOriTime.clear();
    return s;
}

class BSplinePlan : public ::testing::Test {
protected:
    void SetUp() override {
        seg = &freshSegment();
        records = std::make_unique<std::array<OriOutputParams, BSplineToNew::kSplinePoints>>();
    }

    void limits(double vp, double vo, double ao, double ve = 0.0, double ae = 0.0) {
        auto& in = seg->motionInput.input;
        in[0].vmax = vp;
        in[0].amax = kAp;
        in[0].jmax = kJp;
        for (int k = 1; k <= 3; ++k) {
            in[k].vmax = vo;
            in[k].amax = ao;
            in[k].jmax = 10.0 * ao;
        }
        for (int k = 0; k < 9; ++k) {
            in[10 + k].vmax = ve;
            in[10 + k].amax = ae;
            in[10 + k].jmax = 10.0 * ae;
        }
    }

    // Spans of the given lengths (mm) and rotation angles (deg) about
    // `axis`; cumulative lengths as the plan computes them.
    void spans(const std::vector<double>& len, const std::vector<double>& theta, Vector3 axis = Vector3{0, 0, 1}) {
        seg->m_remainPointCount = static_cast<int>(len.size()) + 1;
        seg->m_pointLength[0] = 0.0;
        for (std::size_t k = 0; k < len.size(); ++k) {
            seg->m_spanLength[k] = len[k];
            (*records)[k].oriLength = theta[k];
            (*records)[k].dir = axis;
            seg->m_spanOriRecord[k] = &(*records)[k];
            seg->m_pointLength[k + 1] = seg->m_pointLength[k] + len[k];
        }
    }

    // The planning steps after the geometry, in the plan's order.
    void planParts() {
        const auto t = seg->calOriTimeArray();
        std::copy(t.begin(), t.end(), seg->m_pointOriTime);
        seg->calEachPartInfo();
        seg->eachPartPlanning();
    }

    void setParts(const std::vector<ST_SplinePart>& parts) {
        seg->m_parts = parts;
        for (std::size_t p = 0; p < parts.size(); ++p) {
            seg->m_parts[p].prevSynType = p == 0 ? 0 : parts[p - 1].synType;
            seg->m_parts[p].nextSynType = p + 1 == parts.size() ? 0 : parts[p + 1].synType;
        }
    }

    BSplineToNew* seg = nullptr;
    std::unique_ptr<std::array<OriOutputParams, BSplineToNew::kSplinePoints>> records;
};

// ---- span classes and parts ----

struct PartCase {
    const char* name;
    std::vector<double> len, theta;
    // External axis 0 at each way-point (empty: not moving).
    std::vector<double> eaxis;
    bool constVelo;
    std::vector<int> classes;
    // synType, firstSpan, spanCount, maxRatio, length of each part.
    struct P {
        int syn, first, count;
        double maxRatio, length;
    };
    std::vector<P> parts;
};

class SpanClasses : public BSplinePlan, public ::testing::WithParamInterface<PartCase> {};

TEST_P(SpanClasses, DividesTheSplineIntoPartsOfEqualClass) {
    const PartCase& c = GetParam();
    limits(kVp, 100.0, 1000.0, 50.0, 500.0);
    spans(c.len, c.theta);
    seg->constVeloMove = c.constVelo;
    if (!c.eaxis.empty()) {
        seg->eaxisInterp = true;
        for (std::size_t k = 0; k < c.eaxis.size(); ++k) seg->m_pointEAxis[0][k] = c.eaxis[k];
    }
    planParts();
    ASSERT_EQ(seg->errorCode, 0);
    ASSERT_EQ(seg->m_spanSyn.size(), c.classes.size());
    for (std::size_t k = 0; k < c.classes.size(); ++k) EXPECT_EQ(seg->m_spanSyn[k], c.classes[k]) << "span " << k;
    ASSERT_EQ(seg->m_parts.size(), c.parts.size());
    ASSERT_EQ(seg->m_partCount, static_cast<int>(c.parts.size()));
    for (std::size_t p = 0; p < c.parts.size(); ++p) {
        const ST_SplinePart& got = seg->m_parts[p];
        SCOPED_TRACE("part " + std::to_string(p));
        EXPECT_EQ(got.synType, c.parts[p].syn);
        EXPECT_EQ(got.firstSpan, c.parts[p].first);
        EXPECT_EQ(got.spanCount, c.parts[p].count);
        EXPECT_NEAR(got.maxRatio, c.parts[p].maxRatio, 1e-12);
        EXPECT_NEAR(got.length, c.parts[p].length, 1e-9);
        EXPECT_EQ(got.prevSynType, p == 0 ? 0 : c.parts[p - 1].syn);
        EXPECT_EQ(got.nextSynType, p + 1 == c.parts.size() ? 0 : c.parts[p + 1].syn);
    }
}

// Ratio 5 * angle / length with 100 mm spans: 10 deg -> 0.5, 25 -> 1.25,
// 30 -> 1.5, 40 -> 2, 50 -> 2.5, 100 -> 5, 120 -> 6, 150 -> 7.5.
INSTANTIATE_TEST_SUITE_P(
    BSplineToNew, SpanClasses,
    ::testing::Values(
        PartCase{"EveryClassWithThresholdsInTheLowerClass",
                 {100, 100, 100, 100, 100, 100, 100, 100, 100},
                 {10, 25, 30, 40, 50, 100, 120, 150, 0},
                 {},
                 false,
                 {1, 1, 2, 2, 3, 3, 4, 4, 1},
                 {{1, 0, 2, 1.25, 200}, {2, 2, 2, 2.0, 200}, {3, 4, 2, 5.0, 200}, {4, 6, 2, 7.5, 200}, {1, 8, 1, 1.0, 100}}},
        PartCase{"StillOrientationIsOnePathPart", {50, 80, 120}, {0, 0, 0}, {}, false, {1, 1, 1}, {{1, 0, 3, 1.0, 250}}},
        // External axis 0 (50 mm/s) against the path (100 mm/s) over 100 mm
        // spans: 10 mm -> 0.2, 100 mm -> 2, 300 mm -> 6.
        PartCase{"ExternalAxesRaiseTheRatio",
                 {100, 100, 100},
                 {0, 0, 0},
                 {0, 10, 110, 410},
                 false,
                 {1, 2, 4},
                 {{1, 0, 1, 0.2, 100}, {2, 1, 1, 2.0, 100}, {4, 2, 1, 6.0, 100}}},
        PartCase{"ConstantSpeedIsOneAxesSlowedPart",
                 {100, 100, 100},
                 {10, 120, 0},
                 {},
                 true,
                 {3, 3, 3},
                 {{3, 0, 3, 1.0, 300}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BSplinePlan, MinimalOrientationTimesFollowTheAxisLimits) {
    // vo = 20 deg/s, ao = 40 deg/s^2: vo^2 / ao = 10 deg. 10 deg reaches vo:
    // 10 / 20 + 20 / 40 = 1 s; 2.5 deg does not: 2 sqrt(2.5 / 40) = 0.5 s.
    // External axis: ve = 50, ae = 500 (ve^2 / ae = 5): 20 mm take
    // 20 / 50 + 50 / 500 = 0.5 s, 45 mm take 1 s, more than 2.5 deg.
    limits(kVp, 20.0, 40.0, 50.0, 500.0);
    spans({100, 100, 100, 100}, {10, 2.5, 2.5, 0.0});
    seg->eaxisInterp = true;
    const double e[] = {0, 0, 20, 65, 65};
    for (int k = 0; k < 5; ++k) seg->m_pointEAxis[3][k] = e[k];
    const auto t = seg->calOriTimeArray();
    EXPECT_NEAR(t[0], 0.0, 1e-12);
    EXPECT_NEAR(t[1], 1.0, 1e-12);
    EXPECT_NEAR(t[2], 1.5, 1e-12);
    EXPECT_NEAR(t[3], 2.5, 1e-12);
    EXPECT_NEAR(t[4], 2.5, 1e-12);
    EXPECT_EQ(seg->m_oriStillSpan, (std::vector<int>{0, 0, 0, 1}));
    // A second plan describes its own spans only.
    (void)seg->calOriTimeArray();
    EXPECT_EQ(seg->m_oriStillSpan.size(), 4u);
}

TEST_F(BSplinePlan, SpansLeftToTheBlendAreNotPlanned) {
    limits(kVp, 100.0, 1000.0);
    spans({100, 100, 100, 100}, {10, 10, 120, 120});
    seg->m_headBlendCount = 2;
    planParts();
    ASSERT_EQ(seg->m_parts.size(), 1u);
    EXPECT_EQ(seg->m_parts[0].spanCount, 2);
    EXPECT_EQ(seg->m_spanSyn.size(), 2u);

    // Every span to the blend: no part, the move ends where it stands.
    seg->m_headBlendCount = 4;
    planParts();
    EXPECT_TRUE(seg->m_parts.empty());
    EXPECT_EQ(seg->m_partCount, 0);
    EXPECT_TRUE(seg->m_interpCompleted);
    EXPECT_EQ(seg->errorCode, 0);
}

// ---- motion input ----

struct MotionInCase {
    const char* name;
    SingleMotionInput path, ori, eaxis;
    double scale, cartLimit, eaxisLimit;
    SingleMotionInput wantPath, wantOri, wantEAxis;
};

class MotionInput : public BSplinePlan, public ::testing::WithParamInterface<MotionInCase> {};

TEST_P(MotionInput, IsPreparedForThePartLaws) {
    const MotionInCase& c = GetParam();
    seg->motionAxisCount = BSplineToNew::kSplineAxisCount;
    seg->lawCycleTime = 0.008;
    seg->veloScaleInput.targetScale = c.scale;
    seg->maxCartMotion.maxLinVel = c.cartLimit;
    for (int k = 0; k < 10; ++k) seg->maxEAxisMotion.eAxisMaxVel[k] = c.eaxisLimit;
    seg->motionInput.input[0] = c.path;
    seg->motionInput.input[2] = c.ori;
    seg->motionInput.input[14] = c.eaxis;
    seg->calcMotionLawParam();
    struct Check {
        const char* axis;
        const SingleMotionInput& got;
        const SingleMotionInput& want;
    };
    for (const Check& k : {Check{"path", seg->motionInput.input[0], c.wantPath},
                           Check{"ry", seg->motionInput.input[2], c.wantOri},
                           Check{"external axis 4", seg->motionInput.input[14], c.wantEAxis}}) {
        SCOPED_TRACE(k.axis);
        EXPECT_DOUBLE_EQ(k.got.v0, k.want.v0);
        EXPECT_DOUBLE_EQ(k.got.a0, k.want.a0);
        EXPECT_DOUBLE_EQ(k.got.v1, k.want.v1);
        EXPECT_DOUBLE_EQ(k.got.vmax, k.want.vmax);
        EXPECT_EQ(k.got.cycle, 0.008);
    }
    EXPECT_EQ(seg->m_motionInCopy.input[0].vmax, seg->motionInput.input[0].vmax);
    EXPECT_EQ(seg->m_motionInCopy.input[14].v1, seg->motionInput.input[14].v1);
}

// Fields: p0, v0, a0, p1, v1, a1, vmax, amax, jmax.
INSTANTIATE_TEST_SUITE_P(
    BSplineToNew, MotionInput,
    ::testing::Values(
        // Half speed: path 200 -> 100, below the Cartesian 150; ry 60 -> 30;
        // external axis min(80 * 0.5, 30) = 30. End speeds are capped by the
        // unscaled limits (ry 70 -> 60) and the path's by the Cartesian one.
        MotionInCase{"ScaledAndCapped",
                     {0, 50, 100, 0, 300, 0, 200}, {0, 5, 0, 0, 70, 0, 60}, {0, 1, 0, 0, 90, 0, 80},
                     0.5, 150, 30,
                     {0, 50, 100, 0, 150, 0, 100}, {0, 5, 0, 0, 60, 0, 30}, {0, 1, 0, 0, 80, 0, 30}},
        // A start above the limit raises it before scaling; the path's start
        // runs forwards with its acceleration's sense relative to it.
        MotionInCase{"StartAboveTheLimit",
                     {0, -120, -30, 0, 0, 0, 100}, {0, 50, 0, 0, 0, 0, 40}, {0, 0, 0, 0, 0, 0, 10},
                     1.0, 500, 500,
                     {0, 120, 30, 0, 0, 0, 120}, {0, 50, 0, 0, 0, 0, 50}, {0, 0, 0, 0, 0, 0, 10}},
        MotionInCase{"PathBrakingAtTheStart",
                     {0, 80, -30, 0, 0, 0, 100}, {}, {},
                     1.0, 500, 500,
                     {0, 80, -30, 0, 0, 0, 100}, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- boundary speeds ----

struct VelCase {
    const char* name;
    // synType, maxRatio, length of each part.
    struct P {
        int syn;
        double ratio, length;
    };
    std::vector<P> parts;
    // Expected start and end speeds; empty: only the limit checks.
    std::vector<double> s, e;
};

class BoundarySpeeds : public BSplinePlan, public ::testing::WithParamInterface<VelCase> {};

TEST_P(BoundarySpeeds, FollowTheClassesAndFitThePartLengths) {
    const VelCase& c = GetParam();
    limits(kVp, 40.0, 400.0, 50.0, 500.0);
    std::vector<ST_SplinePart> parts;
    int first = 0;
    for (const auto& p : c.parts) {
        ST_SplinePart sp;
        sp.synType = p.syn;
        sp.maxRatio = p.ratio;
        sp.length = p.length;
        sp.spanCount = 1;
        sp.firstSpan = first++;
        parts.push_back(sp);
    }
    std::vector<double> len;
    for (const auto& p : c.parts) len.push_back(p.length);
    spans(len, std::vector<double>(len.size(), 0.0));
    setParts(parts);
    std::vector<double> v0, v1;
    std::vector<BSplineToNew::OriVelocity> o0, o1;
    std::vector<BSplineToNew::EAxisVelocity> e0, e1;
    ASSERT_EQ(seg->calPartVel(v0, v1, o0, o1, e0, e1), 0);
    ASSERT_EQ(v0.size(), c.parts.size());
    ASSERT_EQ(v1.size(), c.parts.size());
    EXPECT_EQ(v0.front(), 0.0);
    EXPECT_EQ(v1.back(), 0.0);
    for (std::size_t p = 0; p < c.parts.size(); ++p) {
        SCOPED_TRACE("part " + std::to_string(p));
        // The planner's reachable speeds are found to about 1e-7.
        if (!c.s.empty()) {
            EXPECT_NEAR(v0[p], c.s[p], 1e-5);
            EXPECT_NEAR(v1[p], c.e[p], 1e-5);
        }
        if (p + 1 < c.parts.size()) {
            EXPECT_EQ(v1[p], v0[p + 1]);
        }
        EXPECT_LE(v0[p], kVp + 1e-9);
        EXPECT_LE(v1[p], kVp + 1e-9);
        // The part can make its change within its length at the limits.
        EXPECT_LE(changeDistance(v0[p], v1[p], kAp, kJp), c.parts[p].length * (1.0 + 1e-6) + 1e-9);
    }
}

INSTANTIATE_TEST_SUITE_P(
    BSplineToNew, BoundarySpeeds,
    ::testing::Values(
        // A class-3 part between path parts runs at vp / R = 25 throughout.
        VelCase{"AxesSlowedBetweenPathParts", {{1, 1.0, 1000}, {3, 4.0, 1000}, {1, 1.0, 1000}}, {0, 25, 25}, {25, 25, 0}},
        // A class-2 part between path parts: vp / 1.6 = 62.5.
        VelCase{"PathSlowedBetweenPathParts", {{1, 1.0, 1000}, {2, 1.6, 1000}, {1, 1.0, 1000}}, {0, 62.5, 62.5},
                {62.5, 62.5, 0}},
        // Class 2 next to class 3 takes the class-3 speed.
        VelCase{"PathSlowedMeetsAxesSlowed", {{2, 1.5, 1000}, {3, 4.0, 1000}, {2, 1.8, 1000}}, {0, 25, 25}, {25, 25, 0}},
        // A class-4 part holds the path at its boundaries.
        VelCase{"AxesPartStopsThePath", {{1, 1.0, 1000}, {4, 9.0, 1000}, {1, 1.0, 1000}}, {0, 0, 0}, {0, 0, 0}},
        // Two parts: the boundary falls to what 1 mm can brake from.
        VelCase{"ShortSecondPartLowersTheBoundary", {{3, 2.5, 1000}, {1, 1.0, 1.0}}, {0, reachFromRest(1.0, kJp)},
                {reachFromRest(1.0, kJp), 0}},
        // Five parts with short middle parts: only the limit checks.
        VelCase{"ShortPartsEverywhere",
                {{1, 1.0, 3.0}, {3, 2.5, 0.5}, {1, 1.0, 2.0}, {2, 1.9, 0.8}, {1, 1.0, 5.0}},
                {},
                {}},
        // A short part ahead of a braking part lowers a boundary the
        // forward rules had already passed: the part before must still
        // be able to brake to it.
        VelCase{"LoweredBoundaryOfAPassedPart",
                {{1, 1.0, 1000}, {3, 2.5, 0.5}, {1, 1.0, 1.0}, {4, 9.0, 1000}, {1, 1.0, 1000}, {3, 3.0, 1000},
                 {1, 1.0, 1000}},
                {},
                {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BSplinePlan, BoundaryRatesFollowTheNextPartsFirstSpan) {
    // The second part (class 3, R = 4) starts at span 1, the third at span 2: the
    // boundaries run at vp / 4 = 25 mm/s, a quarter of the limits.
    limits(kVp, 40.0, 400.0, 50.0, 500.0);
    spans({1000, 1000, 200}, {0, 0, 0});
    (*records)[1].dir = Vector3{0.6, 0.8, 0.0};
    (*records)[2].dir = Vector3{0.0, 0.0, -1.0};
    const double e[] = {0, 0, 100, 120};
    for (int k = 0; k < 4; ++k) seg->m_pointEAxis[2][k] = e[k];
    setParts({{1, 0, 0, 1.0, 1000, 1, 0}, {3, 0, 0, 4.0, 1000, 1, 1}, {1, 0, 0, 1.0, 200, 1, 2}});
    std::vector<double> v0, v1;
    std::vector<BSplineToNew::OriVelocity> o0, o1;
    std::vector<BSplineToNew::EAxisVelocity> e0, e1;
    ASSERT_EQ(seg->calPartVel(v0, v1, o0, o1, e0, e1), 0);
    ASSERT_EQ(o1.size(), 3u);
    // End of part 0 along span 1: dir * (25 / 100) * 40; external axis 2
    // moves 100 over 1000 mm: 100 * 0.25 * 50 / 1000.
    EXPECT_NEAR(o1[0][1], 6.0, 1e-12);
    EXPECT_NEAR(o1[0][2], 8.0, 1e-12);
    EXPECT_NEAR(o1[0][3], 0.0, 1e-12);
    EXPECT_NEAR(e1[0][2], 1.25, 1e-12);
    // End of part 1 along span 2: 20 over 200 mm.
    EXPECT_NEAR(o1[1][3], -10.0, 1e-12);
    EXPECT_NEAR(e1[1][2], 20.0 * 0.25 * 50.0 / 200.0, 1e-12);
    // Starts repeat the previous ends; the last part ends at rest.
    EXPECT_EQ(o0[0], BSplineToNew::OriVelocity{});
    EXPECT_EQ(o0[1], o1[0]);
    EXPECT_EQ(e0[2], e1[1]);
    EXPECT_EQ(o1[2], BSplineToNew::OriVelocity{});
    EXPECT_EQ(o1[0][0], 0.0);
    EXPECT_EQ(e1[0][9], 0.0);
}

struct VelErrorCase {
    const char* name;
    double vp, vo, ratio;
    int32_t code;
};

class BoundarySpeedErrors : public BSplinePlan, public ::testing::WithParamInterface<VelErrorCase> {};

TEST_P(BoundarySpeedErrors, RefuseUnusableLimitsAndRatios) {
    const VelErrorCase& c = GetParam();
    limits(c.vp, c.vo, 100.0);
    spans({100, 100}, {120, 10});
    setParts({{4, 0, 0, c.ratio, 100, 1, 0}, {1, 0, 0, 1.0, 100, 1, 1}});
    std::vector<double> v0, v1;
    std::vector<BSplineToNew::OriVelocity> o0, o1;
    std::vector<BSplineToNew::EAxisVelocity> e0, e1;
    EXPECT_EQ(seg->calPartVel(v0, v1, o0, o1, e0, e1), c.code);
    EXPECT_EQ(seg->errorCode, c.code);
    // Through the part planning the move goes to the error state.
    seg->interpStateStatus = SEG_INTERPOLATING;
    seg->eachPartPlanning();
    EXPECT_EQ(seg->errorCode, c.code);
    EXPECT_EQ(seg->interpStateStatus, SEG_ERROR);
}

INSTANTIATE_TEST_SUITE_P(BSplineToNew, BoundarySpeedErrors,
                         ::testing::Values(VelErrorCase{"PathLimit", 0.0009, 40.0, 6.0, err::kSpeedLimitTooLow},
                                           VelErrorCase{"OrientationLimit", kVp, 0.0, 6.0, err::kSpeedLimitTooLow},
                                           VelErrorCase{"ZeroRatio", kVp, 40.0, 0.0, err::kPartRatioTooSmall}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- per-part lists ----

TEST_F(BSplinePlan, PartListsLawTypesAndTableRows) {
    limits(kVp, 100.0, 1000.0);
    // Classes 1 1 1 | 2 | 4 | 3 3.
    spans({100, 100, 100, 100, 100, 100, 100}, {10, 10, 10, 30, 120, 50, 50});
    for (int k = 0; k <= 7; ++k) {
        seg->m_pointRpy[0][k] = 10.0 * k;
        seg->m_pointRpy[1][k] = k % 2 == 0 ? 10.0 : -10.0;
        seg->m_pointEAxis[4][k] = 3.0 * k;
    }
    // Crossing +-180 deg between way-points 5, 6 and 7.
    seg->m_pointRpy[2][5] = 170.0;
    seg->m_pointRpy[2][6] = -170.0;
    seg->m_pointRpy[2][7] = -150.0;
    planParts();
    ASSERT_EQ(seg->errorCode, 0);
    ASSERT_EQ(seg->m_partCount, 4);
    const MotionPlannerType types[] = {CUBIC, POLY, DOUBLE_S, CUBIC};
    // n >= 2 spans take n + 2 rows, a one-span part none.
    const double bases[] = {0, 5, 5, 5, 9};
    for (int p = 0; p < 4; ++p) EXPECT_EQ(seg->m_partPlannerType[p], types[p]) << "part " << p;
    for (int p = 0; p <= 4; ++p) EXPECT_EQ(seg->m_partKnotBase[p], bases[p]) << "part " << p;
    EXPECT_EQ(seg->m_knotTotal, 9);

    // The fourth part holds way-points 5 to 7, positions and times from its start.
    auto pos = seg->m_partPathPos[3];
    ASSERT_EQ(pos.size(), 3u);
    EXPECT_DOUBLE_EQ(pos[0], 0.0);
    EXPECT_DOUBLE_EQ(pos[1], 100.0);
    EXPECT_DOUBLE_EQ(pos[2], 200.0);
    auto t = seg->m_partOriTime[3];
    EXPECT_DOUBLE_EQ(t[0], 0.0);
    EXPECT_NEAR(t[2], seg->m_pointOriTime[7] - seg->m_pointOriTime[5], 1e-12);
    auto rpy = seg->m_partRpy[3];
    EXPECT_DOUBLE_EQ(rpy[0][0], 0.0);
    EXPECT_DOUBLE_EQ(rpy[1][1], 60.0);
    // ry: -10, 10, -10 stays (a turn would be farther away).
    EXPECT_DOUBLE_EQ(rpy[1][2], 10.0);
    EXPECT_DOUBLE_EQ(rpy[2][2], -10.0);
    // rz: 170, -170, -150 becomes 170, 190, 210.
    EXPECT_DOUBLE_EQ(rpy[0][3], 170.0);
    EXPECT_DOUBLE_EQ(rpy[1][3], 190.0);
    EXPECT_DOUBLE_EQ(rpy[2][3], 210.0);
    EXPECT_DOUBLE_EQ(seg->m_partExJoints[3][2][4], 21.0);
    // The first part: way-points 0 to 3; the look-ahead copy of the times is equal.
    EXPECT_EQ(seg->m_partPathPos[0].size(), 4u);
    EXPECT_EQ(seg->m_laPartOriTime[0][3], seg->m_partOriTime[0][3]);
}

TEST_F(BSplinePlan, ConstantSpeedPartTakesTheMoveBoundaryVelocities) {
    limits(kVp, 100.0, 1000.0, 50.0, 500.0);
    spans({100, 100, 100}, {10, 120, 0});
    seg->constVeloMove = true;
    auto& in = seg->motionInput.input;
    in[0].v0 = 80.0;
    in[0].v1 = 60.0;
    in[2].v0 = 3.0;
    in[3].v1 = -4.0;
    in[12].v0 = 7.0;
    in[18].v1 = 9.0;
    // A zero path limit does not matter: the boundary speeds are not
    // computed.
    in[0].vmax = 0.0;
    planParts();
    ASSERT_EQ(seg->errorCode, 0);
    ASSERT_EQ(seg->m_partV0.size(), 1u);
    EXPECT_EQ(seg->m_partV0[0], 80.0);
    EXPECT_EQ(seg->m_partV1[0], 60.0);
    EXPECT_EQ(seg->m_partOriV0[0], (BSplineToNew::OriVelocity{0, 0, 3, 0}));
    EXPECT_EQ(seg->m_partOriV1[0], (BSplineToNew::OriVelocity{0, 0, 0, -4}));
    EXPECT_EQ(seg->m_partEAxisV0[0][2], 7.0);
    EXPECT_EQ(seg->m_partEAxisV1[0][8], 9.0);
    EXPECT_EQ(seg->m_parts[0].maxRatio, 1.0);
}

TEST_F(BSplinePlan, AnInconsistentPartListRunsOutOfRows) {
    limits(kVp, 100.0, 1000.0);
    spans(std::vector<double>(499, 10.0), std::vector<double>(499, 0.0));
    planParts();
    ASSERT_EQ(seg->errorCode, 0);
    // 260 parts of two spans claim 520 spans of a 500-point spline.
    std::vector<ST_SplinePart> parts(260);
    for (int p = 0; p < 260; ++p) parts[p] = {p % 2 == 0 ? 1 : 2, 0, 0, 1.5, 20.0, 2, 2 * p};
    setParts(parts);
    seg->constVeloMove = true;  // boundary speeds are not the point here
    seg->eachPartPlanning();
    EXPECT_EQ(seg->errorCode, err::kTooManyRows);
    EXPECT_EQ(seg->interpStateStatus, SEG_ERROR);
    // The parts before it keep their lists.
    EXPECT_EQ(seg->m_partPathPos.size(), 249u);
    EXPECT_EQ(seg->m_partPathPos[248].size(), 3u);
}

// ---- part laws ----

struct DurationCase {
    const char* name;
    double cycle, length;
    // The path law lasts length / 100 + 0.2 s.
    double duration;
};

class PartDuration : public BSplinePlan, public ::testing::WithParamInterface<DurationCase> {};

TEST_P(PartDuration, IsTheClosestWholeNumberOfCycles) {
    const DurationCase& c = GetParam();
    limits(kVp, 100.0, 1000.0);
    spans({c.length}, {1.0});
    seg->m_pointRpy[0][1] = 1.0;
    seg->lawCycleTime = c.cycle;
    planParts();
    ASSERT_EQ(seg->m_partCount, 1);
    ASSERT_EQ(seg->m_parts[0].synType, 1);
    seg->m_motionInCopy = seg->motionInput;
    seg->calMotionparams(0.0, 0.0, seg->m_parts[0], seg->m_partOriV0[0], seg->m_partOriV1[0], seg->m_partEAxisV0[0],
                         seg->m_partEAxisV1[0], 0);
    ASSERT_EQ(seg->errorCode, 0);
    const double g = c.length / kVp + kVp / kAp + kAp / kJp;
    EXPECT_NEAR(seg->m_partDuration[0], c.duration, 1e-9);
    EXPECT_NEAR(seg->m_partTimeScale[0][0], g / c.duration, 1e-9);
    EXPECT_EQ(seg->m_partTimeScale[0][1], 1.0);
    EXPECT_NEAR(seg->m_totalTime, c.duration, 1e-9);
    // The orientation law of the one-span part lasts the part.
    const SingleMotionOutput& rx = seg->motionOutput.output[1];
    EXPECT_EQ(rx.type, POLY);
    EXPECT_NEAR(rx.params[6], c.duration, 1e-9);
    EXPECT_NEAR(seg->interpInput.input[1].p1, 1.0, 1e-12);
    // The path law stays on axis 0 next to it.
    EXPECT_NEAR(seg->motionOutput.output[0].params[DS_T] - seg->motionOutput.output[0].params[DS_T0], g, 1e-9);
    EXPECT_NEAR(seg->interpInput.input[0].p1, c.length, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(BSplineToNew, PartDuration,
                         ::testing::Values(DurationCase{"TwoPointThreeCyclesRoundDown", 0.2, 26.0, 0.4},
                                           DurationCase{"TwoPointFiveCyclesRoundUp", 0.2, 30.0, 0.6},
                                           DurationCase{"WholeCyclesStay", 0.2, 60.0, 0.8},
                                           DurationCase{"ShorterThanACycleTakesOne", 1.0, 26.0, 1.0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BSplinePlan, PathSlowedPartLimitsThePathSpeedByItsRatio) {
    limits(kVp, 100.0, 1000.0);
    // 5 * 32 / 100 = 1.6: class 2.
    spans({100.0}, {32.0});
    seg->m_pointRpy[2][1] = 32.0;
    seg->m_pointEAxis[1][0] = 3.0;
    seg->m_pointEAxis[1][1] = 7.0;
    planParts();
    ASSERT_EQ(seg->m_parts[0].synType, 2);
    seg->m_motionInCopy = seg->motionInput;
    seg->calMotionparams(0.0, 0.0, seg->m_parts[0], seg->m_partOriV0[0], seg->m_partOriV1[0], seg->m_partEAxisV0[0],
                         seg->m_partEAxisV1[0], 0);
    ASSERT_EQ(seg->errorCode, 0);
    EXPECT_NEAR(seg->motionOutput.output[0].params[DS_VLIM], kVp / 1.6, 1e-9);
    // The external axes of a one-span part get quintic laws of the part's
    // duration, kept in the row of the part.
    const SingleMotionOutput& e1 = seg->m_eaxisSegProfile[0][1];
    EXPECT_EQ(e1.type, POLY);
    EXPECT_NEAR(e1.params[6], seg->m_partDuration[0], 1e-12);
    EXPECT_EQ(seg->m_eaxisSegInput[0][1].p0, 3.0);
    EXPECT_EQ(seg->m_eaxisSegInput[0][1].p1, 7.0);
}

TEST_F(BSplinePlan, AReplanStartsFromTheCurrentAccelerationOnce) {
    limits(kVp, 100.0, 1000.0);
    spans({100.0}, {1.0});
    seg->m_pointRpy[0][1] = 1.0;
    planParts();
    seg->m_motionInCopy = seg->motionInput;
    seg->m_motionInCopy.input[0].a0 = 300.0;
    seg->m_motionInCopy.input[1].a0 = -20.0;
    struct Set {
        const char* name;
        bool lookAhead;
        bool* flag;
        const InterpInputParams* laws;
        const PlannerCompose* planner;
    };
    for (const Set& k : {Set{"cycle", false, &seg->replanRequested, &seg->interpInput, seg->m_pathPlanner.get()},
                         Set{"look-ahead", true, &seg->m_laReplanning, &seg->m_laMainInterpIn,
                             seg->m_laPathPlanner.get()}}) {
        SCOPED_TRACE(k.name);
        *k.flag = true;
        for (int round = 0; round < 2; ++round) {
            if (k.lookAhead) {
                seg->lookAheadCalcMotionparams(10.0, 0.0, seg->m_parts[0], seg->m_partOriV0[0], seg->m_partOriV1[0],
                                               seg->m_partEAxisV0[0], seg->m_partEAxisV1[0], 0);
            } else {
                seg->calMotionparams(10.0, 0.0, seg->m_parts[0], seg->m_partOriV0[0], seg->m_partOriV1[0],
                                     seg->m_partEAxisV0[0], seg->m_partEAxisV1[0], 0);
            }
            ASSERT_EQ(seg->errorCode, 0);
            // The first plan after the replan takes the accelerations, the
            // next one starts without.
            MotionInputParams path;
            k.planner->getMotionPlannerInputParams(&path);
            EXPECT_EQ(path.input[0].a0, round == 0 ? 300.0 : 0.0);
            EXPECT_EQ(path.input[0].v0, 10.0);
            EXPECT_EQ(k.laws->input[1].a0, round == 0 ? -20.0 : 0.0);
            EXPECT_FALSE(*k.flag);
        }
    }
}

struct RotationCase {
    const char* name;
    Vector3 rpy1;
    double e0, e3;
    int32_t code;
    // Expected: direction, lead external axis (9 none), ratios of axes 0, 3.
    Vector3 dir;
    double lead, ratio0, ratio3;
    // Duration before rounding to whole cycles.
    double duration;
};

class RotationPart : public BSplinePlan, public ::testing::WithParamInterface<RotationCase> {};

TEST_P(RotationPart, RunsOnOneRotationLawAndTheSlowestExternalAxis) {
    const RotationCase& c = GetParam();
    limits(kVp, 100.0, 1000.0, 50.0, 500.0);
    seg->eaxisInterp = true;
    // One 30 mm span of class 4 (ratio 5 * 60 / 30 = 10).
    spans({30.0}, {60.0});
    for (int k = 0; k < 3; ++k) seg->m_pointRpy[k][1] = c.rpy1[k];
    seg->m_pointEAxis[0][1] = c.e0;
    seg->m_pointEAxis[3][1] = c.e3;
    seg->lawCycleTime = 0.3;
    planParts();
    ASSERT_EQ(seg->m_parts[0].synType, 4);
    ASSERT_EQ(seg->m_partPlannerType[0], DOUBLE_S);
    seg->m_motionInCopy = seg->motionInput;
    seg->calMotionparams(0.0, 0.0, seg->m_parts[0], seg->m_partOriV0[0], seg->m_partOriV1[0], seg->m_partEAxisV0[0],
                         seg->m_partEAxisV1[0], 0);
    EXPECT_EQ(seg->errorCode, c.code);
    if (c.code != 0) return;
    const auto& line = seg->m_partRotLine[0];
    for (int k = 0; k < 3; ++k) {
        EXPECT_DOUBLE_EQ(line[k], 0.0);
        EXPECT_NEAR(line[3 + k], c.dir[k], 1e-12);
    }
    const double D = (std::trunc(c.duration / 0.3) + 1.0) * 0.3;
    EXPECT_NEAR(seg->m_partDuration[0], D, 1e-9);
    const auto& ts = seg->m_partTimeScale[0];
    // Path law over 30 mm: 30 / 100 + 0.2 s; rotation law over 30 deg at
    // a quarter of the path limits.
    EXPECT_NEAR(ts[0], restToRestTime(30.0, kVp, kAp, kJp) / D, 1e-6);
    EXPECT_NEAR(ts[1], restToRestTime(30.0, 25.0, 250.0, 2500.0) / D, 1e-6);
    EXPECT_EQ(ts[3], c.lead);
    const auto& eline = seg->m_partEaxisLine[0];
    EXPECT_NEAR(eline[9 + 0], c.ratio0, 1e-12);
    EXPECT_NEAR(eline[9 + 3], c.ratio3, 1e-12);
    EXPECT_NEAR(ts[2], c.lead == 9 ? 0.0 : restToRestTime(std::fabs(c.e0), 50.0, 500.0, 5000.0) / D, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(
    BSplineToNew, RotationPart,
    ::testing::Values(
        // ry turns most: 30 deg; rotation 30 / 25 + 0.2 = 1.4 s, axis 0
        // 20 / 50 + 0.2 = 0.6 s leads axis 3 (10 mm, 0.4 s).
        RotationCase{"RyLeadsAndAxisZeroLeadsTheExternalAxes", Vector3{10, -30, 5}, 20.0, -10.0, 0, Vector3{1.0 / 3, -1,
                                                                                                           1.0 / 6},
                     0.0, 1.0, -0.5, 1.4},
        // A tie between rx and rz goes to rz.
        RotationCase{"TieGoesToTheLaterAngle", Vector3{-30, 0, 30}, 0.0, 0.0, 0, Vector3{-1, 0, 1}, 9.0, 0.0, 0.0, 1.4},
        RotationCase{"NoRotationFails", Vector3{0, 0, 0}, 20.0, 0.0, err::kNoRotation, Vector3{}, 0, 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BSplinePlan, SeveralSpansGetCubicLawsThroughTheWayPoints) {
    limits(kVp, 100.0, 1000.0, 50.0, 500.0);
    // Three 100 mm spans of class 1; inner way-points lie on the constant
    // speed stretch of the path law (ramps of 10 mm and 0.2 s): the law
    // reaches 100 mm at 1.1 s, 200 mm at 2.1 s and ends at 3.2 s.
    spans({100, 100, 100}, {5, 5, 5});
    const double rz[] = {0.0, 4.0, 10.0, 12.0};
    const double ex[] = {0.0, -5.0, -5.0, 20.0};
    for (int k = 0; k < 4; ++k) {
        seg->m_pointRpy[2][k] = rz[k];
        seg->m_pointEAxis[6][k] = ex[k];
    }
    planParts();
    ASSERT_EQ(seg->m_partCount, 1);
    ASSERT_EQ(seg->m_partPlannerType[0], CUBIC);
    seg->m_motionInCopy = seg->motionInput;
    seg->calMotionparams(0.0, 0.0, seg->m_parts[0], seg->m_partOriV0[0], seg->m_partOriV1[0], seg->m_partEAxisV0[0],
                         seg->m_partEAxisV1[0], 0);
    ASSERT_EQ(seg->errorCode, 0);
    auto t = seg->m_partOriTime[0];
    const double stamps[] = {0.0, 1.1, 2.1, 3.2};
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(t[j], stamps[j], 1e-6) << "way-point " << j;

    // Four way-points give five cubic laws per axis; running them one after
    // the other passes every way-point at its time stamp.
    struct Axis {
        const char* name;
        const double* values;
        bool eaxis;
        int index;
    };
    for (const Axis& a : {Axis{"rz", rz, false, 3}, Axis{"external axis 6", ex, true, 6}}) {
        SCOPED_TRACE(a.name);
        double clock = 0.0;
        std::vector<double> atKnots{a.values[0]};
        std::vector<double> knotTimes{0.0};
        for (int i = 0; i < 5; ++i) {
            const SingleMotionOutput& o =
                a.eaxis ? seg->m_eaxisSegProfile[i][a.index] : seg->m_mainSegProfile[i][a.index];
            ASSERT_EQ(o.type, CUBIC);
            const double T = o.params[CUBIC_DURATION];
            EXPECT_NEAR(cubicAt(o, 0.0), atKnots.back(), 1e-9) << "segment " << i;
            clock += T;
            atKnots.push_back(cubicAt(o, T));
            knotTimes.push_back(clock);
            if (i == 4) {
                EXPECT_NEAR(cubicVelAt(o, T), 0.0, 1e-9);
                EXPECT_NEAR(2.0 * o.params[CUBIC_C2] + 6.0 * o.params[CUBIC_C3] * T, 0.0, 1e-9);
            }
        }
        // Knots 0, 2, 3, 5 are the way-points; 1 and 4 lie half-way.
        const int wp[] = {0, 2, 3, 5};
        for (int j = 0; j < 4; ++j) {
            EXPECT_NEAR(knotTimes[wp[j]], stamps[j], 1e-6) << "way-point " << j;
            EXPECT_NEAR(atKnots[wp[j]], a.values[j], 1e-9) << "way-point " << j;
        }
        EXPECT_NEAR(knotTimes[1], 0.55, 1e-6);
    }
    EXPECT_NEAR(seg->m_partTimeScale[0][0] * seg->m_partDuration[0], 3.2, 1e-9);
}

TEST_F(BSplinePlan, AxesLedPartOfSeveralSpansStretchesItsWayPointTimes) {
    // vo = 20 deg/s, ao = 40 deg/s^2: 10 deg take 1 s, 2.5 deg 0.5 s; 1 mm
    // spans make both class 4. Stamps 0, 1, 1.5 become 0, 1.5, 2 plus half
    // the last step: 2.25 s.
    limits(kVp, 20.0, 40.0);
    spans({1.0, 1.0}, {10.0, 2.5});
    const double ry[] = {0.0, 10.0, 12.5};
    for (int k = 0; k < 3; ++k) seg->m_pointRpy[1][k] = ry[k];
    planParts();
    ASSERT_EQ(seg->m_partCount, 1);
    ASSERT_EQ(seg->m_parts[0].synType, 4);
    seg->m_motionInCopy = seg->motionInput;
    seg->calMotionparams(0.0, 0.0, seg->m_parts[0], seg->m_partOriV0[0], seg->m_partOriV1[0], seg->m_partEAxisV0[0],
                         seg->m_partEAxisV1[0], 0);
    ASSERT_EQ(seg->errorCode, 0);
    auto t = seg->m_partOriTime[0];
    EXPECT_NEAR(t[0], 0.0, 1e-12);
    EXPECT_NEAR(t[1], 1.5, 1e-12);
    EXPECT_NEAR(t[2], 2.25, 1e-12);
    const double D = 563 * 0.004;
    EXPECT_NEAR(seg->m_partDuration[0], D, 1e-12);
    for (int k = 1; k <= 3; ++k) EXPECT_NEAR(seg->m_partTimeScale[0][k], 2.25 / D, 1e-12);
    // The ry laws pass 10 deg at 1.5 s and end at 12.5 deg at 2.25 s.
    double clock = 0.0;
    for (int i = 0; i < 4; ++i) {
        const SingleMotionOutput& o = seg->m_mainSegProfile[i][2];
        clock += o.params[CUBIC_DURATION];
        if (i == 1) {
            EXPECT_NEAR(clock, 1.5, 1e-12);
            EXPECT_NEAR(cubicAt(o, o.params[CUBIC_DURATION]), 10.0, 1e-9);
        }
        if (i == 3) {
            EXPECT_NEAR(clock, 2.25, 1e-12);
            EXPECT_NEAR(cubicAt(o, o.params[CUBIC_DURATION]), 12.5, 1e-9);
        }
    }
}

TEST_F(BSplinePlan, GeometryNeedsASplineAndAMultiPointOrientation) {
    // No computed spline attached: nothing to travel.
    EXPECT_EQ(seg->calCurvePosCoeffs(), traj_error::kNothingToPlan);
    // The orientation planner's error reaches the segment unchanged.
    seg->pathInput.pathType = PATH_LINE;
    seg->pathInput.pointsType = 1;
    seg->m_remainPointCount = 3;
    EXPECT_EQ(seg->calCurveOriCoeffs(), orientation_error::kNotMultiPoint);
    EXPECT_EQ(seg->errorCode, orientation_error::kNotMultiPoint);
    EXPECT_EQ(seg->m_spanOriRecord[0], nullptr);
}

TEST_F(BSplinePlan, PartLawErrors) {
    limits(kVp, 100.0, 1000.0);
    spans({100.0}, {1.0});
    planParts();
    ST_SplinePart bad = seg->m_parts[0];
    bad.maxRatio = 0.0;
    seg->m_motionInCopy = seg->motionInput;
    seg->calMotionparams(0.0, 0.0, bad, seg->m_partOriV0[0], seg->m_partOriV1[0], seg->m_partEAxisV0[0],
                         seg->m_partEAxisV1[0], 0);
    EXPECT_EQ(seg->errorCode, err::kLawRatioTooSmall);
    seg->lookAheadCalcMotionparams(0.0, 0.0, bad, seg->m_partOriV0[0], seg->m_partOriV1[0], seg->m_partEAxisV0[0],
                                   seg->m_partEAxisV1[0], 0);
    EXPECT_EQ(seg->errorCode, err::kLawRatioTooSmall);
}

TEST_F(BSplinePlan, LookAheadPlansItsOwnTablesAndKeepsTheTotalTime) {
    limits(kVp, 100.0, 1000.0);
    spans({100, 100, 100}, {5, 5, 5});
    for (int k = 0; k < 4; ++k) seg->m_pointRpy[0][k] = 3.0 * k;
    planParts();
    seg->m_motionInCopy = seg->motionInput;
    const SingleMotionOutput real = seg->m_mainSegProfile[0][1];
    seg->lookAheadCalcMotionparams(0.0, 0.0, seg->m_parts[0], seg->m_partOriV0[0], seg->m_partOriV1[0],
                                   seg->m_partEAxisV0[0], seg->m_partEAxisV1[0], 0);
    ASSERT_EQ(seg->errorCode, 0);
    EXPECT_EQ(seg->m_totalTime, 0.0);
    EXPECT_GT(seg->m_laPartDuration[0], 0.0);
    EXPECT_EQ(seg->m_partDuration[0], 0.0);
    EXPECT_EQ(seg->m_laMainSegProfile[0][1].type, CUBIC);
    EXPECT_EQ(seg->m_mainSegProfile[0][1].type, real.type);
    EXPECT_EQ(seg->m_mainSegProfile[0][1].params[CUBIC_DURATION], real.params[CUBIC_DURATION]);
    EXPECT_NEAR(seg->m_laPartOriTime[0][1], 1.1, 1e-6);
}

// ---- per-axis way-point laws of a constant-speed move ----

class WayPointLaws : public BSplinePlan {
protected:
    // One constant-speed part over four way-points; axis values and time
    // stamps are set afterwards.
    void SetUp() override {
        BSplinePlan::SetUp();
        limits(kVp, 100.0, 1000.0, 50.0, 500.0);
        spans({100, 100, 100}, {5, 5, 5});
        seg->constVeloMove = true;
        planParts();
        ASSERT_EQ(seg->m_partCount, 1);
        auto t = seg->m_partOriTime[0];
        auto laT = seg->m_laPartOriTime[0];
        for (int i = 0; i < 4; ++i) t[i] = laT[i] = 1.0 * i;
    }
    void values(int axis, const std::vector<double>& q) {
        auto rpy = seg->m_partRpy[0];
        for (std::size_t i = 0; i < q.size(); ++i) rpy[i][axis] = q[i];
    }
    // Marks every planned segment of an orientation axis as run.
    void runOut(int axis) { seg->m_mainSegIdx[axis] = seg->m_mainDofSegCount[axis]; }
};

TEST_F(WayPointLaws, StretchesEndWhereTheAxisReverses) {
    values(1, {0, 10, 20, 10});
    seg->calDofMotionparams(5.0, -3.0, 1, false, 0);
    ASSERT_EQ(seg->errorCode, 0);
    // Way-points 0 to 2: a three-point spline, four cubic laws.
    EXPECT_EQ(seg->m_mainDofPoint[1], 2u);
    EXPECT_EQ(seg->m_mainDofSegCount[1], 4u);
    EXPECT_EQ(seg->m_mainSegIdx[1], 0u);
    EXPECT_EQ(seg->m_mainSegLoaded[1], 1u);
    EXPECT_FALSE(seg->m_mainDofDone[1]);
    const double knots[] = {0.0, 0.5, 1.0, 1.5, 2.0};
    for (int j = 0; j < 5; ++j) EXPECT_NEAR(seg->m_dofTime[1][j], knots[j], 1e-12) << j;
    // Starts with the part's start rate, ends at way-point 2 at rest.
    EXPECT_NEAR(cubicVelAt(seg->m_mainSegProfile[0][1], 0.0), 5.0, 1e-9);
    const SingleMotionOutput& last = seg->m_mainSegProfile[3][1];
    EXPECT_NEAR(cubicAt(last, last.params[CUBIC_DURATION]), 20.0, 1e-9);
    EXPECT_NEAR(cubicVelAt(last, last.params[CUBIC_DURATION]), 0.0, 1e-9);
    // Passes way-point 1 at 1 s.
    EXPECT_NEAR(cubicAt(seg->m_mainSegProfile[2][1], 0.0), 10.0, 1e-9);

    // Nothing new while segments remain.
    seg->calDofMotionparams(5.0, -3.0, 1, false, 0);
    EXPECT_EQ(seg->m_mainDofSegCount[1], 4u);

    // Then way-points 2 to 3: one quintic law from 2 s to 3 s ending with
    // the part's end rate.
    runOut(1);
    seg->calDofMotionparams(5.0, -3.0, 1, false, 0);
    EXPECT_EQ(seg->m_mainDofPoint[1], 3u);
    EXPECT_EQ(seg->m_mainDofSegCount[1], 1u);
    EXPECT_NEAR(seg->m_dofTime[1][0], 2.0, 1e-12);
    EXPECT_NEAR(seg->m_dofTime[1][1], 3.0, 1e-12);
    const SingleMotionOutput& q = seg->m_mainSegProfile[0][1];
    EXPECT_EQ(q.type, POLY);
    EXPECT_NEAR(seg->m_mainSegInput[0][1].p0, 20.0, 1e-12);
    EXPECT_NEAR(seg->m_mainSegInput[0][1].p1, 10.0, 1e-12);
    EXPECT_NEAR(seg->m_mainSegInput[0][1].v0, 0.0, 1e-12);
    EXPECT_NEAR(seg->m_mainSegInput[0][1].v1, -3.0, 1e-12);

    // At the last way-point only the done flag is set.
    runOut(1);
    seg->calDofMotionparams(5.0, -3.0, 1, false, 0);
    EXPECT_TRUE(seg->m_mainDofDone[1]);
    EXPECT_EQ(seg->m_mainDofSegCount[1], 1u);
}

struct StretchCase {
    const char* name;
    std::vector<double> q;
    unsigned firstEnd;
};

class StretchEnds : public WayPointLaws, public ::testing::WithParamInterface<StretchCase> {};

TEST_P(StretchEnds, AtStartsStopsAndTheLastWayPoint) {
    values(2, GetParam().q);
    seg->calDofMotionparams(0.0, 0.0, 2, false, 0);
    ASSERT_EQ(seg->errorCode, 0);
    EXPECT_EQ(seg->m_mainDofPoint[2], GetParam().firstEnd);
}

INSTANTIATE_TEST_SUITE_P(BSplineToNew, StretchEnds,
                         ::testing::Values(StretchCase{"StartsMoving", {5, 5, 5, 10}, 2},
                                           StretchCase{"StopsMoving", {0, 5, 5, 5}, 1},
                                           StretchCase{"Monotonic", {0, 1, 3, 7}, 3},
                                           StretchCase{"Reverses", {0, 4, 2, 1}, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WayPointLaws, ExternalAxesNeedTheirInterpolationAndStampsMustDiffer) {
    auto ex = seg->m_partExJoints[0];
    for (int i = 0; i < 4; ++i) ex[i][5] = 2.0 * i;
    seg->calDofMotionparams(0.0, 0.0, 5, true, 0);
    EXPECT_EQ(seg->m_eaxisDofSegCount[5], 0u);
    seg->eaxisInterp = true;
    seg->calDofMotionparams(0.0, 0.0, 5, true, 0);
    EXPECT_EQ(seg->m_eaxisDofSegCount[5], 5u);
    EXPECT_NEAR(seg->m_dofTime[4 + 5][5], 3.0, 1e-12);

    // Equal stamps inside a stretch of three or more points.
    auto t = seg->m_partOriTime[0];
    t[2] = t[1];
    seg->m_eaxisSegIdx[5] = seg->m_eaxisDofSegCount[5] = 0;
    seg->m_eaxisDofPoint[5] = 0;
    seg->calDofMotionparams(0.0, 0.0, 5, true, 0);
    EXPECT_EQ(seg->errorCode, cubic_spline_error::kShortInterval);
    EXPECT_EQ(seg->interpStateStatus, SEG_ERROR);
}

TEST_F(WayPointLaws, LookAheadUsesItsOwnCountersAndTables) {
    values(3, {0, 10, 20, 30});
    const SingleMotionOutput real = seg->m_mainSegProfile[4][3];
    seg->lookAheadcalDofMotionparams(0.0, 0.0, 3, false, 0);
    EXPECT_EQ(seg->m_laMainDofSegCount[3], 5u);
    EXPECT_EQ(seg->m_mainDofSegCount[3], 0u);
    EXPECT_EQ(seg->m_laMainSegProfile[4][3].type, CUBIC);
    EXPECT_EQ(seg->m_mainSegProfile[4][3].type, real.type);
    EXPECT_EQ(seg->m_mainSegProfile[4][3].params[CUBIC_DURATION], real.params[CUBIC_DURATION]);
    EXPECT_NEAR(seg->m_laDofTime[3][5], 3.0, 1e-12);
}

// ---- whole plan on a real spline ----

class WholePlan : public ::testing::Test {
protected:
    void SetUp() override {
        in = std::make_unique<PathInputParams>();
        in->pathType = PATH_BSPLINE;
        in->pointsType = 1;
        in->rpyType = 2;
        in->pointCount = 12;
        for (int k = 0; k < 12; ++k) {
            in->points[0][k] = 100.0 * k;
            in->points[1][k] = 50.0 * std::sin(0.5 * k);
            in->points[2][k] = 300.0;
            in->points[3][k] = 0.0;
            // Turns fast between way-points 5 and 7 only.
            in->points[4][k] = k < 6 ? 0.0 : (k < 7 ? 30.0 : 60.0);
            in->points[5][k] = 1.0 * k;
            in->eaxisPoints[0][k] = 2.0 * k;
        }
        path = std::make_unique<BSplineNew>();
        path->setPathInputParams(*in);
        ASSERT_EQ(path->calParams(), 0);
        seg = &freshSegment();
        seg->setPathInputParams(*in);
        MaxCartMotion cart;
        cart.maxLinVel = 250.0;
        MaxEAxisMotion eaxis;
        for (int k = 0; k < 10; ++k) eaxis.eAxisMaxVel[k] = 100.0;
        seg->setMaxMotionParams(MaxJointMotion(), cart, eaxis);
        seg->setEaxisInterp(true);
        seg->reset();
        seg->resetEAxis();
        // Attached after the reset, which would clear the path's own record.
        seg->setTrajPath(path.get());
        auto& m = seg->motionInput.input;
        m[0] = SingleMotionInput{0, 0, 0, 0, 0, 0, 200.0, 2000.0, 20000.0, 0, 0.004, 0};
        for (int k = 1; k <= 3; ++k) m[k] = SingleMotionInput{0, 0, 0, 0, 0, 0, 60.0, 240.0, 2000.0, 0, 0.004, 0};
        for (int k = 10; k < 19; ++k) m[k] = SingleMotionInput{0, 0, 0, 0, 0, 0, 50.0, 500.0, 5000.0, 0, 0.004, 0};
    }

    // The first plan of a move, in the plan's order.
    void plan() {
        ASSERT_EQ(seg->calCurvePosCoeffs(), 0);
        seg->calCurveOriCoeffs();
        seg->calCurveEAxisCoeffs();
        seg->calcMotionLawParam();
        for (int k = 1; k < seg->m_remainPointCount - seg->m_headBlendCount; ++k)
            seg->m_pointLength[k] = seg->m_pointLength[k - 1] + seg->m_spanLength[k - 1];
        const auto t = seg->calOriTimeArray();
        std::copy(t.begin(), t.end(), seg->m_pointOriTime);
        seg->calEachPartInfo();
        seg->eachPartPlanning();
    }

    std::unique_ptr<PathInputParams> in;
    std::unique_ptr<BSplineNew> path;
    BSplineToNew* seg = nullptr;
};

TEST_F(WholePlan, TakesTheSplinesGeometryAndSplitsAtTheTurn) {
    plan();
    ASSERT_EQ(seg->errorCode, 0);
    const auto* result = static_cast<const BSplineOutputParams*>(path->getResult());
    EXPECT_EQ(seg->axisLength[0], result->totalLength);
    EXPECT_EQ(seg->m_remainLength, result->totalLength);
    EXPECT_EQ(seg->m_spanLength[4], result->segmentLength[4]);
    EXPECT_NEAR(seg->m_pointLength[11], result->totalLength, 1e-6);
    // Start state at way-point 0.
    EXPECT_EQ(seg->currentState.q[0], 0.0);
    EXPECT_EQ(seg->currentState.q[3], 0.0);
    // Way-point orientations relative to the first: ry turns 30 deg twice.
    EXPECT_NEAR(seg->m_pointRpy[1][6], 30.0, 1e-9);
    EXPECT_NEAR(seg->m_pointRpy[1][7], 60.0, 1e-9);
    // The speed scale of the path is capped by the Cartesian limit.
    EXPECT_EQ(seg->motionInput.input[0].vmax, 200.0);
    // Spans 5 and 6 turn by about 30 deg over about 100 mm (ratio ~1.5);
    // the others turn by 1 deg (rz), and the external axes move 2 mm at a
    // quarter of the path speed.
    for (int k = 0; k < 11; ++k) {
        const double ratio = 5.0 * seg->m_spanOriRecord[k]->oriLength / seg->m_spanLength[k];
        const double eratio = (2.0 / 50.0) / (seg->m_spanLength[k] / 200.0);
        const double r = std::max(ratio, eratio);
        const int expected = r > 5 ? 4 : r > 2 ? 3 : r > 1.25 ? 2 : 1;
        EXPECT_EQ(seg->m_spanSyn[k], expected) << "span " << k;
    }
    ASSERT_EQ(seg->m_partCount, 3);
    EXPECT_EQ(seg->m_parts[0].spanCount, 5);
    EXPECT_EQ(seg->m_parts[1].firstSpan, 5);
    EXPECT_EQ(seg->m_parts[1].spanCount, 2);
    EXPECT_EQ(seg->m_parts[2].spanCount, 4);
}

TEST_F(WholePlan, PlanningAndPartLawsAllocateNothing) {
    plan();  // the first plan may touch lazily created state
    ASSERT_EQ(seg->errorCode, 0);
    brix::test::ThreadAllocScope scope;
    plan();
    seg->m_motionInCopy = seg->motionInput;
    for (int p = 0; p < seg->m_partCount; ++p) {
        seg->calMotionparams(seg->m_partV0[p], seg->m_partV1[p], seg->m_parts[p], seg->m_partOriV0[p],
                             seg->m_partOriV1[p], seg->m_partEAxisV0[p], seg->m_partEAxisV1[p], p);
        seg->lookAheadCalcMotionparams(seg->m_partV0[p], seg->m_partV1[p], seg->m_parts[p], seg->m_partOriV0[p],
                                       seg->m_partOriV1[p], seg->m_partEAxisV0[p], seg->m_partEAxisV1[p], p);
    }
    for (unsigned r = 1; r <= 3; ++r) seg->calDofMotionparams(0.0, 0.0, r, false, 0);
    for (unsigned k = 0; k < 9; ++k) seg->calDofMotionparams(0.0, 0.0, k, true, 0);
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_EQ(seg->errorCode, 0);
}

TEST(BSplineSegTables, RowsAreMadeByTheFirstPlanningStepInRoomReservedAtConstruction) {
    // Each case: a just-built segment and the first step of a plan that
    // reads or writes the way-point segment tables.
    struct Case {
        const char* name;
        void (*step)(BSplineToNew&);
    };
    const Case cases[] = {
        {"part planning", [](BSplineToNew& s) { s.eachPartPlanning(); }},
        {"a part's laws", [](BSplineToNew& s) {
             // maxRatio 0: refused right after the tables are provided.
             s.calMotionparams(0.0, 0.0, ST_SplinePart(), {}, {}, {}, {}, 0);
         }},
        {"a way-point stretch", [](BSplineToNew& s) { s.calDofMotionparams(0.0, 0.0, 1, false, 0); }},
    };
    const std::size_t rows = BSplineToNew::kSegTableRows;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto seg = std::make_unique<BSplineToNew>();
        auto tables = [&s = *seg]() {
            return std::array<std::pair<std::size_t, std::size_t>, 8>{
                {{s.m_mainSegProfile.size(), s.m_mainSegProfile.capacity()},
                 {s.m_mainSegInput.size(), s.m_mainSegInput.capacity()},
                 {s.m_laMainSegProfile.size(), s.m_laMainSegProfile.capacity()},
                 {s.m_laMainSegInput.size(), s.m_laMainSegInput.capacity()},
                 {s.m_eaxisSegProfile.size(), s.m_eaxisSegProfile.capacity()},
                 {s.m_eaxisSegInput.size(), s.m_eaxisSegInput.capacity()},
                 {s.m_laEaxisSegProfile.size(), s.m_laEaxisSegProfile.capacity()},
                 {s.m_laEaxisSegInput.size(), s.m_laEaxisSegInput.capacity()}}};
        };
        // Construction reserves the whole room and makes no row.
        EXPECT_FALSE(seg->segTablesProvided());
        for (const auto& t : tables()) {
            EXPECT_EQ(t.first, 0u);
            EXPECT_GE(t.second, rows);
        }
        const void* mainRoom = seg->m_mainSegProfile.data();
        const void* eaxisRoom = seg->m_laEaxisSegInput.data();
        {
            brix::test::ThreadAllocScope scope;
            c.step(*seg);
            EXPECT_EQ(scope.count(), 0u);
        }
        ASSERT_TRUE(seg->segTablesProvided());
        for (const auto& t : tables()) EXPECT_EQ(t.first, rows);
        EXPECT_EQ(seg->m_mainSegProfile.data(), mainRoom);
        EXPECT_EQ(seg->m_laEaxisSegInput.data(), eaxisRoom);
        // The last row a plan may write holds no law yet, as at the first
        // plan of a segment whose rows were made at construction.
        EXPECT_EQ(seg->m_laMainSegProfile[rows - 1][3].type, AUTO_OR_NONE);
        EXPECT_EQ(seg->m_eaxisSegProfile[rows - 1][8].remain_time, 0.0);
        EXPECT_EQ(seg->m_laEaxisSegInput[rows - 1][8].p1, 0.0);
        // Later plans keep what earlier ones left in the rows.
        seg->m_mainSegInput[rows - 1][2].p1 = 7.0;
        seg->m_eaxisSegProfile[0][4].type = CUBIC;
        c.step(*seg);
        EXPECT_EQ(seg->m_mainSegInput[rows - 1][2].p1, 7.0);
        EXPECT_EQ(seg->m_eaxisSegProfile[0][4].type, CUBIC);
    }
}

}}  // namespace BRIX_UNITY_ID, namespace
