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
// Every channel's record also has to be one the arm can follow (see
// WeaveLimits): a weave of 200 mm at 2.5 Hz once moved the joints at three
// times their speed limit, and one of 1e308 Hz overflowed the weave's
// schedule.
//
// Threading: any thread; nothing is held. WeaveLimits::ofArm reads the robot
// model's limits, each a word written by the arm cycle.
#include <cstdint>
#include <limits>

#include "control/task/OperationResult.h"
#include "control/task/option/CombineMotionTasks.h"

namespace rc::control {

// The custom track's points have no argument of their own on every channel:
// a script gives them in its argument 10 or 11 and names the one it read.
enum WeaveArgument : int {
    kWeaveType = 1,
    kWeavePlane = 2,
    kWeaveFrequency = 3,
    kWeaveAmplitude = 4,
    kWeaveElevation = 5,
    kWeaveAzimuth = 6,
    kWeaveUplift = 7,
    kWeaveTrack = 10
};

// What the arm can do at its tool, which the weave's own stroke must stay
// within: the tool's speed and acceleration limits the safety monitor holds
// (RobotModel::tcpSpeedLimit, m/s, and tcpAccLimit, m/s^2). The stroke of a
// pattern of amplitude A at frequency f is taken as its fundamental, a sine:
// at most 2 pi f A fast and (2 pi f)^2 A accelerated (the triangle's stroke
// is slower, 4 f A); the travel along the seam comes on top and is the
// move's own. A custom track (type 6) draws its points instead of the
// record's amplitude: its amplitude is the farthest its points reach from
// the seam, and as it runs its whole length once a period, its stroke is
// also at least its length times f fast. Each period starts over at the
// seam, so a track whose last point ends a gap g from its start steps back
// by g within one set-point of the arm cycle T: g / T fast and g / T^2
// accelerated, held to the same limits (2.5 m/s and 50 m/s^2 at 4 ms
// allow 0.8 mm; a track that returns to its start has no such step).
// Frequencies above the weave path's ceiling (WeldBase::kMaxFrequency) and
// values that are no number never weave. What the joints must do for the
// stroke depends on the posture: it is held at every set-point the weave
// draws, which ends the move where a joint would pass its limit
// (motion/WeaveJointCheck).
struct WeaveLimits {
    double toolSpeed = std::numeric_limits<double>::infinity();         // m/s
    double toolAcceleration = std::numeric_limits<double>::infinity();  // m/s^2

    // The robot model's; unbounded (only the frequency ceiling holds) until
    // a model with positive limits is loaded.
    static WeaveLimits ofArm();
};

// Why `params` is beyond `limits`, naming the argument at fault: the
// frequency (outside 0 to the ceiling, or no number), the amplitude (no
// number, or its stroke past the tool's speed or acceleration at that
// frequency), or the elevation, azimuth or uplift height (no number); for a custom track the track, in place of the amplitude. A
// record that does not weave (type 0) is not looked at.
OperationRefusal weaveBeyondArm(const v::tpl::WeldInputParams& params, const WeaveLimits& limits);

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
// triggers with `params` and `op`, once checked: a type or plane the rules
// refuse is named (the type before the plane) with its value and range, as
// the service, the only channel that checks them, calls them ("type 9 is
// outside 0 to 7", "ref_plane -1 is below 0"); weaveBeyondArm against the
// arm's limits gives its own reason on every channel.
Built<SetCombineMotionParametersTask> combineMotionConfig(const v::tpl::WeldInputParams& params, const WeaveOp& op,
                                                          const WeaveRules& rules);

// The same task for the record `held` with the fields `update` names laid
// over it, and the held triggers `heldOp`; checked as combineMotionConfig
// checks the record that results.
Built<SetCombineMotionParametersTask> combineMotionUpdate(const WeaveUpdate& update,
                                                          const v::tpl::WeldInputParams& held, const WeaveOp& heldOp,
                                                          const WeaveRules& rules);

}  // namespace rc::control
