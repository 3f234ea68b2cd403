/*
 * Passes values through a ring of cells in which each cell's sequence number tells whose turn it
 * is. A producer claims a position by advancing tail_, writes the cell, then publishes it through
 * seq; a consumer does the same with head_ and hands the cell back for the next lap. Neither side
 * reads the other's counter.
 */
#pragma once
// Bounded lock-free multi-producer multi-consumer queue of trivially
// copyable values (per-cell sequence numbers). The component layer uses it
// to hand operation calls to a component's own thread without locking or
// allocating on the caller's side.
#include <atomic>
#include <cstddef>
#include <type_traits>

namespace RTT {
namespace internal {

template <class T, std::size_t N>
class BoundedQueue {
    // With one cell, "filled" (pos + 1) and "free for the next lap" (pos + N) would be the same
    // number.
    static_assert(N >= 2 && (N & (N - 1)) == 0, "capacity must be a power of two");
    static_assert(std::is_trivially_copyable<T>::value, "values are copied bytewise");

public:
    BoundedQueue() {
        for (std::size_t i = 0; i < N; ++i) cells_[i].seq.store(i, std::memory_order_relaxed);
    }
    BoundedQueue(const BoundedQueue&) = delete;
    BoundedQueue& operator=(const BoundedQueue&) = delete;

    bool push(const T& value) {
        Cell* cell;
        std::size_t pos = tail_.load(std::memory_order_relaxed);
        for (;;) {
            cell = &cells_[pos & (N - 1)];
            const std::size_t seq = cell->seq.load(std::memory_order_acquire);
            // Negative while the cell still belongs to the previous lap: with N = 4, pos 4 finds
            // cell 0 at seq 1, so -3.
            const auto diff = static_cast<std::ptrdiff_t>(seq) - static_cast<std::ptrdiff_t>(pos);
            if (diff == 0) {
                // A failed exchange reloads pos, so the loop retries with the current tail.
                if (tail_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) break;
            } else if (diff < 0) {
                return false;  // full
            } else {
                pos = tail_.load(std::memory_order_relaxed);
            }
        }
        cell->value = value;
        // Release pairs with pop's acquire load, so a consumer that sees this number also sees the
        // value.
        cell->seq.store(pos + 1, std::memory_order_release);
        return true;
    }

    bool pop(T& value) {
        Cell* cell;
        std::size_t pos = head_.load(std::memory_order_relaxed);
        for (;;) {
            cell = &cells_[pos & (N - 1)];
            const std::size_t seq = cell->seq.load(std::memory_order_acquire);
            // Also negative while a producer has claimed this position but not yet published it,
            // even if later positions are filled.
            const auto diff = static_cast<std::ptrdiff_t>(seq) - static_cast<std::ptrdiff_t>(pos + 1);
            if (diff == 0) {
                if (head_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) break;
            } else if (diff < 0) {
                return false;  // empty
            } else {
                pos = head_.load(std::memory_order_relaxed);
            }
        }
        value = cell->value;
        // With N = 4, popping position 1 leaves seq 5, the next push position that maps to this
        // cell.
        cell->seq.store(pos + N, std::memory_order_release);
        return true;
    }

private:
    struct Cell {
        std::atomic<std::size_t> seq;
        T value;
    };
    alignas(64) Cell cells_[N];
    // Kept on separate 64-byte blocks so that producers and consumers don't contend over one cache
    // line.
    alignas(64) std::atomic<std::size_t> tail_{0};
    alignas(64) std::atomic<std::size_t> head_{0};
};

}  // namespace internal
}  // namespace RTT
