/*
 * Brings an axis that starts outside its acceleration or speed limit back towards that limit with
 * sections of constant jerk. init() mirrors the start so that its acceleration is not negative,
 * then picks a single acceleration ramp (mode 1), a speed correction of up to three sections (mode
 * 2) or nothing to do (mode 0). Each running execute() advances the elapsed time by one period,
 * evaluates the chosen profile from the stored start state and mirrors the result back. Since
 * init() leaves the elapsed time alone, reset() must come before it when an object is reused.
 */
#include "tpl/law/OTGB.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "tpl/law/JerkSequence.h"

namespace v {
namespace tpl {

using detail::JerkSection;
using detail::KinState;

OTGB::OTGB(double dt) : dt_(dt) {}

void OTGB::reset() {
    a_ = v_ = p_ = 0.0;
    flip_ = false;
    mode_ = 0;
    veloType_ = 0;
    tAcc_ = 0.0;
    std::fill(std::begin(phaseT_), std::end(phaseT_), 0.0);
    std::fill(std::begin(phaseJ_), std::end(phaseJ_), 0.0);
    vEnd_ = 0.0;
    totalTime_ = endPosition_ = target_ = 0.0;
    positionLimit_ = false;
    elapsed_ = 0.0;
    outP_ = outV_ = outA_ = 0.0;
    errorKind_ = 0;
    runState_ = kIdle;
}

int OTGB::init(MotionInputs in) {
    vmax_ = in.vmax;
    amax_ = in.amax;
    jmax_ = in.jmax;
    // Both values are divisors later on. When both are bad, amax is the one reported.
    if (amax_ <= 0.0 || jmax_ <= 0.0) {
        errorKind_ = amax_ <= 0.0 ? 1 : 2;
        runState_ = kInvalidLimits;
        return -1;
    }
    errorKind_ = 0;
    // Mirroring leaves a_ >= 0, so the profile code needs no separate cases for a negative start
    // acceleration.
    flip_ = in.a0 < 0.0;
    const double s = flip_ ? -1.0 : 1.0;
    a_ = s * in.a0;
    v_ = s * in.v0;
    p_ = s * in.p0;

    // Excess acceleration is handled first, and this mode does not look at vmax.
    if (std::fabs(in.a0) > amax_ + 0.001) {
        mode_ = 1;
        runState_ = kInitialised;
        calculateParamsAcc();
        totalTime_ = tAcc_;
        endPosition_ = dt_ > tAcc_ ? p_ + dt_ * v_
                                   : v_ * tAcc_ + p_ + a_ * tAcc_ * tAcc_ / 2.0 -
                                         jmax_ * tAcc_ * tAcc_ * tAcc_ / 6.0;
    } else {
        const double q = std::fabs(jmax_) < 1e-6 ? -1.0 : std::fabs(in.a0 / jmax_);
        // For a0 >= 0, the speed gained while the acceleration drops to zero counts too: v0 = 2.2,
        // a0 = 2 and jmax = 4 give 2.7, which is outside a vmax of 2.5.
        const bool within = std::fabs(in.v0) <= vmax_ + 0.001 &&
                            (vmax_ + 0.001 >= std::fabs(in.v0) + std::fabs(in.a0) * q / 2.0 || flip_);
        if (within) {
            mode_ = 0;
            runState_ = kIdle;
            outP_ = in.p0;
            outV_ = in.v0;
            outA_ = in.a0;
            totalTime_ = endPosition_ = 0.0;
            target_ = in.p1;
            positionLimit_ = false;
            return 0;
        }
        mode_ = 2;
        runState_ = kInitialised;
        calculateParamsVelo();
        if (dt_ > totalTime_) endPosition_ = p_ + dt_ * v_;
    }
    target_ = in.p1;
    positionLimit_ = std::fabs(endPosition_) > in.p1;
    return 0;
}

// Time to ramp down to amax, not to zero: from 3 to 2 at jerk 4 takes 0.25.
void OTGB::calculateParamsAcc() { tAcc_ = (a_ - amax_) / jmax_; }

void OTGB::calculateParamsVelo() {
    const double a = a_, v = v_, j = jmax_, am = amax_, vm = vmax_;
    // Speed reached if the acceleration is simply dropped to zero at full jerk; the cases below
    // compare it with the limits.
    const double vp = v + a * a / (2.0 * j);
    double T[3] = {0.0, 0.0, 0.0};
    double J[3] = {0.0, 0.0, 0.0};
    if (v > 0.0) {
        if (vm < vp - am * am / j) {
            veloType_ = 5;
            T[0] = (a + am) / j;
            T[1] = ((vp - vm) - am * am / j) / am;
            T[2] = am / j;
        } else {
            veloType_ = 4;
            // Ramping to -ad and back sheds ad^2/j from vp. With v = 3, a = 2, j = 4, vm = 2.5, vp
            // is 3.5 and ad is 2, so the ramps last 1 and 0.5.
            const double ad = std::sqrt(std::max((vp - vm) * j, 0.0));
            T[0] = (a + ad) / j;
            T[2] = ad / j;
        }
        J[0] = -j;
        J[2] = j;
        vEnd_ = vm;
    } else if (vp >= -vm) {
        // Dropping the acceleration is enough here, so the profile ends at vp rather than at a
        // limit.
        veloType_ = 3;
        T[0] = a / j;
        J[0] = -j;
        vEnd_ = vp;
    } else {
        if (-vm >= v + (a + am) * (am - a) / (2.0 * j) + am * am / (2.0 * j)) {
            veloType_ = 2;
            T[0] = (am - a) / j;
            // The hold supplies the speed the two ramps leave over: v = -4, a = 0, vm = 2, am = 2,
            // j = 4 needs 2, the ramps give 1, and the hold lasts 0.5.
            T[1] = (-vm - v - (2.0 * am * am - a * a) / (2.0 * j)) / am;
            T[2] = am / j;
        } else {
            veloType_ = 1;
            const double ap = std::sqrt(std::max((a * a - 2.0 * j * (v + vm)) / 2.0, 0.0));
            T[0] = (ap - a) / j;
            T[2] = ap / j;
        }
        J[0] = j;
        J[2] = -j;
        vEnd_ = -vm;
    }
    KinState s{p_, v_, a_};
    totalTime_ = 0.0;
    for (int i = 0; i < 3; ++i) {
        phaseT_[i] = T[i];
        phaseJ_[i] = J[i];
        s = detail::advanceState(s, J[i], T[i]);
        totalTime_ += T[i];
    }
    endPosition_ = s.p;
}

void OTGB::interpAcc() {
    const double t = std::min(elapsed_, tAcc_);
    outA_ = a_ - jmax_ * t;
    outV_ = v_ + a_ * t - jmax_ * t * t / 2.0;
    outP_ = p_ + v_ * t + a_ * t * t / 2.0 - jmax_ * t * t * t / 6.0;
    if (elapsed_ > tAcc_) {
        outP_ += outV_ * (elapsed_ - tAcc_);
        runState_ = kEnded;
    }
    if (dt_ > tAcc_) {
        outV_ = v_ + dt_ * outA_;
        outP_ = p_ + dt_ * outV_;
    }
    checkBoundAndMirror();
}

void OTGB::interpVelo() {
    const JerkSection sec[3] = {{phaseT_[0], phaseJ_[0], 1, false},
                                {phaseT_[1], phaseJ_[1], 2, false},
                                {phaseT_[2], phaseJ_[2], 3, false}};
    int phase = 0;
    double past = 0.0, total = 0.0;
    KinState s = detail::evaluateSections(sec, 3, {p_, v_, a_}, elapsed_, phase, past, total);
    if (phase == 15 || elapsed_ >= total) {
        // After the profile: cruise at the velocity reached.
        s.a = 0.0;
        s.v = vEnd_;
        // Phase 15 means the time lies beyond the last section, with the excess in past.
        if (phase == 15) s.p += vEnd_ * past;
        runState_ = kEnded;
    }
    if (total < dt_) s.p = p_ + dt_ * s.v;
    outP_ = s.p;
    outV_ = s.v;
    outA_ = s.a;
    checkBoundAndMirror();
}

void OTGB::checkBoundAndMirror() {
    // Runs after the interpolation may have set kEnded and replaces it, so execute() then does not
    // report kFinished.
    if (std::fabs(outP_) >= std::fabs(target_)) runState_ = kPositionLimit;
    if (flip_) {
        outP_ = -outP_;
        outV_ = -outV_;
        outA_ = -outA_;
    }
}

int OTGB::execute() {
    // Returning 1 tells the caller that there is no correction to run.
    if (runState_ == kIdle) return 1;
    if (runState_ == kInitialised) {
        if (mode_ == 1) {
            calculateParamsAcc();
        } else if (mode_ == 2) {
            calculateParamsVelo();
        } else {
            return -1;
        }
        runState_ = kRunning;
    } else if (runState_ != kRunning) {
        // Finished, stopped or rejected profiles keep their last output.
        return 0;
    }
    // Time advances before evaluation, so the first sample lies one period after the start.
    elapsed_ += dt_;
    if (mode_ == 1) {
        interpAcc();
    } else {
        interpVelo();
    }
    if (runState_ == kEnded) runState_ = kFinished;
    return 0;
}

void OTGB::getOTGBStatus(double& totalTime, double& endPosition, bool& positionLimit) const {
    totalTime = totalTime_;
    endPosition = endPosition_;
    positionLimit = positionLimit_;
}

void OTGB::getOTGBOutput(double& p, double& v, double& a, int& errorKind, int& runState) const {
    p = outP_;
    v = outV_;
    a = outA_;
    errorKind = errorKind_;
    runState = runState_;
}

void OTGB::setVoidInitTime(double t) {
    // Takes effect only before the first running step; the first sample then falls at t + dt_.
    if (elapsed_ == 0.0) elapsed_ = t;
}

}  // namespace tpl
}  // namespace v
