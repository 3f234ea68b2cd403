/*
 * Keeps a name-to-task registry of scripts that run detached, and hands requests on to the
 * DaemonScriptTask found under the name. The map is read and changed under one mutex, which stays
 * held while a task is changed or waited for, so one slow script delays callers asking for
 * another. Stopping is a request first and a wait second; tasks leave the map in clear, after all
 * have gone idle.
 */
#include "control/program/DaemonManagement.h"

#include "control/task/DescribeText.h"

namespace rc::control {

std::shared_ptr<DaemonManagement> DaemonManagement::getInstance() {
    // Deliberately leaked: detached script threads may reach it until the
    // very end of the process.
    static const auto* instance = new std::shared_ptr<DaemonManagement>(std::make_shared<DaemonManagement>());
    return *instance;
}

std::string DaemonManagement::textRefusal(const std::string& text) {
    if (text.size() <= DaemonScriptTask::kMaxTextBytes) return {};
    return "the text is " + std::to_string(text.size()) + " bytes, more than the " +
           std::to_string(DaemonScriptTask::kMaxTextBytes) + " a background script may hold";
}

bool DaemonManagement::addDaemonScript(const std::string& name, const std::string& path, std::string* why) {
    std::lock_guard<std::mutex> guard(lock_);
    // Looked up before the count, so a known name succeeds even in a full registry.
    if (scripts_.count(name) != 0) return true;
    if (scripts_.size() >= kMaxScripts) {
        if (why)
            *why = "there are " + std::to_string(scripts_.size()) + " background scripts, as many as there may be";
        return false;
    }
    DaemonScriptTask::ParamsTable params;
    params.path = path;
    params.sync = false;
    params.use_file = true;
    auto task = std::make_shared<DaemonScriptTask>(name, params);
    scripts_.emplace(name, task);
    task->run();
    return true;
}

bool DaemonManagement::changeDaemonScript(const std::string& name, const std::string& text, std::string* why) {
    // Checked before the lock and the lookup, so an overlong text for an unknown name is refused
    // for its size.
    std::string refusal = textRefusal(text);
    if (!refusal.empty()) {
        if (why) *why = std::move(refusal);
        return false;
    }
    std::lock_guard<std::mutex> guard(lock_);
    const auto it = scripts_.find(name);
    if (it == scripts_.end()) {
        if (why) *why = "no background script is named \"" + describetext::shown(name) + "\"";
        return false;
    }
    // The task reports nothing back: a script left stopped after its wait still gives true here.
    it->second->changeDaemonScript(text);
    return true;
}

void DaemonManagement::setStopTag(const std::string& name) {
    std::lock_guard<std::mutex> guard(lock_);
    const auto it = scripts_.find(name);
    if (it != scripts_.end()) it->second->requestStop();
}

std::shared_ptr<DaemonScriptTask> DaemonManagement::find(const std::string& name) {
    std::lock_guard<std::mutex> guard(lock_);
    const auto it = scripts_.find(name);
    return it == scripts_.end() ? nullptr : it->second;
}

bool DaemonManagement::stopAll(std::chrono::milliseconds limit) {
    std::lock_guard<std::mutex> guard(lock_);
    return stopAllLocked(limit);
}

bool DaemonManagement::clear(std::chrono::milliseconds limit) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!stopAllLocked(limit)) return false;
    scripts_.clear();
    return true;
}

bool DaemonManagement::stopAllLocked(std::chrono::milliseconds limit) {
    for (const auto& [name, task] : scripts_) {
        (void)name;
        task->requestStop();
    }
    bool idle = true;
    for (const auto& [name, task] : scripts_) {
        (void)name;
        // The wait stands before && so that a task is waited for even after an earlier one failed.
        // The limit applies per task: three stuck scripts with a limit of 100 ms take about 300
        // ms.
        idle = task->waitIdle(limit) && idle;
    }
    return idle;
}

}  // namespace rc::control
