#include "control/base/ArchiverRuns.h"

#include <atomic>
#include <thread>

namespace rc::control {
namespace {

// The runs alive now, and how many times the process's end has ended them:
// a run is ended once that count moves past the one it began with.
std::atomic<int> g_running{0};
std::atomic<unsigned> g_ends{0};
thread_local const ArchiverRun* t_carried = nullptr;

}  // namespace

// The count of ends is read before the run is counted: an end that comes
// between the two then finds the run ended by its own look at the count.
ArchiverRun::ArchiverRun() : ends_(t_carried != nullptr ? t_carried->ends_ : g_ends.load()) {
    g_running.fetch_add(1);
}

ArchiverRun::~ArchiverRun() { g_running.fetch_sub(1); }

bool ArchiverRun::ended() const { return g_ends.load() != ends_; }

ArchiverRun::Carry::Carry(const ArchiverRun& begun) : previous_(t_carried) { t_carried = &begun; }

ArchiverRun::Carry::~Carry() { t_carried = previous_; }

bool endArchiverRuns(std::chrono::milliseconds limit) {
    g_ends.fetch_add(1);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (g_running.load() != 0) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace rc::control
