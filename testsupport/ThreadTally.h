#pragma once
// The per-thread tallies behind the allocation and lock counters: one slot
// per thread that ever allocated or locked, claimed on its first event from a
// fixed table, so counting never allocates nor locks. Each slot is written by
// its own thread only; a test reads every slot from another thread, which is
// why every field is atomic. Internal to testsupport: tests use
// AllocCounter.h and LockCounter.h.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace brix::test::tally {

// Distinct locks one thread remembers per window; an older window's entry is
// reused before the table counts as full.
constexpr std::size_t kLocksPerThread = 64;
// Threads the table holds over the process's life; later threads share the
// overflow slot (and are then reported as one).
constexpr std::size_t kThreads = 2048;

struct LockEntry {
    std::atomic<std::uintptr_t> lock{0};
    std::atomic<std::uintptr_t> caller{0};  // the last return address that took it
    std::atomic<unsigned> window{0};        // the window it was last taken in
    std::atomic<std::size_t> count{0};      // times taken in that window
    std::atomic<std::size_t> tries{0};      // of them, by a try-lock (which never waits)
};

struct Slot {
    std::atomic<long> tid{0};
    // Set as the thread ends, before a join of it returns: /proc keeps an
    // ended thread's name a little longer, and may give its tid to another.
    std::atomic<bool> ended{false};
    std::atomic<std::size_t> allocations{0};
    std::atomic<std::size_t> locks{0};
    std::atomic<bool> lockTableFull{false};
    LockEntry entries[kLocksPerThread];
};

// The calling thread's slot (claimed on first use).
Slot& mine();
// The name the slot's thread gave itself; empty once it has ended. Reads
// /proc, so it allocates: for the reading test only.
std::string threadName(const Slot& s);
Slot* slots();
// Slots claimed so far (at most kThreads; the overflow slot is slot kThreads).
std::size_t used();
// The window lock entries are stamped with now.
unsigned window();
unsigned nextWindow();

}  // namespace brix::test::tally
