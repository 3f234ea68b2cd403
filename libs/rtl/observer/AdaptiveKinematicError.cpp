/*
 * Picks out the part of a joint's position error that repeats at the harmonic, fits sine and
 * cosine amplitudes to it and returns them as a bounded correction. Each execute call works on the
 * last inputs and moves the filter memory, travelled phase, estimate and ramp count on by one
 * cycle. calCalibratedResult changes nothing, but takes harmonic and ratio from those same inputs.
 * Since init restores the default configuration, setconfig has to come after it.
 */
#include "rtl/observer/AdaptiveKinematicError.h"

#include <algorithm>
#include <cmath>

#include "mbl/Constants.h"

namespace v {
namespace rtl {

namespace {

// A filter denominator this close to zero has no usable output.
constexpr double kMinFilterDenominator = 1e-12;

}  // namespace

AdaptiveKinematicError::AdaptiveKinematicError() = default;

void AdaptiveKinematicError::init() {
    regressor = Estimate();
    estimate = Estimate();
    target = 0.0;
    loadCovariance();
    learning = false;
    lastPosition = 0.0;
    rampCount = 0;
    resetFilter();
    gainDb = kDefaultGainDb;
    quality = kDefaultQuality;
    rampSteps = kDefaultRampSteps;
    limit = kDefaultLimit;
}

void AdaptiveKinematicError::setconfig(int steps, double gain, double q, double lim) {
    rampSteps = steps;
    gainDb = gain;
    quality = q;
    limit = lim;
}

void AdaptiveKinematicError::loadCovariance() {
    covariance = RLSF::Covariance();
    // The other diagonal entries stay zero, so the estimator has no uncertainty to spend on
    // parameters whose regressor is zero.
    for (int i = 0; i < kExcited; ++i) covariance(i, i) = kInitialCovariance;
    estimator.init(covariance);
}

void AdaptiveKinematicError::resetFilter() {
    filterIn = filterIn1 = filterIn2 = 0.0;
    filterOut1 = filterOut2 = 0.0;
    phase = 0.0;
    halfMax[0] = halfMax[1] = 0.0;
}

double AdaptiveKinematicError::rampWeight() const {
    // With 20 steps, a count of 10 gives 0.25 and a count of 20 gives 1.
    if (rampSteps <= 0) return 0.0;
    const double r = static_cast<double>(rampCount) / rampSteps;
    return r * r;
}

void AdaptiveKinematicError::execute() {
    const double p = inputs.position;
    const double x = inputs.error;
    const double g = inputs.harmonic * inputs.ratio;
    regressor = Estimate();
    regressor[0] = std::sin(g * p);
    regressor[1] = std::cos(g * p);

    // A sample that is not a number teaches nothing and must not stay in
    // the filter memory: it counts as learning not allowed.
    if (!inputs.enable || !std::isfinite(x) || !std::isfinite(p) || !std::isfinite(g)) {
        // Only the confidence is reset; the estimate stays, so the correction fades out with the
        // ramp instead of dropping at once.
        loadCovariance();
        target = 0.0;
        learning = false;
        // Followed while learning is off too, otherwise the first enabled cycle would take the
        // whole idle move as its travel.
        if (std::isfinite(p)) lastPosition = p;
        resetFilter();
        --rampCount;
    } else {
        const double d = std::fabs(p - lastPosition);
        lastPosition = p;
        const double w = g * d;

        // Peaking filter centred on the harmonic's angle per cycle; what it
        // leaves out of the error is the part at the harmonic.
        double y = x;
        if (quality > 0.0) {
            // The default -10 dB gives A = 0.316 and a centre gain of A squared = 0.1, so e keeps
            // 0.9 of the harmonic.
            const double A = std::pow(10.0, gainDb / 20.0);
            const double alpha = std::sin(w) / (2.0 * quality);
            const double a0 = 1.0 + alpha / A;
            if (std::fabs(a0) > kMinFilterDenominator) {
                const double c = 2.0 * std::cos(w);
                y = ((1.0 + alpha * A) * x - c * filterIn1 + (1.0 - alpha * A) * filterIn2 + c * filterOut1 -
                     (1.0 - alpha / A) * filterOut2) /
                    a0;
            }
        }
        filterIn = x;
        // The older value moves first, or both past inputs would become equal.
        filterIn2 = filterIn1;
        filterIn1 = filterIn;
        filterOut2 = filterOut1;
        filterOut1 = y;
        const double e = x - y;
        target = e;

        // Degrees of harmonic travel: 0.001 rad at g = 100 is 0.1 rad or 5.73 degrees, so half a
        // period takes about 32 such cycles.
        const double travel = d * v::mbl::rad2deg * g;
        if (learning) {
            estimator.setRecursiveValue(estimate, regressor, e * rampWeight(), kForgetting);
            estimator.execute();
            estimate = estimator.getCurTheta();
            phase += travel;
            ++rampCount;
        } else {
            phase += travel;
            if (phase < kHalfPeriod) {
                halfMax[0] = std::max(halfMax[0], std::fabs(e));
            } else if (phase < kFullPeriod) {
                halfMax[1] = std::max(halfMax[1], std::fabs(e));
            } else {
                learning = halfMax[1] > halfMax[0];
                phase = 0.0;
                halfMax[0] = halfMax[1] = 0.0;
            }
            --rampCount;
        }
    }
    rampCount = std::min(std::max(rampCount, 0), std::max(rampSteps, 0));
}

double AdaptiveKinematicError::calCalibratedResult(double position) const {
    const double a = harmonicAngle(position);
    const double c = rampWeight() * (estimate[0] * std::sin(a) + estimate[1] * std::cos(a));
    // The sign of limit does not matter.
    const double bound = std::fabs(limit);
    // The set-point must never carry a value that is not a number.
    if (!std::isfinite(c)) return 0.0;
    return std::min(std::max(c, -bound), bound);
}

}  // namespace rtl
}  // namespace v
