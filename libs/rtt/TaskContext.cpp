/*
 * Runs a component's life cycle, its activity and its links to peers. Transitions are serialized
 * by transition_mutex_, while the update path reads only the atomic state, so a long updateHook
 * does not hold that lock. stop() and runUpdate() meet through the state and the engine's
 * in-update flag. Peers and requesters share peers_mutex_.
 */
#include "rtt/TaskContext.h"

#include <sched.h>

#include <thread>

namespace RTT {

// Every initial state but Stopped becomes PreOperational: passing Running does not give a running
// component.
TaskContext::TaskContext(const std::string& name, TaskState initial_state)
    : name_(name),
      state_(initial_state == Stopped ? Stopped : PreOperational),
      engine_(this),
      service_(name, &engine_) {}

TaskContext::~TaskContext() {
    stopActivity();
    // The peers are copied out so that this lock is released before a peer's is taken; holding
    // both could deadlock with a peer locking in the opposite order.
    std::vector<TaskContext*> peers;
    {
        std::lock_guard<std::mutex> lock(peers_mutex_);
        for (auto& kv : peers_) peers.push_back(kv.second);
        peers_.clear();
    }
    for (TaskContext* p : peers) {
        std::lock_guard<std::mutex> lock(p->peers_mutex_);
        // Matches by pointer, not name, because the peer may know this component under an alias or
        // under several keys.
        for (auto it = p->peers_.begin(); it != p->peers_.end();) {
            it = it->second == this ? p->peers_.erase(it) : std::next(it);
        }
    }
}

bool TaskContext::isConfigured() const {
    const TaskState s = state_.load();
    return s == Stopped || s == Running || s == RunTimeError;
}

// Also accepted when Stopped, so a failed reconfiguration takes a configured component back to
// PreOperational.
bool TaskContext::configure() {
    std::lock_guard<std::mutex> lock(transition_mutex_);
    const TaskState s = state_.load();
    if (s != Stopped && s != PreOperational) return false;
    const bool ok = configureHook();
    state_.store(ok ? Stopped : PreOperational);
    return ok;
}

bool TaskContext::start() {
    {
        std::lock_guard<std::mutex> lock(transition_mutex_);
        if (state_.load() != Stopped) return false;
        // The hook runs with transition_mutex_ held, which is not recursive, so it must not call
        // configure(), start(), stop() or cleanup(). Running is stored only after it succeeds, so
        // no updateHook comes before that.
        if (!startHook()) return false;
        state_.store(Running);
    }
    // A triggered component runs its updateHook once on start.
    if (activity_ && !activity_->isPeriodic()) activity_->trigger();
    return true;
}

bool TaskContext::stop() {
    std::lock_guard<std::mutex> lock(transition_mutex_);
    const TaskState s = state_.load();
    if (s != Running && s != RunTimeError) return false;
    // Stored before the wait, so that no new update begins; stopHook then follows the last
    // updateHook, except when that hook itself called stop().
    state_.store(Stopped);
    waitForUpdateEnd();
    stopHook();
    return true;
}

bool TaskContext::cleanup() {
    std::lock_guard<std::mutex> lock(transition_mutex_);
    if (state_.load() != Stopped) return false;
    cleanupHook();
    state_.store(PreOperational);
    return true;
}

bool TaskContext::trigger() { return activity_ && activity_->trigger(); }

bool TaskContext::setActivity(Activity* activity) {
    // Ownership is taken before the checks, so a refused activity is deleted and the caller must
    // not use it again.
    std::unique_ptr<Activity> owned(activity);
    if (isRunning() || !owned) return false;
    stopActivity();
    owned->run(&engine_);
    activity_ = std::move(owned);
    // On false the new activity stays installed, and the old one is already gone.
    return activity_->start();
}

void TaskContext::stopActivity() {
    if (activity_) activity_->stop();
}

void TaskContext::runUpdate(std::atomic<bool>& in_update) {
    if (state_.load() != Running) return;
    // Published before the second look at the state, so that stop() either
    // sees this run or this run sees the stop (both sequentially consistent).
    in_update.store(true);
    if (state_.load() == Running) updateHook();
    in_update.store(false);
}

void TaskContext::waitForUpdateEnd() {
    // Waiting here for the thread's own update would never end.
    if (engine_.isSelf()) return;  // stop() from within updateHook
    while (engine_.in_update_.load()) std::this_thread::yield();
}

bool TaskContext::addPeer(TaskContext* peer, const std::string& alias) {
    if (!peer || peer == this) return false;
    const std::string key = alias.empty() ? peer->getName() : alias;
    std::lock_guard<std::mutex> lock(peers_mutex_);
    // Adding the same peer again under its key succeeds; a different peer under a taken key is
    // refused and the first entry stays.
    if (peers_.count(key)) return peers_[key] == peer;
    peers_[key] = peer;
    return true;
}

void TaskContext::removePeer(const std::string& name) {
    std::lock_guard<std::mutex> lock(peers_mutex_);
    peers_.erase(name);
}

TaskContext* TaskContext::getPeer(const std::string& name) const {
    std::lock_guard<std::mutex> lock(peers_mutex_);
    auto it = peers_.find(name);
    return it == peers_.end() ? nullptr : it->second;
}

std::vector<std::string> TaskContext::getPeerList() const {
    std::lock_guard<std::mutex> lock(peers_mutex_);
    std::vector<std::string> names;
    for (const auto& kv : peers_) names.push_back(kv.first);
    return names;
}

bool TaskContext::connectPeers(TaskContext* peer) {
    if (!peer || peer == this) return false;
    // Both directions are tried before the results are combined, so false can still leave one of
    // them linked.
    const bool a = addPeer(peer);
    const bool b = peer->addPeer(this);
    return a && b;
}

ServiceRequester* TaskContext::requiredService(const std::string& name) {
    std::lock_guard<std::mutex> lock(peers_mutex_);
    // Created on first use and not removed by any method here, so later calls with this name
    // return the same requester.
    auto& slot = requesters_[name];
    if (!slot) slot = std::make_unique<ServiceRequester>(name);
    return slot.get();
}

bool connectPeers(TaskContext* a, TaskContext* b) { return a && a->connectPeers(b); }

}  // namespace RTT
