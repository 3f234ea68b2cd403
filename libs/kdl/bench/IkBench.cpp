// Closed-form six-axis inverse kinematics (alone, and with its refinement on
// the calibrated model) against Orocos KDL's joint-limited Newton-Raphson
// solver: the same chain and the same reachable poses, one pose per
// iteration in turn. KDL starts either a few degrees from the answer, as
// between two consecutive targets of a motion, or from one fixed home
// posture, as a controller without a good guess. The ratios KDL / ours are
// printed at the end of the run.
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
#include "common/CyclePeriods.h"
#include "kdl/Solver6.h"
#include "mbl/Constants.h"
#include "common/ArmJoints.h"

namespace {

using namespace v::kdl;
using v::common::kArmJoints;
using v::mbl::deg2rad;

struct Problem {
    Vector6 startDeg;   // reference joints, degrees
    Vector6 poseMmDeg;  // target flange pose, mm and deg (RPY type 0)
    KDL::JntArray start{6};
    KDL::JntArray answer{6};  // the joints the pose was made from, radians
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
        Solver6 solver(arm(), v::common::kArmCycle);
        KDL::ChainFkSolverPos_recursive kdlFk(kdlArm());
        std::mt19937 gen(7);
        std::uniform_real_distribution<double> u(-160.0, 160.0), small(-3.0, 3.0);
        while (out.size() < 256) {
            Vector6 q;
            for (int i = 0; i < kArmJoints; ++i) q[i] = u(gen);
            if (solver.checkSingular(q) != 0 || std::fabs(q[2]) < 5 || std::fabs(q[4]) < 5)
                continue;
            Problem p;
            solver.fk(q, p.poseMmDeg);
            if (std::fabs(std::fabs(p.poseMmDeg[4]) - 90.0) < 1.0) continue;
            KDL::JntArray qk(kArmJoints);
            for (int i = 0; i < kArmJoints; ++i) qk(i) = q[i] * deg2rad;
            kdlFk.JntToCart(qk, p.target);
            // Both libraries must describe the same arm.
            for (int i = 0; i < 3; ++i)
                if (std::fabs(p.target.p(i) * 1000.0 - p.poseMmDeg[i]) > 1e-6) {
                    std::fprintf(stderr, "chain conversion mismatch\n");
                    std::abort();
                }
            for (int i = 0; i < kArmJoints; ++i) {
                p.startDeg[i] = q[i] + small(gen);
                p.start(i) = p.startDeg[i] * deg2rad;
                p.answer(i) = qk(i);
            }
            out.push_back(p);
        }
        return out;
    }();
    return list;
}

// Tallies of a run: the share of calls that failed, and the share of
// solutions (first pass over the poses) on another posture than the one the
// pose was made from (more than 0.02 rad away in some joint, whole turns
// aside).
struct Tally {
    std::size_t runs = 0, failed = 0, checked = 0, otherBranch = 0;

    template <class Joint>
    void add(bool ok, const Problem& p, Joint joint) {
        ++runs;
        if (!ok) {
            ++failed;
            return;
        }
        if (checked >= problems().size()) return;
        ++checked;
        for (int i = 0; i < kArmJoints; ++i)
            if (std::fabs(std::remainder(joint(i) - p.answer(i), 2 * M_PI)) > 0.02) {
                ++otherBranch;
                return;
            }
    }
    void report(benchmark::State& state) const {
        state.counters["failed"] = runs ? static_cast<double>(failed) / runs : 0.0;
        state.counters["otherBranch"] = checked ? static_cast<double>(otherBranch) / checked : 0.0;
    }
};

// Our main form (closed form, then refinement), or the closed form alone.
void runOurs(benchmark::State& state, bool refine) {
    Solver6 solver(arm(), v::common::kArmCycle);
    const std::vector<Problem>& list = problems();
    const bool unused = false;
    std::size_t k = 0;
    Tally tally;
    Vector6 q;
    for (auto _ : state) {
        const Problem& p = list[k];
        const int code = refine ? solver.ik(p.startDeg, p.poseMmDeg, true, q, unused)
                                : solver.ik(p.startDeg, p.poseMmDeg, true, q, refine, unused);
        tally.add(code == 0, p, [&](int i) { return q[i] * deg2rad; });
        benchmark::DoNotOptimize(q);
        k = (k + 1) % list.size();
    }
    tally.report(state);
}

void Ours_IK(benchmark::State& state) { runOurs(state, true); }
void Ours_IK_ClosedFormOnly(benchmark::State& state) { runOurs(state, false); }

// A regular posture of the arm, away from every singularity.
KDL::JntArray homePosture() {
    KDL::JntArray q(kArmJoints);
    const double deg[kArmJoints] = {0.0, -60.0, 90.0, -120.0, 90.0, 0.0};
    for (int i = 0; i < kArmJoints; ++i) q(i) = deg[i] * deg2rad;
    return q;
}

// KDL's solver with limits of one turn either way, as our test arm has; a
// call counts as solved when the solver reports convergence.
void runKdl(benchmark::State& state, bool fromHome) {
    const KDL::Chain& chain = kdlArm();
    KDL::ChainFkSolverPos_recursive fk(chain);
    KDL::ChainIkSolverVel_pinv vel(chain);
    KDL::JntArray lower(kArmJoints), upper(kArmJoints);
    for (int i = 0; i < kArmJoints; ++i) {
        lower(i) = -2 * M_PI;
        upper(i) = 2 * M_PI;
    }
    KDL::ChainIkSolverPos_NR_JL ik(chain, lower, upper, fk, vel, 100, 1e-6);
    const KDL::JntArray home = homePosture();
    const std::vector<Problem>& list = problems();
    std::size_t k = 0;
    Tally tally;
    KDL::JntArray q(6);
    for (auto _ : state) {
        const Problem& p = list[k];
        const bool ok = ik.CartToJnt(fromHome ? home : p.start, p.target, q) >= 0;
        tally.add(ok, p, [&](int i) { return q(i); });
        benchmark::DoNotOptimize(q.data.data());
        k = (k + 1) % list.size();
    }
    tally.report(state);
}

void Kdl_IK_NR_JL_NearStart(benchmark::State& state) { runKdl(state, false); }
void Kdl_IK_NR_JL_FromHome(benchmark::State& state) { runKdl(state, true); }

}  // namespace

BENCHMARK(Ours_IK);
BENCHMARK(Ours_IK_ClosedFormOnly);
BENCHMARK(Kdl_IK_NR_JL_NearStart);
BENCHMARK(Kdl_IK_NR_JL_FromHome);
