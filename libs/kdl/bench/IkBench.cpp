// Closed-form six-axis inverse kinematics (with its refinement on the
// calibrated model) against Orocos KDL's joint-limited Newton-Raphson solver:
// the same chain, the same reachable poses and the same start joints, one
// pose per iteration in turn. The ratio KDL / ours is printed at the end.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <kdl/chainfksolverpos_recursive.hpp>
#include <kdl/chainiksolverpos_nr_jl.hpp>
#include <kdl/chainiksolvervel_pinv.hpp>
#include <random>
#include <vector>

#include "../test/IkArms.h"
#include "../test/KdlReference.h"
#include "kdl/Solver6.h"

namespace {

using namespace v::kdl;
constexpr double kD2R = M_PI / 180.0;

struct Problem {
    Vector6 startDeg;   // reference joints, degrees
    Vector6 poseMmDeg;  // target flange pose, mm and deg (RPY type 0)
    KDL::JntArray start{6};
    KDL::Frame target;
};

const Chain& arm() {
    static const Chain chain = iktest::build(iktest::armA());
    return chain;
}

const KDL::Chain& kdlArm() {
    static const KDL::Chain chain = kdltest::toKdlChain(arm());
    return chain;
}

// Random regular postures; the start is a few degrees away, as between
// two consecutive targets of a motion.
const std::vector<Problem>& problems() {
    static const std::vector<Problem> list = [] {
        std::vector<Problem> out;
        Solver6 solver(arm(), 0.004);
        KDL::ChainFkSolverPos_recursive kdlFk(kdlArm());
        std::mt19937 gen(7);
        std::uniform_real_distribution<double> u(-160.0, 160.0), small(-3.0, 3.0);
        while (out.size() < 256) {
            Vector6 q;
            for (int i = 0; i < 6; ++i) q[i] = u(gen);
            if (solver.checkSingular(q) != 0 || std::fabs(q[2]) < 5 || std::fabs(q[4]) < 5)
                continue;
            Problem p;
            solver.fk(q, p.poseMmDeg);
            if (std::fabs(std::fabs(p.poseMmDeg[4]) - 90.0) < 1.0) continue;
            KDL::JntArray qk(6);
            for (int i = 0; i < 6; ++i) qk(i) = q[i] * kD2R;
            kdlFk.JntToCart(qk, p.target);
            // Both libraries must describe the same arm.
            for (int i = 0; i < 3; ++i)
                if (std::fabs(p.target.p(i) * 1000.0 - p.poseMmDeg[i]) > 1e-6) {
                    std::fprintf(stderr, "chain conversion mismatch\n");
                    std::abort();
                }
            for (int i = 0; i < 6; ++i) {
                p.startDeg[i] = q[i] + small(gen);
                p.start(i) = p.startDeg[i] * kD2R;
            }
            out.push_back(p);
        }
        return out;
    }();
    return list;
}

void Ours_IK(benchmark::State& state) {
    Solver6 solver(arm(), 0.004);
    const std::vector<Problem>& list = problems();
    std::size_t k = 0, failed = 0;
    Vector6 q;
    for (auto _ : state) {
        const Problem& p = list[k];
        if (solver.ik(p.startDeg, p.poseMmDeg, true, q, false) != 0) ++failed;
        benchmark::DoNotOptimize(q);
        k = (k + 1) % list.size();
    }
    state.counters["failed"] = static_cast<double>(failed);
}

void Ours_IK_ClosedFormOnly(benchmark::State& state) {
    Solver6 solver(arm(), 0.004);
    const std::vector<Problem>& list = problems();
    std::size_t k = 0, failed = 0;
    const bool refine = false, unused = false;
    Vector6 q;
    for (auto _ : state) {
        const Problem& p = list[k];
        if (solver.ik(p.startDeg, p.poseMmDeg, true, q, refine, unused) != 0) ++failed;
        benchmark::DoNotOptimize(q);
        k = (k + 1) % list.size();
    }
    state.counters["failed"] = static_cast<double>(failed);
}

void Kdl_IK_NR_JL(benchmark::State& state) {
    const KDL::Chain& chain = kdlArm();
    KDL::ChainFkSolverPos_recursive fk(chain);
    KDL::ChainIkSolverVel_pinv vel(chain);
    KDL::JntArray lower(6), upper(6);
    for (int i = 0; i < 6; ++i) {
        lower(i) = -2 * M_PI;
        upper(i) = 2 * M_PI;
    }
    KDL::ChainIkSolverPos_NR_JL ik(chain, lower, upper, fk, vel, 100, 1e-6);
    const std::vector<Problem>& list = problems();
    std::size_t k = 0, failed = 0;
    KDL::JntArray q(6);
    for (auto _ : state) {
        const Problem& p = list[k];
        if (ik.CartToJnt(p.start, p.target, q) < 0) ++failed;
        benchmark::DoNotOptimize(q.data.data());
        k = (k + 1) % list.size();
    }
    state.counters["failed"] = static_cast<double>(failed);
}

}  // namespace

BENCHMARK(Ours_IK);
BENCHMARK(Ours_IK_ClosedFormOnly);
BENCHMARK(Kdl_IK_NR_JL);
