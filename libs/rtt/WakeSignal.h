#pragma once
// A wake-up for a thread that sleeps until there is work: producers post,
// one consumer waits on the process's clock (rtt/Clock.h), so a bounded
// wait keeps its deadline in simulated time too.
//
// post() never blocks and never allocates (an atomic exchange and at most
// one sem_post), so real-time threads may post. Posts that arrive before the
// consumer waits are not lost; posts that arrive together wake once.
//
// The consumer's pattern: wait, then look for work until none is left, then
// wait again. A post that comes while it looks wakes the next wait at once.
//
// Threading: post() from any thread; waitUntil() from the one consumer,
// whose thread ends (or waits with a kept slot on another semaphore, see
// Clock::Slot::Kept) before the signal is destroyed.
#include <semaphore.h>

#include <atomic>

#include "rtt/Clock.h"

namespace RTT::os {

class WakeSignal {
public:
    WakeSignal() { sem_init(&sem_, 0, 0); }
    ~WakeSignal() {
        Clock::releaseSlot(sem_);  // when its consumer is the destroying thread
        sem_destroy(&sem_);
    }
    WakeSignal(const WakeSignal&) = delete;
    WakeSignal& operator=(const WakeSignal&) = delete;

    void post() {
        if (!pending_.exchange(true, std::memory_order_acq_rel)) sem_post(&sem_);
    }

    // Waits until `deadline` on the clock or a post: true when posted
    // (before or during the wait), false when the deadline came first.
    bool waitUntil(Nanos deadline) {
        bool posted = true;
        if (pending_.load(std::memory_order_acquire)) {
            // Posted before the wait: take the count without sleeping. A
            // sem_post still under way leaves one count, which only makes a
            // later wait return early.
            (void)sem_trywait(&sem_);
        } else {
            posted = !Clock::waitUntil(deadline, sem_, Clock::Slot::Kept);
        }
        // A read-modify-write, so that a post whose flag it clears also
        // publishes the work posted before it to what the consumer looks
        // at next.
        (void)pending_.exchange(false, std::memory_order_acq_rel);
        return posted;
    }
    bool waitFor(Nanos duration) { return waitUntil(Clock::now() + duration); }

private:
    sem_t sem_;
    std::atomic<bool> pending_{false};
};

}  // namespace RTT::os
