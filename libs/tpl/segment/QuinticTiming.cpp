#include "tpl/segment/QuinticTiming.h"

#include <cmath>

#include "tpl/segment/QuinticLaw.h"

namespace {

// Peaks below this: the law does not move.
constexpr double kNoMotion = 1e-6;
// A peak below this does not count against its limit.
constexpr double kSmallPeak = 0.001;
// Margins closer than this cannot steer a search.
constexpr double kMarginEps = 1e-6;
// Secant denominator below this: flat.
constexpr double kSecantEps = 0.001;
// Bracket narrower than this (s): found.
constexpr double kTimeTol = 0.001;
// The Illinois step halves the kept end's margin when the ratio fails.
constexpr double kIllinoisHalf = 0.5;
constexpr int kMaxSearchSteps = 100;
// Nothing to move below these (caller's units, and per s).
constexpr double kSamePosition = 0.001;
constexpr double kSameSpeed = 0.01;

}  // namespace

double tfun4poly(double T, double p0, double p1, double v0, double v1, double vmax, double amax, double) {
    const v::mbl::Vector6 c = type4poly(p0, p1, v0, v1, 0.0, 0.0, T);
    double mv = 0.0, ma = 0.0, mj = 0.0;
    maxt4unispdply(p0, p1, v0, v1, T, c, false, &mv, &ma, &mj);
    if (std::fabs(mv) < kNoMotion && std::fabs(ma) < kNoMotion) return 0.0;
    if (std::fabs(mv) < kSmallPeak) return ma > amax ? -amax : amax - ma;
    if (std::fabs(ma) < kSmallPeak) return mv > vmax ? -vmax : vmax - mv;
    if (mv > vmax || ma > amax) return -(vmax * amax);
    return (vmax - mv) * (amax - ma);
}

double tsearch4poly(double Ta, double Tb, int maxIter, double p0, double p1, double v0, double v1, double vmax,
                    double amax, double unused) {
    const auto F = [&](double T) { return tfun4poly(T, p0, p1, v0, v1, vmax, amax, unused); };
    double fa = F(Ta), fb = F(Tb);
    if (std::fabs(fa - fb) < kMarginEps) return QUINTIC_SEARCH_FLAT;
    if (fa >= 0.0) return Ta;
    if (fb < 0.0 || Ta >= Tb) return QUINTIC_SEARCH_NO_BRACKET;
    for (int n = 0; maxIter > n;) {
        ++n;
        const double m = (Ta + Tb) / 2.0;
        const double fm = F(m);
        double B, C;
        if (fb * fm < 0.0) {
            B = fb;
            C = Tb;
        } else {
            B = fa;
            C = Ta;
        }
        if (std::fabs(B - fm) < kSecantEps) return QUINTIC_SEARCH_FLAT;
        Tb = m - fm * (C - m) / (B - fm);
        fb = F(Tb);
        if (fm * fb < 0.0 || std::fabs(fm) < kMarginEps) {
            Ta = m;
            fa = fm;
        } else {
            double k = 1.0 - fb / fm;
            if (k <= 0.0) k = kIllinoisHalf;
            Ta = C;
            fa = k * B;
        }
        if (fa * fb > 0.0) break;
        if (std::fabs(Ta - Tb) < kTimeTol) break;
    }
    if (fa >= 0.0) return Ta;
    if (fb >= 0.0) return Tb;
    return QUINTIC_SEARCH_EXHAUSTED;
}

double tmax4poly(double p0, double p1, double v0, double v1, double Tlo, double Thi, double vmax, double amax,
                 double unused) {
    if (std::fabs(p0 - p1) < kSamePosition && std::fabs(v0 - v1) < kSameSpeed) return Tlo;
    const double T = tsearch4poly(Tlo, Thi, kMaxSearchSteps, p0, p1, v0, v1, vmax, amax, unused);
    return T < 0.0 ? Thi : T;
}
