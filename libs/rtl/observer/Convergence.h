#pragma once
// Per-joint gate of the kinematic-error identification. It decides when the
// joint moves steadily enough to learn (a joint move at constant joint
// speed, or a Cartesian move at constant TCP speed, with the joint speed in
// a band), delivers the tracking error between the commanded position of
// `delay` cycles ago and the measured position, remembers the corrections
// applied beside the commands (so that the error before correction can be
// rebuilt), and adapts the scale (0 to 1) with which the correction is
// applied.
//
// Ownership: six fixed rings of at most kMaxDelay + 1 values; nothing is
// allocated after construction. Threading: stepped on the arm cycle's
// real-time thread only; execute, setAdaptiveInputs, setoffset, getresult
// and calscale allocate nothing, lock nothing and throw nothing.
//
// Units: positions rad, velocities rad/s, accelerations rad/s^2; the band
// velLow..velHigh in deg/s, jointTol in deg/s^2; TCP speed mm/s, linearTol
// mm/s and mm/s^2.
#include "common/CyclePeriods.h"
#include "rtl/observer/RLSF.h"

namespace v {
namespace rtl {

struct ConvergenceInputs {
    // Measured joint position.
    double position = 0.0;
    // Commanded joint position including the superposed offset.
    double commandPosition = 0.0;
    double commandAcceleration = 0.0;
    // Stored only.
    double tcpAcceleration = 0.0;
    // 0 joint move, 1 Cartesian move; other values decide nothing.
    int moveKind = 0;
    double commandVelocity = 0.0;
    double tcpSpeed = 0.0;
};

class Convergence {
public:
    static constexpr int kMaxDelay = 10;
    static constexpr int kRingSize = kMaxDelay + 1;
    enum MoveKind : int { kJointMove = 0, kCartesianMove = 1 };
    // Defaults of init().
    static constexpr double kDefaultVelLow = 0.5;
    static constexpr double kDefaultVelHigh = 20.0;
    static constexpr int kDefaultSteps = 20;
    static constexpr double kDefaultTol = 1e-6;

    // delay above kMaxDelay, negative ones too, is taken as kMaxDelay; a
    // cycleTime (s) that is not positive as the arm cycle.
    Convergence(int delay, double cycleTime);

    // position pre-fills the commanded-position ring.
    void init(double position);
    void setmovejconfig(int steps, double tol);
    void setmovelconfig(int steps, double tol);
    void setlimitconfig(double low, double high);
    void setcalscaleconfig(double step, double ratio);
    void getmovejconfig(int& steps, double& tol) const {
        steps = jointSteps;
        tol = jointTol;
    }
    void getmovelconfig(int& steps, double& tol) const {
        steps = linearSteps;
        tol = linearTol;
    }
    void getlimitconfig(double& low, double& high) const {
        low = velLow;
        high = velHigh;
    }
    void getcalscaleconfig(double& step, double& ratio) const {
        step = scaleStep;
        ratio = scaleRatio;
    }
    void setAdaptiveInputs(const ConvergenceInputs& in) { inputs = in; }
    void execute();
    // The last tracking error, the correction and the commanded position
    // stored delay cycles ago, and the decision.
    void getresult(double& error, double& appliedCorrection, double& delayedCommandPosition,
                   bool& isConverged) const;
    // The correction applied in this cycle, kept beside this cycle's
    // command.
    void setoffset(double correction);
    // Scale update from the estimates of the identifier of the error before
    // correction (a) and of the one of the error left after it (b).
    double calscale(const RLSF::Vector& a, const RLSF::Vector& b);

    // True while the state is exactly init's for `position` (bit for bit):
    // no execute, setoffset or calscale since. The configuration setters
    // are not counted; compare them through their getters.
    bool atInit(double position) const;

    int getDelay() const { return delay; }
    double getScale() const { return scale; }
    bool isConverged() const { return converged; }

private:
    int slotBefore(int slot) const { return slot == 0 ? delay : slot - 1; }
    bool inVelocityBand() const;

    double cycleTime;
    double velLow = 0.0;
    double velHigh = 0.0;
    double error = 0.0;
    double correctionRing[kRingSize] = {};
    double commandRing[kRingSize] = {};
    double velocityRing[kRingSize] = {};
    double tcpSpeedRing[kRingSize] = {};
    double accelerationRing[kRingSize] = {};
    double tcpAccelerationRing[kRingSize] = {};
    double countJoint = 0.0;
    double countLinear = 0.0;
    int index = 0;
    int jointSteps = 0;
    double jointTol = 0.0;
    int linearSteps = 0;
    double linearTol = 0.0;
    int delay;
    ConvergenceInputs inputs;
    bool converged = false;
    double scale = 0.0;
    double scaleStep = 0.0;
    double scaleRatio = 0.0;
    bool untouched = false;  // no step or correction since init
};

}  // namespace rtl
}  // namespace v
