#include "tpl/law/OTGAStop.h"

#include <algorithm>
#include <cmath>

namespace v {
namespace tpl {

OTGAStop OTGAStop::fastest(double p0, double v0, double a0, double amax, double jmax) {
    // Work in the frame where that speed is positive, so that braking means
    // a negative peak -b.
    const double vA = v0 + a0 * std::fabs(a0) / (2.0 * jmax);
    const double m = (vA > 0.0 || (vA == 0.0 && a0 <= 0.0)) ? 1.0 : -1.0;
    const double v = m * v0, a = m * a0;
    // Speed balance: v + (a^2 - b^2)/(2j) - b hold - b^2/(2j) = 0.
    double b = std::min(amax, std::sqrt(std::max(jmax * v + a * a / 2.0, 0.0)));
    b = std::max(b, -a);
    OTGAStop s;
    s.rampT = std::max((a + b) / jmax, 0.0);
    s.rampJ = -m * jmax;
    s.holdT = b > 0.0 ? std::max((v + a * a / (2.0 * jmax) - b * b / jmax) / b, 0.0) : 0.0;
    s.returnT = b / jmax;
    s.returnJ = m * jmax;
    s.duration = s.rampT + s.holdT + s.returnT;

    // Position at rest, section by section in the real frame.
    double p = p0, vv = v0, aa = a0;
    const double sections[3][2] = {{s.rampT, s.rampJ}, {s.holdT, 0.0}, {s.returnT, s.returnJ}};
    for (const auto& sec : sections) {
        const double t = sec[0], j = sec[1];
        p += vv * t + aa * t * t / 2.0 + j * t * t * t / 6.0;
        vv += aa * t + j * t * t / 2.0;
        aa += j * t;
    }
    s.p = p;
    return s;
}

}  // namespace tpl
}  // namespace v
