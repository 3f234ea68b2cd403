/*
 * Evaluates a planned seven-phase double-S profile at a given time and finds the time at which a
 * position is reached. updateMotionResult copies the planned times, limits and boundary values
 * into the private members that the other methods read. calEachPhase then samples the profile
 * through calInterp at the phase boundaries, and invInterp uses those positions to choose the
 * phase to solve. After a new plan the order is therefore updateMotionResult, calEachPhase,
 * invInterp; a skipped step leaves the query working on old data.
 */
#include "tpl/law/DoubleS.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "tpl/law/RealRoots.h"

namespace v {
namespace tpl {

namespace {

constexpr double kWindow = 1e-4;

}  // namespace

DoubleS::DoubleS() { reset(); }

void DoubleS::reset() {
    finished = false;
    std::fill(std::begin(phaseP), std::end(phaseP), 0.0);
    std::fill(std::begin(phaseV), std::end(phaseV), 0.0);
    std::fill(std::begin(phaseA), std::end(phaseA), 0.0);
    Tj1_ = Tj2_ = Ta_ = Td_ = Tv_ = T_ = 0.0;
    vlim_ = alim_a_ = alim_d_ = 0.0;
    jmax_ = jmin_ = 0.0;
    p1_ = v1_ = p0_ = v0_ = 0.0;
    MotionBase::reset();
}

void DoubleS::updateMotionResult() {
    Tj1_ = profile.Tj1;
    Tj2_ = profile.Tj2;
    Ta_ = profile.Ta;
    Td_ = profile.Td;
    Tv_ = profile.Tv;
    T_ = profile.T;
    vlim_ = profile.vlim;
    alim_a_ = profile.alim_a;
    alim_d_ = profile.alim_d;
    jmax_ = params.motion.jmax;
    jmin_ = -jmax_;
    p1_ = params.motion.p1;
    v1_ = params.motion.v1;
    p0_ = params.motion.p0;
    v0_ = params.motion.v0;
}

void DoubleS::calEachPhase() {
    // The braking boundaries are timed back from T_. The two end states below are copied from the
    // boundary values instead of evaluated, so the range check in invInterp compares against the
    // exact p0_ and p1_.
    const double times[8] = {0.0, Tj1_, Ta_ - Tj1_, Ta_, Ta_ + Tv_, T_ - Td_ + Tj2_, T_ - Tj2_, T_};
    phaseP[0] = p0_;
    phaseV[0] = v0_;
    phaseA[0] = 0.0;
    for (int k = 1; k < 7; ++k) {
        bool done = false;
        calInterp(times[k], phaseP[k], phaseV[k], phaseA[k], done, 1.0);
    }
    phaseP[7] = p1_;
    phaseV[7] = v1_;
    phaseA[7] = 0.0;
}

int DoubleS::calInterp(double t, double& p, double& v, double& a, bool& done, double scale) {
    done = false;
    const double jmax = jmax_;
    const auto atEnd = [&]() {
        p = p1_;
        v = v1_;
        a = 0.0;
        done = true;
        finished = true;
    };
    if (T_ < 1e-12) {
        atEnd();
        return -1;
    }
    if (t < 0.0) {
        v = 0.0;
        a = 0.0;
        done = true;
        return 1;
    }
    const double Ta = Ta_, Tj1 = Tj1_, Tv = Tv_, Td = Td_, Tj2 = Tj2_, T = T_;
    if (t > T - 1e-12) {
        atEnd();
    } else if (t <= Tj1) {
        p = p0_ + v0_ * t + jmax * t * t * t / 6.0;
        v = v0_ + jmax * t * t / 2.0;
        a = jmax * t;
    } else if (t <= Ta - Tj1) {
        // Position and velocity join up at the phase limits. With v0_ = 0, jmax = 1, Tj1 = 1, Ta =
        // 3, alim_a_ = 1 and vlim_ = 2, time 2 gives v = 1 * (2 - 0.5) = 1.5 here and 2 - 1/2 =
        // 1.5 in the next branch.
        p = p0_ + v0_ * t + alim_a_ * (3.0 * t * t - 3.0 * Tj1 * t + Tj1 * Tj1) / 6.0;
        v = v0_ + alim_a_ * (t - Tj1 / 2.0);
        a = alim_a_;
    } else if (t <= Ta) {
        const double s = Ta - t;
        p = p0_ + (vlim_ + v0_) * Ta / 2.0 + vlim_ * (t - Ta) + jmax * s * s * s / 6.0;
        v = vlim_ - jmax * s * s / 2.0;
        a = jmax * s;
    } else if (t <= Ta + Tv) {
        p = p0_ + (vlim_ + v0_) * Ta / 2.0 + vlim_ * (t - Ta);
        v = vlim_;
        a = 0.0;
    } else if (t <= T - Td + Tj2) {
        const double tau = t - T + Td;
        // Braking is anchored at p1_: a symmetric ramp covers its mean velocity times Td, so
        // subtracting that from p1_ gives the point where braking begins.
        p = p1_ - (vlim_ + v1_) * Td / 2.0 + vlim_ * tau - jmax * tau * tau * tau / 6.0;
        v = vlim_ - jmax * tau * tau / 2.0;
        a = -jmax * tau;
    } else if (t <= T - Tj2) {
        const double tau = t - T + Td;
        p = p1_ - (vlim_ + v1_) * Td / 2.0 + vlim_ * tau +
            alim_d_ * (3.0 * tau * tau - 3.0 * Tj2 * tau + Tj2 * Tj2) / 6.0;
        v = vlim_ + alim_d_ * (tau - Tj2 / 2.0);
        a = alim_d_;
    } else {
        const double s = t - T;
        p = p1_ + v1_ * s + jmax * s * s * s / 6.0;
        v = v1_ + jmax * s * s / 2.0;
        a = jmax * s;
    }
    // Running the profile at scale times its speed multiplies velocity by scale and acceleration
    // by its square: 0.5 turns v = 2, a = 4 into 1 and 1.
    v *= scale;
    a *= scale * scale;
    return 0;
}

int DoubleS::invInterp(double x, double& t) {
    t = 0.0;
    if (x < phaseP[0] || x > phaseP[7]) return -1;
    int phase = 7;
    // The first boundary at or above x wins, so phases without travel are passed over. This relies
    // on positions that do not decrease from phase to phase.
    for (int k = 1; k <= 7; ++k) {
        if (phaseP[k] >= x) {
            phase = k;
            break;
        }
    }
    const double Ta = Ta_, Tj1 = Tj1_, Tv = Tv_, Td = Td_, Tj2 = Tj2_, T = T_, jmax = jmax_;
    const double pa = p0_ + (vlim_ + v0_) * Ta / 2.0;
    const double pdec = p1_ - (vlim_ + v1_) * Td / 2.0;
    double r[3];
    int n = 0;
    double shift = 0.0, lo = 0.0, hi = 0.0;
    switch (phase) {
        case 1:
            n = detail::cubicRealRoots(jmax / 6.0, 0.0, v0_, p0_ - x, r);
            lo = 0.0;
            hi = Tj1;
            break;
        case 2:
            n = detail::quadraticRealRoots(alim_a_ / 2.0, v0_ - alim_a_ * Tj1 / 2.0, p0_ + alim_a_ * Tj1 * Tj1 / 6.0 - x, r);
            lo = Tj1;
            hi = Ta - Tj1;
            break;
        case 3:
            n = detail::cubicRealRoots(-jmax / 6.0, 0.0, vlim_, pa - x, r);
            shift = Ta;
            lo = Ta - Tj1;
            hi = Ta;
            break;
        case 4:
            if (vlim_ == 0.0) return -2;
            r[0] = (x - pa) / vlim_;
            n = 1;
            shift = Ta;
            lo = Ta;
            hi = Ta + Tv;
            break;
        case 5:
            n = detail::cubicRealRoots(-jmax / 6.0, 0.0, vlim_, pdec - x, r);
            shift = T - Td;
            lo = Ta + Tv;
            hi = T - Td + Tj2;
            break;
        case 6:
            n = detail::quadraticRealRoots(alim_d_ / 2.0, vlim_ - alim_d_ * Tj2 / 2.0, pdec + alim_d_ * Tj2 * Tj2 / 6.0 - x, r);
            shift = T - Td;
            lo = T - Td + Tj2;
            hi = T - Tj2;
            break;
        default:
            n = detail::cubicRealRoots(jmax / 6.0, 0.0, v1_, p1_ - x, r);
            shift = T;
            lo = T - Tj2;
            hi = T;
            break;
    }
    // A polynomial can have roots outside its phase, so a root counts just when it fits the phase
    // limits. kWindow admits rounding at a joint, which means the returned time can lie up to 1e-4
    // outside the phase.
    for (int i = 0; i < n; ++i) {
        const double time = shift + r[i];
        if (time >= lo - kWindow && time <= hi + kWindow) {
            t = time;
            return 0;
        }
    }
    return -2;
}

}  // namespace tpl
}  // namespace v
