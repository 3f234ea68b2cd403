#include "control/task/component/ComponentTasks.h"

#include <iostream>

#include "control/task/TaskReplyWriter.h"
#include "control/task/component/ComponentLinks.h"
#include "control/task/manage/ManageRequest.h"

namespace rc::control {

namespace {

// A string key of "req": false when absent (the field is left as it is);
// another JSON type throws.
bool readText(const ManageRequest& req, const char* key, std::string& field) {
    if (!req.has(key)) return false;
    field = req.text(key);
    return true;
}

// The one-name request of the connect and close tasks.
struct NameRequest {
    std::string name;
    bool present = false;
};

NameRequest readName(const std::string& text) {
    const ManageRequest req(text);
    NameRequest out;
    out.present = readText(req, "name", out.name);
    return out;
}

Task::StateTask endOf(bool ok) { return ok ? Task::Finished : Task::Error; }

constexpr const char* kNoRegistry = "no component registry";

// The end of a task whose request lacked `needed` or found no registry, or
// null when it may go on.
ComponentServices* servicesFor(Task& task, bool complete, const char* needed) {
    ComponentServices* services = ComponentLinks::services();
    if (!complete) {
        task.setErrorCode(needed);
        task.setToEnd(Task::Error);
        return nullptr;
    }
    if (services == nullptr) {
        task.setErrorCode(kNoRegistry);
        task.setToEnd(Task::Error);
    }
    return services;
}

// Ends the task: Finished, or Error with the reason.
void endWith(Task& task, bool ok, const std::string& reason) {
    if (!ok) task.setErrorCode(reason);
    task.setToEnd(endOf(ok));
}

constexpr const char* kNameNeeded = "\"name\" (a string) is required";

}  // namespace

void CreateKestrelComTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    const ManageRequest req(text);
    std::string name = com_name;
    std::string host = ip;
    const bool hasName = readText(req, "name", name);
    const bool hasIp = readText(req, "ip", host);
    const std::int32_t p = req.int32("port");
    applyRequestHeader(header);
    com_name = name;
    ip = host;
    const bool inRange = p >= 0 && p <= kMaxPort;
    port = inRange ? static_cast<std::uint32_t>(p) : 0;
    complete_ = hasName && hasIp && inRange;
}

void CreateKestrelComTask::run(void*) {
    ComponentServices* services =
        servicesFor(*this, complete_, "\"name\", \"ip\" (strings) and \"port\" (0 to 65535) are required");
    if (services == nullptr) return;
    endWith(*this, services->add(com_name, ip, port), "too many component links");
}

void ConnectKestrelComTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    const NameRequest req = readName(text);
    applyRequestHeader(header);
    if (req.present) com_name = req.name;
    complete_ = req.present;
}

void ConnectKestrelComTask::run(void*) {
    ComponentServices* services = servicesFor(*this, complete_, kNameNeeded);
    if (services == nullptr) return;
    std::string reason;
    endWith(*this, services->connect(com_name, reason), reason);
}

void CloseKestrelComTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    const NameRequest req = readName(text);
    applyRequestHeader(header);
    if (req.present) com_name = req.name;
    complete_ = req.present;
}

void CloseKestrelComTask::run(void*) {
    ComponentServices* services = servicesFor(*this, complete_, kNameNeeded);
    if (services == nullptr) return;
    endWith(*this, services->remove(com_name) == 0, "the link could not be closed");
}

void GetKestrelComTask::run(void*) {
    ComponentServices* services = servicesFor(*this, true, "");
    if (services == nullptr) return;
    list = services->connectedNames();
    setToEnd(Finished);
}

std::string GetKestrelComTask::toString() {
    TaskReplyWriter reply(*this, getTaskState() == Finished);
    reply.w.Key("list");
    reply.w.StartArray();
    for (const std::string& name : list) reply.w.String(name.c_str(), static_cast<rapidjson::SizeType>(name.size()));
    reply.w.EndArray();
    return reply.finish();
}

void CallKestrelTaskTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    const ManageRequest req(text);
    std::string name = com_name;
    std::string fun = task_name;
    std::string input = arg;
    const bool hasName = readText(req, "com_name", name);
    const bool hasFun = readText(req, "task_name", fun);
    const bool hasArg = readText(req, "arg", input);
    applyRequestHeader(header);
    com_name = name;
    task_name = fun;
    arg = input;
    complete_ = hasName && hasFun && hasArg;
}

void CallKestrelTaskTask::run(void*) {
    ComponentServices* services =
        servicesFor(*this, complete_, "\"com_name\", \"task_name\" and \"arg\" (strings) are required");
    if (services == nullptr) return;
    std::string reason;
    endWith(*this, services->call(com_name, task_name, arg, ret, reason), reason);
}

std::string CallKestrelTaskTask::toString() {
    TaskReplyWriter reply(*this, getTaskState() == Finished);
    reply.w.Key("ret");
    reply.w.String(ret.c_str(), static_cast<rapidjson::SizeType>(ret.size()));
    std::string text = reply.finish();
    std::cout << text << '\n';
    return text;
}

}  // namespace rc::control
