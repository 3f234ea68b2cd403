#pragma once
// First-in first-out queue of a fixed capacity, for the planner's sensor
// samples and recorded offsets. The storage is allocated once, in the
// constructor; nothing after it allocates, throws or locks, so every
// operation may run in the planning cycle.
//
// Ownership: owns its storage; not copyable (assignFrom copies the contents
// between two queues without allocating). Threading: one thread only.
#include <cstddef>
#include <memory>

namespace v {
namespace rtl {

template <typename T>
class BoundedQueue {
public:
    explicit BoundedQueue(std::size_t capacity)
        : items_(capacity > 0 ? std::make_unique<T[]>(capacity) : nullptr), capacity_(capacity) {}
    BoundedQueue(const BoundedQueue&) = delete;
    BoundedQueue& operator=(const BoundedQueue&) = delete;

    std::size_t capacity() const { return capacity_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    bool full() const { return size_ == capacity_; }

    // Appends at the back; false (nothing stored) when full.
    bool push(const T& item) {
        if (full()) return false;
        items_[(head_ + size_) % capacity_] = item;
        ++size_;
        return true;
    }
    // Appends at the back; when full, the oldest entry makes room. True when
    // an entry was overwritten.
    bool pushOverwrite(const T& item) {
        if (capacity_ == 0) return true;
        const bool overwrote = full();
        if (overwrote) popFront(1);
        push(item);
        return overwrote;
    }
    // Oldest first; index must be below size().
    const T& operator[](std::size_t i) const { return items_[(head_ + i) % capacity_]; }
    T& operator[](std::size_t i) { return items_[(head_ + i) % capacity_]; }
    const T& front() const { return (*this)[0]; }
    const T& back() const { return (*this)[size_ - 1]; }
    // Drops the n oldest entries (all when n >= size()).
    void popFront(std::size_t n = 1) {
        if (n >= size_) {
            clear();
            return;
        }
        head_ = (head_ + n) % capacity_;
        size_ -= n;
    }
    void clear() {
        head_ = 0;
        size_ = 0;
    }
    // Copies the oldest entries of `other` that fit.
    void assignFrom(const BoundedQueue& other) {
        clear();
        for (std::size_t i = 0; i < other.size() && i < capacity_; ++i) push(other[i]);
    }

private:
    std::unique_ptr<T[]> items_;
    std::size_t capacity_ = 0;
    std::size_t head_ = 0;
    std::size_t size_ = 0;
};

}  // namespace rtl
}  // namespace v
