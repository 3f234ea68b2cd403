#pragma once
// Interpolator of the quintic motion law.
#include "tpl/law/AbstractInterp.h"

namespace v {
namespace tpl {

// Quintic law (4).
class PolyInterp : public AbstractInterp {
public:
    PolyInterp() { interp_type_ = POLY; }
    void reset() override;
    int execute() override;
    int lookAheadExecute(int cycles, SingleInterpOutput* out, int* err) override;
    int calcInterp(double const& t, SingleInterpOutput* out, int* err) override;
    int calcInvInterp(double const& position, double* t) override;

protected:
    bool extrapolate_ = true;
};

}  // namespace tpl
}  // namespace v
