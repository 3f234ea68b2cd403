#pragma once
// The other way round from PeerPace (EndToEndSupport.h): while it lives, the
// controller's simulated time runs as fast as the machine can (factor 0),
// for a wait on the controller's clock alone inside a span that runs at wall
// pace, where no peer works meanwhile (a silence the controller must count,
// a program's sleep). At wall pace such a wait takes its seconds on the
// wall and the idle controller's CPU all through them. Only how fast the
// controller's clock runs against the wall changes, so every limit is
// still on that clock. Given a factor above 1 instead, the clock runs that
// many times faster than the wall: for a span where a peer does work too,
// but the controller's time takes the most of it (a peer's steps then cost
// the controller that many simulated seconds per wall second, not the ten
// or so of factor 0). The factor before goes back when it ends. For the
// test's thread, nested inside a PeerPace scope or outside any; before the
// controller has chosen its clock (and after a run's stop) it does nothing.
#include "rtt/Clock.h"

namespace rc::control::e2e {

class MachinePace {
public:
    explicit MachinePace(double factor = 0.0) : factor_(factor) {
        if (!RTT::os::Clock::simulated() || RTT::os::Clock::factor() == factor_) return;
        before_ = RTT::os::Clock::factor();
        RTT::os::Clock::setFactor(factor_);
    }
    ~MachinePace() {
        // A controller started anew meanwhile has chosen its own factor.
        if (before_ > 0.0 && RTT::os::Clock::simulated() && RTT::os::Clock::factor() == factor_)
            RTT::os::Clock::setFactor(before_);
    }
    MachinePace(const MachinePace&) = delete;
    MachinePace& operator=(const MachinePace&) = delete;

private:
    double factor_;
    double before_ = 0.0;
};

}  // namespace rc::control::e2e
