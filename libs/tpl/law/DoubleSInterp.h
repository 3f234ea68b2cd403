#pragma once
// Interpolator of the double-S family of motion laws.
#include "tpl/law/AbstractInterp.h"

namespace v {
namespace tpl {

// Double-S family (laws 0, 2 and 3).
class DoubleSInterp : public AbstractInterp {
public:
    DoubleSInterp() { interp_type_ = DOUBLE_S; }
    void reset() override;
    int execute() override;
    int lookAheadExecute(int cycles, SingleInterpOutput* out, int* err) override;
    int calcInterp(double const& t, SingleInterpOutput* out, int* err) override;
    int calcInvInterp(double const& position, double* t) override;
    // Evaluation at profile time t (t0 not added); velocity scaled by scale,
    // acceleration by scale squared.
    int calcInterp(double t, double& p, double& v, double& a, bool& done, double scale);
    void calEachPhase();

protected:
    // +1 for a profile run in the positive direction, -1 for a mirrored one
    // (negative jerk limit in the interpolation input).
    static double directionOf(double jmax);

    // States at the 8 section boundaries, rebuilt by every inverse query.
    double phase_p_[8] = {};
    double phase_v_[8] = {};
    double phase_a_[8] = {};
};

}  // namespace tpl
}  // namespace v
