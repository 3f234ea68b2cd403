#pragma once
// The controller's two fixed periods, in seconds: the arm cycle, on which the
// drives take a set-point over the bus and the 4 ms monitors and observers
// run, and the planning step, on which the planners fill the set-point ring
// and the tasks are taken. Every period, sample time and count of cycles that
// means one of them is derived from these; a period that only happens to be
// as long (a filter's own sample time, a minimum duration) keeps its own name.
//
// Doubles, because the planners, filters and observers take their sample
// times in seconds; the unit clock counts the same periods in its 1 ms ticks.

namespace v::common {

inline constexpr double kArmCycle = 0.004;  // s

// The planning step is four arm cycles: the slow cycle's tasks run on the
// unit clock's 16 ms tick, and the planners queue four set-points per step.
inline constexpr int kArmCyclesPerPlanningStep = 4;
inline constexpr double kPlanningStep = kArmCycle * kArmCyclesPerPlanningStep;  // s

}  // namespace v::common
