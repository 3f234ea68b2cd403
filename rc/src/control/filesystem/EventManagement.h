#pragma once
// The process' event queues by name. A producer pushes an event name into
// every registered queue at once; each consumer polls its own queue
// (EventTransport). The start-up registers the queue "Event".
//
// A program hears of its pause from two producers: the status publisher
// samples the program state every cycle and reports each change to Paused
// while a program runs ("PAUSED"); the resume task reports the resume
// ("RESUME"). A starved publisher samples late, or not at all during a short
// pause, so the resume first reports a pause no sample has reported yet, and
// both read and the resume writes the live program state
// (GlobalValue::s_state_program) under the manager's mutex: a program hears
// of each pause once, and before the resume that ends it.
//
// Lock order: the manager's mutex, then a queue's. pushEvent, the pause
// sampling, pushResume and clear hold the manager's mutex while they fill or
// empty each queue; getTransport releases it before the caller touches the
// queue.
//
// Lifetime: one instance, created by the first getInstance (the start-up,
// before other threads use it) and never destroyed.
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "control/filesystem/EventTransport.h"

namespace rc::control {

class EventManagement {
public:
    static std::shared_ptr<EventManagement> getInstance();

    // Announces an event name; nothing is recorded for it.
    void registerEvent(std::string name);
    // Registers a queue under a name; a name already registered keeps its
    // first queue.
    void registerTransport(const std::string& name, std::shared_ptr<EventTransport> queue);
    // The queue of that name, or an empty pointer.
    std::shared_ptr<EventTransport> getTransport(const std::string& name);
    // A name that is not registered changes nothing.
    void removeTransport(const std::string& name);
    // Pushes the name into every registered queue, in the order of their names.
    void pushEvent(const std::string& name);
    // The publisher's sample: "PAUSED" when the program state has become
    // Paused since the last sample while a program runs.
    void samplePause(bool programActive);
    // The resume of a running program: "PAUSED" first when the program is
    // paused and no sample has reported it yet, then "RESUME"; the program
    // state becomes Running.
    void resumeProgram();
    void clear();

private:
    void pushLocked(const std::string& name);
    void samplePauseLocked(bool programActive);

    std::mutex lock_;
    bool last_paused_ = false;  // at the last sample or resume
    std::map<std::string, std::shared_ptr<EventTransport>> transports_;
};

}  // namespace rc::control
