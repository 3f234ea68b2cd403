#include "control/program/HookEventManagement.h"

#include <algorithm>

#include <rapidjson/document.h>

#include "control/filesystem/JsonUtil.h"
#include "control/task/TaskLog.h"

namespace rc::control {

namespace {

using Value = rapidjson::Value;

// Adding: lists the hook or replaces one of the same name, marked as registered. Deleting: asks
// the script to stop and removes the hook.
constexpr int kTagRegister = 0;
// Adding: lists or replaces without the mark, though a replaced hook's mark carries over.
// Deleting: asks the script to stop and keeps the hook listed.
constexpr int kTagUnregistered = 1;
// Adding: marks a listed hook, or lists a new one with the mark. Deleting: clears the mark and
// leaves the script alone.
constexpr int kTagRegisterOnly = 2;

bool startsAtOnce(const std::string& type, int tag) {
    return type == HookEventManagement::kAfterProjectLoad && (tag == kTagRegister || tag == kTagUnregistered);
}

std::size_t heldBytes(const HookEvent& hook) {
    return hook.task ? hook.task->textBytes() : hook.name.size();
}

bool isTrue(const Value& object, const char* key) {
    const Value* v = jsonutil::member(object, key);
    // A missing key or a value of another type counts as false: neither 1 nor "true" switches it
    // on.
    return v != nullptr && v->IsBool() && v->GetBool();
}

}  // namespace

std::shared_ptr<HookEventManagement> HookEventManagement::getInstance() {
    // Deliberately leaked: detached hook threads may reach their tasks
    // through it until the very end of the process.
    static const auto* instance =
        new std::shared_ptr<HookEventManagement>(std::make_shared<HookEventManagement>());
    return *instance;
}

HookEventManagement::HookEventManagement() {
    // The lists made here define the valid types, since addHookEvent refuses a type that has none.
    for (const char* type : {kBeforeRunProg, kBeforeResume, kAfterPaused, kAfterStopped, kAfterProjectLoad})
        hooks_[type];
}

// A detached run holds a reference to its own task, so the use count stays above 1 while it runs
// and the purge passes it over. Once finished and held nowhere else, it goes at a later retire.
void HookEventManagement::retire(HookEvent& hook) {
    if (!hook.task) return;
    hook.task->requestStop();
    // Only this list holds them: nothing can start them again.
    retired_.erase(std::remove_if(retired_.begin(), retired_.end(),
                                  [](const std::shared_ptr<DaemonScriptTask>& t) { return t.use_count() == 1; }),
                   retired_.end());
    retired_.push_back(hook.task);
}

std::string HookEventManagement::boundRefusal(const HookEvent& hook, const HookEvent* replaced) const {
    const std::size_t bytes = heldBytes(hook);
    if (bytes > DaemonScriptTask::kMaxTextBytes)
        return "the hook's name, paths and text are " + std::to_string(bytes) + " bytes, more than the " +
               std::to_string(DaemonScriptTask::kMaxTextBytes) + " a hook may hold";
    std::size_t count = 0;
    std::size_t total = 0;
    for (const auto& [type, hooks] : hooks_) {
        (void)type;
        count += hooks.size();
        for (const HookEvent& listed : hooks) total += heldBytes(listed);
    }
    if (replaced == nullptr && count >= kMaxHooks)
        return "the project holds " + std::to_string(count) + " hooks, as many as it may; remove one first";
    // The replaced hook is part of total, so subtracting first cannot go below zero: with 900
    // bytes held, a 300-byte hook replaced by a 500-byte one gives 900 - 300 + 500 = 1100.
    total = total - (replaced ? heldBytes(*replaced) : 0) + bytes;
    if (total > kMaxTotalBytes)
        return "the hooks would hold " + std::to_string(total) + " bytes of names, paths and texts, more than the " +
               std::to_string(kMaxTotalBytes) + " all hooks may hold";
    return {};
}

// Names are unique within a type, not across types. A refusal returns before anything is changed,
// the caller's hook included; on success type and registered are written back to it. With tag 0 or
// 1, a synchronous after_project_load hook runs to its end inside this call, with lock_ held.
int HookEventManagement::addHookEvent(const std::string& type, HookEvent& hook, const int& tag, std::string* why) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    const auto list = hooks_.find(type);
    if (list == hooks_.end()) {
        if (why)
            *why = "the type is none of before_run_prog, before_resume, after_paused, after_stopped and "
                   "after_project_load";
        return -1;
    }
    std::vector<HookEvent>& hooks = list->second;
    auto found = hooks.begin();
    while (found != hooks.end() && found->name != hook.name) ++found;
    // Tag 2 on a listed name keeps the listed hook and drops this one.
    if (found == hooks.end() || tag != kTagRegisterOnly) {
        std::string refusal = boundRefusal(hook, found == hooks.end() ? nullptr : &*found);
        if (!refusal.empty()) {
            if (why) *why = std::move(refusal);
            return -1;
        }
    }
    hook.type = type;
    hook.registered = tag == kTagRegister || tag == kTagRegisterOnly;
    if (found == hooks.end()) {
        hooks.push_back(hook);
    } else if (tag == kTagRegisterOnly) {
        found->registered = true;
    } else if (tag == kTagRegister || tag == kTagUnregistered) {
        // Must come before the overwrite, which drops this list's hold on the old task.
        retire(*found);
        if (tag == kTagUnregistered && found->registered) hook.registered = true;
        *found = hook;
    } else {
        *found = hook;
    }
    // The hook just added or put in place; with tag 2 on an existing name
    // nothing starts (the tag never starts a hook).
    if (startsAtOnce(type, tag) && hook.task) hook.task->run();
    return 0;
}

// Searches the lists of all types, as one name may stand in several. An unknown name also gives 0.
int HookEventManagement::deleteHookEvent(const std::string& name, const int& tag) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    for (auto& [type, hooks] : hooks_) {
        (void)type;
        for (auto it = hooks.begin(); it != hooks.end();) {
            if (it->name != name) {
                ++it;
                continue;
            }
            if (tag == kTagRegister) {
                retire(*it);
                it = hooks.erase(it);
                continue;
            }
            if (tag == kTagUnregistered && it->task) it->task->requestStop();
            if (tag == kTagRegisterOnly) it->registered = false;
            ++it;
        }
    }
    return 0;
}

int HookEventManagement::stopHookEvent(const std::string& name) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    for (auto& [type, hooks] : hooks_) {
        (void)type;
        for (HookEvent& hook : hooks)
            if (hook.name == name && hook.task) hook.task->requestStop();
    }
    return 0;
}

std::vector<HookEvent> HookEventManagement::findHookEvent(const std::string& type) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    const auto list = hooks_.find(type);
    return list == hooks_.end() ? std::vector<HookEvent>() : list->second;
}

HookEventManagement::HookMap HookEventManagement::getHookEventList() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return hooks_;
}

// Runs the hooks in list order. The first synchronous one that fails ends the event with -1, and
// the hooks after it are not started; an asynchronous one has no say in the result.
int HookEventManagement::popEvent(const std::string& type, std::string* why) {
    for (const HookEvent& hook : findHookEvent(type)) {
        if (!hook.task) continue;
        hook.task->run();
        // Only a synchronous hook's result is this run's: one beside the
        // event is still running, and what its earlier run left says
        // nothing of this event.
        const DaemonScriptTask::ParamsTable params = hook.task->getParams();
        if (!params.sync || params.result == DaemonScriptTask::kResultOk) continue;
        if (why != nullptr) {
            *why = hook.task->lastFailure();
            if (why->empty()) *why = "a " + type + " hook could not be run";
        }
        return -1;
    }
    return 0;
}

void HookEventManagement::toDom(rapidjson::Document& doc) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    auto& a = doc.GetAllocator();
    doc.SetObject();
    // A type without registered hooks still gets its empty array. A hook without a task is written
    // with the defaults: empty path and text, sync false, use_file true.
    for (const auto& [type, hooks] : hooks_) {
        Value list(rapidjson::kArrayType);
        for (const HookEvent& hook : hooks) {
            if (!hook.registered) continue;
            const DaemonScriptTask::ParamsTable params =
                hook.task ? hook.task->getParams() : DaemonScriptTask::ParamsTable();
            Value o(rapidjson::kObjectType);
            jsonutil::addString(o, "name", hook.name, a);
            jsonutil::addString(o, "path", params.path, a);
            jsonutil::addString(o, "rel_path", params.rel_path, a);
            jsonutil::add(o, "sync", Value(params.sync), a);
            jsonutil::addString(o, "text", params.text, a);
            jsonutil::add(o, "use_file", Value(params.use_file), a);
            list.PushBack(o, a);
        }
        doc.AddMember(jsonutil::stringValue(type, a), list, a);
    }
}

// Adds to the lists without emptying them first; a hook of the same type and name is replaced.
// Loaded after_project_load hooks start during the call, because they are added with tag 0.
void HookEventManagement::fromDom(rapidjson::Document& doc) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!doc.IsObject()) return;
    std::size_t skipped = 0;
    std::string firstWhy;
    for (auto member = doc.MemberBegin(); member != doc.MemberEnd(); ++member) {
        if (!member->value.IsArray()) continue;
        const std::string type = jsonutil::uncheckedText(member->name);
        for (const Value& entry : member->value.GetArray()) {
            if (!entry.IsObject()) continue;
            HookEvent hook;
            DaemonScriptTask::ParamsTable params;
            if (!jsonutil::string(jsonutil::member(entry, "name"), hook.name) ||
                !jsonutil::string(jsonutil::member(entry, "path"), params.path) ||
                !jsonutil::string(jsonutil::member(entry, "text"), params.text)) {
                // An entry lacking a usable name, path or text is passed over without counting as
                // skipped; rel_path may be absent.
                continue;
            }
            hook.type = type;
            hook.registered = true;
            params.sync = isTrue(entry, "sync");
            params.use_file = isTrue(entry, "use_file");
            jsonutil::string(jsonutil::member(entry, "rel_path"), params.rel_path);
            hook.task = std::make_shared<DaemonScriptTask>(hook.name, params);
            std::string why;
            // An entry under an unknown type is left out of the count, so the warning speaks of
            // hooks refused for their bounds.
            if (addHookEvent(type, hook, kTagRegister, &why) != 0 && hooks_.count(type) != 0) {
                if (skipped++ == 0) firstWhy = std::move(why);
            }
        }
    }
    if (skipped != 0)
        tasklog::warn("{}: {} hooks not loaded, the first because {}", kFileName, skipped, firstWhy);
}

bool HookEventManagement::stopAll(std::chrono::milliseconds limit) {
    std::vector<std::shared_ptr<DaemonScriptTask>> tasks;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        // Copied under the lock and waited for outside it, so other calls can go on meanwhile; the
        // copies also keep the tasks alive.
        tasks = retired_;
        for (const auto& [type, hooks] : hooks_) {
            (void)type;
            for (const HookEvent& hook : hooks)
                if (hook.task) tasks.push_back(hook.task);
        }
    }
    for (const auto& task : tasks) task->requestStop();
    bool idle = true;
    for (const auto& task : tasks) idle = task->waitIdle(limit) && idle;
    return idle;
}

}  // namespace rc::control
