/*
 * Checks one tracking step for the move at the head of the queue. Each row gives trackHead a
 * HeadView of the task, the move's table entry and the command flags; the function updates entry
 * and flags in place and returns what the caller is to do next. The rows follow a move from
 * waiting through submission and motion to its end, and then through the ways it can fail. They
 * also fix which of several error texts is reported and which code goes with it.
 */
#include <gtest/gtest.h>

#include "control/channels/srci/robot/MoveTracking.h"

namespace {

using srci::api::MoveCommandState;
using srci::api::MoveCommandStateResult;
using srci::robot::HeadView;
using srci::robot::MotionSeen;
namespace F = srci::robot::CmdFlag;

// Task states of the dispatcher: 0 not run, 1 running, 2 paused, 4 finished,
// 5 in its blend window, 6 error, 7 refused, 9 aborted.
struct HeadCase {
    // Doubles as the failure message of its row.
    const char* name;
    HeadView view;
    MoveCommandState before;
    // Bits from CmdFlag. trackHead reads and rewrites them, so the expected value depends on this
    // start: a refused move that was submitted ends with kSubmitted and kHeadEnded together.
    int flagsBefore;
    MoveCommandState after;
    // 0x6C01 for a collision, 0x6C02 for a motion error, 0x6C03 for an unreachable target; 0 in
    // the rows without an error.
    std::uint16_t errorCode;
    const char* errorText;
    int flagsAfter;
    // True only in the first row: the robot may start, the task has neither started nor been
    // refused. That step also trades kHeadEnded for kSubmitted.
    bool submit;
    // Not the same as being done: a move in its blend window is already Done but stays at the
    // head, because its task has not ended.
    bool remove;
    bool blendWindow;
    // Ran comes from task state 1, Failed from 6, 7 and 8. A target refused before submission, or
    // a task that ended in state 0, gives None even though the entry becomes an Error.
    MotionSeen seen;
};

// Sets the task state alone; a row that needs more than that adds it through with().
HeadView view(int st) {
    HeadView v;
    v.taskState = st;
    return v;
}
// Leaves the task state at its default, so these rows describe a move that has not been run.
HeadView startable() {
    HeadView v;
    v.mayStart = true;
    return v;
}
// Takes the view by value and returns the edited copy. The edit is a plain function pointer, so
// the lambdas in the table must not capture anything.
HeadView with(HeadView v, void (*edit)(HeadView&)) {
    edit(v);
    return v;
}

// A state change and a flag change need not fall together. With task state 1 and no motion yet,
// the entry turns Active while the flags stay at kSubmitted; only inMotion brings kMoving. A
// collision pause swaps kMoving for kStanding.
TEST(SrciMoveTrackingTest, HeadTaskStatesMapOntoTheMoveTableAndTheCommandFlags) {
    const HeadCase cases[] = {
        {"a buffered move starts once the robot may move", startable(), MoveCommandState::Buffered, F::kHeadEnded,
         MoveCommandState::Buffered, 0, "", F::kSubmitted, true, false, false, MotionSeen::None},
        {"a buffered move waits while the robot may not move", view(0), MoveCommandState::Buffered, F::kHeadEnded,
         MoveCommandState::Buffered, 0, "", F::kHeadEnded, false, false, false, MotionSeen::None},
        {"a submitted move is not submitted again", with(startable(), [](HeadView& v) { v.started = true; }),
         MoveCommandState::Buffered, F::kSubmitted, MoveCommandState::Buffered, 0, "", F::kSubmitted, false, false,
         false, MotionSeen::None},
        {"an unsolvable target is reported once, with its reason, and removed",
         with(startable(), [](HeadView& v) { v.refusal = "Parameter mismatch"; }), MoveCommandState::Buffered, 0,
         MoveCommandState::Error, 0x6C03, "Parameter mismatch", 0, false, true, false, MotionSeen::None},
        {"a move interrupted before it ran becomes a motion error",
         with(view(0), [](HeadView& v) { v.taskError = "held"; }), MoveCommandState::Interrupted, 0,
         MoveCommandState::Error, 0x6C02, "held", 0, false, false, false, MotionSeen::None},
        {"a running move is active and the robot moving",
         with(view(1), [](HeadView& v) { v.inMotion = true; v.started = true; }), MoveCommandState::Buffered,
         F::kSubmitted, MoveCommandState::Active, 0, "", F::kMoving, false, false, false, MotionSeen::Ran},
        {"just after submission the standing flag waits for motion", with(view(1), [](HeadView& v) { v.started = true; }),
         MoveCommandState::Buffered, F::kSubmitted, MoveCommandState::Active, 0, "", F::kSubmitted, false, false, false,
         MotionSeen::Ran},
        {"a move paused by a collision says so", with(view(2), [](HeadView& v) { v.collision = true; }),
         MoveCommandState::Active, F::kMoving, MoveCommandState::Interrupted, 0x6C01, "Robot collision detected",
         F::kStanding, false, false, false, MotionSeen::None},
        {"a finished move is done and ends the head", with(view(4), [](HeadView& v) { v.ended = true; }),
         MoveCommandState::Active, F::kMoving, MoveCommandState::Done, 0, "", F::kHeadEnded, false, true, false,
         MotionSeen::None},
        {"a move in its blend window is done and lets the next start",
         with(view(5), [](HeadView& v) { v.inMotion = true; }), MoveCommandState::Active, F::kMoving,
         MoveCommandState::Done, 0, "", F::kMoving, false, false, true, MotionSeen::None},
        {"an error naming no solution is an unreachable target",
         with(view(6), [](HeadView& v) { v.ended = true; v.lastError = "[0x00030002]Move:no solution"; }),
         MoveCommandState::Active, F::kMoving, MoveCommandState::Error, 0x6C03, "[0x00030002]Move:no solution",
         F::kHeadEnded, false, true, false, MotionSeen::Failed},
        {"an error naming the target type is an unreachable target",
         with(view(8), [](HeadView& v) { v.ended = true; v.lastError = "[0x00030001]Move:target"; }),
         MoveCommandState::Active, 0, MoveCommandState::Error, 0x6C03, "[0x00030001]Move:target", F::kHeadEnded, false,
         true, false, MotionSeen::Failed},
        {"any other error is a motion error",
         with(view(6), [](HeadView& v) { v.ended = true; v.lastError = "[0x00A10003]Safety:stop"; }),
         MoveCommandState::Active, F::kMoving, MoveCommandState::Error, 0x6C02, "[0x00A10003]Safety:stop",
         F::kHeadEnded, false, true, false, MotionSeen::Failed},
        {"a move the dispatcher refused is a motion error",
         with(view(7), [](HeadView& v) { v.ended = true; v.started = true; }), MoveCommandState::Buffered,
         F::kSubmitted, MoveCommandState::Error, 0x6C02, "", F::kSubmitted | F::kHeadEnded, false, true, false,
         MotionSeen::Failed},
        {"a refused move without a forwarded error carries the refusal's reason",
         with(view(7), [](HeadView& v) { v.ended = true; v.started = true; v.taskError = "Robot is not enabled"; }),
         MoveCommandState::Buffered, F::kSubmitted, MoveCommandState::Error, 0x6C02, "Robot is not enabled",
         F::kSubmitted | F::kHeadEnded, false, true, false, MotionSeen::Failed},
        {"a forwarded error comes before the task's own text",
         with(view(8),
              [](HeadView& v) {
                  // Two texts compete here, and lastError wins over taskError. The reported code
                  // agrees with the winner, as 0x00030001 stands for an unreachable target.
                  // newestError is used in the row where the task ended without running and has
                  // neither.
                  v.ended = true;
                  v.taskError = "Parameter mismatch";
                  v.lastError = "[0x00030001]Move:target";
              }),
         MoveCommandState::Active, 0, MoveCommandState::Error, 0x6C03, "[0x00030001]Move:target", F::kHeadEnded,
         false, true, false, MotionSeen::Failed},
        {"a task text naming no solution is an unreachable target",
         with(view(6), [](HeadView& v) { v.ended = true; v.taskError = "[0x00030002]Move:no solution"; }),
         MoveCommandState::Active, F::kMoving, MoveCommandState::Error, 0x6C03, "[0x00030002]Move:no solution",
         F::kHeadEnded, false, true, false, MotionSeen::Failed},
        {"an aborted move is aborted", with(view(9), [](HeadView& v) { v.ended = true; }), MoveCommandState::Active,
         F::kMoving, MoveCommandState::Aborted, 0, "", F::kHeadEnded, false, true, false, MotionSeen::None},
        {"a move that ended without running carries the newest error",
         with(view(0), [](HeadView& v) { v.ended = true; v.started = true; v.newestError = "[0x00C10001]Task:bad"; }),
         MoveCommandState::Buffered, F::kSubmitted, MoveCommandState::Error, 0x6C02, "[0x00C10001]Task:bad",
         F::kSubmitted | F::kHeadEnded, false, true, false, MotionSeen::None},
    };
    for (const HeadCase& c : cases) {
        // A new entry for every row, so an error text or code from an earlier row cannot carry
        // over.
        MoveCommandStateResult entry;
        entry.valid = 1;
        entry.state = c.before;
        // A copy, because trackHead changes the flags in place and the row's own value has to stay
        // constant.
        int flags = c.flagsBefore;
        const srci::robot::HeadStep step = srci::robot::trackHead(c.view, entry, flags);
        EXPECT_EQ(entry.state, c.after) << c.name;
        EXPECT_EQ(entry.errorCode, c.errorCode) << c.name;
        EXPECT_EQ(entry.errorText, c.errorText) << c.name;
        // Compares the whole mask, so a flag left standing by mistake fails the row just as a
        // missing one does.
        EXPECT_EQ(flags, c.flagsAfter) << c.name;
        EXPECT_EQ(step.submit, c.submit) << c.name;
        EXPECT_EQ(step.remove, c.remove) << c.name;
        EXPECT_EQ(step.blendWindow, c.blendWindow) << c.name;
        EXPECT_EQ(step.seen, c.seen) << c.name;
    }
}

}  // namespace
