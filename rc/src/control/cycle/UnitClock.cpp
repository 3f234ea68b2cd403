#include "control/cycle/UnitClock.h"

#include <spdlog/spdlog.h>

#include <cstdlib>

#include "control/base/CrashSignal.h"
#include "control/base/GlobalValue.h"
#include "control/cycle/CycleLinks.h"
#include "control/cycle/RtCycle.h"
#include "rtt/Clock.h"

namespace rc::control {

namespace {

constexpr std::int64_t kNanosPerMicro = 1000;
constexpr std::int32_t kLastTickOf4ms = UnitClock::kTicksPer4ms - 1;
constexpr std::int32_t kLastTickOf16ms = UnitClock::kTicksPer16ms - 1;
// The clock's pacing quantum is this plan's 4 ms cycle: the advance into a
// tick 3 is always a pace point, and no other advance becomes one.
static_assert(UnitClock::kTicksPer4ms * UnitClock::kTickMicros * kNanosPerMicro == RTT::os::Clock::kPaceQuantum);

// A send that finished without an exception; an empty handle never has.
// `wait`: until the run has ended (a run whose thread has stopped ends as
// failed, so this never outlives the cycles).
bool completed(const RTT::SendHandle<void()>& handle, bool wait) {
    if (!handle) return false;
    return (wait ? handle.collect() : handle.collectIfDone()) == RTT::SendSuccess;
}

}  // namespace

UnitClock::Statistics& UnitClock::statistics() {
    static Statistics s;
    return s;
}

UnitClock::UnitClock(const std::string& name)
    : RTT::TaskContext(name, Stopped), logger(spdlog::get("ec_logger")) {
    requiredService("EcControl")->addOperationCaller(rt4ms_read);
    requiredService("EcControl")->addOperationCaller(rt4ms_write);
    requiredService("RtCycle")->addOperationCaller(rt_cycle);
    requiredService("RtCycleSlow")->addOperationCaller(rt_cycle_slow);
}

UnitClock::~UnitClock() { stopActivity(); }

bool UnitClock::bind(const std::string& required, const std::string& peer_name, const std::string& service) {
    RTT::TaskContext* peer = getPeer(peer_name);
    if (!peer) return false;
    return requiredService(required)->connectTo(peer->provides()->getService(service));
}

bool UnitClock::exchangeBound() const { return rt4ms_read.ready() && rt4ms_write.ready(); }

bool UnitClock::configureHook() {
    // A missing peer is a failed binding: without the process-data exchange
    // the clock must not tick, so it stays unconfigured.
    if (!bind("RtCycle", "RtCycle", "RtCycle")) return false;
    if (!bind("EcControl", "controller", "EcControl")) return false;
    return bind("RtCycleSlow", "RtCycleSlow", "RtCycleSlow");
}

void UnitClock::updateHook() {
    if (!RTT::os::Clock::simulated()) {
        tick(RTT::os::Clock::now());
        return;
    }
    // On this thread, so that the clock's own periodic wait already runs
    // on the time it drives.
    if (!RTT::os::Clock::driven()) RTT::os::Clock::attach();
    const bool before_outputs_tick = tick_4ms == kLastTickOf4ms - 1;
    tick(RTT::os::Clock::now(), true);
    // Wall time catches up on the way into tick 3, while the 4 ms run
    // triggered on tick 0 computes: tick 3 then seldom waits for the run, and
    // the run's end wakes no one (a wake-up of a sleeping thread costs more
    // on a loaded machine than the run itself).
    RTT::os::Clock::advance(kTickMicros * kNanosPerMicro, before_outputs_tick ? RTT::os::Clock::Pace::Now
                                                                              : RTT::os::Clock::Pace::WithinQuantum);
}

void UnitClock::stopHook() { RTT::os::Clock::detach(); }

void UnitClock::recordInterval(std::int64_t now_ns) {
    Statistics& s = statistics();
    if (s.begin == 0) {
        s.begin = 1;
        return;
    }
    const std::int64_t interval = (now_ns - last_tick_time) / kNanosPerMicro;
    const std::int64_t deviation = std::llabs(interval - kTickMicros);
    // Deviations on a bucket's lower edge (200, 300, 400, 500) count nowhere.
    if (deviation > 100 && deviation < 200) {
        ++s.jitter_100;
    } else if (deviation > 200 && deviation < 300) {
        ++s.jitter_200;
    } else if (deviation > 300 && deviation < 400) {
        ++s.jitter_300;
    } else if (deviation > 400 && deviation < 500) {
        ++s.jitter_400;
    } else if (deviation > 500) {
        ++s.jitter_500;
    }
    if (static_cast<double>(deviation) > s.max) {
        s.max = static_cast<double>(deviation);
        if (GlobalValue::s_debug.load(std::memory_order_relaxed) && logger) {
            logger->info("max latency {}", s.max);
            logger->info("100-200 {}", s.jitter_100);
            logger->info("200-300 {}", s.jitter_200);
            logger->info("300-400 {}", s.jitter_300);
            logger->info("400-500 {}", s.jitter_400);
            logger->info("500- {}", s.jitter_500);
        }
    }
}

void UnitClock::tick(std::int64_t now_ns, bool wait) {
    tick_time = now_ns;
    recordInterval(now_ns);
    last_tick_time = tick_time;

    const bool crashed = CrashSignal::has_crash.load(std::memory_order_relaxed);
    if (tick_4ms == kLastTickOf4ms) {
        if (completed(rt_cycle_handle, wait)) {
            rt4ms_write();
        } else {
            write_pending = true;
            if (!crashed && logger) logger->error("Error: Fail to Complete 4ms Cyclic Task!");
        }
    }
    if (tick_16ms == kLastTickOf16ms) {
        if (!completed(rt_cycle_slow_handle, wait) && !crashed && logger) {
            logger->error("Error: Fail to Complete 16ms Cyclic Task!");
        }
    }
    if (tick_4ms == 0) {
        // A late run's outputs, once they are whole; never half of them.
        if (write_pending && completed(rt_cycle_handle, false)) rt4ms_write();
        write_pending = false;
        rt4ms_read();
        start_cycle.store(RTT::os::Clock::now(), std::memory_order_relaxed);
        rt_cycle_handle = rt_cycle.send();
    }
    if (tick_16ms == 0) rt_cycle_slow_handle = rt_cycle_slow.send();

    tick_4ms = tick_4ms >= kLastTickOf4ms ? 0 : tick_4ms + 1;
    tick_16ms = tick_16ms >= kLastTickOf16ms ? 0 : tick_16ms + 1;
}

}  // namespace rc::control
