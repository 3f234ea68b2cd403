#include "control/task/option/OptionOperations.h"

#include <memory>
#include <utility>

namespace rc::control {

namespace {

constexpr const char* kParameterMismatch = "Parameter mismatch";
constexpr unsigned kWholeRecord = ~0u;

}  // namespace

OperationRefusal checkWeave(const v::tpl::WeldInputParams& params, unsigned given, const WeaveRules& rules) {
    using T = SetCombineMotionParametersTask;
    if ((given & T::kType) != 0 && rules.typeChecked &&
        (params.weaveType < 0 || params.weaveType > WeaveRules::kLastWeaveType))
        return {kWeaveType, kParameterMismatch};
    if ((given & T::kMotionPlane) != 0 && params.motionPlane < 0) return {kWeavePlane, kParameterMismatch};
    return {};
}

Built<SetCombineMotionParametersTask> combineMotionConfig(const v::tpl::WeldInputParams& params, const WeaveOp& op,
                                                          const WeaveRules& rules) {
    if (OperationRefusal r = checkWeave(params, kWholeRecord, rules); !r.reason.empty())
        return Built<SetCombineMotionParametersTask>::refused(r.argument, std::move(r.reason));
    auto task = std::make_shared<SetCombineMotionParametersTask>();
    task->whole = true;
    task->params = params;
    task->op = op;
    return {std::move(task), {}};
}

}  // namespace rc::control
