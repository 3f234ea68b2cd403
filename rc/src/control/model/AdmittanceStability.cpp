/*
 * Turns force-control gains into a verdict: an empty string when they pass, or a printable refusal
 * for the first failing axis. Both string checks walk the six components and put each through
 * settles(), which first maps the raw gains as the law does. The variable-damping check first
 * replaces the damping by its peak. No state is kept between calls.
 */
#include "control/model/AdmittanceStability.h"

#include <cmath>
#include <cstdio>

#include "common/CyclePeriods.h"

namespace rc::control::admittance {

bool settles(double mass, double damping, double stiffness, double cycle) {
    const double m = lawMass(mass), b = lawDamping(damping), k = lawStiffness(stiffness);
    // With a 0.004 s cycle, mass 1 and no stiffness, damping 499 gives 3.992 and passes, while 600
    // gives 4.8 and fails.
    const double load = cycle * (2.0 * b + cycle * k);
    // An infinite mass would exceed any finite load, so it is tested on its own.
    return std::isfinite(m) && std::isfinite(load) && load < 4.0 * m;
}

namespace {
// Indexed by component, so the order must match that of the Six arrays.
const char* const kAxisNames[v::common::kCartesianAxes] = {"x", "y", "z", "rx", "ry", "rz"};
}  // namespace

std::string runaway(const Six& mass, const Six& damping, const Six& stiffness) {
    constexpr double T = v::common::kArmCycle;
    for (std::size_t i = 0; i < mass.size(); ++i) {
        if (settles(mass[i], damping[i], stiffness[i], T)) continue;
        char why[320];
        // Prints the gains as given, not as mapped: a mass of 0 is shown as 0 though it was judged
        // as 1.
        std::snprintf(why, sizeof why,
                      "%s: mass %g, damping %g and stiffness %g make the admittance law run away at the %g ms "
                      "cycle: 2 x damping x %g + stiffness x %g^2 must stay below 4 x mass (mass and damping "
                      "at or below %g count as 1)",
                      kAxisNames[i], mass[i], damping[i], stiffness[i], T * 1000.0, T, T, kMinMassDamping);
        return why;
    }
    return {};
}

double variableDampingPeak(double damping, double errorWeight, double scale) {
    const double b = lawDamping(damping);
    return errorWeight > 0.0 ? b * (scale + 1.0) : b;
}

std::string variableDampingRunaway(const Six& mass, const Six& damping, const Six& stiffness,
                                   const Six& errorWeight, const Six& errorRateWeight, const Six& scale) {
    constexpr double T = v::common::kArmCycle;
    char why[400];
    for (std::size_t i = 0; i < mass.size(); ++i) {
        const double a = errorWeight[i], b = errorRateWeight[i], c = scale[i];
        // Written so that a weight that is no number is refused too.
        if (!(a >= 0.0 && b >= 0.0 && c >= 0.0 && std::isfinite(a) && std::isfinite(b) && std::isfinite(c))) {
            std::snprintf(why, sizeof why,
                          "%s: the variable-damping weights %g, %g and scale %g must be finite numbers at or above 0",
                          kAxisNames[i], a, b, c);
            return why;
        }
        // Damping 100 with scale 5 peaks at 600, so mass 1 is refused here though runaway()
        // accepts it. The error-rate weight is only validated, as it cannot raise the peak.
        const double peak = variableDampingPeak(damping[i], a, c);
        if (settles(mass[i], peak, stiffness[i], T)) continue;
        std::snprintf(why, sizeof why,
                      "%s: the variable-damping law raises damping %g to %g with scale %g (damping x (scale + 1) "
                      "while the error is weighted), and with mass %g and stiffness %g that runs away at the "
                      "%g ms cycle: 2 x that damping x %g + stiffness x %g^2 must stay below 4 x mass",
                      kAxisNames[i], damping[i], peak, c, mass[i], stiffness[i], T * 1000.0, T, T);
        return why;
    }
    return {};
}

// A negative leakage would make the gain's factor exceed 1 and grow; at 0.004 s, 500 is already
// refused.
bool leakageSettles(double leakage, double cycle) { return leakage >= 0.0 && leakage * cycle < 2.0; }

}  // namespace rc::control::admittance
