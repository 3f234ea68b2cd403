/*
 * Checks how WeldBase plans a weave and which offset it returns for a phase. The tests describe a
 * weave in millimetres, record() turns it into the weld record in metres, and plan() hands that to
 * the fixture's path and runs calParams. The tests then compare the error code, the timing fields
 * of the result and the points from pathPoint with closed-form shapes, hand-worked points or a
 * walk along a polyline. The path lives through a whole test, so a plan meets what the one before
 * it left: the frequency tests depend on that, while the track tests clear the result first.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <limits>
#include <memory>
#include <vector>

#include "AllocCounter.h"
#include "tpl/path/WeldBase.h"
#include "mbl/Constants.h"
#include "mbl/Lengths.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using namespace v::tpl;
using v::mbl::Vector3;

using v::mbl::PI;
using v::mbl::deg2rad;
// Lengths of the weave record are metres; the tables below think in mm.
using v::mbl::mm2m;
// A point count that stands for the size of the given track.
constexpr int kTrackSize = -1000;

// The tolerance bounds the components one by one, not the distance between the points. A tolerance
// of 0 asks for equal values.
void expectVec(const Vector3& got, const Vector3& want, double tol) {
    EXPECT_NEAR(got[0], want[0], tol);
    EXPECT_NEAR(got[1], want[1], tol);
    EXPECT_NEAR(got[2], want[2], tol);
}

// An aggregate that the case tables fill by position, leaving the tail at its defaults:
// {WEAVE_SINE, 1, 3} sets type, frequency and amplitude. Reordering the fields would change what
// the tables mean, often without a compile error.
struct Weave {
    int type = 0;
    double frequency = 1;
    double amplitude = 0;  // mm
    // Both angles are in degrees, and azimuth comes first in the tables.
    double azimuth = 0, elevation = 0;
    double dwell[2] = {0, 0};
    // An entry is a step from the point before it, not a position: {3, 0, 0}, {0, 4, 0} ends at
    // (3, 4, 0) after 7 mm.
    std::vector<Vector3> track = {};  // mm
    // A value other than kTrackSize goes into the record as it is, so a case can claim -5 or 11
    // points whatever the vector holds.
    int count = kTrackSize;
    // Index of the track point after which the dwell falls. The timing table has 9 as the last
    // usable index, so the default of 10 leaves a track without dwells.
    int left = 10, right = 10;
};

// Scales the lengths to metres and passes angles, times and indices through unchanged, negative
// ones included, so the planner meets them raw.
WeldInputParams record(const Weave& w) {
    WeldInputParams r;
    r.weaveType = w.type;
    r.frequency = w.frequency;
    r.amplitude = w.amplitude * mm2m;
    r.azimuth = w.azimuth;
    r.elevation = w.elevation;
    r.dwell[0] = w.dwell[0];
    r.dwell[1] = w.dwell[1];
    // Steps beyond the record's array are dropped here, while the count below still carries the
    // vector's full size. That is how the eleven-point case reaches the planner without writing
    // past the array.
    for (std::size_t k = 0; k < w.track.size() && k < kMaxTrackPoints; ++k)
        for (int i = 0; i < 3; ++i) r.trackPoints[k][i] = w.track[k][i] * mm2m;
    r.trackPointCount = w.count == kTrackSize ? static_cast<int32_t>(w.track.size()) : w.count;
    r.leftDwellIndex = w.left;
    r.rightDwellIndex = w.right;
    // Fields the pattern does not read.
    r.upliftHeight = 0.5;
    r.motionPlane = 3;
    r.customVector[2] = 1;
    return r;
}

// gtest builds a fresh fixture for every TEST_F, so the path's state is shared by the plans within
// one test but not between tests.
class WeavePath : public ::testing::Test {
protected:
    // Returns the code of calParams. The input record is freed on return, while the tests go on
    // asking the path for points afterwards.
    int plan(const Weave& w) {
        auto in = std::make_unique<PathInputParams>();
        in->pathType = PATH_WEAVE_IN_PLACE;
        in->pointsType = 1;
        in->weld = record(w);
        path.setPathInputParams(*in);
        return path.calParams();
    }
    // The cast result is dereferenced at once, so the path's result has to be a WeldOutputParams.
    const WeldOutputParams& result() { return *dynamic_cast<WeldOutputParams*>(path.getResult()); }
    // Offset in mm.
    Vector3 at(double phase) { return path.pathPoint(phase) / mm2m; }

    WeldBase path;
};

// The quarter period is 1 / (4 f): 2 Hz gives 0.125 s and 5 Hz gives 0.05 s. Plain triangle,
// circle, figure eight and the unknown type 9 are given dwells of 0.3 and 0.4 and must report 0
// for both.
TEST_F(WeavePath, PeriodAndDwells) {
    struct Case {
        const char* name;
        Weave weave;
        int code;
        double quarter, dwellLeft, dwellRight;
    };
    const Case cases[] = {
        {"triangle at 2 Hz has no dwell", {WEAVE_TRIANGLE, 2, 3, 0, 0, {0.3, 0.4}}, 0, 0.125, 0, 0},
        {"sine keeps both dwells", {WEAVE_SINE, 0.5, 3, 0, 0, {0.3, 0.4}}, 0, 0.5, 0.3, 0.4},
        {"triangle with dwells, a negative one is 0", {WEAVE_TRIANGLE_DWELL, 1, 3, 0, 0, {-0.2, 0.1}}, 0, 0.25, 0, 0.1},
        {"arc with dwells", {WEAVE_ARC, 4, 3, 0, 0, {0.05, 0.07}}, 0, 1.0 / 16, 0.05, 0.07},
        {"circle has no dwell", {WEAVE_CIRCLE, 5, 3, 0, 0, {0.3, 0.4}}, 0, 0.05, 0, 0},
        {"figure eight has no dwell", {WEAVE_FIGURE_EIGHT, 0.25, 3, 0, 0, {0.3, 0.4}}, 0, 1, 0, 0},
        {"unknown pattern", {9, 2, 3, 0, 0, {0.3, 0.4}}, 0, 0.125, 0, 0},
        {"lowest frequency that weaves", {WEAVE_SINE, 0.0011, 3}, 0, 0.25 / 0.0011, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(plan(c.weave), c.code);
        // The stored code has to agree with the one calParams returned.
        EXPECT_EQ(path.getError(), c.code);
        EXPECT_NEAR(result().quarterPeriod, c.quarter, 1e-12);
        // Frequency and dwells are compared exactly because they are expected to come through
        // unchanged; the quarter period is a quotient and gets a tolerance.
        EXPECT_EQ(result().frequency, c.weave.frequency);
        EXPECT_EQ(result().dwellLeft, c.dwellLeft);
        EXPECT_EQ(result().dwellRight, c.dwellRight);
    }
}

// A valid 2 Hz sine is planned before each refused weave and leaves 0.125, 0.3 and 0.4 behind. The
// refused weave brings dwells of 0.1, so a partial write would show.
TEST_F(WeavePath, AFrequencyTooLowWritesNothing) {
    // The limit of 0.001 is itself refused, while 0.0011 weaves in PeriodAndDwells. NaN compares
    // false with everything, so it is refused only if the check is phrased to fail for it.
    const double frequencies[] = {0.001, 0, -2, std::numeric_limits<double>::quiet_NaN()};
    for (double f : frequencies) {
        SCOPED_TRACE(f);
        // ASSERT rather than EXPECT, since the checks below compare with the values this plan
        // leaves.
        ASSERT_EQ(plan({WEAVE_SINE, 2, 3, 0, 0, {0.3, 0.4}}), 0);
        EXPECT_EQ(plan({WEAVE_TRIANGLE, f, 3, 0, 0, {0.1, 0.1}}), weave_error::kNoFrequency);
        EXPECT_EQ(path.getError(), weave_error::kNoFrequency);
        // The period of the last weave stays; nothing divides by f.
        EXPECT_EQ(result().quarterPeriod, 0.125);
        EXPECT_EQ(result().dwellLeft, 0.3);
        EXPECT_EQ(result().dwellRight, 0.4);
    }
}

// Eight set-points of 4 ms a period at the most: 31.25 Hz weaves, anything
// above it (up to the largest double) is refused like a frequency too low.
TEST_F(WeavePath, AFrequencyTooHighWritesNothing) {
    // 1 / 31.25 Hz is 32 ms, exactly eight times 4 ms, and a quarter of it is 8 ms. The limit
    // itself is still accepted.
    ASSERT_EQ(plan({WEAVE_SINE, 31.25, 3}), 0);
    EXPECT_NEAR(result().quarterPeriod, 0.008, 1e-15);
    // The first value lies just above the limit, so a comparison with a slack wider than 1e-7 Hz
    // would fail here.
    const double frequencies[] = {31.2500001, 1e4, std::numeric_limits<double>::max(),
                                  std::numeric_limits<double>::infinity()};
    for (double f : frequencies) {
        SCOPED_TRACE(f);
        ASSERT_EQ(plan({WEAVE_SINE, 2, 3, 0, 0, {0.3, 0.4}}), 0);
        EXPECT_EQ(plan({WEAVE_SINE, f, 3, 0, 0, {0.1, 0.1}}), weave_error::kFrequencyTooHigh);
        EXPECT_EQ(path.getError(), weave_error::kFrequencyTooHigh);
        EXPECT_EQ(result().quarterPeriod, 0.125);
        EXPECT_EQ(result().dwellLeft, 0.3);
    }
}

// The fraction of point k is the share of the track's length reached there. Its time is that share
// of the period plus the dwells whose index is at most k: with 0.1 s after point 0 and 0.2 s after
// point 1, the second point of a 1 s period is reached at 1.3 s.
TEST_F(WeavePath, TrackTiming) {
    struct Case {
        const char* name;
        Weave weave;
        int code;
        double dwellLeft, dwellRight;
        std::vector<double> fraction, time;
    };
    const std::vector<Vector3> l34 = {{3, 0, 0}, {0, 4, 0}};
    // Pieces of 5, 12 and 5 mm: 22 mm.
    const std::vector<Vector3> three = {{3, 4, 0}, {0, 0, 12}, {-5, 0, 0}};
    std::vector<Vector3> ten(10, Vector3{1, 0, 0});
    std::vector<Vector3> eleven(11, Vector3{1, 0, 0});
    // The first step of l34 is 3 mm of a total of 3 + 4.
    const double t1 = 3.0 / 7;
    // The case without points still expects its dwells of 0.2 and 0.1, so these are written even
    // though the track is refused. For the length limit, 0.0006 + 0.0003 mm is refused and 0.0006
    // + 0.0005 mm passes, with its first point at 6/11.
    const Case cases[] = {
        {"two points at 1 Hz", {WEAVE_TRACK, 1, 2, 0, 0, {0, 0}, l34}, 0, 0, 0, {t1, 1}, {t1, 1}},
        {"dwell after point 0 delays every point",
         {WEAVE_TRACK, 1, 2, 0, 0, {0.2, 0.5}, l34, kTrackSize, 0, 12},
         0,
         0.2,
         0,
         {t1, 1},
         {t1 + 0.2, 1.2}},
        {"dwells after points 1 and 0",
         {WEAVE_TRACK, 1, 2, 0, 0, {0.2, 0.1}, l34, kTrackSize, 1, 0},
         0,
         0.2,
         0.1,
         {t1, 1},
         {t1 + 0.1, 1.3}},
        {"last usable dwell index", {WEAVE_TRACK, 1, 2, 0, 0, {0.2, 0.1}, l34, kTrackSize, 9, 9}, 0, 0.2, 0.1, {t1, 1}, {t1, 1}},
        {"negative dwell index and time", {WEAVE_TRACK, 1, 2, 0, 0, {0.2, -0.1}, l34, kTrackSize, -1, 0}, 0, 0, 0, {t1, 1}, {t1, 1}},
        {"three points at 2 Hz",
         {WEAVE_TRACK, 2, 2, 0, 0, {0, 0}, three},
         0,
         0,
         0,
         {5.0 / 22, 17.0 / 22, 1},
         {0.5 * 5 / 22, 0.5 * 17 / 22, 0.5}},
        {"ten points", {WEAVE_TRACK, 1, 2, 0, 0, {0, 0}, ten}, 0, 0, 0,
         {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1}, {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1}},
        {"eleven points", {WEAVE_TRACK, 1, 2, 0, 0, {0, 0}, eleven}, weave_error::kTooManyTrackPoints, 0, 0, {}, {}},
        {"negative count", {WEAVE_TRACK, 1, 2, 0, 0, {0, 0}, l34, -5}, weave_error::kTooManyTrackPoints, 0, 0, {}, {}},
        {"no points", {WEAVE_TRACK, 1, 2, 0, 0, {0.2, 0.1}, {}, 0, 0, 0}, weave_error::kTrackTooShort, 0.2, 0.1, {}, {}},
        {"points that go nowhere", {WEAVE_TRACK, 1, 2, 0, 0, {0, 0}, {{0, 0, 0}, {0, 0, 0}}}, weave_error::kTrackTooShort,
         0, 0, {}, {}},
        {"just below a micrometre", {WEAVE_TRACK, 1, 2, 0, 0, {0, 0}, {{0.0006, 0, 0}, {0, 0.0003, 0}}},
         weave_error::kTrackTooShort, 0, 0, {}, {}},
        {"just above a micrometre", {WEAVE_TRACK, 1, 2, 0, 0, {0, 0}, {{0.0006, 0, 0}, {0, 0.0005, 0}}}, 0, 0, 0,
         {6.0 / 11, 1}, {6.0 / 11, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A refused plan can leave earlier values standing, so without this the expected zeros
        // could meet the fractions of the previous case.
        path.m_result->clear();
        EXPECT_EQ(plan(c.weave), c.code);
        EXPECT_EQ(path.getError(), c.code);
        EXPECT_EQ(result().dwellLeft, c.dwellLeft);
        EXPECT_EQ(result().dwellRight, c.dwellRight);
        // Walks the whole array and not just the points of the case: slots past the track's end
        // must read 0.
        for (int k = 0; k < kMaxTrackPoints; ++k) {
            const double f = k < static_cast<int>(c.fraction.size()) ? c.fraction[k] : 0.0;
            const double t = k < static_cast<int>(c.time.size()) ? c.time[k] : 0.0;
            EXPECT_NEAR(result().trackFraction[k], f, 1e-12) << k;
            EXPECT_NEAR(result().trackTime[k], t, 1e-12) << k;
        }
    }
}

// Rx(el) * Rz(az) * v: the pattern's stroke turned about z, then tilted
// about x.
Vector3 turnAndTilt(const Vector3& v, double azDeg, double elDeg) {
    const double ca = std::cos(azDeg * deg2rad), sa = std::sin(azDeg * deg2rad);
    // Turn about z first: a stroke (0, 1.5, 0) at azimuth 90 becomes (-1.5, 0, 0).
    const Vector3 t{ca * v[0] - sa * v[1], sa * v[0] + ca * v[1], v[2]};
    const double ce = std::cos(elDeg * deg2rad), se = std::sin(elDeg * deg2rad);
    // The tilt leaves x alone and lifts y: (0, 3, 0) at elevation 90 becomes (0, 0, 3). Swapping
    // turn and tilt would give other points once both angles are set.
    return {t[0], ce * t[1] - se * t[2], se * t[1] + ce * t[2]};
}

// Expected offsets, written from the shapes rather than from the pattern's
// piecewise definition.
Vector3 expectedOffset(const Weave& w, double phase) {
    const double a = w.amplitude;
    // Arc and track have no branch here and would fall to the zero offset. They are checked by
    // PatternPoints and TrackPoints instead.
    switch (w.type) {
        case WEAVE_TRIANGLE:
        case WEAVE_TRIANGLE_DWELL: {
            // Triangle wave of period 4 and peak a, starting upwards.
            const double stroke = a * 2 / PI * std::asin(std::sin(PI / 2 * phase));
            // For a = 3 and phase 1.5, asin(sin(0.75 pi)) is pi/4, which makes the stroke 3 * 0.5
            // = 1.5, on the way back down from the peak at phase 1.
            return turnAndTilt({0, stroke, 0}, w.azimuth, w.elevation);
        }
        case WEAVE_SINE:
            // The phase is in radians here, whereas the triangle counts quarters of its period.
            return turnAndTilt({0, a * std::sin(phase), 0}, w.azimuth, w.elevation);
        case WEAVE_CIRCLE:
            // Radius a about (a, 0), starting at the origin and turning
            // towards +y.
            return turnAndTilt({a + a * std::cos(PI - phase), a * std::sin(PI - phase), 0}, 0, w.elevation);
        case WEAVE_FIGURE_EIGHT: {
            // Bernoulli's lemniscate along y, parameter t = pi/2 - phase.
            const double t = PI / 2 - phase, d = 1 + std::sin(t) * std::sin(t);
            // At phase 0, t is pi/2 and the point is the origin; at phase pi/2, t is 0 and the
            // point is (0, a). Azimuth is passed as 0 because circle and figure eight are expected
            // to ignore it.
            return turnAndTilt({a * std::sin(t) * std::cos(t) / d, a * std::cos(t) / d, 0}, 0, w.elevation);
        }
        default:
            return {0, 0, 0};
    }
}

TEST_F(WeavePath, PatternsAgainstTheirShapes) {
    struct Case {
        const char* name;
        Weave weave;
        // Given in the pattern's own unit: a period is 4 for the triangles and 2 pi for the sine,
        // circle and figure eight.
        double firstPhase, lastPhase;
    };
    const Case cases[] = {
        {"triangle", {WEAVE_TRIANGLE, 2, 3}, 0, 4},
        {"triangle, turned and tilted", {WEAVE_TRIANGLE, 2, 2.5, 30, 20}, 0, 4},
        {"triangle with dwells, steep", {WEAVE_TRIANGLE_DWELL, 1, 4, -75, 60}, 0, 4},
        {"sine", {WEAVE_SINE, 1, 3}, -PI, 3 * PI},
        {"sine, turned and tilted", {WEAVE_SINE, 1, 1.5, 45, -30}, 0, 2 * PI},
        {"circle", {WEAVE_CIRCLE, 1, 2}, 0, 2 * PI},
        {"circle, tilted, azimuth ignored", {WEAVE_CIRCLE, 1, 2, 80, 35}, -PI, 2 * PI},
        {"figure eight", {WEAVE_FIGURE_EIGHT, 1, 5}, 0, 2 * PI},
        {"figure eight, tilted", {WEAVE_FIGURE_EIGHT, 1, 5, 10, 50}, 0, 2 * PI},
        {"no pattern", {WEAVE_NONE, 1, 5, 10, 50}, 0, 2 * PI},
        {"unknown pattern", {8, 1, 5, 10, 50}, 0, 2 * PI},
        {"no amplitude", {WEAVE_SINE, 1, 0, 10, 50}, 0, 2 * PI},
    };
    // 97 shares no factor with 4, so over a triangle's period the samples between the two ends
    // miss the corners at whole phases.
    const int steps = 97;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        plan(c.weave);
        for (int k = 0; k <= steps; ++k) {
            const double phase = c.firstPhase + (c.lastPhase - c.firstPhase) * k / steps;
            SCOPED_TRACE(phase);
            expectVec(at(phase), expectedOffset(c.weave, phase), 1e-9);
            EXPECT_EQ(path.getError(), 0);
        }
    }
    // The lemniscate's own equation, (x^2 + y^2)^2 = a^2 (y^2 - x^2).
    plan({WEAVE_FIGURE_EIGHT, 1, 5});
    // The points are in mm, so a^2 is 25 for the amplitude of 5. This check does not go through
    // expectedOffset.
    for (double phase = 0; phase < 2 * PI; phase += 0.1) {
        const Vector3 p = at(phase);
        const double r2 = p[0] * p[0] + p[1] * p[1];
        EXPECT_NEAR(r2 * r2, 25 * (p[1] * p[1] - p[0] * p[0]), 1e-9) << phase;
    }
}

TEST_F(WeavePath, PatternPoints) {
    struct Case {
        const char* name;
        Weave weave;
        double phase;
        Vector3 offset;  // mm
        int code;
    };
    // Sine and cosine of 45 degrees. The figure eight at pi/4 has d = 1.5, which gives x = 3 * 0.5
    // / 1.5 = 1 and y = 3 * h / 1.5 = 2 h.
    const double h = std::sqrt(0.5);
    // Phase 4.000009 is still worked out, as 3 * 0.000009 = 0.000027 mm, while 4.00001 yields the
    // origin and an error code. A phase before the start is not refused: -0.5 continues the first
    // quarter backwards.
    const Case cases[] = {
        {"triangle, first quarter", {WEAVE_TRIANGLE, 1, 3}, 0.5, {0, 1.5, 0}, 0},
        {"triangle, second quarter", {WEAVE_TRIANGLE, 1, 3}, 1.5, {0, 1.5, 0}, 0},
        {"triangle, third quarter", {WEAVE_TRIANGLE, 1, 3}, 2.5, {0, -1.5, 0}, 0},
        {"triangle, fourth quarter", {WEAVE_TRIANGLE, 1, 3}, 3.5, {0, -1.5, 0}, 0},
        {"triangle, end of the period", {WEAVE_TRIANGLE, 1, 3}, 4, {0, 0, 0}, 0},
        {"triangle, within the slack", {WEAVE_TRIANGLE, 1, 3}, 4.000009, {0, 0.000027, 0}, 0},
        {"triangle, beyond the period", {WEAVE_TRIANGLE, 1, 3, 0, 40}, 4.00001, {0, 0, 0}, weave_error::kPhaseBeyondPeriod},
        {"triangle with dwells, beyond", {WEAVE_TRIANGLE_DWELL, 1, 3}, 7, {0, 0, 0}, weave_error::kPhaseBeyondPeriod},
        {"triangle before its start", {WEAVE_TRIANGLE, 1, 3}, -0.5, {0, -1.5, 0}, 0},
        {"triangle, azimuth 90 strokes along -x", {WEAVE_TRIANGLE, 1, 3, 90}, 0.5, {-1.5, 0, 0}, 0},
        {"sine, elevation 90 strokes along z", {WEAVE_SINE, 1, 3, 0, 90}, PI / 2, {0, 0, 3}, 0},
        {"sine, azimuth 45", {WEAVE_SINE, 1, 2, 45}, PI / 2, {-2 * h, 2 * h, 0}, 0},
        {"circle starts at the origin", {WEAVE_CIRCLE, 1, 3}, 0, {0, 0, 0}, 0},
        {"circle, half way", {WEAVE_CIRCLE, 1, 3}, PI, {6, 0, 0}, 0},
        {"circle, a quarter", {WEAVE_CIRCLE, 1, 3}, PI / 2, {3, 3, 0}, 0},
        {"figure eight, a quarter", {WEAVE_FIGURE_EIGHT, 1, 3}, PI / 2, {0, 3, 0}, 0},
        {"figure eight, an eighth", {WEAVE_FIGURE_EIGHT, 1, 3}, PI / 4, {1, 2 * h, 0}, 0},
        {"figure eight crosses at the origin", {WEAVE_FIGURE_EIGHT, 1, 3}, PI, {0, 0, 0}, 0},
        {"arc starts on the left", {WEAVE_ARC, 1, 3}, 0, {0, 3, 0}, 0},
        {"arc, a quarter", {WEAVE_ARC, 1, 3}, PI / 2, {3, 0, 0}, 0},
        {"arc, the right turning point", {WEAVE_ARC, 1, 3}, PI, {0, -3, 0}, 0},
        {"arc, tilted", {WEAVE_ARC, 1, 3, 0, 90}, PI, {0, 0, -3}, 0},
        {"arc lead-in from the seam", {WEAVE_ARC, 1, 3}, -PI, {0, 0, 0}, 0},
        {"arc lead-in, half way", {WEAVE_ARC, 1, 3}, -PI / 2, {-1.5, 1.5, 0}, 0},
        {"arc lead-out starts", {WEAVE_ARC, 1, 3}, 1.5 * PI, {-1.5, -1.5, 0}, 0},
        {"arc lead-out back on the seam", {WEAVE_ARC, 1, 3}, 2 * PI, {0, 0, 0}, 0},
        {"arc lead-out from the right", {WEAVE_ARC, 1, 3}, 3 * PI, {0, -3, 0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        plan(c.weave);
        // A code that no case expects is planted first, so the check below proves that pathPoint
        // sets the code itself, to 0 as well as to an error.
        path.m_error = 0x12345;
        expectVec(at(c.phase), c.offset, 1e-9);
        EXPECT_EQ(path.getError(), c.code);
    }
}

// Point at share f of a polyline's length, found by walking it.
Vector3 alongPolyline(const std::vector<Vector3>& steps, double f) {
    double total = 0;
    for (const Vector3& s : steps) total += s.norm();
    double left = f * total;
    Vector3 p{0, 0, 0};
    for (std::size_t k = 0; k < steps.size(); ++k) {
        const double len = steps[k].norm();
        // A share below 0 extends the first step backwards: -0.25 of 7 mm is 1.75 mm before the
        // start. A standstill step in between has length 0, which no remaining length can be
        // below, so it is passed over instead of being divided by.
        if (left < len || (k == 0 && left < 0)) return p + steps[k] * (left / len);
        left -= len;
        p += steps[k];
    }
    // Reached when the share uses up all the steps, so 1 and 1.5 both give the end of the track.
    return p;
}

TEST_F(WeavePath, TrackPoints) {
    struct Case {
        const char* name;
        std::vector<Vector3> track;
    };
    const Case cases[] = {
        {"two points", {{3, 0, 0}, {0, 4, 0}}},
        {"three points in space", {{3, 4, 0}, {0, 0, 12}, {-5, 0, 0}}},
        {"a closed square", {{2, 0, 0}, {0, 2, 0}, {-2, 0, 0}, {0, -2, 0}}},
        {"a standstill in between", {{1, 1, 1}, {0, 0, 0}, {-1, 2, 0.5}}},
    };
    // A track's phase is a share of its length. The values outside 0 to 1 test both ends, and 3/7
    // is the corner of the two-point case.
    const double phases[] = {-0.25, 0, 0.1, 0.2, 3.0 / 7, 0.5, 0.61, 0.75, 0.999, 1, 1.5};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Elevation and azimuth do not tilt a track.
        ASSERT_EQ(plan({WEAVE_TRACK, 2, 1, 30, 40, {0.1, 0.2}, c.track, kTrackSize, 0, 1}), 0);
        // The plan's dwells of 0.1 and 0.2 do not enter the expected point, because the phase
        // measures length and not time.
        for (double f : phases) {
            SCOPED_TRACE(f);
            path.m_error = 0x12345;
            expectVec(at(f), alongPolyline(c.track, f), 1e-9);
            EXPECT_EQ(path.getError(), 0);
        }
    }
    // The example of two points: half the track is 0.5 mm past the corner.
    plan({WEAVE_TRACK, 1, 1, 0, 0, {0, 0}, {{3, 0, 0}, {0, 4, 0}}});
    expectVec(at(0.5), {3, 0.5, 0}, 1e-12);
}

// The refusals cover no points, no length, a length below a micrometre, a count above the array
// and a frequency of 0.
TEST_F(WeavePath, ARefusedTrackStaysAtTheOrigin) {
    const Weave cases[] = {
        {WEAVE_TRACK, 1, 1, 0, 0, {0, 0}, {}},
        {WEAVE_TRACK, 1, 1, 0, 0, {0, 0}, {{0, 0, 0}, {0, 0, 0}}},
        {WEAVE_TRACK, 1, 1, 0, 0, {0, 0}, {{0.0001, 0, 0}}},
        {WEAVE_TRACK, 1, 1, 0, 0, {0, 0}, std::vector<Vector3>(10, Vector3{1, 0, 0}), 11},
        {WEAVE_TRACK, 0, 1, 0, 0, {0, 0}, {{3, 0, 0}}},
    };
    for (const Weave& w : cases) {
        SCOPED_TRACE(w.track.size());
        path.m_result->clear();
        EXPECT_NE(plan(w), 0);
        for (double f : {-1.0, 0.0, 0.5, 1.0, 2.0}) {
            const Vector3 p = path.pathPoint(f);
            // Dividing by a track length of 0 would give NaN or infinity, which this names before
            // the exact comparison with the origin.
            EXPECT_TRUE(p.allFinite()) << f;
            expectVec(p, {0, 0, 0}, 0);
        }
    }
}

TEST_F(WeavePath, PathPointAllocatesNothing) {
    const Weave weaves[] = {
        {WEAVE_TRIANGLE, 1, 3, 10, 20},       {WEAVE_SINE, 1, 3, 10, 20},        {WEAVE_CIRCLE, 1, 3, 10, 20},
        {WEAVE_FIGURE_EIGHT, 1, 3, 10, 20},   {WEAVE_ARC, 1, 3, 10, 20},
        {WEAVE_TRACK, 1, 1, 0, 0, {0, 0}, {{3, 4, 0}, {0, 0, 12}, {-5, 0, 0}}},
    };
    for (const Weave& w : weaves) {
        plan(w);
        // Opened after plan, whose input record is on the heap, so the count covers calParams and
        // the points alone.
        brix::test::ThreadAllocScope scope;
        path.calParams();
        // Phases from -1 to 6 leave the triangle's period of 4 and the track's range of 0 to 1, so
        // refused and clamped phases are held to the rule too.
        for (int k = -10; k <= 60; ++k) path.pathPoint(k * 0.1);
        EXPECT_EQ(scope.count(), 0u) << w.type;
    }
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
