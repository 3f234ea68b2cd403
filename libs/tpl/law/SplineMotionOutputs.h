#pragma once
// Coefficient table of a one-axis cubic spline law: per knot interval k,
// position(t) = coeffA[k] + coeffB[k] tau + coeffC[k] tau^2 + coeffD[k] tau^3
// with tau = t - knotTime[k]. A plain value; segments keep copies of the
// table their spline law computed.

namespace v {
namespace tpl {

struct SplineMotionOutputs {
    static constexpr int kMaxKnots = 510;

    // Every entry back to zero.
    void clear() { *this = SplineMotionOutputs(); }

    double knotTime[kMaxKnots] = {};
    // Position at knot k.
    double coeffA[kMaxKnots] = {};
    // Velocity at knot k.
    double coeffB[kMaxKnots] = {};
    // Half the acceleration at knot k.
    double coeffC[kMaxKnots] = {};
    double coeffD[kMaxKnots] = {};
};

}  // namespace tpl
}  // namespace v
