#include "control/task/param/ParamOperations.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>

#include "control/task/param/SpeedJogSettingTasks.h"
#include "control/task/param/TrajectoryTuningTasks.h"

namespace rc::control {

namespace {

// Argument positions of the table in the header.
constexpr int kPercentArgument = 1;
constexpr int kMovesArgument = 2;

constexpr std::int64_t kFewestMoves = 1;
constexpr std::int64_t kMostMoves = 3;

}  // namespace

Built<ChangeSpeedTask> setGlobalSpeed(double percent, SpeedFraction fraction) {
    auto task = std::make_shared<ChangeSpeedTask>();
    double speed = fraction == SpeedFraction::kTruncated ? std::trunc(percent) : percent;
    // A fraction below 1 truncates to -0: the override is 0.
    if (speed == 0.0) speed = 0.0;
    task->speed = speed;
    if (!task->checkValid()) return Built<ChangeSpeedTask>::refused(kPercentArgument, param_text::kSpeedOutOfRange);
    return {std::move(task), {}};
}

Built<SetBlendAheadTask> setBlendAhead(double percent, std::int64_t moves, AheadMoves rule) {
    using B = Built<SetBlendAheadTask>;
    if (!(percent >= 0.0 && percent <= SetBlendAheadTask::kPercent))
        return B::refused(kPercentArgument, param_text::kBlendOutOfRange);
    const bool inRange = rule == AheadMoves::kOneToThree ? moves >= kFewestMoves && moves <= kMostMoves
                                                         : moves >= INT32_MIN && moves <= INT32_MAX;
    if (!inRange) return B::refused(kMovesArgument, param_text::kMovesOutOfRange);
    auto task = std::make_shared<SetBlendAheadTask>();
    task->blend_ahead = percent;
    task->ahead_num = static_cast<std::int32_t>(moves);
    return {std::move(task), {}};
}

}  // namespace rc::control
