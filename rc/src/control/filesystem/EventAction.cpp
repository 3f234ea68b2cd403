#include "control/filesystem/EventAction.h"

#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "control/base/RCError.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/FsDetail.h"
#include "control/filesystem/Globalization.h"
#include "control/filesystem/JsonUtil.h"
#include "control/filesystem/RobotEvent.h"
#include "control/filesystem/RobotEventActions.h"
#include "control/filesystem/RobotEventManagement.h"

namespace rc::control {

namespace {

using jsonutil::Allocator;
using jsonutil::Value;

// Does not return: callers go on to use the value they checked, without a branch for failure.
[[noreturn]] void refuse(const std::string& where) {
    fsdetail::throwFileError(EventAction::kParseError, "File parse error",
                             fsdetail::tr("invalid event rule: ") + where);
}

// Builds the place named in the error: at(2, "action.type") gives events[2].action.type.
std::string at(rapidjson::SizeType i, const char* key) {
    return "events[" + std::to_string(i) + "]." + key;
}

// An integer member: absent reads 0, anything but a 32-bit integer refuses.
std::int32_t intMember(const Value& obj, const char* key, const std::string& where) {
    const Value* v = jsonutil::member(obj, key);
    if (v == nullptr) return 0;
    std::int32_t out = 0;
    if (!jsonutil::int32(v, out)) refuse(where);
    return out;
}

// Same rule as intMember, for a number: absent reads 0, a wrong kind refuses.
double numberMember(const Value& obj, const char* key, const std::string& where) {
    const Value* v = jsonutil::member(obj, key);
    if (v == nullptr) return 0.0;
    double out = 0.0;
    if (!jsonutil::number(v, out)) refuse(where);
    return out;
}

// Absent reads ""; a text must fit its stored field.
std::string textMember(const Value& obj, const char* key, const std::string& where) {
    const Value* v = jsonutil::member(obj, key);
    if (v == nullptr) return std::string();
    // The length counts bytes, and a text of exactly kRobotEventTextSize is refused too, which
    // leaves room for a terminator.
    if (!v->IsString() || v->GetStringLength() >= kRobotEventTextSize) refuse(where);
    std::string out = jsonutil::uncheckedText(*v);
    if (out.find('\0') != std::string::npos) refuse(where);
    return out;
}

std::shared_ptr<RobotEvent> readRule(const Value& e, rapidjson::SizeType i, int& index) {
    if (!e.IsObject()) refuse("events[" + std::to_string(i) + "]");
    EventData event;
    event.index = intMember(e, "index", at(i, "index"));
    event.type = intMember(e, "type", at(i, "type"));
    event.num = intMember(e, "num", at(i, "num"));
    event.op = intMember(e, "op", at(i, "op"));
    event.value = numberMember(e, "value", at(i, "value"));
    event.custom = textMember(e, "custom", at(i, "custom"));
    // Valid types run from 0 to kEventTypeCount - 1; a missing type has read 0 and passes.
    if (event.type < 0 || event.type >= kEventTypeCount) refuse(at(i, "type"));

    const Value* a = jsonutil::member(e, "action");
    // Unlike the plain members, the action has no default.
    if (a == nullptr || !a->IsObject()) refuse(at(i, "action"));
    ActionData action;
    action.type = intMember(*a, "type", at(i, "action.type"));
    action.num = intMember(*a, "num", at(i, "action.num"));
    action.value = numberMember(*a, "value", at(i, "action.value"));
    action.msg = textMember(*a, "msg", at(i, "action.msg"));
    if (action.type < 0 || action.type >= kActionTypeCount) refuse(at(i, "action.type"));
    // A rule runs only programs of the project's program folder.
    if (action.type == kRunProgramAction && !RunProgramAction::plainProgramName(action.msg)) {
        refuse(at(i, "action.msg"));
    }
    // The caller files the rule under this index; a rule that gives none gets 0.
    index = event.index;
    return RobotEventManagement::makeRule(event, action);
}

}  // namespace

void EventAction::toDom(rapidjson::Document& doc) {
    std::lock_guard<std::recursive_mutex> lock(domMutex());
    Allocator& a = doc.GetAllocator();
    doc.SetObject();
    Value list(rapidjson::kArrayType);
    for (const auto& [index, event] : RobotEventManagement::getInstance()->getEvents()) {
        if (!event) continue;
        const std::shared_ptr<RobotAction> action = event->getRobotAction();
        // readRule refuses a rule without an action object, so writing one would make the whole
        // file fail its next read.
        if (!action) continue;
        Value o(rapidjson::kObjectType);
        jsonutil::addInt(o, "index", index, a);
        jsonutil::addInt(o, "type", event->getType(), a);
        jsonutil::addInt(o, "num", event->getNum(), a);
        jsonutil::addInt(o, "op", event->getOp(), a);
        jsonutil::addDouble(o, "value", event->getValue(), a);
        jsonutil::addString(o, "custom", event->getCustomText(), a);
        Value act(rapidjson::kObjectType);
        jsonutil::addInt(act, "type", action->getType(), a);
        jsonutil::addInt(act, "num", action->getNum(), a);
        jsonutil::addDouble(act, "value", action->getValue(), a);
        jsonutil::addString(act, "msg", action->getMsgText(), a);
        jsonutil::add(o, "action", std::move(act), a);
        list.PushBack(o, a);
    }
    jsonutil::add(doc, "events", std::move(list), a);
}

void EventAction::fromDom(rapidjson::Document& doc) {
    std::lock_guard<std::recursive_mutex> lock(domMutex());
    if (!doc.IsObject()) refuse("document");
    RobotEventManagement::EventMap rules;
    try {
        const Value* events = jsonutil::member(doc, "events");
        // Without "events" the read still succeeds and hands over an empty map; the old rules are
        // not kept.
        if (events != nullptr) {
            if (!events->IsArray()) refuse("events");
            for (rapidjson::SizeType i = 0; i < events->Size(); ++i) {
                int index = 0;
                std::shared_ptr<RobotEvent> rule = readRule((*events)[i], i, index);
                rules[index] = std::move(rule);  // the last of one index wins
                // Counted after the insert, so a repeated index does not add to the total: indexes
                // 1, 2, 2 make two rules.
                if (rules.size() > RobotEventManagement::kMaxRules) {
                    refuse("events[" + std::to_string(i) + "]: more than " +
                           std::to_string(RobotEventManagement::kMaxRules) + " rules");
                }
            }
        }
    } catch (const std::bad_alloc&) {
        // Only running out of memory is turned into this error; a refusal from refuse passes the
        // handler unchanged.
        const std::string title = Globalization::T("Get event list error");
        const std::string detail = Globalization::T("File event_action fail");
        const RCError err(0, 1, kEventListError, title.c_str(), detail.c_str(), RCError::NONE, true, false, "", 0,
                          false);
        err.runThrow();
    }
    RobotEventManagement::getInstance()->replaceAll(std::move(rules));
}

// Each call gives a new document object, yet all of them read and write the rules of the one
// RobotEventManagement.
std::shared_ptr<EventAction> FileSystem::newEventAction() { return std::make_shared<EventAction>(); }

}  // namespace rc::control
