// Compute time of one full singularity look-ahead (the search the planner
// runs inside one planning step when the next target of a Cartesian move is
// near-singular), on the six-axis arm of the planner's tests:
//   - a 600 mm line at 250 mm/s passing 12 deg from the wrist singularity,
//     searched from 80 mm before the near-singular stretch through it;
//   - the same line ending in the wrist's stop zone (8 deg), searched from
//     100 mm after its start up to the rest in front of the stop zone;
//   - a half circle of radius 100 mm at 250 mm/s clear of singularities,
//     searched from 50 mm on (five way points).
// Each iteration times one call on a freshly started segment (the set-up is
// not timed) as thread CPU time; the mean and the largest call are printed
// next to the budget of one planning step's look-ahead, 10 % of the 16 ms
// planning cycle.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kdl/bench/RatioReporter.h"
#include "rtl/blend/CalcSingularityInfo.h"
#include "rtl/blend/test/SingularityScene.h"
#include "common/ArmJoints.h"
#include "common/CartesianAxes.h"

namespace {

using namespace v::tpl;
using singscene::kCycle;
using singscene::Speed;
using v::common::kArmJoints;
using v::mbl::Vector6;
using v::rtl::CalcSingularityInfo;

constexpr double kBudgetMicros = 0.10 * 16000.0;
constexpr double kHalfLine = 300.0;
constexpr double kNearWrist[kArmJoints] = {0, -100, 100, -90, 12, 0};
constexpr double kThroughWrist[kArmJoints] = {0, -100, 100, -90, 8, 0};
constexpr double kClear[kArmJoints] = {0, -100, 100, -90, 30, 0};

struct Scene {
    v::kdl::Chain chain = singscene::buildArm();
    v::kdl::Solver6 solver{chain, kCycle};
    std::unique_ptr<PathInputParams> path;
    std::unique_ptr<TrajectoryBaseNew> seg;
    std::unique_ptr<CalcSingularityInfo> look = std::make_unique<CalcSingularityInfo>(&solver);
    std::unique_ptr<SingularityOutPut> out = std::make_unique<SingularityOutPut>();
    Vector6 q;

    Vector6 pose(const double (&j)[kArmJoints]) {
        Vector6 a, p;
        for (int i = 0; i < kArmJoints; ++i) a[i] = j[i];
        solver.fk(a, p);
        return p;
    }

    // Starts the segment, prepares the look-ahead, runs to passed length
    // s0 and takes the joints there.
    void start(const double (&seed)[kArmJoints], double s0) {
        for (int n = 0; n < 10 && seg->interpStateStatus != SEG_INTERPOLATING; ++n) singscene::run(*seg, 1);
        look->setTrajectoryBasePointer(seg.get());
        MotionInputParams motion;
        seg->getMotionIn(&motion);
        look->precalcSingularityInfo(*path, motion, VeloScaleInputParams(), BlendInputParams(), kCycle);
        look->updateTrajectoryState(*path, motion, VeloScaleInputParams(), BlendInputParams(), false);
        double s = 0.0;
        for (int n = 0; n < 100000 && s < s0; ++n) {
            singscene::run(*seg, 1);
            seg->getCurPassedLengthBaseOnIndex(kPathAxis, &s);
        }
        Vector6 ref, p;
        for (int i = 0; i < kArmJoints; ++i) ref[i] = seed[i];
        for (int c = 0; c < v::common::kCartesianAxes; ++c) p[c] = seg->currentState.q[c];
        solver.check_Target_Type(ref, p, true, q);
        out->clear();
        out->pointCount = 1;
    }

    void line(const double (&through)[6], double endOffset, double s0) {
        Vector6 pts[2] = {pose(through), pose(through)};
        pts[0][1] -= kHalfLine;
        pts[1][1] += endOffset;
        path = singscene::cartesianPath(PATH_LINE, pts, 2);
        seg = singscene::loaded<LineToNew, LineNew>(*path, Speed());
        start(through, s0);
    }

    void arc(double r, double s0) {
        const Vector6 c = pose(kClear);
        Vector6 pts[3] = {c, c, c};
        pts[0][0] += r;
        pts[1][1] += r;
        pts[2][0] -= r;
        path = singscene::cartesianPath(PATH_ARC, pts, 3);
        seg = singscene::loaded<ArcToNew, ArcNew>(*path, Speed());
        start(kClear, s0);
    }
};

// CPU time of this thread (s): the call's own compute, without the waits
// while other threads had the core.
double threadSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

template <class SetUp>
void timeSearch(benchmark::State& state, SetUp setUp) {
    double worst = 0.0;
    unsigned rows = 0;
    for (auto _ : state) {
        Scene scene;
        setUp(scene);
        const double t0 = threadSeconds();
        const int r = scene.look->calcSingulartiyInfo(kCycle, scene.q, scene.out.get());
        const double seconds = threadSeconds() - t0;
        benchmark::DoNotOptimize(r);
        state.SetIterationTime(seconds);
        worst = std::max(worst, seconds * 1e6);
        rows = scene.out->pointCount;
    }
    state.counters["worst_us"] = worst;
    state.counters["rows"] = rows;
}

void Ours_LookAhead_LineNearWrist(benchmark::State& state) {
    timeSearch(state, [](Scene& s) { s.line(kNearWrist, kHalfLine, kHalfLine - 80.0); });
}

void Ours_LookAhead_LineIntoStopZone(benchmark::State& state) {
    timeSearch(state, [](Scene& s) { s.line(kThroughWrist, 0.0, 100.0); });
}

void Ours_LookAhead_Arc(benchmark::State& state) {
    timeSearch(state, [](Scene& s) { s.arc(100.0, 50.0); });
}

BENCHMARK(Ours_LookAhead_LineNearWrist)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);
BENCHMARK(Ours_LookAhead_LineIntoStopZone)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);
BENCHMARK(Ours_LookAhead_Arc)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

// Console output plus the worst call of every benchmark.
class WorstReporter : public benchsupport::RatioReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        RatioReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            const auto it = r.counters.find("worst_us");
            if (it != r.counters.end()) worst[r.run_name.function_name] = it->second.value;
        }
    }
    std::map<std::string, double> worst;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    WorstReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::printf("\none look-ahead call against 10 %% of the 16 ms planning cycle (%.0f us):\n", kBudgetMicros);
    for (const auto& w : reporter.worst)
        std::printf("  %-34s worst %8.1f us = %5.1f %% of the budget\n", w.first.c_str(), w.second,
                    100.0 * w.second / kBudgetMicros);
    return 0;
}
