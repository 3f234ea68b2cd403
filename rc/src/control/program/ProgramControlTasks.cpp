/*
 * Reads the breakpoint and debug-mode requests and passes their values to the static state of
 * RunProgramTask, which running programs share. As with the hook tasks, a request is read
 * completely into locals before the task's fields change, and run() only hands the stored value
 * over. The file also registers the program tasks together with the hook and program-file ones.
 */
#include "control/program/ProgramControlTasks.h"

#include <mutex>
#include <stdexcept>

#include <rapidjson/document.h>

#include "control/compiler/RobotCompiler.h"
#include "control/program/HookFunTasks.h"
#include "control/program/ProgramFileTasks.h"
#include "control/program/RunProgramTask.h"
#include "control/task/RequestJson.h"
#include "control/task/TaskBeanFactory.h"

namespace rc::control {

namespace {

// The request's "req" object; the header has been read from the same text,
// so it parses.
const rapidjson::Value* requestObject(const RequestJson& json, const char* task) {
    // The returned pointer leads into the document owned by `json`, so the caller keeps that
    // object alive while it uses the result.
    const rapidjson::Document& doc = json.doc();
    if (!json.parsed() || !doc.IsObject())
        throw std::logic_error(std::string(task) + ": the request is not a JSON object");
    auto it = doc.FindMember("req");
    if (it == doc.MemberEnd() || !it->value.IsObject()) throw std::logic_error(std::string(task) + ": no \"req\" object");
    return &it->value;
}

// For required keys: a missing one throws, while the kind of the value is left to the caller to
// check. The reference belongs to `object`.
const rapidjson::Value& member(const rapidjson::Value& object, const char* key, const char* task) {
    auto it = object.FindMember(key);
    if (it == object.MemberEnd()) throw std::logic_error(std::string(task) + ": no \"" + key + "\"");
    return it->value;
}

}  // namespace

void SetBreakpointTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    const RequestJson json(text);
    const rapidjson::Value* req = requestObject(json, "setBreakpoint");
    const rapidjson::Value& files = member(*req, "break_point", "setBreakpoint");
    if (!files.IsArray()) throw std::logic_error("setBreakpoint: \"break_point\" is not an array");
    // Filled aside, so that a bad entry late in the array throws without leaving half a table in
    // the task.
    BreakPointMap read;
    for (const rapidjson::Value& file : files.GetArray()) {
        if (!file.IsObject()) throw std::logic_error("setBreakpoint: an entry is not an object");
        const rapidjson::Value& path = member(file, "path", "setBreakpoint");
        const rapidjson::Value& lines = member(file, "break_point", "setBreakpoint");
        if (!path.IsString() || !lines.IsArray()) throw std::logic_error("setBreakpoint: an entry has the wrong kind");
        std::vector<BreakPointLine> list;
        for (const rapidjson::Value& line : lines.GetArray()) {
            if (!line.IsObject()) throw std::logic_error("setBreakpoint: a breakpoint is not an object");
            const rapidjson::Value& number = member(line, "line_number", "setBreakpoint");
            const rapidjson::Value& code = member(line, "line_code", "setBreakpoint");
            if (!number.IsInt() || !code.IsString()) throw std::logic_error("setBreakpoint: a breakpoint has the wrong kind");
            // The code comes first and the number second, the reverse of the order in which they
            // are read.
            list.push_back(BreakPointLine{code.GetString(), number.GetInt()});
        }
        read["/program/" + std::string(path.GetString())] = std::move(list);
    }
    applyRequestHeader(header);
    table = std::move(read);
}

void SetBreakpointTask::run(void*) {
    RunProgramTask::updateBreakPoint(table);
    setToEnd(Finished);
}

std::string SetCompilerDebugModeTask::getDescribe() {
    return std::string("SetCompilerDebugModeTask:value{debug:") + (debug ? "1" : "0") + " }";
}

void SetCompilerDebugModeTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    const RequestJson json(text);
    const rapidjson::Value* req = requestObject(json, "setCompilerDebugMode");
    auto it = req->FindMember("debug");
    // A missing "debug" or one of another kind, such as 1 or "true", reads as false instead of
    // refusing the request.
    const bool read = it != req->MemberEnd() && it->value.IsBool() && it->value.GetBool();
    applyRequestHeader(header);
    debug = read;
}

void SetCompilerDebugModeTask::run(void*) {
    // The mode is stored even when no compiler exists at the moment; in that case it is all that
    // changes.
    RunProgramTask::s_debug_mode.store(debug);
    {
        // Held across both the null check and the call, so that code taking the same mutex cannot
        // clear or replace the compiler between them.
        std::lock_guard<std::mutex> lock(RunProgramTask::compiler_mu);
        if (RunProgramTask::compiler != nullptr) RunProgramTask::compiler->setDebugMode(debug);
    }
    setToEnd(Finished);
}

void registerProgramTasks() {
    TaskBeanFactory::registerTask<RunProgramTask>("runProg");
    // Both run names create the same task type, so the type alone does not tell a step run from a
    // normal one.
    TaskBeanFactory::registerTask<RunProgramTask>("stepRunProg");
    TaskBeanFactory::registerTask<SetBreakpointTask>("setBreakpoint");
    TaskBeanFactory::registerTask<SetCompilerDebugModeTask>("setCompilerDebugMode");
    registerHookFunTasks();
    registerProgramFileTasks();
}

}  // namespace rc::control
