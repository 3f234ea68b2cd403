#pragma once
// Planning values of the moves that follow, main type 11, run by the slow
// cycle (the thread that parses moves), each in one run:
//
//   SetBlendAheadTask ("setBlendAhead", 11/60)  motionPara.blend_ahead =
//       blend_ahead / 100 (a fraction of the move), blend_ahead_mode = 1 (the
//       early blend permission by move count) from 1 percent up, else 0 (a
//       blend of less than one percent asks for no blending ahead, so the
//       count of moves released early must not apply either), and
//       blend_ahead_move_task_num = ahead_num; ends Finished (4). No range
//       test: the creators check the percentage.
//   SetPostureVeloFactorTask (11/91, no name)  motionPara.posture_velo_factor2
//       = factor when 0.001 <= factor < 100 and Finished; otherwise nothing
//       changes and the task ends in Error (6) with the "Task refused" record
//       (TaskRefusal.h), which stops a program that waits for it.
//   ChangeTrajVeloTask ("changeTrajVelo", 11/88)  hands `speed` (m/s) to the
//       main planner, which re-plans the running path segment (and a queued
//       next one) of a linear, circular or spline path at that speed; reads
//       "req": {"speed": number} (missing: 0). A speed outside the open
//       interval (0.00001, 5) changes nothing and ends in Error (6), so the
//       caller learns the speed was not taken; so does a start-up without a
//       planner.
//
// The first two read no request: the script and RPC functions fill them.
// A blend-ahead task made by name carries 0 percent and one move.
//
// Ownership: owned through std::shared_ptr by its creator and the
// dispatcher. Threading: the payload is written before submission; run()
// writes the robot model's motion parameters on the slow cycle's thread,
// which also reads them when it plans; no allocation, no lock.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "control/task/Task.h"

namespace rc::control {

class SetBlendAheadTask : public TaskCopy<SetBlendAheadTask, TaskHelp<wireOf(TaskFamily::kParam), 60>> {
public:
    // From this percentage up the early blend permission by move count is on.
    static constexpr double kCountModeFromPercent = 1.0;
    static constexpr double kPercent = 100.0;

    // "SetBlendAheadTask:blend_ahead:%fahead_num:%d"
    std::string getDescribe() override;
    void run(void* context) override;

    double blend_ahead = 0.0;      // percent of a move
    std::int32_t ahead_num = 1;    // moves the blend may look ahead
};

// Where the path speed reaches the main planner, which lives above the task
// layer: the start-up registers one forwarder and never replaces it while
// the cycles run; the pointer is not owned here.
class TrajectorySpeedTarget {
public:
    virtual ~TrajectorySpeedTarget() = default;
    virtual void changeTrajVelo(double metresPerSecond) = 0;
};

class TrajectorySpeedLinks {
public:
    TrajectorySpeedLinks() = delete;

    static void setTarget(TrajectorySpeedTarget* target) { s_target.store(target, std::memory_order_release); }
    static TrajectorySpeedTarget* target() { return s_target.load(std::memory_order_acquire); }

private:
    static std::atomic<TrajectorySpeedTarget*> s_target;
};

class ChangeTrajVeloTask : public TaskCopy<ChangeTrajVeloTask, TaskHelp<wireOf(TaskFamily::kParam), 88>> {
public:
    // The open interval of speeds the planner takes, m/s.
    static constexpr double kSpeedAbove = 0.00001;
    static constexpr double kSpeedBelow = 5.0;

    // "ChangeTrajVeloTask:speed:%f"
    std::string getDescribe() override;
    void fromString(const std::string& text) override;
    void run(void* context) override;

    double speed = 0.0;  // m/s
};

class SetPostureVeloFactorTask : public TaskCopy<SetPostureVeloFactorTask, TaskHelp<wireOf(TaskFamily::kParam), 91>> {
public:
    static constexpr double kMinFactor = 0.001;
    static constexpr double kFactorBelow = 100.0;
    static constexpr double kDefaultFactor = 0.25;

    // "SetPostureVeloFactorTask:factor:%f"
    std::string getDescribe() override;
    void run(void* context) override;

    double factor = kDefaultFactor;
};

}  // namespace rc::control
