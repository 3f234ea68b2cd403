#pragma once
// Interpolator of the type-B online law: up to four free-jerk phases, then a
// double-S part possibly cut at its start.
#include <cstdint>

#include "tpl/law/AbstractInterp.h"

namespace v {
namespace tpl {

class OTGBInterp : public AbstractInterp {
public:
    OTGBInterp() { interp_type_ = OTGB; }
    void reset() override;
    int execute() override;
    int lookAheadExecute(int cycles, SingleInterpOutput* out, int* err) override;
    int calcInterp(double const& t, SingleInterpOutput* out, int* err) override;
    int calcInvInterp(double const& position, double* t) override;
    int calcInterp(double t, double& p, double& v, double& a, bool& done, double scale);
    void calEachPhase();
    double CubicResultCheck(const double roots[3], double hi, double lo, double target, double offset);
    int getOtgbState() const { return state_[0]; }

protected:
    int32_t state_[2] = {0, 0};
    double bound_p_[20] = {};
    double bound_v_[20] = {};
    double bound_a_[20] = {};
};

}  // namespace tpl
}  // namespace v
