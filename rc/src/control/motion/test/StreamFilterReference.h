#pragma once
// The real-time stream's second-order position filter, written out from its
// difference equation so that the stream tests check the controller against
// an independent reference:
//   y = (1 + a1 + a2) x - a1 y' - a2 y''
//   a1 = -2 e cos(w T sqrt(1 - z^2)), e = exp(-z w T), a2 = exp(-2 z w T)
// with w = 2 pi fc. Test thread only; one instance per channel.
#include <cmath>

#include "MotionTestSupport.h"

namespace motiontest {

struct StreamFilterReference {
    // Cut-off fc (Hz), damping z, sample period T (s); starts at rest at y0.
    StreamFilterReference(double fc, double z, double T, double y0) : y1(y0), y2(y0) {
        const double w = 2.0 * v::mbl::PI * fc;
        const double e = std::exp(-z * w * T);
        a1 = -2.0 * e * std::cos(w * T * std::sqrt(1.0 - z * z));
        a2 = std::exp(-2.0 * z * w * T);
    }
    double step(double x) {
        const double y = (1.0 + a1 + a2) * x - a1 * y1 - a2 * y2;
        y2 = y1;
        y1 = y;
        return y;
    }
    // The steady lag behind a ramp input, in samples.
    double lagSamples() const { return -(a1 + 2.0 * a2) / (1.0 + a1 + a2); }
    double a1 = 0.0, a2 = 0.0, y1, y2;
};

}  // namespace motiontest
