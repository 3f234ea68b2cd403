#include "control/info/FieldBusCommands.h"

#include <spdlog/spdlog.h>

#include <cmath>

#include "control/base/GlobalValue.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/Globalization.h"
#include "control/filesystem/ProjectSetting.h"
#include "control/model/RobotModel.h"
#include "control/task/TaskControlTask.h"
#include "control/task/io/SetIOTask.h"
#include "control/task/io/SetToolDOTask.h"

namespace rc::control::fieldbus {

std::shared_ptr<Task> connectionLossTask(int bus) {
    const std::shared_ptr<ProjectSetting> setting = FileSystem::getInstance()->getProjectSetting();
    const int reaction = setting ? setting->getDisconnectedTrigger(bus) : 0;
    if (reaction == kReactionPause) {
        GlobalValue::s_ss2_pause = false;
        return std::make_shared<PauseTask>();
    }
    if (reaction == kReactionStop) return std::make_shared<StopTask>();
    return nullptr;
}

OutputCommandBits::OutputCommandBits() {
    for (EdgeTrigger<bool>& t : output_bits_) t.mode = EdgeTrigger<bool>::kBoth;
    for (EdgeTrigger<bool>& t : tool_bits_) t.mode = EdgeTrigger<bool>::kBoth;
}

void OutputCommandBits::reset() {
    for (EdgeTrigger<bool>& t : output_bits_) (void)t(false);
    for (EdgeTrigger<bool>& t : tool_bits_) (void)t(false);
}

std::shared_ptr<Task> OutputCommandBits::outputTask(int num, bool value) {
    auto task = std::make_shared<SetIOTask>();
    task->type = SetIOTask::kStandardOutput;
    task->num = static_cast<std::uint8_t>(num);
    task->value = value;
    task->log = false;
    return task;
}

std::shared_ptr<Task> OutputCommandBits::toolOutputTask(int num, bool value) {
    auto task = std::make_shared<SetToolDOTask>();
    task->num = static_cast<std::uint8_t>(num);
    task->value = value;
    task->log = false;
    return task;
}

bool SpeedCommand::apply(float value, const char* message) {
    // NaN fails both bounds.
    if (!(value >= kSpeedMin && value <= kSpeedMax)) return false;
    if (!(std::fabs(value - last_) > kSpeedDeadband)) return false;
    RobotModel* model = GlobalValue::s_robot_model.load();
    if (model == nullptr) return false;
    last_ = value;
    relaxedStore(model->globalSpeed, static_cast<double>(value));
    if (auto logger = spdlog::get("global_logger")) logger->info("{}{}", Globalization::T(message), value);
    return true;
}

}  // namespace rc::control::fieldbus
