#pragma once
// The combined motion's weave record as RPC's and a script's
// combine_motion_config set it: the whole record and its four triggers,
// which replace what the controller holds. Each channel decodes its own
// wire form into the record's units (dwell times in s, lengths in m), calls
// the operation and answers its refusal in its own form (RPC: 8 with the
// "Task refused" record naming the method; a script: "Parameter mismatch"
// under the argument's number).
//
// | # | field       | rule                                   |
// |---|-------------|----------------------------------------|
// | 1 | weaveType   | see WeaveRules::typeAndPlaneChecked    |
// | 2 | motionPlane | see WeaveRules::typeAndPlaneChecked    |
//
// Threading: any thread; nothing is held.
#include <cstdint>

#include "control/task/OperationResult.h"
#include "control/task/option/CombineMotionTasks.h"

namespace rc::control {

enum WeaveArgument : int { kWeaveType = 1, kWeavePlane = 2 };

// Where the channels are given different rules for the same weave record;
// the defaults are the service's.
struct WeaveRules {
    // The service holds the type within 0 (no weave) to 7 (the arc with
    // dwells) and the plane from 0; a script passes both on. The weave
    // generator lays no offset for a pattern it does not know, and a plane
    // outside 0 to 6 gives its frame no reference axis (no sideways offset).
    bool typeAndPlaneChecked = true;

    static constexpr std::int32_t kLastWeaveType = 7;

    static WeaveRules forService() { return WeaveRules{}; }
    static WeaveRules forScript() { return WeaveRules{false}; }
};

// The task that replaces the controller's whole weave record and its
// triggers with `params` and `op`, once checked; "Parameter mismatch" names
// the field at fault (the type before the plane).
Built<SetCombineMotionParametersTask> combineMotionConfig(const v::tpl::WeldInputParams& params, const WeaveOp& op,
                                                          const WeaveRules& rules);

}  // namespace rc::control
