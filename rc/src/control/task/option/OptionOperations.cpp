#include "control/task/option/OptionOperations.h"

#include <memory>
#include <utility>

namespace rc::control {

Built<SetCombineMotionParametersTask> combineMotionConfig(const v::tpl::WeldInputParams& params, const WeaveOp& op,
                                                          const WeaveRules& rules) {
    constexpr const char* kParameterMismatch = "Parameter mismatch";
    using Result = Built<SetCombineMotionParametersTask>;
    if (rules.typeAndPlaneChecked) {
        if (params.weaveType < 0 || params.weaveType > WeaveRules::kLastWeaveType)
            return Result::refused(kWeaveType, kParameterMismatch);
        if (params.motionPlane < 0) return Result::refused(kWeavePlane, kParameterMismatch);
    }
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
    v::tpl::WeldInputParams merged = held;
    if (given & T::kType) merged.weaveType = named.weaveType;
    if (given & T::kFrequency) merged.frequency = named.frequency;
    if (given & T::kAmplitude) merged.amplitude = named.amplitude;
    if (given & T::kElevation) merged.elevation = named.elevation;
    if (given & T::kAzimuth) merged.azimuth = named.azimuth;
    if (given & T::kUpliftHeight) merged.upliftHeight = named.upliftHeight;
    if (given & T::kMotionPlane) merged.motionPlane = named.motionPlane;
    if (given & T::kDwell) {
        merged.dwell[0] = named.dwell[0];
        merged.dwell[1] = named.dwell[1];
    }
    return combineMotionConfig(merged, heldOp, rules);
}

}  // namespace rc::control
