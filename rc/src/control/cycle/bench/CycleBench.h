#pragma once
// The cycle benchmarks of one executable (brix_cycle_bench), their compute
// time statistics, and the way each prints its figures. Single-threaded
// helpers of the benchmark's main thread; the samples are reserved before
// the measured loop so that recording one is a plain store.
#include <time.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace rc::control::bench {

// Interleaved planning steps and arm-cycle ticks with moves queued; each
// timed run is replayed `replays` times in all (forked copies of the
// process run it first) for the least time of every tick, and as many
// times as the start-up pins the cycles (planning step and ticks on
// threads and CPUs of their own). With `record`, every tick's set-points
// and torques are written to it (TickRecord.h), the runs on this thread
// alone, or as the start-up pins the cycles with `recordPinned`.
int runFirstMotionBench(int planningSteps, int replays, std::FILE* record = nullptr, bool recordPinned = false);
// The unit clock on its own activity for `seconds`.
int runUnitClockJitterBench(double seconds);

// CPU time of the calling thread (ns): what a step computes, without the
// time the thread waited while others ran on its core.
inline std::int64_t threadCpuNanos() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Durations in nanoseconds and their summary.
class Samples {
public:
    explicit Samples(std::size_t expected) { values.reserve(expected); }
    void add(std::int64_t ns) { values.push_back(ns); }
    // Keeps the reserved room, so the next run records without allocating.
    void clear() { values.clear(); }
    std::size_t size() const { return values.size(); }
    const std::vector<std::int64_t>& all() const { return values; }
    // Each sample becomes the lesser of itself and the same sample of
    // another run of the same steps (as many as both have).
    void keepLeast(const std::vector<std::int64_t>& other) {
        const std::size_t n = std::min(values.size(), other.size());
        values.resize(n);
        for (std::size_t k = 0; k < n; ++k) values[k] = std::min(values[k], other[k]);
    }

    struct Summary {
        double mean = 0.0;   // ns
        double p99 = 0.0;    // ns, 99th percentile (nearest rank)
        double p999 = 0.0;   // ns, 99.9th percentile (nearest rank)
        double max = 0.0;    // ns
        std::size_t maxAt = 0;  // the first sample that took `max`, counted from 0
        // ns, the largest after the first sample (a run's first step also
        // takes what the run switched on, on memory not yet touched).
        double maxAfterFirst = 0.0;
    };
    Summary summary() const {
        Summary s;
        if (values.empty()) return s;
        std::vector<std::int64_t> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        double sum = 0.0;
        for (std::int64_t v : sorted) sum += static_cast<double>(v);
        s.mean = sum / static_cast<double>(sorted.size());
        s.p99 = percentile(sorted, kPerMille99);
        s.p999 = percentile(sorted, kPerMille999);
        s.max = static_cast<double>(sorted.back());
        s.maxAt = static_cast<std::size_t>(std::max_element(values.begin(), values.end()) - values.begin());
        if (values.size() > 1)
            s.maxAfterFirst = static_cast<double>(*std::max_element(values.begin() + 1, values.end()));
        return s;
    }

    // Samples above `limit` ns.
    std::size_t countAbove(double limit) const {
        std::size_t n = 0;
        for (std::int64_t v : values) n += static_cast<double>(v) > limit ? 1 : 0;
        return n;
    }

private:
    static constexpr std::size_t kPerMille = 1000;
    static constexpr std::size_t kPerMille99 = 990;
    static constexpr std::size_t kPerMille999 = 999;

    // Nearest rank: the smallest value with at least perMille / 1000 of the
    // sorted samples at or below it.
    static double percentile(const std::vector<std::int64_t>& sorted, std::size_t perMille) {
        const std::size_t rank = (sorted.size() * perMille + kPerMille - 1) / kPerMille;
        return static_cast<double>(sorted[std::max<std::size_t>(rank, 1) - 1]);
    }

    std::vector<std::int64_t> values;
};

// Makes every resident page of the process's private mappings its own and
// mapped again, as a controller's are once its cycles have run, without
// changing a byte: for a forked copy before its replay, and for the process
// before a run of its own that follows copies (OwnPages.cpp). Pages not
// resident are left alone: touching them would allocate what no run uses.
void ownResidentPages();

// `count` samples of plain arithmetic, each about `meanNs` of thread CPU
// time with its timer calls, timed as a step is: the tail the machine alone
// gives samples of that length on this thread (MachineTail.cpp).
Samples machineTail(double meanNs, std::size_t count);

}  // namespace rc::control::bench
