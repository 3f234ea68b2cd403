// What the machine alone puts into a run's tail. On a virtual machine the
// timer interrupt and what the hypervisor does at it land in the CPU time
// of whichever thread they interrupt (the kernel keeps no separate count
// of interrupt time here), tens of microseconds each a few hundred times a
// second, so a share of any run's samples grows with each sample's length:
// a pure arithmetic loop of a tick's length shows the same 99.9th
// percentile as the tick.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "CycleBench.h"

namespace rc::control::bench {

namespace {

// A chain of dependent multiply-adds the optimiser cannot fold: a fixed
// amount of work that touches no memory.
__attribute__((noinline)) double arithmetic(std::int64_t rounds) {
    double a = 1.0;
    for (std::int64_t k = 0; k < rounds; ++k) {
        a = a * 1.0000001 + 1e-9;
        __asm__("" : "+x"(a));
    }
    return a;
}

volatile double sink;

std::int64_t timedChunk(std::int64_t rounds) {
    const std::int64_t c0 = threadCpuNanos();
    sink = arithmetic(rounds);
    return threadCpuNanos() - c0;
}

// The median of n chunks' times (ns), timer calls included.
double medianChunk(std::int64_t rounds, int n) {
    std::vector<std::int64_t> t(static_cast<std::size_t>(n));
    for (std::int64_t& v : t) v = timedChunk(rounds);
    std::nth_element(t.begin(), t.begin() + n / 2, t.end());
    return static_cast<double>(t[static_cast<std::size_t>(n / 2)]);
}

}  // namespace

Samples machineTail(double meanNs, std::size_t count) {
    constexpr int kCalibration = 2001;
    constexpr std::int64_t kProbeRounds = 1000;
    // The medians leave the interrupted chunks out of the length.
    const double empty = medianChunk(0, kCalibration);
    const double probe = medianChunk(kProbeRounds, kCalibration);
    const double perRound = std::max(probe - empty, 1.0) / static_cast<double>(kProbeRounds);
    const auto rounds = static_cast<std::int64_t>(std::max(meanNs - empty, 0.0) / perRound);
    Samples s(count);
    for (std::size_t k = 0; k < count; ++k) s.add(timedChunk(rounds));
    return s;
}

}  // namespace rc::control::bench
