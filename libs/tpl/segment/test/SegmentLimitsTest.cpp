#include <gtest/gtest.h>

#include <cstddef>

#include "tpl/segment/MaxEAxisMotion.h"

namespace {

using namespace v::tpl;

TEST(SegmentLimitsTest, VelocityIsTheSecondExternalAxisVector) {
    // Producers fill the three vectors by position; velocity comes second.
    EXPECT_EQ(offsetof(MaxEAxisMotion, eAxisMaxVel), 10 * sizeof(double));
    EXPECT_EQ(offsetof(MaxEAxisMotion, eAxisMaxAcc), 20 * sizeof(double));
}

}  // namespace
