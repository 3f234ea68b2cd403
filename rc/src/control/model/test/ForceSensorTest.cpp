// The force/torque sensor's processing (liveness, limit watch, filtering,
// re-basing) and the wrench transformation between frames.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "AllocCounter.h"
#include "control/model/ForceSensor.h"
#include "mbl/Frame.h"
#include "mbl/Constants.h"

namespace rc::control {
namespace {

using v::mbl::Matrix6;
using v::mbl::Vector6;

// Sample period given to the sensors here. The filter test works its decay per update from it, and
// 125 updates span 0.5 s.
constexpr double kT = 0.004;
using v::mbl::PI;

// The identity matrix makes each output equal its raw input, so tests can compare against raw
// numbers directly. With the defaults the limit watch is off and the filter passes values through,
// so a test switches on just the stage it is about.
ForceSensor::ForceSensorParam identityParam(double zeroBias = 0.5, double limit = 0.0, double bandwidth = 0.0) {
    ForceSensor::ForceSensorParam p;
    p.transform_matrix = Matrix6::Identity();
    p.zero_bias = Vector6::Constant(zeroBias);
    p.protection_force_torque = Vector6::Constant(limit);
    p.filter_bandwidth = Vector6::Constant(bandwidth);
    return p;
}

// One tick as the arm cycle runs it: update, read, then the next raw sample.
Vector6 tick(ForceSensor& s, const Vector6& raw) {
    // The sample goes in before the update, so the returned value belongs to this raw sample. The
    // filter test relies on that when it counts its first tick as n = 1.
    s.setRawData(raw);
    s.rawDataUpdate();
    return s.getForceValue();
}

TEST(ForceSensorTest, CalibrationMatrixTimesRawSample) {
    ForceSensor s(kT);
    ForceSensor::ForceSensorParam p = identityParam();
    // A decoupling matrix with cross terms: row 0 = (2, 1, 0, ...), row 5 = (0, ..., 0.5, 3).
    p.transform_matrix(0, 0) = 2.0;
    // The cross terms sit on one side of the diagonal only, so a transposed product shows: output
    // 1 would become 1 * 1 + 2 = 3 instead of 2.
    p.transform_matrix(0, 1) = 1.0;
    p.transform_matrix(5, 4) = 0.5;
    p.transform_matrix(5, 5) = 3.0;
    ASSERT_TRUE(s.setForceSensorParam(p));
    const Vector6 out = tick(s, Vector6{1, 2, 3, 4, 5, 6});
    // Row 0 gives 2 * 1 + 1 * 2 = 4 and row 5 gives 0.5 * 5 + 3 * 6 = 20.5; the rows between are
    // still identity.
    const double expected[6] = {2 * 1 + 1 * 2, 2, 3, 4, 5, 0.5 * 5 + 3 * 6};
    for (int i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(out[i], expected[i]) << i;
}

// Ten records are handed over with no update between them, and each call must report success.
// Storage that fills up and refuses further records would fail here.
TEST(ForceSensorTest, TheNewestParameterRecordWinsEvenWhenNoUpdateDrainedTheOlderOnes) {
    ForceSensor s(kT);
    for (int k = 1; k <= 10; ++k) {
        ForceSensor::ForceSensorParam p = identityParam();
        p.transform_matrix = Matrix6::Identity() * static_cast<double>(k);
        EXPECT_TRUE(s.setForceSensorParam(p)) << k;
    }
    // A single update has to reach the last record: 10 * 1 = 10. Taking one waiting record per
    // update would give 1.
    EXPECT_EQ(tick(s, Vector6::Constant(1.0)), Vector6::Constant(10.0));
}

// Until parameters arrive the calibration matrix is all zero, so a nonzero raw sample still reads
// as exactly zero.
TEST(ForceSensorTest, ZeroMatrixBeforeParametersGivesZeroValues) {
    ForceSensor s(kT);
    EXPECT_EQ(tick(s, Vector6{10, 20, 30, 1, 2, 3}), Vector6());
}

TEST(ForceSensorTest, LivenessFollowsTheChangeBand) {
    struct Case {
        const char* name;
        double zeroBias;
        int constantUpdates;  // updates with an unchanged sample after one change
        int state;
    } const cases[] = {
        {"zero band counts every update as a change", 0.0, 500, 1},
        {"125 unchanged updates are still live", 0.5, 125, 1},
        {"the 126th unchanged update freezes it", 0.5, 126, 0},
        {"frozen stays frozen", 0.5, 400, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ForceSensor s(kT);
        s.setForceSensorParam(identityParam(k.zeroBias));
        // Setting parameters is no sign of life; the state stays 0 until an update sees the sample
        // change.
        EXPECT_EQ(s.getSensorState(), 0);
        // This tick does not count towards constantUpdates. Its step of 5 lies outside the 0.5
        // band, so the run of unchanged updates starts after it.
        tick(s, Vector6::Constant(5.0));  // the change from 0 to 5
        EXPECT_EQ(s.getSensorState(), 1);
        for (int i = 0; i < k.constantUpdates; ++i) tick(s, Vector6::Constant(5.0));
        EXPECT_EQ(s.getSensorState(), k.state);
    }
}

TEST(ForceSensorTest, ChangeWithinTheBandIsNoSignOfLife) {
    ForceSensor s(kT);
    s.setForceSensorParam(identityParam(0.5));
    // Brings the sensor to life, so the 0 expected after the loop comes from freezing and not from
    // the initial state.
    tick(s, Vector6::Constant(5.0));
    // 0.4 is inside the band of 0.5; the state must freeze as if unchanged.
    for (int i = 0; i < 126; ++i) tick(s, Vector6::Constant(i % 2 ? 5.0 : 5.4));
    EXPECT_EQ(s.getSensorState(), 0);
    // The loop ends on 5.0, and 6.0 is at least 0.6 away from both alternating values, so it
    // leaves the band whichever of them is the reference. One such sample is enough to set the
    // state back to 1.
    tick(s, Vector6::Constant(6.0));  // a real change wakes it
    EXPECT_EQ(s.getSensorState(), 1);
}

// The watch compares the signed value, not its size, and the value must exceed the limit strictly.
// Limits of 1e-4 and 0 switch it off, so even 1e6 passes.
TEST(ForceSensorTest, ProtectionLimitLatchesUntilReset) {
    struct Case {
        const char* name;
        double limit;
        double value;
        int violation;
    } const cases[] = {
        {"above the limit", 50.0, 50.1, 1},
        {"at the limit", 50.0, 50.0, 0},
        {"large negative value never trips", 50.0, -1000.0, 0},
        {"limit of 1e-4 is off", 1e-4, 1e6, 0},
        {"limit of 0 is off", 0.0, 1e6, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // A violation latches, so each case needs its own sensor; a shared one would carry the
        // first case's violation into the next.
        ForceSensor s(kT);
        s.setForceSensorParam(identityParam(0.5, k.limit));
        // Only one of the six values is out of range, which must be enough to trip the watch.
        tick(s, Vector6{0, 0, k.value, 0, 0, 0});
        EXPECT_EQ(s.getLimitViolation(), k.violation);
        EXPECT_STREQ(s.getViolationMessage(), k.violation ? "Force sensor values limitation violation" : "");
    }
    ForceSensor s(kT);
    s.setForceSensorParam(identityParam(0.5, 50.0));
    tick(s, Vector6{50.1, 0, 0, 0, 0, 0});
    // 10 is well under the limit of 50, so a flag that followed the present value would drop back
    // to 0 here.
    tick(s, Vector6{10, 0, 0, 0, 0, 0});
    EXPECT_EQ(s.getLimitViolation(), 1) << "stays set after the value falls back";
    s.reset();
    EXPECT_EQ(s.getLimitViolation(), 0);
    EXPECT_STREQ(s.getViolationMessage(), "");
    // After the reset the watch runs again on a value below the limit, showing that no remembered
    // violation raises the flag a second time.
    tick(s, Vector6{10, 0, 0, 0, 0, 0});
    EXPECT_EQ(s.getLimitViolation(), 0);
}

TEST(ForceSensorTest, LowPassFilterFollowsItsClosedForm) {
    ForceSensor s(kT);
    ForceSensor::ForceSensorParam p = identityParam(0.5, 0.0, 10.0);
    // Bandwidths apply per channel: channel 0 filters at 10 while channel 1, at 0, must return the
    // input from the first tick on.
    p.filter_bandwidth[1] = 0.0;  // passed through
    s.setForceSensorParam(p);
    const double a = std::exp(-2.0 * PI * 10.0 * kT);
    const double x = 8.0;
    for (int n = 1; n <= 50; ++n) {
        const Vector6 out = tick(s, Vector6::Constant(x));
        // y_n = (1 - a^n) x for a constant input from rest.
        EXPECT_NEAR(out[0], (1.0 - std::pow(a, n)) * x, 1e-12) << n;
        EXPECT_DOUBLE_EQ(out[1], x) << n;
    }
    // Ties the written-out decay to its short form: 2 * 10 * 0.004 = 0.08.
    EXPECT_NEAR(1.0 - a, 1.0 - std::exp(-0.08 * PI), 1e-15);
}

TEST(ForceSensorTest, RebasingMakesTheCurrentReadingTheGivenValue) {
    const Vector6 raw{3, -4, 5, 0.1, 0.2, -0.3};
    const Vector6 v{1, 2, 3, 4, 5, 6};
    {
        SCOPED_TRACE("setForceValue after a read");
        ForceSensor s(kT);
        s.setForceSensorParam(identityParam());
        tick(s, raw);
        ASSERT_TRUE(s.setForceValue(v));
        // No update runs between the re-base and this read, so the new offset must act on the
        // reading already taken.
        EXPECT_EQ(s.getForceValue(), v);
        // The offset stays: later samples are shifted by raw - v.
        const Vector6 next = tick(s, raw + Vector6::Constant(1.0));
        // On axis 0 the offset is 3 - 1 = 2, so the next sample of 4 reads 2, which is v + 1.
        for (int i = 0; i < 6; ++i) EXPECT_NEAR(next[i], v[i] + 1.0, 1e-12);
    }
    {
        SCOPED_TRACE("setZero after a read");
        ForceSensor s(kT);
        s.setForceSensorParam(identityParam());
        tick(s, raw);
        s.setZero();
        EXPECT_EQ(s.getForceValue(), Vector6());
    }
    {
        SCOPED_TRACE("setForceValue before any read uses a last value of 0");
        ForceSensor s(kT);
        s.setForceSensorParam(identityParam());
        // With a last value of 0 the offset becomes 0 - v, so the first sample is raised by v: on
        // axis 0, 3 + 1 = 4.
        s.setForceValue(v);
        s.setRawData(raw);
        s.rawDataUpdate();
        const Vector6 out = s.getForceValue();
        for (int i = 0; i < 6; ++i) EXPECT_NEAR(out[i], raw[i] + v[i], 1e-12);
    }
    {
        // Two re-bases taken at one read: the reading is the second value,
        // and a later sample moves from it by its own change only.
        struct Case {
            const char* name;
            Vector6 first, second;
        } const cases[] = {
            {"setZero twice", Vector6(), Vector6()},
            {"a value, then another", v, Vector6{-2, 0, 7, 0.5, 0, -1}},
            {"a value, then zero", v, Vector6()},
        };
        for (const Case& k : cases) {
            SCOPED_TRACE(k.name);
            ForceSensor s(kT);
            s.setForceSensorParam(identityParam());
            tick(s, raw);
            ASSERT_TRUE(s.setForceValue(k.first));
            // The second re-base must start from the value the first one left. On axis 0 of the
            // second case the reading goes 3, 1, -2. Measuring again from the old reading of 3 and
            // adding that to the first offset would give 3 - 2 - 5 = -4.
            ASSERT_TRUE(s.setForceValue(k.second));
            const Vector6 now = s.getForceValue();
            for (int i = 0; i < 6; ++i) EXPECT_NEAR(now[i], k.second[i], 1e-12) << i;
            const Vector6 next = tick(s, raw + Vector6::Constant(0.5));
            for (int i = 0; i < 6; ++i) EXPECT_NEAR(next[i], k.second[i] + 0.5, 1e-12) << i;
        }
    }
}

TEST(ForceSensorTest, OtherThreadsRebaseAndReadWithoutTearing) {
    ForceSensor s(kT);
    s.setForceSensorParam(identityParam());
    tick(s, Vector6::Constant(2.0));
    std::thread task([&s] { s.setForceValue(Vector6::Constant(7.0)); });
    // The join puts the re-base before both reads, so the two getters must each return 7 without a
    // further update.
    task.join();
    EXPECT_EQ(s.getForceValue(), Vector6::Constant(7.0));
    EXPECT_EQ(s.readForceValue(), Vector6::Constant(7.0));
}

TEST(ForceSensorTest, ProcessingAllocatesNothing) {
    ForceSensor s(kT);
    s.setForceSensorParam(identityParam(0.5, 50.0, 10.0));
    // Opened after construction and parameter setup, so allocations made there are not counted;
    // only the cyclic calls and the one setZero are.
    brix::test::ThreadAllocScope scope;
    for (int i = 0; i < 300; ++i) {
        tick(s, Vector6::Constant(i * 0.1));
        if (i == 100) s.setZero();
    }
    EXPECT_EQ(scope.count(), 0u);
}

// ---- ForceJacobian ----

Vector6 apply(const Matrix6& J, const Vector6& w) { return J * w; }

// Independent: R = Rz(c) Ry(b) Rx(a) written out, then (R f, p x R f + R m).
Vector6 handCarried(const Vector6& pose, const Vector6& w) {
    const double ca = std::cos(pose[3]), sa = std::sin(pose[3]);
    const double cb = std::cos(pose[4]), sb = std::sin(pose[4]);
    const double cc = std::cos(pose[5]), sc = std::sin(pose[5]);
    const double R[3][3] = {{cc * cb, cc * sb * sa - sc * ca, cc * sb * ca + sc * sa},
                            {sc * cb, sc * sb * sa + cc * ca, sc * sb * ca - cc * sa},
                            {-sb, cb * sa, cb * ca}};
    double f[3], m[3];
    for (int r = 0; r < 3; ++r) {
        f[r] = R[r][0] * w[0] + R[r][1] * w[1] + R[r][2] * w[2];
        m[r] = R[r][0] * w[3] + R[r][1] * w[4] + R[r][2] * w[5];
    }
    const double p[3] = {pose[0], pose[1], pose[2]};
    // The moment is p x R f + R m. For the 90 degree rz case below, R f = (0, 1, 0) and p = (0.1,
    // 0.2, 0.3), so p x R f = (-0.3, 0, 0.1), and adding R m = (0, 0, 2) gives (-0.3, 0, 2.1).
    return Vector6{f[0], f[1], f[2], p[1] * f[2] - p[2] * f[1] + m[0], p[2] * f[0] - p[0] * f[2] + m[1],
                   p[0] * f[1] - p[1] * f[0] + m[2]};
}

// In the rx case the moment (0, 0, 1) turns to (0, -1, 0) and the lever arm adds another (0, -1,
// 0), hence -2. A wrong sign in either part would cancel to 0.
TEST(ForceJacobianTest, CarriesWrenchesBetweenFrames) {
    struct Case {
        const char* name;
        Vector6 pose;
        Vector6 wrench;
        Vector6 expected;  // worked by hand
    } const cases[] = {
        {"zero pose is the identity", {}, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}},
        {"translation along z turns fx into my", {0, 0, 0.1, 0, 0, 0}, {1, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0.1, 0}},
        {"rz 90 deg with offset", {0.1, 0.2, 0.3, 0, 0, PI / 2}, {1, 0, 0, 0, 0, 2}, {0, 1, 0, -0.3, 0, 2.1}},
        {"rx 90 deg with offset", {1, 0, 0, PI / 2, 0, 0}, {0, 1, 0, 0, 0, 1}, {0, 0, 1, 0, -2, 0}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Matrix6 J;
        ForceJacobian(k.pose, J);
        const Vector6 out = apply(J, k.wrench);
        for (int i = 0; i < 6; ++i) EXPECT_NEAR(out[i], k.expected[i], 1e-12) << i;
    }
}

TEST(ForceJacobianTest, GeneralPoseMatchesTheHandFormulaInBothForms) {
    // All three angles are nonzero in both poses, so a different rotation order gives a different
    // matrix, which the single-axis cases above cannot show.
    const Vector6 poses[] = {{0.3, -0.2, 0.5, 0.3, -0.2, 0.5}, {-0.1, 0.7, 0.05, -2.5, 1.2, 3.0}};
    const Vector6 w{12, -3, 40, 0.5, -1.5, 2};
    for (const Vector6& pose : poses) {
        const Vector6 expected = handCarried(pose, w);
        Matrix6 Jpose, Jhom;
        ForceJacobian(pose, Jpose);
        // XYZ_FIXED has to mean the same Rz Ry Rx order as the pose form, otherwise the two
        // overloads disagree here.
        ForceJacobian(v::mbl::Frame::fromCartVector(pose, v::mbl::XYZ_FIXED).homogeneous, Jhom);
        const Vector6 a = apply(Jpose, w), b = apply(Jhom, w);
        for (int i = 0; i < 6; ++i) {
            EXPECT_NEAR(a[i], expected[i], 1e-12) << i;
            EXPECT_NEAR(b[i], expected[i], 1e-12) << i;
        }
        // The inverse frame carries it back.
        Matrix6 Jinv;
        ForceJacobian(v::mbl::Frame::fromCartVector(pose, v::mbl::XYZ_FIXED).Inverse().homogeneous, Jinv);
        const Vector6 back = apply(Jinv, a);
        for (int i = 0; i < 6; ++i) EXPECT_NEAR(back[i], w[i], 1e-12) << i;
    }
}

TEST(ForceJacobianTest, IdentityTransformAndEveryElementWritten) {
    // Filled with 99 first, so an element the function leaves unwritten, such as a zero block,
    // breaks the exact comparison.
    Matrix6 J = Matrix6::Constant(99.0);
    ForceJacobian(v::mbl::Matrix4::Identity(), J);
    EXPECT_EQ(J, Matrix6::Identity());
}

}  // namespace
}  // namespace rc::control
