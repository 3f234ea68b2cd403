#pragma once
// The process' event queues by name. A producer pushes an event name into
// every registered queue at once; each consumer polls its own queue
// (EventTransport). The start-up registers the queue "Event".
//
// Lock order: the manager's mutex, then a queue's. pushEvent and clear hold
// the manager's mutex while they fill or empty each queue; getTransport
// releases it before the caller touches the queue.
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
    void clear();

private:
    std::mutex lock_;
    std::map<std::string, std::shared_ptr<EventTransport>> transports_;
};

}  // namespace rc::control
