#pragma once
// The arm cycle's word to the client's sync move (type 4, tracking) that it
// stopped following the leader's moving work object, and why: the frame the
// leader sent has no inverse kinematics solution, or one whose joints lie
// beyond their range or farther from the commands than the joints can go in
// one tick. The arm cycle then holds its commands and posts the reason; the
// sync move, on its next run, takes it and ends the sync with it, as any
// other failure of the sync ends it.
//
// Threading: post on the arm cycle's thread (lock-free, no allocation), take
// and clear on the slow cycle's; the reasons are texts of static storage.
#include <atomic>

namespace rc::control {

class SyncTrackingFault {
public:
    // Why the follower holds; the first reason posted since the last take
    // or clear is kept.
    static void post(const char* reason) {
        const char* none = nullptr;
        s_reason.compare_exchange_strong(none, reason, std::memory_order_acq_rel);
    }
    // The reason posted, or nullptr; none is left posted.
    static const char* take() { return s_reason.exchange(nullptr, std::memory_order_acq_rel); }

private:
    static inline std::atomic<const char*> s_reason{nullptr};
};

}  // namespace rc::control
