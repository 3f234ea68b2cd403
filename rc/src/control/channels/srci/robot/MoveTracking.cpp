/*
 * Translates the head task's state number into the table entry the PLC polls, the command flags
 * and a step for the caller. The order matters: motion flags first, then the state switch, then
 * the standing flag, and last the removal of an ended head, which overrides what was set before
 * it. Nothing is kept between calls, so the caller must carry entry and flags from one cycle to
 * the next.
 */
#include "control/channels/srci/robot/MoveTracking.h"

namespace srci::robot {
namespace {

using api::MoveCommandState;
using api::MotionErrorCode;

// Task states as the dispatcher and the motion side set them.
constexpr int kNotRun = 0;
constexpr int kRunning = 1;
constexpr int kPaused = 2;
constexpr int kFinished = 4;
constexpr int kBlendWindow = 5;
constexpr int kFailed = 6;
constexpr int kIllegal = 7;
constexpr int kMismatch = 8;
constexpr int kAborted = 9;

void setError(api::MoveCommandStateResult& e, MotionErrorCode code, const std::string& text) {
    e.state = MoveCommandState::Error;
    e.errorCode = static_cast<std::uint16_t>(code);
    e.errorText = text;
}

bool saysUnreachable(const std::string& text) {
    return text.find("0x00030002") != std::string::npos || text.find("0x00030001") != std::string::npos;
}

// A head that has not run yet: start it, report it refused, or wait.
void notYetRun(const HeadView& h, api::MoveCommandStateResult& e, int& flags, HeadStep& step) {
    if (e.state != MoveCommandState::Buffered) {
        // Interrupted or failed before it ever ran.
        if (static_cast<int>(e.state) > static_cast<int>(MoveCommandState::Buffered))
            setError(e, MotionErrorCode::MotionError, h.taskError);
        return;
    }
    // Handed over but still reading 0: wait, since a second submit would hand the same task over
    // again.
    if (h.started) return;
    if (!h.refusal.empty()) {
        // Reported once with its reason, then out of the way of the moves
        // behind it.
        setError(e, MotionErrorCode::TargetNotReachable, h.refusal);
        step.remove = true;
        return;
    }
    if (!h.mayStart) return;
    step.submit = true;
    // The previous head's ended flag goes as the new move starts: flags 8 become 1, then 2 once
    // motion is seen.
    flags = (flags | CmdFlag::kSubmitted) & ~CmdFlag::kHeadEnded;
}

void endedInError(const HeadView& h, api::MoveCommandStateResult& e, HeadStep& step) {
    const std::string& text = endedErrorText(h.lastError, h.taskError);
    setError(e, saysUnreachable(text) ? MotionErrorCode::TargetNotReachable : MotionErrorCode::MotionError, text);
    step.seen = MotionSeen::Failed;
}

}  // namespace

HeadStep trackHead(const HeadView& h, api::MoveCommandStateResult& e, int& flags) {
    HeadStep step;
    if (h.inMotion) flags = (flags & ~(CmdFlag::kSubmitted | CmdFlag::kStanding)) | CmdFlag::kMoving;
    switch (h.taskState) {
        case kNotRun:
            notYetRun(h, e, flags, step);
            break;
        case kRunning:
            e.state = MoveCommandState::Active;
            step.seen = MotionSeen::Ran;
            break;
        case kPaused:
            e.state = MoveCommandState::Interrupted;
            if (h.collision) {
                e.errorText = "Robot collision detected";
                e.errorCode = static_cast<std::uint16_t>(MotionErrorCode::CollisionDetected);
            }
            break;
        case kFinished:
            e.state = MoveCommandState::Done;
            break;
        case kBlendWindow:
            // Done does not take the head off the queue; that waits for `ended`.
            e.state = MoveCommandState::Done;
            step.blendWindow = true;
            break;
        case kFailed:
        case kIllegal:
        case kMismatch:
            endedInError(h, e, step);
            break;
        case kAborted:
            e.state = MoveCommandState::Aborted;
            break;
        default:
            break;
    }
    // A submitted move that has not been seen moving does not count as standing, as only motion
    // clears kSubmitted here. After motion, flags 2 become 4 when the robot stops.
    if (!h.inMotion && h.taskState > kNotRun && (flags & CmdFlag::kSubmitted) == 0)
        flags = (flags & ~CmdFlag::kMoving) | CmdFlag::kStanding;
    // A refused head already has its error and removal, which this block must not overwrite.
    if (h.ended && !step.remove) {
        if (h.taskState == kNotRun) setError(e, MotionErrorCode::MotionError, h.newestError);
        step.remove = true;
        flags = (flags & ~CmdFlag::kStanding) | CmdFlag::kHeadEnded;
    }
    return step;
}

}  // namespace srci::robot
