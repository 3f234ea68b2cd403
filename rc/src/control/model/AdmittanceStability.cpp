#include "control/model/AdmittanceStability.h"

#include <cmath>
#include <cstdio>

#include "common/CyclePeriods.h"

namespace rc::control::admittance {

bool settles(double mass, double damping, double stiffness, double cycle) {
    const double m = lawMass(mass), b = lawDamping(damping), k = lawStiffness(stiffness);
    const double load = cycle * (2.0 * b + cycle * k);
    return std::isfinite(m) && std::isfinite(load) && load < 4.0 * m;
}

std::string runaway(const Six& mass, const Six& damping, const Six& stiffness) {
    static const char* const kAxisNames[v::common::kCartesianAxes] = {"x", "y", "z", "rx", "ry", "rz"};
    constexpr double T = v::common::kArmCycle;
    for (std::size_t i = 0; i < mass.size(); ++i) {
        if (settles(mass[i], damping[i], stiffness[i], T)) continue;
        char why[320];
        std::snprintf(why, sizeof why,
                      "%s: mass %g, damping %g and stiffness %g make the admittance law run away at the %g ms "
                      "cycle: 2 x damping x %g + stiffness x %g^2 must stay below 4 x mass (mass and damping "
                      "at or below %g count as 1)",
                      kAxisNames[i], mass[i], damping[i], stiffness[i], T * 1000.0, T, T, kMinMassDamping);
        return why;
    }
    return {};
}

}  // namespace rc::control::admittance
