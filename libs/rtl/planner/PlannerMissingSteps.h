#pragma once
// One "not available yet" line per planning step that this program does not
// have yet, once for the whole process. Internal to the planner's sources.
// Safe from any thread; the line is written at most once per step.
namespace v {
namespace rtl {

enum MissingStep : int {
    MISSING_CHECKPOINTS = 0,
    MISSING_STEP_COUNT,
};

void noteNotAvailable(MissingStep step);

}  // namespace rtl
}  // namespace v
