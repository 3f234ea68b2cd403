/*
 * Turns the "req" object of a request into an event rule and stores, removes or lists such rules
 * in RobotEventManagement. A task goes through fromString, checkValid and run in that order:
 * reading only notes the first problem, the check reports it as error text and error record, and
 * run touches the registry. Add and update share one path, from RobotEventRequest to storeRule.
 * Each run holds the mutex of RobotEventTaskLock, while reading and the first check do not.
 */
#include "control/task/event/RobotEventTasks.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "control/base/RCError.h"
#include "control/filesystem/Globalization.h"
#include "control/filesystem/RobotEvent.h"
#include "control/filesystem/RobotEventActions.h"
#include "control/filesystem/RobotEventManagement.h"
#include "control/task/RequestJson.h"

namespace rc::control {

// Locked inside the runs only. A check made before the run can therefore be out of date by the
// time the lock is held.
std::mutex RobotEventTaskLock::s_mu;

namespace {

using rapidjson::Value;

// A new index while the registry is full (RobotEventManagement::kMaxRules).
const std::string kNoRoom =
    "no room for another event rule: " + std::to_string(RobotEventManagement::kMaxRules) + " at most";

// Reads one "req" key into `out`; an absent key keeps the default, a key
// of the wrong kind sets `problem` (the first one found stays).
void readInt(const Value& obj, const char* key, std::int32_t& out, std::string& problem) {
    auto it = obj.FindMember(key);
    if (it == obj.MemberEnd()) return;
    // IsInt holds only for whole numbers that fit 32 bits, so 1.5 and 2147483648 are refused
    // instead of cut down, and `out` keeps its default.
    if (it->value.IsInt()) {
        out = it->value.GetInt();
    } else if (problem.empty()) {
        problem = std::string("\"") + key + "\" is not an integer";
    }
}

void readNumber(const Value& obj, const char* key, double& out, std::string& problem) {
    auto it = obj.FindMember(key);
    if (it == obj.MemberEnd()) return;
    // Whole numbers pass as well: "value":5 is read as 5.0.
    if (it->value.IsNumber()) {
        out = it->value.GetDouble();
    } else if (problem.empty()) {
        problem = std::string("\"") + key + "\" is not a number";
    }
}

// Unlike the two number readers, this one takes an absent key for a problem, because the texts
// have no default.
void readText(const Value& obj, const char* key, std::string& out, std::string& problem) {
    auto it = obj.FindMember(key);
    if (it == obj.MemberEnd() || !it->value.IsString()) {
        if (problem.empty()) problem = std::string("\"") + key + "\" is missing or not a string";
        return;
    }
    // Copied by length, not up to a terminator, so a zero byte inside the text survives and
    // check() can find it.
    out.assign(it->value.GetString(), it->value.GetStringLength());
}

// Building the RCError is what files the record; the object itself is not used afterwards. The
// title becomes the record's message and `problem` its detail.
void raiseRefusal(const std::string& problem) {
    const std::string title = Globalization::T("Task Parameter mismatch");
    const RCError err(0, kRobotEventErrorCategory, kRobotEventParameterError, title.c_str(), problem.c_str(),
                      RCError::NONE, true, false, "", 0, false);
    (void)err;
}

// The check of a task, with the refusal made visible.
bool checkRequest(Task& task, RobotEventRequest& request) {
    if (request.check()) return true;
    // The task's end state is not set here; that is left to the caller that sees false.
    task.setErrorCode(request.problem);
    raiseRefusal(request.problem);
    return false;
}

void storeRule(Task& task, RobotEventRequest& request) {
    std::lock_guard<std::mutex> lock(RobotEventTaskLock::s_mu);
    // Checked again under the lock, since another rule task may have taken the last free place
    // between checkValid and this run.
    if (!request.check()) {
        task.setErrorCode(request.problem);
        task.setToEnd(Task::ParameterMismatch);
        return;
    }
    // A document load may have filled the registry since the check.
    if (!RobotEventManagement::getInstance()->putRule(request.event, request.action)) {
        task.setErrorCode(kNoRoom);
        raiseRefusal(kNoRoom);
        task.setToEnd(Task::ParameterMismatch);
        return;
    }
    task.setToEnd(Task::Finished);
}

}  // namespace

// Starts from a fresh request, so neither values nor a problem of an earlier read remain. A broken
// outer structure ends the reading at once; a bad key does not, but the first problem found is the
// one kept. A text "index" together with a missing "action" is thus reported as the index fault.
void RobotEventRequest::read(const std::string& text) {
    *this = RobotEventRequest();
    const RequestJson json(text);
    const rapidjson::Document& doc = json.doc();
    if (!json.parsed() || !doc.IsObject()) {
        problem = "request is not a JSON object";
        return;
    }
    auto req = doc.FindMember("req");
    if (req == doc.MemberEnd() || !req->value.IsObject()) {
        problem = "\"req\" is missing";
        return;
    }
    const Value& r = req->value;
    readInt(r, "index", event.index, problem);
    readInt(r, "type", event.type, problem);
    readInt(r, "num", event.num, problem);
    readInt(r, "op", event.op, problem);
    readNumber(r, "value", event.value, problem);
    readText(r, "custom", event.custom, problem);
    auto a = r.FindMember("action");
    if (a == r.MemberEnd() || !a->value.IsObject()) {
        if (problem.empty()) problem = "\"action\" is missing";
        return;
    }
    // The action's keys go through the same readers, so a "type" of the wrong kind gives the same
    // text for the event and for the action.
    readInt(a->value, "type", action.type, problem);
    readInt(a->value, "num", action.num, problem);
    readNumber(a->value, "value", action.value, problem);
    readText(a->value, "msg", action.msg, problem);
}

// A problem, once set, stays until the next read, so a refused request is refused on every later
// call too. The tests form one chain: the first that fails gives the reason, and the later ones
// are not made.
bool RobotEventRequest::check() {
    if (!problem.empty()) return false;
    // Only the verdict of resolveProgram counts here; the path it fills in is dropped.
    std::string path;
    if (event.type < 0 || event.type >= kEventTypeCount) {
        problem = "event type outside 0 to 8";
    } else if (action.type < 0 || action.type >= kActionTypeCount) {
        problem = "action type outside 0 to 8";
    } else if (event.custom.size() >= kRobotEventTextSize || event.custom.find('\0') != std::string::npos) {
        // Reached when the text does not fit kRobotEventTextSize, or when it holds a zero byte,
        // which a C string would take for its end.
        problem = "\"custom\" is longer than 127 bytes";
    } else if (action.msg.size() >= kRobotEventTextSize || action.msg.find('\0') != std::string::npos) {
        problem = "\"msg\" is longer than 127 bytes";
    } else if (action.type == kRunProgramAction && !RunProgramAction::resolveProgram(action.msg, path)) {
        // Asked for the run-program action only; for the other types "msg" is not a program name
        // and may be empty.
        problem = "program outside the project's program folder";
    } else if (!RobotEventManagement::getInstance()->hasRoomFor(event.index)) {
        // The question depends on the index: replacing a rule that exists needs no new place, so
        // it passes even when the registry is full.
        problem = kNoRoom;
    }
    return problem.empty();
}

// ---- add

std::string AddRobotEventTask::getDescribe() {
    return "AddRobotEventTask:value{index:" + std::to_string(request.event.index) + "}";
}

// Does not refuse anything itself: a fault waits in request.problem until checkValid reports it.
void AddRobotEventTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    applyRequestHeader(header);
    request.read(text);
}

bool AddRobotEventTask::checkValid() { return checkRequest(*this, request); }

void AddRobotEventTask::run(void*) { storeRule(*this, request); }

// ---- update: the new rule replaces the old one in one step, with fresh
// detectors and a fresh armed flag.

void UpdateRobotEventTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    applyRequestHeader(header);
    request.read(text);
}

bool UpdateRobotEventTask::checkValid() { return checkRequest(*this, request); }

// Takes the same path as the add, so updating an index that holds no rule adds one.
void UpdateRobotEventTask::run(void*) { storeRule(*this, request); }

// ---- delete

std::string DeleteRobotEventTask::getDescribe() {
    // There is no separator before "type", and `type` keeps its default: index 12 gives
    // "{index:12type:0}".
    return "DelRobotEventTask:value{index:" + std::to_string(index) + "type:" + std::to_string(type) + "}";
}

void DeleteRobotEventTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    applyRequestHeader(header);
    // Cleared so that a second read does not inherit the first one's result.
    index = 0;
    problem.clear();
    const RequestJson json(text);
    const rapidjson::Document& doc = json.doc();
    if (!json.parsed() || !doc.IsObject()) return;
    auto req = doc.FindMember("req");
    if (req == doc.MemberEnd() || !req->value.IsObject()) return;
    readInt(req->value, "index", index, problem);
}

// Looks at the index's JSON kind only. Whether a rule of that index exists is not asked, as
// deleting an absent one also ends Finished.
bool DeleteRobotEventTask::checkValid() {
    if (problem.empty()) return true;
    setErrorCode(problem);
    raiseRefusal(problem);
    return false;
}

void DeleteRobotEventTask::run(void*) {
    std::lock_guard<std::mutex> lock(RobotEventTaskLock::s_mu);
    RobotEventManagement::getInstance()->removeEvent(index);
    setToEnd(Finished);
}

// ---- list

void GetRobotEventTask::run(void*) {
    // Held for the whole listing, so no add, update or delete task can change the rules halfway
    // through it.
    std::lock_guard<std::mutex> lock(RobotEventTaskLock::s_mu);
    rapidjson::StringBuffer buf;
    rapidjson::Writer<rapidjson::StringBuffer> w(buf);
    w.StartArray();
    for (const auto& [index, event] : RobotEventManagement::getInstance()->getEvents()) {
        if (!event) continue;
        const std::shared_ptr<RobotAction> action = event->getRobotAction();
        if (!action) continue;  // a rule without an action does nothing
        w.StartObject();
        w.Key("index");
        w.Int(index);
        w.Key("type");
        w.Int(event->getType());
        w.Key("num");
        w.Double(event->getNum());  // the listing writes the event's number as a real
        w.Key("op");
        w.Int(event->getOp());
        w.Key("value");
        w.Double(event->getValue());
        w.Key("custom");
        w.String(event->getCustomText());
        w.Key("action");
        w.StartObject();
        w.Key("type");
        w.Int(action->getType());
        w.Key("num");
        w.Int(action->getNum());
        w.Key("value");
        w.Double(action->getValue());
        w.Key("msg");
        w.String(action->getMsgText());
        w.EndObject();
        w.EndObject();
    }
    w.EndArray();
    list.assign(buf.GetString(), buf.GetSize());
    setToEnd(Finished);
}

// Splices the list into the finished base answer: the closing "}}" is cut off, the "list" key is
// added after "error", and both braces are put back. This relies on "res" being the last member of
// the base answer, with no space between the braces.
std::string GetRobotEventTask::toString() {
    std::string out = Task::toString();
    // The base answer ends with the close of "res" and of the whole object.
    out.resize(out.size() - 2);
    out += ",\"list\":";
    // `list` is empty text only before run; a run over an empty registry already yields "[]".
    // Without this substitute an answer taken earlier would not be valid JSON.
    out += list.empty() ? "[]" : list;
    out += "}}";
    return out;
}

}  // namespace rc::control
