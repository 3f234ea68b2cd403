/*
 * Computes speed profiles with limited acceleration and jerk (double S) along one axis.
 * typeDoubleS plans a move between two positions, and type4SStopOTG a braking that may begin in
 * the middle of a ramp; both write phase times and limits to the output and the boundary values to
 * the interpolation input. The v1 functions find which end speed can be reached within a length,
 * and chk4Traj and chk4Traj_acc build on them to clamp an end speed or, for a stop that does not
 * fit, to replace the limits. The planning functions work on their arguments, while the setter,
 * the getters and reset() handle the stored members.
 */
#include "tpl/AbstractPlanner.h"

#include <algorithm>
#include <cmath>

#include "mbl/PolyEquation.h"

namespace v {
namespace tpl {

namespace err = motion_law_error;

namespace {

// Slack for lengths, limits and discriminants, so that rounding just below zero does not turn a
// valid input into an error.
constexpr double kEps = 5e-12;

// Real roots of a x^3 + b x^2 + c x + d (tolerance 1e-12), in the solver's
// order; returns their count (0 to 3).
int cubicRealRoots(double a, double b, double c, double d, double roots[3]) {
    v::mbl::PolyEquation eq;
    eq.tolerance = 1e-12;
    const v::mbl::Vector3 r = eq.Cubic(a, b, c, d);
    // The status runs against the count: 0 means three real roots, 1 two and 2 one. Entries beyond
    // the returned count are not set, so callers must loop to the count only.
    switch (eq.status) {
        case 0:
            roots[0] = r[0];
            roots[1] = r[1];
            roots[2] = r[2];
            return 3;
        case 1:
            roots[0] = r[0];
            roots[1] = r[1];
            return 2;
        case 2:
            roots[0] = r[0];
            return 1;
        default:
            return 0;
    }
}

// f(x) = x^3 + v0 x^2 - v0^2 x + k.
double triangleCubic(double x, double v0, double k) { return ((x + v0) * x - v0 * v0) * x + k; }

// Shared body of the two deceleration variants; v0 may already be the
// start moved back to the beginning of a running deceleration ramp.
double decReachable(double L, double v0, double v1, double amax, double jmax, bool looseK2) {
    // vq is the speed lost when deceleration rises to amax and falls straight back to zero. An end
    // speed below w = v0 - vq therefore needs a stretch at constant amax (trapezoid), one above it
    // does not (triangle).
    const double vq = amax * amax / jmax;
    const double w = v0 - vq;

    bool wholeTrap = false, k1Valid = false, k2Valid = false;
    double K1 = 0.0, K2 = 0.0;
    if (w > 0.0) {
        // From L = (v0 + v1) / 2 * ((v0 - v1) / amax + amax / jmax) follows a quadratic in v1 with
        // this discriminant. Its roots K1 and K2 enclose the end speeds that need more than L;
        // with c <= 0 there are none, and the whole trapezoid range fits.
        const double c = (2.0 * v0 + vq) * (2.0 * v0 + vq) - 8.0 * amax * L;
        if (c <= 0.0) {
            wholeTrap = true;
        } else {
            const double sc = std::sqrt(c);
            K1 = (vq - sc) / 2.0;
            if (K1 > -1e-7 && K1 < w) {
                k1Valid = true;
                K1 = std::max(K1, 0.0);
            }
            K2 = (vq + sc) / 2.0;
            // A root that rounding has put on the border w, or just past it, still counts for the
            // variant without a running ramp.
            if (looseK2 && std::fabs(K2 - w) < 1e-7) {
                K2 = w;
                k2Valid = true;
            } else if (K2 < w) {
                k2Valid = true;
            }
        }
    }

    // A triangular ramp needs L^2 * jmax = (v0 + x)^2 * (v0 - x) to end at x. triangleCubic is the
    // left side minus the right, so it is not negative where L is long enough.
    const double k = L * L * jmax - v0 * v0 * v0;
    const double lowTri = std::max(w, 0.0);
    bool wholeTri = false, r1Valid = false, r2Valid = false;
    double R1 = 0.0, R2 = 0.0;
    // The length needed is greatest at v0 / 3, not at a full stop: with v0 = 3 and jmax = 1,
    // ending at 1 takes 5.66 but ending at 0 only 5.20, if amax is not reached. If L suffices
    // there, it suffices for the whole range.
    if (triangleCubic(v0 / 3.0, v0, k) > -1e-7) {
        wholeTri = true;
    } else {
        double roots[3];
        const int n = cubicRealRoots(1.0, v0, -v0 * v0, k, roots);
        // A lower root matters only if the triangle range begins below v0 / 3 and L is long enough
        // at that beginning; else no reachable stretch lies below the root.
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

    // The reachable end speeds can form separate intervals, so v1 is tried against each one. Only
    // if it lies in none does the code below pick a reachable speed above v1, or v0 when no valid
    // root serves.
    const auto in = [v1](double lo, double hi) { return v1 >= lo && v1 <= hi; };
    if (wholeTrap && in(0.0, w)) return v1;
    if (k1Valid && in(0.0, K1)) return v1;
    if (k2Valid && in(K2, w)) return v1;
    if (wholeTri && in(lowTri, v0)) return v1;
    if (r1Valid && in(w, R1)) return v1;
    if (r2Valid && in(std::max(R2, w), v0)) return v1;
    if (v1 > v0) return v0;
    if (k2Valid && v1 < w && v1 < K2) return K2;
    if (r1Valid && R1 > v1) return R1;
    if (r2Valid && v1 < R2) return R2;
    return v0;
}

// Length to brake from v0 to zero with no acceleration at the start. With v0 = 2 and jmax = 1,
// amax = 1 is reached and gives 1 * (1 + 2) = 3; amax = 2 is not reached and gives 2 * sqrt(2) =
// 2.83.
double stopDistance(double v0, double amax, double jmax) {
    const double w = v0 - amax * amax / jmax;
    return w > 0.0 ? v0 / 2.0 * (amax / jmax + v0 / amax) : v0 * std::sqrt(v0 / jmax);
}

void zeroProfile(SingleMotionOutput* out) {
    // Relies on the profile entries from DS_TJ1 to DS_ALIM_D being consecutive indices. DS_T0 is
    // left to the caller.
    for (int i = DS_TJ1; i <= DS_ALIM_D; ++i) out->params[i] = 0.0;
}

}  // namespace

AbstractPlanner::AbstractPlanner() = default;
AbstractPlanner::~AbstractPlanner() = default;

void AbstractPlanner::reset() {
    input_ = SingleMotionInput();
    // The output's type is carried over clear(), so a reset drops the numbers but not the chosen
    // kind of profile. type_ is not touched either.
    const MotionPlannerType keep = output_.type;
    output_.clear();
    output_.type = keep;
    interp_ = SingleInterpInput();
    error_ = 0;
    axis_ = 0;
}

void AbstractPlanner::setSingleMotionParam(SingleMotionInput const& in, unsigned axis) {
    input_ = in;
    axis_ = axis;
}

void AbstractPlanner::getSingleMotionOutput(SingleMotionOutput* out) const { *out = output_; }
void AbstractPlanner::getSingleInterpParam(SingleInterpInput* out) const { *out = interp_; }
void AbstractPlanner::getSinglePlannerType(MotionPlannerType* out) const { *out = type_; }
void AbstractPlanner::getSinglePlannerError(int* out) const { *out = error_; }

// Returns 0 with a full profile, kZeroLength with a standstill profile, or another error code.
// After the errors for a length too short or a failed reduction the earlier phase values remain in
// out, so callers must look at the code before using them. The interpolation input is written only
// on success.
int AbstractPlanner::typeDoubleS(SingleMotionInput const& in, SingleMotionOutput* out,
                                 SingleInterpInput* interp) {
    if (out == nullptr || interp == nullptr) return err::kMissingOutput;
    double* P = out->params;
    P[DS_T0] = 0.0;

    const double h = in.p1 - in.p0;
    const double v0 = in.v0;
    const double amax = in.amax;
    const double jmax = in.jmax;
    // A start less than 0.001 too fast raises the limit to v0 instead of being refused, so the
    // profile does not have to begin by slowing down to vmax.
    const double vm = (in.v0 > in.vmax && in.v0 - in.vmax < 0.001) ? in.v0 : in.vmax;

    if (h < -kEps || v0 < 0.0 || in.v1 < 0.0 || v0 > vm + 0.001 || in.v1 > vm + 0.001 ||
        jmax < kEps || amax < kEps || vm < kEps) {
        zeroProfile(out);
        return err::kInvalidInput;
    }
    // The check above lets v1 exceed vm by up to 0.001; cutting it here keeps vm - ve from going
    // negative under the square roots below.
    const double ve = std::min(vm, in.v1);

    if (h < kEps) {
        for (int i = DS_TJ1; i <= DS_T; ++i) P[i] = 0.0;
        P[DS_VLIM] = vm;
        P[DS_ALIM_A] = amax;
        P[DS_ALIM_D] = -amax;
        out->remain_time = 0.0;
        return err::kZeroLength;
    }

    const double dvAbs = std::fabs(ve - v0);
    // TjStar is the jerk time when the speed change is made without reaching amax. It decides
    // which ramp shape gives the shortest length for going from v0 to ve. With v0 = 0, ve = 4 and
    // both limits 1, TjStar is 2 and Tj is 1, so the length must be (4 + 1) * 4 / 2 = 10.
    const double TjStar = std::sqrt(dvAbs / jmax);
    const double Tj = amax / jmax;
    if (Tj > TjStar) {
        if (h < TjStar * (v0 + ve) - kEps) return err::kTooShortTriangular;
    } else if (h < (dvAbs / amax + Tj) * (v0 + ve) / 2.0 - kEps) {
        return err::kTooShortTrapezoidal;
    }

    double Tj1, Ta, Tj2, Td, Tv;
    // v0 may lie up to 0.001 above vm; such a start has no acceleration part.
    const double dvAcc = std::max(vm - v0, 0.0);
    // If amax would not be reached before vm, the ramp is two jerk phases: a speed change of 1
    // with jmax = 1 and amax = 2 gives Tj1 = 1 and Ta = 2. A change of 4 with amax = 1 gives Tj1 =
    // 1 and Ta = 5.
    if (amax * amax > dvAcc * jmax) {
        Tj1 = std::sqrt(dvAcc / jmax);
        Ta = 2.0 * Tj1;
    } else {
        Tj1 = Tj;
        Ta = Tj + dvAcc / amax;
    }
    if (amax * amax > (vm - ve) * jmax) {
        Tj2 = std::sqrt((vm - ve) / jmax);
        Td = 2.0 * Tj2;
    } else {
        Tj2 = Tj;
        Td = Tj + (vm - ve) / amax;
    }
    // Time at vm for the length the two ramps leave over. With h = 10, vm = 2, zero end speeds and
    // both limits 1, each ramp lasts 3 and Tv = 5 - 1.5 - 1.5 = 2. A negative value means that the
    // ramps alone are longer than h.
    Tv = h / vm - (Ta / 2.0) * (1.0 + v0 / vm) - (Td / 2.0) * (1.0 + ve / vm);

    if (Tv < 0.0) {
        // vm is not reached: lower the acceleration until both parts fit.
        Tv = 0.0;
        double a = amax;
        // Assumes that both ramps reach a and meet at one peak speed with no constant part
        // between, which leaves a quadratic for that peak. It sets Tj1, Tj2, Ta and Td from the
        // current a, so a must be changed before the call.
        const auto solve = [&](int failCode) -> int {
            Tj1 = Tj2 = a / jmax;
            const double delta = a * a * a * a / (jmax * jmax) + 2.0 * (v0 * v0 + ve * ve) +
                                 a * (4.0 * h - 2.0 * (v0 + ve) * a / jmax);
            if (delta <= -kEps) return failCode;
            const double sd = delta > 0.0 ? std::sqrt(delta) : 0.0;
            Ta = (a * a / jmax - 2.0 * v0 + sd) / (2.0 * a);
            Td = (a * a / jmax - 2.0 * ve + sd) / (2.0 * a);
            return 0;
        };
        int rc = solve(err::kNoSolutionFullAcc);
        if (rc != 0) return rc;
        double K = 1.0, J = 0.2;
        int passes = 0;
        const int budget = 100;
        bool degenerate = false;
        // A ramp shorter than two jerk phases cannot reach a, so the assumption in solve fails and
        // a smaller a is tried. K is the fraction of amax in use.
        while (!degenerate && !(Ta >= 2.0 * a / jmax && Td >= 2.0 * a / jmax)) {
            if (J < kEps || passes >= budget || K < 0.0 || K > 1.0) return err::kReductionExhausted;
            ++passes;
            // K goes down by J (1, 0.8, 0.6 and so on), and J shrinks to a fifth once K is no
            // longer above 2 * J. So K stays positive while the steps get finer. Shrinking J also
            // uses up a pass of the budget.
            if (K > 2.0 * J) {
                K -= J;
                a = amax * K;
                rc = solve(err::kNoSolutionReducedAcc);
                if (rc != 0) return rc;
                // A negative duration means that one ramp is not needed. The other is then
                // stretched over the whole of h: its duration is h over the mean speed s / 2, and
                // its jerk time is the smaller root of jmax * Tj * (T - Tj) = speed change.
                if (Ta < 0.0 || Td < 0.0) {
                    const double s = v0 + ve;
                    if (v0 > ve) {
                        const double rad = jmax * (jmax * h * h + s * s * (ve - v0));
                        if (rad < -kEps) return err::kDecelerationOnlyFailed;
                        Ta = Tj1 = 0.0;
                        Td = 2.0 * h / s;
                        Tj2 = (jmax * h - std::sqrt(std::max(rad, 0.0))) / (jmax * s);
                        degenerate = true;
                    } else if (v0 < ve) {
                        const double rad = jmax * (jmax * h * h - s * s * (ve - v0));
                        if (rad < -kEps) return err::kAccelerationOnlyFailed;
                        Td = Tj2 = 0.0;
                        Ta = 2.0 * h / s;
                        Tj1 = (jmax * h - std::sqrt(std::max(rad, 0.0))) / (jmax * s);
                        degenerate = true;
                    } else if (v0 > 0.0) {
                        // With equal speeds at both ends no ramp is needed, and h is covered at
                        // v0.
                        Ta = Tj1 = Td = Tj2 = 0.0;
                        Tv = h / v0;
                        degenerate = true;
                    }
                }
            } else {
                J *= 0.2;
            }
        }
    }

    const double T = Ta + Tv + Td;
    P[DS_TJ1] = Tj1;
    P[DS_TA] = Ta;
    P[DS_TV] = Tv;
    P[DS_TJ2] = Tj2;
    P[DS_TD] = Td;
    P[DS_T] = T;
    // The limits stored are the ones the profile really reaches, not the inputs. vlim comes from
    // the acceleration part, so it is below vm when the ramps were shortened.
    P[DS_ALIM_A] = jmax * Tj1;
    P[DS_ALIM_D] = -jmax * Tj2;
    P[DS_VLIM] = v0 + (Ta - Tj1) * P[DS_ALIM_A];
    out->remain_time = T;
    out->type = DOUBLE_S;
    interp->p0 = in.p0;
    interp->p1 = in.p1;
    interp->v0 = v0;
    interp->v1 = ve;
    interp->a0 = in.a0;
    interp->a1 = in.a1;
    interp->amax = amax;
    interp->jmax = jmax;
    return 0;
}

// Brakes from the current state to v1 without a constant-speed phase. A profile must begin with
// zero acceleration, so a start with a0 is moved back in time to where its ramp began, and t0
// tells how far into that profile the axis already is.
int AbstractPlanner::type4SStopOTG(SingleMotionInput const& in, double const& offsetDivisor,
                                   SingleMotionOutput* out, SingleInterpInput* interp) {
    if (out == nullptr || interp == nullptr) return err::kMissingOutput;
    out->clear();
    out->type = DOUBLE_S;
    SingleMotionInput c = in;
    const bool atRest = std::fabs(c.v0) < 0.001 && std::fabs(c.a0) < 0.001;
    if (!atRest && (c.jmax <= 0.0 || c.amax <= 0.0 || c.p0 > c.p1 || c.vmax <= 0.0 || c.v1 > c.vmax))
        return err::kInvalidInput;

    // The check takes amax and jmax by reference and replaces them when a full stop does not fit
    // into the length. They must be copied to the locals after it, not before.
    bool ok = true;
    (void)chk4Traj_acc(c.p1 - c.p0, c.v0, 0.0, c.a0, c.amax, c.jmax, ok);
    const double jmax = c.jmax, amax = c.amax, v0 = c.v0, a0 = c.a0, p0 = c.p0, v1 = c.v1;

    double Tj1, Ta, alimA, vlim, vs, t0, ps;
    if (a0 > 0.0) {
        // An acceleration still rising is taken back to zero at once, as the second half of a
        // symmetric ramp. With a0 = 1, jmax = 1, v0 = 2 and p0 = 0, the ramp began one second
        // earlier at speed 1.5 and position -1.667, and peaks at 2.5.
        Tj1 = std::max(a0 / jmax, 0.0);
        Ta = 2.0 * Tj1;
        alimA = a0;
        const double dv = std::max(a0 * Tj1 / 2.0, 0.0);
        vlim = v0 + dv;
        vs = v0 - dv;
        t0 = Tj1;
        ps = p0 - Tj1 * vs - jmax * Tj1 * Tj1 * Tj1 / 6.0;
    } else if (std::fabs(a0) < 1e-6) {
        Tj1 = Ta = alimA = 0.0;
        vlim = vs = v0;
        t0 = 0.0;
        ps = p0;
    } else {
        Tj1 = Ta = alimA = 0.0;
        // The axis is already braking, so the braking ramp itself is moved back. With a0 = -1,
        // jmax = 1 and v0 = 2 it began one second earlier at speed 2.5.
        const double tp = std::max(-a0 / jmax, 0.0);
        vlim = vs = v0 + std::max(-a0 * tp / 2.0, 0.0);
        t0 = tp;
        ps = p0 - tp * vs + jmax * tp * tp * tp / 6.0;
    }
    const double pd = Ta >= 1e-6 ? ps + (vs + vlim) * Ta / 2.0 : ps;

    if (v1 > vlim) return err::kStopTargetTooFast;

    double Td, Tj2, alimD;
    // ap is the deceleration a ramp of two jerk phases would peak at; above amax a constant
    // stretch is added.
    const double ap = std::sqrt((vlim - v1) * jmax);
    if (ap > amax) {
        Td = (vlim - v1) / amax + amax / jmax;
        Tj2 = amax / jmax;
        alimD = -amax;
    } else {
        Td = 2.0 * ap / jmax;
        Tj2 = ap / jmax;
        alimD = -ap;
    }
    const double T = Ta + Td;

    interp->p0 = ps;
    // The end position follows from the ramp and is not the p1 passed in, so the axis comes to v1
    // where the braking really ends.
    interp->p1 = pd + (vlim + v1) * Td / 2.0;
    interp->v0 = vs;
    interp->v1 = v1;
    interp->jmax = jmax;

    // Divisors above 1 make the profile be entered earlier: with 2, a t0 of 1 becomes 0.5 and the
    // remaining time grows by 0.5. Other values change nothing.
    if (offsetDivisor > 1.0) t0 /= offsetDivisor;
    double* P = out->params;
    P[DS_T0] = t0;
    P[DS_TJ1] = Tj1;
    P[DS_TA] = Ta;
    P[DS_TV] = 0.0;
    P[DS_TJ2] = Tj2;
    P[DS_TD] = Td;
    P[DS_T] = T;
    P[DS_VLIM] = vlim;
    P[DS_ALIM_A] = alimA;
    P[DS_ALIM_D] = alimD;
    interp->t0 = t0;
    out->remain_time = T - t0;
    return 0;
}

// Highest end speed, at most v1, that can be reached from v0 within L. Invalid input, or a v1 not
// above v0, gives v0.
double AbstractPlanner::v1AccCal4S(double const& L, double const& v0, double const& v1,
                                   double const& amax, double const& jmax) {
    if (L <= 0.0 || v0 < 0.0 || amax < 0.0 || jmax < 0.0 || v1 <= v0) return v0;
    const double vq = amax * amax / jmax;
    const double vb = v0 + vq;
    const double k = -v0 * v0 * v0 - L * L * jmax;
    // Tells whether a ramp that just touches amax, ending at vb, would need more than L. If so the
    // answer lies between v0 and vb and is a root of the cubic.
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
        // Here amax is held for a while. With v0 = 0, both limits 1 and L = 10 the root gives (9 -
        // 1) / 2 = 4, less 1e-7 to stay on the reachable side, but never below vb.
        cand = std::max(vb, (std::sqrt((vq - 2.0 * v0) * (vq - 2.0 * v0) + 8.0 * amax * L) - vq) / 2.0 -
                                1e-7);
        found = true;
    }
    if (!found || cand <= v0) return v0;
    if (cand >= v1) return v1;
    return cand;
}

double AbstractPlanner::v1DecCal4S(double const& L, double const& v0, double const& v1,
                                   double const& amax, double const& jmax) {
    if (L <= 0.0 || v0 < 0.0 || amax < 0.0 || jmax < 0.0) return v0;
    // A full stop is decided by its braking length alone, with a small tolerance; the interval
    // search is for the other cases.
    if (std::fabs(v1) < 1e-6 && L - stopDistance(v0, amax, jmax) > -1e-7) return 0.0;
    return decReachable(L, v0, v1, amax, jmax, true);
}

double AbstractPlanner::v1DecCal4S_acc(double const& L, double const& v0, double const& v1,
                                       double const& a0, double const& amax, double const& jmax) {
    if (L <= 0.0 || v0 < 0.0 || amax < 0.0 || jmax < 0.0) return v0;
    double vStart = v0;
    // The running deceleration counts only when a stop is wanted. The length still needed is the
    // full braking length from the moved-back start less the part already covered: v0 = 2, a0 = -1
    // and both limits 1 give 4.375 - 2.333 = 2.042.
    if (std::fabs(v1) < 1e-6) {
        double covered = 0.0;
        if (a0 < 0.0) {
            const double tp = std::max(-a0 / jmax, 0.0);
            vStart = v0 + std::max(-a0 * tp / 2.0, 0.0);
            covered = tp * vStart - jmax * tp * tp * tp / 6.0;
        }
        if (L - (stopDistance(vStart, amax, jmax) - covered) > -1e-7) return 0.0;
    }
    return decReachable(L, vStart, v1, amax, jmax, false);
}

namespace {

// Clamps v1 to what is reachable from v0 within L. When a stop is wanted but does not fit, it
// overwrites amax and jmax instead, returns 0 and sets ok to false; in the other cases the limits
// stay as passed.
double clampEnd(double L, double v0, double v1, double a0, bool withAcc, double& amax,
                double& jmax, bool& ok) {
    ok = true;
    double result = v1;
    if (std::fabs(v0 - v1) > 1e-7) {
        if (v0 < v1) {
            // The factor pulls the result slightly towards v0, here down and for braking up, so
            // that rounding does not make a later length check fail. The result still stays
            // between v0 and v1.
            const double c = AbstractPlanner::v1AccCal4S(L, v0, v1, amax, jmax) / 1.0000001;
            result = c <= v0 ? v0 : (c >= v1 ? v1 : c);
        } else {
            const double c = (withAcc ? AbstractPlanner::v1DecCal4S_acc(L, v0, v1, a0, amax, jmax)
                                      : AbstractPlanner::v1DecCal4S(L, v0, v1, amax, jmax)) *
                             1.0000001;
            result = c <= v1 ? v1 : (c >= v0 ? v0 : c);
        }
    }
    if (v0 > 0.0 && std::fabs(v1) < 1e-6 && result > 0.0 && L > 0.0) {
        // These limits make the stop just fit: with v0 = 2 and L = 1, amax = 4 and jmax = 8.008
        // need a length of 0.9995. The variant with a running ramp never lowers jmax.
        amax = v0 * v0 / L;
        const double j = 1.001 * v0 * v0 * v0 / (L * L);
        jmax = withAcc ? std::max(j, jmax) : j;
        ok = false;
        result = 0.0;
    }
    return result;
}

}  // namespace

double AbstractPlanner::chk4Traj(double const& L, double const& v0, double const& v1, double& amax,
                                 double& jmax, bool& ok) {
    return clampEnd(L, v0, v1, 0.0, false, amax, jmax, ok);
}

double AbstractPlanner::chk4Traj_acc(double const& L, double const& v0, double const& v1,
                                     double const& a0, double& amax, double& jmax, bool& ok) {
    return clampEnd(L, v0, v1, a0, true, amax, jmax, ok);
}

// Finds the speed vm that one ramp between standstill and vm reaches within L. Returns -1 and
// leaves vm alone if the quadratic has no positive root.
int AbstractPlanner::checkVmBasedResidueTrajLength(double const& L, double amax, double jmax,
                                                   double& vm) {
    const double Tj = amax / jmax;
    if (L > amax * amax * amax / (jmax * jmax)) {
        v::mbl::PolyEquation eq;
        eq.tolerance = 1e-12;
        // The unknown is the time at constant amax. With both limits 1 and L = 3 the root is 1, so
        // vm = 1 * (1 + 1) = 2, and a ramp of 3 seconds at mean speed 1 covers 3.
        const v::mbl::Vector2 r = eq.Quadratic(amax / 2.0, 1.5 * amax * Tj, amax * Tj * Tj - L);
        const int n = eq.status == 0 ? 2 : (eq.status == 1 ? 1 : 0);
        for (int i = 0; i < n; ++i) {
            if (r[i] > 0.0) {
                vm = amax * (Tj + r[i]);
                return 0;
            }
        }
        return -1;
    }
    // Without reaching amax, L = vm * sqrt(vm / jmax), solved for vm.
    vm = std::cbrt(L * L * jmax);
    return 0;
}

}  // namespace tpl
}  // namespace v
