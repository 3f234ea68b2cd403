#pragma once
// The hand-over of the interference-zone table from the threads that change
// it (the zone setter in the slow cycle) to the 4 ms zone monitor, which
// must never see a zone half written.
//
// A latest-value slot of one whole table. post() fills the slot on the
// writer's thread and may wait for the reader only while it swaps (a few
// pointer swaps); take() runs at the start of the monitor's tick, never
// waits, never allocates: it swaps the posted entries into the live table
// (std::string swaps move no characters) or does nothing. A table posted
// twice before a take keeps the later one.
//
// Ownership: one process-wide slot, s_zones. Writers are serialised by the
// slot's own mutex; there is one reader, the arm cycle.
#include <array>
#include <atomic>
#include <mutex>
#include <thread>
#include <utility>

#include "control/model/InterferenceZone.h"

namespace rc::control {

class InterferenceZoneSlot {
public:
    using Table = InterferenceZoneTable;

    void post(const Table& table) {
        const std::lock_guard<std::mutex> lock(writers_);
        int expected = state_.load(std::memory_order_acquire);
        for (;;) {
            if (expected == kTaking) {
                std::this_thread::yield();
                expected = state_.load(std::memory_order_acquire);
                continue;
            }
            if (state_.compare_exchange_weak(expected, kWriting, std::memory_order_acq_rel)) break;
        }
        pending_ = table;
        state_.store(kReady, std::memory_order_release);
    }

    // True when a posted table replaced `live`.
    bool take(Table& live) {
        int expected = kReady;
        if (!state_.compare_exchange_strong(expected, kTaking, std::memory_order_acq_rel)) return false;
        for (std::size_t i = 0; i < kInterferenceZones; ++i) std::swap(live[i], pending_[i]);
        state_.store(kEmpty, std::memory_order_release);
        return true;
    }

    static InterferenceZoneSlot s_zones;

private:
    static constexpr int kEmpty = 0;
    static constexpr int kWriting = 1;
    static constexpr int kReady = 2;
    static constexpr int kTaking = 3;

    std::mutex writers_;
    std::atomic<int> state_{kEmpty};
    Table pending_{};
};

inline InterferenceZoneSlot InterferenceZoneSlot::s_zones;

}  // namespace rc::control
