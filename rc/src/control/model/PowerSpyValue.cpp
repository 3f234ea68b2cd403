/*
 * Passes whole readings from one writer to many readers through a sequence counter. A publish
 * steps it to odd, writes the words and steps it to even; a read keeps its copy only if the same
 * even count stands before and after.
 */
#include "control/model/PowerSpyValue.h"

#include <cstring>
#include <thread>

namespace rc::control {

PowerSpyRecord SerialLinkValues::s_power_control;
std::atomic<bool> SerialLinkValues::s_pendant_calib{false};

PowerSpyRecord::PowerSpyRecord() { store(PowerSpyValue{}); }

void PowerSpyRecord::store(const PowerSpyValue& value) {
    std::array<std::uint32_t, kWords> raw{};
    std::memcpy(raw.data(), &value, sizeof(PowerSpyValue));
    for (std::size_t i = 0; i < kWords; ++i) words_[i].store(raw[i], std::memory_order_relaxed);
}

void PowerSpyRecord::publish(const PowerSpyValue& value) {
    const std::uint64_t begin = sequence_.load(std::memory_order_relaxed);
    sequence_.store(begin + 1, std::memory_order_relaxed);
    // Without this fence a reader could pick up new words and still find the old even count.
    std::atomic_thread_fence(std::memory_order_release);
    store(value);
    sequence_.store(begin + 2, std::memory_order_release);
}

PowerSpyValue PowerSpyRecord::read() const {
    std::array<std::uint32_t, kWords> raw{};
    for (;;) {
        const std::uint64_t begin = sequence_.load(std::memory_order_acquire);
        if ((begin & 1u) == 0) {
            for (std::size_t i = 0; i < kWords; ++i) raw[i] = words_[i].load(std::memory_order_relaxed);
            // Keeps the word loads ahead of the second look at the counter.
            std::atomic_thread_fence(std::memory_order_acquire);
            if (sequence_.load(std::memory_order_relaxed) == begin) break;
        }
        std::this_thread::yield();
    }
    PowerSpyValue value;
    std::memcpy(static_cast<void*>(&value), raw.data(), sizeof(PowerSpyValue));
    return value;
}

}  // namespace rc::control
