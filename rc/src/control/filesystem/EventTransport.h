#pragma once
// One named event queue of the robot programs: the status publisher and the
// resume task push event names ("PAUSED", "STOPPED", "RESUME"), a program
// takes them out oldest first with pop_event. A queue keeps the newest
// kCapacity names: a program that does not poll loses the oldest ones.
//
// Threading: any thread; the queue's own mutex guards it (a leaf: nothing
// else is taken while it is held).
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>

namespace rc::control {

class EventTransport {
public:
    static constexpr std::size_t kCapacity = 16;

    // Appends the name, dropping the oldest ones beyond kCapacity.
    void pushEvent(const std::string& name);
    // Removes and returns the oldest name; "" when the queue is empty.
    std::string popEvent();
    void clear();

private:
    std::mutex lock_;
    std::deque<std::string> events_;
};

}  // namespace rc::control
