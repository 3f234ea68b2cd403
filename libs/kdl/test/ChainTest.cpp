/*
 * Tests joints, segments and the chain that holds them: link frames, limit checks, editing,
 * copying and the revision stamp. Small helper segments carry a recognisable number in their first
 * DH entry, so that a test can tell which segment sits where after an edit. A pair of helpers
 * fills and later checks the chain-wide members, to show that editing segments or copying a chain
 * leaves them intact.
 */
#include <ostream>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "KdlReference.h"
#include "kdl/Chain.h"
#include "mbl/Constants.h"

namespace {

using namespace v::kdl;
using kdltest::jointVector;

using v::mbl::PI;

// The value a goes into both the nominal and the current row and works as a name tag, read back as
// DH[0]. The upper limit comes before the lower one.
Segment revolute(double a, double upper = PI, double lower = -PI) {
    return Segment(a, 0, 0, 0, 0, a, 0, 0, 0, 0, Segment::DHModified,
                   Joint(Joint::Revolute, upper, lower));
}

// Tags rise by one: threeSegments(20.0) gives 20, 21 and 22.
Chain threeSegments(double first = 1.0) {
    Chain c;
    c.addSegment(revolute(first));
    c.addSegment(revolute(first + 1));
    c.addSegment(revolute(first + 2));
    return c;
}

Chain::Compensation sampleCompensation() {
    Chain::Compensation c;
    // 96 and 56 are the full sizes of the 8 x 12 and 7 x 8 tables. No value repeats within a
    // table, so a swapped or lost entry cannot go unnoticed.
    for (int k = 0; k < 96; ++k) c.NF.data()[k] = 0.5 + k;
    for (int k = 0; k < 56; ++k) c.FL.data()[k] = -1.25 * k;
    return c;
}

// Fills every chain-wide member with recognisable values.
void decorate(Chain& c) {
    // The values set here are repeated as literals in expectDecorated; change both together.
    RigidBodyDyParam tool, payload;
    tool.mass = 1.5;
    tool.cog = Vector3{0.01, 0.02, 0.03};
    payload.mass = 2.5;
    payload.inertia(0, 0) = 0.4;
    c.UpdateTcp(Vector6{0.1, 0.2, 0.3, 0.4, 0.5, 0.6}, tool, payload);
    c.SetCompensationPara(sampleCompensation());
    c.SetIsCompensate(true);
    LinkDyParam base;
    base.mass = 7.0;
    c.updateBase(base);
    c.setChainType(Chain::SevenAxisBias);
    c.setFlangeToWristLength(Vector4{1, 2, 3, 4});
}

void expectDecorated(const Chain& c) {
    Vector6 tcp;
    RigidBodyDyParam tool, payload;
    c.GetTcp(tcp, tool, payload);
    // Exact comparisons: the chain must hand back what it was given, without recomputing it.
    EXPECT_EQ(tcp, (Vector6{0.1, 0.2, 0.3, 0.4, 0.5, 0.6}));
    EXPECT_EQ(tool.mass, 1.5);
    EXPECT_EQ(tool.cog, (Vector3{0.01, 0.02, 0.03}));
    EXPECT_EQ(payload.mass, 2.5);
    EXPECT_EQ(payload.inertia(0, 0), 0.4);
    EXPECT_EQ(c.GetCompensationPara().NF, sampleCompensation().NF);
    EXPECT_EQ(c.GetCompensationPara().FL, sampleCompensation().FL);
    EXPECT_TRUE(c.GetIsCompensate());
    EXPECT_EQ(c.getBase().mass, 7.0);
    EXPECT_EQ(c.getChainType(), Chain::SevenAxisBias);
    EXPECT_EQ(c.getFlangeToWristLength(), (Vector4{1, 2, 3, 4}));
}

TEST(JointTest, LimitsAreOrderedWhateverTheArgumentOrder) {
    // Both joints get the same two numbers in opposite order, and the constructor must sort them.
    const Joint a(Joint::Revolute, -1.0, 2.0), b(Joint::Revolute, 2.0, -1.0);
    for (const Joint& j : {a, b}) {
        EXPECT_EQ(j.upperLimit, 2.0);
        EXPECT_EQ(j.lowerLimit, -1.0);
    }
    const Joint d;
    EXPECT_EQ(d.type, Joint::Revolute);
    EXPECT_EQ(d.upperLimit, PI);
    EXPECT_EQ(d.lowerLimit, -PI);
    EXPECT_EQ(d.dyParam.rotorInertia, 0.0);
    EXPECT_EQ(d.dyParam.fricCoe.c[7], 0.0);
}

TEST(SegmentTest, FramesFollowTheDhRows) {
    const double q = 0.7;
    // A default segment turns about z only.
    const Segment def;
    const v::mbl::Frame f = def.tf(q);
    EXPECT_TRUE(kdltest::toEigen(f.homogeneous).isApprox(kdltest::rotZ(q), 1e-15));
    const Vector6 p = def.pose(q);
    // Entry 5 of a pose is the turn about z, which for a default segment is the joint value
    // itself.
    EXPECT_NEAR(p[5], q, 1e-15);
    // The sum of squares below 1e-30 bounds each of the three entries by 1e-15.
    EXPECT_NEAR(p[0] * p[0] + p[3] * p[3] + p[4] * p[4], 0.0, 1e-30);

    // Standard and modified marks give the very same frame.
    Segment mod(0.3, 0.4, 0.5, 0.6, 0.07, 0.31, 0.41, 0.51, 0.61, 0.08);
    // Only the mark differs between the two segments, so exact equality shows that it does not
    // select another formula. The first five numbers above are the nominal row with its twist, the
    // last five the current one.
    Segment std_ = mod;
    std_.dhType = Segment::DHStandard;
    EXPECT_EQ(mod.tf(q).homogeneous, std_.tf(q).homogeneous);
    EXPECT_TRUE(kdltest::toEigen(mod.tf(q).homogeneous)
                    .isApprox(kdltest::mdh(0.31, 0.41, 0.51, 0.61 + q, 0.08), 1e-14));
    EXPECT_TRUE(kdltest::toEigen(mod.tfzero(q).homogeneous)
                    .isApprox(kdltest::mdh(0.3, 0.4, 0.5, 0.6 + q, 0.07), 1e-14));

    // A prismatic joint adds its value to d.
    const Segment slide(0, 0, 0.1, 0, 0, 0, 0, 0.1, 0, 0, Segment::DHModified,
                        Joint(Joint::Prismatic, 1, -1));
    // d is 0.1 and the joint value 0.2, so the frame moves 0.3 along z and does not turn.
    EXPECT_TRUE(kdltest::toEigen(slide.tf(0.2).homogeneous)
                    .isApprox(kdltest::trans(0, 0, 0.3), 1e-15));

    // Unknown DH or joint types contribute nothing.
    Segment odd = mod;
    odd.dhType = static_cast<Segment::DHType>(2);
    EXPECT_EQ(odd.tf(q).homogeneous, v::mbl::Matrix4::Identity());
    // Restores the valid DH type, so that the next check depends on the joint type alone.
    odd = mod;
    odd.joint.type = static_cast<Joint::JointType>(2);
    EXPECT_EQ(odd.tf(q).homogeneous, v::mbl::Matrix4::Identity());
}

TEST(ChainTest, DefaultChainIsEmptyAndZero) {
    const Chain c;
    EXPECT_EQ(c.getNrOfSegments(), 0u);
    EXPECT_EQ(c.getNrOfJoints(), 0u);
    EXPECT_EQ(c.getChainType(), Chain::SixAxis);
    EXPECT_EQ(c.getDH(), Matrix74());
    EXPECT_EQ(c.getBeta0(), Vector7());
    // Without joints there is no limit to break, so even values of 100 are inside.
    EXPECT_FALSE(c.isExceedLimit(jointVector({100, -100})));
    EXPECT_FALSE(c.GetIsCompensate());
    EXPECT_EQ(c.GetCompensationPara().NF, (v::mbl::Matrix<8, 12>()));
    EXPECT_EQ(c.getFlangeToWristLength(), Vector4());
    // Filled with ones, and the tool with a mass, to prove that GetTcp overwrites its outputs even
    // when the chain has nothing stored.
    Vector6 tcp{1, 1, 1, 1, 1, 1};
    RigidBodyDyParam tool, payload;
    tool.mass = 3;
    c.GetTcp(tcp, tool, payload);
    EXPECT_EQ(tcp, Vector6());
    EXPECT_EQ(tool.mass, 0.0);
}

TEST(ChainTest, DhAndBetaTablesCoverTheSegmentsOnly) {
    Chain c = kdltest::sixAxisArm();
    // Six segments against tables of seven rows: the last row has no segment to go to.
    Matrix74 nominal, current;
    Vector7 b0, b;
    for (int r = 0; r < 7; ++r) {
        for (int k = 0; k < 4; ++k) {
            // The number encodes its place: row 2, column 3 holds 23 in the nominal table and
            // -23.5 in the current one.
            nominal(r, k) = 10 * r + k;
            current(r, k) = -(10 * r + k) - 0.5;
        }
        b0[r] = r + 0.25;
        b[r] = -r - 0.75;
    }
    // Taken before setDH, to show later that the call leaves limits and twists alone.
    const double upper = c.getSegment(2).joint.upperLimit;
    const double beta2 = c.getSegment(2).beta;
    c.setDH(nominal, current);
    Matrix74 expectNominal = nominal, expectCurrent = current;
    // Row 6 was dropped by setDH, and the getter returns zeros for it rather than what was passed
    // in.
    for (int k = 0; k < 4; ++k) expectNominal(6, k) = expectCurrent(6, k) = 0.0;
    EXPECT_EQ(c.getDH_0(), expectNominal);
    EXPECT_EQ(c.getDH(), expectCurrent);
    // Nothing but the rows changed.
    EXPECT_EQ(c.getSegment(2).joint.upperLimit, upper);
    EXPECT_EQ(c.getSegment(2).beta, beta2);

    c.setBeta(b0, b);
    Vector7 eb0 = b0, eb = b;
    eb0[6] = eb[6] = 0.0;
    EXPECT_EQ(c.getBeta0(), eb0);
    EXPECT_EQ(c.getBeta(), eb);
}

// Each case runs through two overloads. The const one compares q as it is; the other first brings
// each joint value into one turn around zero and writes it back, so the two may disagree on the
// same input.
struct LimitCase {
    const char* name;
    double upper, lower;
    Vector10 q;
    bool constResult;   // const overload
    bool wrapResult;    // non-const overload
    Vector10 wrapped;   // q after the non-const overload
};
// Test names in ctest carry the case name, not a byte dump of the record.
void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class ChainLimitTest : public ::testing::TestWithParam<LimitCase> {};

TEST_P(ChainLimitTest, ChecksLimitsWithAndWithoutWrapping) {
    const LimitCase& t = GetParam();
    Chain c;
    for (int k = 0; k < 3; ++k) c.addSegment(revolute(0.1, t.upper, t.lower));
    // The joint constructor sorts its limits, so only this call can give joint 0 an upper limit
    // below its lower one, as one case needs. In the other cases it repeats the limits already
    // set.
    c.UpdateLimit(0, t.upper, t.lower);

    // The const qualifier selects the overload that must not write; w below is non-const and
    // selects the wrapping one.
    const Vector10 q = t.q;
    EXPECT_EQ(c.isExceedLimit(q), t.constResult);
    // The const overload leaves q alone, bit for bit.
    EXPECT_EQ(std::memcmp(q.data(), t.q.data(), sizeof(double) * 10), 0);

    Vector10 w = t.q;
    EXPECT_EQ(c.isExceedLimit(w), t.wrapResult);
    for (int k = 0; k < 10; ++k) {
        // A NaN never equals itself, so it needs its own check before the numeric comparison.
        if (std::isnan(t.wrapped[k]))
            EXPECT_TRUE(std::isnan(w[k])) << "entry " << k;
        else
            EXPECT_NEAR(w[k], t.wrapped[k], 1e-12) << "entry " << k;
    }
}

// One full turn, the period that the wrapping removes.
const double k2Pi = 2 * PI;

INSTANTIATE_TEST_SUITE_P(
    Cases, ChainLimitTest,
    ::testing::Values(
        LimitCase{"InsideOneTurn", k2Pi, -k2Pi, jointVector({4.0}), false, false,
                  jointVector({4.0 - k2Pi})},
        LimitCase{"BeyondOneTurn", k2Pi, -k2Pi, jointVector({7.0}), true, false,
                  jointVector({7.0 - k2Pi})},
        LimitCase{"OnTheLimitsIsInside", 1.0, -1.0, jointVector({1.0, -1.0}), false, false,
                  jointVector({1.0, -1.0})},
        LimitCase{"WrapStopsAtFirstJointOut", 1.0, -1.0, jointVector({0.5, 2.0, 7.0}), true,
                  true, jointVector({0.5, 2.0, 7.0})},
        LimitCase{"PiStaysTwoPiBecomesZero", PI, -PI, jointVector({PI, -PI, k2Pi}), true,
                  false, jointVector({PI, -PI, 0.0})},
        LimitCase{"ThreeHalfPi", PI, -PI, jointVector({1.5 * PI}), true, false,
                  jointVector({-0.5 * PI})},
        LimitCase{"UpperBelowLowerRejectsAll", -1.0, 1.0, jointVector({0.0}), true, true,
                  jointVector({0.0})},
        LimitCase{"NotANumberIsOutside", PI, -PI, jointVector({0.0, NAN}), true, true,
                  jointVector({0.0, NAN})},
        LimitCase{"HugeValueWrapsWithoutOverflow", PI, -PI, jointVector({1e12}), true,
                  false, jointVector({std::remainder(1e12, k2Pi)})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ChainTest, SegmentEditingKeepsCountersAndOtherMembers) {
    Chain c = threeSegments();
    decorate(c);
    // Index 3 is one past the end: the call is ignored and the count stays at 3.
    c.deleteSegment(3);
    EXPECT_EQ(c.getNrOfSegments(), 3u);
    c.deleteSegment(1);
    EXPECT_EQ(c.getNrOfSegments(), 2u);
    EXPECT_EQ(c.getNrOfJoints(), 2u);
    // Tags were 1, 2, 3; with the middle one gone the last segment moves up to index 1.
    EXPECT_EQ(c.getSegment(0).DH[0], 1.0);
    EXPECT_EQ(c.getSegment(1).DH[0], 3.0);

    c.updateSegment(revolute(9.0), 1);
    c.updateSegment(revolute(8.0), 2);  // beyond: ignored
    EXPECT_EQ(c.getSegment(1).DH[0], 9.0);
    EXPECT_EQ(c.getNrOfSegments(), 2u);

    c.UpdateLimit(5, 1.0, -1.0);  // beyond: ignored
    c.addChain(threeSegments(20.0));
    EXPECT_EQ(c.getNrOfSegments(), 5u);
    EXPECT_EQ(c.getNrOfJoints(), 5u);
    EXPECT_EQ(c.getSegment(4).DH[0], 22.0);
    // The source grows while it is being read here, so addChain must cope with its argument being
    // the chain itself: 5 segments become 10, with tag 22 last again.
    c.addChain(c);  // a chain appended to itself doubles
    EXPECT_EQ(c.getNrOfSegments(), 10u);
    EXPECT_EQ(c.getSegment(9).DH[0], 22.0);
    expectDecorated(c);

    // Removes the segments only; tool, base, compensation and chain type survive, as the check
    // after it shows.
    c.clearSegment();
    EXPECT_EQ(c.getNrOfSegments(), 0u);
    EXPECT_EQ(c.getNrOfJoints(), 0u);
    expectDecorated(c);
}

TEST(ChainTest, CopiesShareNothing) {
    Chain src = threeSegments();
    decorate(src);
    Chain copy(src);
    expectDecorated(copy);
    // Changes the copy and then looks at the source, which would follow if the two shared storage.
    copy.updateSegment(revolute(42.0), 0);
    copy.SetIsCompensate(false);
    EXPECT_EQ(src.getSegment(0).DH[0], 1.0);
    EXPECT_TRUE(src.GetIsCompensate());

    Chain assigned = threeSegments(5.0);
    // The target has four segments and the source three, so assignment must also drop the surplus
    // one.
    assigned.addSegment(revolute(6.0));
    assigned = src;
    EXPECT_EQ(assigned.getNrOfSegments(), 3u);
    EXPECT_EQ(assigned.getSegment(2).DH[0], 3.0);
    expectDecorated(assigned);

    // Self-assignment through a reference must leave the segments and the other members as they
    // were.
    Chain& self = assigned;
    assigned = self;
    EXPECT_EQ(assigned.getNrOfSegments(), 3u);
    expectDecorated(assigned);
}

// Solvers rebuild what they derive from a chain only when its revision
// moved: every change must move it to a stamp no chain has had, reads must
// leave it.
TEST(ChainTest, EveryChangeGivesARevisionNeverSeenBefore) {
    // A name for the failure message and a function without captures, so that it converts to a
    // plain function pointer.
    struct Change {
        const char* name;
        void (*apply)(Chain&);
    };
    // The changes run one after another on the same chain. After clearSegment it is empty, so
    // updateSegment and UpdateLimit then address segments that do not exist, and setDH writes back
    // the chain's own tables; the test demands a new stamp even from such calls.
    const Change changes[] = {
        {"addSegment", [](Chain& c) { c.addSegment(revolute(4.0)); }},
        {"addChain", [](Chain& c) { c.addChain(threeSegments()); }},
        {"deleteSegment", [](Chain& c) { c.deleteSegment(0); }},
        {"clearSegment", [](Chain& c) { c.clearSegment(); }},
        {"updateSegment", [](Chain& c) { c.updateSegment(revolute(7.0), 1); }},
        {"setDH", [](Chain& c) { c.setDH(c.getDH_0(), c.getDH()); }},
        {"setBeta", [](Chain& c) { c.setBeta(c.getBeta0(), c.getBeta()); }},
        {"UpdateLimit", [](Chain& c) { c.UpdateLimit(0, 1.0, -1.0); }},
        {"UpdateTcp",
         [](Chain& c) { c.UpdateTcp(Vector6{}, RigidBodyDyParam(), RigidBodyDyParam()); }},
        {"SetCompensationPara", [](Chain& c) { c.SetCompensationPara(Chain::Compensation()); }},
        {"SetIsCompensate", [](Chain& c) { c.SetIsCompensate(true); }},
        {"updateBase", [](Chain& c) { c.updateBase(LinkDyParam::Zero()); }},
        {"setFlangeToWristLength", [](Chain& c) { c.setFlangeToWristLength(Vector4{}); }},
        {"setChainType", [](Chain& c) { c.setChainType(Chain::SevenAxis); }},
        {"assignment", [](Chain& c) { c = threeSegments(2.0); }},
    };
    std::vector<std::uint64_t> seen;
    Chain c = threeSegments();
    const Chain other = threeSegments();
    // The stamp of an unrelated chain goes in as well: stamps must differ between chains, not just
    // within the history of one.
    seen.push_back(other.revision());
    for (const Change& change : changes) {
        const std::uint64_t before = c.revision();
        seen.push_back(before);
        // Reads, including the limit check that wraps its argument.
        Vector10 q;
        // q is not const, so this picks the overload that may rewrite q; the chain itself must
        // still count as unchanged.
        c.isExceedLimit(q);
        c.getDH();
        c.getSegment(0);
        EXPECT_EQ(c.revision(), before) << change.name;
        change.apply(c);
        // Compared with all earlier stamps, not just the last, so a counter that returned to an
        // old value would fail.
        for (std::uint64_t r : seen) EXPECT_NE(c.revision(), r) << change.name;
    }
    const Chain copy(c);
    // Even a copy with equal contents gets its own stamp, so a solver cannot mistake one chain for
    // the other.
    EXPECT_NE(copy.revision(), c.revision());
}

TEST(ChainTest, CompensationRecordAndSwitchAreIndependent) {
    Chain c;
    c.SetCompensationPara(sampleCompensation());
    c.SetIsCompensate(true);
    EXPECT_EQ(c.GetCompensationPara().NF, sampleCompensation().NF);
    EXPECT_EQ(c.GetCompensationPara().FL, sampleCompensation().FL);
    // Replacing the record by an empty one leaves the switch on; code that wants compensation off
    // has to call SetIsCompensate.
    c.SetCompensationPara(Chain::Compensation());
    EXPECT_TRUE(c.GetIsCompensate());
}

}  // namespace
