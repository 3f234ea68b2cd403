#include "control/motion/JointMotionLimit.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "control/model/JointRange.h"
#include "control/model/RobotModel.h"
#include "control/model/RobotState.h"

namespace rc::control {

namespace {

constexpr double kUnbounded = std::numeric_limits<double>::infinity();
// rad: a step this small is no step (a share of it means nothing).
constexpr double kNoStep = 1e-12;

// The fastest a joint may go towards a bound `way` ahead and still stop on
// it at acceleration `acc` in ticks of `cycle`.
double stoppingSpeed(double way, double acc, double cycle) {
    if (!(acc < kUnbounded)) return kUnbounded;
    return std::max(0.0, std::sqrt(2.0 * acc * std::max(0.0, way)) - 0.5 * acc * cycle);
}

}  // namespace

JointMotionLimit::Rates JointMotionLimit::ratesOf(const RobotModel& model, const JointRange& range, std::size_t j,
                                                  double cycle) const {
    const double speed = model.jointSpeedLimit[j] > 0.0 ? model.keptJointSpeed(j) : kUnbounded;
    const double acc = model.jointAccLimit[j] > 0.0 ? model.jointAccLimit[j] : kUnbounded;
    Rates r;
    r.low = std::max(-speed, lastRate_[j] - acc * cycle);
    r.high = std::min(speed, lastRate_[j] + acc * cycle);
    // Only a joint faster than its limit gets here (a start above it): it
    // slows down as fast as it may.
    if (r.low > r.high) r.low = r.high = lastRate_[j] > 0.0 ? r.low : r.high;
    r.high = std::max(r.low, std::min(r.high, stoppingSpeed(range.high[j] - last_[j], acc, cycle)));
    r.low = std::min(r.high, std::max(r.low, -stoppingSpeed(last_[j] - range.low[j], acc, cycle)));
    return r;
}

double JointMotionLimit::held(const Rates& rates, const JointRange& range, std::size_t j, double target,
                              double cycle) const {
    // A target that is not a number keeps the joint's speed.
    const bool finite = std::isfinite(target);
    const double wanted = finite ? (target - last_[j]) / cycle : lastRate_[j];
    const double rate = std::clamp(wanted, rates.low, rates.high);
    const double ahead = last_[j] + rate * cycle;
    const double next = std::clamp(ahead, range.low[j], range.high[j]);
    // A target within every limit is the command itself, to the bit.
    return finite && rate == wanted && next == ahead ? target : next;
}

void JointMotionLimit::prime(const RobotState& state, double cycle) {
    if (primed_) return;
    for (std::size_t j = 0; j < lastRate_.size(); ++j) {
        lastRate_[j] = state.commandVelocity[j] + state.offsetVelocity[j];
        last_[j] = state.commandPosition[j] + state.offsetPosition[j] - lastRate_[j] * cycle;
    }
    primed_ = true;
}

double JointMotionLimit::hold(const RobotModel& model, const RobotState& state, const Joints& from, Joints& q,
                              double cycle) {
    prime(state, cycle);
    return holdStep(model, JointRange::narrowedToLimitsInForce(model), from, q, cycle);
}

double JointMotionLimit::holdRates(const RobotModel& model, const RobotState& state, const Joints& position,
                                   Joints& rate, double cycle) {
    prime(state, cycle);
    const JointRange range = JointRange::limitsInForce(model);
    Joints from{}, q{};
    for (std::size_t j = 0; j < q.size(); ++j) {
        // A joint the hand has pushed past a bound counts as on it: it may
        // stop or come back, and is not snapped back in one tick.
        from[j] = std::clamp(position[j], range.low[j], range.high[j]);
        last_[j] = from[j];
        q[j] = from[j] + rate[j] * cycle;
    }
    const double share = holdStep(model, range, from, q, cycle);
    if (share < 1.0) {
        for (std::size_t j = 0; j < q.size(); ++j) rate[j] = (q[j] - from[j]) / cycle;
    }
    return share;
}

double JointMotionLimit::holdStep(const RobotModel& model, const JointRange& range, const Joints& from, Joints& q,
                                  double cycle) {
    const std::size_t n = q.size();
    const int outside = range.firstOutside(q.data(), n);
    if (outside < 0) {
        recorded_ = false;
    } else if (!recorded_) {
        jointLimitRecord(range, outside, q[static_cast<std::size_t>(outside)]);
        recorded_ = true;
    }
    std::array<Rates, v::common::kArmJoints> rates{};
    Joints next{};
    double share = 1.0;
    for (std::size_t j = 0; j < n; ++j) {
        rates[j] = ratesOf(model, range, j, cycle);
        next[j] = held(rates[j], range, j, q[j], cycle);
        // A joint within every limit keeps its solution to the bit.
        if (next[j] == q[j]) continue;
        const double asked = q[j] - from[j];
        share = std::fabs(asked) > kNoStep ? std::min(share, (next[j] - from[j]) / asked) : std::min(share, 0.0);
    }
    if (!(share >= 1.0)) {
        // The step of every joint cut to the share of the one held most, as
        // far as each one's own limits let it: the arm keeps the
        // correction's direction rather than each joint going its own way.
        share = std::max(0.0, share);  // not a number: none
        for (std::size_t j = 0; j < n; ++j)
            next[j] = held(rates[j], range, j, from[j] + share * (q[j] - from[j]), cycle);
    }
    for (std::size_t j = 0; j < n; ++j) {
        lastRate_[j] = (next[j] - last_[j]) / cycle;
        last_[j] = next[j];
    }
    if (share < 1.0) q = next;
    return share;
}

}  // namespace rc::control
