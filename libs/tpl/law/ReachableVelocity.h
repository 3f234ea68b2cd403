#pragma once
// Reachable end velocities of a jerk-limited one-axis acceleration or
// deceleration within a length, with the acceptance tolerances as parameters
// (the planner family and the legacy generator differ only in these).
#include <limits>

namespace v {
namespace tpl {
namespace detail {

struct DecelerationTolerances {
    double k1Floor;        // K1 counts above -k1Floor
    double wholeTriangle;  // every triangular end fits when f(v0/3) > -wholeTriangle
    bool looseK2;          // K2 within 1e-7 of w counts as w
};

// Lowest end velocity >= v1 that a deceleration from v (zero acceleration at
// both ends) reaches within L; v when nothing fits or v1 > v.
double decelerationReachable(double L, double v, double v1, double amax, double jmax,
                             const DecelerationTolerances& tol);

// The reachable-velocity query as callers ask it: degenerate arguments give
// v0; a requested stop (|v1| < 1e-6) that fits gives 0. With withAcc and
// a0 < 0 the start is moved back to the beginning of the running braking
// ramp and the distance already covered is deducted.
double reachableOnDeceleration(double L, double v0, double v1, double a0, double amax, double jmax, bool withAcc,
                               const DecelerationTolerances& tol);

// Highest end velocity not above v1 that an acceleration from v0 (zero
// acceleration at both ends) reaches within L; v0 for degenerate arguments
// or v1 <= v0.
double reachableOnAcceleration(double L, double v0, double v1, double amax, double jmax);

// Distance of a full jerk-limited stop from v.
double stopDistance(double v, double amax, double jmax);

// The part of a stop before its braking, from the current state: with a0 > 0
// the axis stands at the peak of a triangular acceleration that began t0 ago,
// with a0 <= -1e-6 it stands t0 into a braking ramp. The braking begins after
// the acceleration part when Ta >= minAccelPart (the planner family counts
// parts from 1e-6 s, the legacy generator every nonzero one).
struct StopLead {
    double Tj1, Ta, alimA;  // acceleration part (empty unless a0 > 0)
    double vlim;            // velocity where the braking begins
    double vs;              // velocity at the virtual start
    double t0;              // time from the virtual start to now
    double ps;              // position at the virtual start
    double pd;              // position where the braking begins
};
StopLead stopLead(double p, double v0, double a0, double jmax, double minAccelPart);

// The legacy generator's rule: every acceleration part that is not zero
// (Ta is never negative).
constexpr double kAnyAccelPart = std::numeric_limits<double>::denorm_min();

// Braking from vlim to ve at zero acceleration on both ends: a triangle, or a
// trapezoid at -amax when the triangle's peak would exceed amax.
struct BrakePart {
    double Tj2, Td, alimD;
};
BrakePart brakePart(double vlim, double ve, double amax, double jmax);

// How a requested end velocity is clamped to the reachable one.
struct ClampRules {
    double equalVelocities;  // |v0 - v1| at or below this counts as equal
    double margin;           // reachable velocity divided (rising) or multiplied (falling) by it
    bool keepLargerJerk;     // an impossible stop keeps a given jmax above the triangular one
    bool withAcc;            // a falling query accounts for a running braking ramp (a0 < 0)
    DecelerationTolerances deceleration;
};

// End velocity to plan with; when a requested stop does not fit into L the
// limits are raised so that a triangular stop covers exactly L (ok = false).
double clampEndVelocity(double L, double v0, double v1, double a0, double& amax, double& jmax, bool& ok,
                        const ClampRules& rules);

}  // namespace detail
}  // namespace tpl
}  // namespace v
