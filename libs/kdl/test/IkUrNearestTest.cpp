// The continuous main form of the closed form decides by the first record of
// the full ranking alone; the form without `continuous` takes the first
// acceptable record of the same ranking. With references inside half a turn
// of zero and limits of one turn either way (so the joint-limit test changes
// nothing and both forms pick joint 1's turn alike), the two must agree:
//  - continuous code 0: the other form gives code 0 and the same joints;
//  - the other form's code 0: the continuous form gives the same joints or
//    code 4 (its first record is marked singular);
//  - continuous code 5 (every record rejected): the other form gives 5 too.
// A continuous choice that skipped a nearer or equally near candidate, or
// missed a rejection by the position check, breaks these.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "AllocCounter.h"
#include "IkArms.h"
#include "kdl/ChainIkSolverPos_UR.h"
#include "mbl/Constants.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using namespace v::kdl;
using UR = ChainIKSolverPos_UR;
constexpr double kDt = 0.004;
using v::mbl::deg2rad;

// Upper and fore arm of equal length: for some candidates the shoulder-lift
// angle has no defined value.
iktest::ArmTables equalArms() {
    iktest::ArmTables t = iktest::armA();
    t.name = "equalArms";
    t.nominal(3, 0) = t.nominal(2, 0);
    t.current(3, 0) = t.current(2, 0);
    return t;
}

// Nominal rows beyond what the closed form reads (an elbow offset along
// joint 3; a tilted wrist twist): its candidates miss the target, and only
// the position check by the nominal forward kinematics can tell.
iktest::ArmTables offsetElbow() {
    iktest::ArmTables t = iktest::armA();
    t.name = "offsetElbow";
    t.nominal(2, 2) = 0.01;
    return t;
}

iktest::ArmTables tiltedWrist() {
    iktest::ArmTables t = iktest::armA();
    t.name = "tiltedWrist";
    t.nominal(4, 1) += 1e-3;
    return t;
}

// SkewedRotation: the approach axis of the target's rotation a little longer
// or shorter than unit length, so that the ratios the closed form takes its
// angles from miss the sines and cosines of those angles, and some of its
// candidates miss the target by about the check's tolerance.
enum class Target {
    Regular,
    NearWristAligned,
    WristAligned,
    NearElbowStretched,
    AnyPosition,
    SkewedRotation
};
enum class Reference { Near, Loose, Anywhere, OtherWrist };

struct NearestCase {
    const char* name;
    iktest::ArmTables (*tables)();
    Target target;
    Reference reference;
    // The nominal rows hold what the closed form does not read: every
    // candidate misses.
    bool unreadRows = false;
};
void PrintTo(const NearestCase& c, std::ostream* os) { *os << c.name; }

class UrNearestTest : public ::testing::TestWithParam<NearestCase> {
protected:
    Chain chain = iktest::build(GetParam().tables());
};

struct Problem {
    Vector10 joints;  // the pose was made from these
    v::mbl::Frame target;
    Vector10 reference;
};

Problem makeProblem(const Chain& chain, const NearestCase& c, std::mt19937& gen) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Problem p;
    for (int i = 0; i < 6; ++i) p.joints[i] = u(gen) * M_PI;
    switch (c.target) {
        case Target::NearWristAligned:
            p.joints[4] = u(gen) * 12 * deg2rad;
            break;
        case Target::WristAligned:
            p.joints[4] = u(gen) * 1e-5;
            break;
        case Target::NearElbowStretched:
            p.joints[2] = u(gen) * 12 * deg2rad;
            break;
        default:
            break;
    }
    p.target = iktest::nominalPose(chain, p.joints);
    if (c.target == Target::AnyPosition)
        for (int i = 0; i < 3; ++i) p.target.position[i] = 1.2 * u(gen);
    if (c.target == Target::SkewedRotation) {
        const double scale = 1.0 + 1e-5 * u(gen);
        for (int i = 0; i < 3; ++i) p.target.rotation.matrix(i, 2) *= scale;
        p.target.merge();
    }
    for (int i = 0; i < 6; ++i) {
        double r = p.joints[i];
        switch (c.reference) {
            case Reference::Near:
                r += 3 * deg2rad * u(gen);
                break;
            case Reference::Loose:
                r += 0.5 * u(gen);
                break;
            case Reference::Anywhere:
                r = M_PI * u(gen);
                break;
            case Reference::OtherWrist:
                // The other wrist pass of the same pose, a little off.
                r += (i == 3 ? M_PI : i == 5 ? -M_PI : 0.0) + 2 * deg2rad * u(gen);
                if (i == 4) r = -r;
                break;
        }
        p.reference[i] = std::remainder(r, 2 * M_PI);
    }
    return p;
}

// True when -pi, 0 or pi lies strictly between a and b.
bool crossesSide(double a, double b) {
    const double lo = std::min(a, b), hi = std::max(a, b);
    for (double edge : {-M_PI, 0.0, M_PI})
        if (lo < edge && edge < hi) return true;
    return false;
}

TEST_P(UrNearestTest, ContinuousChoiceIsTheFirstRecordOfTheFullRanking) {
    UR ik(chain, kDt);
    std::mt19937 gen(1234);
    int agreed = 0, marked = 0, unsolved = 0;
    for (int trial = 0; trial < 600; ++trial) {
        const Problem p = makeProblem(chain, GetParam(), gen);
        Vector10 cont, full;
        const int codeCont = ik.CartToJnt(p.reference, p.target, true, cont, true, false);
        const int typeCont = ik.getSingularityType();
        const int codeFull = ik.CartToJnt(p.reference, p.target, false, full, false, false);
        if (codeCont == 0) {
            ASSERT_EQ(codeFull, 0) << trial;
            for (int i = 0; i < 10; ++i) EXPECT_EQ(cont[i], full[i]) << trial << " joint " << i;
            ++agreed;
        } else if (codeCont == 4 && typeCont != UR::kShoulder) {
            EXPECT_TRUE(codeFull == 0 || codeFull == 5) << trial << " code " << codeFull;
            ++marked;
        } else {
            EXPECT_EQ(codeFull, codeCont) << trial;
            if (codeCont == 5) ++unsolved;
        }
    }
    // Each case must reach the comparison it is about.
    const Target t = GetParam().target;
    if (GetParam().unreadRows) {
        EXPECT_GT(unsolved, 400);
        return;
    }
    if (t == Target::Regular || t == Target::NearWristAligned || t == Target::NearElbowStretched) {
        EXPECT_GT(agreed, 50);
    }
    if (t == Target::NearWristAligned || t == Target::WristAligned ||
        t == Target::NearElbowStretched) {
        EXPECT_GT(marked, 10);
    }
    if (t == Target::AnyPosition || t == Target::SkewedRotation) {
        EXPECT_GT(unsolved, 10);
    }
    if (t == Target::SkewedRotation) {
        EXPECT_GT(agreed, 50);
    }
}

// Refusing flips only takes records out of the ranking: a first record that
// keeps joints 3 and 5 on the reference's side stays first.
TEST_P(UrNearestTest, RefusedFlipsLeaveAnUnflippedChoice) {
    UR ik(chain, kDt);
    std::mt19937 gen(99);
    int kept = 0;
    for (int trial = 0; trial < 600; ++trial) {
        const Problem p = makeProblem(chain, GetParam(), gen);
        Vector10 free, strict;
        const int codeFree = ik.CartToJnt(p.reference, p.target, true, free, true, false);
        if (codeFree != 0 || crossesSide(free[2], p.reference[2]) ||
            crossesSide(free[4], p.reference[4]))
            continue;
        ASSERT_EQ(ik.CartToJnt(p.reference, p.target, true, strict, false, false), 0) << trial;
        for (int i = 0; i < 10; ++i) EXPECT_EQ(strict[i], free[i]) << trial << " joint " << i;
        ++kept;
    }
    if (GetParam().target != Target::WristAligned && GetParam().target != Target::AnyPosition &&
        !GetParam().unreadRows) {
        EXPECT_GT(kept, 50);
    }
}

TEST_P(UrNearestTest, ContinuousChoiceAllocatesNothing) {
    UR ik(chain, kDt);
    std::mt19937 gen(5);
    Problem p[8];
    for (Problem& q : p) q = makeProblem(chain, GetParam(), gen);
    Vector10 out;
    brix::test::ThreadAllocScope scope;
    for (int i = 0; i < 16; ++i)
        ik.CartToJnt(p[i % 8].reference, p[i % 8].target, true, out, i % 2 == 0);
    EXPECT_EQ(scope.count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UrNearestTest,
    ::testing::Values(
        NearestCase{"armA_regular_near", iktest::armA, Target::Regular, Reference::Near},
        NearestCase{"armA_regular_loose", iktest::armA, Target::Regular, Reference::Loose},
        NearestCase{"armA_regular_anywhere", iktest::armA, Target::Regular, Reference::Anywhere},
        NearestCase{"armA_regular_otherWrist", iktest::armA, Target::Regular,
                    Reference::OtherWrist},
        NearestCase{"armA_nearWristAligned", iktest::armA, Target::NearWristAligned,
                    Reference::Loose},
        NearestCase{"armA_wristAligned", iktest::armA, Target::WristAligned, Reference::Loose},
        NearestCase{"armA_nearStretched", iktest::armA, Target::NearElbowStretched,
                    Reference::Loose},
        NearestCase{"armA_anyPosition", iktest::armA, Target::AnyPosition, Reference::Anywhere},
        NearestCase{"armA_skewedRotation_near", iktest::armA, Target::SkewedRotation,
                    Reference::Near},
        NearestCase{"armA_skewedRotation_anywhere", iktest::armA, Target::SkewedRotation,
                    Reference::Anywhere},
        NearestCase{"armB_regular_near", iktest::armB, Target::Regular, Reference::Near},
        NearestCase{"armB_regular_anywhere", iktest::armB, Target::Regular, Reference::Anywhere},
        NearestCase{"armB_regular_otherWrist", iktest::armB, Target::Regular,
                    Reference::OtherWrist},
        NearestCase{"armB_nearWristAligned", iktest::armB, Target::NearWristAligned,
                    Reference::Loose},
        NearestCase{"armB_nearStretched", iktest::armB, Target::NearElbowStretched,
                    Reference::Loose},
        NearestCase{"armB_anyPosition", iktest::armB, Target::AnyPosition, Reference::Anywhere},
        NearestCase{"equalArms_regular_anywhere", equalArms, Target::Regular,
                    Reference::Anywhere},
        NearestCase{"equalArms_nearStretched", equalArms, Target::NearElbowStretched,
                    Reference::Loose},
        NearestCase{"offsetElbow_regular_near", offsetElbow, Target::Regular, Reference::Near,
                    true},
        NearestCase{"tiltedWrist_regular_near", tiltedWrist, Target::Regular, Reference::Near,
                    true}),
    [](const ::testing::TestParamInfo<NearestCase>& i) { return std::string(i.param.name); });

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
