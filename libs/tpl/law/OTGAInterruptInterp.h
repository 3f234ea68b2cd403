#pragma once
// Interpolator of the interrupted type-A online law: up to three leading
// constant-jerk sections (a ramp, or a full stop: ramp, hold, ramp back),
// then a double-S part possibly cut at its start. Owned by its
// InterpCompose; used on the cycle thread only, no allocation.
#include "tpl/law/DoubleSInterp.h"

namespace v {
namespace tpl {

class OTGAInterruptInterp : public DoubleSInterp {
public:
    OTGAInterruptInterp() { interp_type_ = OTGA_INTERRUPT; }
    int calcInterp(double const& t, SingleInterpOutput* out, int* err) override;
    int calcInvInterp(double const& position, double* t) override;
    int calcInterp(double t, double& p, double& v, double& a, bool& done, double scale);
    void calEachPhase();
    // Time (root + offset) of the root in (lo, hi] whose position is
    // nearest the target; -1 when none lies in the window.
    double CubicResultCheck(const double roots[3], double hi, double lo, double target, double offset);

protected:
    // Section durations after the cut-off (entry 0) trimmed the acceleration part.
    void trimmedSections(double& d1, double& dc, double& d3, double& dv) const;
    // CubicResultCheck with the distances judged in direction dir (+1 or -1),
    // as on the positive profile a mirrored one came from.
    double pickRoot(const double roots[3], double hi, double lo, double target, double offset, double dir);

    static constexpr int kSections = 10;
    static constexpr int kBounds = kSections + 1;
    double bound_p_[kBounds] = {};
    double bound_v_[kBounds] = {};
    double bound_a_[kBounds] = {};
};

}  // namespace tpl
}  // namespace v
