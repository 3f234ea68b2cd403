#include "control/motion/OnlineFeedbackCache.h"

#include <cstring>
#include <type_traits>

#include "control/motion/MoveControl6NewOnlineSteps.h"

namespace rc::control {

// Byte copies and comparisons stand for the records' values only while
// the records are plain bytes.
static_assert(std::is_trivially_copyable<v::rtl::TrajPlanResult>::value, "the feedback is compared byte by byte");

bool OnlineFeedbackCache::write(const v::rtl::TrajPlanResult& setPoint, v::rtl::TrajPlanResult& feedback) {
    const bool same = held_ && std::memcmp(&setPoint, &setPoint_, sizeof setPoint) == 0;
    if (same && kept_) {
        // Copied back rather than compared: it costs about the same, and it
        // undoes whatever was written into the feedback since.
        std::memcpy(static_cast<void*>(&feedback), &feedback_, sizeof feedback);
        return false;
    }
    MoveControl6NewOnlineSteps::toOnlineState(setPoint, feedback);
    if (same) {
        // The second conversion of one set-point: the arm holds it, so the
        // result is kept for the calls after. A moving arm never gets here
        // and pays for the set-point's copy alone.
        std::memcpy(static_cast<void*>(&feedback_), &feedback, sizeof feedback);
        kept_ = true;
    } else {
        // As bytes, padding included, so that an unchanged record compares
        // equal next time.
        std::memcpy(static_cast<void*>(&setPoint_), &setPoint, sizeof setPoint);
        held_ = true;
        kept_ = false;
    }
    return true;
}

}  // namespace rc::control
