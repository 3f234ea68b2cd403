#pragma once
// Velocity-mode online law: brings an axis whose acceleration or velocity lies
// outside its limits back within them (zero acceleration, at most vmax) and
// produces one position, velocity and acceleration per cycle.
//
// The enumerator OTGB of MotionPlannerType hides this class name wherever
// both are visible; write `class OTGB` there.
#include <cstdint>

#include "tpl/law/OTGRecords.h"

namespace v {
namespace tpl {

class OTGB {
public:
    // Run states.
    static constexpr int32_t kIdle = 0;
    static constexpr int32_t kInitialised = 1;
    static constexpr int32_t kEnded = 2;
    static constexpr int32_t kFinished = 3;
    static constexpr int32_t kInvalidLimits = 4;
    static constexpr int32_t kRunning = 5;
    static constexpr int32_t kPositionLimit = 6;

    explicit OTGB(double dt);

    // Everything back to idle; the cycle and the limits stay.
    void reset();
    // 0, or -1 (run state 4) when amax or jmax is not positive.
    int init(MotionInputs in);
    // One cycle: 1 idle (start within the limits), -1 unknown mode, else 0.
    int execute();
    void calculateParamsAcc();
    void calculateParamsVelo();
    void interpAcc();
    void interpVelo();

    void getOTGBStatus(double& totalTime, double& endPosition, bool& positionLimit) const;
    // errorKind: 1 amax not positive, 2 jmax not positive.
    void getOTGBOutput(double& p, double& v, double& a, int& errorKind, int& runState) const;
    // Presets the elapsed time, only before the first cycle.
    void setVoidInitTime(double t);

private:
    void checkBoundAndMirror();

    double dt_;
    double a_ = 0.0, v_ = 0.0, p_ = 0.0;  // start state, mirrored so that a >= 0
    bool flip_ = false;
    double vmax_ = 0.0, amax_ = 0.0, jmax_ = 0.0;
    int32_t mode_ = 0;     // 1 acceleration recovery, 2 velocity recovery
    int32_t veloType_ = 0; // 1 to 5
    double tAcc_ = 0.0;    // acceleration recovery ramp
    double phaseT_[3] = {};
    double phaseJ_[3] = {};
    double vEnd_ = 0.0;
    double totalTime_ = 0.0;
    double endPosition_ = 0.0;
    double target_ = 0.0;
    bool positionLimit_ = false;
    double elapsed_ = 0.0;
    double outP_ = 0.0, outV_ = 0.0, outA_ = 0.0;
    int32_t errorKind_ = 0;
    int32_t runState_ = kIdle;
};

}  // namespace tpl
}  // namespace v
