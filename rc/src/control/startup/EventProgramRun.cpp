/*
 * Turns the program name from an event rule into a queued program-run task: the task is created by
 * its registry name, filled from a JSON request and handed to RobotService as an internal,
 * non-blocking call. Every return leaves its outcome in m_last, with -1 where nothing was
 * submitted.
 */
#include "control/startup/EventProgramRun.h"

#include <atomic>
#include <exception>
#include <memory>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "control/filesystem/NotAvailableLog.h"
#include "control/task/RobotService.h"
#include "control/task/Task.h"
#include "control/task/TaskBeanFactory.h"
#include "control/task/TaskLog.h"

namespace rc::control {

namespace {

constexpr const char* kRunProgramTask = "runProg";

// The run request as a front end sends it; the name goes through the JSON
// writer, so any text stays one string.
std::string runRequest(const std::string& program) {
    // For "program/a" the text is {"task":"runProg","id":0,"req":{"name":"program/a"}}.
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
    w.StartObject();
    w.Key("task");
    w.String(kRunProgramTask);
    w.Key("id");
    w.Int(0);
    w.Key("req");
    w.StartObject();
    w.Key("name");
    w.String(program.c_str(), static_cast<rapidjson::SizeType>(program.size()));
    w.EndObject();
    w.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace

void EventProgramRun::runProgram(const std::string& program, const std::string& /*path*/) {
    std::shared_ptr<Task> task = TaskBeanFactory::createTaskByName(kRunProgramTask);
    if (!task) {
        static std::atomic<bool> said{false};
        // exchange returns the old value, so the first caller logs and later ones stay silent,
        // while the -1 is stored each time.
        if (!said.exchange(true)) logNotAvailable("Program run of event actions");
        m_last.store(-1);
        return;
    }
    try {
        task->fromString(runRequest(program));
    } catch (const std::exception& e) {
        tasklog::warn("event rule: program run request refused: {}", e.what());
        m_last.store(-1);
        return;
    }
    task->block.store(Task::NonBlock);
    m_last.store(RobotService::call(task, Task::Internal, -1, -1));
}

}  // namespace rc::control
