#include "control/task/power/CombinedPowerTasks.h"

#include <mutex>

#include "control/task/RobotService.h"
#include "control/task/power/DisableTask.h"
#include "control/task/power/EnableTask.h"
#include "control/task/power/PowerOffTask.h"
#include "control/task/power/PowerOnTask.h"
#include "rtt/Clock.h"

namespace rc::control {
namespace {

std::mutex s_steps_mu;
CombinedPowerSteps s_steps;  // empty members: the real ones

CombinedPowerSteps steps() {
    std::lock_guard<std::mutex> lock(s_steps_mu);
    return s_steps;
}

int submitAndWait(const std::shared_ptr<Task>& task) {
    task->block.store(Task::Block);
    const CombinedPowerSteps s = steps();
    if (s.submit) return s.submit(task);
    const int answer = RobotService::call(task, Task::Internal, -1, -1);
    // A refusal answers at once with the end state; an admitted task is
    // waited for by the call.
    return task->isEnded() ? task->getTaskState() : answer;
}

void settle(std::chrono::milliseconds pause) {
    const CombinedPowerSteps s = steps();
    if (s.pause) {
        s.pause(pause);
    } else {
        RTT::os::Clock::sleepFor(pause);
    }
}

// Runs first, and second after the pause only when first finished. The
// step that failed has raised its record; its reason becomes the owner's.
Task::StateTask chain(Task& owner, const std::shared_ptr<Task>& first, std::chrono::milliseconds pause,
                      const std::shared_ptr<Task>& second) {
    const auto failed = [&owner](const Task& step) {
        owner.setErrorCode(step.getErrorCode());
        return Task::Error;
    };
    if (submitAndWait(first) != Task::Finished) return failed(*first);
    settle(pause);
    return submitAndWait(second) == Task::Finished ? Task::Finished : failed(*second);
}

}  // namespace

PowerOnAndEnableTask::PowerOnAndEnableTask(const PowerOnAndEnableTask& other)
    : TaskCopy(other), m_type(other.m_type) {}

void PowerOnAndEnableTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    const std::int32_t type = PowerOnTask::requestedType(text);
    applyRequestHeader(header);
    m_type = type;
}

std::string PowerOnAndEnableTask::getDescribe() {
    return "PowerOnAndEnableTask:{type:" + std::to_string(m_type) + "}";
}

void PowerOnAndEnableTask::setSteps(CombinedPowerSteps s) {
    std::lock_guard<std::mutex> lock(s_steps_mu);
    s_steps = std::move(s);
}

void PowerOnAndEnableTask::run(void* /*context*/) {
    auto powerOn = std::make_shared<PowerOnTask>();
    powerOn->setType(m_type);
    setToEnd(chain(*this, powerOn, kSettlePause, std::make_shared<EnableTask>()));
}

void PowerOffAndDisableTask::run(void* /*context*/) {
    setToEnd(chain(*this, std::make_shared<DisableTask>(), kSettlePause, std::make_shared<PowerOffTask>()));
}

}  // namespace rc::control
