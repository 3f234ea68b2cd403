#pragma once
// The process clock simulated and driven by a thread of its own, a hundred
// simulated seconds for each wall second, while the object lives; the real
// one again after. For threads under test that count their periods in waits
// on the clock: a period of seconds passes in tens of milliseconds, and the
// time since a mark, read on the clock, bounds from below what those waits
// took whatever the machine's load (a wait never ends before its time on the
// clock). The threads that wait on it must be gone before it is.
#include <atomic>
#include <thread>

#include "rtt/Clock.h"

namespace loopback {

class RunningClock {
public:
    static constexpr double kFactor = 100.0;
    static constexpr RTT::os::Nanos kStep = RTT::os::kNanosPerMilli;

    RunningClock() {
        RTT::os::Clock::useSimulated(kFactor);
        m_driver = std::thread([this] {
            RTT::os::Clock::attach();
            while (!m_stop.load()) RTT::os::Clock::advance(kStep);
            RTT::os::Clock::detach();
        });
    }
    ~RunningClock() {
        m_stop = true;
        m_driver.join();
        RTT::os::Clock::useReal();
    }
    RunningClock(const RunningClock&) = delete;
    RunningClock& operator=(const RunningClock&) = delete;

    // Seconds on the clock since `mark` (a Clock::now()).
    static double secondsSince(RTT::os::Nanos mark) {
        return static_cast<double>(RTT::os::Clock::now() - mark) / RTT::os::kNanosPerSecond;
    }

private:
    std::atomic<bool> m_stop{false};
    std::thread m_driver;
};

}  // namespace loopback
