#pragma once
// Console output of a benchmark run plus the CPU time per iteration of every
// benchmark, by function name: the least over its repetitions, the figure
// least disturbed by whatever else the machine runs. The mains print their
// ratios from it.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace benchsupport {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration) continue;
            const std::string& name = r.run_name.function_name;
            const double t = r.GetAdjustedCPUTime();
            const auto it = times.find(name);
            if (it == times.end() || t < it->second) times[name] = t;
        }
    }

    // The time of a benchmark, or 0 when it did not run.
    double time(const std::string& name) const {
        const auto it = times.find(name);
        return it == times.end() ? 0.0 : it->second;
    }

    std::map<std::string, double> times;
};

}  // namespace benchsupport
