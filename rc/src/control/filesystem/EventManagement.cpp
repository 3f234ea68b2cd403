/*
 * Fans event names out to the registered queues and turns changes of the program state into pause
 * and resume events. The Locked helpers expect the caller to hold the mutex; it is not recursive,
 * so they must not call the public methods. Sampling and resuming share last_paused_, so a lasting
 * pause is reported once.
 */
#include "control/filesystem/EventManagement.h"

#include "control/base/GlobalValue.h"

namespace rc::control {

std::shared_ptr<EventManagement> EventManagement::getInstance() {
    // Deliberately leaked: producers on other threads may push until the
    // very end of the process.
    static const auto* instance = new std::shared_ptr<EventManagement>(std::make_shared<EventManagement>());
    return *instance;
}

void EventManagement::registerEvent(std::string name) {
    (void)name;
    std::lock_guard<std::mutex> guard(lock_);
}

void EventManagement::registerTransport(const std::string& name, std::shared_ptr<EventTransport> queue) {
    std::lock_guard<std::mutex> guard(lock_);
    transports_.emplace(name, std::move(queue));
}

std::shared_ptr<EventTransport> EventManagement::getTransport(const std::string& name) {
    std::lock_guard<std::mutex> guard(lock_);
    const auto it = transports_.find(name);
    // The pointer shares ownership, so a consumer can keep polling its queue after removeTransport
    // drops the entry.
    return it == transports_.end() ? nullptr : it->second;
}

void EventManagement::removeTransport(const std::string& name) {
    std::lock_guard<std::mutex> guard(lock_);
    transports_.erase(name);
}

void EventManagement::pushEvent(const std::string& name) {
    std::lock_guard<std::mutex> guard(lock_);
    pushLocked(name);
}

void EventManagement::samplePause(bool programActive) {
    std::lock_guard<std::mutex> guard(lock_);
    samplePauseLocked(programActive);
}

void EventManagement::resumeProgram() {
    std::lock_guard<std::mutex> guard(lock_);
    // Must come before the store below: once the state reads Running, an unreported pause can no
    // longer be seen.
    samplePauseLocked(true);
    pushLocked("RESUME");
    GlobalValue::s_state_program.store(ProgramValues::kProgramRunning);
    // Lets the next pause count as new even if no sample runs before it.
    last_paused_ = false;
}

void EventManagement::samplePauseLocked(bool programActive) {
    const bool paused = GlobalValue::s_state_program.load() == ProgramValues::kProgramPaused;
    // A paused single motion task is no paused program.
    if (paused && !last_paused_ && programActive) pushLocked("PAUSED");
    // Samples of Running, Paused, Paused push once: the third finds the flag set.
    last_paused_ = paused;
}

void EventManagement::pushLocked(const std::string& name) {
    for (const auto& [queueName, queue] : transports_) {
        (void)queueName;
        if (queue) queue->pushEvent(name);
    }
}

void EventManagement::clear() {
    std::lock_guard<std::mutex> guard(lock_);
    for (const auto& [queueName, queue] : transports_) {
        (void)queueName;
        if (queue) queue->clear();
    }
}

}  // namespace rc::control
