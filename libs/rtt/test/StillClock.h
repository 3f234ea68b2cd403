#pragma once
// The process's clock simulated and standing still while the object lives:
// time moves only by the test's own Clock::advance. The real clock again
// after. The threads that wait on the clock must be gone (or be given the
// time they wait for) before the object is.
#include "rtt/Clock.h"

namespace RTT::os::test {

struct StillClock {
    StillClock() {
        Clock::useSimulated(0.0);
        Clock::attach();
    }
    ~StillClock() {
        Clock::detach();
        Clock::useReal();
    }
    StillClock(const StillClock&) = delete;
    StillClock& operator=(const StillClock&) = delete;
};

}  // namespace RTT::os::test
