/*
 * Plans jerk-limited motion on one axis as phase durations and limits in the output's params,
 * together with the boundary states the interpolator needs. A derived planner receives its request
 * through setSingleMotionParam, plans in execute, and hands out the results through the getters.
 * The static functions touch no planner member and can be used without one: typeDoubleS builds a
 * full profile, type4SStopOTG a slow-down from a moving state. The reachable-velocity and clamp
 * functions forward to shared routines with the tolerances defined here.
 */
#include "tpl/law/AbstractPlanner.h"

#include <algorithm>
#include <cmath>

#include "tpl/law/ReachableVelocity.h"
#include "tpl/law/RealRoots.h"

namespace v {
namespace tpl {

namespace err = motion_law_error;

namespace {

// Distances below this are no motion at all, whatever the law's band.
constexpr double kZeroLength = 5e-12;
// The acceleration reduction may refine its step down to this. It is no
// acceptance band: a coarser floor would turn short cruises at constant
// velocity, which need a tiny acceleration, into failures.
constexpr double kMinReductionStep = 5e-12;

// The planner family accepts velocities and ranges within 1e-7; only the
// _acc form insists on K2 strictly below w.
constexpr detail::DecelerationTolerances kDecTol{1e-7, 1e-7, true};
constexpr detail::DecelerationTolerances kDecAccTol{1e-7, 1e-7, false};

// Velocities equal within 1e-7, a margin of 1e-7, and an impossible stop of
// the _acc form keeps a larger given jerk.
constexpr detail::ClampRules kClamp{1e-7, 1.0000001, false, false, kDecTol};
constexpr detail::ClampRules kClampAcc{1e-7, 1.0000001, true, true, kDecAccTol};

// A stop's acceleration part counts from this duration on.
constexpr double kMinAccelPart = 1e-6;

// Runs over the enum values as array indices, so DS_TJ1 to DS_ALIM_D must stay contiguous;
// restDoubleS depends on the same order up to DS_T.
void zeroProfile(SingleMotionOutput* out) {
    for (int i = DS_TJ1; i <= DS_ALIM_D; ++i) out->params[i] = 0.0;
}

}  // namespace

AbstractPlanner::AbstractPlanner() = default;
AbstractPlanner::~AbstractPlanner() = default;

void AbstractPlanner::reset() {
    input_ = SingleMotionInput();
    const MotionPlannerType keep = output_.type;
    output_.clear();
    output_.type = keep;
    interp_ = SingleInterpInput();
    error_ = 0;
    axis_ = 0;
}

// Storing a request does not plan it: until execute runs, the getters still return the previous
// results.
void AbstractPlanner::setSingleMotionParam(SingleMotionInput const& in, unsigned axis) {
    input_ = in;
    axis_ = axis;
}

void AbstractPlanner::getSingleMotionOutput(SingleMotionOutput* out) const { *out = output_; }
void AbstractPlanner::getSingleInterpParam(SingleInterpInput* out) const { *out = interp_; }
void AbstractPlanner::getSinglePlannerType(MotionPlannerType* out) const { *out = type_; }
void AbstractPlanner::getSinglePlannerError(int* out) const { *out = error_; }

void AbstractPlanner::copyBoundaryStates(SingleMotionInput const& in, SingleInterpInput& interp) {
    interp.p0 = in.p0;
    interp.p1 = in.p1;
    interp.v0 = in.v0;
    interp.v1 = in.v1;
    interp.a0 = in.a0;
    interp.a1 = in.a1;
}

// With vmax 1, a start at 1.0005 raises the limit to 1.0005. A start at 1.002 leaves it at 1, and
// typeDoubleS then rejects the request.
double AbstractPlanner::doubleSVmax(SingleMotionInput const& in) {
    return (in.v0 > in.vmax && in.v0 - in.vmax < 0.001) ? in.v0 : in.vmax;
}

void AbstractPlanner::restDoubleS(double vm, double amax, SingleMotionOutput& out) {
    double* P = out.params;
    for (int i = DS_TJ1; i <= DS_T; ++i) P[i] = 0.0;
    P[DS_VLIM] = vm;
    P[DS_ALIM_A] = amax;
    P[DS_ALIM_D] = -amax;
    out.remain_time = 0.0;
}

void AbstractPlanner::handDoubleS(SingleMotionInput const& in, double ve, SingleInterpInput& interp) {
    copyBoundaryStates(in, interp);
    interp.v1 = ve;
    interp.amax = in.amax;
    interp.jmax = in.jmax;
}

// The result is nonzero for zero length too, although that case fills in a resting profile. Type
// and interp are written on full success alone; the too-short and no-solution returns leave all
// params but DS_T0 as they came in.
int AbstractPlanner::typeDoubleS(SingleMotionInput const& in, SingleMotionOutput* out,
                                 SingleInterpInput* interp, DoubleSTolerances const& tol) {
    if (out == nullptr || interp == nullptr) return err::kMissingOutput;
    double* P = out->params;
    P[DS_T0] = 0.0;

    const double h = in.p1 - in.p0;
    const double v0 = in.v0;
    const double amax = in.amax;
    const double jmax = in.jmax;
    const double vm = doubleSVmax(in);
    const double eps = tol.bound;

    if (h < -eps || v0 < 0.0 || in.v1 < 0.0 || v0 > vm + 0.001 || in.v1 > vm + 0.001 ||
        jmax < eps || amax < eps || vm < eps) {
        zeroProfile(out);
        return err::kInvalidInput;
    }
    // An end velocity up to 0.001 above the limit passes the check above and is cut to the limit
    // here.
    const double ve = std::min(vm, in.v1);

    const auto zeroLength = [&]() {
        restDoubleS(vm, amax, *out);
        return err::kZeroLength;
    };
    if (tol.zeroLengthFirst && h < kZeroLength) return zeroLength();

    const double dvAbs = std::fabs(ve - v0);
    // TjStar is the jerk time of a velocity change that just avoids a constant-acceleration phase.
    // If Tj is longer, amax is not reached and the change takes 2 TjStar; otherwise it takes dvAbs
    // / amax + Tj. Times the mean velocity, that is the shortest feasible distance.
    const double TjStar = std::sqrt(dvAbs / jmax);
    const double Tj = amax / jmax;
    if (Tj > TjStar) {
        if (h < TjStar * (v0 + ve) - eps) return err::kTooShortTriangular;
    } else if (h < (dvAbs / amax + Tj) * (v0 + ve) / 2.0 - eps) {
        return err::kTooShortTrapezoidal;
    }
    if (h < kZeroLength) return zeroLength();

    double Tj1, Ta, Tj2, Td, Tv;
    // v0 may lie up to 0.001 above vm; such a start has no acceleration part.
    const double dvAcc = std::max(vm - v0, 0.0);
    // Up to vm the ramp is triangular if amax is not reached, else it has a constant-acceleration
    // phase. With amax 2, jmax 4 and a change of 1, the second case gives Tj1 0.5 and Ta 1.
    if (amax * amax > dvAcc * jmax) {
        Tj1 = std::sqrt(dvAcc / jmax);
        Ta = 2.0 * Tj1;
    } else {
        Tj1 = Tj;
        Ta = Tj + dvAcc / amax;
    }
    if (amax * amax > (vm - ve) * jmax) {
        // A change too small to brake for is left to the end velocity.
        Tj2 = vm - ve >= tol.minBrakeChange ? std::sqrt((vm - ve) / jmax) : 0.0;
        Td = 2.0 * Tj2;
    } else {
        Tj2 = Tj;
        Td = Tj + (vm - ve) / amax;
    }
    // The cruise covers what the two ramps leave of h, each ramp counting its duration times its
    // mean velocity. From rest to rest with h 2, vm 1 and Ta = Td = 1, Tv is 2 - 0.5 - 0.5 = 1 and
    // T is 3.
    Tv = h / vm - (Ta / 2.0) * (1.0 + v0 / vm) - (Td / 2.0) * (1.0 + ve / vm);

    if (Tv < 0.0) {
        // vm is not reached: lower the acceleration until both parts fit.
        Tv = 0.0;
        double a = amax;
        // For a trial acceleration a, solves for the ramps that meet at a common peak velocity and
        // together cover h without a cruise. A discriminant slightly below zero, within eps, is
        // taken as zero.
        const auto solve = [&](int failCode) -> int {
            Tj1 = Tj2 = a / jmax;
            const double delta = a * a * a * a / (jmax * jmax) + 2.0 * (v0 * v0 + ve * ve) +
                                 a * (4.0 * h - 2.0 * (v0 + ve) * a / jmax);
            if (delta <= -eps) return failCode;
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
        // A trial is accepted once both parts have room for their two jerk phases. With amax 2,
        // jmax 4, h 0.5 and vm 1 between rests, a = 2 and 1.6 fail; a = 1.2 gives Ta = Td = 0.813,
        // above the 0.6 needed.
        while (!degenerate && !(Ta >= 2.0 * a / jmax && Td >= 2.0 * a / jmax)) {
            if (J < kMinReductionStep || passes >= budget || K < 0.0 || K > 1.0) return err::kReductionExhausted;
            ++passes;
            // K stays positive because it is lowered just while it exceeds twice the step.
            // Otherwise the step shrinks to a fifth and the next pass continues from the same K.
            if (K > 2.0 * J) {
                K -= J;
                a = amax * K;
                rc = solve(err::kNoSolutionReducedAcc);
                if (rc != 0) return rc;
                // A negative duration means that one of the ramps has no place in this distance.
                // The profile then becomes a single ramp, or a pure cruise if the velocities are
                // equal, and the search ends.
                if (Ta < 0.0 || Td < 0.0) {
                    const double s = v0 + ve;
                    // Braking alone must cover h at the mean velocity s / 2, which fixes Td; Tj2
                    // is the smaller root of jmax * Tj2 * (Td - Tj2) = v0 - ve. With jmax 4, v0 1,
                    // ve 0 and h 0.52, Td is 1.04 and Tj2 about 0.377.
                    if (v0 > ve) {
                        const double rad = jmax * (jmax * h * h + s * s * (ve - v0));
                        if (rad < -eps) return err::kDecelerationOnlyFailed;
                        Ta = Tj1 = 0.0;
                        Td = 2.0 * h / s;
                        Tj2 = (jmax * h - std::sqrt(std::max(rad, 0.0))) / (jmax * s);
                        degenerate = true;
                    } else if (v0 < ve) {
                        const double rad = jmax * (jmax * h * h - s * s * (ve - v0));
                        if (rad < -eps) return err::kAccelerationOnlyFailed;
                        Td = Tj2 = 0.0;
                        Ta = 2.0 * h / s;
                        Tj1 = (jmax * h - std::sqrt(std::max(rad, 0.0))) / (jmax * s);
                        degenerate = true;
                    } else if (v0 > 0.0) {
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
    // The limits stored are the accelerations and the peak velocity the profile really reaches,
    // which may lie below amax and vm. They follow from the final durations, so they must be
    // computed after the search.
    P[DS_ALIM_A] = jmax * Tj1;
    P[DS_ALIM_D] = -jmax * Tj2;
    P[DS_VLIM] = v0 + (Ta - Tj1) * P[DS_ALIM_A];
    out->remain_time = T;
    out->type = DOUBLE_S;
    handDoubleS(in, ve, *interp);
    return 0;
}

// The profile starts at a computed state (lead.ps, lead.vs), and DS_T0 marks where on it the
// motion stands now. On success, interp's amax, a0 and a1 are not written.
int AbstractPlanner::type4SStopOTG(SingleMotionInput const& in, double const& offsetDivisor,
                                   SingleMotionOutput* out, SingleInterpInput* interp) {
    if (out == nullptr || interp == nullptr) return err::kMissingOutput;
    out->clear();
    out->type = DOUBLE_S;
    SingleMotionInput c = in;
    const bool atRest = std::fabs(c.v0) < 0.001 && std::fabs(c.a0) < 0.001;
    if (!atRest && (c.jmax <= 0.0 || c.amax <= 0.0 || c.p0 > c.p1 || c.vmax <= 0.0 || c.v1 > c.vmax))
        return err::kInvalidInput;

    // Called for its effect on c.amax and c.jmax, which it takes by reference; the returned
    // velocity and ok are not used. The limits must therefore be read after this call, and the
    // caller's input stays unchanged because c is a copy.
    bool ok = true;
    (void)chk4Traj_acc(c.p1 - c.p0, c.v0, 0.0, c.a0, c.amax, c.jmax, ok);
    const double jmax = c.jmax, amax = c.amax, v0 = c.v0, a0 = c.a0, p0 = c.p0, v1 = c.v1;
    const detail::StopLead lead = detail::stopLead(p0, v0, a0, jmax, kMinAccelPart);
    // The part after the lead can only slow down, so a v1 above the lead's velocity is refused.
    if (v1 > lead.vlim) return err::kStopTargetTooFast;
    const detail::BrakePart brake = detail::brakePart(lead.vlim, v1, amax, jmax);

    // The end position results from the slow-down and is not the requested p1: from lead.pd the
    // axis travels Td at the mean of vlim and v1. With vlim 1, v1 0 and Td 1, that adds 0.5.
    interp->p0 = lead.ps;
    interp->p1 = lead.pd + (lead.vlim + v1) * brake.Td / 2.0;
    interp->v0 = lead.vs;
    interp->v1 = v1;
    interp->jmax = jmax;

    // A divisor above 1 shortens the offset and so lengthens the remaining time: with T 0.5 and
    // lead.t0 0.1, a divisor of 2 leaves 0.45 instead of 0.4. Other values, zero included, leave
    // the offset as it is.
    const double t0 = offsetDivisor > 1.0 ? lead.t0 / offsetDivisor : lead.t0;
    const double T = lead.Ta + brake.Td;
    double* P = out->params;
    P[DS_T0] = t0;
    P[DS_TJ1] = lead.Tj1;
    P[DS_TA] = lead.Ta;
    P[DS_TV] = 0.0;
    P[DS_TJ2] = brake.Tj2;
    P[DS_TD] = brake.Td;
    P[DS_T] = T;
    P[DS_VLIM] = lead.vlim;
    P[DS_ALIM_A] = lead.alimA;
    P[DS_ALIM_D] = brake.alimD;
    interp->t0 = t0;
    out->remain_time = T - t0;
    return 0;
}

double AbstractPlanner::v1AccCal4S(double const& L, double const& v0, double const& v1,
                                   double const& amax, double const& jmax) {
    return detail::reachableOnAcceleration(L, v0, v1, amax, jmax);
}

double AbstractPlanner::v1DecCal4S(double const& L, double const& v0, double const& v1,
                                   double const& amax, double const& jmax) {
    return detail::reachableOnDeceleration(L, v0, v1, 0.0, amax, jmax, false, kDecTol);
}

double AbstractPlanner::v1DecCal4S_acc(double const& L, double const& v0, double const& v1,
                                       double const& a0, double const& amax, double const& jmax) {
    return detail::reachableOnDeceleration(L, v0, v1, a0, amax, jmax, true, kDecAccTol);
}

// amax and jmax are references to non-const values, so the caller's limits may be changed along
// with the returned velocity; pass copies if the originals are still needed.
double AbstractPlanner::chk4Traj(double const& L, double const& v0, double const& v1, double& amax,
                                 double& jmax, bool& ok) {
    return detail::clampEndVelocity(L, v0, v1, 0.0, amax, jmax, ok, kClamp);
}

double AbstractPlanner::chk4Traj_acc(double const& L, double const& v0, double const& v1,
                                     double const& a0, double& amax, double& jmax, bool& ok) {
    return detail::clampEndVelocity(L, v0, v1, a0, amax, jmax, ok, kClampAcc);
}

// Finds the velocity vm that a single ramp from rest reaches over the distance L. On -1, vm keeps
// its old value.
int AbstractPlanner::checkVmBasedResidueTrajLength(double const& L, double amax, double jmax,
                                                   double& vm) {
    const double Tj = amax / jmax;
    // Beyond this length the ramp holds amax for a time r, and L = amax * (Tj + r) * (2 Tj + r) /
    // 2 is solved for r. With amax 2, jmax 4 and L 1.5, above the threshold of 0.5, r is 0.5 and
    // vm 2.
    if (L > amax * amax * amax / (jmax * jmax)) {
        double r[2];
        const int n = detail::quadraticRealRoots(amax / 2.0, 1.5 * amax * Tj, amax * Tj * Tj - L, r);
        for (int i = 0; i < n; ++i) {
            if (r[i] > 0.0) {
                vm = amax * (Tj + r[i]);
                return 0;
            }
        }
        return -1;
    }
    // A shorter ramp consists of two jerk phases of length t, so L = jmax * t^3 and vm = jmax *
    // t^2. At the threshold L = 0.5 with jmax 4 this gives 1, the same as amax * Tj, so both cases
    // join without a jump.
    vm = std::cbrt(L * L * jmax);
    return 0;
}

}  // namespace tpl
}  // namespace v
