/*
 * Counts answers in windows of one second, one window for each address and one for the total, and
 * refuses once either is full.
 */
#include "control/channels/ethernetip/cip/UdpAnswerBudget.h"

namespace rc::control::cip {

void UdpAnswerBudget::Second::roll(RTT::os::Nanos now) {
    // A window starts with the first request after the last one ran out, not on a fixed grid;
    // `begun` tells an unused window from one started at time 0.
    if (begun && now - start < RTT::os::kNanosPerSecond) return;
    begun = true;
    start = now;
    answers = 0;
}

bool UdpAnswerBudget::take(std::uint32_t ip, RTT::os::Nanos now) {
    Address* place = nullptr;
    for (Address& a : addresses_) {
        if (a.second.begun && a.ip == ip) {
            place = &a;
            break;
        }
    }
    if (place == nullptr) {
        // A place whose second is over frees itself; else the oldest second
        // gives way.
        place = &addresses_[0];
        for (Address& a : addresses_) {
            if (!a.second.begun || now - a.second.start >= RTT::os::kNanosPerSecond) {
                place = &a;
                break;
            }
            if (a.second.start < place->second.start) place = &a;
        }
        place->ip = ip;
        place->second = Second{};
    }
    // Both windows roll before the check, so counts of a second that is over refuse nothing.
    place->second.roll(now);
    total_.roll(now);
    if (place->second.answers >= kPerAddress || total_.answers >= kPerSecond) return false;
    ++place->second.answers;
    ++total_.answers;
    return true;
}

void UdpAnswerBudget::clear() { *this = UdpAnswerBudget{}; }

}  // namespace rc::control::cip
