#pragma once
// Base of every chain solver: the outcome of the last call, the time step and
// the conversions between Cartesian velocities (angular part as a vector in
// base axes) and the rates of the RPY angles of a pose (type 0).
#include <string>

#include "kdl/KdlTypes.h"

namespace v {
namespace kdl {

class SolverI {
public:
    // Solver codes; getError() reports them as kErrorBase + code.
    enum {
        E_DEGRADED = -1,
        E_NOERROR = 0,
        E_INPUT = 1,
        E_OUT_OF_WORKSPACE = 2,
        E_EXCEED_JOINT_LIMIT = 3,
        E_SINGULARITY = 4,
        E_SOLVE_FAILED = 5,
    };
    static constexpr int kErrorBase = 0x11000000;

    explicit SolverI(const double& dt);
    virtual ~SolverI() = default;

    // 0 after a successful call, else kErrorBase plus the solver code.
    // Inline, so that a caller that knows the solver's final type reads it
    // without a call.
    virtual int getError() const { return error == 0 ? 0 : kErrorBase + error; }
    // Fixed English text of the solver code.
    virtual const std::string& strError() const;
    // Solvers read their chain afresh on every call; nothing to rebuild.
    virtual void updateInternalDataStructures() {}

    // [vx, vy, vz, wx, wy, wz] to [vx, vy, vz, drx, dry, drz] at pose
    // [x, y, z, rx, ry, rz]; damped near pitch +-90 degrees.
    void GlobalToEuler(const Vector6& globalVel, const Vector6& pose, Vector6& eulerVel) const;
    void EulerToGlobal(const Vector6& eulerVel, const Vector6& pose, Vector6& globalVel) const;
    // The sines and cosines of a pose's pitch ry and yaw rz (SinCos below),
    // all the two conversions take from the pose: worked out once, they
    // serve every conversion at that pose, with the same bits.
    struct PitchYaw {
        double sinPitch, cosPitch, sinYaw, cosYaw;
    };
    static PitchYaw pitchYaw(const Vector6& pose);
    static void GlobalToEuler(const Vector6& globalVel, const PitchYaw& at, Vector6& eulerVel);
    static void EulerToGlobal(const Vector6& eulerVel, const PitchYaw& at, Vector6& globalVel);
    // Backward differences over the time step, which must be positive.
    void GlobalAccToEulerAcc(const Vector6& globalAcc, const Vector6& globalVel,
                             const Vector6& pose, Vector6& eulerAcc) const;
    void EulerAccToGlobalAcc(const Vector6& eulerAcc, const Vector6& eulerVel,
                             const Vector6& pose, Vector6& globalAcc) const;
    // The same with the rates at the pose itself known already (what
    // GlobalToEuler and EulerToGlobal give for it): one conversion less,
    // the same result.
    void GlobalAccToEulerAcc(const Vector6& globalAcc, const Vector6& globalVel,
                             const Vector6& pose, const Vector6& eulerVel,
                             Vector6& eulerAcc) const;
    void EulerAccToGlobalAcc(const Vector6& eulerAcc, const Vector6& eulerVel,
                             const Vector6& pose, const Vector6& globalVel,
                             Vector6& globalAcc) const;
    // The same with the pose's pitchYaw given as well: it serves the step
    // back too where that has the pose's pitch and yaw to the bit (rates
    // that round away over the time step).
    void GlobalAccToEulerAcc(const Vector6& globalAcc, const Vector6& globalVel, const Vector6& pose,
                             const PitchYaw& at, const Vector6& eulerVel, Vector6& eulerAcc) const;
    void EulerAccToGlobalAcc(const Vector6& eulerAcc, const Vector6& eulerVel, const Vector6& pose,
                             const PitchYaw& at, const Vector6& globalVel, Vector6& globalAcc) const;

    // Solver code of the last call (0 on success).
    int errorCode() const { return error; }
    double timeStep() const { return dt; }

protected:
    // Stores and returns the outcome of a call.
    int setError(int code) {
        error = code;
        return code;
    }

    int error;
    double dt;
};

// The C library's sine and cosine of x from one call: bit for bit what
// std::sin and std::cos give (glibc computes both with the same kernels),
// at about the cost of one of them.
void SinCos(double x, double& s, double& c);

// Removes whole turns: the result lies in (-2pi, 2pi) with the input's sign;
// an angle already inside stays bit for bit the same.
void AngIn2PI(double& angle);

}  // namespace kdl
}  // namespace v
