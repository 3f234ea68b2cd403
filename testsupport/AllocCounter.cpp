/*
 * Replaces the global operator new and delete so that each allocation is counted before its memory
 * is requested. The forms of new end in allocate() or allocateAligned(), and both call note(),
 * which adds one to a process-wide total, to a total of the calling thread and to that thread's
 * slot in the tally. The query functions only read these counts.
 */
#include "AllocCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

#include "ThreadTally.h"

namespace {
std::atomic<std::size_t> g_allocations{0};
thread_local std::size_t t_allocations = 0;

// Relaxed order is enough, as the counters publish no other data. Nothing called from here may use
// operator new, or it would come back to note() without end.
inline void note() {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    ++t_allocations;
    brix::test::tally::mine().allocations.fetch_add(1, std::memory_order_relaxed);
}

void* allocate(std::size_t n) {
    note();
    // malloc(0) may return null, which would look like a lack of memory here.
    if (n == 0) n = 1;
    for (;;) {
        if (void* p = std::malloc(n)) return p;
        std::new_handler h = std::get_new_handler();
        if (!h) throw std::bad_alloc();
        // The handler may free memory for the next try, or throw to leave the loop; the retries
        // count as one allocation.
        h();
    }
}

void* allocateAligned(std::size_t n, std::size_t align) {
    note();
    // posix_memalign refuses alignments below the size of a pointer, so 4 becomes 8 on a 64-bit
    // machine.
    if (align < sizeof(void*)) align = sizeof(void*);
    if (n == 0) n = 1;
    void* p = nullptr;
    if (posix_memalign(&p, align, n) != 0) throw std::bad_alloc();
    return p;
}
}  // namespace

namespace brix::test {
std::size_t threadAllocations() { return t_allocations; }
std::size_t processAllocations() { return g_allocations.load(std::memory_order_relaxed); }
std::size_t threadAllocationsNamed(const char* name) {
    std::size_t sum = 0;
    const std::size_t n = tally::used();
    for (std::size_t i = 0; i < n; ++i) {
        const tally::Slot& s = tally::slots()[i];
        const long tid = s.tid.load(std::memory_order_acquire);
        // A slot whose tid is 0 is skipped before its name is looked up.
        if (tid != 0 && tally::threadName(s) == name) sum += s.allocations.load(std::memory_order_relaxed);
    }
    return sum;
}
}  // namespace brix::test

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    // Catches what a new handler throws as well, since nothing may leave a noexcept function.
    try { return allocate(n); } catch (...) { return nullptr; }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    try { return allocate(n); } catch (...) { return nullptr; }
}
void* operator new(std::size_t n, std::align_val_t a) { return allocateAligned(n, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return allocateAligned(n, static_cast<std::size_t>(a)); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    try { return allocateAligned(n, static_cast<std::size_t>(a)); } catch (...) { return nullptr; }
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    try { return allocateAligned(n, static_cast<std::size_t>(a)); } catch (...) { return nullptr; }
}
// free() takes memory from malloc and posix_memalign alike, so the deletes ignore size and
// alignment.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
