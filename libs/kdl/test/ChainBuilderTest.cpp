/*
 * Checks the functions that turn DH tables, limits, twists and link records into chains. A table
 * of cases changes one current length at a time and looks at the segment count, where 0 means the
 * builder refused the table. The other tests compare each built segment with its inputs and its
 * frames with an independent matrix product, and show that the seven-axis builders accept zero
 * lengths.
 */
#include <gtest/gtest.h>

#include "IkArms.h"
#include "KdlReference.h"

namespace {

using namespace v::kdl;
using iktest::ArmTables;

// Seven records serve both the six-axis and the seven-axis builders; the six-axis tests look at
// the first six only.
struct Records {
    LinkDyParam links[7];
    JointDyParam joints[7];
    Records() {
        for (int i = 0; i < 7; ++i) {
            links[i] = LinkDyParam::Zero();
            // Masses run from 1 to 7, so a record attached to the wrong segment shows up in the
            // comparison.
            links[i].mass = 1.0 + i;
            joints[i] = JointDyParam::Zero();
        }
    }
};

Vector6 filled6(double x) {
    Vector6 v;
    for (int i = 0; i < 6; ++i) v[i] = x;
    return v;
}
Vector7 filled7(double x) {
    Vector7 v;
    for (int i = 0; i < 7; ++i) v[i] = x;
    return v;
}

// One entry of the current table, at row and col, is replaced by value; the last two fields are
// the segment counts expected from TNV and TNV_Elbow.
struct LengthCase {
    const char* name;
    int row, col;
    double value;
    unsigned int armSegments, elbowSegments;
};

class BuilderLengthTest : public ::testing::TestWithParam<LengthCase> {};

TEST_P(BuilderLengthTest, CurrentLengthsDecideTheSegmentCount) {
    const LengthCase& c = GetParam();
    ArmTables t = iktest::armA();
    // Only the current table is altered; the nominal one keeps its usable lengths, so a refusal
    // can come only from this entry.
    t.current(c.row, c.col) = c.value;
    Records r;
    const Chain arm = TNV(t.nominal, t.current, r.links, r.joints, filled6(2 * M_PI),
                          filled6(-2 * M_PI), t.twist0, t.twist);
    const Chain elbow = TNV_Elbow(t.nominal, t.current, r.links, r.joints, filled6(2 * M_PI),
                                  filled6(-2 * M_PI), t.twist0, t.twist);
    EXPECT_EQ(arm.getNrOfSegments(), c.armSegments);
    EXPECT_EQ(elbow.getNrOfSegments(), c.elbowSegments);
    // The type is checked for refused tables too: an empty chain still reports SixAxis, so callers
    // must look at the segment count to detect a refusal.
    EXPECT_EQ(arm.getChainType(), Chain::SixAxis);
    EXPECT_EQ(elbow.getChainType(), Chain::SixAxis);
}

// Columns are a, alpha, d, theta. The magnitude counts, with 0.001 still accepted: -0.0009 is
// refused while -0.425 passes. The elbow chain has three segments and ignores the lengths in rows
// 3 to 5, hence the cases with 0 for the arm and 3 for the elbow.
INSTANTIATE_TEST_SUITE_P(
    Cases, BuilderLengthTest,
    ::testing::Values(LengthCase{"valid", 0, 2, 0.1625, 6, 3},
                      LengthCase{"d2Short", 1, 2, 0.0009, 0, 0},
                      LengthCase{"d2ShortNegative", 1, 2, -0.0009, 0, 0},
                      LengthCase{"d1Short", 0, 2, 0.0, 0, 0},
                      LengthCase{"a3Short", 2, 0, 0.0005, 0, 0},
                      LengthCase{"a3Negative", 2, 0, -0.425, 6, 3},
                      LengthCase{"a4Zero", 3, 0, 0.0, 0, 3},
                      LengthCase{"d5Short", 4, 2, 0.0, 0, 3},
                      LengthCase{"d6Short", 5, 2, -0.0002, 0, 3},
                      LengthCase{"d6AtTheBound", 5, 2, 0.001, 6, 3}),
    [](const ::testing::TestParamInfo<LengthCase>& i) { return std::string(i.param.name); });

TEST(ChainBuilderTest, NominalTableIsNotChecked) {
    ArmTables t = iktest::armA();
    // Every nominal length is now zero, which would be refused in the current table.
    t.nominal = DHTable6{};
    Records r;
    const Chain arm = TNV(t.nominal, t.current, r.links, r.joints, filled6(1), filled6(-1),
                          t.twist0, t.twist);
    EXPECT_EQ(arm.getNrOfSegments(), 6u);
}

TEST(ChainBuilderTest, SegmentsCarryRowsTwistsLimitsAndRecords) {
    const ArmTables t = iktest::armB();
    Records r;
    Vector6 a, b;
    for (int i = 0; i < 6; ++i) {
        a[i] = 1.0 + 0.1 * i;
        b[i] = -2.0 - 0.1 * i;
    }
    // The second pass hands over the limits in reverse order; the joints must still end up with
    // the larger value as upper limit.
    for (bool swapped : {false, true}) {
        const Chain arm = swapped ? TNV(t.nominal, t.current, r.links, r.joints, b, a, t.twist0,
                                        t.twist)
                                  : TNV(t.nominal, t.current, r.links, r.joints, a, b, t.twist0,
                                        t.twist);
        ASSERT_EQ(arm.getNrOfSegments(), 6u);
        for (int i = 0; i < 6; ++i) {
            const Segment& s = arm.getSegment(i);
            EXPECT_EQ(s.dhType, Segment::DHModified);
            EXPECT_EQ(s.joint.type, Joint::Revolute);
            // Exact comparison is right here, since the builder stores the inputs without
            // arithmetic.
            EXPECT_EQ(s.joint.upperLimit, a[i]);
            EXPECT_EQ(s.joint.lowerLimit, b[i]);
            EXPECT_EQ(s.beta0, t.twist0[i]);
            EXPECT_EQ(s.beta, t.twist[i]);
            EXPECT_EQ(s.linkParam.mass, r.links[i].mass);
            for (int j = 0; j < 4; ++j) {
                EXPECT_EQ(s.DH_0[j], t.nominal(i, j));
                EXPECT_EQ(s.DH[j], t.current(i, j));
            }
            // Link frames follow the independent product of elementary transforms.
            const double q = 0.3 - 0.2 * i;
            // The joint value adds to theta. tf pairs the current row with twist, tfzero the
            // nominal row with twist0; a mix-up of the two sets fails one of the comparisons.
            const Eigen::Matrix4d cur =
                kdltest::mdh(t.current(i, 0), t.current(i, 1), t.current(i, 2),
                             t.current(i, 3) + q, t.twist[i]);
            const Eigen::Matrix4d nom =
                kdltest::mdh(t.nominal(i, 0), t.nominal(i, 1), t.nominal(i, 2),
                             t.nominal(i, 3) + q, t.twist0[i]);
            EXPECT_TRUE(kdltest::toEigen(s.tf(q).homogeneous).isApprox(cur, 1e-12));
            EXPECT_TRUE(kdltest::toEigen(s.tfzero(q).homogeneous).isApprox(nom, 1e-12));
        }
    }
}

TEST(ChainBuilderTest, SevenAxisBuildersNeverCheckLengths) {
    Records r;
    // All lengths are zero, the very input that makes the six-axis builders return an empty chain.
    const DHTable7 zero;
    const Chain seven =
        WKJ(zero, zero, r.links, r.joints, filled7(1), filled7(-1), filled7(0), filled7(0));
    EXPECT_EQ(seven.getNrOfSegments(), 7u);
    EXPECT_EQ(seven.getChainType(), Chain::SevenAxis);

    const Vector4 wrist{0.12, 0.01, 0.08, 0.3};
    const Chain bias = WKJ_bias(zero, zero, r.links, r.joints, filled7(1), filled7(-1),
                                filled7(0), filled7(0.01), wrist);
    EXPECT_EQ(bias.getNrOfSegments(), 7u);
    EXPECT_EQ(bias.getChainType(), Chain::SevenAxisBias);
    for (int j = 0; j < 4; ++j) EXPECT_EQ(bias.getFlangeToWristLength()[j], wrist[j]);
    // The nominal twists are 0 and the current ones 0.01, so this also proves which argument lands
    // in beta.
    EXPECT_EQ(bias.getSegment(6).beta, 0.01);
}

}  // namespace
