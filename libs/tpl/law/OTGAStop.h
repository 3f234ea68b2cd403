#pragma once
// The fastest jerk-limited stop of one axis from a moving start (speed and
// acceleration) to rest, used as the lead of the type-A law's stop-and-go
// form. A plain value; computed on the planning thread, no allocation.
namespace v {
namespace tpl {

struct OTGAStop {
    // Three constant-jerk sections: the acceleration ramped to the braking
    // peak, held there, and ramped back to zero.
    double rampT = 0.0;
    double rampJ = 0.0;
    double holdT = 0.0;
    double returnT = 0.0;
    double returnJ = 0.0;
    double duration = 0.0;
    double p = 0.0;  // where the axis comes to rest

    // Brakes against the speed the axis would reach by dropping its
    // acceleration at full jerk; the braking peak is amax, or lower when the
    // speed is shed before amax is reached (then there is no hold). A start
    // acceleration beyond amax (within the input margin) is taken as the
    // peak. jmax and amax must be positive.
    static OTGAStop fastest(double p0, double v0, double a0, double amax, double jmax);
};

}  // namespace tpl
}  // namespace v
