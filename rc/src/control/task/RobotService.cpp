#include "control/task/RobotService.h"

#include <atomic>
#include <cstdint>
#include <string>

#include <spdlog/spdlog.h>

#include "control/filesystem/Globalization.h"
#include "control/base/RCError.h"
#include "control/base/RaisedOnThread.h"
#include "control/model/StatusPublication.h"
#include "control/task/TaskDispatcher.h"
#include "control/task/TaskLog.h"

namespace rc {
namespace control {

std::shared_ptr<TaskDispatcher> RobotService::dispather;

void RobotService::registerTaskDispatcher(std::shared_ptr<TaskDispatcher> dispatcher) {
    std::atomic_store(&dispather, std::move(dispatcher));
}

std::shared_ptr<TaskDispatcher> RobotService::getDispatcher() { return std::atomic_load(&dispather); }

namespace {
// A task that ends before any dispatcher took it still wakes its waiters and
// gets its end callback, so that a front end always sends its reply.
void finishUnsubmitted(const std::shared_ptr<Task>& task, const std::shared_ptr<TaskDispatcher>& dispatcher) {
    task->notifyTaskEnd();
    if (dispatcher) {
        dispatcher->queueEndCallback(task);
    } else if (task->callback) {
        task->callback(task);
    }
}
// The caller of a channel that answers a peer reads next what the getters
// report: a refused or ended task returns once the status snapshot and the
// error histories show what it did or why it was refused. The cyclic
// sources (field buses, function inputs, the serial links, the SRCI path,
// the controller's own tasks) keep their pace and do not wait.
void awaitPublished(const Task& task) {
    switch (task.source.load()) {
        case Task::WebUI:
        case Task::Program:
        case Task::TcpPort:
        case Task::ModbusSlave:
        case Task::Rpc:
        case Task::BackgroundScript:
        case Task::AppWebsocket:
            StatusPublication::awaitCurrent();
            return;
        default:
            return;
    }
}
}  // namespace

int RobotService::call(std::shared_ptr<Task> task, Task::SourceFrom source, int device, int index) {
    if (!task) return Task::Illegal;
    task->source.store(source);
    task->device.store(device);
    task->setIndexId(index);
    const std::shared_ptr<TaskDispatcher> dispatcher = getDispatcher();

    const std::uint64_t raisedBefore = raised_on_thread::count();
    if (!task->checkValid()) {
        // A check that raised its own record has said what is wrong; a
        // general record after it would be the last error the peer reads
        // and hide that reason.
        if (raised_on_thread::count() != raisedBefore) {
            if (task->getErrorCode().empty()) task->setErrorCode(raised_on_thread::lastReason());
        } else {
            const std::string detail = task->getDescribe();
            const std::string message = Globalization::T("Task Parameter mismatch");
            RCError(0, 193, 1, message.c_str(), detail.c_str(), RCError::NONE, true, false, "", 0, false);
            if (task->getErrorCode().empty()) task->setErrorCode(message);
        }
        task->setToEnd(Task::ParameterMismatch);
        // A poller of a non-blocking task learns the refusal from its id:
        // the history keeps the refused task with its end state.
        if (dispatcher) dispatcher->addNoneBlockTaskToQueue(task);
        finishUnsubmitted(task, dispatcher);
        awaitPublished(*task);
        return Task::ParameterMismatch;
    }

    if (!dispatcher) {
        if (auto l = spdlog::get("global_logger")) {
            l->error("task {} submitted before the task dispatcher exists", tasklog::describeLine(*task));
        }
        task->setToEnd(Task::Illegal);
        finishUnsubmitted(task, dispatcher);
        return Task::Illegal;
    }

    const int refused = dispatcher->admitTask(task);
    if (refused != 0) {
        awaitPublished(*task);
        return refused;
    }
    if (task->block.load() == Task::Block) {
        const int state = task->waitForEnd();
        // A move woken at its blend window has not ended: its caller must
        // come back with the next move at once.
        if (task->isEnded()) awaitPublished(*task);
        return state;
    }
    return 0;
}

}  // namespace control
}  // namespace rc
