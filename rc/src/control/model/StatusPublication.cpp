#include "control/model/StatusPublication.h"

#include <mutex>

#include "control/base/RCError.h"
#include "rtt/Clock.h"

namespace rc::control {

std::atomic<std::uint64_t> StatusPublication::s_published{0};
std::atomic<std::uint64_t> StatusPublication::s_snapshot{0};
std::atomic<bool> StatusPublication::s_running{false};

namespace {
thread_local bool t_publisher = false;
}  // namespace

void StatusPublication::setPublisherThread(bool publisher) { t_publisher = publisher; }

bool StatusPublication::awaitCurrent() {
    if (t_publisher || !publisherRunning()) return false;
    // The block published last may have been filled before the caller's
    // effect, and the one being filled now may have read some values
    // before it: the second publication from here on is the first that
    // began after it.
    const std::uint64_t wanted = s_published.load(std::memory_order_acquire) + 2;
    const auto step = std::chrono::milliseconds(1);
    for (auto waited = std::chrono::milliseconds(0); waited < kWaitLimit; waited += step) {
        if (s_snapshot.load(std::memory_order_acquire) >= wanted && RCError::s_error_list.is_empty()) {
            // The drain step that took the last record may still be filling
            // the histories: it holds their lock until it is done.
            std::lock_guard<std::mutex> drained(RCError::s_mutex);
            return true;
        }
        if (!RTT::os::Clock::sleepFor(step) && RTT::os::Clock::sleepsStopped()) return false;
    }
    return false;
}

}  // namespace rc::control
