#include "control/filesystem/ListingGate.h"

#include <condition_variable>
#include <mutex>

namespace rc::control {

namespace {

std::mutex s_mutex;
std::condition_variable s_freed;
int s_held = 0;

// The calling thread's open scopes, and whether it holds a turn.
thread_local int t_depth = 0;
thread_local bool t_holding = false;

}  // namespace

ListingGate::Scope::Scope() { ++t_depth; }

ListingGate::Scope::~Scope() {
    if (--t_depth > 0 || !t_holding) return;
    t_holding = false;
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        --s_held;
    }
    s_freed.notify_one();
}

bool ListingGate::enterLarge() {
    // Without a scope nothing would give the turn back.
    if (t_depth == 0) return false;
    if (t_holding) return true;
    std::unique_lock<std::mutex> lock(s_mutex);
    if (!s_freed.wait_for(lock, kWait, [] { return s_held < kLargeAtOnce; })) return false;
    ++s_held;
    t_holding = true;
    return true;
}

int ListingGate::heldTurns() {
    std::lock_guard<std::mutex> lock(s_mutex);
    return s_held;
}

}  // namespace rc::control
