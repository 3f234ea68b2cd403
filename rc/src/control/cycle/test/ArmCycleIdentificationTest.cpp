// The arm cycle's online identification step: the friction coefficients
// the drives get, the gravity terms handed to the identifiers, the capture
// of the reference gravity torques, when the stiffness and payload
// identifiers are stepped, and no allocation in a tick.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "AllocCounter.h"
#include "ArmCycleFixture.h"
#include "mbl/Rotation.h"
#include "mbl/Constants.h"

namespace rc::control::cycletest {
namespace {

constexpr int kPowerOff = 4;
constexpr int kDisable = 5;
constexpr int kEnable = 6;
constexpr double kRatedCurrent = 2.0;  // A
constexpr double kKt = 0.5;            // N m / A
constexpr double kRatio = 101.0;
// N m -> per mille of the rated motor current.
constexpr double kPerMille = 1000.0 / (kRatedCurrent * kKt * kRatio);

class IdentArm : public ArmCycle6 {
public:
    using ArmCycle6::ArmCycle6;
    using ArmCycle::adaptiveFriction;
    using ArmCycle::adaptiveMass;
    using ArmCycle::adaptiveStiffness;
    using ArmCycle::chain;
    using ArmCycle::flangePosture;
    using ArmCycle::gravityTermPasses;
    using ArmCycle::gravityTermRuns;
    using ArmCycle::gravityTermsValid;
    using ArmCycle::baseGravity;
    using ArmCycle6::cartStateObserver;
    using ArmCycle::ident;
    using ArmCycle::viscousScale;
    using ArmCycle6::robotModelFunction;
};

// A motion controller that only reports a mode.
class ModeController : public FastControlStep {
public:
    void init() override {}
    void execute() override {}
    int activeMode() const override { return mode; }
    int mode = 0;
};

class IdentificationTest : public ArmOnBusTest {
protected:
    void SetUp() override {
        ArmOnBusTest::SetUp();
        model.coordinate.update([&](auto& r) { r.gravity = {0.0, 0.0, -9.81}; });
        for (std::size_t j = 0; j < 10; ++j) {
            model.motor[j].ratedCurrent = kRatedCurrent;
            model.motor[j].kt = kKt;
            model.joints[j].ratio = kRatio;
            model.joints[j].fc = 10.0 + static_cast<double>(j);
            model.joints[j].fv = 0.5;
            model.joints[j].fvv = 0.001;
            model.joints[j].fvvv = 0.0;
        }
        ident.setRobotModelAndRobotState(&model, &state);
        ASSERT_TRUE(ident.initParam());
        savedData = GlobalValue::s_data_robot;
    }
    void TearDown() override {
        GlobalValue::s_data_robot = savedData;
        CycleLinks::s_motion_controller = nullptr;
        ArmOnBusTest::TearDown();
    }
    void tick(int robot) {
        GlobalValue::s_state_robot = robot;
        ident.robotModelFunction();
    }
    // The friction a drive computes from the coefficients it was given, at
    // a speed where the smoothed sign is 1 and the temperature factor 1.
    double driveFriction(std::size_t j) {
        return bus->axis_controls[j]->friction(kFrictionSpeed, kSharpSign);
    }
    // The same from coefficients, closed form (speed in deg/s).
    static double frictionOf(double fc, double fv, double fvv, double fvvv) {
        const double w = kFrictionSpeed * 180.0 / 3.14159265358979323846;
        return fc + fv * w + fvv * w * w + fvvv * w * w * w;
    }

    static constexpr double kFrictionSpeed = 1.0;  // rad/s
    static constexpr double kSharpSign = 1000.0;

    IdentArm ident{nullptr};
    DataBlock savedData;
};

TEST_F(IdentificationTest, DrivesGetTheNominalFrictionScaledByTheCurrentFactorsInEveryState) {
    struct Case {
        const char* name;
        int robot;
        bool learnt;  // a bin at this temperature holds factors other than 1
    } const cases[] = {
        {"disabled, nothing learnt", kDisable, false},
        {"powered off, nothing learnt", kPowerOff, false},
        {"enabled, nothing learnt", kEnable, false},
        {"disabled, factors learnt", kDisable, true},
        {"enabled, factors learnt", kEnable, true},
    };
    constexpr double kTemperature = 33.0;
    bool configured = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.learnt && !configured) {
            // Learnt factors count only within the identifier's limits.
            v::mbl::Vector6 fc, fv, fvv, fvvv, low, high, ratio;
            for (int j = 0; j < 6; ++j) {
                const v::busdevice::NCAxis::JointParam& n = model.joints[static_cast<std::size_t>(j)];
                fc[j] = n.fc;
                fv[j] = n.fv;
                fvv[j] = n.fvv;
                fvvv[j] = n.fvvv;
                low[j] = 0.5;
                high[j] = 2.0;
                ratio[j] = 0.5;
            }
            ident.adaptiveFriction->init(fc, fv, fvv, fvvv, low, high, low, high, ratio);
            configured = true;
        }
        for (std::size_t j = 0; j < 6; ++j) {
            state.jointTemperature[j] = kTemperature;
            state.jointVelocity[j] = 0.0;
            if (c.learnt) {
                v::rtl::AdaptiveFriction::Vector2 learnt;
                learnt[0] = 1.3;
                learnt[1] = 0.7;
                ASSERT_TRUE(ident.adaptiveFriction->setParams(kTemperature, learnt, 200.0, static_cast<int>(j)));
            }
        }
        tick(c.robot);
        for (std::size_t j = 0; j < 6; ++j) {
            SCOPED_TRACE(j);
            v::rtl::AdaptiveFriction::Vector2 f;
            f[0] = 1.0;
            f[1] = 1.0;
            ASSERT_TRUE(ident.adaptiveFriction->getFactor(kTemperature, 0.0, static_cast<int>(j), f));
            if (c.learnt) {
                EXPECT_NE(f[0], 1.0);
                EXPECT_NE(f[1], 1.0);
            } else {
                EXPECT_EQ(f[0], 1.0);
                EXPECT_EQ(f[1], 1.0);
            }
            const v::busdevice::NCAxis::JointParam& n = model.joints[j];
            EXPECT_NEAR(driveFriction(j), frictionOf(n.fc * f[0], n.fv * f[1], n.fvv * f[1], n.fvvv * f[1]), 1e-9);
            EXPECT_EQ(model.joints[j].fc, 10.0 + static_cast<double>(j)) << "the model keeps the nominal values";
        }
    }
}

// G_i is the change of a unit mass's potential at the flange with joint i,
// M_a,i the change of the flange axis a's component along gravity: both by
// central differences of the forward kinematics.
TEST_F(IdentificationTest, GravityTermsAreTheJointDerivativesOfTheFlangesGravityProjections) {
    struct Case {
        const char* name;
        std::array<double, 6> q;  // rad
        std::array<double, 3> baseRpy;
    } const cases[] = {
        {"upright base", {0.3, -1.1, 1.2, -0.4, 0.9, 0.2}, {0, 0, 0}},
        {"tilted base", {-0.5, -0.7, 0.8, 0.6, -1.0, 1.4}, {0.4, -0.3, 0.2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (std::size_t j = 0; j < 6; ++j) state.jointPosition[j] = c.q[j];
        state.baseFrame = {0, 0, 0, c.baseRpy[0], c.baseRpy[1], c.baseRpy[2]};
        tick(kDisable);
        const v::mbl::Matrix3 base =
            v::mbl::Rotation::fromRPY(c.baseRpy[0], c.baseRpy[1], c.baseRpy[2], v::mbl::XYZ_FIXED).matrix;
        double g[3];
        for (int k = 0; k < 3; ++k) g[k] = 9.8 * base(2, k);
        // Flange position (m) and axes at q, from a solver of its own.
        v::kdl::Solver6 solver(*ident.chain, ArmCycle::kCycleTime);
        auto flange = [&](const std::array<double, 6>& q, double p[3], v::mbl::Matrix3& r) {
            v::kdl::Vector6 qv, pose;
            for (int i = 0; i < 6; ++i) qv[i] = q[static_cast<std::size_t>(i)];
            solver.fk_standard_unit(qv, pose);
            for (int k = 0; k < 3; ++k) p[k] = pose[k];
            r = v::mbl::Rotation::fromRPY(pose[3], pose[4], pose[5], v::mbl::XYZ_FIXED).matrix;
        };
        const double h = 1e-6;
        for (std::size_t i = 0; i < 6; ++i) {
            SCOPED_TRACE(i);
            std::array<double, 6> up = c.q, down = c.q;
            up[i] += h;
            down[i] -= h;
            double pu[3], pd[3];
            v::mbl::Matrix3 ru, rd;
            flange(up, pu, ru);
            flange(down, pd, rd);
            double G = 0.0, M[3] = {0, 0, 0};
            for (int k = 0; k < 3; ++k) {
                G += (pu[k] - pd[k]) / (2 * h) * g[k];
                for (int a = 0; a < 3; ++a) M[a] += (ru(k, a) - rd(k, a)) / (2 * h) * g[k];
            }
            EXPECT_NEAR(ident.ident.G[i], G * kPerMille, 1e-5);
            EXPECT_NEAR(ident.ident.Mx[i], M[0] * kPerMille, 1e-5);
            EXPECT_NEAR(ident.ident.My[i], M[1] * kPerMille, 1e-5);
            EXPECT_NEAR(ident.ident.Mz[i], M[2] * kPerMille, 1e-5);
        }
    }
}

// Gravity in base coordinates is kept while the base orientation keeps its
// bits: the terms worked out with it are, to the bit, those worked out
// with it afresh, over base turns about each axis, a one-bit turn, a zero
// of the other sign and a return to an earlier orientation.
TEST_F(IdentificationTest, KeptBaseGravityGivesTheTermsOfAFreshOne) {
    struct Step {
        const char* name;
        std::array<double, 3> orientation;
        bool worked;  // the base gravity is worked out again
    } const steps[] = {
        {"level", {0.0, 0.0, 0.0}, true},
        {"level again", {0.0, 0.0, 0.0}, false},
        {"rolled", {0.1, 0.0, 0.0}, true},
        {"pitched too", {0.1, -0.7, 0.0}, true},
        {"pitched by one bit more", {0.1, std::nextafter(-0.7, -1.0), 0.0}, true},
        {"yawed", {0.1, -0.7, 2.5}, true},
        {"yaw of -0", {0.0, 0.0, -0.0}, true},
        {"level once more", {0.0, 0.0, 0.0}, true},
    };
    const std::array<double, 6> q{0.3, -1.1, 1.2, 0.5, 0.9, 0.2};
    for (std::size_t j = 0; j < 6; ++j) state.jointPosition[j] = q[j];
    int n = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        // A joint moves as well, so that the terms are worked out each time.
        state.jointPosition[1] = q[1] + 0.01 * ++n;
        for (std::size_t k = 0; k < 3; ++k) state.baseFrame[3 + k] = s.orientation[k];
        const std::uint64_t runs = ident.baseGravity.runs;
        tick(kDisable);
        EXPECT_EQ(ident.baseGravity.runs - runs, s.worked ? 1u : 0u);
        const auto kept = ident.ident;
        ident.baseGravity = {};
        ident.gravityTermsValid = false;
        tick(kDisable);
        EXPECT_EQ(std::memcmp(ident.ident.G.data(), kept.G.data(), sizeof kept.G), 0);
        EXPECT_EQ(std::memcmp(ident.ident.Mx.data(), kept.Mx.data(), sizeof kept.Mx), 0);
        EXPECT_EQ(std::memcmp(ident.ident.My.data(), kept.My.data(), sizeof kept.My), 0);
        EXPECT_EQ(std::memcmp(ident.ident.Mz.data(), kept.Mz.data(), sizeof kept.Mz), 0);
    }
}

TEST_F(IdentificationTest, GravityTermsAreWorkedOutAgainOnlyWhenAnInputChanged) {
    // Each case starts from the same arm, ticks once, changes one input and
    // ticks again: an unchanged arm keeps its terms to the last bit without
    // working them out, any change works them out again.
    struct Inputs {
        RobotModel& model;
        RobotState& state;
        IdentArm& arm;
    };
    struct Case {
        const char* name;
        void (*change)(Inputs);
        bool recomputes;
        bool termsChange;
    } const cases[] = {
        {"nothing changed", [](Inputs) {}, false, false},
        // So small a step can leave the terms alike; they are worked out.
        {"a joint moved by a bit", [](Inputs in) { in.state.jointPosition[3] = std::nextafter(0.5, 1.0); }, true,
         false},
        {"a joint moved", [](Inputs in) { in.state.jointPosition[3] = 0.6; }, true, true},
        {"the base rolled", [](Inputs in) { in.state.baseFrame[3] = 0.1; }, true, true},
        {"a torque constant", [](Inputs in) { in.model.motor[2].kt = 2 * kKt; }, true, true},
        {"a gear ratio", [](Inputs in) { in.model.joints[5].ratio = 2 * kRatio; }, true, true},
        {"the chain was changed",
         [](Inputs in) {
             // Its own load again: a new revision, the same geometry.
             v::kdl::Vector6 tcp;
             v::kdl::RigidBodyDyParam first, second;
             in.arm.chain->GetTcp(tcp, first, second);
             in.arm.chain->UpdateTcp(tcp, first, second);
         },
         true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (std::size_t j = 0; j < 10; ++j) {
            model.motor[j].kt = kKt;
            model.joints[j].ratio = kRatio;
        }
        const std::array<double, 6> q{0.3, -1.1, 1.2, 0.5, 0.9, 0.2};
        for (std::size_t j = 0; j < 6; ++j) state.jointPosition[j] = q[j];
        state.baseFrame = {0, 0, 0, 0, 0, 0};
        tick(kDisable);
        const auto before = ident.ident;
        const std::uint64_t runs = ident.gravityTermRuns;
        c.change(Inputs{model, state, ident});
        tick(kDisable);
        EXPECT_EQ(ident.gravityTermRuns - runs, c.recomputes ? 1u : 0u);
        const bool same = std::memcmp(ident.ident.G.data(), before.G.data(), sizeof before.G) == 0 &&
                          std::memcmp(ident.ident.Mx.data(), before.Mx.data(), sizeof before.Mx) == 0 &&
                          std::memcmp(ident.ident.My.data(), before.My.data(), sizeof before.My) == 0 &&
                          std::memcmp(ident.ident.Mz.data(), before.Mz.data(), sizeof before.Mz) == 0;
        EXPECT_EQ(same, !c.termsChange);
    }
    // Twice the torque constant halves joint 3's per-mille terms.
    model.motor[2].kt = kKt;
    tick(kDisable);
    const double g = ident.ident.G[2];
    model.motor[2].kt = 2 * kKt;
    tick(kDisable);
    EXPECT_NEAR(ident.ident.G[2], g / 2, 1e-12 * std::fabs(g));
}

// A joint without usable motor data has no per-mille unit: its gravity
// terms are 0 rather than infinite or not a number, and every other
// joint's terms stay what they are with full data, to the bit.
TEST_F(IdentificationTest, AJointWithoutMotorDataHasNoGravityTerms) {
    const std::array<double, 6> q{0.3, -1.1, 1.2, 0.5, 0.9, 0.2};
    for (std::size_t j = 0; j < 6; ++j) state.jointPosition[j] = q[j];
    state.baseFrame = {0, 0, 0, 0.2, -0.1, 0.3};
    tick(kDisable);
    const auto full = ident.ident;
    model.motor[1].ratedCurrent = 0.0;
    model.motor[4].kt = std::numeric_limits<double>::infinity();
    tick(kDisable);
    for (std::size_t j = 0; j < 6; ++j) {
        SCOPED_TRACE(j);
        const double* terms[] = {&ident.ident.G[j], &ident.ident.Mx[j], &ident.ident.My[j], &ident.ident.Mz[j]};
        const double* fullTerms[] = {&full.G[j], &full.Mx[j], &full.My[j], &full.Mz[j]};
        for (std::size_t k = 0; k < 4; ++k) {
            if (j == 1 || j == 4)
                EXPECT_EQ(*terms[k], 0.0) << "term " << k;
            else
                EXPECT_EQ(std::memcmp(terms[k], fullTerms[k], sizeof(double)), 0) << "term " << k;
        }
    }
    // The full terms of the joints left without data were not 0 already.
    EXPECT_NE(full.G[1], 0.0);
    EXPECT_NE(full.Mz[4], 0.0);
}

// Joints near `from` (rad) whose degrees turn back into exactly the same
// radians, or (`back` false) whose degrees do not for any joint: the
// first tells the gravity terms the observer's posture is theirs, the
// second that it is not.
std::array<double, 6> jointsTurningBack(std::array<double, 6> from, bool back) {
    for (double& x : from) {
        for (int step = 0; step < 1000; ++step) {
            const double again = (x * v::mbl::rad2deg) * v::mbl::deg2rad;
            if ((std::memcmp(&again, &x, sizeof x) == 0) == back) break;
            x = std::nextafter(x, 10.0);
        }
    }
    return from;
}

TEST_F(IdentificationTest, GravityTermsTakeTheObserversPostureOnlyWhereItIsTheirs) {
    // The terms of each case are compared, to the bit, with those of an arm
    // of the same model that never ran the observer (its own pass).
    IdentArm fresh{nullptr};
    fresh.setRobotModelAndRobotState(&model, &state);
    ASSERT_TRUE(fresh.initParam());
    const std::array<double, 6> near{0.3, -1.1, 1.2, 0.5, 0.9, 0.2};
    const std::array<double, 6> back = jointsTurningBack(near, true);
    const std::array<double, 6> notBack = jointsTurningBack(near, false);
    const std::array<double, 6> otherBack = jointsTurningBack({0.35, -1.05, 1.25, 0.55, 0.95, 0.25}, true);
    struct Case {
        const char* name;
        std::array<double, 6> observed;  // joints of the observer's tick
        std::array<double, 6> identified;  // joints of the identifiers' tick
        bool changeChain;  // the chain changes between the two
        bool ownPass;
    } const cases[] = {
        {"joints that turn back", back, back, false, false},
        {"joints that do not turn back", notBack, notBack, false, true},
        // The observer's posture is another one's: the joints moved after it.
        {"joints moved after the observer", back, otherBack, false, true},
        {"the chain changed after the observer", back, back, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state.jointPosition.fill(0.0);
        state.jointVelocity.fill(0.0);
        state.jointAcceleration.fill(0.0);
        for (std::size_t j = 0; j < 6; ++j) {
            state.jointPosition[j] = c.observed[j];
            state.jointVelocity[j] = 0.1 * static_cast<double>(j + 1);
        }
        ident.cartStateObserver();
        if (c.changeChain) {
            // Its own load again: a new revision, the same geometry.
            v::kdl::Vector6 tcp;
            v::kdl::RigidBodyDyParam first, second;
            ident.chain->GetTcp(tcp, first, second);
            ident.chain->UpdateTcp(tcp, first, second);
        }
        for (std::size_t j = 0; j < 6; ++j) state.jointPosition[j] = c.identified[j];
        const std::uint64_t passes = ident.gravityTermPasses, runs = ident.gravityTermRuns;
        tick(kDisable);
        GlobalValue::s_state_robot = kDisable;
        fresh.robotModelFunction();
        EXPECT_EQ(ident.gravityTermRuns - runs, 1u);
        EXPECT_EQ(ident.gravityTermPasses - passes, c.ownPass ? 1u : 0u);
        EXPECT_EQ(std::memcmp(ident.ident.G.data(), fresh.ident.G.data(), sizeof fresh.ident.G), 0);
        EXPECT_EQ(std::memcmp(ident.ident.Mx.data(), fresh.ident.Mx.data(), sizeof fresh.ident.Mx), 0);
        EXPECT_EQ(std::memcmp(ident.ident.My.data(), fresh.ident.My.data(), sizeof fresh.ident.My), 0);
        EXPECT_EQ(std::memcmp(ident.ident.Mz.data(), fresh.ident.Mz.data(), sizeof fresh.ident.Mz), 0);
        EXPECT_NE(ident.ident.G[1], 0.0);
    }
}

TEST_F(IdentificationTest, GravityTermsFollowTheBaseOrientationToTheBit) {
    // Ticked at one base orientation and then at one whose component is a
    // bit away, an arm's terms are those of an arm that only saw the
    // second; and the bit of a roll or pitch does move them, so kept
    // gravity would show (a yaw turns the base about gravity itself).
    IdentArm fresh{nullptr};
    fresh.setRobotModelAndRobotState(&model, &state);
    ASSERT_TRUE(fresh.initParam());
    const std::array<double, 6> q{0.3, -1.1, 1.2, 0.5, 0.9, 0.2};
    for (std::size_t j = 0; j < 6; ++j) state.jointPosition[j] = q[j];
    for (std::size_t k : {3u, 4u, 5u}) {
        SCOPED_TRACE(k);
        state.baseFrame = {0.0, 0.0, 0.0, 0.4, -0.3, 0.2};
        tick(kDisable);
        const auto before = ident.ident;
        state.baseFrame[k] = std::nextafter(state.baseFrame[k], 1.0);
        tick(kDisable);
        GlobalValue::s_state_robot = kDisable;
        fresh.robotModelFunction();
        EXPECT_EQ(std::memcmp(ident.ident.G.data(), fresh.ident.G.data(), sizeof fresh.ident.G), 0);
        EXPECT_EQ(std::memcmp(ident.ident.Mx.data(), fresh.ident.Mx.data(), sizeof fresh.ident.Mx), 0);
        EXPECT_EQ(std::memcmp(ident.ident.My.data(), fresh.ident.My.data(), sizeof fresh.ident.My), 0);
        EXPECT_EQ(std::memcmp(ident.ident.Mz.data(), fresh.ident.Mz.data(), sizeof fresh.ident.Mz), 0);
        const bool moved = std::memcmp(ident.ident.G.data(), before.G.data(), sizeof before.G) != 0 ||
                           std::memcmp(ident.ident.Mx.data(), before.Mx.data(), sizeof before.Mx) != 0 ||
                           std::memcmp(ident.ident.My.data(), before.My.data(), sizeof before.My) != 0 ||
                           std::memcmp(ident.ident.Mz.data(), before.Mz.data(), sizeof before.Mz) != 0;
        EXPECT_EQ(moved, k != 5);
    }
}

TEST_F(IdentificationTest, ViscousTemperatureFactorFollowsItsInputsToTheBit) {
    // Calls in order on one arm; each factor is exp(tfvp (T - 25)) + tfvn of
    // that call's inputs, whatever the calls before it were.
    auto joint = [](double tfvp, double tfvn) {
        v::busdevice::NCAxis::JointParam p;
        p.tfvp = tfvp;
        p.tfvn = tfvn;
        return p;
    };
    const double hot = 41.0, hotter = std::nextafter(41.0, 100.0);
    struct Case {
        const char* name;
        int joint;
        v::busdevice::NCAxis::JointParam param;
        double temperature;
    } const cases[] = {
        {"first call", 2, joint(-0.02, 0.1), hot},
        {"the same again", 2, joint(-0.02, 0.1), hot},
        {"a bit warmer", 2, joint(-0.02, 0.1), hotter},
        {"another exponent", 2, joint(std::nextafter(-0.02, 0.0), 0.1), hotter},
        {"another offset", 2, joint(std::nextafter(-0.02, 0.0), 0.2), hotter},
        {"another joint, the first inputs", 4, joint(-0.02, 0.1), hot},
        {"the first joint keeps its own", 2, joint(std::nextafter(-0.02, 0.0), 0.2), hotter},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double expected = std::exp(c.param.tfvp * (c.temperature - 25.0)) + c.param.tfvn;
        const double got = ident.viscousScale(c.joint, c.param, c.temperature);
        EXPECT_EQ(std::memcmp(&got, &expected, sizeof got), 0) << got << " " << expected;
    }
    EXPECT_NE(std::exp(-0.02 * (hot - 25.0)), std::exp(-0.02 * (hotter - 25.0))) << "the bit counts";
}

// The compliance identifier of a joint, configured so that a step always
// changes its covariance.
void configureStiffness(v::rtl::AdaptiveStiffness& s) {
    v::rtl::AdaptiveStiffnessLimit limit;
    limit.scaleMin = 0.5;
    limit.scaleMax = 2.0;
    limit.scaleStepMax = 0.01;
    limit.velLimit = 5.0;             // deg/s
    limit.torqueChangeLimit = 10.0;   // N m
    v::mbl::Vector3 coefficients;
    coefficients[0] = 1e-5;
    s.init(coefficients, limit);
}

TEST_F(IdentificationTest, StiffnessIsIdentifiedOnlyWithEnoughLoadChangeAndSpeed) {
    using v::mbl::deg2rad;
    struct Case {
        const char* name;
        int robot;
        int mode;            // motion-controller mode
        double loadChange;   // gravity torque - reference (N m)
        double speedDeg;     // commanded, deg/s
        bool stepped;
    } const cases[] = {
        {"load change and speed above", kEnable, 0, 20.0, 10.0, true},
        {"both above, negative", kEnable, 0, -20.0, -10.0, true},
        {"load change exactly at its limit", kEnable, 0, 10.0, 10.0, false},
        {"speed exactly at its limit", kEnable, 0, 20.0, 5.0, false},
        {"too slow", kEnable, 0, 20.0, 2.0, false},
        {"disabled", kDisable, 0, 20.0, 10.0, false},
        {"a motion-controller mode", kEnable, 5, 20.0, 10.0, false},
    };
    ModeController controller;
    CycleLinks::s_motion_controller = &controller;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        configureStiffness(*ident.adaptiveStiffness[2]);
        ident.ident.gravTorInit.fill(3.0);
        GlobalValue::s_state_robot = c.robot;
        ident.ident.lastRobotState = c.robot;  // no transition on this tick
        controller.mode = c.mode;
        state.gravityTorque[2] = 3.0 + c.loadChange;
        state.commandVelocity[2] = c.speedDeg * deg2rad;
        state.dynamicTorque[2] = 50.0;
        state.jointPosition[2] = 0.3;
        state.auxPosition[2] = 0.2999;
        const double before = ident.adaptiveStiffness[2]->getCovariance()(0, 0);
        tick(c.robot);
        EXPECT_EQ(ident.adaptiveStiffness[2]->getCovariance()(0, 0) != before, c.stepped);
    }
}

TEST_F(IdentificationTest, PayloadIsIdentifiedOnlyWhileEveryJointMovesSteadily) {
    using v::mbl::deg2rad;
    struct Case {
        const char* name;
        bool active;
        int robot;
        double speedDeg;  // joint 4's commanded speed, deg/s (the others 5 deg/s)
        double accDeg;    // joint 4's commanded acceleration, deg/s^2
        bool stepped;
    } const cases[] = {
        {"all moving steadily", true, kEnable, 5.0, 0.0, true},
        {"joint 4 slowest allowed", true, kEnable, -0.01, 0.0, true},
        {"joint 4 at rest", true, kEnable, 0.009, 0.0, false},
        {"joint 4 accelerating", true, kEnable, 5.0, 0.0002, false},
        {"joint 4 at the acceleration limit", true, kEnable, 5.0, 0.0001, true},
        {"identification off", false, kEnable, 5.0, 0.0, false},
        {"disabled", true, kDisable, 5.0, 0.0, false},
    };
    for (std::size_t j = 0; j < 6; ++j) {
        state.jointPosition[j] = 0.2 * static_cast<double>(j) - 0.5;
        state.commandVelocity[j] = 5.0 * deg2rad;
        state.dynamicTorque[j] = 4.0;
        GlobalValue::s_data_robot.joints[j].torqueRaw = 120.0f;
    }
    // As the payload identification task starts it.
    ident.adaptiveMass->init(1.0, v::mbl::Vector3());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model.payloadIdentActive = c.active;
        // Converted back to deg/s by the step: the limits are compared with a
        // little room for the round trip.
        state.commandVelocity[3] = c.speedDeg * deg2rad * (1.0 + 1e-12);
        state.commandAcceleration[3] = c.accDeg * deg2rad * (1.0 - 1e-12);
        const double before = ident.adaptiveMass->getCovariance()(0, 0);
        tick(c.robot);
        EXPECT_EQ(ident.adaptiveMass->getCovariance()(0, 0) != before, c.stepped);
    }
}

TEST_F(IdentificationTest, ReferenceGravityIsCapturedWhenAnAxisIsPoweredAndGivenToStiffnessOnEnable) {
    auto drivesAt = [this](std::uint16_t word, int robot, double gravity) {
        for (auto& d : drives) d->in.statusWord = word;
        arm.busSignalInProcess();
        state.gravityTorque.fill(gravity);
        tick(robot);
    };
    drivesAt(0x0000, kPowerOff, 1.0);  // not ready: off
    ASSERT_EQ(bus->axis_controls[0]->getAxisStatus(), v::busdevice::NCAxis::Off);
    EXPECT_EQ(ident.ident.gravTorInit[0], 0.0);
    drivesAt(kWalk[0], kPowerOff, 2.0);  // switch-on disabled: powered
    ASSERT_EQ(bus->axis_controls[0]->getAxisStatus(), v::busdevice::NCAxis::Powered);
    for (std::size_t j = 0; j < 6; ++j) EXPECT_EQ(ident.ident.gravTorInit[j], 2.0) << "captured on power-up";
    drivesAt(kWalk[1], kDisable, 3.0);
    drivesAt(kWalk[2], kDisable, 4.0);
    drivesAt(kWalk[3], kDisable, 5.0);
    ASSERT_EQ(bus->axis_controls[0]->getAxisStatus(), v::busdevice::NCAxis::Enabled);
    EXPECT_EQ(ident.ident.gravTorInit[0], 2.0) << "enabling captures nothing";
    for (std::size_t j = 0; j < 6; ++j) EXPECT_EQ(ident.adaptiveStiffness[j]->getDytorInit(), 0.0);
    drivesAt(kWalk[3], kEnable, 6.0);
    for (std::size_t j = 0; j < 6; ++j) EXPECT_EQ(ident.adaptiveStiffness[j]->getDytorInit(), 2.0) << j;
    for (std::size_t j = 6; j < 10; ++j) EXPECT_EQ(ident.adaptiveStiffness[j]->getDytorInit(), 0.0) << j;
}

TEST_F(IdentificationTest, ATickAllocatesNothing) {
    model.payloadIdentActive = true;
    for (std::size_t j = 0; j < 6; ++j) {
        state.commandVelocity[j] = 0.1;
        state.jointVelocity[j] = 0.1;
        state.commandAcceleration[j] = 2.0;
        state.jointTemperature[j] = 30.0;
        state.dynamicTorque[j] = 5.0;
    }
    tick(kDisable);
    brix::test::ThreadAllocScope scope;
    for (int robot : {kDisable, kEnable, kEnable, kPowerOff, kDisable, kEnable}) tick(robot);
    EXPECT_EQ(scope.count(), 0u);
}

}  // namespace
}  // namespace rc::control::cycletest
