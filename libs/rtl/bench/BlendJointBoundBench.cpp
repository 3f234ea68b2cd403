// Compute time of the joint bound of a blend curve, the work added to the
// planning step that builds a corner: the inverse kinematics of the curve's
// 33 poses (sample) and the speed ratio of the joint-space head's law, whose
// bounds follow its speed (ratio, a bisection), on the six-axis arm of the
// planner's tests. The curve is an arc of radius 30 mm over 40 mm through
// the flange pose of the planner tests' start joints. The folder's bench
// executable runs it with the others (its main is the singularity bench's).
#include <benchmark/benchmark.h>

#include <cmath>

#include "common/CyclePeriods.h"
#include "kdl/Solver6.h"
#include "kdl/test/IkArms.h"
#include "rtl/blend/BlendJointBound.h"

namespace {

using v::mbl::Vector6;
using v::rtl::BlendJointBound;

struct Scene {
    v::kdl::Chain chain = iktest::buildNominal(iktest::armA().nominal);
    v::kdl::Solver6 solver{chain, v::common::kArmCycle};
    BlendJointBound bound{&solver};
    Vector6 seed{10, -80, 70, -60, -90, 20};
    Vector6 poses[BlendJointBound::kSamples];
    double step = 40.0 / (BlendJointBound::kSamples - 1);
    BlendJointBound::PathLaw law;
    BlendJointBound::JointLimits limits;

    Scene() {
        Vector6 start;
        solver.fk(seed, start);
        constexpr double kRadius = 30.0;
        for (int i = 0; i < BlendJointBound::kSamples; ++i) {
            const double a = step * i / kRadius;
            poses[i] = start;
            poses[i][0] += -kRadius + kRadius * std::cos(a);
            poses[i][1] += kRadius * std::sin(a);
        }
        law.speed = 500.0;
        law.acc = 10.0 * law.speed;
        law.jerk = 200.0 * law.speed;
        law.scaling = v::rtl::BlendLawScaling::SpeedProportional;
        for (int j = 0; j < BlendJointBound::kJoints; ++j) {
            limits.vel[j] = 180.0;
            limits.acc[j] = 800.0;
            limits.jerk[j] = 4000.0;
        }
    }
};

void Ours_BlendJointBound_Sample(benchmark::State& state) {
    Scene s;
    for (auto _ : state) benchmark::DoNotOptimize(s.bound.sample(s.poses, s.step, s.seed));
}
BENCHMARK(Ours_BlendJointBound_Sample)->Unit(benchmark::kMicrosecond);

void Ours_BlendJointBound_Ratio(benchmark::State& state) {
    Scene s;
    s.bound.sample(s.poses, s.step, s.seed);
    for (auto _ : state) benchmark::DoNotOptimize(s.bound.ratio(s.law, s.limits));
}
BENCHMARK(Ours_BlendJointBound_Ratio)->Unit(benchmark::kMicrosecond);

}  // namespace
