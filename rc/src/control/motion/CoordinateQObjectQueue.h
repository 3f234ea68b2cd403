#pragma once
// The object queue of one queue conveyor: the objects its sensor or a
// program reported, oldest first, each with the distance it has run since
// it was at the sensor.
//
// A ring of a fixed number of slots allocated by the constructor: empty when
// head = tail, full when one slot is left, so a ring of 256 slots holds at
// most 255 objects; a push into a full ring is refused (the object is lost),
// never overwrites. Element k counts from the head (0 = the oldest).
//
// Units: positions in mm (a line conveyor) along the conveyor's travel.
// Threading: one thread only, the arm cycle's (other threads post their
// changes to the controller, which applies them at the start of its step).
// Nothing allocates after construction.
#include <cstddef>
#include <cstdint>
#include <memory>

namespace rc::control {

struct ConveyorObj {
    enum Status : std::int32_t {
        kNone = 0,
        kQueued = 1,    // before the tracking window
        kReady = 2,     // inside the tracking window
        kTracked = 3,   // picked by tracking
        kMissed = 4,    // passed the window unpicked, or dropped
        kFinished = 5,  // tracking has finished with it
    };

    double lastPosition = 0.0;  // mm, in the previous cycle
    double position = 0.0;      // mm run since the sensor
    std::int32_t encoderCount = 0;  // count it was pushed with; 0 from the sensor
    std::int32_t status = kNone;
    // Names the object for as long as it is queued: tracking follows this,
    // not the object's place, which shifts as objects ahead of it leave.
    std::uint32_t serial = 0;
};

template <class T>
class CircleQueue {
public:
    static constexpr std::size_t kDefaultCapacity = 256;

    explicit CircleQueue(std::size_t capacity = kDefaultCapacity)
        : data(std::make_unique<T[]>(capacity)), cap(capacity) {}
    virtual ~CircleQueue() = default;
    CircleQueue(const CircleQueue&) = delete;
    CircleQueue& operator=(const CircleQueue&) = delete;

    std::size_t capacity() const { return cap; }
    std::size_t size() const { return (tail + cap - head) % cap; }
    bool empty() const { return head == tail; }
    bool full() const { return (tail + 1) % cap == head; }

    // False (and nothing changes) when full.
    bool push(const T& value) {
        if (full()) return false;
        data[tail] = value;
        tail = (tail + 1) % cap;
        return true;
    }
    // False when empty.
    bool pop() {
        if (empty()) return false;
        head = (head + 1) % cap;
        return true;
    }
    void clear() { head = tail = 0; }

    // Element k from the head; k < size().
    T& at(std::size_t k) { return data[(head + k) % cap]; }
    const T& at(std::size_t k) const { return data[(head + k) % cap]; }
    T& front() { return data[head]; }

private:
    std::unique_ptr<T[]> data;
    std::size_t head = 0;
    std::size_t tail = 0;
    std::size_t cap;
};

}  // namespace rc::control
