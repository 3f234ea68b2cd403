#include "tpl/segment/OnlineSpeedTo.h"

#include <algorithm>
#include <cmath>

namespace v {
namespace tpl {

namespace {

using v::mbl::Vector10;

// A law reporting finished in this many cycles of a requested stop ends it.
constexpr int kStopDoneCycles = 4;
// Holding cycles counted before the stop ramps start on the next one.
constexpr int kRampDelayCycles = 2;
// A ratio this close above a whole number of sub-cycles is that number.
constexpr double kRatioSlack = 1e-9;
// StopCat1Output::state of a ramp that has brought its axis to rest.
constexpr int32_t kRampStopped = 3;

double signOf(double x) { return x > 0.0 ? 1.0 : (x < 0.0 ? -1.0 : 0.0); }

}  // namespace

OnlineSpeedTo::OnlineSpeedTo() { m_law.setMotioncycle(m_controlPeriod / m_cycleRatio); }

void OnlineSpeedTo::reset() {
    m_law.reset();
    m_startRequest = m_stopRequest = m_finished = m_rampsActive = false;
    m_firstCycle = m_stopReplanArmed = m_rampsArmed = true;
    m_stopDoneCount = m_rampDelay = 0;
    m_pos.setZero();
    m_vel.setZero();
    m_acc.setZero();
    m_jerk.setZero();
    m_deltaVel.setZero();
    m_ratio.setZero();
    m_work.startPos.setZero();
    m_work.startVel.setZero();
    m_work.startAcc.setZero();
    m_work.startJerk.setZero();
    m_work.targetVel.setZero();
    m_mainAxis = kNoMainAxis;
    for (int i = 0; i < kAxes; ++i) m_rampRunning[i] = false;
}

int OnlineSpeedTo::setMotionCycle(double controlPeriod, double motionCycle) {
    if (!std::isfinite(controlPeriod) || !std::isfinite(motionCycle) || !(controlPeriod > 0.0) ||
        !(motionCycle > 0.0))
        return online_speed_to_error::kInvalidCycle;
    const double ratio = controlPeriod / motionCycle;
    if (!(ratio <= kMaxSubCycles)) return online_speed_to_error::kInvalidCycle;
    m_controlPeriod = controlPeriod;
    m_cycleRatio = ratio;
    // 0.004 / 0.0005 must give eight sub-cycles even where the quotient
    // rounds a little above eight.
    m_subCycles = std::max(1, static_cast<int>(std::ceil(ratio - kRatioSlack)));
    m_law.setMotioncycle(motionCycle);
    return 0;
}

void OnlineSpeedTo::setMotionParams(const OnlineSpeedToParam& param) { m_param = param; }

double OnlineSpeedTo::sumAbs(const Vector10& x) {
    double s = 0.0;
    for (int i = 0; i < kAxes; ++i) s += std::fabs(x[i]);
    return s;
}

void OnlineSpeedTo::setMotionControl(bool start, bool stop) {
    m_startRequest = start;
    m_stopRequest = stop;
    const auto stopTail = [this] {
        m_stopReplanPending = true;
        for (int i = 0; i < kAxes; ++i) m_follow[i] = 1;
    };
    if (stop && sumAbs(m_vel) < kTolerance && sumAbs(m_acc) < kTolerance && sumAbs(m_jerk) < kTolerance &&
        m_stopDoneCount >= kStopDoneCycles) {
        m_finished = true;
        m_startRequest = false;
        stopTail();
        return;
    }
    bool atRest = false;
    if (start) {
        const double s0 = sumAbs(m_param.startVel), s1 = sumAbs(m_param.targetVel);
        if (s0 > kTolerance && s1 < kTolerance) {
            // Moving with every target zero: a stop.
            m_stopRequest = true;
            m_work = m_param;
            stopTail();
            return;
        }
        if (s0 < kTolerance && s1 < kTolerance) {
            m_startRequest = m_stopRequest = false;
            m_work = m_param;
            m_finished = true;
            atRest = true;
        }
    }
    if (!atRest && stop) {
        stopTail();
        return;
    }
    double largest = 0.0;
    for (int i = 0; i < kAxes; ++i) largest = std::max(largest, std::fabs(m_param.targetVel[i] - m_work.targetVel[i]));
    for (int i = 0; i < kAxes; ++i)
        if (std::fabs(m_param.targetVel[i]) < kTolerance) m_param.targetVel[i] = 0.0;
    if (largest < kTolerance) {
        m_startRequest = false;
        m_finished = true;
        return;
    }
    if (start) {
        m_steady = false;
        m_finished = false;
        for (int i = 0; i < kAxes; ++i)
            m_follow[i] = std::fabs(m_param.startVel[i] - m_param.targetVel[i]) >= kTolerance ? 1 : -1;
        m_work = m_param;
    }
}

int OnlineSpeedTo::axesInUse() const {
    const double n = m_work.axisCount;
    if (!std::isfinite(n) || n < 0.0 || n > kAxes) return -1;
    return static_cast<int>(n);
}

bool OnlineSpeedTo::limitsValid(int axes) const {
    const OnlineSpeedToParam& w = m_work;
    for (int i = 0; i < axes; ++i) {
        // Written so that a NaN fails every test.
        if (!(w.maxVel[i] >= 0.0) || !(w.maxAcc[i] > 0.0) || !(w.minAcc[i] < 0.0) || !(w.maxJerk[i] > 0.0) ||
            !(w.minJerk[i] < 0.0) || !std::isfinite(w.maxVel[i]) || !std::isfinite(w.maxAcc[i]) ||
            !std::isfinite(w.minAcc[i]) || !std::isfinite(w.maxJerk[i]) || !std::isfinite(w.minJerk[i]))
            return false;
    }
    return true;
}

int OnlineSpeedTo::MainDim(Vector10 from, Vector10 to, Vector10& ratio, Vector10& velSign, Vector10& moveDir,
                           Vector10& accSign, Vector10& jerkSign) {
    m_deltaVel = to - from;
    velSign.setZero();
    moveDir.setZero();
    const OnlineSpeedToParam& w = m_work;
    double largest = 0.0;
    for (int i = 0; i < kAxes; ++i) {
        const double d = m_deltaVel[i], S = std::fabs(d);
        largest = std::max(largest, S);
        if (S > kTolerance) velSign[i] = signOf(d);
        m_axisTime[i] = 0.0;
        const bool usable = w.maxAcc[i] > 0.0 && w.minAcc[i] < 0.0 && w.maxJerk[i] > 0.0 && w.minJerk[i] < 0.0;
        if (S > kTolerance && usable)
            m_axisTime[i] = OnlineSpeed::changeDuration(from[i], m_acc[i], to[i], w.maxAcc[i], w.minAcc[i],
                                                        w.maxJerk[i], w.minJerk[i]);
    }
    int m = m_mainAxis;
    if (largest > kTolerance) {
        m = 0;
        for (int i = 1; i < kAxes; ++i)
            if (m_axisTime[i] > m_axisTime[m]) m = i;
    }
    const double dm = m_deltaVel[m], Sm = std::fabs(dm);
    for (int i = 0; i < kAxes; ++i) {
        const double d = m_deltaVel[i], S = std::fabs(d);
        ratio[i] = Sm > kTolerance ? S / Sm : 0.0;
        accSign[i] = jerkSign[i] = (dm * d < 0.0 && S > kTolerance) ? -1.0 : 1.0;
        if (from[i] > kTolerance || to[i] > kTolerance)
            moveDir[i] = 1.0;
        else if (from[i] < -kTolerance || to[i] < -kTolerance)
            moveDir[i] = -1.0;
    }
    accSign[m] = jerkSign[m] = 0.0;
    AccChange(m, ratio);
    return m;
}

void OnlineSpeedTo::AccChange(int main, const Vector10& ratio) {
    OnlineSpeedToParam& w = m_work;
    const double dm = m_deltaVel[main];
    // Axes beyond the count in use carry no limits to respect.
    const int axes = std::max(0, axesInUse());
    for (int i = 0; i < axes; ++i) {
        const double d = m_deltaVel[i];
        if (std::fabs(d) <= kTolerance || !(ratio[i] > 0.0)) continue;
        const double accBound = std::fabs((d > 0.0 ? w.maxAcc[i] : w.minAcc[i]) / ratio[i]);
        if (dm > 0.0 && w.maxAcc[main] > accBound) w.maxAcc[main] = accBound;
        if (dm < 0.0 && std::fabs(w.minAcc[main]) > accBound) w.minAcc[main] = -accBound;
        // The follower's jerk is the lead's times its ratio, with the sign
        // turned when it changes the other way: the lead's rising jerk
        // becomes the follower's falling one.
        const bool sameWay = d * dm > 0.0;
        const double upBound = std::fabs((sameWay ? w.maxJerk[i] : w.minJerk[i]) / ratio[i]);
        const double downBound = std::fabs((sameWay ? w.minJerk[i] : w.maxJerk[i]) / ratio[i]);
        if (w.maxJerk[main] > upBound) w.maxJerk[main] = upBound;
        if (std::fabs(w.minJerk[main]) > downBound) w.minJerk[main] = -downBound;
    }
}

int OnlineSpeedTo::execute() {
    const int axes = axesInUse();
    if (axes < 0 || !limitsValid(axes)) return online_speed_to_error::kInvalidLimit;
    OnlineSpeedToParam& w = m_work;
    const auto lawRequest = [this, &w](int m, double p, double v, double a, double j, double target) {
        m_law.setMotionParas(p, v, a, j, target, w.maxVel[m], w.maxAcc[m], w.minAcc[m], w.maxJerk[m], w.minJerk[m]);
    };

    if (m_firstCycle) {
        m_prevPos = m_pos = w.startPos;
        m_prevVel = m_vel = w.startVel;
        m_prevAcc = m_acc = w.startAcc;
        m_prevJerk = m_jerk = w.startJerk;
        m_mainAxis = MainDim(w.startVel, w.targetVel, m_ratio, m_velSign, m_moveDir, m_accSign, m_jerkSign);
        m_firstCycle = false;
        // A request at rest with every target zero has nothing to plan.
        if (sumAbs(w.startVel) >= kTolerance || sumAbs(w.targetVel) >= kTolerance) m_finished = false;
        const int m = m_mainAxis;
        m_law.setMotionControl(true);
        lawRequest(m, w.startPos[m], w.startVel[m], w.startAcc[m], w.startJerk[m], w.targetVel[m]);
    }

    // A stop is planned once per arming, but always while anything moves:
    // an unchanged target may have marked the move finished at speed.
    const bool moving = sumAbs(m_vel) >= kTolerance || sumAbs(m_acc) >= kTolerance;
    if (m_stopRequest && (!m_finished || moving) && m_stopReplanPending && m_stopReplanArmed) {
        w.startPos = m_pos;
        w.startVel = m_vel;
        w.startAcc = m_acc;
        w.startJerk = m_jerk;
        m_startRequest = false;
        m_finished = false;
        m_mainAxis = MainDim(m_vel, Vector10(), m_ratio, m_velSign, m_moveDir, m_accSign, m_jerkSign);
        const int m = m_mainAxis;
        m_law.setMotionControl(true);
        lawRequest(m, m_pos[m], m_vel[m], m_acc[m], m_jerk[m], 0.0);
        m_stopReplanPending = m_stopReplanArmed = false;
    }

    if (m_startRequest) {
        m_finished = false;
        m_mainAxis = MainDim(m_vel, w.targetVel, m_ratio, m_velSign, m_moveDir, m_accSign, m_jerkSign);
        const int m = m_mainAxis;
        m_law.setMotionControl(true);
        lawRequest(m, w.startPos[m], m_vel[m], m_acc[m], m_jerk[m], w.targetVel[m]);
        m_startRequest = false;
        // A new move can be stopped again, even after a stop that it cut.
        m_stopReplanArmed = true;
    }

    for (int k = 0; k < m_subCycles; ++k) m_law.execute();

    const int m = m_mainAxis;
    m_pos[m] = m_law.m_pos;
    m_vel[m] = m_law.m_vel;
    m_acc[m] = m_law.m_acc;
    m_jerk[m] = m_law.m_jerk;
    m_predPos[m] = m_law.m_predPos;
    m_predVel[m] = m_law.m_predVel;
    // Signed towards the lead's target, so that followers turn with the
    // lead where a start acceleration carries it back over its start.
    const double towards = m_deltaVel[m] < 0.0 ? -1.0 : 1.0;
    m_mainDeltaVel = towards * (m_vel[m] - w.startVel[m]);
    const double predDeltaVel = towards * (m_predVel[m] - w.startVel[m]);

    for (int i = 0; i < axes; ++i) {
        if (i == m) continue;
        if (m_follow[i] > 0) {
            const double r = m_ratio[i];
            m_vel[i] = w.startVel[i] + r * m_velSign[i] * m_mainDeltaVel;
            // The derivatives of that velocity: the lead's acceleration and
            // jerk at the follower's ratio (turned when it changes the
            // other way). Counted from the follower's own start acceleration
            // they would leave it accelerating at rest after a re-plan that
            // found it out of step with the lead.
            m_acc[i] = r * m_accSign[i] * m_acc[m];
            m_jerk[i] = r * m_jerkSign[i] * m_jerk[m];
            m_pos[i] = m_prevPos[i] + m_vel[i] * m_controlPeriod;
            m_predPos[i] = w.startPos[i] + r * m_moveDir[i] * std::fabs(m_predPos[m] - w.startPos[m]);
            m_predVel[i] = w.startVel[i] + r * m_velSign[i] * predDeltaVel;
        } else {
            m_vel[i] = m_prevVel[i];
            m_acc[i] = m_prevAcc[i];
            m_jerk[i] = m_prevJerk[i];
            m_pos[i] = m_prevPos[i] + m_vel[i] * m_controlPeriod;
            const double t = std::fabs(w.maxAcc[i]) <= kTolerance ? 0.0 : std::fabs(m_vel[i]) / w.maxAcc[i];
            m_predPos[i] = m_pos[i] + m_vel[i] * t;
            m_predVel[i] = m_vel[i];
        }
    }

    // A lead outside the axes in use means no axis in use had anything to
    // change: they are at rest, whatever that lead's law (never given a
    // usable request) reports.
    const bool lawDone = m_law.m_finished || m_mainAxis >= axes;
    if (lawDone && m_stopRequest) {
        if (m_stopDoneCount < kStopDoneCycles) ++m_stopDoneCount;
        if (m_stopDoneCount >= kStopDoneCycles) {
            m_stopRequest = false;
            m_finished = true;
            m_stopReplanArmed = true;
            w.targetVel.setZero();
            for (int i = 0; i < kAxes; ++i) {
                m_follow[i] = -1;
                if (std::fabs(m_vel[i]) < kTolerance) m_vel[i] = 0.0;
                if (std::fabs(m_acc[i]) < kTolerance) m_acc[i] = 0.0;
                if (std::fabs(m_jerk[i]) < kTolerance) m_jerk[i] = 0.0;
            }
        }
    }

    m_steady = m_law.m_holding;
    if (m_steady) runHolding(axes);
    if (m_rampsActive) runRamps(axes);

    m_prevPos = m_pos;
    m_prevVel = m_vel;
    m_prevAcc = m_acc;
    return 0;
}

void OnlineSpeedTo::runHolding(int axes) {
    m_acc.setZero();
    m_jerk.setZero();
    if (!m_rampsArmed) return;
    for (int i = 0; i < kAxes; ++i) m_follow[i] = -1;
    if (m_rampDelay <= kRampDelayCycles) {
        ++m_rampDelay;
        return;
    }
    bool started = false;
    for (int i = 0; i < axes; ++i) {
        if (std::fabs(m_work.targetVel[i]) >= kTolerance || std::fabs(m_vel[i]) <= kTolerance) continue;
        StopCat1Input in;
        in.position = m_pos[i] - m_controlPeriod * m_vel[i];
        in.velocity = m_vel[i];
        in.cycle = m_controlPeriod;
        m_stopRamps[i].reset();
        m_stopRamps[i].init(in);
        m_rampRunning[i] = true;
        started = true;
    }
    if (started) {
        m_rampsActive = true;
        m_rampsArmed = false;
        m_rampDelay = 0;
    }
}

void OnlineSpeedTo::runRamps(int axes) {
    bool anyRunning = false;
    for (int i = 0; i < axes; ++i) {
        if (std::fabs(m_work.targetVel[i]) < kTolerance && std::fabs(m_vel[i]) > kTolerance) {
            m_stopRamps[i].excute();
            StopCat1Output out;
            m_stopRamps[i].getResult(out);
            m_pos[i] = out.position;
            m_vel[i] = out.velocity;
            m_acc[i] = out.acceleration;
            if (out.state == kRampStopped) m_rampRunning[i] = false;
        } else {
            // At rest (or given a target again): nothing left to stop.
            m_rampRunning[i] = false;
        }
        anyRunning = anyRunning || m_rampRunning[i];
    }
    if (!anyRunning) {
        m_rampsActive = false;
        m_steady = true;
        for (int i = 0; i < kAxes; ++i) m_rampRunning[i] = false;
    }
}

}  // namespace tpl
}  // namespace v
