#pragma once
// Online velocity generator of one axis: from the state handed in with a
// request it brings the axis, jerk-limited, to a target velocity and holds it
// there exactly, or with a zero target brings it to rest. Stepped once per
// sub-cycle; besides the state of the sub-cycle it predicts the state some
// time ahead along the same plan.
//
// The change is planned once per request as three jerk phases (raise the
// acceleration, hold it, bring it back to zero) with exact, unrounded
// durations, and every sub-cycle samples that plan at its own time: the
// target is met at the planned instant without overshoot, and the
// acceleration and jerk never leave their limits. The only overshoot is the
// one a start acceleration forces (the velocity gained while that
// acceleration is brought back to zero).
//
// Ownership: plain value object owned by its caller. Threading: none of its
// own; one thread drives it. execute() and the per-request calls allocate
// nothing and never block.
#include <cstdint>

#include "tpl/law/MotionBase.h"

namespace v {
namespace tpl {

namespace online_speed_error {
// A request whose limits are unusable (maxVel negative, maxAcc or maxJerk
// not positive, minAcc or minJerk not negative) or whose values are not
// finite; the law keeps running what it ran before.
constexpr int32_t kInvalidRequest = 0x10204c10;
// A sub-cycle that is not positive and finite; the previous one stays.
constexpr int32_t kInvalidCycle = 0x10204c11;
}  // namespace online_speed_error

class OnlineSpeed : public MotionBase {
public:
    // Velocities closer than this count as equal, and below it as zero.
    static constexpr double kTolerance = 1e-6;
    // Sub-cycle of the system.
    static constexpr double kDefaultCycle = 0.0005;

    OnlineSpeed();
    ~OnlineSpeed() override;

    // Forgets the running request: nothing moves until the next one.
    void reset() override;
    // 0, or kInvalidCycle.
    int setMotioncycle(double cycle);
    // A request re-initialises the law only while this flag is set.
    void setMotionControl(bool restart);
    // Takes a request: start state pS, vS, aS, jS, target velocity vt (held
    // within +-vmax), limits vmax >= 0, amax > 0, amin < 0, jmax > 0,
    // jmin < 0. A zero target from motion is a stop; a request with an
    // unchanged target that continues the running motion leaves the running
    // plan alone; another changed request is taken only while the restart
    // flag is set. Returns 0, or kInvalidRequest (nothing taken, the running
    // plan continues).
    int setMotionParas(double pS, double vS, double aS, double jS, double vt, double vmax, double amax,
                       double amin, double jmax, double jmin);
    // One sub-cycle; returns 0.
    int execute();

    // One trapezoidal integration step of length dt from the previous state
    // with the jerk j (jPrev the previous sub-cycle's).
    void TrajGen(double j, double dt, double jPrev, double aPrev, double vPrev, double pPrev, double& p, double& v,
                 double& a) const;
    // Plans the change from the start state to the target into the three
    // phases and gives their lengths in whole sub-cycles (truncated; all 0
    // without a taken request). The law calls it as each change begins,
    // with the request's start state as the plan's origin.
    void TrajPre(int& c1, int& c2, int& c3);
    // The state n sub-cycles after the present one along the running plan;
    // at constant velocity (holding, or nothing to change) the present
    // state carried on.
    void TrajCal(int n, double& p, double& v, double& a) const;

    // Shortest time of the jerk-limited change from velocity v0 and
    // acceleration a0 to the velocity vt and zero acceleration, the limits
    // valid as setMotionParas requires.
    static double changeDuration(double v0, double a0, double vt, double amax, double amin, double jmax,
                                 double jmin);

    // Output of the sub-cycle.
    double m_pos = 0.0;
    double m_vel = 0.0;
    double m_acc = 0.0;
    double m_jerk = 0.0;
    // Prediction: where the axis stands at the prediction horizon.
    double m_predPos = 0.0;
    double m_predVel = 0.0;
    double m_predAcc = 0.0;
    // The target velocity is reached and held.
    bool m_holding = false;
    // A zero target is reached, or nothing had to move.
    bool m_finished = false;
    // Direction of the running change: velocity to rise, to fall.
    bool m_speeding = false;
    bool m_slowing = false;
    // A stop (zero target) requested from positive, from negative velocity;
    // both cleared when the stop ends.
    bool m_stopFromPos = false;
    bool m_stopFromNeg = false;

private:
    // Plan of one change from (p0, v0, a0): jerk j1 for t1, the
    // acceleration a1 for t2, jerk j3 for t3, then the target velocity.
    // p1.., v1.. are the states at the ends of the phases.
    struct ChangePlan {
        double p0 = 0.0, v0 = 0.0, a0 = 0.0;
        // +1 the velocity is to rise, -1 to fall.
        double direction = 1.0;
        double j1 = 0.0, t1 = 0.0;
        double t2 = 0.0;
        double j3 = 0.0, t3 = 0.0;
        double total = 0.0;
        double p1 = 0.0, v1 = 0.0, a1 = 0.0;
        double p2 = 0.0, v2 = 0.0;
        double p3 = 0.0;
    };

    static ChangePlan makePlan(double p0, double v0, double a0, double vt, double amax, double amin, double jmax,
                               double jmin);
    void initialise();
    // Position, velocity, acceleration and jerk of the plan t seconds after
    // its start.
    void sample(double t, double& p, double& v, double& a, double& j) const;
    void predict();
    bool stopping() const;

    // Request.
    double m_startPos = 0.0;
    double m_startVel = 0.0;
    double m_startAcc = 0.0;
    double m_startJerk = 0.0;
    double m_targetVel = 0.0;
    double m_maxVel = 0.0;
    double m_maxAcc = 0.0;
    double m_minAcc = 0.0;
    double m_maxJerk = 0.0;
    double m_minJerk = 0.0;
    // A request has been taken since reset().
    bool m_requestValid = false;

    // Previous sub-cycle.
    double m_prevPos = 0.0;
    double m_prevVel = 0.0;
    double m_prevAcc = 0.0;
    double m_prevJerk = 0.0;

    double m_cycle = kDefaultCycle;

    ChangePlan m_plan;
    // Sub-cycles since the change began (saturates).
    int m_changeCount = 0;

    // No sub-cycle since reset().
    bool m_first = true;
    // Re-initialise from the request at the next sub-cycle.
    bool m_restart = true;
};

}  // namespace tpl
}  // namespace v
