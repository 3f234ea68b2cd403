#pragma once
// The combined motion's weave record as every channel sets it: RPC's and a
// script's combine_motion_config (the whole record and its four triggers)
// and the websocket's "setCombineMotionParameters" (the fields it names).
// Each channel decodes its own wire form into the record's units (dwell
// times in s, lengths in m), calls the check below and answers its refusal
// in its own form (RPC: 8 with the "Task refused" record naming the method;
// a script: "Parameter mismatch" under the argument's number; the
// websocket: its parse error).
//
// | # | field       | rule                                                  |
// |---|-------------|-------------------------------------------------------|
// | 1 | weaveType   | see WeaveRules::typeChecked                           |
// | 2 | motionPlane | every channel: from 0 (the weave in place takes its   |
// |   |             | reference axis from the plane's remainder by three,   |
// |   |             | which for a negative plane lies past the frame's axes)|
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
    // dwells); a script and the websocket pass any type on, and the weave
    // generator lays no offset for a pattern it does not know.
    bool typeChecked = true;

    static constexpr std::int32_t kLastWeaveType = 7;

    static WeaveRules forService() { return WeaveRules{}; }
    static WeaveRules forScript() { return WeaveRules{false}; }
    static WeaveRules forWebsocket() { return WeaveRules{false}; }
};

// Checks the fields of `params` that `given` names
// (SetCombineMotionParametersTask::Given bits); "Parameter mismatch" names
// the field at fault.
OperationRefusal checkWeave(const v::tpl::WeldInputParams& params, unsigned given, const WeaveRules& rules);

// The task that replaces the controller's whole weave record and its
// triggers with `params` and `op`, once checked.
Built<SetCombineMotionParametersTask> combineMotionConfig(const v::tpl::WeldInputParams& params, const WeaveOp& op,
                                                          const WeaveRules& rules);

}  // namespace rc::control
