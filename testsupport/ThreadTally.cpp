/*
 * Hands each thread a slot of a static table and lets another thread read the table while counting
 * goes on. mine() claims a slot once and caches it per thread; a pthread key marks the slot ended
 * as its thread exits, after which threadName() gives no name for it.
 */
#include "ThreadTally.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>

namespace brix::test::tally {
namespace {
Slot g_slots[kThreads + 1];
std::atomic<std::size_t> g_used{0};
// Starts at 1, so that untouched lock entries, whose window is 0, do not look current.
std::atomic<unsigned> g_window{1};
thread_local Slot* t_slot = nullptr;

// A key's destructor runs as its thread ends and, for the first keys a
// process makes, setting it allocates nothing (a thread_local destructor
// would register through calloc, which the allocation counter hooks).
pthread_key_t g_endKey;
pthread_once_t g_endKeyOnce = PTHREAD_ONCE_INIT;
void markEnded(void* slot) { static_cast<Slot*>(slot)->ended.store(true, std::memory_order_release); }
void makeEndKey() { ::pthread_key_create(&g_endKey, markEnded); }
}  // namespace

Slot& mine() {
    if (t_slot == nullptr) {
        const std::size_t i = g_used.fetch_add(1, std::memory_order_relaxed);
        Slot* s = i < kThreads ? &g_slots[i] : &g_slots[kThreads];
        // Cached before the pthread calls, so that a nested mine() finds this slot instead of
        // claiming a second.
        t_slot = s;
        ::pthread_once(&g_endKeyOnce, makeEndKey);
        // The overflow slot gets no end mark, since one thread's exit would mark it ended for all
        // who share it.
        if (s != &g_slots[kThreads]) ::pthread_setspecific(g_endKey, s);
        s->tid.store(static_cast<long>(::syscall(SYS_gettid)), std::memory_order_release);
    }
    return *t_slot;
}
Slot* slots() { return g_slots; }
std::size_t used() {
    const std::size_t n = g_used.load(std::memory_order_acquire);
    return n < kThreads ? n : kThreads + 1;
}
unsigned window() { return g_window.load(std::memory_order_relaxed); }
// fetch_add returns the old value, so going from window 1 this returns 2.
unsigned nextWindow() { return g_window.fetch_add(1, std::memory_order_relaxed) + 1; }

std::string threadName(const Slot& s) {
    const long tid = s.tid.load(std::memory_order_acquire);
    if (tid == 0 || s.ended.load(std::memory_order_acquire)) return std::string();
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%ld/comm", tid);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::string();
    char buf[32] = {0};
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    std::string name(buf, n > 0 ? static_cast<std::size_t>(n) : 0u);
    while (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
}

}  // namespace brix::test::tally
