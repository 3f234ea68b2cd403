#include "ThreadTally.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace brix::test::tally {
namespace {
Slot g_slots[kThreads + 1];
std::atomic<std::size_t> g_used{0};
std::atomic<unsigned> g_window{1};
thread_local Slot* t_slot = nullptr;
}  // namespace

Slot& mine() {
    if (t_slot == nullptr) {
        const std::size_t i = g_used.fetch_add(1, std::memory_order_relaxed);
        Slot* s = i < kThreads ? &g_slots[i] : &g_slots[kThreads];
        s->tid.store(static_cast<long>(::syscall(SYS_gettid)), std::memory_order_release);
        t_slot = s;
    }
    return *t_slot;
}
Slot* slots() { return g_slots; }
std::size_t used() {
    const std::size_t n = g_used.load(std::memory_order_acquire);
    return n < kThreads ? n : kThreads + 1;
}
unsigned window() { return g_window.load(std::memory_order_relaxed); }
unsigned nextWindow() { return g_window.fetch_add(1, std::memory_order_relaxed) + 1; }

}  // namespace brix::test::tally
