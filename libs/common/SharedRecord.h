#pragma once
// A record that many threads read and several write, handed over whole
// without a lock and without allocating: real-time threads may read and
// write it.
//
// N slots are built with the record (the preparation may reserve room in
// them, e.g. for names). One slot is the current record. A reader pins it
// (read(): a counter of the slot, checked against the current index) and
// reads it in place while its Reader lives; a writer copies the current
// record into a slot that is neither current, pinned nor another writer's,
// edits the copy and publishes it by swapping the current index. A writer
// that finds another writer published first starts again from the newer
// record, so no edit is lost and nobody ever sees a mix of two records.
//
// Never blocks: read() retries only while the current index changes under
// it, update() only while another writer publishes; neither waits for
// another thread. update() fails (false, the record unchanged) when every
// slot is current, pinned or being written: keep pins short and N above the
// number of threads that hold one at a time.
//
// Allocation: copying the record into a slot assigns member by member, so
// members that keep their capacity (strings, vectors) allocate only when a
// value is longer than any the slot held before.
//
// Threading: every member from any thread. A Reader belongs to the thread
// that made it and must not outlive the SharedRecord.
#include <array>
#include <atomic>
#include <cstddef>
#include <utility>

namespace v::common {

template <class T, std::size_t N>
class SharedRecord {
    static_assert(N >= 2, "a writer needs a slot besides the current one");
    static constexpr int kNone = -1;

    struct Slot {
        T value;
        std::atomic<int> readers{0};
        std::atomic<bool> writing{false};
    };

public:
    // A pinned view of one published record; empty when nothing was
    // published. The record it shows stays as it was while it lives, even
    // when a writer publishes a newer one.
    class Reader {
    public:
        Reader() = default;
        Reader(Reader&& other) noexcept : slot_(std::exchange(other.slot_, nullptr)) {}
        Reader& operator=(Reader&& other) noexcept {
            if (this != &other) {
                release();
                slot_ = std::exchange(other.slot_, nullptr);
            }
            return *this;
        }
        Reader(const Reader&) = delete;
        Reader& operator=(const Reader&) = delete;
        ~Reader() { release(); }

        explicit operator bool() const { return slot_ != nullptr; }
        const T* get() const { return slot_ != nullptr ? &slot_->value : nullptr; }
        const T* operator->() const { return &slot_->value; }
        const T& operator*() const { return slot_->value; }
        void release() {
            if (slot_ != nullptr) slot_->readers.fetch_sub(1, std::memory_order_release);
            slot_ = nullptr;
        }

    private:
        friend class SharedRecord;
        explicit Reader(Slot* slot) : slot_(slot) {}
        Slot* slot_ = nullptr;
    };

    SharedRecord() = default;
    // Each slot's record as `prepare` leaves it, before anything is published.
    template <class Prepare>
    explicit SharedRecord(Prepare prepare) {
        for (Slot& s : slots_) prepare(s.value);
    }
    SharedRecord(const SharedRecord&) = delete;
    SharedRecord& operator=(const SharedRecord&) = delete;

    // True once a record was published.
    explicit operator bool() const { return current_.load() != kNone; }

    // The current record, pinned.
    Reader read() const {
        for (;;) {
            const int i = current_.load();
            if (i == kNone) return Reader();
            Slot& s = slots_[static_cast<std::size_t>(i)];
            s.readers.fetch_add(1);
            // Still current after the pin: no writer takes the slot now.
            if (current_.load() == i) return Reader(&s);
            s.readers.fetch_sub(1);
        }
    }
    // One expression's access: `record->member` pins for that expression.
    Reader operator->() const { return read(); }

    // Publishes the current record (a default one when none was) as
    // `edit(T&)` changes it. `edit` may run more than once, each time on a
    // fresh copy of the then current record. False when no slot was free.
    template <class Edit>
    bool update(Edit&& edit) {
        for (;;) {
            Reader base = read();
            const int w = claimFree();
            if (w == kNone) return false;
            Slot& target = slots_[static_cast<std::size_t>(w)];
            target.value = base ? *base : blank_;
            edit(target.value);
            // Still pinned here: a pinned slot is never taken by a writer,
            // so while it is current it holds the very record copied above.
            int expected = base ? static_cast<int>(base.slot_ - slots_.data()) : kNone;
            const bool published = current_.compare_exchange_strong(expected, w);
            target.writing.store(false);
            if (published) return true;
        }
    }
    // Publishes `value` as the whole record.
    bool publish(const T& value) {
        return update([&](T& r) { r = value; });
    }

private:
    // A slot that is not current, pinned by no reader and written by no
    // other writer, now this caller's; kNone when there is none.
    int claimFree() {
        for (std::size_t k = 0; k < N; ++k) {
            Slot& s = slots_[k];
            if (s.writing.load(std::memory_order_relaxed) || s.writing.exchange(true)) continue;
            // Claimed first, then checked: a reader pins a slot only while
            // it is current, which this one cannot become before its writer
            // publishes it.
            if (current_.load() != static_cast<int>(k) && s.readers.load() == 0) return static_cast<int>(k);
            s.writing.store(false);
        }
        return kNone;
    }

    mutable std::array<Slot, N> slots_{};
    std::atomic<int> current_{kNone};
    const T blank_{};
};

}  // namespace v::common
