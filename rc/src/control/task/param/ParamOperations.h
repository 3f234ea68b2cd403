#pragma once
// The planning-value operations every channel offers, checked once: the
// global speed override and the early blend of the moves that follow. A
// channel decodes its own wire form into the values below, calls the
// operation, submits the task its own way and answers a refusal in its own
// wire form.
//
// Arguments, in the controller's units:
//
// | operation      | 1                       | 2                          |
// |----------------|-------------------------|----------------------------|
// | setGlobalSpeed | percent 0-100           |                            |
// | setBlendAhead  | percent of a move 0-100 | moves ahead, see AheadMoves |
//
// Every bound is inclusive and refuses a NaN. A refusal names the argument
// by the positions above.
//
// Where the channels' rules differ by design, the difference is a named
// parameter: whether the speed keeps its fraction (SpeedFraction) and which
// move counts the blend takes (AheadMoves). The speed's range is the task's
// own check (ChangeSpeedTask::checkValid), the one a request by name meets
// at submission.
//
// Threads: any. The operations allocate only the task they build.
#include <cstdint>

#include "control/task/OperationResult.h"

namespace rc::control {

class ChangeSpeedTask;
class SetBlendAheadTask;

namespace param_text {
inline constexpr const char* kSpeedOutOfRange = "Speed out of range";
inline constexpr const char* kBlendOutOfRange = "Blend ahead out of range";
inline constexpr const char* kMovesOutOfRange = "Blend ahead move count out of range";
}  // namespace param_text

// What becomes of a speed's fraction.
enum class SpeedFraction {
    kKept,       // the percentage as given (RPC, the command port)
    kTruncated,  // truncated toward zero before the range is checked (the script rule)
};

// The move counts setBlendAhead takes.
enum class AheadMoves {
    kAny,         // any count an int32 holds: the planner reads it only in count mode (the RPC rule)
    kOneToThree,  // 1 to 3 (the script rule)
};

Built<ChangeSpeedTask> setGlobalSpeed(double percent, SpeedFraction fraction);
Built<SetBlendAheadTask> setBlendAhead(double percent, std::int64_t moves, AheadMoves rule);

}  // namespace rc::control
