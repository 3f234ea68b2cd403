#pragma once
// One "not available yet" line per planning step that this program does not
// have yet, once for the whole process. Internal to the planner's sources.
// Safe from any thread; the line is written at most once per step.
namespace v {
namespace rtl {

enum MissingStep : int {
    MISSING_CHECKPOINTS = 0,
    MISSING_SHAPERS,
    MISSING_PATH_COMPENSATION,
    MISSING_BLEND_STAGES,
    MISSING_NEXT_TARGET,
    MISSING_BLEND_RECOVERY,
    MISSING_MOTION_LAW_UPDATE,
    MISSING_SINGULARITY,
    MISSING_WEAVING,
    MISSING_PATH_SHAPER,
    MISSING_SPEED_PREDICTION,
    MISSING_PROTECTIVE_SCALE,
    MISSING_TIME_OPTIMAL,
    MISSING_BLEND_TIME_CHECK,
    MISSING_SPLINE_SEGMENTS,
    MISSING_VIBRATION_OPTION,
    MISSING_STEP_COUNT,
};

void noteNotAvailable(MissingStep step);

}  // namespace rtl
}  // namespace v
