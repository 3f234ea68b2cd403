/*
 * Converts Cartesian velocities and accelerations between angular vectors in base axes and rates
 * of the RPY angles, and holds the outcome texts of the solvers. A velocity conversion reduces the
 * pose to the sines and cosines of its pitch and yaw, then applies one of two small 3x3 maps. An
 * acceleration conversion has no formula of its own: it converts a second velocity one time step
 * back and divides the difference by dt. The overloads differ in how much the caller has worked
 * out already, and each kind ends in one shared helper. No conversion touches the stored error.
 */
#include "kdl/SolverI.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "mbl/Constants.h"
#include "common/CartesianAxes.h"

namespace v {
namespace kdl {

namespace {

using v::common::kFirstRotationAxis;
using v::common::kRotationAxes;
using v::common::kTranslationAxes;

struct ErrorTexts {
    std::string noError{"No error"};
    std::string input{"Input error"};
    std::string workspace{"Out of workspace"};
    std::string jointLimit{"Exceed joint limit"};
    std::string singularity{"Encounter singularity"};
    std::string solveFailed{"Solve failed"};
    std::string degraded{"Degraded solution with error"};
    std::string unknown{"UNKNOWN ERROR"};
};

// Built once, so that no call of strError() allocates.
const ErrorTexts& errorTexts() {
    // Local to the function, so a static initializer in another source file that asks for a text
    // before preparedTexts is set still finds the strings built.
    static const ErrorTexts texts;
    return texts;
}

// Built while the program loads, not at the first strError() on a
// real-time thread.
const ErrorTexts& preparedTexts = errorTexts();

// Rates of the RPY angles at the pitch and yaw `at` for the angular
// velocity w.
void angularToRates(const double* w, const SolverI::PitchYaw& at, double* rates) {
    const double sb = at.sinPitch, cb = at.cosPitch, sg = at.sinYaw, cg = at.cosYaw;
    // With cos(pitch) at 0 the divisor is sqrt(1e-10) = 1e-5, which keeps the division finite.
    const double det = cb > 1e-10 ? cb : std::sqrt(cb * cb + 1e-10);
    // This is cos(pitch) times the roll rate. Example: pitch 60 degrees, yaw 0 and w = (1, 0, 0)
    // give wxy = 1, det = 0.5 and rates (2, 0, 1.732).
    const double wxy = cg * w[0] + sg * w[1];
    rates[0] = wxy / det;
    rates[1] = cb * (-sg * w[0] + cg * w[1]) / det;
    rates[2] = (sb * wxy + cb * w[2]) / det;
}

// Exact at every pitch, as nothing is divided. Roll does not enter, because the rates turn about
// axes that pitch and yaw alone fix.
void ratesToAngular(const double* r, const SolverI::PitchYaw& at, double* w) {
    const double sb = at.sinPitch, cb = at.cosPitch, sg = at.sinYaw, cg = at.cosYaw;
    w[0] = cb * cg * r[0] - sg * r[1];
    w[1] = cb * sg * r[0] + cg * r[1];
    w[2] = -sb * r[0] + r[2];
}

// The pitchYaw of the pose a step back, pose0: that of the pose, `at`, where
// it is given and pose0's pitch and yaw are the pose's to the bit.
SolverI::PitchYaw pitchYawBack(const Vector6& pose0, const Vector6& pose, const SolverI::PitchYaw* at) {
    // The null test must come first, as `at` is optional. Elements 4 and 5 are compared as bytes,
    // so even 0.0 against -0.0 leads to a fresh calculation.
    return at != nullptr && std::memcmp(pose0.data() + 4, pose.data() + 4, 2 * sizeof(double)) == 0
               ? *at
               : SolverI::pitchYaw(pose0);
}

// The backward differences over dt: the velocity a step back, converted at
// the pose a step back (pose less a step of its rates eulerVel), against the
// converted velocity now. Inlined, so that each public form keeps its own
// straight code (the arm cycle's Cartesian observer calls them every tick).
__attribute__((always_inline)) inline void eulerAccOf(const Vector6& globalAcc, const Vector6& globalVel,
                                                      const Vector6& pose, const SolverI::PitchYaw* at,
                                                      const Vector6& eulerVel, double dt, Vector6& eulerAcc) {
    // The caller's eulerVel must be globalVel converted at this same pose. Any mismatch between
    // the two is divided by dt and swamps the result.
    Vector6 e0;
    const Vector6 pose0 = pose - eulerVel * dt;
    const Vector6 vel0 = globalVel - globalAcc * dt;
    // Taking the older pose brings in the turning of the axes. Example: globalAcc zero, pitch and
    // yaw 0, w = (1, 0, 1): the yaw a step back is -dt, the pitch rate there about dt, so the
    // pitch acceleration comes out near -1 although w is constant.
    SolverI::GlobalToEuler(vel0, pitchYawBack(pose0, pose, at), e0);
    // For the translation axes this returns globalAcc itself, up to rounding.
    eulerAcc = (eulerVel - e0) / dt;
}

// The reverse of eulerAccOf: here the older velocity is formed in rates and converted to an
// angular vector. The pose still steps back by eulerVel, since its angles change by rates and not
// by w.
__attribute__((always_inline)) inline void globalAccOf(const Vector6& eulerAcc, const Vector6& eulerVel,
                                                       const Vector6& pose, const SolverI::PitchYaw* at,
                                                       const Vector6& globalVel, double dt, Vector6& globalAcc) {
    Vector6 g0;
    const Vector6 pose0 = pose - eulerVel * dt;
    const Vector6 vel0 = eulerVel - eulerAcc * dt;
    SolverI::EulerToGlobal(vel0, pitchYawBack(pose0, pose, at), g0);
    globalAcc = (globalVel - g0) / dt;
}

}  // namespace

// A solver not yet called reports success. The time step is copied, so later changes to the
// caller's variable have no effect.
SolverI::SolverI(const double& dt) : error(E_NOERROR), dt(dt) {}

// The reference stays valid after the solver is gone, as the strings are static. It names the
// outcome at the time of the call and does not follow later ones.
const std::string& SolverI::strError() const {
    const ErrorTexts& t = errorTexts();
    switch (error) {
        case E_NOERROR: return t.noError;
        case E_INPUT: return t.input;
        case E_OUT_OF_WORKSPACE: return t.workspace;
        case E_EXCEED_JOINT_LIMIT: return t.jointLimit;
        case E_SINGULARITY: return t.singularity;
        case E_SOLVE_FAILED: return t.solveFailed;
        case E_DEGRADED: return t.degraded;
        default: return t.unknown;
    }
}

SolverI::PitchYaw SolverI::pitchYaw(const Vector6& pose) {
    PitchYaw at;
    SinCos(pose[4], at.sinPitch, at.cosPitch);
    SinCos(pose[5], at.sinYaw, at.cosYaw);
    return at;
}

void SolverI::GlobalToEuler(const Vector6& globalVel, const Vector6& pose,
                            Vector6& eulerVel) const {
    GlobalToEuler(globalVel, pitchYaw(pose), eulerVel);
}

// The rates go to a local array first, so input and output may be the same vector. One loop fills
// both halves, which relies on there being as many translation as rotation axes.
void SolverI::GlobalToEuler(const Vector6& globalVel, const PitchYaw& at, Vector6& eulerVel) {
    double rates[kRotationAxes];
    angularToRates(globalVel.data() + kFirstRotationAxis, at, rates);
    for (int i = 0; i < kTranslationAxes; ++i) {
        eulerVel[i] = globalVel[i];
        eulerVel[kFirstRotationAxis + i] = rates[i];
    }
}

void SolverI::EulerToGlobal(const Vector6& eulerVel, const Vector6& pose,
                            Vector6& globalVel) const {
    EulerToGlobal(eulerVel, pitchYaw(pose), globalVel);
}

void SolverI::EulerToGlobal(const Vector6& eulerVel, const PitchYaw& at, Vector6& globalVel) {
    double w[kRotationAxes];
    ratesToAngular(eulerVel.data() + kFirstRotationAxis, at, w);
    for (int i = 0; i < kTranslationAxes; ++i) {
        globalVel[i] = eulerVel[i];
        globalVel[kFirstRotationAxis + i] = w[i];
    }
}

void SolverI::GlobalAccToEulerAcc(const Vector6& globalAcc, const Vector6& globalVel,
                                  const Vector6& pose, Vector6& eulerAcc) const {
    // Both velocities of the difference must come from the same conversion, so the one at the pose
    // is made here and handed on.
    Vector6 e1;
    GlobalToEuler(globalVel, pose, e1);
    GlobalAccToEulerAcc(globalAcc, globalVel, pose, e1, eulerAcc);
}

void SolverI::GlobalAccToEulerAcc(const Vector6& globalAcc, const Vector6& globalVel,
                                  const Vector6& pose, const Vector6& eulerVel,
                                  Vector6& eulerAcc) const {
    eulerAccOf(globalAcc, globalVel, pose, nullptr, eulerVel, dt, eulerAcc);
}

void SolverI::GlobalAccToEulerAcc(const Vector6& globalAcc, const Vector6& globalVel, const Vector6& pose,
                                  const PitchYaw& at, const Vector6& eulerVel, Vector6& eulerAcc) const {
    eulerAccOf(globalAcc, globalVel, pose, &at, eulerVel, dt, eulerAcc);
}

void SolverI::EulerAccToGlobalAcc(const Vector6& eulerAcc, const Vector6& eulerVel,
                                  const Vector6& pose, Vector6& globalAcc) const {
    Vector6 g1;
    EulerToGlobal(eulerVel, pose, g1);
    EulerAccToGlobalAcc(eulerAcc, eulerVel, pose, g1, globalAcc);
}

void SolverI::EulerAccToGlobalAcc(const Vector6& eulerAcc, const Vector6& eulerVel,
                                  const Vector6& pose, const Vector6& globalVel,
                                  Vector6& globalAcc) const {
    // The null pointer makes the helper work out the pitch and yaw of the older pose afresh.
    globalAccOf(eulerAcc, eulerVel, pose, nullptr, globalVel, dt, globalAcc);
}

void SolverI::EulerAccToGlobalAcc(const Vector6& eulerAcc, const Vector6& eulerVel, const Vector6& pose,
                                  const PitchYaw& at, const Vector6& globalVel, Vector6& globalAcc) const {
    globalAccOf(eulerAcc, eulerVel, pose, &at, globalVel, dt, globalAcc);
}

void SinCos(double x, double& s, double& c) { ::sincos(x, &s, &c); }

void AngIn2PI(double& angle) {
    const double turns = angle / mbl::PIx2;
    // The bound is 2^31, below which the cast is defined. NaN fails this test and the next, and
    // infinity does too, so both leave unchanged.
    if (std::fabs(turns) < 2147483648.0) {
        // The cast drops the fraction toward zero, which keeps the sign: 7.0 is 1.11 turns, so n =
        // 1 and 0.717 remains, while -7.0 gives -0.717.
        const std::int32_t n = static_cast<std::int32_t>(turns);
        if (n != 0) angle = angle - n * mbl::PIx2;
    } else if (std::isfinite(angle)) {
        // Beyond a 32-bit turn count: the same reduction without overflow.
        angle = std::fmod(angle, mbl::PIx2);
    }
}

}  // namespace kdl
}  // namespace v
