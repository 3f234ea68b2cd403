/*
 * Notes each interposed lock call in the calling thread's slot, then forwards it to the next
 * definition of the same function and returns that result unchanged. An entry carries the number
 * of the window it was written in, so a new window makes older entries stale without touching
 * them. On the reading side, threadTallies copies the slots while their owners may still be
 * writing, locksSharedWithOthers compares such copies to find locks that two groups of threads
 * both use, and describe turns a finding into text. The expected order is to begin a window, let
 * the threads work, then read.
 */
#include "LockCounter.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "ThreadTally.h"

namespace brix::test::tally {
namespace {
// Only the owning thread writes its entries; a reader sees each field
// atomically (a lock and its caller may be one update apart).
void noteLock(const void* lock, const void* caller, bool tried = false) {
    Slot& s = mine();
    // The total runs on across windows and also grows when the entry table is full. It counts
    // calls, not successes: a try that fails or a timed wait that runs out is included.
    s.locks.fetch_add(1, std::memory_order_relaxed);
    const unsigned now = window();
    const auto key = reinterpret_cast<std::uintptr_t>(lock);
    LockEntry* reusable = nullptr;
    for (LockEntry& e : s.entries) {
        const std::uintptr_t held = e.lock.load(std::memory_order_relaxed);
        if (held == key) {
            // A lock last noted in an earlier window starts again from zero: after 5 takes in
            // window 3, the first take in window 4 gives a count of 1. The counts are cleared
            // before the new window number is published, so a reader that sees the new number
            // cannot pair it with the old counts.
            if (e.window.load(std::memory_order_relaxed) != now) {
                e.count.store(0, std::memory_order_relaxed);
                e.tries.store(0, std::memory_order_relaxed);
                e.window.store(now, std::memory_order_release);
            }
            // A try counted before the take it belongs to: a reader never
            // sees a try-only lock with more takes than tries.
            if (tried) e.tries.fetch_add(1, std::memory_order_relaxed);
            e.count.fetch_add(1, std::memory_order_release);
            e.caller.store(reinterpret_cast<std::uintptr_t>(caller), std::memory_order_relaxed);
            return;
        }
        // The first free or stale entry is remembered, but the search goes on, because this lock
        // may have its own entry further down; filling the free one at once could list the same
        // lock twice.
        if (reusable == nullptr && (held == 0 || e.window.load(std::memory_order_relaxed) != now)) reusable = &e;
    }
    // Each entry holds another lock of this window, so none may be given up. The flag tells the
    // reader that the list of taken locks is incomplete.
    if (reusable == nullptr) {
        s.lockTableFull.store(true, std::memory_order_relaxed);
        return;
    }
    reusable->window.store(0, std::memory_order_relaxed);  // not of this window while it changes
    reusable->lock.store(key, std::memory_order_relaxed);
    reusable->caller.store(reinterpret_cast<std::uintptr_t>(caller), std::memory_order_relaxed);
    reusable->count.store(1, std::memory_order_relaxed);
    reusable->tries.store(tried ? 1 : 0, std::memory_order_relaxed);
    // Published last: a reader that loads this number with acquire also sees the lock, caller and
    // counts stored above.
    reusable->window.store(now, std::memory_order_release);
}

// F is deduced from the cache variable, so the symbol is cast to the signature that variable was
// declared with. RTLD_NEXT searches only behind the object this code is in; an ordinary lookup
// could find the interposer itself and recurse without end.
template <typename F>
F resolve(F& cached, const char* name) {
    if (cached == nullptr) cached = reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
    return cached;
}

using Mutex = int (*)(pthread_mutex_t*);
using Rw = int (*)(pthread_rwlock_t*);
using MutexTimed = int (*)(pthread_mutex_t*, const timespec*);
using MutexClock = int (*)(pthread_mutex_t*, clockid_t, const timespec*);
using RwTimed = int (*)(pthread_rwlock_t*, const timespec*);
using RwClock = int (*)(pthread_rwlock_t*, clockid_t, const timespec*);
using Spin = int (*)(pthread_spinlock_t*);
Mutex g_mutexLock = nullptr;
Mutex g_mutexTry = nullptr;
Rw g_rd = nullptr;
Rw g_wr = nullptr;
Rw g_tryRd = nullptr;
Rw g_tryWr = nullptr;
MutexTimed g_mutexTimed = nullptr;
MutexClock g_mutexClock = nullptr;
RwTimed g_rdTimed = nullptr;
RwTimed g_wrTimed = nullptr;
RwClock g_rdClock = nullptr;
RwClock g_wrClock = nullptr;
Spin g_spin = nullptr;

// glibc's own functions, found behind this executable's definitions;
// resolved before main, so that no interposer calls into the loader while
// the controller's threads run (one called earlier resolves its own).
__attribute__((constructor)) void resolveAll() {
    resolve(g_mutexLock, "pthread_mutex_lock");
    resolve(g_mutexTry, "pthread_mutex_trylock");
    resolve(g_rd, "pthread_rwlock_rdlock");
    resolve(g_wr, "pthread_rwlock_wrlock");
    resolve(g_tryRd, "pthread_rwlock_tryrdlock");
    resolve(g_tryWr, "pthread_rwlock_trywrlock");
    resolve(g_mutexTimed, "pthread_mutex_timedlock");
    resolve(g_mutexClock, "pthread_mutex_clocklock");
    resolve(g_rdTimed, "pthread_rwlock_timedrdlock");
    resolve(g_wrTimed, "pthread_rwlock_timedwrlock");
    resolve(g_rdClock, "pthread_rwlock_clockrdlock");
    resolve(g_wrClock, "pthread_rwlock_clockwrlock");
    resolve(g_spin, "pthread_spin_lock");
}
}  // namespace
}  // namespace brix::test::tally

using brix::test::tally::noteLock;
namespace tl = brix::test::tally;
// A macro, not a function, because the address must be taken in the interposer's own frame: there
// it points into the code that asked for the lock, while a helper's frame would give the
// interposer.
#define BRIX_CALLER __builtin_return_address(0)

extern "C" {
// Noted before the real call, so a thread still blocked on the mutex already shows it in its
// tally.
int pthread_mutex_lock(pthread_mutex_t* m) {
    noteLock(m, BRIX_CALLER);
    return tl::resolve(tl::g_mutexLock, "pthread_mutex_lock")(m);
}
// Marked as a try whatever its outcome, since a try returns at once; locksSharedWithOthers uses
// the mark to leave out locks a thread never waited for.
int pthread_mutex_trylock(pthread_mutex_t* m) {
    noteLock(m, BRIX_CALLER, true);
    return tl::resolve(tl::g_mutexTry, "pthread_mutex_trylock")(m);
}
// Noted as an ordinary take, not as a try, because the call can block until its deadline.
int pthread_mutex_timedlock(pthread_mutex_t* m, const timespec* t) {
    noteLock(m, BRIX_CALLER);
    return tl::resolve(tl::g_mutexTimed, "pthread_mutex_timedlock")(m, t);
}
int pthread_mutex_clocklock(pthread_mutex_t* m, clockid_t c, const timespec* t) {
    noteLock(m, BRIX_CALLER);
    return tl::resolve(tl::g_mutexClock, "pthread_mutex_clocklock")(m, c, t);
}
int pthread_rwlock_rdlock(pthread_rwlock_t* l) {
    noteLock(l, BRIX_CALLER);
    return tl::resolve(tl::g_rd, "pthread_rwlock_rdlock")(l);
}
int pthread_rwlock_wrlock(pthread_rwlock_t* l) {
    noteLock(l, BRIX_CALLER);
    return tl::resolve(tl::g_wr, "pthread_rwlock_wrlock")(l);
}
int pthread_rwlock_tryrdlock(pthread_rwlock_t* l) {
    noteLock(l, BRIX_CALLER, true);
    return tl::resolve(tl::g_tryRd, "pthread_rwlock_tryrdlock")(l);
}
int pthread_rwlock_trywrlock(pthread_rwlock_t* l) {
    noteLock(l, BRIX_CALLER, true);
    return tl::resolve(tl::g_tryWr, "pthread_rwlock_trywrlock")(l);
}
int pthread_rwlock_timedrdlock(pthread_rwlock_t* l, const timespec* t) {
    noteLock(l, BRIX_CALLER);
    return tl::resolve(tl::g_rdTimed, "pthread_rwlock_timedrdlock")(l, t);
}
int pthread_rwlock_timedwrlock(pthread_rwlock_t* l, const timespec* t) {
    noteLock(l, BRIX_CALLER);
    return tl::resolve(tl::g_wrTimed, "pthread_rwlock_timedwrlock")(l, t);
}
int pthread_rwlock_clockrdlock(pthread_rwlock_t* l, clockid_t c, const timespec* t) {
    noteLock(l, BRIX_CALLER);
    return tl::resolve(tl::g_rdClock, "pthread_rwlock_clockrdlock")(l, c, t);
}
int pthread_rwlock_clockwrlock(pthread_rwlock_t* l, clockid_t c, const timespec* t) {
    noteLock(l, BRIX_CALLER);
    return tl::resolve(tl::g_wrClock, "pthread_rwlock_clockwrlock")(l, c, t);
}
int pthread_spin_lock(pthread_spinlock_t* l) {
    // The spin lock type is a volatile int, and a pointer to volatile does not convert to const
    // void*; the cast drops that qualifier, and only the address is used.
    noteLock(const_cast<const int*>(l), BRIX_CALLER);
    return tl::resolve(tl::g_spin, "pthread_spin_lock")(l);
}
}

namespace brix::test {

std::size_t threadLocks() { return tally::mine().locks.load(std::memory_order_relaxed); }

// Nothing is cleared here: entries with another window number are skipped by threadTallies and
// reused by noteLock.
void beginLockWindow() { tally::nextWindow(); }

std::vector<ThreadTallyView> threadTallies() {
    std::vector<ThreadTallyView> out;
    const unsigned now = tally::window();
    const std::size_t n = tally::used();
    for (std::size_t i = 0; i < n; ++i) {
        const tally::Slot& s = tally::slots()[i];
        ThreadTallyView v;
        v.tid = s.tid.load(std::memory_order_acquire);
        if (v.tid == 0) continue;  // claimed, not yet stamped
        v.name = tally::threadName(s);
        v.allocations = s.allocations.load(std::memory_order_relaxed);
        v.locks = s.locks.load(std::memory_order_relaxed);
        v.lockTableFull = s.lockTableFull.load(std::memory_order_relaxed);
        for (const tally::LockEntry& e : s.entries) {
            // Acquire pairs with the release store in noteLock, so the fields read next are at
            // least as new as this window number.
            if (e.window.load(std::memory_order_acquire) != now) continue;
            // Braced initialisers are evaluated left to right, so the count is loaded before the
            // tries. noteLock adds them in the opposite order, so a try under way may show as 3
            // tries and 2 takes, but not as 2 tries and 3 takes.
            v.taken.push_back({reinterpret_cast<const void*>(e.lock.load(std::memory_order_relaxed)),
                               reinterpret_cast<const void*>(e.caller.load(std::memory_order_relaxed)),
                               e.count.load(std::memory_order_acquire), e.tries.load(std::memory_order_relaxed)});
        }
        out.push_back(std::move(v));
    }
    return out;
}

std::vector<ThreadTallyView> threadTalliesNamed(const std::string& name) {
    std::vector<ThreadTallyView> out;
    for (ThreadTallyView& v : threadTallies())
        if (v.name == name) out.push_back(std::move(v));
    return out;
}

// Gives one result for each pair of a thread whose name is in `kind` and a lock it may have waited
// for, if a thread outside `kind` used that lock too. Sharing within the kind is not reported.
std::vector<SharedLock> locksSharedWithOthers(const std::vector<ThreadTallyView>& tallies,
                                              const std::vector<std::string>& kind) {
    auto ofKind = [&](const ThreadTallyView& v) {
        return !v.name.empty() && std::find(kind.begin(), kind.end(), v.name) != kind.end();
    };
    std::vector<SharedLock> out;
    for (const ThreadTallyView& mine : tallies) {
        if (!ofKind(mine)) continue;
        for (const TakenLock& t : mine.taken) {
            // With 5 takes and 5 tries the lock is skipped; with 5 takes and 4 tries one call
            // could have blocked, so it stays.
            if (t.tries >= t.count) continue;  // only tried: never waited
            SharedLock shared{mine.name, t.lock, t.caller, t.count, {}};
            for (const ThreadTallyView& other : tallies) {
                if (ofKind(other)) continue;
                // The other thread's tries count as well: a lock it got by trying can still keep
                // this thread waiting.
                const bool took = std::any_of(other.taken.begin(), other.taken.end(),
                                              [&](const TakenLock& o) { return o.lock == t.lock; });
                if (!took) continue;
                const std::string who = other.name.empty() ? "(ended)" : other.name;
                // Threads may share a name, so each name is listed once, and nameless threads fall
                // together under "(ended)".
                if (std::find(shared.others.begin(), shared.others.end(), who) == shared.others.end())
                    shared.others.push_back(who);
            }
            if (!shared.others.empty()) out.push_back(std::move(shared));
        }
    }
    return out;
}

// Gives, for example, "audio: lock g_m+0x0 x3 from f+0x1c; also taken by a,b". The lock's address
// goes through describeCaller too, so a lock in an exported variable is shown by name and one on
// the heap as a bare address.
std::string describe(const SharedLock& shared) {
    std::string others;
    for (const std::string& who : shared.others) others += (others.empty() ? "" : ",") + who;
    return shared.thread + ": lock " + describeCaller(shared.lock) + " x" + std::to_string(shared.count) + " from " +
           describeCaller(shared.caller) + "; also taken by " + others;
}

std::string describeCaller(const void* caller) {
    // Zeroed so that a failed dladdr leaves the file name null and the plain address is printed.
    Dl_info info{};
    char buf[512];
    if (::dladdr(caller, &info) != 0 && info.dli_sname != nullptr) {
        std::snprintf(buf, sizeof buf, "%s+0x%lx", info.dli_sname,
                      static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(caller) -
                                                 reinterpret_cast<std::uintptr_t>(info.dli_saddr)));
    } else if (info.dli_fname != nullptr) {
        // Without a symbol, the offset counts from where the file is loaded, so it stays the same
        // between runs although the load address varies: 0x7f0000001234 in a file loaded at
        // 0x7f0000000000 gives +0x1234.
        std::snprintf(buf, sizeof buf, "%s+0x%lx", info.dli_fname,
                      static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(caller) -
                                                 reinterpret_cast<std::uintptr_t>(info.dli_fbase)));
    } else {
        std::snprintf(buf, sizeof buf, "%p", caller);
    }
    return buf;
}

}  // namespace brix::test
