// Period jitter of the 1 ms unit clock on its own periodic activity, with
// the scheduling the start-up gives it (round-robin priority 99, pinned;
// plain threads where that is refused). The clock drives the 4 ms and 16 ms
// cycles, whose participants here only count their runs, and an exchange
// peer whose process-data operations do nothing: the figure is the clock's
// own timing, not the cost of what it triggers.
//
// Every tick's start is stamped with the time the clock itself takes, so the
// intervals are exactly the ones its statistics see. Printed: mean, 99.9th
// percentile and maximum of |interval - 1 ms|, the ticks that came a whole
// period late or more, the cycle runs reported unfinished at their check,
// and the clock's own deviation buckets for comparison.
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CycleBench.h"
#include "control/cycle/RtCycle.h"
#include "control/cycle/RtExecuteInterface.h"
#include "control/cycle/UnitClock.h"
#include "rtt/Activity.h"

namespace rc::control::bench {
namespace {

constexpr std::int64_t kPeriodNs = UnitClock::kTickMicros * 1000;
constexpr double kPeriodSeconds = 0.001;
constexpr double kNanosPerMicro = 1e3;
constexpr double kPercent = 100.0;
// Ticks reserved beyond the nominal count (start-up and stop slack).
constexpr std::size_t kStampSlack = 1000;
constexpr int kProgressSeconds = 10;

// The start-up's scheduling of the clock and the cycles.
constexpr int kClockPriority = 99;
constexpr unsigned kClockCpus = 2u;
constexpr int kFastPriority = 98;
constexpr unsigned kFastCpus = 8u;
constexpr int kSlowPriority = 97;
constexpr unsigned kSlowCpus = 4u;

// Counts the clock's reports of unfinished cycle runs.
class OverrunSink : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::atomic<int> late4ms{0};
    std::atomic<int> late16ms{0};

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        const std::string text(msg.payload.data(), msg.payload.size());
        if (text.find("4ms Cyclic") != std::string::npos) ++late4ms;
        if (text.find("16ms Cyclic") != std::string::npos) ++late16ms;
    }
    void flush_() override {}
};

// Stamps every tick with the time it hands to the clock.
class StampedClock : public UnitClock {
public:
    StampedClock(const std::string& name, std::size_t capacity) : UnitClock(name), stamps(capacity) {}
    std::size_t count() const { return n.load(std::memory_order_acquire); }
    std::int64_t stamp(std::size_t i) const { return stamps[i]; }

protected:
    void updateHook() override {
        const std::int64_t now = monotonicNanos();
        const std::size_t i = n.load(std::memory_order_relaxed);
        if (i < stamps.size()) {
            stamps[i] = now;
            n.store(i + 1, std::memory_order_release);
        }
        tick(now);
    }

private:
    std::vector<std::int64_t> stamps;
    std::atomic<std::size_t> n{0};
};

class CountingParticipant : public RtExecuteInterface {
public:
    explicit CountingParticipant(RtCycle* cycle) : RtExecuteInterface(cycle) {}
    void executeOneCycle() override { runs.fetch_add(1, std::memory_order_relaxed); }
    bool executeconfigure() override { return true; }
    std::atomic<long> runs{0};
};

// The bus controller's exchange, doing nothing, on the clock's thread.
class IdleExchange : public RTT::TaskContext {
public:
    IdleExchange() : RTT::TaskContext("controller") {
        RTT::Service* s = provides("EcControl");
        s->addOperation("rt4ms_read", &IdleExchange::read, this, RTT::ClientThread);
        s->addOperation("rt4ms_write", &IdleExchange::write, this, RTT::ClientThread);
    }
    void read() {}
    void write() {}
};

}  // namespace

int runUnitClockJitterBench(double seconds) {
    auto sink = std::make_shared<OverrunSink>();
    spdlog::drop("ec_logger");
    spdlog::register_logger(std::make_shared<spdlog::logger>("ec_logger", sink));

    const auto nominal = static_cast<std::size_t>(seconds / kPeriodSeconds);
    RtCycle fast("RtCycle");
    RtCycle slow("RtCycleSlow");
    CountingParticipant fastRuns(&fast);
    CountingParticipant slowRuns(&slow);
    IdleExchange exchange;
    StampedClock clock("unit_clock", nominal + kStampSlack);

    auto* fastActivity = new RTT::Activity(SCHED_RR, kFastPriority, 0.0, kFastCpus, nullptr, "RT_CYCLE");
    auto* slowActivity = new RTT::Activity(SCHED_RR, kSlowPriority, 0.0, kSlowCpus, nullptr, "RT_SLOW");
    auto* clockActivity =
        new RTT::Activity(SCHED_RR, kClockPriority, kPeriodSeconds, kClockCpus, nullptr, "UNIT_CLOCK");
    if (!fast.setActivity(fastActivity) || !slow.setActivity(slowActivity) || !clock.setActivity(clockActivity)) {
        std::printf("activities refused\n");
        return 1;
    }
    clock.addPeer(&fast);
    clock.addPeer(&slow);
    clock.addPeer(&exchange);
    UnitClock::statistics() = UnitClock::Statistics{};
    if (!clock.configure() || !clock.start()) {
        std::printf("unit clock did not start\n");
        return 1;
    }
    const auto started = std::chrono::steady_clock::now();
    const auto end = started + std::chrono::duration<double>(seconds);
    auto nextReport = started + std::chrono::seconds(kProgressSeconds);
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (std::chrono::steady_clock::now() >= nextReport) {
            std::printf("  %zu ticks\n", clock.count());
            std::fflush(stdout);
            nextReport += std::chrono::seconds(kProgressSeconds);
        }
    }
    const bool scheduled = clockActivity->schedulingGranted();
    const bool pinned = clockActivity->affinityGranted();
    clock.stop();
    clock.stopActivity();
    fast.stopActivity();
    slow.stopActivity();

    const std::size_t ticks = clock.count();
    if (ticks < 2) {
        std::printf("too few ticks (%zu)\n", ticks);
        return 1;
    }
    Samples deviation(ticks - 1);
    long lostPeriods = 0;
    for (std::size_t i = 1; i < ticks; ++i) {
        const std::int64_t interval = clock.stamp(i) - clock.stamp(i - 1);
        deviation.add(std::llabs(interval - kPeriodNs));
        if (interval >= 2 * kPeriodNs) ++lostPeriods;
    }
    const Samples::Summary s = deviation.summary();
    const double runSeconds = static_cast<double>(clock.stamp(ticks - 1) - clock.stamp(0)) / 1e9;
    std::printf("unit clock: %zu ticks over %.1f s; scheduling %s, pinning %s\n", ticks, runSeconds,
                scheduled ? "round-robin 99" : "refused (plain thread)", pinned ? "granted" : "refused");
    std::printf("|interval - 1 ms|: mean %.1f us (%.2f %% of 1 ms)  99.9th %.1f us (%.2f %%)  max %.1f us (%.2f %%)\n",
                s.mean / kNanosPerMicro, kPercent * s.mean / kPeriodNs, s.p999 / kNanosPerMicro,
                kPercent * s.p999 / kPeriodNs, s.max / kNanosPerMicro, kPercent * s.max / kPeriodNs);
    std::printf("overruns: %ld ticks a whole period late or more; cycle runs unfinished at their check: "
                "4 ms %d, 16 ms %d (runs: 4 ms %ld, 16 ms %ld)\n",
                lostPeriods, sink->late4ms.load(), sink->late16ms.load(), fastRuns.runs.load(),
                slowRuns.runs.load());
    const UnitClock::Statistics& b = UnitClock::statistics();
    std::printf("clock's own buckets (us): max %.0f  101-199 %lld  201-299 %lld  301-399 %lld  401-499 %lld  >500 %lld\n",
                b.max, static_cast<long long>(b.jitter_100), static_cast<long long>(b.jitter_200),
                static_cast<long long>(b.jitter_300), static_cast<long long>(b.jitter_400),
                static_cast<long long>(b.jitter_500));
    spdlog::drop("ec_logger");
    return 0;
}

}  // namespace rc::control::bench
