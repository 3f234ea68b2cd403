#pragma once
// The diagnosis recorder's line store: the newest `limit` lines, oldest
// first, their characters back to back in one circular buffer with a fixed
// index of where each line starts. Keeping a line copies its characters in
// (dropping the oldest line when `limit` are held); the buffer grows, by a
// sixteenth and at least to fit, only when a line finds no room, so once it
// holds a full store of the recorder's usual lines keeping one allocates
// nothing. A line is stored whole, never split at the buffer's end: one that
// does not fit before the end starts at the beginning.
//
// Threading: one thread keeps and takes lines (the recorder's); count() may
// be read from any thread.
#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace rc::control {

class DiagnosisLines {
public:
    // The buffer a store starts with, grown as lines need.
    static constexpr std::size_t kStartBytes = 64 * 1024;

    explicit DiagnosisLines(std::size_t limit);

    void keep(std::string_view line) { keep(line, std::string_view()); }
    // One line made of two parts, `head` then `tail`.
    void keep(std::string_view head, std::string_view tail);
    // The oldest line, removed; false when none is held.
    bool takeOldest(std::string& line);
    int count() const { return count_.load(std::memory_order_relaxed); }
    // The characters the buffer holds room for.
    std::size_t capacity() const { return bytes_.size(); }

private:
    struct Entry {
        std::size_t offset = 0;
        std::size_t size = 0;
    };

    // Where a line of `size` characters goes; grows the buffer when needed.
    std::size_t placeFor(std::size_t size);
    // Moves the held lines to the front of a larger buffer.
    void grow(std::size_t size);
    void dropOldest();
    const Entry& oldest() const { return entries_[head_]; }
    const Entry& newest() const { return entries_[(head_ + held_ - 1) % entries_.size()]; }

    std::vector<Entry> entries_;
    std::vector<char> bytes_;
    std::size_t head_ = 0;
    std::size_t held_ = 0;
    std::atomic<int> count_{0};
};

}  // namespace rc::control
