// Knot times of the way points and the span laws of the fitted splines.
#include <algorithm>
#include <cmath>

#include "tpl/segment/SJointToBaseNew.h"
#include "common/ArmJoints.h"
#include "common/CartesianAxes.h"
#include "mbl/Constants.h"

namespace v {
namespace tpl {

namespace {

// Rounding slack when a time is turned into whole cycles.
constexpr double kCycleSlack = 1e-9;
// Fewest way points of a fresh plan: replays need more than three, the
// joint spline more than two.
constexpr int kFewestReplayPoints = 4;
constexpr int kFewestSplinePoints = 3;
// Robot rows a replan takes its start position from.
constexpr int kStartRows = v::common::kArmJoints;
// A Cartesian way point has a row per axis, x, y, z, rx, ry, rz.
using v::common::kFirstRotationAxis;
using v::mbl::kFullTurnDeg;

}  // namespace

// Time for one axis to cover dq from signed speed v and come to rest there, under speed limit V
// and acceleration A. It solves the trapezoid or triangle profile in closed form. With dq 10, v 0,
// V 5 and A 10, the ramps take 1 s and cover 2.5, and the remaining 7.5 at speed 5 takes 1.5 s, so
// the result is 2.5 s. An axis with a limit below kNoLimit returns 0 and so never sets the pace.
double SJointToBaseNew::spanTimeEstimate(double dq, double v, double V, double A) {
    if (V < kNoLimit || A < kNoLimit) return 0.0;
    const double D = std::fabs(dq);
    const double av = std::fabs(v);
    const double v2 = v * v;
    if (v * dq > 0.0) {
        // The braking distance is longer than D, so the axis cannot stop at the target. The time
        // returned is when it passes the target while braking.
        if (v2 / (2.0 * A) > D) return (av - std::sqrt(std::max(0.0, v2 - 2.0 * A * D))) / A;
        // Starting above V, the axis brakes to V, cruises and then brakes to rest. The two braking
        // phases together take av / A and cover v2 / (2 A).
        if (av > V) return (D - v2 / (2.0 * A)) / V + av / A;
        // Too short to reach V: the speed peaks at sqrt(v2 / 2 + A D), and the time already spent
        // getting to av is taken off.
        if ((2.0 * V * V - v2) / (2.0 * A) > D) return (2.0 * std::sqrt(v2 / 2.0 + A * D) - av) / A;
        return (D - (2.0 * V * V - v2) / (2.0 * A)) / V + (2.0 * V - av) / A;
    }
    // From here v is zero or points away from the target. The axis first stops, taking av / A, and
    // then also has to win back the distance it drifted, which is why av is added here and
    // subtracted above.
    if ((2.0 * V * V - v2) / (2.0 * A) > D) return (2.0 * std::sqrt(v2 / 2.0 + A * D) + av) / A;
    return (D - (2.0 * V * V - v2) / (2.0 * A)) / V + (2.0 * V + av) / A;
}

// Time over |dq| when the interval is entered at speed u and left at speed w, both magnitudes
// along the motion. Unlike spanTimeEstimate it does not end at rest. With dq 10, u and w 2, V 5
// and A 10, the ramps take 0.6 s and cover 2.1, and the remaining 7.9 at speed 5 takes 1.58 s,
// together 2.18 s.
double SJointToBaseNew::rampTime(double dq, double u, double w, double V, double A) {
    const double D = std::fabs(dq);
    if (!(D > 0.0)) return 0.0;
    u = std::clamp(u, 0.0, V);
    w = std::clamp(w, 0.0, V);
    // Without usable limits the mean of the two speeds sets the time; the floor on the sum keeps
    // two zero speeds from dividing by zero.
    if (V < kNoLimit || A < kNoLimit) return 2.0 * D / std::max(u + w, kNoLimit);
    // The highest speed of a triangle from u up and down to w over D.
    const double peak = std::sqrt(A * D + 0.5 * (u * u + w * w));
    // D is too short to get from one speed to the other under A, so the mean speed decides. The
    // sum cannot be zero here, because with u and w both zero the peak is above them.
    if (peak <= std::max(u, w)) return 2.0 * D / (u + w);
    if (peak <= V) return (2.0 * peak - u - w) / A;
    return (2.0 * V - u - w) / A + (D - (2.0 * V * V - u * u - w * w) / (2.0 * A)) / V;
}

// Planning numbers the external axes directly after the robot axes, while the motion records keep
// them from kEAxisMotionSlot on. With 6 robot axes and the first external slot at 10, axis 7 is
// found in slot 11. Index motionInput through this wherever the axis may be an external one.
unsigned SJointToBaseNew::motionSlot(unsigned axis) const {
    return axis < axisCount ? axis : static_cast<unsigned>(kEAxisMotionSlot) + (axis - axisCount);
}

// Fills V and A for one axis. Spline paths take them from the motion input, replays take the joint
// defaults with a margin on speed; external axes use the motion input either way. speedScale is a
// percentage and lowers V but not A, so a lower setting slows the cruise and leaves the ramps as
// steep.
void SJointToBaseNew::axisLimits(unsigned axis, bool spline, double& V, double& A) const {
    const double s = speedScale / 100.0;
    const SingleMotionInput& in = motionInput.input[motionSlot(axis)];
    if (spline) {
        V = in.vmax;
        A = in.amax;
        if (axis < axisCount) {
            // A speed or acceleration asked beyond the joint's own is held
            // to the joint's, not refused.
            const int j = static_cast<int>(axis);
            // A joint maximum below kNoLimit counts as not given and does not clamp; otherwise a
            // zero entry would take the axis out of the timing altogether.
            if (maxJointMotion.maxVel[j] >= kNoLimit) V = std::min(V, maxJointMotion.maxVel[j]);
            if (maxJointMotion.maxAcc[j] >= kNoLimit) A = std::min(A, maxJointMotion.maxAcc[j]);
        }
        V *= s;
    } else if (axis < axisCount) {
        V = std::min(defaultJointMotion.defaultVel[axis], maxJointMotion.maxVel[axis]) * kReplayMargin * s;
        A = defaultJointMotion.defaultAcc[axis];
    } else {
        V = in.vmax * kReplayMargin * s;
        A = in.amax;
    }
}

double SJointToBaseNew::axisValue(unsigned axis, int point) const {
    return axis < axisCount ? wayPoints[axis][point] : eAxisWayPoints[axis - axisCount][point];
}

// Time that interval k, from point k to k + 1, needs for its slowest axis. With fromStart the axis
// enters at its v0, with cruise it is taken to run through at V, and otherwise it goes from rest
// to rest. The cruise case also reads points k - 1 and k + 2, so k must lie between 1 and
// nrofPoints - 3.
double SJointToBaseNew::intervalTime(int k, bool cruise, bool fromStart) const {
    const unsigned axes = axisCount + (eaxisInterp ? kEAxisPlanners : 0);
    double worst = 0.0;
    for (unsigned a = 0; a < axes && a < static_cast<unsigned>(kMaxAxes); ++a) {
        double V = 0.0, A = 0.0;
        axisLimits(a, false, V, A);
        if (V < kNoLimit || A < kNoLimit) continue;
        const double dq = axisValue(a, k + 1) - axisValue(a, k);
        double t;
        if (fromStart) {
            t = spanTimeEstimate(dq, motionInput.input[motionSlot(a)].v0, V, A);
        } else if (cruise) {
            const double before = axisValue(a, k) - axisValue(a, k - 1);
            const double after = axisValue(a, k + 2) - axisValue(a, k + 1);
            // An axis that turns round at either end of the interval has to pass through zero
            // speed there, so it gets the rest-to-rest time. With V 5 and A 10, steps of 4, 10, 3
            // give the middle interval 2 s, while 4, 10, -3 give it 2.5 s.
            const bool reverses = before * dq < 0.0 || dq * after < 0.0;
            t = reverses ? spanTimeEstimate(dq, 0.0, V, A) : std::fabs(dq) / V;
        } else {
            t = spanTimeEstimate(dq, 0.0, V, A);
        }
        worst = std::max(worst, t);
    }
    return worst;
}

// The limits the fitted spline is judged against. The boundary speeds and accelerations are given
// values that the spline has to meet, so the limits are raised to them; otherwise a start already
// above the limit would count as an excess of the fit.
void SJointToBaseNew::peakLimits(unsigned a, double& V, double& A) const {
    axisLimits(a, true, V, A);
    const SingleMotionInput& ends = motionInput.input[a];
    V = std::max({V, std::fabs(ends.v0), std::fabs(ends.v1)});
    A = std::max({A, std::fabs(ends.a0), std::fabs(ends.a1)});
}

// Measures the fitted spline's peaks against the limits, stores the ratios per axis, and returns
// the factor, at least 1, by which all times must grow to bring the peaks inside. Slowing by f
// divides speed by f and acceleration by f squared, hence the root: a speed ratio of 1.2 and an
// acceleration ratio of 1.69 give 1.3.
double SJointToBaseNew::splinePeakRatios() {
    const int n = nrofPoints;
    double factor = 1.0;
    for (unsigned a = 0; a < axisCount && a < static_cast<unsigned>(kRows); ++a) {
        double V = 0.0, A = 0.0;
        peakLimits(a, V, A);
        const SplineMotionOutputs& c = *splineCoeffs[a];
        // n way points and the two knots inserted into the first and the
        // last interval: n + 1 spans. Speed is quadratic in a span,
        // acceleration linear.
        double vPeak = 0.0, aPeak = 0.0;
        for (int k = 0; k <= n; ++k) {
            const double T = c.knotTime[k + 1] - c.knotTime[k];
            const double B = c.coeffB[k], C = c.coeffC[k], D = c.coeffD[k];
            vPeak = std::max({vPeak, std::fabs(B), std::fabs(B + (2.0 * C + 3.0 * D * T) * T)});
            // Speed B + 2 C t + 3 D t² has its vertex at t = -C / (3 D). It counts when it falls
            // inside the span; with D zero the speed is linear and its ends already hold the peak.
            if (D != 0.0) {
                const double tau = -C / (3.0 * D);
                if (tau > 0.0 && tau < T) vPeak = std::max(vPeak, std::fabs(B - C * C / (3.0 * D)));
            }
            aPeak = std::max({aPeak, std::fabs(2.0 * C), std::fabs(2.0 * C + 6.0 * D * T)});
        }
        peakSpeedRatio[a] = V >= kNoLimit ? vPeak / V : 0.0;
        peakAccRatio[a] = A >= kNoLimit ? aPeak / A : 0.0;
        factor = std::max({factor, peakSpeedRatio[a], std::sqrt(peakAccRatio[a])});
    }
    return factor;
}

// Slows the whole plan evenly, so the intervals keep their proportions apart from rounding. With
// an end of 1.0, a factor of 1.1 and a cycle of 0.008, 137.5 cycles become 138 and the new end is
// 1.104. The spline coefficients are not touched and belong to the old times until they are fitted
// again.
void SJointToBaseNew::stretchKnotTimes(double factor) {
    const int last = nrofPoints - 1;
    const double end = timeArray[last];
    if (last < 1 || !(end > 0.0)) return;
    // The end rounded up to a whole cycle by a slightly larger factor, so
    // that the spline is the old one slowed down.
    const double Ts = lawCycleTime;
    // The slack keeps an end that is whole except for floating point noise from being pushed up by
    // one more cycle.
    const double stretched = std::ceil(end * factor / Ts - kCycleSlack) * Ts;
    for (int i = 1; i < last; ++i) timeArray[i] *= stretched / end;
    timeArray[last] = stretched;
}

// Finds when, on the spline's own knot times, the largest excess occurs, so that the interval
// around it can be lengthened on its own. Accelerations enter as roots, which makes them
// comparable with speed ratios as stretch factors. On equal ratios the earliest one found stays.
double SJointToBaseNew::worstPeakTime() const {
    const int n = nrofPoints;
    double worst = -1.0, at = 0.0;
    for (unsigned a = 0; a < axisCount && a < static_cast<unsigned>(kRows); ++a) {
        double V = 0.0, A = 0.0;
        peakLimits(a, V, A);
        const SplineMotionOutputs& c = *splineCoeffs[a];
        const auto weigh = [&](double ratio, double t) {
            if (ratio > worst) {
                worst = ratio;
                at = t;
            }
        };
        for (int k = 0; k <= n; ++k) {
            const double t0 = c.knotTime[k];
            const double T = c.knotTime[k + 1] - t0;
            const double B = c.coeffB[k], C = c.coeffC[k], D = c.coeffD[k];
            if (A >= kNoLimit) {
                // Acceleration is linear in a span: its peaks sit on knots.
                weigh(std::sqrt(std::fabs(2.0 * C) / A), t0);
                weigh(std::sqrt(std::fabs(2.0 * C + 6.0 * D * T) / A), t0 + T);
            }
            if (V >= kNoLimit && D != 0.0) {
                const double tau = -C / (3.0 * D);
                if (tau > 0.0 && tau < T) weigh(std::fabs(B - C * C / (3.0 * D)) / V, t0 + tau);
            }
        }
    }
    return at;
}

// Lengthens interval k alone and moves the later points back by the same amount. The remainder up
// to a whole cycle goes into interval k too, so the other intervals keep their length. With times
// 0, 1, 2, 3, k 1, factor 1.5 and a cycle of 0.4, the end 3.5 becomes 3.6 and the times 0, 1, 2.6,
// 3.6.
void SJointToBaseNew::scaleInterval(int k, double factor) {
    const int last = nrofPoints - 1;
    if (k < 0 || k >= last) return;
    const double grown = (timeArray[k + 1] - timeArray[k]) * factor;
    const double Ts = lawCycleTime;
    const double end = timeArray[last] - (timeArray[k + 1] - timeArray[k]) + grown;
    const double whole = std::ceil(end / Ts - kCycleSlack) * Ts;
    const double shift = timeArray[k] + grown + (whole - end) - timeArray[k + 1];
    for (int i = k + 1; i <= last; ++i) timeArray[i] += shift;
    timeArray[last] = whole;
}

void SJointToBaseNew::copyWayPoints() {
    for (int r = 0; r < kRows; ++r) std::copy_n(pathInput.points[r], kMaxPoints, wayPoints[r]);
    if (eaxisInterp)
        for (int r = 0; r < kRows; ++r) std::copy_n(pathInput.eaxisPoints[r], kMaxPoints, eAxisWayPoints[r]);
}

// Rebuilds the table for a replan: column 0 becomes the new start position and the points still to
// be reached move up behind it. With replanFirst 4 and nrofPoints 3, columns 4 and 5 land in 1 and
// 2. nrofPoints must already be the reduced count.
void SJointToBaseNew::shiftWayPoints(bool eaxes) {
    for (int r = 0; r < kStartRows; ++r) wayPoints[r][0] = pathInput.points[r][0];
    if (eaxes)
        for (int r = 0; r < kStartRows; ++r) eAxisWayPoints[r][0] = pathInput.eaxisPoints[r][0];
    const int first = std::max(replanFirst, 1);
    // Copying in place works because the source column is never left of the target and the columns
    // are walked upwards.
    for (int s = 0; s + 1 < nrofPoints && first + s < kMaxPoints; ++s) {
        for (int r = 0; r < kRows; ++r) {
            wayPoints[r][s + 1] = wayPoints[r][first + s];
            if (eaxes) eAxisWayPoints[r][s + 1] = eAxisWayPoints[r][first + s];
        }
    }
}

// Loads or shifts the way points and then times them, by splineKnotTimes for a spline and interval
// by interval for a replay. It returns false on a point count out of range, which calTimeArray
// turns into an error. The table must be in place first, since the timing reads it.
bool SJointToBaseNew::planKnotTimes(bool fresh, bool spline) {
    if (fresh) {
        const int N = pathInput.pointCount;
        if (N < (spline ? kFewestSplinePoints : kFewestReplayPoints) || N > pointLimit) return false;
        nrofPoints = N;
        copyWayPoints();
    } else {
        shiftWayPoints(true);
    }
    const int N = nrofPoints;
    if (N < 2) return false;
    if (spline) {
        splineKnotTimes();
        return true;
    }
    const double minSpan = kMinSpanCycles * lawCycleTime;
    double t1 = fresh ? minSpan : timeArray[1];
    // A fresh plan starts from rest, a replan from the current speed. On a replan the value still
    // in timeArray[1] serves as the lower bound.
    t1 = std::max(t1, intervalTime(0, false, !fresh));
    timeArray[0] = 0.0;
    timeArray[1] = t1;
    // The inner intervals are timed at cruise; the last one below is timed to rest. With five
    // points, intervals 1 and 2 cruise and interval 3 stops.
    for (int k = 1; k <= N - 3; ++k) timeArray[k + 1] = timeArray[k] + std::max(minSpan, intervalTime(k, true, false));
    if (N >= 3) timeArray[N - 1] = timeArray[N - 2] + std::max(minSpan, intervalTime(N - 2, false, false));
    return true;
}

// Times the intervals of a joint spline. For each axis it estimates the speed at every knot,
// limits these by what the acceleration allows in both directions, and turns them into interval
// times. The slowest axis decides each interval, and one cycle is the shortest an interval can
// get.
void SJointToBaseNew::splineKnotTimes() {
    const int N = nrofPoints;
    const double Ts = lawCycleTime;
    std::fill_n(intervalTimes, N - 1, Ts);
    const unsigned axes = axisCount + (eaxisInterp ? kEAxisPlanners : 0);
    double* s = knotSpeeds;
    bool endsMoving = false;
    for (unsigned a = 0; a < axes && a < static_cast<unsigned>(kMaxAxes); ++a) {
        double V = 0.0, A = 0.0;
        axisLimits(a, true, V, A);
        if (V < kNoLimit || A < kNoLimit) continue;
        // Kept before the share is applied, as the ceiling up to which the start's braking may
        // raise A again.
        const double fullA = A;
        V *= profileSpeedShare[a];
        A *= profileAccShare[a];
        const auto step = [this, a](int k) { return axisValue(a, k + 1) - axisValue(a, k); };
        // Twice the acceleration over interval k: half of it in a ramped
        // first or last interval.
        const auto twice = [this, N, &A](int k) { return rampedEnds && (k == 0 || k == N - 2) ? A : 2.0 * A; };
        // A start speed towards the first point is kept, one above V brakes
        // down to it under A (the knots above V while it does); one away
        // from the first point turns within the first interval.
        // An end speed on from the last point is arrived with alike; one
        // back towards it turns within the last interval.
        const SingleMotionInput& ends = motionInput.input[motionSlot(a)];
        const double v0 = ends.v0, v1 = ends.v1;
        const bool away = v0 * step(0) < 0.0;
        const bool back = v1 * step(N - 2) < 0.0;
        endsMoving = endsMoving || v1 != 0.0;
        if (!away && v0 != 0.0) {
            // A lowered share never plans a start it could not stop from by
            // the axis' first turn (or arrive from at its end speed): the
            // deceleration that does, within the full acceleration.
            double D = 0.0;
            int k = 0;
            // Adds up the distance up to the first point where the axis turns or stands still; k
            // ends on that point, or on the last one if there is none.
            for (; k + 1 < N && step(k) * step(0) > 0.0; ++k) D += std::fabs(step(k));
            const double arrive = k + 1 == N && !back ? std::fabs(v1) : 0.0;
            // A ramped interval has half the acceleration, so it counts with half its length as
            // braking distance.
            if (rampedEnds) D -= 0.5 * (std::fabs(step(0)) + (k + 1 == N ? std::fabs(step(N - 2)) : 0.0));
            // From v0² - arrive² = 2 A D. With v0 20, D 25, a full acceleration of 10 and a share
            // of one half, A starts at 5, stopping needs 8, and A becomes 8.
            if (D > 0.0) A = std::max(A, std::min(fullA, (v0 * v0 - arrive * arrive) / (2.0 * D)));
        }
        s[0] = away ? 0.0 : std::fabs(v0);
        double brake = s[0] * s[0];
        for (int k = 1; k + 1 < N; ++k) {
            // brake is the square of the speed still left if the axis has braked since the start.
            // With v0 8, A 10 and steps of 1 it goes from 64 to 44 to 24.
            brake = std::max(0.0, brake - twice(k - 1) * std::fabs(step(k - 1)));
            // A turn or a zero step forces the knot speed to zero. Elsewhere V is the cap, or the
            // higher speed that braking has not yet removed.
            s[k] = step(k - 1) * step(k) > 0.0 ? std::max(V, std::sqrt(brake)) : 0.0;
        }
        s[N - 1] = back ? 0.0 : std::fabs(v1);
        // Forward pass: no knot is faster than accelerating from the previous knot allows. It
        // needs the already limited value of that knot, so the order matters.
        for (int k = 1; k < N; ++k)
            s[k] = std::min(s[k], std::sqrt(s[k - 1] * s[k - 1] + twice(k - 1) * std::fabs(step(k - 1))));
        // Backward pass: no knot is too fast to brake down to the next one. It stops at knot 1
        // because the start speed is given and cannot be chosen.
        for (int k = N - 2; k >= 1; --k)
            s[k] = std::min(s[k], std::sqrt(s[k + 1] * s[k + 1] + twice(k) * std::fabs(step(k))));
        for (int k = 0; k + 1 < N; ++k) {
            const double Ak = 0.5 * twice(k);
            double t;
            // Intervals that contain a turn need the signed end speed, which the magnitudes in s
            // no longer show. Speeds above V are handled apart from rampTime, which would clamp
            // them to V.
            if (k == 0 && away)
                t = spanTimeEstimate(step(0), v0, V, Ak);
            else if (k == N - 2 && back)
                t = spanTimeEstimate(step(k), v1, V, Ak);  // the turn, backwards in time
            else if (s[k] > V || s[k + 1] > V)
                t = 2.0 * std::fabs(step(k)) / std::max(s[k] + s[k + 1], kNoLimit);  // braking at A
            else
                t = rampTime(step(k), s[k], s[k + 1], V, Ak);
            intervalTimes[k] = std::max(intervalTimes[k], t);
        }
    }
    timeArray[0] = 0.0;
    for (int k = 0; k + 1 < N; ++k) timeArray[k + 1] = timeArray[k] + intervalTimes[k];
    // The end on a whole cycle. A spline that ends at rest gives the extra
    // time to its last interval; one that ends moving would have to slow
    // down in it and catch up with its end speed, so every time grows alike.
    const double end = timeArray[N - 1];
    const double whole = std::ceil(end / Ts - kCycleSlack) * Ts;
    if (endsMoving && end > 0.0)
        for (int k = 1; k < N - 1; ++k) timeArray[k] *= whole / end;
    timeArray[N - 1] = whole;
}

// Times come from the path's own stamps, scaled inversely with speedScale: half the setting
// doubles them. A replan keeps the time left in the running plan and rescales it by the change of
// speedScale since the last plan.
bool SJointToBaseNew::planStampTimes(bool fresh) {
    if (fresh) {
        const int N = pathInput.pointCount;
        if (N < kFewestReplayPoints || N > pointLimit) return false;
        nrofPoints = N;
        copyWayPoints();
        for (int k = 0; k < N; ++k) timeArray[k] = kStampScale / speedScale * pathInput.pointDwellTime[k];
    } else {
        const int first = std::max(replanFirst, 1);
        const double r = lastSpeedScale / speedScale;
        // Read before the loop below, which writes over timeArray and may overwrite this very
        // entry.
        const double reached = timeArray[first];
        shiftWayPoints(true);
        // The next point keeps its remaining time, scaled; at least one
        // cycle so that no interval collapses.
        const double t1 = std::max((reached - passedTime) * r, lawCycleTime);
        timeArray[0] = 0.0;
        for (int i = 1; i < nrofPoints && first + i - 1 < kMaxPoints; ++i)
            timeArray[i] = t1 + r * (timeArray[first + i - 1] - reached);
    }
    // Stored once the ratio has been used; the next replan measures its change from this value.
    lastSpeedScale = speedScale;
    return true;
}

// As planStampTimes, but the rotation rows hold angles relative to the start orientation instead
// of the path's own values. A fresh plan takes them from the orientation planner.
bool SJointToBaseNew::planCartesianStamps(bool fresh) {
    if (!fresh) {
        for (int r = 0; r < kFirstRotationAxis; ++r) wayPoints[r][0] = pathInput.points[r][0];
        // The current angles come from the law output because it runs in the same relative angles
        // as the table; the path's absolute ones would make the spline jump.
        for (int r = kFirstRotationAxis; r < kStartRows; ++r) wayPoints[r][0] = lawInterpOutput.output[r].position;
        const int first = std::max(replanFirst, 1);
        const double r = lastSpeedScale / speedScale;
        const double reached = timeArray[first];
        for (int s = 0; s + 1 < nrofPoints && first + s < kMaxPoints; ++s)
            for (int row = 0; row < kRows; ++row) wayPoints[row][s + 1] = wayPoints[row][first + s];
        const double t1 = std::max((reached - passedTime) * r, lawCycleTime);
        timeArray[0] = 0.0;
        for (int i = 1; i < nrofPoints && first + i - 1 < kMaxPoints; ++i)
            timeArray[i] = t1 + r * (timeArray[first + i - 1] - reached);
        lastSpeedScale = speedScale;
        return true;
    }
    const int N = pathInput.pointCount;
    if (N < kFewestReplayPoints || N > pointLimit) return false;
    nrofPoints = N;
    // Clearing first gives the rotation rows zero in column 0, which is the start orientation
    // itself.
    for (int r = 0; r < kRows; ++r) std::fill_n(wayPoints[r], kMaxPoints, 0.0);
    for (int r = 0; r < kFirstRotationAxis; ++r) std::copy_n(pathInput.points[r], kMaxPoints, wayPoints[r]);
    orientation.m_pathInput = pathInput;
    orientation.calParamsMulti();
    for (int i = 0; i + 1 < N; ++i) {
        errorCode = orientation.m_error;
        if (detectError()) return false;
        const v::mbl::Vector3& angles = orientation.m_plans[i + 1]->deltaRpy;
        for (int c = 0; c < v::common::kRotationAxes; ++c) wayPoints[kFirstRotationAxis + c][i + 1] = angles[c];
    }
    // Drops a code that detectError let pass, so it does not remain behind as an error of this
    // plan.
    errorCode = 0;
    for (int k = 0; k < N; ++k) timeArray[k] = kStampScale / speedScale * pathInput.pointDwellTime[k];
    lastSpeedScale = speedScale;
    return true;
}

// Makes the angles continuous from point to point by choosing, between x and x one full turn away,
// the value nearer to the previous point. With 170 followed by -175, the alternative 185 is 15
// away instead of 345 and is taken. The points must be walked in order, since each is compared
// with its already corrected predecessor.
void SJointToBaseNew::unwrapOrientation() {
    const int n = std::min(pathInput.pointCount, kMaxPoints);
    for (int k = 1; k < n; ++k) {
        for (int r = kFirstRotationAxis; r < kStartRows; ++r) {
            const double x = wayPoints[r][k];
            const double alt = x >= 0.0 ? x - kFullTurnDeg : x + kFullTurnDeg;
            const double prev = wayPoints[r][k - 1];
            if (std::fabs(alt - prev) < std::fabs(x - prev)) wayPoints[r][k] = alt;
        }
    }
}

// Chooses the timing by path type and resets the profile shares, so that reductions made for an
// earlier plan do not carry over. Other path types leave the times as they are.
void SJointToBaseNew::calTimeArray() {
    const bool fresh = !replanRequested;
    // A plan starts from the full limits and unramped ends.
    std::fill_n(profileSpeedShare, kMaxAxes, 1.0);
    std::fill_n(profileAccShare, kMaxAxes, 1.0);
    rampedEnds = false;
    bool ok = true;
    switch (pathInput.pathType) {
        case PATH_JOINT_REPLAY:
            ok = planKnotTimes(fresh, false);
            break;
        case PATH_JOINT_SPLINE:
            ok = planKnotTimes(fresh, true);
            break;
        case PATH_JOINT_TIMED_REPLAY:
            ok = planStampTimes(fresh);
            break;
        case PATH_CART_TIMED_REPLAY:
            ok = planCartesianStamps(fresh);
            break;
        default:
            return;
    }
    if (!ok) {
        errorCode = sjoint_error::kTimePlanning;
        interpStateStatus = SEG_ERROR;
    }
}

// Turns the fitted splines into one motion record per span, nrofPoints + 1 in all because of the
// two inserted knots. A span's position is A + B t + C t² + D t³, so its start speed is B and its
// start acceleration 2 C. The knot times of the first axis serve for all axes.
void SJointToBaseNew::calcMotionLawParam() {
    spanLaws->clear();
    const int N = nrofPoints;
    const double Ts = lawCycleTime;
    const double* T = splineCoeffs[0]->knotTime;
    MotionInputParams& rec = spanRecord;
    for (int i = 0; i <= N; ++i) {
        rec.clear();
        rec.axis_count = kRobotAxes;
        const double span = T[i + 1] - T[i];
        const auto fill = [&](SingleMotionInput& in, const SplineMotionOutputs& c, double endPoint,
                              const SingleMotionInput& ends) {
            in.p0 = c.coeffA[i];
            in.v0 = c.coeffB[i];
            in.a0 = 2.0 * c.coeffC[i];
            // The last span has no successor to take its end values from, so they come from the
            // last way point and the requested end speed and acceleration.
            if (i == N) {
                in.p1 = endPoint;
                in.v1 = ends.v1;
                in.a1 = ends.a1;
            } else {
                in.p1 = c.coeffA[i + 1];
                in.v1 = c.coeffB[i + 1];
                in.a1 = 2.0 * c.coeffC[i + 1];
            }
            in.vmax = in.amax = in.jmax = 0.0;
            in.T = span;
            in.cycle = Ts;
            in.spare = 0.0;
        };
        for (unsigned j = 0; j < axisCount && j < static_cast<unsigned>(kRows); ++j) {
            fill(rec.input[j], *splineCoeffs[j], wayPoints[j][N - 1], motionInput.input[j]);
            rec.planner_type[j] = CUBIC;
        }
        if (eaxisInterp) {
            rec.axis_count = static_cast<int32_t>(motionAxisCount);
            // The unused slots between the robot and the external axes get a zero motion of the
            // same length, so the record has no gap in time.
            for (int j = static_cast<int>(axisCount); j < kEAxisMotionSlot; ++j) {
                rec.input[j].clear();
                rec.input[j].T = span;
                rec.input[j].cycle = Ts;
                rec.planner_type[j] = CUBIC;
            }
            for (int j = 0; j < kEAxisPlanners; ++j) {
                const int a = kEAxisMotionSlot + j;
                fill(rec.input[a], *eAxisSplineCoeffs[j], eAxisWayPoints[j][N - 1], motionInput.input[a]);
                rec.planner_type[a] = CUBIC;
            }
        }
        spanLaws->addMoitonParams(rec);
    }
}

}  // namespace tpl
}  // namespace v
