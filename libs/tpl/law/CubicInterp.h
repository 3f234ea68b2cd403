#pragma once
// Interpolator of the cubic motion law (5).
#include "tpl/law/AbstractInterp.h"

namespace v {
namespace tpl {

class CubicInterp : public AbstractInterp {
public:
    CubicInterp() { interp_type_ = CUBIC; }
    // Advances one cycle; the error member is left alone (the law has none).
    int execute() override;
    // The cubic law offers no look-ahead.
    int lookAheadExecute(int cycles, SingleInterpOutput* out, int* err) override;
    // Unclamped cubic; completed (phase 14) one cycle before the duration ends.
    int calcInterp(double const& t, SingleInterpOutput* out, int* err) override;
    int calcInvInterp(double const& position, double* t) override;
};

}  // namespace tpl
}  // namespace v
