#pragma once
// Legacy generator with evaluation of its planned double-S profile at any
// time and the inverse query (the time at which a position is reached).
#include "tpl/law/MotionBase.h"

namespace v {
namespace tpl {

class DoubleS : public MotionBase {
public:
    DoubleS();
    ~DoubleS() override = default;

    // Every evaluation member zeroed (the tolerance stays), then the base reset.
    void reset() override;
    // Takes the planned profile and the move's boundary values.
    void updateMotionResult();
    // States at the eight phase boundaries.
    void calEachPhase();
    // 0, 1 before the start (v = a = 0, p untouched), -1 empty profile.
    int calInterp(double t, double& p, double& v, double& a, bool& finished, double scale);
    // 0 with the time in t, -1 outside the profile, -2 no time found.
    int invInterp(double x, double& t);

    bool finished = false;
    double phaseP[8] = {};
    double phaseV[8] = {};
    double phaseA[8] = {};
    double tolerance = 5e-12;

private:
    double Tj1_ = 0.0, Tj2_ = 0.0, Ta_ = 0.0, Td_ = 0.0, Tv_ = 0.0, T_ = 0.0;
    double vlim_ = 0.0, alim_a_ = 0.0, alim_d_ = 0.0;
    double jmax_ = 0.0, jmin_ = 0.0;
    double p1_ = 0.0, v1_ = 0.0, p0_ = 0.0, v0_ = 0.0;
};

}  // namespace tpl
}  // namespace v
