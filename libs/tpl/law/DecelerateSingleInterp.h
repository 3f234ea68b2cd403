#pragma once
// Interpolator of the single-axis deceleration law (6).
#include <cstdint>

#include "tpl/law/AbstractInterp.h"

namespace v {
namespace tpl {

namespace decelerate_single_error {
constexpr int32_t kBeforeStart = 0x10204712;
constexpr int32_t kUnknownStopCase = 0x10204720;
}  // namespace decelerate_single_error

class DecelerateSingleInterp : public AbstractInterp {
public:
    DecelerateSingleInterp() { interp_type_ = DECELERATE_SINGLE; }
    int execute() override;
    int lookAheadExecute(int cycles, SingleInterpOutput* out, int* err) override;
    // Phases 1 to 4 (case 1) or 1 to 3 (case 2); from the stop time on the
    // axis rests at the stop position (phase 14, completed).
    int calcInterp(double const& t, SingleInterpOutput* out, int* err) override;
    int calcInvInterp(double const& position, double* t) override;

private:
    // The start state in the axis' own direction.
    void startState(SingleInterpOutput* out) const;
};

}  // namespace tpl
}  // namespace v
