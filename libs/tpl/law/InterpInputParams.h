#pragma once
// Start and end data an interpolator needs besides the planned profile.

#include "tpl/law/MotionInputParams.h"

namespace v {
namespace tpl {

// Eleven doubles in this order. For the double-S family, laws 1, 4 and 7 the
// names hold as written; law 8 reads p0 (start), p1 (target), a1 (its
// acceleration parameter); law 9 reads p0 (current position), v0 (velocity).
struct SingleInterpInput {
    double p0 = 0.0;
    double p1 = 0.0;
    double v0 = 0.0;
    double v1 = 0.0;
    double a0 = 0.0;
    double a1 = 0.0;
    double amax = 0.0;
    double jmax = 0.0;
    double spare8 = 0.0;
    double t0 = 0.0;
    double spare10 = 0.0;

    void clear() { *this = SingleInterpInput(); }
};

class InterpInputParams {
public:
    InterpInputParams() = default;
    void clear();
    void clear(unsigned i);

    SingleInterpInput input[kMaxAxes];
};

}  // namespace tpl
}  // namespace v
