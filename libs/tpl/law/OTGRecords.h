#pragma once
// Records of the legacy one-axis generator and its online laws: the move
// input, the planned profile and the block that initialises an interpolator.
#include <cstdint>

namespace v {
namespace tpl {

// Boundary states and limits of one move handed to the velocity-mode law.
struct MotionInputs {
    double p0 = 0.0;
    double v0 = 0.0;
    double a0 = 0.0;
    double p1 = 0.0;
    double v1 = 0.0;
    double a1 = 0.0;
    double vmax = 0.0;
    double amax = 0.0;
    double jmax = 0.0;
    double T = 0.0;
    double cycle = 0.0;
    double spare = 0.0;
    int32_t mode = 0;
};

// Profile record of the legacy generator: quintic coefficients, then the
// double-S form (t0 = time from the virtual start to the present moment).
struct MotionOutputs {
    double c0 = 0.0;
    double c1 = 0.0;
    double c2 = 0.0;
    double c3 = 0.0;
    double c4 = 0.0;
    double c5 = 0.0;
    double t0 = 0.0;
    double Tj1 = 0.0;
    double Ta = 0.0;
    double Tv = 0.0;
    double Tj2 = 0.0;
    double Td = 0.0;
    double T = 0.0;
    double vlim = 0.0;
    double alim_a = 0.0;
    double alim_d = 0.0;
    double quinticT = 0.0;
    // Set when the velocity-mode law was reset instead of planning (mode 3).
    bool resetFlag = false;
};

// Interpolation-initialisation block (nine doubles). The position law writes
// the virtual start and the end of its double-S form here.
struct InterpInitParams {
    double p0 = 0.0;
    double p1 = 0.0;
    double v0 = 0.0;
    double v1 = 0.0;
    double a0 = 0.0;
    double a1 = 0.0;
    double amax = 0.0;
    double jmax = 0.0;
    double spare = 0.0;
};

}  // namespace tpl
}  // namespace v
