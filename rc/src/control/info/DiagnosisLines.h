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
// A line may share its rest with the line before it of its kind (the robot
// state's unchanged values under a new time stamp): keepRepeat stores only
// its head while the line of the last keepRest, which carries the rest in
// its own characters, is held. A line is read only as the oldest, after
// that carrier was dropped, so the carrier's drop copies the rest once
// aside, where its sharers read it; once no held line carries the rest, the
// next repeat is stored whole and carries it anew. The buffer so holds only
// the held lines' own characters, and a store of an arm at rest holds its
// rest about twice instead of once for every robot line.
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

    explicit DiagnosisLines(std::size_t limit, std::size_t start_bytes = kStartBytes);

    void keep(std::string_view line) { keep(line, std::string_view()); }
    // One line made of two parts, `head` then `tail`.
    void keep(std::string_view head, std::string_view tail);
    // The line `head` then `rest`, whose rest later lines may share.
    void keepRest(std::string_view head, std::string_view rest);
    // The line `head` then `rest`, where `rest` is, character for
    // character, the rest of the last keepRest (or keepRepeat stored whole).
    void keepRepeat(std::string_view head, std::string_view rest);
    // The oldest line, removed; false when none is held.
    bool takeOldest(std::string& line);
    int count() const { return count_.load(std::memory_order_relaxed); }
    // The characters the buffer holds room for.
    std::size_t capacity() const { return bytes_.size(); }

private:
    // A line's own characters. A line kept by keepRest carries its rest
    // as the last rest_size of them and counts the lines that share it; a
    // sharer holds only its head.
    struct Entry {
        std::size_t offset = 0;
        std::size_t size = 0;
        std::size_t rest_size = 0;
        std::size_t sharers = 0;
        bool carries_rest = false;
        bool shares_rest = false;
    };

    // Keeps `head` + `tail` whole; the entry it wrote.
    Entry& store(std::string_view head, std::string_view tail);
    // Where a line of `size` characters goes; grows the buffer when needed.
    std::size_t placeFor(std::size_t size);
    // Moves the held lines to the front of a larger buffer.
    void grow(std::size_t size);
    void dropOldest();
    std::size_t slotOf(std::size_t k) const { return (head_ + k) % entries_.size(); }
    const Entry& oldest() const { return entries_[head_]; }
    const Entry& newest() const { return entries_[slotOf(held_ - 1)]; }

    std::vector<Entry> entries_;
    std::vector<char> bytes_;
    std::size_t head_ = 0;
    std::size_t held_ = 0;
    // The slot of the held line whose rest a repeat shares; none when that
    // line was dropped or no keepRest came yet.
    static constexpr std::size_t kNoSlot = static_cast<std::size_t>(-1);
    std::size_t rest_slot_ = kNoSlot;
    // The rest of the dropped carrier and its held sharers: all of them
    // older than any later carrier, so one rest aside is enough.
    std::string dropped_rest_;
    std::size_t dropped_sharers_ = 0;
    std::atomic<int> count_{0};
};

}  // namespace rc::control
