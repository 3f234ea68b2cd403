/*
 * Keeps one table of weakly held connections behind a mutex that the public calls take; find and
 * sweep don't lock, so their caller must hold it. The table neither keeps a connection alive nor
 * closes one: admit hands a displaced holder back to its caller. Later calls look a connection up
 * by identity and change nothing once its slot has gone, so a displaced connection may still
 * report late.
 */
#include "control/channels/remote/web/BrowserSlots.h"

#include <algorithm>

namespace rc::control::web {

namespace {

// Compares ownership, not addresses, so an expired connection still matches its own slot.
bool same(const std::weak_ptr<void>& a, const std::weak_ptr<void>& b) {
    return !a.owner_before(b) && !b.owner_before(a);
}

}  // namespace

BrowserSlots::BrowserSlots(const SlotLimits& limits) : limits_(limits) { slots_.reserve(limits.capacity); }

BrowserSlots::Slot* BrowserSlots::find(const Key& connection) {
    for (Slot& slot : slots_)
        if (same(slot.connection, connection)) return &slot;
    return nullptr;
}

void BrowserSlots::sweep() {
    slots_.erase(std::remove_if(slots_.begin(), slots_.end(), [](const Slot& s) { return s.connection.expired(); }),
                 slots_.end());
}

BrowserSlots::Admission BrowserSlots::admit(const Key& connection, std::int64_t now, std::int64_t wallNow) {
    std::lock_guard<std::mutex> lock(mutex_);
    sweep();
    Admission result;
    if (limits_.capacity == 0) return result;
    if (slots_.size() >= limits_.capacity) {
        auto victim = slots_.end();
        for (auto it = slots_.begin(); it != slots_.end(); ++it) {
            // Strictly less: with a yield of 1 s, a handshake 0.9 s old is kept and one exactly 1
            // s old may go.
            if (it->open || wallNow - it->acceptedWall < limits_.handshakeYieldNs) continue;
            if (victim == slots_.end() || it->acceptedWall < victim->acceptedWall) victim = it;
        }
        if (victim == slots_.end()) {
            for (auto it = slots_.begin(); it != slots_.end(); ++it) {
                // Silence is measured with `now`, the clock lastHeard was set from; mixing in
                // wallNow would make the difference meaningless.
                if (!it->open || it->tasks > 0 || now - it->lastHeard < limits_.silentAfterNs) continue;
                if (victim == slots_.end() || it->lastHeard < victim->lastHeard) victim = it;
            }
        }
        if (victim == slots_.end()) return result;
        // Copied out first, since the erase invalidates `victim`.
        result.replaced = victim->connection;
        slots_.erase(victim);
    }
    slots_.push_back({connection, wallNow, now, false, 0});
    result.admitted = true;
    return result;
}

void BrowserSlots::opened(const Key& connection, std::int64_t now) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (Slot* slot = find(connection)) {
        slot->open = true;
        slot->lastHeard = now;
    }
}

void BrowserSlots::heard(const Key& connection, std::int64_t now) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (Slot* slot = find(connection)) slot->lastHeard = now;
}

void BrowserSlots::taskStarted(const Key& connection) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (Slot* slot = find(connection)) ++slot->tasks;
}

void BrowserSlots::taskEnded(const Key& connection) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Stops at zero: at -1, the next start would count 0 and leave a busy connection replaceable.
    if (Slot* slot = find(connection)) slot->tasks = std::max(0, slot->tasks - 1);
}

void BrowserSlots::remove(const Key& connection) {
    std::lock_guard<std::mutex> lock(mutex_);
    slots_.erase(std::remove_if(slots_.begin(), slots_.end(),
                                [&](const Slot& s) { return same(s.connection, connection); }),
                 slots_.end());
}

std::size_t BrowserSlots::held() {
    std::lock_guard<std::mutex> lock(mutex_);
    sweep();
    return slots_.size();
}

}  // namespace rc::control::web
