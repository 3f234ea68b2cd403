#include <gtest/gtest.h>

#include <memory>

#include "rtl/blend/BlendToNew.h"
#include "tpl/segment/test/LineTestSegment.h"

namespace {

using namespace v::tpl;

// The per-cycle work is stubbed: only the limit hand-over is under test.
class ProbeBlend : public BlendToNew {
public:
    int calLookAheadEachCycleInterpingValues(int, int, InterpOutputParams*, LookAheadResults*, int) override {
        return 0;
    }
    int calEachCycleInterpingValues() override { return 0; }
    int calOptCycleInterpingValues(const SingleInterpOutput&) override { return 0; }
    void calcMotionLawParam() override {}
    int calCurvePosCoeffs() override { return 0; }
};

// Each limit vector numbered by its place: 100s, 200s, 300s.
MaxEAxisMotion numberedEAxisLimits() {
    MaxEAxisMotion e;
    for (int i = 0; i < 10; ++i) {
        e.eAxisFirst[i] = 100 + i;
        e.eAxisMaxVel[i] = 200 + i;
        e.eAxisMaxAcc[i] = 300 + i;
    }
    return e;
}

TEST(BlendToNewLimitsTest, BlendPassesLimitsToTheWrappedSegment) {
    MaxJointMotion joint;
    joint.maxVel[0] = 180;
    joint.maxDec[9] = 7;
    MaxCartMotion cart;
    cart.maxLinVel = 1500;
    cart.maxAngAcc = 3;
    const MaxEAxisMotion eaxis = numberedEAxisLimits();

    auto blend = std::make_unique<ProbeBlend>();
    blend->setMaxMotionParams(joint, cart, eaxis);  // nothing wrapped yet
    EXPECT_EQ(blend->maxJointMotion.maxDec[9], 7.0);
    EXPECT_EQ(blend->eAxisMaxTail[0], 308.0);
    EXPECT_EQ(blend->eAxisMaxTail[1], 309.0);

    auto segment = std::make_unique<segtest::LineTestSegment>();
    blend->wrappedTraj = segment.get();
    cart.maxLinVel = 250;
    blend->setMaxMotionParams(joint, cart, eaxis);
    EXPECT_EQ(segment->maxJointMotion.maxVel[0], 180.0);
    EXPECT_EQ(segment->maxCartMotion.maxLinVel, 250.0);
    EXPECT_EQ(segment->maxCartMotion.maxAngAcc, 3.0);
    EXPECT_EQ(segment->maxEAxisMotion.eAxisMaxVel[4], 204.0);
    EXPECT_EQ(segment->maxEAxisMotion.eAxisFirst[0], 100.0);
    EXPECT_EQ(blend->maxCartMotion.maxLinVel, 250.0);
}

}  // namespace
