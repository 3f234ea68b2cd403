#pragma once
// Counts the locks each thread takes, so tests can prove that real-time
// threads take no lock a server, a script or the status snapshot takes.
// Linking brix_lock_counter interposes pthread_mutex_lock, _trylock, _timedlock,
// _clocklock, the pthread_rwlock_* lock calls and pthread_spin_lock of the
// test executable (std::mutex, std::shared_mutex, Boost.Asio and spdlog all
// come through them); glibc's own internal locks and the re-lock inside
// pthread_cond_wait do not. The interposers neither allocate nor
// lock: each thread counts in its own slot of a fixed table.
//
// Threads are found by the name they gave themselves (pthread_setname_np),
// read from /proc when asked; a thread that has ended keeps its slot and is
// reported with an empty name.
#include <cstddef>
#include <string>
#include <vector>

namespace brix::test {

// Locks taken by the calling thread since it started.
std::size_t threadLocks();

// One lock a thread took in the current window.
struct TakenLock {
    const void* lock;
    const void* caller;  // the return address of the last call that took it
    std::size_t count;
};

// What one thread did: its totals since it started, and the locks it took
// since the window began.
struct ThreadTallyView {
    long tid = 0;
    std::string name;  // empty once the thread has ended
    std::size_t allocations = 0;
    std::size_t locks = 0;
    bool lockTableFull = false;  // more distinct locks this window than it holds
    std::vector<TakenLock> taken;
};

// Starts a new window: from now on each thread's taken locks are those of
// this window only. Call from the test's thread.
void beginLockWindow();
// Every thread that has counted anything, ended ones included.
std::vector<ThreadTallyView> threadTallies();
// The live threads named `name` (several threads may share a name).
std::vector<ThreadTallyView> threadTalliesNamed(const std::string& name);

// The function and offset a caller address lies in, for a report (dladdr;
// the address itself where the symbol is not exported).
std::string describeCaller(const void* caller);

}  // namespace brix::test
