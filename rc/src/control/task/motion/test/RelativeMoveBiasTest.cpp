// The offsets of the two-pose relative moves, checked against rotations built
// here from cos and sin (R = Rz Ry Rx), not against the library's own
// conversions: the tool offset must carry p1 onto p2 when applied in p1's
// frame, the work-object offset must give the translation t2 - t1 and the
// relative angles turned into the outer axes.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

#include "control/task/motion/RelativeMoveBias.h"
#include "mbl/Constants.h"
#include "mbl/test/PlainRotation.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using plainrot::M3;
using plainrot::mul;
using plainrot::rpy;
using plainrot::transposed;
using plainrot::V3;

using v::mbl::PI;
constexpr double kTol = 1e-12;

M3 rotationOf(const BiasPose& p) { return rpy(p[3], p[4], p[5]); }

void expectNear(const M3& a, const M3& b, const std::string& what) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(a[i][j], b[i][j], 1e-9) << what << " (" << i << "," << j << ")";
}

struct PosePair {
    const char* name;
    BiasPose p1;
    BiasPose p2;
};

const PosePair kPairs[] = {
    {"turned_a_quarter_about_z", {0.1, 0, 0, 0, 0, PI / 2}, {0.1, 0.2, 0, 0, 0, PI / 2}},
    {"same_pose", {0.3, -0.2, 0.5, 0.4, -0.3, 1.1}, {0.3, -0.2, 0.5, 0.4, -0.3, 1.1}},
    {"tilted_and_rotated", {0.4, 0.1, 0.3, 3.1, 0.2, -1.2}, {0.35, 0.25, 0.1, 2.9, -0.1, -0.7}},
    {"all_three_angles", {-0.2, 0.5, 0.6, 0.7, -0.4, 2.5}, {0.1, 0.45, 0.2, -0.3, 0.6, -2.8}},
    {"from_the_identity", {0, 0, 0, 0, 0, 0}, {0.1, -0.2, 0.3, 0.2, 0.1, -0.4}},
};

class RelativeMoveBias : public ::testing::TestWithParam<PosePair> {};

// Frame 1 followed by the offset is frame 2 (in position and rotation).
TEST_P(RelativeMoveBias, ToolOffsetAppliedInTheFirstFrameReachesTheSecond) {
    const PosePair& c = GetParam();
    BiasPose out{};
    calculateTcpBias(c.p1, c.p2, out);
    const M3 r1 = rotationOf(c.p1);
    expectNear(mul(r1, rotationOf(out)), rotationOf(c.p2), "rotation");
    const V3 moved = mul(r1, V3{out[0], out[1], out[2]});
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(c.p1[i] + moved[i], c.p2[i], kTol) << "axis " << i;
}

// Translation t2 - t1 whatever the orientations; the angles, turned back by
// R1^T, are RPY angles of R1^T R2.
TEST_P(RelativeMoveBias, WorkObjectOffsetKeepsTheOuterTranslationAndTurnsTheAngles) {
    const PosePair& c = GetParam();
    BiasPose out{};
    calculateWobjBias(c.p1, c.p2, out);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i], c.p2[i] - c.p1[i], kTol) << "axis " << i;
    const M3 r1 = rotationOf(c.p1);
    const V3 angles = mul(transposed(r1), V3{out[3], out[4], out[5]});
    expectNear(rpy(angles[0], angles[1], angles[2]), mul(transposed(r1), rotationOf(c.p2)), "relative rotation");
}

INSTANTIATE_TEST_SUITE_P(Poses, RelativeMoveBias, ::testing::ValuesIn(kPairs),
                         [](const ::testing::TestParamInfo<PosePair>& info) { return std::string(info.param.name); });

// The quarter-turned pair by hand: 0.2 m along the world's y axis is 0.2 m
// along the tool's own x axis; the work-object offset stays along y. A
// component-wise difference would give (0, 0.2, 0) for the tool as well.
TEST(RelativeMoveBiasExample, QuarterTurnedFrameMovesAlongItsOwnX) {
    const BiasPose p1{0.1, 0, 0, 0, 0, PI / 2};
    const BiasPose p2{0.1, 0.2, 0, 0, 0, PI / 2};
    BiasPose tool{};
    calculateTcpBias(p1, p2, tool);
    const BiasPose toolExpected{0.2, 0, 0, 0, 0, 0};
    BiasPose wobj{};
    calculateWobjBias(p1, p2, wobj);
    const BiasPose wobjExpected{0, 0.2, 0, 0, 0, 0};
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_NEAR(tool[i], toolExpected[i], kTol) << i;
        EXPECT_NEAR(wobj[i], wobjExpected[i], kTol) << i;
    }
}

// A pure rotation about p1's own x axis: the tool offset is that rotation,
// (0.3, 0, 0) in angles; the work-object offset turns the angle vector by
// R1 = Rz(pi/2), so it reads (0, 0.3, 0).
TEST(RelativeMoveBiasExample, RotationAboutTheToolAxis) {
    const BiasPose p1{0.5, 0.0, 0.2, 0, 0, PI / 2};
    const M3 r2 = mul(rpy(0, 0, PI / 2), rpy(0.3, 0, 0));
    // rz = pi/2, ry = 0, rx = 0.3 is R1 Rx(0.3).
    const BiasPose p2{0.5, 0.0, 0.2, 0.3, 0, PI / 2};
    expectNear(rotationOf(p2), r2, "test pose");
    BiasPose tool{};
    calculateTcpBias(p1, p2, tool);
    BiasPose wobj{};
    calculateWobjBias(p1, p2, wobj);
    const BiasPose toolExpected{0, 0, 0, 0.3, 0, 0};
    const BiasPose wobjExpected{0, 0, 0, 0, 0.3, 0};
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_NEAR(tool[i], toolExpected[i], kTol) << i;
        EXPECT_NEAR(wobj[i], wobjExpected[i], kTol) << i;
    }
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
