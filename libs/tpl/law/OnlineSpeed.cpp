#include "tpl/law/OnlineSpeed.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace v {
namespace tpl {

namespace {

// A sample this close to the end of the plan has reached it: far below any
// sub-cycle, far above the rounding of the summed durations.
constexpr double kTimeEpsilon = 1e-9;
// Limits at or below this give no prediction horizon.
constexpr double kMinHorizonLimit = 0.001;
// Prediction horizons are capped so that their sub-cycle counts stay ints.
constexpr double kMaxHorizonCycles = 1e9;

bool finite(double x) { return std::isfinite(x); }

int truncatedCycles(double duration, double cycle) {
    return static_cast<int>(std::min(duration / cycle, static_cast<double>(INT_MAX)));
}

}  // namespace

OnlineSpeed::OnlineSpeed() = default;

OnlineSpeed::~OnlineSpeed() = default;

void OnlineSpeed::reset() {
    m_first = true;
    m_restart = true;
    m_slowing = m_speeding = m_holding = m_finished = false;
    m_stopFromPos = m_stopFromNeg = false;
    m_requestValid = false;
    m_pos = m_vel = m_acc = m_jerk = 0.0;
    m_prevPos = m_prevVel = m_prevAcc = m_prevJerk = 0.0;
    m_predPos = m_predVel = m_predAcc = 0.0;
    m_changeCount = 0;
}

int OnlineSpeed::setMotioncycle(double cycle) {
    if (!finite(cycle) || !(cycle > 0.0)) return online_speed_error::kInvalidCycle;
    m_cycle = cycle;
    return 0;
}

void OnlineSpeed::setMotionControl(bool restart) { m_restart = restart; }

int OnlineSpeed::setMotionParas(double pS, double vS, double aS, double jS, double vt, double vmax, double amax,
                                double amin, double jmax, double jmin) {
    const bool allFinite = finite(pS) && finite(vS) && finite(aS) && finite(jS) && finite(vt) && finite(vmax) &&
                           finite(amax) && finite(amin) && finite(jmax) && finite(jmin);
    if (!allFinite || !(vmax >= 0.0) || !(amax > 0.0) || !(amin < 0.0) || !(jmax > 0.0) || !(jmin < 0.0)) {
        // The running plan goes on as if nothing had been asked.
        m_restart = false;
        return online_speed_error::kInvalidRequest;
    }
    const double target = std::fabs(vt) < kTolerance ? 0.0 : std::max(-vmax, std::min(vmax, vt));
    const bool zeroTarget = target == 0.0;

    if (zeroTarget && std::fabs(vS) < kTolerance && std::fabs(aS) < kTolerance && std::fabs(m_vel) < kTolerance &&
        std::fabs(m_acc) < kTolerance) {
        // At rest and to stay there. The position is kept for a law that has
        // not run yet, which stands where the request says.
        m_finished = true;
        m_restart = false;
        m_targetVel = 0.0;
        m_startPos = pS;
        return 0;
    }
    if (zeroTarget && std::fabs(vS) >= kTolerance) {
        if (vS > 0.0) m_stopFromPos = true;
        if (vS < 0.0) m_stopFromNeg = true;
        m_restart = true;
        m_finished = false;
    } else {
        // Only a request that carries on the running motion may leave its
        // plan alone; the same target handed for another start state is a
        // new change.
        const bool unchanged = m_requestValid && std::fabs(m_targetVel - target) < kTolerance &&
                               std::fabs(vS - m_vel) < kTolerance;
        if (unchanged) {
            m_restart = false;
        } else if (!m_restart) {
            return 0;
        } else {
            m_finished = false;
        }
    }
    m_startPos = pS;
    m_startVel = vS;
    m_startAcc = aS;
    m_startJerk = jS;
    m_targetVel = target;
    m_maxVel = vmax;
    m_maxAcc = amax;
    m_minAcc = amin;
    m_maxJerk = jmax;
    m_minJerk = jmin;
    m_requestValid = true;
    return 0;
}

bool OnlineSpeed::stopping() const { return m_targetVel == 0.0; }

void OnlineSpeed::initialise() {
    m_changeCount = 0;
    m_first = m_restart = m_holding = m_finished = false;
    m_pos = m_prevPos = m_predPos = m_startPos;
    m_vel = m_prevVel = m_predVel = m_startVel;
    m_acc = m_prevAcc = m_predAcc = m_startAcc;
    m_jerk = m_prevJerk = m_startJerk;
    int c1, c2, c3;
    TrajPre(c1, c2, c3);
    const bool moves = m_plan.total > 0.0;
    m_speeding = moves && m_plan.direction > 0.0;
    m_slowing = moves && m_plan.direction < 0.0;
}

OnlineSpeed::ChangePlan OnlineSpeed::makePlan(double p0, double v0, double a0, double vt, double amax, double amin,
                                               double jmax, double jmin) {
    ChangePlan plan;
    plan.p0 = p0;
    plan.v0 = v0;
    plan.a0 = a0;
    const double jUp = jmax, jDown = -jmin;
    // The velocity the axis ends at when its start acceleration is brought
    // to zero at once decides the direction of the change: beyond the
    // target, the change must slow it even while it still speeds up.
    const double vReach = v0 + (a0 >= 0.0 ? a0 * a0 / (2.0 * jDown) : -a0 * a0 / (2.0 * jUp));
    const double s = vt >= vReach ? 1.0 : -1.0;
    plan.direction = s;

    // In the frame of the change the velocity rises by D >= 0.
    const double a = s * a0;
    const double D = s * (vt - v0);
    const double A = s > 0.0 ? amax : -amin;
    const double J1 = s > 0.0 ? jUp : jDown;  // raises the acceleration
    const double J2 = s > 0.0 ? jDown : jUp;  // brings it back to zero
    double peak, dv1;
    if (a > A) {
        // A start beyond the limit is first brought down to it.
        peak = A;
        plan.t1 = (a - A) / J2;
        plan.j1 = -s * J2;
        dv1 = (a * a - A * A) / (2.0 * J2);
    } else {
        // Peak of a change without constant acceleration: the velocity
        // gained on the way up, (peak^2 - a^2)/(2 J1), and down,
        // peak^2/(2 J2), add up to D.
        const double peak2 = std::max(0.0, (2.0 * D * J1 * J2 + a * a * J2) / (J1 + J2));
        peak = std::max(a, std::min(A, std::sqrt(peak2)));
        plan.t1 = (peak - a) / J1;
        plan.j1 = s * J1;
        dv1 = (peak * peak - a * a) / (2.0 * J1);
    }
    plan.t3 = peak / J2;
    plan.j3 = -s * J2;
    const double dv3 = peak * peak / (2.0 * J2);
    plan.t2 = peak > 0.0 ? std::max(0.0, (D - dv1 - dv3) / peak) : 0.0;
    plan.total = plan.t1 + plan.t2 + plan.t3;

    // Ends of the phases.
    const double t1 = plan.t1, t2 = plan.t2, t3 = plan.t3;
    plan.a1 = a0 + plan.j1 * t1;
    plan.v1 = v0 + a0 * t1 + plan.j1 * t1 * t1 / 2.0;
    plan.p1 = p0 + v0 * t1 + a0 * t1 * t1 / 2.0 + plan.j1 * t1 * t1 * t1 / 6.0;
    plan.v2 = plan.v1 + plan.a1 * t2;
    plan.p2 = plan.p1 + plan.v1 * t2 + plan.a1 * t2 * t2 / 2.0;
    plan.p3 = plan.p2 + plan.v2 * t3 + plan.a1 * t3 * t3 / 2.0 + plan.j3 * t3 * t3 * t3 / 6.0;
    return plan;
}

double OnlineSpeed::changeDuration(double v0, double a0, double vt, double amax, double amin, double jmax,
                                   double jmin) {
    return makePlan(0.0, v0, a0, vt, amax, amin, jmax, jmin).total;
}

void OnlineSpeed::TrajPre(int& c1, int& c2, int& c3) {
    c1 = c2 = c3 = 0;
    // Without a taken request there are no usable limits to plan with.
    if (!m_requestValid) return;
    m_plan = makePlan(m_startPos, m_startVel, m_startAcc, m_targetVel, m_maxAcc, m_minAcc, m_maxJerk, m_minJerk);
    c1 = truncatedCycles(m_plan.t1, m_cycle);
    c2 = truncatedCycles(m_plan.t2, m_cycle);
    c3 = truncatedCycles(m_plan.t3, m_cycle);
}

void OnlineSpeed::sample(double t, double& p, double& v, double& a, double& j) const {
    const ChangePlan& c = m_plan;
    if (t >= c.total - kTimeEpsilon) {
        j = a = 0.0;
        v = m_targetVel;
        p = c.p3 + m_targetVel * (t - c.total);
    } else if (t <= c.t1) {
        j = c.j1;
        a = c.a0 + c.j1 * t;
        v = c.v0 + c.a0 * t + c.j1 * t * t / 2.0;
        p = c.p0 + c.v0 * t + c.a0 * t * t / 2.0 + c.j1 * t * t * t / 6.0;
    } else if (t <= c.t1 + c.t2) {
        const double u = t - c.t1;
        j = 0.0;
        a = c.a1;
        v = c.v1 + c.a1 * u;
        p = c.p1 + c.v1 * u + c.a1 * u * u / 2.0;
    } else {
        const double u = t - c.t1 - c.t2;
        j = c.j3;
        a = c.a1 + c.j3 * u;
        v = c.v2 + c.a1 * u + c.j3 * u * u / 2.0;
        p = c.p2 + c.v2 * u + c.a1 * u * u / 2.0 + c.j3 * u * u * u / 6.0;
    }
}

int OnlineSpeed::execute() {
    if ((m_first || m_restart) && !m_finished) {
        // Nothing asked since reset(): the axis stays where it is.
        if (!m_requestValid) return 0;
        initialise();
    } else if (m_first) {
        m_first = false;
        m_restart = false;
        m_prevPos = m_startPos;
        m_prevVel = m_prevAcc = m_prevJerk = 0.0;
    }

    if (m_finished || m_holding) {
        // Constant velocity (zero once finished): only the position moves.
        const double v = m_finished ? 0.0 : m_targetVel;
        double vOut, aOut;
        TrajGen(0.0, m_cycle, 0.0, 0.0, v, m_prevPos, m_pos, vOut, aOut);
        m_vel = v;
        m_acc = m_jerk = 0.0;
    } else {
        if (m_changeCount < INT_MAX) ++m_changeCount;
        const double t = m_changeCount * m_cycle;
        sample(t, m_pos, m_vel, m_acc, m_jerk);
        if (t >= m_plan.total - kTimeEpsilon) {
            m_speeding = m_slowing = false;
            if (stopping()) {
                m_finished = true;
                m_stopFromPos = m_stopFromNeg = false;
            } else {
                m_holding = true;
            }
        }
    }
    predict();
    m_prevPos = m_pos;
    m_prevVel = m_vel;
    m_prevAcc = m_acc;
    m_prevJerk = m_jerk;
    return 0;
}

void OnlineSpeed::predict() {
    if (m_finished || stopping()) {
        m_predVel = m_vel;
        m_predAcc = 0.0;
        m_predPos = m_maxAcc > 0.0 ? m_pos + m_vel * std::fabs(m_vel / m_maxAcc) : m_pos;
        return;
    }
    double horizon = 0.0;
    if (m_maxJerk > kMinHorizonLimit && m_maxAcc > kMinHorizonLimit) {
        horizon = std::fabs(m_vel / m_maxAcc);
        if (m_vel * m_acc > 0.0) horizon += std::fabs(m_acc / m_maxJerk);
    }
    const int n = static_cast<int>(std::min(horizon / m_cycle, kMaxHorizonCycles));
    TrajCal(n, m_predPos, m_predVel, m_predAcc);
}

void OnlineSpeed::TrajGen(double j, double dt, double jPrev, double aPrev, double vPrev, double pPrev, double& p,
                          double& v, double& a) const {
    const double h = dt / 2.0;
    a = aPrev + (j + jPrev) * h;
    v = vPrev + (aPrev + a) * h;
    p = pPrev + (vPrev + v) * h;
}

void OnlineSpeed::TrajCal(int n, double& p, double& v, double& a) const {
    if (m_speeding || m_slowing) {
        double j;
        sample((static_cast<double>(m_changeCount) + n) * m_cycle, p, v, a, j);
        return;
    }
    a = 0.0;
    v = m_vel;
    p = m_pos + n * m_vel * m_cycle;
}

}  // namespace tpl
}  // namespace v
