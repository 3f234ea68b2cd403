#pragma once
// A real-time cycle: a component with an ordered list of participants and
// one operation (named like the component, served on the component's own
// activity thread) that runs every participant once, in attach order, and
// measures how late the run started and how long it took.
//
// The cycle has no period of its own: the unit clock sends its operation,
// and each send wakes the cycle's thread for one run. A send that arrives
// during a run is queued and runs right after it. The participant list is
// filled during start-up only and not owned (the start-up owns the
// participants). Statistics are process-wide, shared by every cycle, written
// by the cycle threads without a lock (diagnostic values: relaxed atomics).
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "rtt/TaskContext.h"

namespace spdlog {
class logger;
}

namespace rc::control {

class RtExecuteInterface;

// Time stamps in nanoseconds on the process's clock (RTT::os::Clock: the
// monotonic clock, or the simulated time). start_cycle is written by the
// unit clock just before it triggers the 4 ms cycle; end_cycle at the start
// of every run of either cycle.
extern std::atomic<std::int64_t> start_cycle;
extern std::atomic<std::int64_t> end_cycle;

// The monotonic clock in nanoseconds, whatever the process's clock: what
// work costs on this machine.
std::int64_t monotonicNanos();

class RtCycle : public RTT::TaskContext {
public:
    // Runs counted over both cycles between two average lines (debug only).
    static constexpr std::int64_t kAverageLogRuns = 900000;

    struct Statistics {
        std::atomic<std::int64_t> max_cycle{0};  // largest notification latency, us
        std::atomic<std::int64_t> max{0};        // largest run time, us
        std::atomic<std::int64_t> count{0};      // runs of every cycle
        std::atomic<std::int64_t> time_all{0};   // sum of run times, us
    };

    // Built Stopped; offers the service `name` with the operation `name`.
    explicit RtCycle(const std::string& name);
    ~RtCycle() override;

    // Appends a participant and makes this cycle its actuator.
    void addRtCycle(RtExecuteInterface* participant);
    const std::vector<RtExecuteInterface*>& getParticipants() const { return participants; }

    // One run: every participant once, with the statistics. Called through
    // the operation, so on this cycle's own thread.
    void rtCycle();

    static Statistics& statistics();

protected:
    // Asks each participant in order; false at the first that is not ready
    // (later ones are not asked).
    bool configureHook() override;

private:
    std::vector<RtExecuteInterface*> participants;
    std::shared_ptr<spdlog::logger> logger;
};

}  // namespace rc::control
