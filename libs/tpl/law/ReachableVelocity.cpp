/*
 * Works out in closed form which end velocity a jerk-limited speed change reaches within a length,
 * each ramp being a triangle below amax or a trapezoid at amax. clampEndVelocity sends a rise to
 * reachableOnAcceleration and a fall to reachableOnDeceleration, which settles stops with
 * stopDistance and leaves the rest to decelerationReachable. stopLead and brakePart give the
 * consecutive parts of a stop.
 */
#include "tpl/law/ReachableVelocity.h"

#include <algorithm>
#include <cmath>

#include "tpl/law/RealRoots.h"

namespace v {
namespace tpl {
namespace detail {

namespace {

// f(x) = x^3 + v0 x^2 - v0^2 x + k.
double triangleCubic(double x, double v0, double k) { return ((x + v0) * x - v0 * v0) * x + k; }

}  // namespace

// With amax 1000 and jmax 10000 the stop starts to hold amax above v = 100: v = 200 gives 100 *
// (0.1 + 0.2) = 30, v = 100 gives 100 * sqrt(0.01) = 10.
double stopDistance(double v, double amax, double jmax) {
    const double w = v - amax * amax / jmax;
    return w > 0.0 ? v / 2.0 * (amax / jmax + v / amax) : v * std::sqrt(v / jmax);
}

double decelerationReachable(double L, double v0, double v1, double amax, double jmax,
                             const DecelerationTolerances& tol) {
    const double vq = amax * amax / jmax;
    // End velocities up to w need a trapezoid, those from w to v0 a triangle, so both ranges are
    // solved and v1 is tested against each.
    const double w = v0 - vq;

    bool wholeTrap = false, k1Valid = false, k2Valid = false;
    double K1 = 0.0, K2 = 0.0;
    if (w > 0.0) {
        // Setting the trapezoid's distance equal to L gives a quadratic in the end velocity; ends
        // up to K1 or from K2 upward fit.
        const double c = (2.0 * v0 + vq) * (2.0 * v0 + vq) - 8.0 * amax * L;
        if (c <= 0.0) {
            wholeTrap = true;
        } else {
            const double sc = std::sqrt(c);
            K1 = (vq - sc) / 2.0;
            if (K1 > -tol.k1Floor && K1 < w) {
                k1Valid = true;
                K1 = std::max(K1, 0.0);
            }
            K2 = (vq + sc) / 2.0;
            if (tol.looseK2 && std::fabs(K2 - w) < 1e-7) {
                K2 = w;
                k2Valid = true;
            } else if (K2 < w) {
                k2Valid = true;
            }
        }
    }

    // The cubic equals L^2 jmax - (v0 + x)^2 (v0 - x), so a triangle down to x fits where it is at
    // least 0. Its minimum over positive x lies at v0/3, which therefore separates R1 from R2.
    const double k = L * L * jmax - v0 * v0 * v0;
    const double lowTri = std::max(w, 0.0);
    bool wholeTri = false, r1Valid = false, r2Valid = false;
    double R1 = 0.0, R2 = 0.0;
    if (triangleCubic(v0 / 3.0, v0, k) > -tol.wholeTriangle) {
        wholeTri = true;
    } else {
        double roots[3];
        const int n = cubicRealRoots(1.0, v0, -v0 * v0, k, roots);
        const bool r1Allowed = w < v0 / 3.0 && triangleCubic(lowTri, v0, k) >= 0.0;
        for (int i = 0; i < n; ++i) {
            const double r = roots[i];
            if (!r1Valid && r1Allowed && r > 0.0 && r > w && r < v0 / 3.0) {
                R1 = r;
                r1Valid = true;
            }
            if (!r2Valid && r > v0 / 3.0 && r < v0) {
                R2 = r;
                r2Valid = true;
            }
        }
    }

    const auto in = [v1](double lo, double hi) { return v1 >= lo && v1 <= hi; };
    if (wholeTrap && in(0.0, w)) return v1;
    if (k1Valid && in(0.0, K1)) return v1;
    if (k2Valid && in(K2, w)) return v1;
    if (wholeTri && in(lowTri, v0)) return v1;
    if (r1Valid && in(w, R1)) return v1;
    if (r2Valid && in(std::max(R2, w), v0)) return v1;
    if (v1 > v0) return v0;
    // v1 itself does not fit, so the edge of a fitting range replaces it. With small tolerances, L
    // = 20, v0 = 200, v1 = 50, amax 1000 and jmax 10000 return R2, about 170.9.
    if (k2Valid && v1 < w && v1 < K2) return K2;
    if (r1Valid && R1 > v1) return R1;
    if (r2Valid && v1 < R2) return R2;
    return v0;
}

double reachableOnAcceleration(double L, double v0, double v1, double amax, double jmax) {
    if (L <= 0.0 || v0 < 0.0 || amax < 0.0 || jmax < 0.0 || v1 <= v0) return v0;
    const double vq = amax * amax / jmax;
    const double vb = v0 + vq;
    const double k = -v0 * v0 * v0 - L * L * jmax;
    // A positive value means that even the triangle up to vb is longer than L. Otherwise amax is
    // held: v0 = 0, L = 30, amax 1000, jmax 10000 give (500 - 100) / 2 = 200, less 1e-7.
    const double gvb = ((vb + v0) * vb - v0 * v0) * vb + k;
    bool found = false;
    double cand = 0.0;
    if (gvb > 0.0) {
        double roots[3];
        const int n = cubicRealRoots(1.0, v0, -v0 * v0, k, roots);
        for (int i = 0; i < n; ++i) {
            if (roots[i] > v0 && roots[i] < vb && (!found || roots[i] > cand)) {
                cand = roots[i];
                found = true;
            }
        }
    } else {
        cand = std::max(vb, (std::sqrt((vq - 2.0 * v0) * (vq - 2.0 * v0) + 8.0 * amax * L) - vq) / 2.0 -
                                1e-7);
        found = true;
    }
    if (!found || cand <= v0) return v0;
    if (cand >= v1) return v1;
    return cand;
}

double reachableOnDeceleration(double L, double v0, double v1, double a0, double amax, double jmax, bool withAcc,
                               const DecelerationTolerances& tol) {
    if (L <= 0.0 || v0 < 0.0 || amax < 0.0 || jmax < 0.0) return v0;
    double vStart = v0;
    if (std::fabs(v1) < 1e-6) {
        double covered = 0.0;
        // For a0 = -500, jmax = 10000, v0 = 100 the ramp began 0.05 s ago at velocity 112.5 and
        // has covered 5.417.
        if (withAcc && a0 < 0.0) {
            const double tp = std::max(-a0 / jmax, 0.0);
            vStart = v0 + std::max(-a0 * tp / 2.0, 0.0);
            covered = tp * vStart - jmax * tp * tp * tp / 6.0;
        }
        if (L - (stopDistance(vStart, amax, jmax) - covered) > -1e-7) return 0.0;
    }
    return decelerationReachable(L, vStart, v1, amax, jmax, tol);
}

// For p = 0, v0 = 100, a0 = 500, jmax = 10000 the virtual start is at -4.583 with velocity 87.5,
// and braking begins at 5.417 with 112.5.
StopLead stopLead(double p, double v0, double a0, double jmax, double minAccelPart) {
    StopLead s{0.0, 0.0, 0.0, v0, v0, 0.0, p, p};
    if (a0 > 0.0) {
        s.Tj1 = std::max(a0 / jmax, 0.0);
        s.Ta = 2.0 * s.Tj1;
        s.alimA = a0;
        const double dv = std::max(a0 * s.Tj1 / 2.0, 0.0);
        s.vlim = v0 + dv;
        s.vs = v0 - dv;
        s.t0 = s.Tj1;
        s.ps = p - s.Tj1 * s.vs - jmax * s.Tj1 * s.Tj1 * s.Tj1 / 6.0;
    } else if (!(std::fabs(a0) < 1e-6)) {
        const double tp = std::max(-a0 / jmax, 0.0);
        s.vlim = s.vs = v0 + std::max(-a0 * tp / 2.0, 0.0);
        s.t0 = tp;
        s.ps = p - tp * s.vs + jmax * tp * tp * tp / 6.0;
    }
    s.pd = s.Ta >= minAccelPart ? s.ps + (s.vs + s.vlim) * s.Ta / 2.0 : s.ps;
    return s;
}

BrakePart brakePart(double vlim, double ve, double amax, double jmax) {
    const double ap = std::sqrt(std::max((vlim - ve) * jmax, 0.0));
    if (ap > amax) return {amax / jmax, (vlim - ve) / amax + amax / jmax, -amax};
    return {ap / jmax, 2.0 * ap / jmax, -ap};
}

double clampEndVelocity(double L, double v0, double v1, double a0, double& amax, double& jmax, bool& ok,
                        const ClampRules& rules) {
    ok = true;
    double result = v1;
    if (std::fabs(v0 - v1) > rules.equalVelocities) {
        if (v0 < v1) {
            const double c = reachableOnAcceleration(L, v0, v1, amax, jmax) / rules.margin;
            result = c <= v0 ? v0 : (c >= v1 ? v1 : c);
        } else {
            const double c =
                reachableOnDeceleration(L, v0, v1, a0, amax, jmax, rules.withAcc, rules.deceleration) * rules.margin;
            result = c <= v1 ? v1 : (c >= v0 ? v0 : c);
        }
    }
    // A result still above 0 means the stop does not fit. A triangular stop over L needs peak
    // v0^2/L and jerk v0^3/L^2; the factor 1.001 ends it slightly short of L. The raised limits go
    // back into the caller's variables: v0 = 100, L = 5 give amax 2000 and a jerk of 40040.
    if (v0 > 0.0 && std::fabs(v1) < 1e-6 && result > 0.0 && L > 0.0) {
        amax = v0 * v0 / L;
        const double j = 1.001 * v0 * v0 * v0 / (L * L);
        jmax = rules.keepLargerJerk ? std::max(j, jmax) : j;
        ok = false;
        result = 0.0;
    }
    return result;
}

}  // namespace detail
}  // namespace tpl
}  // namespace v
