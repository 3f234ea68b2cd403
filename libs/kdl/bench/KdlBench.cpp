// Forward kinematics, Jacobian and inverse dynamics of the six-axis arm:
// our solvers against Orocos KDL on the same chain, joint values changing
// every iteration. Prints the ratios of the times (ours / KDL) at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <kdl/chainfksolverpos_recursive.hpp>
#include <kdl/chainidsolver_recursive_newton_euler.hpp>
#include <kdl/chainjnttojacsolver.hpp>
#include <string>

#include "../test/KdlReference.h"
#include "RatioReporter.h"
#include "common/CyclePeriods.h"
#include "kdl/ChainDySolver.h"
#include "kdl/ChainFkSolver.h"
#include "kdl/ChainJacSolver.h"
#include "common/ArmJoints.h"

namespace {

using namespace v::kdl;

// The chain is built once, on the first call, and shared as a const object by the benchmarks, so
// building it stays out of the timed loops and both libraries work from the same geometry.
const Chain& arm() {
    static const Chain chain = [] {
        Chain c = kdltest::sixAxisArm();
        RigidBodyDyParam tool, payload;
        tool.mass = 1.0;
        tool.cog = Vector3{0, 0, 0.05};
        c.UpdateTcp(Vector6{0, 0, 0.1, 0, 0, 0}, tool, payload);
        return c;
    }();
    return chain;
}

// Derived from arm(), so a change to the geometry there reaches the KDL chain too. The tool's mass
// and centre of gravity are passed by hand and do not follow arm().
const KDL::Chain& kdlArm() {
    static const KDL::Chain chain = kdltest::toKdlChain(arm(), 1.0, Eigen::Vector3d(0, 0, 0.15));
    return chain;
}

// Joint values that move on every iteration within the joints' range, the
// same for both libraries.
struct Motion {
    // The only state: the joint values depend on t alone, so two fresh Motion objects give the
    // same sequence to both libraries.
    double t = 0.0;
    void next(double* q, double* qd, double* qdd) {
        t += 1e-3;
        // Jumps back after the upper end, so t stays between -1.5 and 1.5 however many iterations
        // the library chooses. Joint 0 then sweeps from about -2.3 to 0.7, and joint 5 from -0.8
        // to 2.2.
        if (t > 1.5) t = -1.5;
        for (int k = 0; k < v::common::kArmJoints; ++k) {
            q[k] = 0.3 * k - 0.8 + t;
            // Velocity and acceleration differ between joints but stay constant in time; they are
            // plain inputs, not the derivatives of q.
            qd[k] = 0.2 + 0.1 * k;
            qdd[k] = 0.5 - 0.1 * k;
        }
    }
};

void Ours_FK(benchmark::State& state) {
    ChainFKSolverPos fk(arm(), v::common::kArmCycle);
    Motion m;
    Vector10 q, qd, qdd;
    for (auto _ : state) {
        // This call lies inside the timed loop, here and in the KDL counterpart, so its small cost
        // is part of both times.
        m.next(q.data(), qd.data(), qdd.data());
        v::mbl::Frame f;
        fk.JntToCart(q, f);
        benchmark::DoNotOptimize(f);
    }
}

void Kdl_FK(benchmark::State& state) {
    KDL::ChainFkSolverPos_recursive fk(kdlArm());
    Motion m;
    // Motion writes through raw pointers without a size check: these arrays must hold at least
    // kArmJoints values.
    KDL::JntArray q(6), qd(6), qdd(6);
    for (auto _ : state) {
        m.next(q.data.data(), qd.data.data(), qdd.data.data());
        KDL::Frame f;
        fk.JntToCart(q, f);
        benchmark::DoNotOptimize(f);
    }
}

void Ours_Jacobian(benchmark::State& state) {
    ChainJacSolver jac(arm(), v::common::kArmCycle);
    Motion m;
    Vector10 q, qd, qdd;
    Matrix10 J;
    for (auto _ : state) {
        m.next(q.data(), qd.data(), qdd.data());
        jac.JntToJac(q, J);
        benchmark::DoNotOptimize(J);
    }
}

void Kdl_Jacobian(benchmark::State& state) {
    KDL::ChainJntToJacSolver jac(kdlArm());
    Motion m;
    KDL::JntArray q(6), qd(6), qdd(6);
    KDL::Jacobian J(6);
    for (auto _ : state) {
        m.next(q.data.data(), qd.data.data(), qdd.data.data());
        jac.JntToJac(q, J);
        benchmark::DoNotOptimize(J.data.data());
    }
}

void Ours_InverseDynamics(benchmark::State& state) {
    ChainDySolver dy(arm(), v::common::kArmCycle);
    Motion m;
    Vector10 q, qd, qdd, tau;
    const Vector10 add;
    const Vector3 g{0, 0, -9.81};
    for (auto _ : state) {
        m.next(q.data(), qd.data(), qdd.data());
        dy.LinkDynamics(q, qd, qdd, g, add, tau);
        benchmark::DoNotOptimize(tau);
    }
}

void Kdl_InverseDynamics(benchmark::State& state) {
    KDL::ChainIdSolver_RNE id(kdlArm(), KDL::Vector(0, 0, -9.81));
    Motion m;
    KDL::JntArray q(6), qd(6), qdd(6), tau(6);
    // KDL wants one external wrench per segment, not per joint, and returns an error without
    // computing when the count differs. The wrenches start at zero, so no outside load acts.
    KDL::Wrenches none(kdlArm().getNrOfSegments());
    for (auto _ : state) {
        m.next(q.data.data(), qd.data.data(), qdd.data.data());
        id.CartToJnt(q, qd, qdd, none, tau);
        benchmark::DoNotOptimize(tau.data.data());
    }
}

// The function names are also lookup keys: main joins "Ours_" or "Kdl_" with the same ending, so
// renaming one of a pair drops its row from the table.
BENCHMARK(Ours_FK);
BENCHMARK(Kdl_FK);
BENCHMARK(Ours_Jacobian);
BENCHMARK(Kdl_Jacobian);
BENCHMARK(Ours_InverseDynamics);
BENCHMARK(Kdl_InverseDynamics);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchsupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf(
        "\nours / KDL (targets: forward kinematics at most 0.3, Jacobian at most 0.1, inverse\n"
        "dynamics at most 0.25):\n");
    for (const char* what : {"FK", "Jacobian", "InverseDynamics"}) {
        const double ours = reporter.time(std::string("Ours_") + what);
        const double kdl = reporter.time(std::string("Kdl_") + what);
        // A benchmark left out by a command-line filter has time 0; its row is skipped, which also
        // avoids a division by zero. With 50 ns against 200 ns the row shows 0.250.
        if (ours > 0.0 && kdl > 0.0)
            std::printf("  %-16s %8.1f ns / %8.1f ns = %.3f\n", what, ours, kdl, ours / kdl);
    }

    // Inverse kinematics: the speed-up of ours over KDL's iterative solver,
    // for each of our forms against each start of KDL's.
    std::printf(
        "\nKDL / ours, inverse kinematics (target: closed form with refinement at least 40 times\n"
        "faster than KDL started near the answer):\n");
    for (const char* ours : {"Ours_IK_ClosedFormOnly", "Ours_IK"})
        for (const char* kdl : {"Kdl_IK_NR_JL_NearStart", "Kdl_IK_NR_JL_FromHome"}) {
            // The quotient is turned round from the first table: 2000 ns for KDL and 40 ns for
            // ours print 50.0, and larger is better.
            const double o = reporter.time(ours), k = reporter.time(kdl);
            if (o > 0.0 && k > 0.0)
                std::printf("  %-24s %10.1f ns / %-22s %8.1f ns = %6.1f\n", kdl, k, ours, o, k / o);
        }
    // The targets are only printed; missing one does not change the exit code.
    return 0;
}
