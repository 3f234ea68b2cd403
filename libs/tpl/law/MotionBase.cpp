/*
 * Plans the one-axis move held in params into profile, choosing between four laws. excute first
 * starts the velocity-mode law and leaves the move to it when the start is reported outside the
 * limits; otherwise the start acceleration and the requested duration T decide between the
 * double-S, quintic and online position laws. These report through status and code, with algorithm
 * telling which one set them. The stop and reachable-velocity functions work on their arguments
 * and leave profile alone.
 */
#include "tpl/law/MotionBase.h"

#include <algorithm>
#include <cmath>

#include "tpl/law/AbstractPlanner.h"
#include "tpl/law/PolyPlanner.h"
#include "tpl/law/ReachableVelocity.h"

namespace v {
namespace tpl {

namespace err = motion_law_error;

namespace {

// t0 is not among them; a caller that needs it zero sets it itself.
void zeroFromTj1(MotionOutputs& out) {
    out.Tj1 = out.Ta = out.Tv = out.Tj2 = out.Td = out.T = out.vlim = out.alim_a = out.alim_d = 0.0;
}

const SingleMotionInput& toInput(const SingleMotionParams& p) { return p.motion; }

// The generator's return values for the double-S outcomes.
int legacyCode(int planned) {
    switch (planned) {
        case 0:
            return 0;
        case err::kInvalidInput:
            return 1;
        case err::kZeroLength:
            return -1;
        case err::kTooShortTriangular:
            return 2;
        case err::kTooShortTrapezoidal:
            return 3;
        case err::kNoSolutionFullAcc:
            return 7;
        case err::kReductionExhausted:
            return 4;
        case err::kNoSolutionReducedAcc:
            return 8;
        case err::kDecelerationOnlyFailed:
            return 5;
        case err::kAccelerationOnlyFailed:
            return 6;
        default:
            return 2;
    }
}

// The plain functions share the first set and those taking a start acceleration the second, so a
// velocity from v1DecCal4S and a clamp by chk4Traj rest on the same tolerances.
constexpr detail::DecelerationTolerances kDecTol{1e-7, 1e-7, false};
constexpr detail::DecelerationTolerances kDecAccTol{1e-13, 1e-13, false};

// Tighter than the planner family: velocities equal only within 1e-12, a
// margin of 1e-12, and an impossible stop always takes the triangular jerk.
constexpr detail::ClampRules kClamp{1e-12, 1.000000000001, false, false, kDecTol};
constexpr detail::ClampRules kClampAcc{1e-12, 1.000000000001, false, true, kDecAccTol};

}  // namespace

MotionBase::MotionBase() { params.init = InterpInitParams(); }

MotionBase::~MotionBase() = default;

// The polynomial coefficients and the record of the chosen law keep their values.
void MotionBase::reset() {
    status = 0;
    profile.t0 = 0.0;
    zeroFromTj1(profile);
    profile.quinticT = 0.0;
    profile.resetFlag = false;
}

void MotionBase::excute() {
    otgKind = 0;
    otgFailed = false;
    MotionInputs in;
    in.p0 = params.motion.p0;
    in.v0 = params.motion.v0;
    in.a0 = params.motion.a0;
    in.p1 = params.motion.p1;
    in.v1 = params.motion.v1;
    in.a1 = params.motion.a1;
    in.vmax = params.motion.vmax;
    in.amax = params.motion.amax;
    in.jmax = params.motion.jmax;
    in.T = params.motion.T;
    in.cycle = params.motion.cycle;
    in.mode = params.mode;
    // Comes before any choice of law, because the run state read afterwards shows whether the
    // start respects the limits.
    if (velocityLaw.init(in) != 0) {
        algorithm = 3;
        status = code = 1;
        return;
    }
    profile.resetFlag = false;
    double p, v, a;
    int kind, runState;
    velocityLaw.getOTGBOutput(p, v, a, kind, runState);
    if (runState != 0) {
        // The start lies outside the limits: the velocity-mode law takes over.
        if (params.mode == 3) {
            // Mode 3 only restarts the velocity law and raises resetFlag; profileKind stays what
            // it was.
            velocityLaw.reset();
            profile.resetFlag = true;
        } else {
            profile.t0 = 0.0;
            profileKind = 2;
        }
        return;
    }
    // A start with a0 0 and T 0 takes double-S, a0 0 with T 0.5 a quintic, and a0 0.5 with T 0 the
    // online law. That law also serves an accelerating start with T up to 0.1, and it ignores T.
    const bool still = std::fabs(params.motion.a0) < 0.001;
    if (still && params.motion.T < 0.001) {
        lawChoice = 0;
        normal4S();
        profileKind = 0;
    } else if (still && params.motion.T > 0.1) {
        lawChoice = 2;
        quinticPoly();
        // Has to follow the call, since quinticPoly itself sets profileKind to 4.
        profileKind = 3;
    } else if (still) {
        // A duration between one millisecond and 0.1 s fits no law.
    } else if (params.motion.T > 0.1) {
        quinticPoly();
        profileKind = 4;
    } else {
        lawChoice = 1;
        calOTG();
        profileKind = 1;
    }
}

int MotionBase::normal4S() {
    algorithm = 1;
    code = 0;
    profile.t0 = 0.0;
    // The double-S law of the planner family writes exactly the entries this
    // profile holds; unwritten entries keep their values.
    SingleMotionOutput out;
    double* P = out.params;
    P[DS_T0] = profile.t0;
    P[DS_TJ1] = profile.Tj1;
    P[DS_TA] = profile.Ta;
    P[DS_TV] = profile.Tv;
    P[DS_TJ2] = profile.Tj2;
    P[DS_TD] = profile.Td;
    P[DS_T] = profile.T;
    P[DS_VLIM] = profile.vlim;
    P[DS_ALIM_A] = profile.alim_a;
    P[DS_ALIM_D] = profile.alim_d;
    SingleInterpInput interp;
    const int planned = AbstractPlanner::typeDoubleS(toInput(params), &out, &interp);
    profile.t0 = P[DS_T0];
    profile.Tj1 = P[DS_TJ1];
    profile.Ta = P[DS_TA];
    profile.Tv = P[DS_TV];
    profile.Tj2 = P[DS_TJ2];
    profile.Td = P[DS_TD];
    profile.T = P[DS_T];
    profile.vlim = P[DS_VLIM];
    profile.alim_a = P[DS_ALIM_A];
    profile.alim_d = P[DS_ALIM_D];
    const int rc = legacyCode(planned);
    // Codes 2 to 8 keep their detail only in the return value; status and code fold them all into
    // 2.
    if (rc == 1 || rc == -1) {
        status = code = rc;
    } else if (rc != 0) {
        status = code = 2;
    }
    return rc;
}

void MotionBase::calOTG() {
    algorithm = 2;
    int kind = otgKind;
    // Positions are passed relative to p0, so those in params.init are relative as well: a move
    // from 3 to 8 is planned as 0 to 5.
    const int rc = positionLaw.Type4OTG(0.0, params.motion.p1 - params.motion.p0, params.motion.v0, params.motion.v1, params.motion.vmax, params.motion.a0,
                                        params.motion.amax, params.motion.jmax, 0.001, kind, params.init, profile);
    otgKind = kind;
    // The fallback in Type4OTG returns a negative value with status 0, so otgFailed can be true
    // while status reports success.
    otgFailed = rc < 0;
    status = code = positionLaw.status;
}

void MotionBase::quinticPoly() {
    algorithm = 4;
    PolyPlanner poly;
    poly.setSingleMotionParam(toInput(params), 0);
    poly.execute();
    SingleMotionOutput out;
    poly.getSingleMotionOutput(&out);
    profile.c0 = out.params[0];
    profile.c1 = out.params[1];
    profile.c2 = out.params[2];
    profile.c3 = out.params[3];
    profile.c4 = out.params[4];
    profile.c5 = out.params[5];
    profile.T = out.params[6];
    profile.quinticT = out.params[6];
    profileKind = 4;
    status = code = 0;
}

int MotionBase::type4SStopOTG(StopOTGInputs in, double dt, MotionOutputs& out, StopOTGOutputs& stop) {
    // Tested before the limits, so an axis at rest answers -1 even when the limits are zero.
    if (in.v0 == 0.0 && in.a0 == 0.0) {
        stop.t0 = 0.0;
        stop.vs = stop.ve = 0.0;
        stop.ps = in.pb;
        stop.pe = in.pe;
        zeroFromTj1(out);
        status = -1;
        return -1;
    }
    // dt is only tested for its sign and does not enter the plan.
    if (in.jmax <= 0.0 || in.amax <= 0.0 || in.pb > in.pe || in.vmax <= 0.0 || in.v1 > in.vmax || dt < 0.0) {
        status = 1;
        return 1;
    }
    const double jmax = in.jmax, amax = in.amax;
    const detail::StopLead lead = detail::stopLead(in.p, in.v0, in.a0, jmax, detail::kAnyAccelPart);
    const double vlim = lead.vlim, pd = lead.pd;
    // The lead part brings the acceleration to zero at position pd with velocity vlim. ve is the
    // end velocity that the remaining distance allows, aiming at zero; a ve above zero means the
    // stop does not fit.
    const double ve = v1DecCal4S(in.pe - pd, vlim, 0.0, amax, jmax);

    const detail::BrakePart brake = detail::brakePart(vlim, ve, amax, jmax);
    out.t0 = lead.t0;
    out.Tj1 = lead.Tj1;
    out.Ta = lead.Ta;
    out.Tv = 0.0;
    out.Tj2 = brake.Tj2;
    out.Td = brake.Td;
    out.T = lead.Ta + brake.Td;
    out.vlim = vlim;
    out.alim_a = lead.alimA;
    out.alim_d = brake.alimD;
    stop.t0 = lead.t0;
    stop.vs = lead.vs;
    stop.ve = ve;
    stop.ps = lead.ps;
    // Mean velocity times braking time: pd 1, vlim 2, ve 0 and Td 1 end at 2.
    stop.pe = pd + (vlim + ve) * brake.Td / 2.0;
    status = 0;
    return 0;
}

// Plans into scratch records, so profile stays as it is, but the trial overwrites status.
double MotionBase::pos4Stop(StopOTGInputs in) {
    MotionOutputs scratch;
    scratch.T = 1.0;
    StopOTGOutputs stop;
    // An invalid request has no stop position (its outputs stay unset).
    if (type4SStopOTG(in, 0.0, scratch, stop) == 1) return -1.0;
    // At rest ve is 0, so a requested v1 of 0 gives back in.pe.
    return std::fabs(stop.ve - in.v1) <= 1e-6 ? stop.pe : -1.0;
}

double MotionBase::v1AccCal4S(double const& L, double const& v0, double const& v1, double const& amax,
                              double const& jmax) {
    return detail::reachableOnAcceleration(L, v0, v1, amax, jmax);
}

double MotionBase::v1DecCal4S(double const& L, double const& v0, double const& v1, double const& amax,
                              double const& jmax) {
    return detail::reachableOnDeceleration(L, v0, v1, 0.0, amax, jmax, false, kDecTol);
}

double MotionBase::v1DecCal4S_acc(double const& L, double const& v0, double const& v1, double const& a0,
                                  double const& amax, double const& jmax) {
    return detail::reachableOnDeceleration(L, v0, v1, a0, amax, jmax, true, kDecAccTol);
}

// amax and jmax are references: the caller's limits can come back changed by the clamp.
double MotionBase::chk4Traj(double const& L, double const& v0, double const& v1, double& amax, double& jmax,
                            bool& ok) {
    return detail::clampEndVelocity(L, v0, v1, 0.0, amax, jmax, ok, kClamp);
}

double MotionBase::chk4Traj_acc(double const& L, double const& v0, double const& v1, double const& a0,
                                double& amax, double& jmax, bool& ok) {
    return detail::clampEndVelocity(L, v0, v1, a0, amax, jmax, ok, kClampAcc);
}

}  // namespace tpl
}  // namespace v
