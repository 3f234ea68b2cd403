/*
 * Checks the two plain records of the motion interface by setting their fields and reading them
 * back. For SingleMotionParams it covers the limits on the point count, what assignment copies and
 * leaves alone, and what a clear resets. For SingleMotionOutput it covers the clear alone.
 */
#include <gtest/gtest.h>

#include "tpl/law/SingleMotionOutput.h"
#include "tpl/law/SingleMotionParams.h"

namespace {

using v::tpl::SingleMotionParams;
using namespace v::tpl;

TEST(SingleMotionParams, PointCountOutsideItsLimitsMarksTheRecordInvalid) {
    struct Row {
        const char* name;
        unsigned n;
        int result;
        unsigned count;
        int invalid;
    };
    const Row rows[] = {
        {"one point is too few", 1, 1, 7, 1},
        {"two points is the least", 2, 0, 2, 0},
        {"five hundred is the most", 500, 0, 500, 0},
        {"five hundred and one is too many", 501, 1, 7, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Starting from 7, a count no row asks for, shows that a refused call leaves the old count
        // in place and only sets invalid.
        SingleMotionParams p(7);
        EXPECT_EQ(r.result, p.setNrOfPoints(r.n));
        EXPECT_EQ(r.count, p.count);
        EXPECT_EQ(r.invalid, p.invalid);
    }
}

TEST(SingleMotionParams, AssignmentCarriesTheRequestButKeepsTheTargetsLimits) {
    SingleMotionParams from(4);
    from.motion.p1 = 12.5;
    from.mode = 3;
    // The last slot lies far beyond the count of 4, so this catches an assignment that copies just
    // the counted points.
    from.positions[499] = 2.0;
    from.times[1] = 0.25;
    from.invalid = 1;
    // Both limits differ from the defaults the target should keep, so copying them by mistake
    // would show.
    from.maxPoints = 10;
    from.minPoints = 3;

    SingleMotionParams to(0);
    to = from;
    EXPECT_EQ(12.5, to.motion.p1);
    EXPECT_EQ(3, to.mode);
    EXPECT_EQ(2.0, to.positions[499]);
    EXPECT_EQ(0.25, to.times[1]);
    EXPECT_EQ(4u, to.count);
    EXPECT_EQ(1, to.invalid);
    EXPECT_EQ(SingleMotionParams::kCapacity, to.maxPoints);
    EXPECT_EQ(SingleMotionParams::kMinPoints, to.minPoints);
    // So the limits of the target, not the source's, decide the next count.
    EXPECT_EQ(0, to.setNrOfPoints(400));
}

TEST(SingleMotionParams, ClearEmptiesTheRequestAndCopiesFillAllPoints) {
    double values[SingleMotionParams::kCapacity];
    for (unsigned i = 0; i < SingleMotionParams::kCapacity; ++i) values[i] = i + 0.5;
    // The count is only 3, yet both setters must copy all the values: the last one is 499 + 0.5 =
    // 499.5.
    SingleMotionParams p(3);
    p.setPositionVector(values);
    p.setTimeVector(values);
    EXPECT_EQ(499.5, p.positions[499]);
    EXPECT_EQ(499.5, p.times[499]);

    p.motion.vmax = 100;
    p.invalid = 1;
    p.clear();
    EXPECT_EQ(0.0, p.motion.vmax);
    EXPECT_EQ(0.0, p.positions[499]);
    EXPECT_EQ(0.0, p.times[0]);
    EXPECT_EQ(0u, p.count);
    EXPECT_EQ(0, p.invalid);
    EXPECT_EQ(SingleMotionParams::kCapacity, p.maxPoints);
}

TEST(SingleMotionOutput, ClearZeroesEveryProfileEntryTheTypeAndTheTime) {
    SingleMotionOutput out;
    // The offset makes even entry 0 nonzero (1.5), so an entry that clear skips cannot pass as
    // zeroed.
    for (int i = 0; i < kProfileEntries; ++i) out.params[i] = i + 1.5;
    out.type = OTGA_INTERRUPT;
    out.remain_time = 2.5;
    out.clear();
    for (int i = 0; i < kProfileEntries; ++i) EXPECT_EQ(0.0, out.params[i]) << "entry " << i;
    EXPECT_EQ(AUTO_OR_NONE, out.type);
    EXPECT_EQ(0.0, out.remain_time);
}

}  // namespace
