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
// The fault names the first unusable value's kind, in the order the record
// is read (targets and frames first), so that the refusal can carry the
// parameter error of that value.
//
// Threading: functions of the record and the rated payload (one atomic
// value); no lock, no allocation.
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

MoveNumberFault moveNumberFault(const MoveData& data);
MoveNumberFault moveNumberFault(const MoveSJointTask& task);
MoveNumberFault moveNumberFault(const MoveSpiralTask& task);
MoveNumberFault moveNumberFault(const MoveSpeedTask& task);
MoveNumberFault moveNumberFault(const MoveJogTask& task);
MoveNumberFault moveNumberFault(const MoveJogEAxisTask& task);

template <class T>
bool moveNumbersUsable(const T& record) {
    return moveNumberFault(record) == MoveNumberFault::kNone;
}

}  // namespace rc::control
