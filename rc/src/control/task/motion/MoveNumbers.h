#pragma once
// Whether the numbers a move carries can be planned with at all: every value
// must be a finite number, every length, angle, speed and acceleration must
// lie within kMaxMoveMagnitude, and the move's tool and work object within
// the physical bounds of frames and payloads (model/PhysicalBounds.h). A
// value that fails stands for no motion a robot cell can make; let through,
// it turns into an endless or NaN set-point once the planner converts it to
// millimetres and degrees (a joint target of -0.21e308 rad is -inf deg), and
// a tool 9 km long or a payload of -50 kg becomes the arm's active frame and
// load. The task's submission check and the motion controller's parse both
// use this one walk, so that no reader, JSON or binary, lets such a move
// reach the planner.
//
// The walk finds the first unusable value, in the order the record is read
// (targets and frames first): its kind, so that the motion controller's
// parse can raise the parameter error of that value, and its field and
// value, which the submission check's record names.
//
// Threading: functions of the record and the rated payload (one atomic
// value); no lock, no allocation. moveNumbersUsable raises its refusal's
// record on the calling thread.
#include "control/task/UnusableValue.h"
#include "control/task/motion/MoveData.h"

namespace rc::control {

class MoveJogTask;
class MoveJogEAxisTask;
class MoveSJointTask;
class MoveSpeedTask;
class MoveSpiralTask;

enum class MoveNumberFault {
    kNone,
    kTarget,   // a target, via point, way-point, q_near, tool or work-object value
    kSpeed,
    kAcc,
    kBlend,    // the blend radius (or blend time)
    kSetting,  // a time, interval or trigger-operation value
};

// No length (m), angle (rad), speed or acceleration of a move comes near a
// million: the largest cell is some tens of metres and a joint turns a few
// times. Below it the planners' unit conversions, squares and cubes stay
// finite and exact enough to plan with; times and trigger values are only
// required to be finite.
constexpr double kMaxMoveMagnitude = 1e6;

// The first unusable value of a record: its kind and the value itself (the
// field by the record's member: "target_pose", "tcp.mass",
// "op.finish_op.time").
struct UnusableNumber {
    MoveNumberFault fault = MoveNumberFault::kNone;
    UnusableValue at;
};

UnusableNumber unusableNumber(const MoveData& data);
UnusableNumber unusableNumber(const MoveSJointTask& task);
UnusableNumber unusableNumber(const MoveSpiralTask& task);
UnusableNumber unusableNumber(const MoveSpeedTask& task);
UnusableNumber unusableNumber(const MoveJogTask& task);
UnusableNumber unusableNumber(const MoveJogEAxisTask& task);

template <class T>
MoveNumberFault moveNumberFault(const T& record) {
    return unusableNumber(record).fault;
}

// The submission check of a move's numbers: false with the record that
// names the value (UnusableValue.h).
template <class T>
bool moveNumbersUsable(const T& record) {
    return usableOrRaised(unusableNumber(record).at);
}

}  // namespace rc::control
