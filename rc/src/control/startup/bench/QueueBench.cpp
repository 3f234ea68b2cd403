// Throughput of mpmc_bounded_queue against boost::lockfree::queue, both
// bounded to 1024 elements and allocation-free, with 1, 2 and 4 pairs of
// producer and consumer threads moving 64-bit values. Prints, after the
// usual table, the ratio of our median time to boost's for each pair count
// (below 1.0 means we are faster).
#include <benchmark/benchmark.h>
#include <boost/lockfree/queue.hpp>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "control/base/mpmc_bounded_queue.h"

namespace {

// A compile-time constant because boost takes its capacity as a template argument; OurRing passes
// the same number to its constructor.
constexpr std::uint64_t kCapacity = 1024;
// About 98 times the capacity, so the values cannot all wait in the ring and producers depend on
// consumers making room.
constexpr std::uint64_t kItemsPerProducer = 100000;

struct OurRing {
    rc::control::mpmc_bounded_queue<std::uint64_t> q{kCapacity};
    bool push(std::uint64_t v) { return q.enqueue(std::move(v)); }
    bool pop(std::uint64_t& v) { return q.dequeue(v); }
};

struct BoostRing {
    boost::lockfree::queue<std::uint64_t, boost::lockfree::capacity<kCapacity>> q;
    // bounded_push fails on a full queue instead of allocating, which matches enqueue's refusal in
    // the retry loop.
    bool push(std::uint64_t v) { return q.bounded_push(v); }
    bool pop(std::uint64_t& v) { return q.pop(v); }
};

// Ring and threads are made anew in each iteration, so their set-up and joining are part of the
// measured time for both queues.
template <typename Ring>
void pairs(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        Ring ring;
        std::atomic<std::uint64_t> sum{0};
        std::atomic<int> done_producers{0};
        std::vector<std::thread> threads;
        for (int p = 0; p < n; ++p)
            threads.emplace_back([&] {
                // i advances only after a successful push; a refused value is offered again, so
                // each producer delivers 1 to kItemsPerProducer exactly once.
                for (std::uint64_t i = 1; i <= kItemsPerProducer;) {
                    if (ring.push(i)) ++i;
                    else std::this_thread::yield();
                }
                // Counted after the last push, which is what lets consumers take the full count as
                // the end of input.
                done_producers.fetch_add(1);
            });
        for (int c = 0; c < n; ++c)
            threads.emplace_back([&] {
                std::uint64_t local = 0, v = 0;
                for (;;) {
                    // A failed pop alone does not end a consumer, since producers may still be
                    // pushing. Once all are counted, the queue is drained again, because values
                    // may have arrived between the failed pop and the count check.
                    if (ring.pop(v)) {
                        local += v;
                    } else if (done_producers.load() == n) {
                        while (ring.pop(v)) local += v;
                        break;
                    } else {
                        std::this_thread::yield();
                    }
                }
                // Summing locally and adding once keeps the shared atomic out of the measured
                // loop.
                sum.fetch_add(local);
            });
        for (auto& t : threads) t.join();
        // Each producer contributes 1 + 2 + ... + 100000 = 5000050000, so two pairs expect
        // 10000100000. The sum shows lost or repeated values, not their order.
        const std::uint64_t expected = n * kItemsPerProducer * (kItemsPerProducer + 1) / 2;
        if (sum.load() != expected) state.SkipWithError("values lost or duplicated");
    }
    state.SetItemsProcessed(state.iterations() * n * static_cast<std::int64_t>(kItemsPerProducer));
}

// Keeps the median real time of each benchmark for the ratio table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> median;

    void ReportRuns(const std::vector<Run>& runs) override {
        // Keeps only the median aggregate, under keys such as "ours/2", the form main looks up.
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
                median[r.run_name.function_name + "/" + r.run_name.args] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    // Real time is used because the work runs in spawned threads, which the main thread's CPU time
    // would not show. The five repetitions supply the median.
    for (auto* b : {benchmark::RegisterBenchmark("ours", &pairs<OurRing>),
                    benchmark::RegisterBenchmark("boost", &pairs<BoostRing>)})
        b->Arg(1)->Arg(2)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond)
            ->Repetitions(5)->ReportAggregatesOnly(true);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\npairs  ours/boost (median real time; < 1 means ours is faster)\n");
    for (const char* n : {"1", "2", "4"}) {
        // A benchmark filter on the command line can leave out either side; the ratio is printed
        // only when both medians exist and the divisor is above zero.
        const auto o = reporter.median.find(std::string("ours/") + n);
        const auto b = reporter.median.find(std::string("boost/") + n);
        if (o != reporter.median.end() && b != reporter.median.end() && b->second > 0)
            std::printf("%5s  %.3f\n", n, o->second / b->second);
    }
    return 0;
}
