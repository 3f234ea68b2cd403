#pragma once
// The hand-over between what a task has done and what the getters report.
// Every getter of the outside channels answers from the status snapshot,
// which lags the live state by the arm cycle's publication (every 4 ms) and
// the status publisher's copy (every 10 ms); an error record reaches the
// error histories only when the publisher drains it. A blocking operation
// that returned before both had happened would let the read that follows
// it see the old value, and a refusal's reason would not be in the list the
// caller reads next. awaitCurrent() closes that gap, in one place, for
// every channel.
//
// Counters: the arm cycle counts the blocks it has published; the status
// publisher notes, with each copy, the count it saw before it read the
// newest block, so the snapshot holds at least that block.
//
// Threads: blockPublished() on the arm cycle (one relaxed increment, no
// lock, no allocation); publishedCount() and snapshotRefreshed() on the
// status publisher; publisherRunning() on any thread; awaitCurrent() on any
// non-real-time thread. The wait polls the
// process clock every millisecond, at most kWaitLimit, and ends at once when
// the clock's sleeps are stopped (the shutdown), so it never holds a
// caller longer than that.
#include <atomic>
#include <chrono>
#include <cstdint>

namespace rc::control {

class StatusPublication {
public:
    // Longest wait for a snapshot that shows the effect: four publisher
    // periods, on the process clock.
    static constexpr std::chrono::milliseconds kWaitLimit{50};

    // The arm cycle, right after each write of its published block.
    static void blockPublished() { s_published.fetch_add(1, std::memory_order_release); }
    // The status publisher: the count to note for the copy it is about to
    // make (read before the newest block is read).
    static std::uint64_t publishedCount() { return s_published.load(std::memory_order_acquire); }
    // The status publisher, once the snapshot holds the block read after
    // publishedCount() gave `count`.
    static void snapshotRefreshed(std::uint64_t count) { s_snapshot.store(count, std::memory_order_release); }
    // Marks the calling thread as the status publisher's (or clears it):
    // that thread never waits for itself.
    static void setPublisherThread(bool publisher);
    // The status publisher runs (its copy is what awaitCurrent waits for).
    static void setPublisherRunning(bool running) { s_running.store(running, std::memory_order_release); }
    // Whether the status publisher runs: whether a record raised now will be
    // drained by it (any thread; one load).
    static bool publisherRunning() { return s_running.load(std::memory_order_acquire); }

    // Returns once the snapshot holds a block the arm cycle began after
    // this call and every error record raised before it has reached the
    // histories; false when kWaitLimit passed first, the caller is the
    // publisher itself or no publisher runs (then nothing is waited for).
    static bool awaitCurrent();

private:
    static std::atomic<std::uint64_t> s_published;
    static std::atomic<std::uint64_t> s_snapshot;
    static std::atomic<bool> s_running;
};

}  // namespace rc::control
