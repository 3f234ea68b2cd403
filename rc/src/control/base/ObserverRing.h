#pragma once
// A bounded ring of records for observers that may or may not be there (a
// recorder of every tick, say): its cells are made only when the first
// reader attaches, and the writer copies records in only while a reader is
// attached. Without a reader it holds no memory and a push is one load.
//
// Threading: attach and detach from any non-real-time thread (attach may
// allocate, once); push from the one writer, never blocking or allocating;
// pop from the readers. The cells, once made, live as long as the ring.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "control/base/mpmc_bounded_queue.h"

namespace rc::control {

template <class T>
class ObserverRing {
public:
    explicit ObserverRing(std::uint64_t capacity) : capacity_(capacity) {}
    ObserverRing(const ObserverRing&) = delete;
    ObserverRing& operator=(const ObserverRing&) = delete;

    // From now on the writer fills the ring (until the last detach).
    void attach() {
        {
            std::lock_guard<std::mutex> lock(make_);
            if (!cells_) {
                owned_ = std::make_unique<mpmc_bounded_queue<T>>(capacity_);
                cells_.store(owned_.get(), std::memory_order_release);
            }
        }
        readers_.fetch_add(1, std::memory_order_acq_rel);
    }
    void detach() {
        int n = readers_.load(std::memory_order_relaxed);
        while (n > 0 && !readers_.compare_exchange_weak(n, n - 1, std::memory_order_acq_rel)) {
        }
    }
    bool attached() const { return readers_.load(std::memory_order_acquire) > 0; }

    // Lets fill(T&) write a record in place; false (fill not called) when
    // no reader is attached or the ring is full.
    template <class Fill>
    bool push(Fill&& fill) {
        if (!attached()) return false;
        mpmc_bounded_queue<T>* cells = cells_.load(std::memory_order_acquire);
        return cells != nullptr && cells->enqueue_with(static_cast<Fill&&>(fill));
    }
    // The oldest record; false when there is none.
    bool dequeue(T& out) {
        mpmc_bounded_queue<T>* cells = cells_.load(std::memory_order_acquire);
        return cells != nullptr && cells->dequeue(out);
    }
    std::uint64_t capacity() const { return capacity_; }

private:
    const std::uint64_t capacity_;
    std::mutex make_;
    std::unique_ptr<mpmc_bounded_queue<T>> owned_;
    std::atomic<mpmc_bounded_queue<T>*> cells_{nullptr};
    std::atomic<int> readers_{0};
};

}  // namespace rc::control
