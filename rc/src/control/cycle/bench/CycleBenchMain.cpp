// brix_cycle_bench [motion [planning steps [replays]]] | [clock [seconds]]
//                  | record FILE [planning steps [pinned]]
// Without arguments: the first-motion figures, then one minute of the unit
// clock. The numbers shorten a run for a quick look; replays = 1 runs each
// timed run once. "record" runs the first-motion runs once each and writes
// every tick's set-points and torques to FILE, for comparing two builds;
// with "pinned", its timed runs place the cycles as the start-up pins them
// (the same file is expected).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "CycleBench.h"

namespace {

constexpr int kPlanningSteps = 12000;  // 16 ms steps, 10 000 at least
// The simulation is deterministic, so every replay of a timed run computes
// the same ticks: the least time of each tick over three replays leaves out
// nearly all of what the rest of the machine (interrupts, other processes
// on the core) adds to a single run's tail.
constexpr int kReplays = 3;
constexpr double kClockSeconds = 60.0;

// The figures depend on what else the machine runs: print it with them.
void printLoad() {
    double load[1] = {0.0};
    if (getloadavg(load, 1) == 1)
        std::printf("machine: load average %.1f (1 min) on %u cores\n", load[0], std::thread::hardware_concurrency());
}

int usage() {
    std::fprintf(stderr, "usage: brix_cycle_bench [motion [planning steps [replays]] | clock [seconds] | "
                         "record FILE [planning steps [pinned]]]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace rc::control::bench;
    printLoad();
    if (argc == 1) {
        const int r = runFirstMotionBench(kPlanningSteps, kReplays);
        std::printf("\n");
        return r != 0 ? r : runUnitClockJitterBench(kClockSeconds);
    }
    if (std::strcmp(argv[1], "motion") == 0) {
        const int steps = argc > 2 ? std::atoi(argv[2]) : kPlanningSteps;
        const int replays = argc > 3 ? std::atoi(argv[3]) : kReplays;
        return steps > 0 && replays > 0 ? runFirstMotionBench(steps, replays) : usage();
    }
    if (std::strcmp(argv[1], "record") == 0 && argc > 2) {
        const int steps = argc > 3 ? std::atoi(argv[3]) : kPlanningSteps;
        const bool pinned = argc > 4 && std::strcmp(argv[4], "pinned") == 0;
        if (steps <= 0 || (argc > 4 && !pinned)) return usage();
        std::FILE* out = std::fopen(argv[2], "wb");
        if (!out) {
            std::fprintf(stderr, "brix_cycle_bench: cannot write %s\n", argv[2]);
            return 1;
        }
        const int r = runFirstMotionBench(steps, 1, out, pinned);
        return std::fclose(out) == 0 ? r : 1;
    }
    if (std::strcmp(argv[1], "clock") == 0) {
        const double seconds = argc > 2 ? std::atof(argv[2]) : kClockSeconds;
        return seconds > 0.0 ? runUnitClockJitterBench(seconds) : usage();
    }
    return usage();
}
