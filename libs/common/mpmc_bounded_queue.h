#pragma once
// Bounded multi-producer multi-consumer ring (Vyukov's sequence-numbered
// cells). Every thread of the controller hands fixed-size records through it:
// nobody blocks, nothing is allocated after construction, and a full ring
// refuses the new element instead of growing or overwriting.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <utility>

namespace v::common {

template <typename T>
class mpmc_bounded_queue {
public:
    // capacity must be a power of two (1 included): the cell of a position is
    // found with a mask. Anything else would make cells collide, so it is
    // refused instead of silently corrupting the ring.
    //
    // With a single cell the sequence of a published element (p + 1) equals
    // the sequence that frees the cell for position p + 1, so a second element
    // would be accepted. A ring of capacity 1 therefore runs on two cells and
    // also checks the distance to the dequeue position.
    explicit mpmc_bounded_queue(std::uint64_t capacity)
        : capacity_(checkedCapacity(capacity)),
          buffer_(new cell_t[cellCount(capacity_)]),
          mask_(cellCount(capacity_) - 1) {
        for (std::uint64_t i = 0; i <= mask_; ++i)
            buffer_[i].sequence.store(i, std::memory_order_relaxed);
        enqueue_pos_.store(0, std::memory_order_relaxed);
        dequeue_pos_.store(0, std::memory_order_relaxed);
    }

    ~mpmc_bounded_queue() { delete[] buffer_; }

    mpmc_bounded_queue(const mpmc_bounded_queue&) = delete;
    mpmc_bounded_queue& operator=(const mpmc_bounded_queue&) = delete;

    // True when data was moved into the ring; false when the ring is full, and
    // then data is left untouched.
    bool enqueue(T&& data) {
        return enqueue_with([&data](T& cell) { cell = std::move(data); });
    }

    // True when the oldest published element was moved into data; false when
    // none is available, and then data is left untouched.
    bool dequeue(T& data) {
        return dequeue_with([&data](T& cell) { data = std::move(cell); });
    }

    // Claims the next free cell and lets fill(T&) write the element in place.
    // An element that keeps buffers of its own (a text with reserved room) is
    // then reused for the ring's whole life instead of being moved in and out,
    // so neither side touches the heap. False, without calling fill, when the
    // ring is full.
    template <class Fill>
    bool enqueue_with(Fill&& fill) {
        cell_t* cell;
        std::uint64_t pos = enqueue_pos_.load(std::memory_order_relaxed);
        for (;;) {
            cell = &buffer_[pos & mask_];
            const std::uint64_t seq = cell->sequence.load(std::memory_order_acquire);
            const std::int64_t dif =
                static_cast<std::int64_t>(seq) - static_cast<std::int64_t>(pos);
            if (dif == 0) {
                if (capacity_ == 1) {
                    const std::uint64_t d = dequeue_pos_.load(std::memory_order_acquire);
                    if (d < pos) return false;  // one element is outstanding
                    if (d > pos) {              // pos is stale
                        pos = enqueue_pos_.load(std::memory_order_relaxed);
                        continue;
                    }
                }
                if (enqueue_pos_.compare_exchange_weak(pos, pos + 1,
                                                       std::memory_order_relaxed))
                    break;
            } else if (dif < 0) {
                return false;
            } else {
                pos = enqueue_pos_.load(std::memory_order_relaxed);
            }
        }
        fill(cell->data);
        cell->sequence.store(pos + 1, std::memory_order_release);
        return true;
    }

    // Takes the oldest published element: take(T&) reads it in place, and the
    // cell is free again once take returns. False, without calling take, when
    // none is available.
    template <class Take>
    bool dequeue_with(Take&& take) {
        cell_t* cell;
        std::uint64_t pos = dequeue_pos_.load(std::memory_order_relaxed);
        for (;;) {
            cell = &buffer_[pos & mask_];
            const std::uint64_t seq = cell->sequence.load(std::memory_order_acquire);
            const std::int64_t dif =
                static_cast<std::int64_t>(seq) - static_cast<std::int64_t>(pos + 1);
            if (dif == 0) {
                if (dequeue_pos_.compare_exchange_weak(pos, pos + 1,
                                                       std::memory_order_relaxed))
                    break;
            } else if (dif < 0) {
                return false;
            } else {
                pos = dequeue_pos_.load(std::memory_order_relaxed);
            }
        }
        take(cell->data);
        cell->sequence.store(pos + mask_ + 1, std::memory_order_release);
        return true;
    }

    bool is_empty() const {
        std::uint64_t e1, e2, d;
        do {
            e1 = enqueue_pos_.load(std::memory_order_acquire);
            d = dequeue_pos_.load(std::memory_order_acquire);
            e2 = enqueue_pos_.load(std::memory_order_acquire);
        } while (e1 != e2);
        return d == e1;
    }

    // An estimate under concurrency; never more than the capacity.
    int size() const {
        const std::uint64_t d = dequeue_pos_.load(std::memory_order_acquire);
        const std::uint64_t e = enqueue_pos_.load(std::memory_order_acquire);
        if (d >= e) return 0;
        const std::uint64_t n = e - d;
        return static_cast<int>(n < capacity_ ? n : capacity_);
    }

    std::uint64_t capacity() const { return capacity_; }

private:
    struct cell_t {
        std::atomic<std::uint64_t> sequence{0};
        T data{};
    };

    static std::uint64_t checkedCapacity(std::uint64_t n) {
        if (n == 0 || (n & (n - 1)) != 0)
            throw std::invalid_argument("mpmc_bounded_queue: capacity must be a power of two");
        return n;
    }

    static std::uint64_t cellCount(std::uint64_t capacity) { return capacity < 2 ? 2 : capacity; }

    static constexpr std::size_t kCacheLine = 64;
    using pad_t = char[kCacheLine];

    const std::uint64_t capacity_;
    pad_t pad0_;
    cell_t* const buffer_;
    const std::uint64_t mask_;
    pad_t pad1_;
    std::atomic<std::uint64_t> enqueue_pos_;
    pad_t pad2_;
    std::atomic<std::uint64_t> dequeue_pos_;
    pad_t pad3_;
};

}  // namespace v::common
