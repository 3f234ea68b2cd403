#pragma once
// Interpolator of the constant-velocity law (9): the owner keeps the start
// position current and the law adds one cycle at the constant velocity.
#include "tpl/law/AbstractInterp.h"

namespace v {
namespace tpl {

class ConstVeloInterp : public AbstractInterp {
public:
    ConstVeloInterp() { interp_type_ = CONST_VELO; }
    // Evaluates one cycle after the loaded position; the passed time stays.
    int execute() override;
    int lookAheadExecute(int cycles, SingleInterpOutput* out, int* err) override;
    // Position p0 + v0 t, velocity v0, acceleration 0; completed and phase
    // are never touched.
    int calcInterp(double const& t, SingleInterpOutput* out, int* err) override;
    int calcInvInterp(double const& position, double* t) override;
};

}  // namespace tpl
}  // namespace v
