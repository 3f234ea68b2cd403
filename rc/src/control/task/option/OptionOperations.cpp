/*
 * Checks a weave record against what the arm can do and turns an accepted one into a task. A
 * partial update is first laid over the held record by combineMotionUpdate and then takes the same
 * way as a whole one: combineMotionConfig applies the channel's rules, reads the limits with
 * WeaveLimits::ofArm and asks weaveBeyondArm, which sends a custom track to trackBeyondArm. The
 * first refusal ends the check, so the order of the tests decides which argument the caller hears
 * about. The task is only created once every test has passed.
 */
#include "control/task/option/OptionOperations.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <utility>

#include "common/CyclePeriods.h"
#include "control/base/GlobalValue.h"
#include "control/model/RobotModel.h"
#include "mbl/Constants.h"
#include "tpl/path/WeldBase.h"

namespace rc::control {

WeaveLimits WeaveLimits::ofArm() {
    WeaveLimits limits;
    const RobotModel* model = GlobalValue::s_robot_model.load(std::memory_order_acquire);
    if (model == nullptr) return limits;
    // Each limit is taken on its own: one that is zero, negative or no number leaves its infinity
    // in place, and no stroke compares greater than that.
    if (model->tcpSpeedLimit > 0.0) limits.toolSpeed = model->tcpSpeedLimit;
    if (model->tcpAccLimit > 0.0) limits.toolAcceleration = model->tcpAccLimit;
    return limits;
}

// The refusal text in weaveBeyondArm spells the ceiling out, so a changed constant stops the build
// until the text follows. 31.25 is 125/4, which a double holds exactly, so == is exact here.
static_assert(v::tpl::WeldBase::kMaxFrequency == 31.25, "the frequency's refusal names the ceiling");

namespace {

// A custom track's points, each a step from the end of the one before: how
// far from the seam they reach, how long they are and how far the last
// ends from the start, m, and whether every coordinate is a number. Only
// the points the record counts are drawn.
struct TrackExtent {
    double reach = 0.0;
    double length = 0.0;
    double gap = 0.0;
    bool numbers = true;
};

// Steps of (3, 4, 0) mm and (-3, -4, 0) mm give a reach of 5 mm, a length of 10 mm and a gap of 0.
// A count of 0 or less draws nothing and leaves all three at 0.
TrackExtent trackExtent(const v::tpl::WeldInputParams& params) {
    const int n = std::clamp(params.trackPointCount, 0, v::tpl::kMaxTrackPoints);
    TrackExtent e;
    double end[3] = {};
    for (int k = 0; k < n; ++k) {
        double step = 0.0, from = 0.0;
        for (int c = 0; c < 3; ++c) {
            const double d = params.trackPoints[k][c];
            // The flag is needed because std::max keeps its first argument when the second is NaN,
            // so reach alone would hide a bad point.
            if (!std::isfinite(d)) e.numbers = false;
            step += d * d;
            end[c] += d;
            from += end[c] * end[c];
        }
        e.length += std::sqrt(step);
        e.reach = std::max(e.reach, std::sqrt(from));
        e.gap = std::sqrt(from);
    }
    return e;
}

OperationRefusal trackBeyondArm(double f, const v::tpl::WeldInputParams& params, const WeaveLimits& limits) {
    const TrackExtent track = trackExtent(params);
    // Has to come before the limits: each comparison below is false for NaN and would let the
    // track pass.
    if (!track.numbers) return {kWeaveTrack, "the weave track's points are not all numbers"};
    // Points too far apart for a double overflow to an endless reach, which
    // every finite limit refuses.
    const double omega = v::mbl::PIx2 * f;
    if (omega * track.reach > limits.toolSpeed || f * track.length > limits.toolSpeed)
        return {kWeaveTrack, "the weave track at its frequency is faster than the arm's tool speed limit"};
    if (omega * omega * track.reach > limits.toolAcceleration)
        return {kWeaveTrack, "the weave track at its frequency accelerates past the arm's tool acceleration limit"};
    constexpr double cycle = v::common::kArmCycle;
    if (track.gap > limits.toolSpeed * cycle)
        return {kWeaveTrack,
                "the weave track ends away from its start: its step back in one set-point is faster than the "
                "arm's tool speed limit"};
    // The tighter test for short cycles: at 2.5 m/s, 50 m/s^2 and 4 ms a gap of 5 mm passes the
    // speed test, which allows 10 mm, and is refused here.
    if (track.gap > limits.toolAcceleration * cycle * cycle)
        return {kWeaveTrack,
                "the weave track ends away from its start: its step back in one set-point accelerates past the "
                "arm's tool acceleration limit"};
    return {};
}

}  // namespace

OperationRefusal weaveBeyondArm(const v::tpl::WeldInputParams& params, const WeaveLimits& limits) {
    if (params.weaveType == v::tpl::WEAVE_NONE) return {};
    const double f = params.frequency;
    // Written as a negated range so that NaN, for which both comparisons are false, is refused
    // too.
    if (!(f >= 0.0 && f <= v::tpl::WeldBase::kMaxFrequency))
        return {kWeaveFrequency, "the weave frequency is not a number from 0 to 31.25 Hz"};
    const double a = std::fabs(params.amplitude);
    if (!std::isfinite(a)) return {kWeaveAmplitude, "the weave amplitude is not a number"};
    // The weave path turns its stroke by these angles and lifts it by the
    // height: a non-number there spreads into every point it plans.
    if (!std::isfinite(params.elevation)) return {kWeaveElevation, "the weave elevation is not a number"};
    if (!std::isfinite(params.azimuth)) return {kWeaveAzimuth, "the weave azimuth is not a number"};
    if (!std::isfinite(params.upliftHeight)) return {kWeaveUplift, "the weave uplift height is not a number"};
    if (params.weaveType == v::tpl::WEAVE_TRACK) return trackBeyondArm(f, params, limits);
    const double omega = v::mbl::PIx2 * f;
    // With 2.5 m/s, 0.2 m at 2.5 Hz gives 15.7 * 0.2 = 3.14 m/s and is refused. At 0 Hz omega is 0
    // and every finite amplitude passes.
    if (omega * a > limits.toolSpeed)
        return {kWeaveAmplitude, "the weave amplitude at its frequency is faster than the arm's tool speed limit"};
    if (omega * omega * a > limits.toolAcceleration)
        return {kWeaveAmplitude,
                "the weave amplitude at its frequency accelerates past the arm's tool acceleration limit"};
    return {};
}

Built<SetCombineMotionParametersTask> combineMotionConfig(const v::tpl::WeldInputParams& params, const WeaveOp& op,
                                                          const WeaveRules& rules) {
    using Result = Built<SetCombineMotionParametersTask>;
    // Runs before weaveBeyondArm, which returns early for a record without a weave, so under the
    // service's rules a negative plane is refused even with type 0.
    if (rules.typeAndPlaneChecked) {
        char why[64];
        if (params.weaveType < 0 || params.weaveType > WeaveRules::kLastWeaveType) {
            std::snprintf(why, sizeof why, "type %d is outside 0 to %d", params.weaveType, WeaveRules::kLastWeaveType);
            return Result::refused(kWeaveType, why);
        }
        if (params.motionPlane < 0) {
            std::snprintf(why, sizeof why, "ref_plane %d is below 0", params.motionPlane);
            return Result::refused(kWeavePlane, why);
        }
    }
    OperationRefusal beyond = weaveBeyondArm(params, WeaveLimits::ofArm());
    // Argument numbers start at 1, so 0 marks an accepted record.
    if (beyond.argument != 0) return Result::refused(beyond.argument, std::move(beyond.reason));
    auto task = std::make_shared<SetCombineMotionParametersTask>();
    task->whole = true;
    task->params = params;
    task->op = op;
    return {std::move(task), {}};
}

Built<SetCombineMotionParametersTask> combineMotionUpdate(const WeaveUpdate& update,
                                                          const v::tpl::WeldInputParams& held, const WeaveOp& heldOp,
                                                          const WeaveRules& rules) {
    using T = SetCombineMotionParametersTask;
    const v::tpl::WeldInputParams& named = update.named;
    const unsigned given = update.given;
    // The merged record is checked, not the named fields alone. With 0.02 m held and only 10 Hz
    // named, the acceleration is 62.8^2 * 0.02 = 79 m/s^2, and a 50 m/s^2 limit refuses it under
    // the amplitude's number.
    v::tpl::WeldInputParams merged = held;
    if (given & T::kType) merged.weaveType = named.weaveType;
    if (given & T::kFrequency) merged.frequency = named.frequency;
    if (given & T::kAmplitude) merged.amplitude = named.amplitude;
    if (given & T::kElevation) merged.elevation = named.elevation;
    if (given & T::kAzimuth) merged.azimuth = named.azimuth;
    if (given & T::kUpliftHeight) merged.upliftHeight = named.upliftHeight;
    if (given & T::kMotionPlane) merged.motionPlane = named.motionPlane;
    // One bit covers both dwell times, so they are replaced as a pair.
    if (given & T::kDwell) {
        merged.dwell[0] = named.dwell[0];
        merged.dwell[1] = named.dwell[1];
    }
    return combineMotionConfig(merged, heldOp, rules);
}

}  // namespace rc::control
