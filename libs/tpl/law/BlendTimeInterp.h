#pragma once
// Interpolator of the blend-time law (10): integrates its nine constant-jerk
// phases from the start state.
#include "tpl/law/AbstractInterp.h"

namespace v {
namespace tpl {

class BlendTimeInterp : public AbstractInterp {
public:
    BlendTimeInterp() { interp_type_ = BLEND_TIME; }
    int execute() override;
    int lookAheadExecute(int cycles, SingleInterpOutput* out, int* err) override;
    // Phases 1 to 9 as planned; past the end the end state runs on with its
    // acceleration (phase 14, completed).
    int calcInterp(double const& t, SingleInterpOutput* out, int* err) override;
    int calcInvInterp(double const& position, double* t) override;
};

}  // namespace tpl
}  // namespace v
