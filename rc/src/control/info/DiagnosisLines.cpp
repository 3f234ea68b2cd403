#include "control/info/DiagnosisLines.h"

#include <algorithm>
#include <cstring>

namespace rc::control {

DiagnosisLines::DiagnosisLines(std::size_t limit, std::size_t start_bytes)
    : entries_(std::max<std::size_t>(limit, 1)), bytes_(start_bytes) {}

DiagnosisLines::Entry& DiagnosisLines::store(std::string_view head, std::string_view tail) {
    if (held_ == entries_.size()) dropOldest();
    const std::size_t size = head.size() + tail.size();
    const std::size_t offset = placeFor(size);
    if (!head.empty()) std::memcpy(bytes_.data() + offset, head.data(), head.size());
    if (!tail.empty()) std::memcpy(bytes_.data() + offset + head.size(), tail.data(), tail.size());
    Entry& e = entries_[slotOf(held_)];
    e = Entry{offset, size};
    ++held_;
    count_.store(static_cast<int>(held_), std::memory_order_relaxed);
    return e;
}

void DiagnosisLines::keep(std::string_view head, std::string_view tail) { (void)store(head, tail); }

void DiagnosisLines::keepRest(std::string_view head, std::string_view rest) {
    Entry& e = store(head, rest);
    e.carries_rest = true;
    e.rest_size = rest.size();
    rest_slot_ = slotOf(held_ - 1);
    // Room aside for this rest when its line is dropped, taken now so that
    // the drop, a pass at rest, allocates nothing.
    if (dropped_rest_.capacity() < rest.size()) dropped_rest_.reserve(rest.size());
}

void DiagnosisLines::keepRepeat(std::string_view head, std::string_view rest) {
    if (held_ == entries_.size()) dropOldest();
    // The rest's carrier may just have been dropped: then this line carries
    // the rest itself.
    if (rest_slot_ == kNoSlot || rest.empty() || entries_[rest_slot_].rest_size != rest.size()) {
        keepRest(head, rest);
        return;
    }
    const std::size_t offset = placeFor(head.size());
    if (!head.empty()) std::memcpy(bytes_.data() + offset, head.data(), head.size());
    ++entries_[rest_slot_].sharers;
    Entry& e = entries_[slotOf(held_)];
    e = Entry{offset, head.size()};
    e.shares_rest = true;
    ++held_;
    count_.store(static_cast<int>(held_), std::memory_order_relaxed);
}

bool DiagnosisLines::takeOldest(std::string& line) {
    if (held_ == 0) return false;
    const Entry& e = oldest();
    line.assign(bytes_.data() + e.offset, e.size);
    // The oldest sharer's carrier, older still, is gone: its rest is aside.
    if (e.shares_rest) line.append(dropped_rest_);
    dropOldest();
    return true;
}

void DiagnosisLines::dropOldest() {
    const Entry& e = oldest();
    if (e.carries_rest) {
        if (rest_slot_ == head_) rest_slot_ = kNoSlot;
        if (e.sharers > 0) {
            dropped_rest_.assign(bytes_.data() + e.offset + e.size - e.rest_size, e.rest_size);
            dropped_sharers_ = e.sharers;
        }
    } else if (e.shares_rest && --dropped_sharers_ == 0) {
        dropped_rest_.clear();
    }
    head_ = (head_ + 1) % entries_.size();
    --held_;
    count_.store(static_cast<int>(held_), std::memory_order_relaxed);
}

std::size_t DiagnosisLines::placeFor(std::size_t size) {
    if (held_ == 0) {
        if (size > bytes_.size()) grow(size);
        return 0;
    }
    const std::size_t first = oldest().offset;
    const std::size_t end = newest().offset + newest().size;
    if (newest().offset >= first) {
        // The held characters run from the oldest line to the end of the
        // newest: room after them, or before the oldest.
        if (size <= bytes_.size() - end) return end;
        if (size <= first) return 0;
    } else if (size <= first - end) {
        // Wrapped: the room lies between the newest line and the oldest.
        return end;
    }
    grow(size);
    return newest().offset + newest().size;
}

void DiagnosisLines::grow(std::size_t size) {
    std::size_t used = 0;
    for (std::size_t k = 0; k < held_; ++k) used += entries_[(head_ + k) % entries_.size()].size;
    const std::size_t wanted = std::max(bytes_.size() + bytes_.size() / 16, used + size);
    std::vector<char> fresh(wanted);
    std::size_t at = 0;
    for (std::size_t k = 0; k < held_; ++k) {
        Entry& e = entries_[(head_ + k) % entries_.size()];
        if (e.size > 0) std::memcpy(fresh.data() + at, bytes_.data() + e.offset, e.size);
        e.offset = at;
        at += e.size;
    }
    bytes_.swap(fresh);
}

}  // namespace rc::control
