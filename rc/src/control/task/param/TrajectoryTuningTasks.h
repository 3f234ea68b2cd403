#pragma once
// Planning values of the moves that follow, main type 11, run by the slow
// cycle (the thread that parses moves), each in one run:
//
//   SetBlendAheadTask ("setBlendAhead", 11/60)  motionPara.blend_ahead =
//       blend_ahead / 100 (a fraction of the move), blend_ahead_mode = 1 (the
//       early blend permission by move count) below 1 percent, else 0, and
//       blend_ahead_move_task_num = ahead_num; ends Finished (4). No range
//       test: the creators check the percentage.
//   SetPostureVeloFactorTask (11/91, no name)  motionPara.posture_velo_factor2
//       = factor when 0.001 <= factor < 100 and Finished; otherwise nothing
//       changes and the task ends in Error (6), which stops a program that
//       waits for it.
//
// Neither reads a request: the script and RPC functions fill the payload.
// A blend-ahead task made by name carries 0 percent and one move.
//
// Ownership: owned through std::shared_ptr by its creator and the
// dispatcher. Threading: the payload is written before submission; run()
// writes the robot model's motion parameters on the slow cycle's thread,
// which also reads them when it plans; no allocation, no lock.
#include <cstdint>
#include <memory>
#include <string>

#include "control/task/Task.h"

namespace rc::control {

class SetBlendAheadTask : public TaskHelp<11, 60> {
public:
    // Below this percentage the early blend permission by move count is on.
    static constexpr double kCountModeBelowPercent = 1.0;
    static constexpr double kPercent = 100.0;

    // "SetBlendAheadTask:blend_ahead:%fahead_num:%d"
    std::string getDescribe() override;
    std::shared_ptr<Task> copy() override { return std::make_shared<SetBlendAheadTask>(*this); }
    void run(void* context) override;

    double blend_ahead = 0.0;      // percent of a move
    std::int32_t ahead_num = 1;    // moves the blend may look ahead
};

class SetPostureVeloFactorTask : public TaskHelp<11, 91> {
public:
    static constexpr double kMinFactor = 0.001;
    static constexpr double kFactorBelow = 100.0;
    static constexpr double kDefaultFactor = 0.25;

    // "SetPostureVeloFactorTask:factor:%f"
    std::string getDescribe() override;
    std::shared_ptr<Task> copy() override { return std::make_shared<SetPostureVeloFactorTask>(*this); }
    void run(void* context) override;

    double factor = kDefaultFactor;
};

}  // namespace rc::control
