/*
 * Turns the JSON requests of the hook and event-program tasks into task fields and carries them
 * out on the hook and daemon managers. Each fromString reads the header and the "req" object into
 * locals, applies the header and only then assigns the fields, so a request that throws while
 * being read leaves the task as it was. Each run then works from those fields alone and ends the
 * task as Finished or Error. The tasks keep no hook state of their own; it lives in the two shared
 * managers.
 */
#include "control/program/HookFunTasks.h"

#include <stdexcept>

#include <rapidjson/document.h>

#include "control/filesystem/DocumentFolders.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/System.h"
#include "control/program/DaemonManagement.h"
#include "control/program/HookEventManagement.h"
#include "control/task/DescribeText.h"
#include "control/task/RequestJson.h"
#include "control/task/TaskBeanFactory.h"
#include "control/task/TaskLog.h"

namespace rc::control {

namespace {

// The request's "req" object, read from `text`.
class Request {
public:
    // The task name is kept as a bare pointer for the error texts, so it must outlive the object;
    // the callers pass string literals.
    Request(const std::string& text, const char* task) : task_(task), json_(text) {
        const rapidjson::Document& doc = json_.doc();
        if (!json_.parsed() || !doc.IsObject())
            throw std::logic_error(std::string(task) + ": the request is not a JSON object");
        auto it = doc.FindMember("req");
        if (it == doc.MemberEnd() || !it->value.IsObject())
            throw std::logic_error(std::string(task) + ": no \"req\" object");
        // Points into the document held by json_, so the values found through it last only as long
        // as this object.
        req_ = &it->value;
    }

    // A missing key and an empty string both come back empty; a caller that must tell them apart
    // asks has() first. A key present as null is not a string and throws.
    std::string text(const char* key) const {
        const rapidjson::Value* v = find(key);
        if (v == nullptr) return std::string();
        if (!v->IsString()) throw std::logic_error(std::string(task_) + ": \"" + key + "\" is not a string");
        // The length is passed on so that a text with an escaped zero character inside is not cut
        // short there.
        return std::string(v->GetString(), v->GetStringLength());
    }
    // Only JSON true is true.
    bool flag(const char* key) const {
        const rapidjson::Value* v = find(key);
        return v != nullptr && v->IsBool() && v->GetBool();
    }
    // Leaves `out` untouched when the key is missing, so the caller puts the default in first. A
    // number outside 32 bits, such as 3000000000, fails IsInt and throws instead of being
    // truncated.
    void integer(const char* key, std::int32_t& out) const {
        const rapidjson::Value* v = find(key);
        if (v == nullptr) return;
        if (!v->IsInt()) throw std::logic_error(std::string(task_) + ": \"" + key + "\" is not an integer");
        out = v->GetInt();
    }
    bool has(const char* key) const { return find(key) != nullptr; }

private:
    const rapidjson::Value* find(const char* key) const {
        auto it = req_->FindMember(key);
        return it == req_->MemberEnd() ? nullptr : &it->value;
    }

    const char* task_;
    RequestJson json_;
    const rapidjson::Value* req_ = nullptr;
};

const char* bit(bool on) { return on ? "1" : "0"; }

// The reason goes to the reply's error text and to the log; the task raises
// no record.
void refuse(Task& task, const std::string& why) {
    tasklog::warn("{} refused: {}", task.getName(), why);
    // The reason is stored before the task ends, so whoever sees the Error state finds the text
    // already there.
    task.setErrorCode(why);
    task.setToEnd(Task::Error);
}

}  // namespace

std::string AddHookFunTask::getDescribe() {
    return "AddHookFunTask:name:" + describetext::shown(name) + " type:" + describetext::shown(hookType) +
           " path:" + describetext::shown(path) + " text:" + describetext::shown(text) + " sync:" + bit(sync) +
           " use_file:" + bit(useFile) + " run_state:" + std::to_string(runState) + " tag:" + std::to_string(tag) + " ";
}

void AddHookFunTask::fromString(const std::string& request) {
    const RequestHeader header = parseRequestHeader(request);
    const Request req(request, "addHookFun");
    std::string readName = req.text("name");
    std::string readType = req.text("type");
    std::string readPath = req.text("path");
    std::string readText = req.text("text");
    std::string readRel = relPath;
    // Without the key the task keeps the relPath it already has, whereas a "rel_path" given as ""
    // clears it.
    if (req.has("rel_path")) readRel = req.text("rel_path");
    std::int32_t readTag = tag;
    req.integer("tag", readTag);
    // From here on nothing reads a value that could throw: flag() treats a wrong kind as false.
    applyRequestHeader(header);
    name = std::move(readName);
    hookType = std::move(readType);
    path = std::move(readPath);
    text = std::move(readText);
    relPath = std::move(readRel);
    sync = req.flag("sync");
    // A request without "use_file" sets this to false, although a task built directly starts with
    // true.
    useFile = req.flag("use_file");
    tag = readTag;
}

// Builds a new script task from the fields and leaves it to the manager, by the tag, whether that
// adds, replaces or registers a hook. With tag 0 or 1, a synchronous "after_project_load" hook
// runs to its end inside the addHookEvent call, so this task ends only after it.
void AddHookFunTask::run(void*) {
    DaemonScriptTask::ParamsTable params;
    params.path = path;
    params.text = text;
    params.sync = sync;
    params.use_file = useFile;
    params.rel_path = relPath;
    HookEvent hook{name, hookType, true, std::make_shared<DaemonScriptTask>(name, params)};
    std::string why;
    if (HookEventManagement::getInstance()->addHookEvent(hookType, hook, tag, &why) == 0) {
        setToEnd(Finished);
        return;
    }
    refuse(*this, why);
}

std::string RemoveHookFunTask::getDescribe() {
    return "RemoveHookFunTask:name:" + describetext::shown(name) + " tag:" + std::to_string(tag) + " ";
}

void RemoveHookFunTask::fromString(const std::string& request) {
    const RequestHeader header = parseRequestHeader(request);
    const Request req(request, "removeHookFun");
    std::string readName = req.text("name");
    std::int32_t readTag = tag;
    // A request without "tag" keeps the field's 0, the tag that removes the hooks of the name
    // altogether.
    req.integer("tag", readTag);
    applyRequestHeader(header);
    name = std::move(readName);
    tag = readTag;
}

void RemoveHookFunTask::run(void*) {
    setToEnd(HookEventManagement::getInstance()->deleteHookEvent(name, tag) == 0 ? Finished : Error);
}

void StopHookFunTask::fromString(const std::string& request) {
    const RequestHeader header = parseRequestHeader(request);
    const Request req(request, "stopHookFun");
    std::string readName = req.text("name");
    applyRequestHeader(header);
    name = std::move(readName);
}

// Finished means that the hooks were asked to stop, not that their scripts have already returned.
void StopHookFunTask::run(void*) {
    setToEnd(HookEventManagement::getInstance()->stopHookEvent(name) == 0 ? Finished : Error);
}

std::string ChangeHandleEventTask::getDescribe() {
    return "ChangeHandleEventTask:event:" + describetext::shown(program);
}

// A missing "prog" gives an empty program here, which run() checks like any other text.
void ChangeHandleEventTask::fromString(const std::string& request) {
    const RequestHeader header = parseRequestHeader(request);
    const Request req(request, "changeHandleEvent");
    std::string readProgram = req.text("prog");
    applyRequestHeader(header);
    program = std::move(readProgram);
}

// Works in three steps: check the text, register the event script if the manager does not know it
// yet, then give it the new text. Each refusal returns at once, so Finished is reached only when
// the change was accepted.
void ChangeHandleEventTask::run(void*) {
    // Refused before the event script is first registered: nothing changes.
    if (const std::string why = DaemonManagement::textRefusal(program); !why.empty()) {
        refuse(*this, why);
        return;
    }
    auto daemons = DaemonManagement::getInstance();
    // The event program runs from the first time it is given: until then
    // the project's default (a bare wait loop) would only cost a thread.
    if (daemons->find(kEventScript) == nullptr) {
        const std::string project = FileSystem::getInstance()->getSystemSetting()->getProject();
        std::string folder;
        // The folder is needed only for registering; once the script is known, a change of its
        // text no longer asks for the project. A folder "/x/cell" gives the file
        // "/x/cell/pop_event.jspf".
        if (!DocumentFolders::projectFolder(project, folder)) {
            refuse(*this, "the current project \"" + describetext::shown(project) +
                              "\" has no folder to hold the event program");
            return;
        }
        std::string why;
        if (!daemons->addDaemonScript(kEventScript, folder + "/" + kEventProgramFile, &why)) {
            refuse(*this, why);
            return;
        }
    }
    std::string why;
    // Runs for a script registered just above as well as for an older one, since addDaemonScript
    // is given only the path and not the text.
    if (!daemons->changeDaemonScript(kEventScript, program, &why)) {
        refuse(*this, why);
        return;
    }
    setToEnd(Finished);
}

// The names here are the ones the fromString methods put in front of their error texts; keep the
// two alike when renaming.
void registerHookFunTasks() {
    TaskBeanFactory::registerTask<AddHookFunTask>("addHookFun");
    TaskBeanFactory::registerTask<RemoveHookFunTask>("removeHookFun");
    TaskBeanFactory::registerTask<StopHookFunTask>("stopHookFun");
    TaskBeanFactory::registerTask<ChangeHandleEventTask>("changeHandleEvent");
}

}  // namespace rc::control
