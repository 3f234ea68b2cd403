#pragma once
// The combined motion's weave record, one builder for every channel. RPC's
// and a script's combine_motion_config set the whole record and its four
// triggers, which replace what the controller holds (combineMotionConfig);
// the websocket's "setCombineMotionParameters" names only the fields it
// changes, which are laid over the record the controller holds when the
// task runs, the held triggers kept, and the result goes through the same
// builder (combineMotionUpdate). Each channel decodes its own wire form into
// the record's units, calls the operation and answers its refusal in its
// own form (RPC: 8 with the "Task refused" record naming the method; a
// script: "Parameter mismatch" under the argument's number).
//
// | # | field        | the record's unit, rule             | RPC, script | websocket key, unit   |
// |---|--------------|-------------------------------------|-------------|-----------------------|
// | 1 | weaveType    | see WeaveRules::typeAndPlaneChecked | as recorded | "type"                |
// | 2 | motionPlane  | see WeaveRules::typeAndPlaneChecked | as recorded | "motion_plane"        |
// |   | frequency    | Hz                                  | Hz          | "frequency", Hz       |
// |   | amplitude    | m                                   | m           | "amplitude", mm       |
// |   | elevation    | degrees                             | degrees     | "elevation", degrees  |
// |   | azimuth      | degrees                             | degrees     | "azimuth", degrees    |
// |   | upliftHeight | m                                   | m           | "uplift_height", mm   |
// |   | dwell        | two times, s                        | ms          | "dwell_time", ms      |
// |   | the rest     | custom points, path dwell           | as recorded | none: kept as held    |
// |   | triggers     | the four weave I/O operations       | given       | none: kept as held    |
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
    // The websocket's request is taken as named, as a script's call is.
    static WeaveRules forWebsocket() { return WeaveRules{false}; }
};

// The fields a websocket request names, in the record's units, and which
// they are (SetCombineMotionParametersTask::Given bits).
struct WeaveUpdate {
    v::tpl::WeldInputParams named;
    unsigned given = 0;
};

// The task that replaces the controller's whole weave record and its
// triggers with `params` and `op`, once checked; "Parameter mismatch" names
// the field at fault (the type before the plane).
Built<SetCombineMotionParametersTask> combineMotionConfig(const v::tpl::WeldInputParams& params, const WeaveOp& op,
                                                          const WeaveRules& rules);

// The same task for the record `held` with the fields `update` names laid
// over it, and the held triggers `heldOp`; checked as combineMotionConfig
// checks the record that results.
Built<SetCombineMotionParametersTask> combineMotionUpdate(const WeaveUpdate& update,
                                                          const v::tpl::WeldInputParams& held, const WeaveOp& heldOp,
                                                          const WeaveRules& rules);

}  // namespace rc::control
