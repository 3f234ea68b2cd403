#include "control/task/param/TrajectoryTuningTasks.h"

#include <atomic>
#include <cstdio>

#include "control/base/GlobalValue.h"
#include "control/model/RobotModel.h"
#include "control/task/TaskLog.h"
#include "control/task/TaskRefusal.h"
#include "control/task/motion/MoveRequest.h"

namespace rc::control {

std::atomic<TrajectorySpeedTarget*> TrajectorySpeedLinks::s_target{nullptr};

namespace {

constexpr std::size_t kDescribeSize = 96;

std::atomic<bool> g_said_no_model{false};

RobotModel* model() {
    RobotModel* m = GlobalValue::s_robot_model.load(std::memory_order_acquire);
    if (m == nullptr) tasklog::notAvailableOnce(g_said_no_model, "RobotModel (trajectory tuning)");
    return m;
}

}  // namespace

std::string SetBlendAheadTask::getDescribe() {
    char text[kDescribeSize];
    std::snprintf(text, sizeof text, "SetBlendAheadTask:blend_ahead:%fahead_num:%d", blend_ahead,
                  static_cast<int>(ahead_num));
    return text;
}

void SetBlendAheadTask::run(void*) {
    if (RobotModel* m = model()) {
        m->motionPara.blend_ahead = blend_ahead / kPercent;
        m->motionPara.blend_ahead_mode = blend_ahead < kCountModeFromPercent ? 0 : 1;
        m->motionPara.blend_ahead_move_task_num = ahead_num;
    }
    setToEnd(Task::Finished);
}

std::string ChangeTrajVeloTask::getDescribe() {
    char text[kDescribeSize];
    std::snprintf(text, sizeof text, "ChangeTrajVeloTask:speed:%f", speed);
    return text;
}

void ChangeTrajVeloTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    double read = 0.0;
    readRequestObject(text, [&](const MoveRequest& req) { read = req.number("speed"); });
    applyRequestHeader(header);
    speed = read;
}

void ChangeTrajVeloTask::run(void*) {
    TrajectorySpeedTarget* planner = TrajectorySpeedLinks::target();
    // NaN fails both comparisons and is refused with the out-of-range speeds.
    // A refusal says why: the page shows the reply's error text.
    if (!(speed > kSpeedAbove && speed < kSpeedBelow)) {
        setErrorCode("speed outside 0.00001 to 5 m/s (both excluded)");
        setToEnd(Task::Error);
        return;
    }
    if (planner == nullptr) {
        setErrorCode("Motion command controller not available");
        setToEnd(Task::Error);
        return;
    }
    planner->changeTrajVelo(speed);
    setToEnd(Task::Finished);
}

std::string SetPostureVeloFactorTask::getDescribe() {
    char text[kDescribeSize];
    std::snprintf(text, sizeof text, "SetPostureVeloFactorTask:factor:%f", factor);
    return text;
}

void SetPostureVeloFactorTask::run(void*) {
    // NaN fails both comparisons and is refused with the out-of-range values.
    // Only robot programs make this task, and the program that waits for it
    // stops: the refusal's record tells its user why.
    if (!(factor >= kMinFactor && factor < kFactorBelow)) {
        TaskRefusal::refuse(*this, "factor outside 0.001 to 100 (100 excluded)");
        setToEnd(Task::Error);
        return;
    }
    if (RobotModel* m = model()) m->motionPara.posture_velo_factor2 = factor;
    setToEnd(Task::Finished);
}

}  // namespace rc::control
