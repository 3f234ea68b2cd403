/*
 * Each run is timed on two clocks: the process's clock gives the delay since the trigger, and
 * monotonicNanos gives the cost of the work. Results go into process-wide statistics, which the
 * debug log lines report. Attach participants before configuration, since configureHook and
 * rtCycle walk the list without a lock and a later one would miss its readiness check.
 */
#include "control/cycle/RtCycle.h"

#include <spdlog/spdlog.h>

#include <ctime>

#include "control/base/GlobalValue.h"
#include "control/cycle/RtExecuteInterface.h"
#include "rtt/Clock.h"

namespace rc::control {

std::atomic<std::int64_t> start_cycle{0};
std::atomic<std::int64_t> end_cycle{0};

namespace {
constexpr std::int64_t kNanosPerMicro = 1000;
}  // namespace

std::int64_t monotonicNanos() { return RTT::os::Clock::wallNow(); }

RtCycle::Statistics& RtCycle::statistics() {
    static Statistics s;
    return s;
}

// spdlog::get returns null when no logger of that name is registered, hence the logger checks
// before each log line.
RtCycle::RtCycle(const std::string& name) : RTT::TaskContext(name, Stopped), logger(spdlog::get("ec_logger")) {
    provides(name)->addOperation(name, &RtCycle::rtCycle, this, RTT::OwnThread).doc("rt cycle.");
}

// The thread goes first: no run may touch the list while it is destroyed.
RtCycle::~RtCycle() { stopActivity(); }

void RtCycle::addRtCycle(RtExecuteInterface* participant) {
    if (!participant) return;
    // Duplicates are not filtered: a participant added twice runs twice per cycle.
    participants.push_back(participant);
    participant->setActuator(this);
}

bool RtCycle::configureHook() {
    for (RtExecuteInterface* p : participants) {
        if (!p->executeconfigure()) return false;
    }
    return true;
}

void RtCycle::rtCycle() {
    Statistics& s = statistics();
    const bool debug = GlobalValue::s_debug.load(std::memory_order_relaxed);

    // The clock waits for this run: nothing on this thread may wait for
    // the clock's time.
    static thread_local bool marked = false;
    // The flag is thread_local, so each cycle thread marks itself once, on its first run.
    if (!marked) {
        RTT::os::Clock::markTickWork();
        marked = true;
    }
    const std::int64_t now = RTT::os::Clock::now();
    end_cycle.store(now, std::memory_order_relaxed);
    // Integer division truncates toward zero, as a late or early stamp needs.
    const std::int64_t latency = (now - start_cycle.load(std::memory_order_relaxed)) / kNanosPerMicro;
    if (latency > s.max_cycle.load(std::memory_order_relaxed)) {
        s.max_cycle.store(latency, std::memory_order_relaxed);
        if (debug && logger) logger->info("max thread notify cycle:{}", latency);
    }

    const std::int64_t run_start = monotonicNanos();
    // An exception escaping here skips the later participants and this run's time statistics.
    for (RtExecuteInterface* p : participants) p->executeOneCycle();
    const std::int64_t run_time = (monotonicNanos() - run_start) / kNanosPerMicro;

    // Overwritten on every run, so it holds the latest run time in us.
    GlobalValue::s_max_run_time.store(static_cast<double>(run_time), std::memory_order_relaxed);
    if (run_time > s.max.load(std::memory_order_relaxed)) {
        s.max.store(run_time, std::memory_order_relaxed);
        if (debug && logger) logger->info("max run cycle time:{}", run_time);
    }
    // fetch_add returns the old value; adding run_time again gives the sum including this run.
    const std::int64_t total = s.time_all.fetch_add(run_time, std::memory_order_relaxed) + run_time;
    const std::int64_t count = s.count.fetch_add(1, std::memory_order_relaxed) + 1;
    if (count % kAverageLogRuns == 0 && debug && logger) logger->info("avg run time :{}", total / count);
}

}  // namespace rc::control
