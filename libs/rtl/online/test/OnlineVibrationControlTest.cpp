/*
 * Checks the online vibration filter against a plain convolution written out here, and pins when
 * it reports itself settled. doubleZvd builds the expected impulse train and shapedAt applies it
 * to a recorded input history, giving the numbers that execute must match. Shaping normally starts
 * with a reset followed by setParams; records then go through execute one per cycle, and bFinished
 * is asked afterwards. Several tests also read the filter's public state, such as settledCount and
 * poseIn.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "AllocCounter.h"
#include "rtl/online/OnlineVibrationControl.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using rc::control::OnlineVibrationControl;
using v::rtl::TrajPlanResult;

constexpr double kCycle = 0.004;
const double kPi = std::acos(-1.0);

// Two modes as the planner passes them (natural angular frequencies, rad/s).
constexpr double kW1 = 2.0 * 3.14159265358979323846 * 4.0;
constexpr double kW2 = 2.0 * 3.14159265358979323846 * 9.0;
constexpr double kZ1 = 0.05;
constexpr double kZ2 = 0.1;

struct Impulse {
    double amplitude;
    int delay;  // samples
};

// The double ZVD train written out from its definition: a ZVD shaper per
// mode (amplitudes 1, 2K, K^2 over (1 + K)^2 at 0, half and one damped
// period), convolved; each time rounded to whole samples.
std::vector<Impulse> doubleZvd(double w1, double w2, double z1, double z2, double& lastTime) {
    // For the first mode K is about 0.854 and the amplitudes are 0.291, 0.497 and 0.212. They sum
    // to 1 for any K, since 1 + 2K + K^2 is (1 + K)^2, so a constant input keeps its level. The
    // half period uses the damped frequency w * sqrt(1 - z^2), which needs z below 1.
    const auto zvd = [](double w, double z, double (&a)[3], double (&t)[3]) {
        const double k = std::exp(-kPi * z / std::sqrt(1.0 - z * z));
        const double d = (1.0 + k) * (1.0 + k);
        const double half = kPi / (w * std::sqrt(1.0 - z * z));
        a[0] = 1.0 / d;
        a[1] = 2.0 * k / d;
        a[2] = k * k / d;
        for (int i = 0; i < 3; ++i) t[i] = i * half;
    };
    double a[3], ta[3], b[3], tb[3];
    zvd(w1, z1, a, ta);
    zvd(w2, z2, b, tb);
    std::vector<Impulse> train;
    lastTime = 0.0;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            // The sum of the two times is rounded, not each time alone: the last impulse lies at
            // 62.58 + 27.92, just under 90.5 samples, and becomes 90, where rounding each part
            // first would give 63 + 28 = 91.
            train.push_back({a[i] * b[j], static_cast<int>(std::lround((ta[i] + tb[j]) / kCycle))});
            lastTime = std::max(lastTime, ta[i] + tb[j]);
        }
    }
    return train;
}

// The shaped signal as the sum of the delayed, weighted copies of the input;
// samples before the first take `before`.
double shapedAt(const std::vector<Impulse>& train, const std::vector<double>& u, int n, double before) {
    double y = 0.0;
    // An impulse with delay 0 reads u[n], so the history must already hold the current sample.
    for (const Impulse& i : train) y += i.amplitude * (n - i.delay >= 0 ? u[n - i.delay] : before);
    return y;
}

// Weight of the undelayed impulse of the train.
double doubleZvdFirst() {
    // Only the product of the two first impulses has delay 0, the next one coming 14 samples
    // later, so the result is 0.291 * 0.334, about 0.097. lastTime is there because doubleZvd
    // requires it.
    double lastTime = 0.0;
    double sum = 0.0;
    for (const Impulse& i : doubleZvd(kW1, kW2, kZ1, kZ2, lastTime)) {
        if (i.delay == 0) sum += i.amplitude;
    }
    return sum;
}

v::mbl::Vector10 values(std::initializer_list<double> list) {
    v::mbl::Vector10 v;
    int i = 0;
    for (double x : list) v[i++] = x;
    return v;
}

class OnlineVibrationControlTest : public ::testing::Test {
protected:
    // Returns void because ASSERT_EQ leaves the function with a bare return. For joint records the
    // reset state becomes the past that the shaper sees before its first input.
    void startShaping(const v::mbl::Vector10& pos = {}, const v::mbl::Vector10& vel = {},
                      const v::mbl::Vector10& acc = {}) {
        control.reset(pos, vel, acc);
        ASSERT_EQ(control.setParams(kW1, kW2, kZ1, kZ2), OnlineVibrationControl::kShapingOn);
    }

    OnlineVibrationControl control{kCycle};
};

TEST_F(OnlineVibrationControlTest, JointStepIsTheSumOfDelayedWeightedSteps) {
    double lastTime = 0.0;
    const std::vector<Impulse> train = doubleZvd(kW1, kW2, kZ1, kZ2, lastTime);
    // Start at rest at 10 deg; joint c steps to its own level at cycle 5;
    // velocities and accelerations step to other levels.
    const v::mbl::Vector10 start = values({10, 10, 10, 10, 10, 10});
    startShaping(start);
    EXPECT_NEAR(control.shaperDelay, lastTime, 1e-12);
    // The reported delay is ten cycles longer than the shaper's: 0.04 + 0.362 = 0.402 s. Those ten
    // cycles remain when shaping is off, as the threshold test expects.
    EXPECT_NEAR(control.getDelayTime(), 10 * kCycle + lastTime, 1e-12);

    // 90 + 20 = 110 cycles: the step at cycle 5 is complete in the output from cycle 95, which
    // leaves 15 cycles at the final level.
    const int cycles = static_cast<int>(std::lround(lastTime / kCycle)) + 20;
    const int stepAt = 5;
    // Indexed by quantity (position, velocity, acceleration), joint and cycle. The levels after
    // the step differ between joints and quantities, for joint 3 they are 22, -5 and 21, so
    // mixed-up channels show as wrong values.
    std::vector<double> u[3][6];
    for (int c = 0; c < 6; ++c) {
        for (int n = 0; n < cycles; ++n) {
            u[0][c].push_back(n < stepAt ? 10.0 : 20.0 + c);
            u[1][c].push_back(n < stepAt ? 0.0 : -3.0 - c);
            u[2][c].push_back(n < stepAt ? 0.0 : 7.0 * (c + 1));
        }
    }
    for (int n = 0; n < cycles; ++n) {
        TrajPlanResult in;
        in.motion_mode = 0;
        for (int c = 0; c < 6; ++c) {
            in.joint_pos[c] = u[0][c][n];
            in.joint_vel[c] = u[1][c][n];
            in.joint_acc[c] = u[2][c][n];
        }
        in.joint_pos[6] = 55.0;  // joint 7 is not shaped
        const TrajPlanResult out = control.execute(in);
        for (int c = 0; c < 6; ++c) {
            SCOPED_TRACE(::testing::Message() << "cycle " << n << " joint " << c + 1);
            EXPECT_NEAR(out.joint_pos[c], shapedAt(train, u[0][c], n, 10.0), 1e-9);
            EXPECT_NEAR(out.joint_vel[c], shapedAt(train, u[1][c], n, 0.0), 1e-9);
            EXPECT_NEAR(out.joint_acc[c], shapedAt(train, u[2][c], n, 0.0), 1e-9);
        }
        EXPECT_EQ(out.joint_pos[6], 55.0);
    }
}

TEST_F(OnlineVibrationControlTest, ParameterBelowThresholdTurnsShapingOff) {
    struct Case {
        const char* name;
        double f1, f2, d1, d2;
    };
    // Each row spoils one parameter and keeps the other three valid. NaN compares false with any
    // number, so a bare "less than the threshold" check would let the last row through.
    const Case cases[] = {
        {"first frequency zero", 0.0, kW2, kZ1, kZ2},
        {"second frequency negative", kW1, -5.0, kZ1, kZ2},
        {"first damping zero", kW1, kW2, 0.0, kZ2},
        {"second damping just below", kW1, kW2, kZ1, 0.9e-6},
        {"not a number", std::nan(""), kW2, kZ1, kZ2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OnlineVibrationControl f(kCycle);
        // Shaping was on before: a bad set turns it off again.
        ASSERT_EQ(f.setParams(kW1, kW2, kZ1, kZ2), OnlineVibrationControl::kShapingOn);
        f.reset({}, {}, {});
        EXPECT_EQ(f.setParams(c.f1, c.f2, c.d1, c.d2), OnlineVibrationControl::kShapingOff);
        EXPECT_FALSE(f.shapingEnabled);
        EXPECT_NEAR(f.getDelayTime(), 10 * kCycle, 1e-15);
        TrajPlanResult in;
        in.joint_pos[0] = 42.0;
        in.joint_vel[0] = 3.0;
        const TrajPlanResult out = f.execute(in);
        EXPECT_EQ(out.joint_pos[0], 42.0);
        EXPECT_EQ(out.joint_vel[0], 3.0);
        // An unshaped record that has passed still needs three calls: the first two answer false,
        // and from the third on the answer stays true.
        EXPECT_FALSE(f.bFinished());
        EXPECT_FALSE(f.bFinished());
        EXPECT_TRUE(f.bFinished());
        EXPECT_TRUE(f.bFinished());
    }
}

TEST_F(OnlineVibrationControlTest, RecordAtTheResetStatePassesAndSettlesOnTheThirdCall) {
    const v::mbl::Vector10 pos = values({1, -2, 3, -4, 5, -6});
    startShaping(pos);
    TrajPlanResult in;
    in.joint_pos = pos;
    const TrajPlanResult out = control.execute(in);
    for (int c = 0; c < 6; ++c) EXPECT_NEAR(out.joint_pos[c], pos[c], 1e-12) << c;
    EXPECT_FALSE(control.bFinished());
    EXPECT_FALSE(control.bFinished());
    EXPECT_TRUE(control.bFinished());
}

TEST_F(OnlineVibrationControlTest, SettlingCountsOnlySettledCallsAndLatchesUntilReset) {
    startShaping();
    TrajPlanResult in;
    in.joint_pos[2] = 5.0;  // a step the shaped output needs the delay for
    control.execute(in);
    // After one cycle the output is about 0.097 * 5 = 0.49, far from 5, so this call must not
    // count.
    EXPECT_FALSE(control.bFinished());
    EXPECT_EQ(control.settledCount, 0);
    const int delayCycles = static_cast<int>(std::lround(control.shaperDelay / kCycle));
    // The last impulse reaches the output after 90 further calls; two more are added. bFinished is
    // not called in the loop, so the count still starts from 0 below.
    for (int n = 0; n < delayCycles + 2; ++n) control.execute(in);
    EXPECT_FALSE(control.bFinished());  // first settled call
    EXPECT_FALSE(control.bFinished());
    EXPECT_TRUE(control.bFinished());
    // Moving again does not take the answer back.
    in.joint_pos[2] = -5.0;
    control.execute(in);
    EXPECT_TRUE(control.bFinished());
    control.reset({}, {}, {});
    EXPECT_EQ(control.settledCount, 0);
    // A shaped velocity still non-zero keeps the channel unsettled even
    // when it matches its input.
    TrajPlanResult moving;
    moving.joint_vel[0] = 1.0;
    // Filling the past with velocity 1 makes the output equal the input from the first cycle,
    // which leaves the non-zero speed as the reason to stay unsettled.
    control.reset({}, values({1.0}), {});
    control.execute(moving);
    EXPECT_FALSE(control.bFinished());
    EXPECT_FALSE(control.channelSettled[0]);
    EXPECT_EQ(control.settledCount, 0);
}

TEST_F(OnlineVibrationControlTest, CartesianAnglesAreContinuedAndFoldedBack) {
    startShaping();
    struct Step {
        double rawRz;
        double continuedRz;
    };
    // Across +-180 and on over a whole turn and back.
    std::vector<Step> steps = {{179, 179}, {-179, 181}, {-178, 182}};
    // The continued angle climbs to 542 and then falls to 442, while std::remainder keeps the raw
    // angle within +-180: 183 becomes -177 and 542 becomes -178.
    for (int k = 1; k <= 360; ++k) {
        const double cont = 182 + k;
        steps.push_back({std::remainder(cont, 360.0), cont});
    }
    for (int k = 1; k <= 100; ++k) {
        const double cont = 542 - k;
        steps.push_back({std::remainder(cont, 360.0), cont});
    }
    double lastTime = 0.0;
    const std::vector<Impulse> train = doubleZvd(kW1, kW2, kZ1, kZ2, lastTime);
    std::vector<double> continued;
    for (std::size_t n = 0; n < steps.size(); ++n) {
        SCOPED_TRACE(::testing::Message() << "cycle " << n);
        TrajPlanResult in;
        in.motion_mode = 1;
        in.flange_pos[0] = 400.0;
        in.flange_pos[5] = steps[n].rawRz;
        in.flange_vel[0] = 9.0;  // not shaped
        const TrajPlanResult out = control.execute(in);
        continued.push_back(steps[n].continuedRz);
        EXPECT_NEAR(control.poseIn[5], steps[n].continuedRz, 1e-9);
        // Samples before the first count as 179, not as the 0 of the reset: the first Cartesian
        // record fills the past, so the angle does not ramp up from 0.
        const double shaped = shapedAt(train, continued, static_cast<int>(n), 179.0);
        EXPECT_NEAR(control.poseOut[5], shaped, 1e-9);
        EXPECT_GT(out.flange_pos[5], -180.0 - 1e-9);
        EXPECT_LE(out.flange_pos[5], 180.0 + 1e-9);
        // Compares modulo whole turns: a shaped angle of 542 comes out as -178, and the difference
        // of -720 leaves a remainder of 0.
        EXPECT_NEAR(std::remainder(out.flange_pos[5] - shaped, 360.0), 0.0, 1e-7);
        EXPECT_NEAR(out.flange_pos[0], 400.0, 1e-9);
        EXPECT_EQ(out.flange_vel[0], 9.0);
    }
}

TEST_F(OnlineVibrationControlTest, SchemesBeyondTheChannelsPassUnshaped) {
    startShaping();
    struct Case {
        const char* name;
        int mode;
        int shapedSchemes;
        int schemes;
    };
    const Case cases[] = {
        {"external axes: schemes 0 and 1 of three", 2, 2, 3},
        {"virtual axes: one channel per virtual scheme", 4, 6, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OnlineVibrationControl f(kCycle);
        f.reset({}, {}, {});
        ASSERT_EQ(f.setParams(kW1, kW2, kZ1, kZ2), 0);
        TrajPlanResult rest;
        rest.motion_mode = c.mode;
        f.execute(rest);  // seeds every channel at 0
        TrajPlanResult in;
        in.motion_mode = c.mode;
        for (int s = 0; s < c.schemes; ++s) {
            v::rtl::EAxisSchemeState& st = c.mode == 2 ? in.eaxis_states[s] : in.virtual_eaxis_states[s];
            // A different position per scheme reveals swapped channels. In this first cycle after
            // rest, scheme 0 comes out near 0.97, while external scheme 2 must give exactly 12.
            st.pos[0] = 10.0 + s;
            st.vel[0] = 1.0;
        }
        const TrajPlanResult out = f.execute(in);
        for (int s = 0; s < c.schemes; ++s) {
            const v::rtl::EAxisSchemeState& st = c.mode == 2 ? out.eaxis_states[s] : out.virtual_eaxis_states[s];
            if (s < c.shapedSchemes) {
                // Only the first impulse has reached the output.
                const double first = doubleZvdFirst();
                EXPECT_NEAR(st.pos[0], first * (10.0 + s), 1e-9) << s;
                EXPECT_NEAR(st.vel[0], first, 1e-9) << s;
            } else {
                EXPECT_EQ(st.pos[0], 10.0 + s) << s;
                EXPECT_EQ(st.vel[0], 1.0) << s;
            }
        }
    }
}

TEST_F(OnlineVibrationControlTest, ModeWithoutChannelsPassesAndRepeatsTheLastSettling) {
    startShaping();
    TrajPlanResult joint;
    joint.joint_pos[1] = 3.0;  // unsettled step on joint 2
    control.execute(joint);
    control.bFinished();
    bool before[6];
    // Copied after a complete execute and bFinished pair, so the comparison at the end sees only
    // what the record of mode 3 changed.
    std::copy(std::begin(control.channelSettled), std::end(control.channelSettled), before);
    EXPECT_FALSE(before[1]);
    TrajPlanResult other;
    other.motion_mode = 3;
    other.joint_pos[1] = 77.0;
    other.flange_pos[2] = -5.0;
    const TrajPlanResult out = control.execute(other);
    EXPECT_EQ(out.joint_pos[1], 77.0);
    EXPECT_EQ(out.flange_pos[2], -5.0);
    EXPECT_FALSE(control.bFinished());
    for (int c = 0; c < 6; ++c) EXPECT_EQ(control.channelSettled[c], before[c]) << c;
}

TEST_F(OnlineVibrationControlTest, CycleStepsAllocateNothing) {
    startShaping();
    TrajPlanResult in;
    brix::test::ThreadAllocScope scope;
    for (int n = 0; n < 300; ++n) {
        // Repeats the modes 1, 0 and 4, so that switching between modes is measured as well as the
        // cycles themselves.
        in.motion_mode = n % 3 == 0 ? 1 : (n % 3 == 1 ? 0 : 4);
        in.joint_pos[0] = n;
        in.flange_pos[5] = std::remainder(3.0 * n, 360.0);
        control.execute(in);
        control.bFinished();
        control.getDelayTime();
    }
    control.reset({}, {}, {});
    EXPECT_EQ(scope.count(), 0u);
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
