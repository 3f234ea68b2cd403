// Trigger operations along a path: outputs set at a time or distance after
// the start of a move, before (or into the blend after) its end, at its way
// points, during a pause, and once per weave cycle. Runs every 4 ms on the
// set-point the arm cycle has just taken, so that outputs switch with the
// motion the drives receive.
//
// Arm cycle thread: no allocation, no lock, no logging. The operation sets
// are copied into the controller's own records (OpCopyList), whose texts
// have their room from the start; the ring's cells keep theirs.
#include <cmath>
#include <cstdint>

#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/filesystem/RobotEventManagement.h"
#include "control/model/DataBlock.h"
#include "control/motion/MoveControl6New.h"
#include "control/motion/MoveControl6NewParseSteps.h"
#include "control/motion/TriggerOutput.h"
#include "mbl/Lengths.h"

namespace rc::control {

namespace {

using Steps = MoveControl6NewParseSteps;

enum OpType : std::int32_t {
    kOpNone = 0,
    kOpByTime = 1,
    kOpByDistance = 2,
    kOpAtWayPoint = 3,
};

// Task state commands that suspend a move.
constexpr int32_t kCommandPause = 2;
constexpr int32_t kCommandStop = 4;
constexpr int32_t kCommandAbort = 5;
// A falling passed time below this marks the start of a new segment (s).
constexpr double kSegmentStartWindow = 0.016;
constexpr double kEps = 1e-6;
constexpr double kMsPerS = 1000.0;
using v::mbl::m2mm;
// Outputs 9 to 16 may carry a configured function on these controllers.
constexpr int kConfiguredIoControllerA = 1;
constexpr int kConfiguredIoControllerB = 2;
constexpr std::uint32_t kFirstConfigurableIo = 9;
constexpr std::uint32_t kLastConfigurableIo = 16;
// The weave operations may only address the first 16 general outputs.
constexpr std::uint32_t kFirstInvalidWeaveIo = 17;
constexpr std::uint32_t kOpErrorNumber = 2;

void clearOp(SingleOp& op) {
    op.type = kOpNone;
    op.io = 0;
    op.value = 0.0;
    op.time = 0.0;
    op.dist = 0.0;
    op.event.clear();  // keeps the text's storage
}

bool suspended(int32_t command) {
    return command == kCommandPause || command == kCommandStop || command == kCommandAbort;
}

bool running(int32_t execState) {
    return execState == MoveControlNew::kExecRunning || execState == MoveControlNew::kExecNextAccepted;
}

// At or after the end of the move: time or distance not positive.
bool dueAtEnd(const SingleOp& op) {
    return (op.type == kOpByTime && op.time / kMsPerS < kEps) || (op.type == kOpByDistance && op.dist < kEps);
}

// Into the blend: a negative time or distance.
bool intoBlend(const SingleOp& op) {
    return (op.type == kOpByTime && op.time / kMsPerS < -kEps) || (op.type == kOpByDistance && op.dist < -kEps);
}

bool configuredIo(std::uint32_t io) {
    const int controller = GlobalValue::s_controller_type;
    if (controller != kConfiguredIoControllerA && controller != kConfiguredIoControllerB) return false;
    if (io < kFirstConfigurableIo || io > kLastConfigurableIo) return false;
    return GlobalValue::s_io_out_config[io - kFirstConfigurableIo] != 0;
}

// Writes the operation's output, or raises its custom event instead (the
// event registry queues it without a lock or an allocation).
void fire(const SingleOp& op) {
    if (!op.event.empty()) {
        RobotEventManagement::getInstance()->pushCustomEvent(op.event);
        return;
    }
    TriggerOutput::write(op.io, op.value, true);
}

int raiseOpError(int title, int detail) {
    const RCError error(0, Steps::kMoveCategory, kOpErrorNumber, Steps::opErrorText(title),
                        Steps::opErrorText(detail), RCError::PAUSE, true, false, "", 0, true);
    return static_cast<int>(error.code);
}

// Takes the next operation set with the per-way-point list of the move
// parsed last. The parser may be editing the list: then the set is taken one
// call later instead of waiting.
void takeNextOp(MoveControl6New& c) {
    if (c.op_list_busy.exchange(true, std::memory_order_acquire)) {
        c.op_take_pending = true;
        return;
    }
    c.op_take_pending = false;
    if (c.op_queue.dequeue_with([&c](const Op& cell) { OpCopyList::copy(cell, c.cur_op); })) {
        c.op_list2.assign(c.op_list);
        c.point_op_index = 1;
    }
    c.op_list_busy.store(false, std::memory_order_release);
}

}  // namespace

int MoveControl6New::executeOp(const PlanResult& point) {
    // 1. Edges of the set-point.
    if (segment_start_trigger(point.passed_time) == EdgeTrigger<double>::kFall &&
        point.passed_time < kSegmentStartWindow)
        segment_started = true;
    const bool blendStarted = blend_start_trigger(point.blend_stage) == EdgeTrigger<int>::kRise;
    const bool blendEnded = blend_end_trigger(point.blend_stage) == EdgeTrigger<int>::kFall;

    // 2. The next move's operations.
    SingleOp& start = cur_op.start_op;
    SingleOp& finish = cur_op.finish_op;
    if (op_take_pending) takeNextOp(*this);
    if (point.exec_state == kExecIdle) {
        if (dueAtEnd(finish)) fire(finish);
        clearOp(finish);
        (void)blend_end_trigger(0);
        takeNextOp(*this);
    } else if (running(point.exec_state)) {
        if (point.blend_cancel) {
            if (segment_started) {
                if (intoBlend(finish)) fire(finish);
                clearOp(finish);
                takeNextOp(*this);
            }
        } else if (blendEnded && point.blend_stage == 0) {
            if (intoBlend(finish)) {
                fire(finish);
                clearOp(finish);
            }
            takeNextOp(*this);
        }
    }

    // 3. Outputs that carry a configured function are not for operations.
    if (configuredIo(start.io)) {
        clearOp(start);
        return raiseOpError(Steps::kMoveOpError, Steps::kLinkedToConfigIo);
    }
    if (configuredIo(finish.io)) {
        clearOp(finish);
        return raiseOpError(Steps::kMoveOpError, Steps::kLinkedToConfigIo);
    }

    // 4. and 5. Start, finish and way-point operations; pause operations.
    if (!suspended(point.task_state_command)) {
        pause_elapsed = 0.0;
        if (running(point.exec_state)) {
            if ((start.type == kOpByTime && start.time <= point.passed_time * kMsPerS) ||
                (start.type == kOpByDistance && start.dist * m2mm <= point.passed_length)) {
                fire(start);
                clearOp(start);
            }
            const bool blending = point.blend_stage == 1;
            bool finishDue = false;
            if (finish.type == kOpByTime) {
                const double t = finish.time / kMsPerS;
                if (t >= -kEps) {
                    finishDue = point.remain_time - t < kEps || (blending && blendStarted);
                } else {
                    finishDue = !point.blend_cancel && blending && point.passed_time * kMsPerS >= std::fabs(finish.time);
                }
            } else if (finish.type == kOpByDistance) {
                const double d = finish.dist;
                if (d >= -kEps) {
                    finishDue = point.remain_length / m2mm - d < kEps || (blending && blendStarted);
                } else {
                    finishDue = !point.blend_cancel && blending && point.passed_length >= std::fabs(d) * m2mm;
                }
            }
            if (finishDue) {
                fire(finish);
                clearOp(finish);
            }
            const int32_t reached = point.interp_point_index;
            if (reached > 0 && point_op_index <= reached) {
                for (int32_t k = point_op_index; k <= reached; ++k) {
                    if (k < 1 || static_cast<std::size_t>(k) > op_list2.size()) continue;
                    SingleOp& atPoint = op_list2[static_cast<std::size_t>(k - 1)].start_op;
                    if (atPoint.type == kOpAtWayPoint) {
                        fire(atPoint);
                        clearOp(atPoint);
                    }
                }
                point_op_index = reached;
            }
        } else if (point.exec_state == kExecFinished) {
            // The move ended before its operations were due.
            if ((start.type == kOpByTime && point.passed_time * kMsPerS < start.time) ||
                (start.type == kOpByDistance && point.passed_length / m2mm < start.dist))
                fire(start);
            if (dueAtEnd(finish)) fire(finish);
            if (!op_list2.empty() && op_list2.back().start_op.type == kOpAtWayPoint) fire(op_list2.back().start_op);
            clearOp(start);
            clearOp(finish);
            op_list2.clear();
        }
    } else {
        SingleOp& pause = cur_op.pause_op;
        if (pause.type == kOpByTime &&
            pause_op_trigger(pause.time <= pause_elapsed * kMsPerS) == EdgeTrigger<bool>::kRise)
            fire(pause);
        pause_elapsed += fast_cycle;
        if (point.task_state_command != kCommandPause) {
            // Moves planned ahead but never executed fire nothing.
            while (op_queue.dequeue_with([](const Op&) {})) {
            }
        }
    }

    // 6.
    segment_started = false;

    // 7. The weave operations, checked every call.
    for (SingleOp& op : combine_ops) {
        if (op.io >= kFirstInvalidWeaveIo) {
            clearOp(op);
            return raiseOpError(Steps::kWeaveOpError, Steps::kInvalidTargetIo);
        }
    }
    for (SingleOp& op : combine_ops) {
        if (op.type == kOpByDistance) {
            clearOp(op);
            return raiseOpError(Steps::kWeaveOpError, Steps::kInvalidTrigType);
        }
    }
    for (SingleOp& op : combine_ops) {
        if (configuredIo(op.io)) {
            clearOp(op);
            return raiseOpError(Steps::kWeaveOpError, Steps::kLinkedToConfigIo);
        }
    }

    // 8. Once per weave cycle: the cycle restarts when its time falls.
    if (!suspended(point.task_state_command) && running(point.exec_state)) {
        static constexpr int kWeavePairs[kCombineOps][2] = {{0, 0}, {2, 1}, {1, 2}, {3, 3}};
        for (const auto& pair : kWeavePairs) {
            SingleOp& op = combine_ops[pair[0]];
            const bool restarted =
                weave_op_triggers[pair[0]](point.weave_times[pair[1]]) == EdgeTrigger<double>::kFall;
            if (op.type == kOpByTime && restarted) fire(op);
        }
    }
    return 0;
}

}  // namespace rc::control
