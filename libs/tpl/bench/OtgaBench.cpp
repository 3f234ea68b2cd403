// Type-A online law on 10,000 random consistent one-axis requests (start
// within the limits, target at rest): every plan is sampled through its
// interpolator at 1 ms by the judge the law tests use; the durations are
// compared with the fastest stop followed by the time-optimal rest-to-rest
// double-S, and the planning time is measured beside the double-S law's.
#include "OtgaBench.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "../law/test/OnlineLawCheck.h"
#include "tpl/law/OTGAPlanner.h"

namespace otgabench {
namespace {

using namespace v::tpl;

constexpr int kRequests = 10000;

// The list is built on the first call and kept, so the timing loop and reportPlans work on the
// same requests. Ours_OtgaPlan fetches it before its loop to keep generation out of the measured
// time.
const std::vector<SingleMotionInput>& requests() {
    static const std::vector<SingleMotionInput> list = [] {
        std::vector<SingleMotionInput> out;
        tpltest::OnlineRequestSource source(2026);
        for (int i = 0; i < kRequests; ++i) out.push_back(source.next());
        return out;
    }();
    return list;
}

// One planner serves the whole run, so its construction is not timed. k wraps around because the
// library chooses the iteration count, which need not match the list's length.
void Ours_OtgaPlan(benchmark::State& state) {
    const auto& list = requests();
    OTGAPlanner planner;
    std::size_t k = 0;
    for (auto _ : state) {
        planner.setSingleMotionParam(list[k], 0);
        benchmark::DoNotOptimize(planner.execute());
        k = (k + 1) % list.size();
    }
}
BENCHMARK(Ours_OtgaPlan);

}  // namespace

// The result is stricter than validity: it also requires that no plan undercuts the lower bound
// and that the largest ratio is at most 1 + 1e-9.
bool reportPlans() {
    OTGAPlanner planner;
    int valid = 0, typeA = 0;
    std::map<std::string, int> why;
    std::vector<double> ratio;  // duration / stop-then-double-S bound
    double belowLower = 0;
    for (const SingleMotionInput& in : requests()) {
        const tpltest::Planned r = tpltest::plan(planner, in);
        const tpltest::OnlineCheck c = tpltest::checkOnlinePlan(r, in);
        // An invalid plan is filed under its reason and skipped, so the ratios and belowLower
        // describe valid plans alone.
        if (!c.valid) {
            ++why[c.why];
            continue;
        }
        ++valid;
        if (r.type == OTGA) ++typeA;
        const double bound = tpltest::brakeThenDoubleSTime(in);
        // The relative slack of 1e-9 keeps rounding from counting as a plan faster than possible.
        if (c.duration < tpltest::lowerBoundTime(in) * (1 - 1e-9)) ++belowLower;
        // A bound near zero would make the quotient meaningless; such a plan still counts as valid
        // but adds no ratio.
        if (bound > 1e-9) ratio.push_back(c.duration / bound);
    }
    const int n = static_cast<int>(requests().size());
    std::printf("type-A law on %d random consistent requests (target at rest), sampled at 1 ms:\n", n);
    std::printf("  valid plans: %d (%.2f %%): %d as law 2, %d as law 7\n", valid, 100.0 * valid / n, typeA,
                valid - typeA);
    for (const auto& w : why) std::printf("  invalid, %s: %d\n", w.first.c_str(), w.second);
    if (!ratio.empty()) {
        // The sort must come first: front, back, the quantiles and the binary search in share all
        // rely on ascending order.
        std::sort(ratio.begin(), ratio.end());
        double sum = 0;
        for (double x : ratio) sum += x;
        // The quantile index is cut down, not interpolated: with 10,000 ratios at(0.5) reads index
        // 4999 and at(0.9) index 8999.
        const auto at = [&](double q) { return ratio[static_cast<std::size_t>(q * (ratio.size() - 1))]; };
        // Percentage of ratios not above the limit. The difference of two shares gives a band,
        // which is how plans equal to the bound are counted within 1e-9.
        const auto share = [&](double limit) {
            return 100.0 * (std::upper_bound(ratio.begin(), ratio.end(), limit) - ratio.begin()) / ratio.size();
        };
        std::printf("  duration / (fastest stop + rest-to-rest double-S): mean %.4f, min %.4f, median %.4f, "
                    "90 %% %.4f, max %.6f\n",
                    sum / ratio.size(), ratio.front(), at(0.5), at(0.9), ratio.back());
        std::printf("  shorter than that bound by more than 1 %%: %.1f %% of the plans; equal to it: %.1f %%\n",
                    share(0.99), share(1 + 1e-9) - share(1 - 1e-9));
    }
    std::printf("  below the lower bound (fastest stop, distance / vmax): %.0f\n\n", belowLower);
    return valid == n && belowLower == 0 && (ratio.empty() || ratio.back() <= 1 + 1e-9);
}

// The names must match the registered benchmarks. If either time is not positive nothing is
// printed, which also guards the division.
void reportTimes(const benchsupport::RatioReporter& reporter) {
    const double otga = reporter.time("Ours_OtgaPlan"), ds = reporter.time("Ours_DoubleS");
    if (otga > 0.0 && ds > 0.0)
        std::printf("  type-A planning %8.1f ns / request, double-S planning %8.1f ns / request: %.2f times\n",
                    otga, ds, otga / ds);
}

}  // namespace otgabench
