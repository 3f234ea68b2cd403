// The weave's joint check: set-points a weave draws are held against the
// joints' range, speed and acceleration by finite differences of the 4 ms
// set-points, a breach raising the record that names the joint and the
// figure; and, through the motion command controller and its planner, a
// triangle weave whose corners ask a joint past its acceleration limit ends
// with that record while every set-point handed to the arm cycle stays
// within the limits, where a sine weave within them runs to its end.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "MoveControlFixture.h"
#include "control/model/JointRange.h"
#include "control/motion/WeaveJointCheck.h"
#include "control/task/motion/MoveTasks.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using namespace mctest;
using rc::control::PlanResult;
using rc::control::Task;
using rc::control::WeaveJointCheck;

constexpr double kT = kFast;  // s between set-points

// The fixture's limits: every joint 3 rad/s less its 0.1 rad/s tolerance,
// and 20 rad/s^2.
constexpr double kKeptSpeed = 3.0 - 0.1;
constexpr double kAccLimit = 20.0;

// A triangle of amplitude a (rad) at f Hz, sampled every kT from its seam
// going out: a corner falls on a sample when a quarter period is whole
// samples.
double triangle(double a, double f, int k) {
    const int period = static_cast<int>(std::lround(1.0 / (f * kT)));
    const int quarter = period / 4;
    const double step = a / quarter;
    int p = k % period;
    if (p < 0) p += period;
    if (p <= quarter) return p * step;
    if (p <= 3 * quarter) return (2 * quarter - p) * step;
    return (p - period) * step;
}

// The weave's details as its record states them: joint (1-based), the
// figure, the limit.
constexpr const char* kSpeedFormat = "The weave needs joint %d at %.4f rad/s, beyond its %.4f rad/s";
constexpr const char* kAccelerationFormat = "The weave needs joint %d at %.4f rad/s^2, beyond its %.4f rad/s^2";

std::string format(const char* f, int joint, double value, double limit) {
    char text[160];
    std::snprintf(text, sizeof text, f, joint, value, limit);
    return text;
}

class WeaveJointCheckTest : public MoveControlFixture {};

// Each row moves one joint along its pattern from two set-points before k 0
// (the set-points the arm already had) and checks set-point after set-point,
// noting each that passes. The first refused one and its record's detail
// come from the pattern's own figures.
TEST_F(WeaveJointCheckTest, TheFirstSetPointPastAJointLimitRaisesItsRecordAndOnesWithinPass) {
    const double quarterStep = 0.02 / 25;  // rad: 0.02 rad out in a quarter of 2.5 Hz, 25 set-points
    const double bound = rc::control::JointRange::kHardBound;
    const struct Row {
        const char* name;
        std::size_t joint;
        std::function<double(int)> q;  // rad at set-point k
        int refusedAt;                  // -1: none of kSteps
        std::string detail;             // prefix of the record's detail
    } rows[] = {
        // Out at 4 f A = 0.2 rad/s and back at the same speed: the corner's
        // set-point after the peak reverses by 8 f A / T = 100 rad/s^2.
        {"triangle at its corner", 1, [](int k) { return triangle(0.02, 2.5, k); }, 26,
         format(kAccelerationFormat, 2, -2.0 * quarterStep / (kT * kT), kAccLimit)},
        // (2 pi f)^2 A = 4.93 rad/s^2 and 2 pi f A = 0.31 rad/s at most.
        {"sine within", 2, [](int k) { return 0.02 * std::sin(2.0 * v::mbl::PI * 2.5 * k * kT); }, -1, ""},
        // 3 rad/s steady: no acceleration, past the kept speed.
        {"stroke too fast", 3, [](int k) { return 3.0 * kT * k; }, 0,
         format(kSpeedFormat, 4, 3.0, kKeptSpeed)},
        // 0.2 rad/s up to the outer bound: on it is inside, the next is not.
        {"out of the range", 5, [bound](int k) { return bound - 0.0008 * (5 - k); }, 6,
         "Target joint position exceeds joint limit,joint 6: "},
    };
    constexpr int kSteps = 200;  // two periods of 2.5 Hz
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        WeaveJointCheck check(kT);
        WeaveJointCheck::Joints q{};
        for (int k = -2; k < 0; ++k) {
            q[r.joint] = r.q(k);
            check.note(q);
        }
        int refusedAt = -1;
        for (int k = 0; k < kSteps && refusedAt < 0; ++k) {
            q[r.joint] = r.q(k);
            if (check.check(model, q) != 0) {
                refusedAt = k;
            } else {
                check.note(q);
            }
        }
        EXPECT_EQ(refusedAt, r.refusedAt);
        const std::vector<rc::control::RCError> said = drainErrors();
        if (r.refusedAt < 0) {
            EXPECT_TRUE(said.empty());
            continue;
        }
        ASSERT_EQ(said.size(), 1u);
        EXPECT_EQ(std::string(said[0].detail).rfind(r.detail, 0), 0u) << said[0].detail;
    }
}

// A set-point with nothing noted before it (after the ring's reset) is
// held to the range alone, the next to the range and speed: a re-based arm
// is not judged against where it was before.
TEST_F(WeaveJointCheckTest, AfterForgettingOnlyWhatIsKnownIsHeld) {
    WeaveJointCheck check(kT);
    WeaveJointCheck::Joints far{}, near{};
    far[0] = 1.0;  // rad
    check.note(far);
    check.note(far);
    check.forget();
    EXPECT_EQ(check.check(model, near), 0) << "no speed from a set-point forgotten";
    check.note(near);
    WeaveJointCheck::Joints step = near;
    step[0] = 0.5 * kKeptSpeed * kT;  // half the kept speed, from rest in one set-point
    EXPECT_EQ(check.check(model, step), 0) << "no acceleration from one set-point";
    check.note(step);
    // Half again as fast: 0.25 x 2.9 rad/s / 4 ms = 181 rad/s^2.
    step[0] += 1.5 * step[0];
    EXPECT_NE(check.check(model, step), 0);
    const std::vector<rc::control::RCError> said = drainErrors();
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(std::string(said[0].detail),
              format(kAccelerationFormat, 1, 0.25 * kKeptSpeed / kT, kAccLimit));
}

// A 60 mm line at 50 mm/s on the test arm with a weave of the combined
// motion over it, stepped as the cycles do. Each set-point handed over is
// differenced against the one before it.
class WeaveMoveTest : public MoveControlFixture {
protected:
    struct Ran {
        Task::StateTask end = Task::Idle;
        int code = 0;  // the planning step's failure, 0 if none
        std::vector<rc::control::RCError> said;
        double speedShare = 0.0, accShare = 0.0;  // the most of any joint's kept speed, acceleration limit
        int setPoints = 0;
        double farthest = 0.0, last = 0.0;  // m from the line: the most, the last set-point's
    };

    Ran weaveLine(int type, double amplitude) {
        const v::mbl::Vector6 flange = plannertest::chainFlangePose(chain, plannertest::kStartJoints);  // mm, deg
        for (int c = 0; c < 3; ++c) state.cartCommandPose[c] = flange[c] / 1000.0;
        for (int c = 3; c < 6; ++c) state.cartCommandPose[c] = flange[c] * v::mbl::deg2rad;
        EXPECT_EQ(0, control->config());
        v::tpl::WeldInputParams weave;
        weave.weaveType = type;
        weave.frequency = 2.5;
        weave.amplitude = amplitude;  // m
        control->setCombineMotionParams(weave);
        control->switchCombinMotion(true);

        auto move = std::make_shared<rc::control::MovelTask>();
        auto& d = move->getData();
        for (int c = 0; c < 6; ++c) d.target_pose[static_cast<std::size_t>(c)] = state.cartCommandPose[c];
        d.target_pose[0] += 0.06;  // m
        d.vel = 0.05;              // m/s
        d.acc = 0.5;               // m/s^2
        d.defined_acc = false;
        move->setTaskState(Task::Idle);
        move->setTaskStateCommand(rc::control::TSC_Run);
        EXPECT_EQ(0, control->init(move));

        Ran ran;
        std::vector<PlanResult> handed;
        auto handOver = [&] {
            PlanResult p;
            control->executeFast(p);
            handed.push_back(p);
        };
        for (int step = 0; step < 1500 && ran.code == 0; ++step) {
            ran.code = control->executeSlow();
            for (int i = 0; i < kFastPerSlow; ++i) handOver();
            const Task::StateTask s = move->getTaskState();
            if (s == Task::Finished || s == Task::Error || s == Task::Aborted) break;
        }
        while (!control->point_queue.is_empty()) handOver();
        ran.end = move->getTaskState();
        if (ran.code != 0) {
            const char* why = move->getFixedErrorCode();
            EXPECT_STREQ(why != nullptr ? why : "", WeaveJointCheck::kEndedTheMove);
        }
        ran.said = drainErrors();
        ran.setPoints = static_cast<int>(handed.size());
        auto flangeOf = [this](const PlanResult& p) {
            rc::control::JointVector q{};
            for (std::size_t j = 0; j < 6; ++j) q[j] = p.motion.joint_pos[static_cast<int>(j)];
            return motiontest::flangePoseSi(chain, q);
        };
        const std::array<double, 6> start = flangeOf(handed.front());
        for (const PlanResult& p : handed) {
            const std::array<double, 6> f = flangeOf(p);
            ran.last = std::hypot(f[1] - start[1], f[2] - start[2]);
            ran.farthest = std::max(ran.farthest, ran.last);
        }
        for (std::size_t i = 2; i < handed.size(); ++i) {
            for (int j = 0; j < 6; ++j) {
                const double v1 = (handed[i].motion.joint_pos[j] - handed[i - 1].motion.joint_pos[j]) / kT;
                const double v0 = (handed[i - 1].motion.joint_pos[j] - handed[i - 2].motion.joint_pos[j]) / kT;
                ran.speedShare = std::max(ran.speedShare, std::fabs(v1) / kKeptSpeed);
                ran.accShare = std::max(ran.accShare, std::fabs(v1 - v0) / kT / kAccLimit);
            }
        }
        control->switchCombinMotion(false);
        control->setCurTask(nullptr);
        return ran;
    }
};

// A triangle of 2 mm at 2.5 Hz strokes at 4 f A = 20 mm/s and reverses
// within one set-point at each corner, 8 f A / T = 10 m/s^2 at the tool;
// the test arm follows its start (half the corner's) within joint 1's
// 20 rad/s^2, not its first corner: the planning step fails with the
// weave's record naming the joint past its limit, the move ends, and the
// last set-point that reached the arm cycle is the corner's, 2 mm out
// (within a set-point's stroke of 0.08 mm), every one within the limits.
TEST_F(WeaveMoveTest, ATriangleWhoseCornerPassesAJointLimitEndsWithItsRecord) {
    const Ran triangle = weaveLine(1, 0.002);
    EXPECT_NE(triangle.code, 0);
    ASSERT_EQ(triangle.said.size(), 1u);
    EXPECT_STREQ(triangle.said[0].message, WeaveJointCheck::kTitle);
    EXPECT_EQ(triangle.said[0].event, rc::control::RCError::STOP);
    int joint = 0;
    double figure = 0.0, limit = 0.0;
    ASSERT_EQ(std::sscanf(triangle.said[0].detail, "The weave needs joint %d at %lf rad/s^2, beyond its %lf", &joint,
                          &figure, &limit),
              3)
        << triangle.said[0].detail;
    EXPECT_EQ(limit, kAccLimit);
    EXPECT_GT(std::fabs(figure), kAccLimit);
    EXPECT_NEAR(triangle.last, 0.002, 0.00008) << "m: ended at the corner";
    EXPECT_NEAR(triangle.farthest, triangle.last, 1e-12) << "m: no set-point past the corner";
    EXPECT_LE(triangle.speedShare, 1.0);
    EXPECT_LE(triangle.accShare, 1.0);
    std::printf("[ weave    ] triangle: joint %d asked %.2f rad/s^2 at the corner, %.2f of its limit the most handed over\n",
                joint, figure, triangle.accShare);
}

// A sine of 1 mm at 2.5 Hz, at most (2 pi f)^2 A = 0.25 m/s^2 at the tool,
// weaves the line to its end with nothing said.
TEST_F(WeaveMoveTest, ASineWithinTheJointLimitsRunsToItsEnd) {
    const Ran sine = weaveLine(2, 0.001);
    EXPECT_EQ(sine.code, 0);
    EXPECT_EQ(sine.end, Task::Finished);
    EXPECT_TRUE(sine.said.empty());
    EXPECT_GT(sine.setPoints, static_cast<int>(0.06 / 0.05 / kT)) << "the whole line";
    EXPECT_LE(sine.accShare, 1.0);
    std::printf("[ weave    ] sine: %d set-points, at most %.2f of a joint's acceleration limit\n", sine.setPoints,
                sine.accShare);
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
