/*
 * Shared arithmetic for online profiles: shortens a double-S part by the time already cut off,
 * evaluates a chain of jerk sections, and finds when one section reaches a position. The
 * interpolators trim first and then build the section table they pass in for evaluation.
 */
#include "tpl/law/OnlineSections.h"

#include "tpl/law/RealRoots.h"

namespace v {
namespace tpl {
namespace detail {

bool trimCutOff(double c, double Tj1, double Ta, double Tv, bool intoCruise, double& d1, double& dc, double& d3,
                double& dv) {
    d1 = Tj1 - c;
    dc = Ta - 2.0 * Tj1;
    d3 = Tj1;
    dv = Tv;
    // The cut consumes the sections in order. With Tj1 = 0.2, Ta = 1.0 and c = 0.5, the first
    // phase vanishes and 0.3 of constant acceleration remains, followed by the full 0.2.
    if (!(d1 <= 0.0)) return true;
    d1 = 0.0;
    if (Ta - Tj1 - c > 0.0) {
        dc = Ta - Tj1 - c;
    } else if (Ta - c > 0.0) {
        d3 = Ta - c;
        dc = 0.0;
    } else if (intoCruise && Ta + Tv - c > 0.0) {
        d3 = dc = 0.0;
        dv = Ta + Tv - c;
    } else {
        d1 = Tj1;
        return false;
    }
    return true;
}

void evaluateOnlineProfile(const JerkSection* sec, int n, const SingleInterpInput& in, double cycle, double t,
                           double scale, double& p, double& v, double& a, bool& done, int32_t& phase) {
    double total = 0.0;
    for (int i = 0; i < n; ++i) total += sec[i].duration;
    done = false;
    if (total < 1e-12 || t < 0.0) {
        p = in.p0;
        v = in.v0 * scale;
        a = in.a0 * scale * scale;
        done = true;
        phase = 14;
        return;
    }
    int section = 0;
    double past = 0.0;
    KinState s = evaluateSections(sec, n, {in.p0, in.v0, in.a0}, t, section, past, total);
    if (section == 15 || (section == 13 && std::fabs(t - total) < 1e-6)) {
        if (section == 15) s.p += s.v * std::fmin(cycle, past) + s.a * std::pow(std::fmin(cycle, past), 2) / 2.0;
        section = 14;
        done = true;
        // Returns the requested end exactly, without the rounding of the summed sections.
        if (std::fabs(in.v1) < 1e-6) s = {in.p1, 0.0, 0.0};
    }
    phase = section;
    p = s.p;
    v = s.v * scale;
    a = s.a * scale * scale;
}

void sectionCubicRoots(double j, double a0, double v0, double p0, double p, double shift, double roots[3]) {
    // The filler lies far below the search windows, so an unused slot is not taken for a root.
    roots[0] = roots[1] = roots[2] = -1e300;
    const int n = cubicRealRoots(j / 6.0, a0 / 2.0, v0, p0 - p, roots);
    for (int i = 0; i < n; ++i) roots[i] += shift;
}

}  // namespace detail
}  // namespace tpl
}  // namespace v
