/*
 * A bounded queue: pushing evicts from the front, and popping returns at once instead of waiting
 * for a name.
 */
#include "control/filesystem/EventTransport.h"

namespace rc::control {

void EventTransport::pushEvent(const std::string& name) {
    std::lock_guard<std::mutex> guard(lock_);
    while (events_.size() > kCapacity - 1) events_.pop_front();
    events_.push_back(name);
}

std::string EventTransport::popEvent() {
    std::lock_guard<std::mutex> guard(lock_);
    if (events_.empty()) return std::string();
    // Moved out first, because pop_front destroys the element.
    std::string name = std::move(events_.front());
    events_.pop_front();
    return name;
}

void EventTransport::clear() {
    std::lock_guard<std::mutex> guard(lock_);
    events_.clear();
}

}  // namespace rc::control
