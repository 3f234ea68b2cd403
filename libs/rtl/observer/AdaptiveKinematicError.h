#pragma once
// Online identification of one joint's transmission error: a position error
// that repeats with the motor angle (joint angle times gear ratio). A
// peaking filter at the harmonic's frequency takes the part of the error
// that lies at the harmonic; an eight-parameter RLSF fits its sine and
// cosine amplitudes (only the first two parameters are excited). The learned
// correction is faded in over rampSteps cycles once learning starts, faded
// out when learning is not allowed, and never larger than limit.
//
// Learning starts after one full harmonic period whose second half showed a
// larger filtered residual than its first half, and stays on until enable
// drops; the estimate survives both states and only init() clears it.
//
// Ownership: the estimator is a plain member; everything is fixed size.
// Threading: stepped on the arm cycle's real-time thread only; execute,
// setAdaptiveInputs and the getters allocate nothing, lock nothing and
// throw nothing.
//
// Units: positions and errors in rad; harmonic per motor revolution; phase
// in degrees of harmonic travel.
#include "rtl/observer/RLSF.h"

namespace v {
namespace rtl {

struct AdaptiveKinematicErrorInputs {
    // Position error to learn.
    double error = 0.0;
    // Joint position of the regressor.
    double position = 0.0;
    // Second-encoder position; carried only.
    double auxPosition = 0.0;
    // Harmonic order of the error per motor revolution.
    double harmonic = 0.0;
    // Gear ratio: motor revolutions per joint revolution.
    double ratio = 0.0;
    // Learning allowed (the convergence decision).
    bool enable = false;
};

class AdaptiveKinematicError {
public:
    // Defaults of init().
    static constexpr double kInitialCovariance = 100.0;
    static constexpr int kDefaultRampSteps = 20;
    static constexpr double kDefaultGainDb = -10.0;
    static constexpr double kDefaultQuality = 20.0;
    static constexpr double kDefaultLimit = 0.002;
    // Forgetting factor of every learning step.
    static constexpr double kForgetting = 0.99;
    // Harmonic travel (deg) of half and of a whole period.
    static constexpr double kHalfPeriod = 180.0;
    static constexpr double kFullPeriod = 360.0;
    // Parameters the regressor excites (sine, cosine).
    static constexpr int kExcited = 2;

    using Estimate = RLSF::Vector;

    // Everything zero; call init() before the first step.
    AdaptiveKinematicError();

    void init();
    // A ramp of no steps applies and learns nothing; a quality that is not
    // positive turns the filter into a pass-through (nothing at the
    // harmonic is learned).
    void setconfig(int rampSteps, double gainDb, double quality, double limit);
    void getconfig(int& steps, double& gain, double& q, double& lim) const {
        steps = rampSteps;
        gain = gainDb;
        q = quality;
        lim = limit;
    }
    void setAdaptiveInputs(const AdaptiveKinematicErrorInputs& in) { inputs = in; }
    void execute();
    // Correction (rad) for a joint position, within [-limit, limit].
    double calCalibratedResult(double position) const;
    void getTheta(Estimate& out) const { out = estimate; }

    bool isLearning() const { return learning; }
    int getRampCount() const { return rampCount; }

private:
    // rampCount^2 / rampSteps^2; 0 without a ramp.
    double rampWeight() const;
    // Harmonic angle of a joint position.
    double harmonicAngle(double position) const { return inputs.harmonic * inputs.ratio * position; }
    void resetFilter();
    void loadCovariance();

    Estimate regressor;
    Estimate estimate;
    double target = 0.0;
    RLSF::Covariance covariance;
    RLSF estimator;
    AdaptiveKinematicErrorInputs inputs;
    bool learning = false;
    double lastPosition = 0.0;
    int rampCount = 0;
    // Peaking filter memory: input, two past inputs, two past outputs.
    double filterIn = 0.0;
    double filterIn1 = 0.0;
    double filterIn2 = 0.0;
    double filterOut1 = 0.0;
    double filterOut2 = 0.0;
    int rampSteps = 0;
    double phase = 0.0;
    // Largest |target| in the first and in the second half of a period.
    double halfMax[2] = {};
    double gainDb = 0.0;
    double quality = 0.0;
    double limit = 0.0;
};

}  // namespace rtl
}  // namespace v
