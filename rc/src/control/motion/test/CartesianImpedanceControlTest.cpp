// Main-axis selection on hand-built Jacobians whose measures are known in
// closed form (inverses written down, 2x2 eigenvalues by the quadratic
// formula), its hysteresis and failure, and the singularity-avoidance law.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <initializer_list>
#include <limits>

#include "AllocCounter.h"
#include "control/motion/CartesianImpedanceControl.h"
#include "mbl/Constants.h"

namespace rc::control {
namespace {

using v::mbl::Matrix6;
using v::mbl::Vector6;
using Control = CartesianImpedanceControl;
using Mask = std::array<bool, 6>;

using v::mbl::PI;
using v::mbl::rad2deg;

Control::ImpedanceControlLimit freeing(std::initializer_list<int> directions) {
    Control::ImpedanceControlLimit limit;
    for (int d : directions) limit.freeDirection[static_cast<std::size_t>(d)] = 1;
    return limit;
}

// Calls execute with the motion controller's plain bool arrays.
bool select(const Control& control, const Matrix6& J1, const Matrix6& J2, int freeCount, const Mask& current,
            bool reselect, Mask& selected) {
    bool in[6], out[6];
    for (int j = 0; j < 6; ++j) {
        in[j] = current[static_cast<std::size_t>(j)];
        out[j] = selected[static_cast<std::size_t>(j)];
    }
    const bool ok = control.execute(J1, J2, freeCount, in, reselect, out);
    for (int j = 0; j < 6; ++j) selected[static_cast<std::size_t>(j)] = out[j];
    return ok;
}

Mask joints(std::initializer_list<int> list) {
    Mask m{};
    for (int j : list) m[static_cast<std::size_t>(j)] = true;
    return m;
}

// One free direction f. J1 is the identity with column f replaced by
// (-1, ..., 1 at f, ..., -1); its inverse is the identity with column f all
// ones (multiply them out). J2 is the identity with row f replaced by m. The
// measure of joint s alone is inverse(s, f) * J2(f, s) = m[s].
constexpr int kF = 2;
void singleDirection(const std::array<double, 6>& m, Matrix6& J1, Matrix6& J2) {
    J1.setIdentity();
    J2.setIdentity();
    for (int s = 0; s < 6; ++s) {
        if (s != kF) J1(s, kF) = -1.0;
        J2(kF, s) = m[static_cast<std::size_t>(s)];
    }
}

struct SingleCase {
    const char* name;
    std::array<double, 6> measures;
    Mask current;
    bool reselect;
    Mask before;  // selected before the call
    bool ok;
    Mask selected;  // after the call (before, when the call fails)
};

const Mask kNone{};
const Mask kMarker = joints({0, 2, 4});

const SingleCase kSingleCases[] = {
    {"reselect takes the largest measure", {0.2, 0.7, 0.4, 0.9, 0.1, 0.05}, kNone, true, kNone, true, joints({3})},
    {"a set in force above 0.5 stays against a better one", {0.2, 0.9, 0.4, 0.6, 0.1, 0.05}, joints({3}), false,
     kNone, true, joints({3})},
    {"at 0.3 a candidate of 0.44 does not beat 1.5 times it", {0.44, 0.3, 0.2, 0.1, 0.0, 0.05}, joints({1}), false,
     kNone, true, joints({1})},
    {"at 0.3 a candidate of 0.46 replaces it", {0.46, 0.3, 0.2, 0.1, 0.0, 0.05}, joints({1}), false, kNone, true,
     joints({0})},
    {"a weak set in force stays when nothing beats 1.5 times it", {0.012, 0.014, 0.0, -0.2, 0.01, 0.0},
     joints({4}), false, kNone, true, joints({4})},
    {"an empty set in force is kept whatever the measures", {0, 0, 0, 0, 0, 0}, kNone, false, kNone, true, kNone},
    {"the chosen joint is set and the other entries are left as they were", {0.1, 0.2, 0.9, 0.3, 0.0, 0.0}, kNone,
     true, joints({0, 5}), true, joints({0, 2, 5})},
    {"reselect fails when nothing exceeds 1.1 times the threshold", {0.00109, 0.001, 0.0005, 0.0, -0.3, 0.00108},
     kNone, true, kMarker, false, kMarker},
    {"just above 1.1 times the threshold is usable", {0.0, 0.0, 0.00112, 0.0, 0.00109, 0.0}, kNone, true, kNone,
     true, joints({2})},
    {"a set in force at zero with nothing better fails", {0.0, -0.1, 0.0, 0.0, -0.5, 0.0}, joints({0}), false,
     kMarker, false, kMarker},
};

TEST(CartesianImpedanceControlTest, SelectsOneMainAxisWithHysteresis) {
    Control control(0.004);
    control.setLimitParam(freeing({kF}));
    for (const SingleCase& c : kSingleCases) {
        SCOPED_TRACE(c.name);
        Matrix6 J1, J2;
        singleDirection(c.measures, J1, J2);
        Mask selected = c.before;
        EXPECT_EQ(select(control, J1, J2, 1, c.current, c.reselect, selected), c.ok);
        EXPECT_EQ(selected, c.selected);
    }
}

TEST(CartesianImpedanceControlTest, NoOrAllFreeDirectionsNeedNoJacobian) {
    Control control(0.004);
    Matrix6 nan;
    nan.setConstant(std::numeric_limits<double>::quiet_NaN());
    for (bool reselect : {true, false}) {
        Mask selected = kMarker;
        EXPECT_TRUE(select(control, nan, nan, 0, joints({1, 3}), reselect, selected));
        EXPECT_EQ(selected, kNone);
        selected = kMarker;
        EXPECT_TRUE(select(control, nan, nan, 6, kNone, reselect, selected));
        EXPECT_EQ(selected, joints({0, 1, 2, 3, 4, 5}));
    }
}

// Two free directions F = {1, 4}. J1's inverse is I + C with C's columns
// 1 and 4 set and zero in rows 1 and 4, so C * C = 0 and J1 = I - C. The
// measure of a pair S is the smaller real part of the eigenvalues of the
// 2x2 matrix M(a, b) = sum over r of inverse(S[a], F[r]) * J2(F[r], S[b]).
TEST(CartesianImpedanceControlTest, TwoFreeDirectionsAgainstClosedFormMeasures) {
    const int F[2] = {1, 4};
    const double c1[6] = {0.4, 0, -0.3, 0.9, 0, 0.2};
    const double c4[6] = {-0.5, 0, 0.7, 0.1, 0, 0.6};
    Matrix6 inverse = Matrix6::Identity();
    for (int i = 0; i < 6; ++i) {
        inverse(i, 1) += c1[i];
        inverse(i, 4) += c4[i];
    }
    const Matrix6 J1 = Matrix6::Identity() * 2.0 - inverse;
    const Matrix6 J2{0.2, 0.5, -0.1, 0.3, 0.7, 0.1,  //
                     0.6, 0.9, 0.2, -0.4, 0.3, 0.8,  //
                     0.1, 0.3, 0.5, 0.2, -0.6, 0.4,  //
                     0.3, -0.2, 0.4, 0.6, 0.1, 0.5,  //
                     0.5, 0.2, 0.8, 0.3, 0.7, 0.2,   //
                     0.4, 0.1, 0.2, 0.9, 0.3, 0.6};
    const Matrix6 product = J1 * inverse;
    for (int k = 0; k < 36; ++k) ASSERT_NEAR(product(k), Matrix6::Identity()(k), 1e-15) << "entry " << k;

    struct Pair {
        int a, b;
        double measure;
    };
    Pair pairs[15];
    int n = 0;
    for (int a = 0; a < 6; ++a)
        for (int b = a + 1; b < 6; ++b) {
            const int S[2] = {a, b};
            double M[2][2];
            for (int x = 0; x < 2; ++x)
                for (int y = 0; y < 2; ++y)
                    M[x][y] = inverse(S[x], F[0]) * J2(F[0], S[y]) + inverse(S[x], F[1]) * J2(F[1], S[y]);
            const double half = (M[0][0] + M[1][1]) / 2.0;
            const double disc = half * half - (M[0][0] * M[1][1] - M[0][1] * M[1][0]);
            pairs[n++] = {a, b, disc >= 0.0 ? half - std::sqrt(disc) : half};
        }
    // The worked-out spread: pair {1, 2} is best, {1, 4} stays above 0.5,
    // {2, 5} is a complex pair with the common real value 0.39, kept
    // (1.5 x 0.39 > 0.5817).
    const auto measureOf = [&](int a, int b) {
        for (const Pair& p : pairs)
            if (p.a == a && p.b == b) return p.measure;
        return 0.0;
    };
    EXPECT_NEAR(measureOf(1, 2), 0.5817, 1e-4);
    EXPECT_NEAR(measureOf(2, 5), 0.39, 1e-12);

    Control control(0.004);
    control.setLimitParam(freeing({F[0], F[1]}));
    const auto best = [&](double above) {
        const Pair* found = nullptr;
        for (const Pair& p : pairs)
            if (p.measure > above) {
                above = p.measure;
                found = &p;
            }
        return found;
    };

    Mask selected{};
    ASSERT_TRUE(select(control, J1, J2, 2, kNone, true, selected));
    EXPECT_EQ(selected, joints({1, 2}));

    for (const Pair& inForce : pairs) {
        SCOPED_TRACE(::testing::Message() << "in force {" << inForce.a << ", " << inForce.b << "} measuring "
                                          << inForce.measure);
        Mask expected;
        if (inForce.measure > 0.5) {
            expected = joints({inForce.a, inForce.b});
        } else if (const Pair* p = best(1.5 * inForce.measure)) {
            expected = joints({p->a, p->b});
        } else {
            expected = joints({inForce.a, inForce.b});
        }
        const bool usable = std::max(1.5 * inForce.measure, best(-1e9)->measure) > 0.0011;
        selected = Mask{};
        EXPECT_EQ(select(control, J1, J2, 2, joints({inForce.a, inForce.b}), false, selected), usable);
        if (usable) { EXPECT_EQ(selected, expected); }
    }
}

// With both Jacobians the identity, a set holding a joint outside F has a
// zero row in B * A (measure 0) and F itself measures 1: among the twenty
// sets of three only F is usable.
TEST(CartesianImpedanceControlTest, ThreeFreeDirectionsChooseTheirOwnJoints) {
    Control control(0.004);
    control.setLimitParam(freeing({1, 3, 5}));
    Mask selected{};
    EXPECT_TRUE(select(control, Matrix6::Identity(), Matrix6::Identity(), 3, kNone, true, selected));
    EXPECT_EQ(selected, joints({1, 3, 5}));
}

TEST(CartesianImpedanceControlTest, SingularAndNonFiniteJacobians) {
    Control control(0.004);
    Matrix6 singular = Matrix6::Identity();
    singular(5, 5) = 0.0;  // the last direction cannot be moved at all

    control.setLimitParam(freeing({0}));
    Mask selected{};
    EXPECT_TRUE(select(control, singular, Matrix6::Identity(), 1, kNone, true, selected))
        << "a zero singular value away from the free direction leaves it usable";
    EXPECT_EQ(selected, joints({0}));

    control.setLimitParam(freeing({5}));
    selected = kMarker;
    EXPECT_FALSE(select(control, singular, Matrix6::Identity(), 1, kNone, true, selected))
        << "a free direction the first Jacobian cannot move has no main axis";
    EXPECT_EQ(selected, kMarker);

    Matrix6 poisoned = Matrix6::Identity();
    poisoned(2, 3) = std::numeric_limits<double>::quiet_NaN();
    control.setLimitParam(freeing({0}));
    for (int which = 0; which < 2; ++which) {
        SCOPED_TRACE(which == 0 ? "first Jacobian" : "second Jacobian");
        const Matrix6& J1 = which == 0 ? poisoned : Matrix6::Identity();
        const Matrix6& J2 = which == 1 ? poisoned : Matrix6::Identity();
        for (bool reselect : {true, false}) {
            selected = kMarker;
            EXPECT_FALSE(select(control, J1, J2, 1, kNone, reselect, selected))
                << "not even an empty set in force is vouched for";
            EXPECT_EQ(selected, kMarker);
        }
    }
}

TEST(CartesianImpedanceControlTest, MinimumRealPartOfTheProduct) {
    struct Case {
        const char* name;
        Matrix6 A, B;
        double count;
        double expected;
    };
    Matrix6 diagonal, rotation, triangular, scale;
    diagonal(0, 0) = 0.3;
    diagonal(1, 1) = 0.8;
    diagonal(2, 2) = -0.2;
    // 0.5 +- 0.4 i
    rotation(0, 0) = 0.5;
    rotation(0, 1) = -0.4;
    rotation(1, 0) = 0.4;
    rotation(1, 1) = 0.5;
    // B * A = [[0.5, 2], [0, 0.9]]
    triangular(0, 0) = 0.25;
    triangular(0, 1) = 1.0;
    triangular(1, 1) = 0.9;
    scale(0, 0) = 2.0;
    scale(1, 1) = 1.0;
    const Case cases[] = {
        {"real eigenvalues", diagonal, Matrix6::Identity(), 3, -0.2},
        {"a complex pair counts with its real part", rotation, Matrix6::Identity(), 2, 0.5},
        {"product of the two blocks", triangular, scale, 2, 0.5},
        {"no joints", diagonal, Matrix6::Identity(), 0, 2147483647.0},
    };
    Control control(0.004);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double m = -1.0;
        control.get_MinSingual(c.A, c.B, c.count, m);
        EXPECT_NEAR(m, c.expected, 1e-12);
    }
}

// J^T mixes the Cartesian push: joint 1 also feels twice the x push, joint
// 3 minus the y push.
Matrix6 mixingJacobian() {
    Matrix6 J = Matrix6::Identity();
    J(0, 1) = 2.0;
    J(1, 3) = -1.0;
    return J;
}

struct AvoidCase {
    const char* name;
    Vector6 position, velocity, q, qd;
    Vector6 torque;
};

// Zones: shoulder radius 0.2 m with gain 10, damping 6 (x) and 8 (y); elbow
// and wrist ranges 0.1 rad with gains 4 and 3. Unless a case says otherwise
// the point is outside the shoulder zone and q3 = 1, q5 = 1.5.
const Vector6 kAway{0.5, 0.5, 0.3, 0, 0, 0};
const Vector6 kStill{};
const Vector6 kJoints{0, 0, 1.0, 0, 1.5, 0};
Vector6 withJoint(int j, double value) {
    Vector6 q = kJoints;
    q[j] = value;
    return q;
}
Vector6 rate(int j, double value) {
    Vector6 qd;
    qd[j] = value;
    return qd;
}

const AvoidCase kAvoidCases[] = {
    // (0.2 - 0.1) / 0.2 * 10 = 5 along +x
    {"shoulder push along +x", {0.1, 0, 0.4, 0, 0, 0}, kStill, kJoints, kStill, {5, 10, 0, 0, 0, 0}},
    // (0.2 - 0.05) / 0.2 * 10 = 7.5 along -y
    {"shoulder push along -y", {0, -0.05, 0.4, 0, 0, 0}, kStill, kJoints, kStill, {0, -7.5, 0, 7.5, 0, 0}},
    // n = 0.1: push 5 along (0.6, 0.8)
    {"shoulder push along the radius", {0.06, 0.08, 0, 0, 0, 0}, kStill, kJoints, kStill, {3, 10, 0, -4, 0, 0}},
    {"outside the shoulder zone", {0.3, 0, 0.4, 0, 0, 0}, {1, 1, 0, 0, 0, 0}, kJoints, kStill, {}},
    // x: 5 - 6 * 0.5 = 2; y: 0 - 8 * (-0.25) = 2
    {"shoulder damping opposes the velocity", {0.1, 0, 0, 0, 0, 0}, {0.5, -0.25, 0, 0, 0, 0}, kJoints, kStill,
     {2, 6, 0, -2, 0, 0}},
    {"on the base axis only the damping acts", {0, 0, 0.4, 0, 0, 0}, {0.5, 0, 0, 0, 0, 0}, kJoints, kStill,
     {-3, -6, 0, 0, 0, 0}},
    // 4 * (0.1 - 0.05) / 0.1 = 2
    {"elbow pushes away from zero (positive)", kAway, kStill, withJoint(2, 0.05), kStill, {0, 0, 2, 0, 0, 0}},
    {"elbow pushes away from zero (negative)", kAway, kStill, withJoint(2, -0.05), kStill, {0, 0, -2, 0, 0, 0}},
    {"elbow damping in degrees per second", kAway, kStill, withJoint(2, 0.05), rate(2, 0.01),
     {0, 0, 2 - 4.0 / 50 * 0.01 * rad2deg, 0, 0, 0}},
    {"outside the elbow zone", kAway, kStill, withJoint(2, 0.15), rate(2, 0.3), {}},
    // 3 * (0.1 - 0.02) / 0.1 = 2.4
    {"wrist pushes away from zero", kAway, kStill, withJoint(4, 0.02), kStill, {0, 0, 0, 0, 2.4, 0}},
    {"wrist damping in degrees per second", kAway, kStill, withJoint(4, 0.02), rate(4, 0.02),
     {0, 0, 0, 0, 2.4 - 3.0 / 50 * 0.02 * rad2deg, 0}},
    {"wrist below pi pushes towards smaller q5", kAway, kStill, withJoint(4, 3.1), kStill,
     {0, 0, 0, 0, 3 * (PI - 0.1 - 3.1) / 0.1, 0}},
    {"wrist above -pi pushes towards larger q5", kAway, kStill, withJoint(4, -3.1), kStill,
     {0, 0, 0, 0, -3 * (PI - 0.1 - 3.1) / 0.1, 0}},
    {"wrist just past pi pushes further past it", kAway, kStill, withJoint(4, 3.2), kStill,
     {0, 0, 0, 0, 3 * (0.1 - (3.2 - PI)) / 0.1, 0}},
    {"outside the wrist zones", kAway, kStill, withJoint(4, 1.5), rate(4, 0.5), {}},
};

TEST(CartesianImpedanceControlTest, SingularityTorquesPushAwayAndVanishOutsideTheZones) {
    Control control(0.004);
    Control::ImpedanceControlLimit limit;
    limit.shoulderRadius = 0.2;
    limit.shoulderGain = 10.0;
    limit.elbowRange = 0.1;
    limit.wristRange = 0.1;
    limit.jointAvoidGain = {1, 1, 4, 1, 3, 1};
    control.setLimitParam(limit);
    Control::ImpedanceControlParam param;
    param.cartDd = Vector6{6, 8, 100, 100, 100, 100};
    control.setControlParam(param);
    for (const AvoidCase& c : kAvoidCases) {
        SCOPED_TRACE(c.name);
        Vector6 torque{9, 9, 9, 9, 9, 9};
        control.singularityAvoid(mixingJacobian(), c.q, c.qd, c.position, c.velocity, torque);
        for (int j = 0; j < 6; ++j) EXPECT_NEAR(torque[j], c.torque[j], 1e-12) << "joint " << j + 1;
    }
}

TEST(CartesianImpedanceControlTest, CycleOperationsAllocateNothing) {
    Control control(0.004);
    control.setLimitParam(freeing({0, 2, 4}));
    Matrix6 J = Matrix6::Identity();
    J(0, 1) = 0.3;
    J(4, 2) = -0.2;
    Mask selected{};
    Vector6 torque;
    double m = 0.0;
    brix::test::ThreadAllocScope scope;
    select(control, J, J, 3, kNone, true, selected);
    select(control, J, J, 3, selected, false, selected);
    control.get_MinSingual(J, J, 6, m);
    control.singularityAvoid(J, Vector6{0, 0, 0.01, 0, 0.01, 0}, Vector6{}, Vector6{0.01, 0.01, 0, 0, 0, 0},
                             Vector6{}, torque);
    EXPECT_EQ(scope.count(), 0u);
}

}  // namespace
}  // namespace rc::control
