#include "control/info/DiagnosisLines.h"

#include <algorithm>
#include <cstring>

namespace rc::control {

DiagnosisLines::DiagnosisLines(std::size_t limit) : entries_(std::max<std::size_t>(limit, 1)), bytes_(kStartBytes) {}

void DiagnosisLines::keep(std::string_view head, std::string_view tail) {
    if (held_ == entries_.size()) dropOldest();
    const std::size_t size = head.size() + tail.size();
    const std::size_t offset = placeFor(size);
    if (!head.empty()) std::memcpy(bytes_.data() + offset, head.data(), head.size());
    if (!tail.empty()) std::memcpy(bytes_.data() + offset + head.size(), tail.data(), tail.size());
    entries_[(head_ + held_) % entries_.size()] = Entry{offset, size};
    ++held_;
    count_.store(static_cast<int>(held_), std::memory_order_relaxed);
}

bool DiagnosisLines::takeOldest(std::string& line) {
    if (held_ == 0) return false;
    const Entry& e = oldest();
    line.assign(bytes_.data() + e.offset, e.size);
    dropOldest();
    return true;
}

void DiagnosisLines::dropOldest() {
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
