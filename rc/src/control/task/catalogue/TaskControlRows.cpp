#include "control/task/catalogue/FamilyRows.h"

#include "control/task/TaskControlTask.h"

namespace rc::control {

namespace {

using H = TaskHandler;

constexpr TaskRow kTaskControlRows[] = {
    madeRow<StopTask>("stop", "StopTask", H::kTaskControl),
    madeRow<PauseTask>("pause", "PauseTask", H::kTaskControl),
    madeRow<ResumeTask>("resume", "ResumeTask", H::kTaskControl),
    madeRow<SomeOneStopTask>("someOneStop", "SomeOneStopTask", H::kTaskControl),
    madeRow<JogStopTask>("jogStop", "JogStopTask", H::kTaskControl),
    madeRow<StopManualMoveTask>("stopManualMove", "StopManualMoveTask", H::kTaskControl),
    madeRow<SomeOneAbortTask>("someOneAbort", "SomeOneAbortTask", H::kTaskControl),
};

}  // namespace

TaskRows taskControlRows() { return rowsOf(kTaskControlRows); }

}  // namespace rc::control
