// Our double-S planning (AbstractPlanner::typeDoubleS) against a plain,
// straightforward implementation of the textbook double-S law (Biagini and
// Melchiorri, "Trajectory Planning for Automatic Machines and Robots",
// section 3.4: zero start and end acceleration, the acceleration limit
// reduced by a factor gamma = 0.99 per pass while it cannot be reached) on
// the same random inputs. Before timing, both plan every input once and the
// durations are compared; the run fails when they disagree beyond the
// tolerances below. The ratio reference / ours is printed at the end.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "../../kdl/bench/RatioReporter.h"
#include "OtgaBench.h"
#include "tpl/law/AbstractPlanner.h"
#include "tpl/law/InterpInputParams.h"
#include "tpl/law/SingleMotionOutput.h"

namespace {

using namespace v::tpl;

// ------------------------------------------------------------ the reference

struct Profile {
    double Tj1 = 0, Ta = 0, Tv = 0, Tj2 = 0, Td = 0, T = 0;
    bool ok = false;
    bool reduced = false;  // the acceleration limit was lowered
};

constexpr double kGamma = 0.99;

// Jerk-limited velocity change dv with acceleration limit a: the jerk time
// and the duration of the part.
void velocityChange(double dv, double a, double jmax, double& Tj, double& Tpart) {
    if (dv * jmax < a * a) {
        Tj = std::sqrt(dv / jmax);
        Tpart = 2 * Tj;
    } else {
        Tj = a / jmax;
        Tpart = Tj + dv / a;
    }
}

Profile referenceDoubleS(double h, double v0, double v1, double vmax, double amax, double jmax) {
    Profile r;
    // Is the velocity change possible within h at all?
    const double dv = std::fabs(v1 - v0);
    const double TjStar = std::min(std::sqrt(dv / jmax), amax / jmax);
    if (TjStar < amax / jmax) {
        if (h < TjStar * (v0 + v1)) return r;
    } else if (h < 0.5 * (v0 + v1) * (TjStar + dv / amax)) {
        return r;
    }
    // Case 1: vmax is reached.
    velocityChange(vmax - v0, amax, jmax, r.Tj1, r.Ta);
    velocityChange(vmax - v1, amax, jmax, r.Tj2, r.Td);
    r.Tv = h / vmax - r.Ta / 2 * (1 + v0 / vmax) - r.Td / 2 * (1 + v1 / vmax);
    if (r.Tv < 0) {
        // Case 2: vmax is not reached; lower a until both parts reach it.
        r.Tv = 0;
        double a = amax;
        for (int pass = 0;; ++pass) {
            if (pass > 5000) return Profile();
            const double Tj = a / jmax;
            const double delta = a * a * a * a / (jmax * jmax) + 2 * (v0 * v0 + v1 * v1) +
                                 a * (4 * h - 2 * a / jmax * (v0 + v1));
            if (delta < 0) return Profile();
            r.Ta = (a * a / jmax - 2 * v0 + std::sqrt(delta)) / (2 * a);
            r.Td = (a * a / jmax - 2 * v1 + std::sqrt(delta)) / (2 * a);
            if (r.Ta < 0) {
                r.Ta = r.Tj1 = 0;
                r.Td = 2 * h / (v1 + v0);
                r.Tj2 = (jmax * h - std::sqrt(jmax * (jmax * h * h + (v1 + v0) * (v1 + v0) * (v1 - v0)))) /
                        (jmax * (v1 + v0));
                break;
            }
            if (r.Td < 0) {
                r.Td = r.Tj2 = 0;
                r.Ta = 2 * h / (v1 + v0);
                r.Tj1 = (jmax * h - std::sqrt(jmax * (jmax * h * h - (v1 + v0) * (v1 + v0) * (v1 - v0)))) /
                        (jmax * (v1 + v0));
                break;
            }
            if (r.Ta >= 2 * Tj && r.Td >= 2 * Tj) {
                r.Tj1 = r.Tj2 = Tj;
                break;
            }
            a *= kGamma;
            r.reduced = true;
        }
    }
    r.T = r.Ta + r.Tv + r.Td;
    r.ok = true;
    return r;
}

// ------------------------------------------------------------ the inputs

// Random moves in mm, mm/s, mm/s^2 and mm/s^3 that the law can plan: a
// third start at rest, a third end at rest; lengths from 0.01 mm to 2 m.
const std::vector<SingleMotionInput>& inputs() {
    static const std::vector<SingleMotionInput> list = [] {
        std::vector<SingleMotionInput> out;
        std::mt19937 gen(3);
        std::uniform_real_distribution<double> u(0.0, 1.0);
        auto logUniform = [&](double lo, double hi) {
            return lo * std::pow(hi / lo, u(gen));
        };
        while (out.size() < 1024) {
            SingleMotionInput in;
            in.p0 = 0.0;
            in.p1 = logUniform(0.01, 2000.0);
            in.vmax = logUniform(10.0, 2000.0);
            in.amax = logUniform(50.0, 20000.0);
            in.jmax = logUniform(200.0, 200000.0);
            const int k = static_cast<int>(out.size());
            in.v0 = k % 3 == 0 ? 0.0 : u(gen) * in.vmax;
            in.v1 = k % 3 == 1 ? 0.0 : u(gen) * in.vmax;
            SingleMotionOutput o;
            SingleInterpInput interp;
            if (AbstractPlanner::typeDoubleS(in, &o, &interp) != 0) continue;
            out.push_back(in);
        }
        return out;
    }();
    return list;
}

// ------------------------------------------------------------ agreement

// Without a reduction both compute the same closed formulas: durations agree
// to rounding. With one, each lowers the acceleration limit on its own grid
// (ours in steps of 20 %, then 4 %, ... of amax; the reference by 1 % per
// pass) and takes the first limit that fits, so the reference lands within
// 1 % of the highest feasible limit and ours possibly lower: ours may take
// longer by the resolution of its grid, but never notably less time.
constexpr double kExactTolerance = 1e-9;    // s, relative to max(1, T)
constexpr double kShorterTolerance = 0.01;  // relative: the reference's grid

bool durationsAgree() {
    std::size_t exact = 0, reduced = 0, bad = 0;
    double worstExact = 0.0, longest = 0.0, shortest = 0.0;
    for (const SingleMotionInput& in : inputs()) {
        SingleMotionOutput o;
        SingleInterpInput interp;
        AbstractPlanner::typeDoubleS(in, &o, &interp);
        const Profile r = referenceDoubleS(in.p1 - in.p0, in.v0, in.v1, in.vmax, in.amax, in.jmax);
        const double ours = o.params[DS_T];
        if (!r.ok) {
            ++bad;
            continue;
        }
        // Ours reduced when it has no constant-velocity phase and its
        // acceleration peak lies below the limit although the acceleration
        // part is longer than a triangle.
        const bool oursReduced = o.params[DS_TV] == 0.0 &&
                                 o.params[DS_ALIM_A] < in.amax * (1 - 1e-12) &&
                                 o.params[DS_TA] > 2 * o.params[DS_TJ1] * (1 + 1e-12);
        if (r.reduced || oursReduced) {
            ++reduced;
            const double rel = (ours - r.T) / r.T;
            longest = std::max(longest, rel);
            shortest = std::min(shortest, rel);
        } else {
            ++exact;
            worstExact = std::max(worstExact, std::fabs(ours - r.T) / std::max(1.0, r.T));
        }
    }
    std::printf("double-S durations, ours against the reference on %zu inputs:\n", inputs().size());
    std::printf("  %zu without reduction: largest difference %.3g (tolerance %.0e)\n", exact,
                worstExact, kExactTolerance);
    std::printf("  %zu with the acceleration limit reduced: ours from %.2f %% to %+.2f %% of the "
                "reference's duration (at most %.0f %% shorter allowed)\n",
                reduced, 100 * shortest, 100 * longest, 100 * kShorterTolerance);
    std::printf("  %zu planned by ours but not by the reference\n\n", bad);
    return bad == 0 && worstExact <= kExactTolerance && -shortest <= kShorterTolerance;
}

// ------------------------------------------------------------ timing

// The inputs that neither plan reduces the acceleration limit for: both
// then evaluate the same closed formulas, without a search.
const std::vector<SingleMotionInput>& closedFormInputs() {
    static const std::vector<SingleMotionInput> list = [] {
        std::vector<SingleMotionInput> out;
        for (const SingleMotionInput& in : inputs()) {
            SingleMotionOutput o;
            SingleInterpInput interp;
            AbstractPlanner::typeDoubleS(in, &o, &interp);
            const Profile r =
                referenceDoubleS(in.p1 - in.p0, in.v0, in.v1, in.vmax, in.amax, in.jmax);
            if (r.ok && !r.reduced && std::fabs(o.params[DS_T] - r.T) <= kExactTolerance)
                out.push_back(in);
        }
        return out;
    }();
    return list;
}

void runOurs(benchmark::State& state, const std::vector<SingleMotionInput>& list) {
    std::size_t k = 0;
    SingleMotionOutput o;
    SingleInterpInput interp;
    for (auto _ : state) {
        benchmark::DoNotOptimize(AbstractPlanner::typeDoubleS(list[k], &o, &interp));
        benchmark::DoNotOptimize(o.params[DS_T]);
        k = (k + 1) % list.size();
    }
}

void runReference(benchmark::State& state, const std::vector<SingleMotionInput>& list) {
    std::size_t k = 0;
    for (auto _ : state) {
        const SingleMotionInput& in = list[k];
        Profile r = referenceDoubleS(in.p1 - in.p0, in.v0, in.v1, in.vmax, in.amax, in.jmax);
        benchmark::DoNotOptimize(r);
        k = (k + 1) % list.size();
    }
}

void Ours_DoubleS(benchmark::State& state) { runOurs(state, inputs()); }
void Reference_DoubleS(benchmark::State& state) { runReference(state, inputs()); }
void Ours_DoubleS_ClosedForm(benchmark::State& state) { runOurs(state, closedFormInputs()); }
void Reference_DoubleS_ClosedForm(benchmark::State& state) {
    runReference(state, closedFormInputs());
}

BENCHMARK(Ours_DoubleS);
BENCHMARK(Reference_DoubleS);
BENCHMARK(Ours_DoubleS_ClosedForm);
BENCHMARK(Reference_DoubleS_ClosedForm);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    const bool agree = durationsAgree();
    const bool otgaValid = otgabench::reportPlans();
    benchsupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::printf("\nreference / ours, double-S planning:\n");
    for (const char* what : {"DoubleS", "DoubleS_ClosedForm"}) {
        const double ours = reporter.time(std::string("Ours_") + what);
        const double ref = reporter.time(std::string("Reference_") + what);
        if (ours > 0.0 && ref > 0.0)
            std::printf("  %-20s %8.1f ns / %8.1f ns = %.2f\n", what, ref, ours, ref / ours);
    }
    otgabench::reportTimes(reporter);
    if (!agree) std::printf("\nDURATIONS DISAGREE (see above)\n");
    if (!otgaValid) std::printf("\nTYPE-A PLANS INVALID OR OUTSIDE THEIR BOUNDS (see above)\n");
    return agree && otgaValid ? 0 : 1;
}
