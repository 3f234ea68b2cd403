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

}  // namespace rc::control
