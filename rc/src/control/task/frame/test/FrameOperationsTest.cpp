// The load-data operation every channel calls: a point mass of 0 to 35 kg
// (set_load_data's own limit) whose mass and centre of mass also lie in the
// model's bounds (at most kPayloadFactor x the arm's rated payload, the
// centre within kCentreOfMassMax of the flange), refused as argument 1.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "control/model/PhysicalBounds.h"
#include "control/task/frame/FrameOperations.h"
#include "control/task/frame/FrameTasks.h"

namespace rc::control {
namespace {

TEST(FrameOperations, LoadDataTakesWhatTheInterfaceAndTheModelBothAllow) {
    const double kNaN = std::nan("");
    const double heaviest = std::min(bounds::kLoadDataMassMax, bounds::payloadMassMax());
    const double farthest = bounds::kCentreOfMassMax;
    struct Case {
        const char* name;
        double mass;
        std::array<double, 3> centre;
        bool accepted;
    } const cases[] = {
        {"nothing carried", 0.0, {0, 0, 0}, true},
        {"2.5 kg ahead of the flange", 2.5, {0.0, -0.01, 0.08}, true},
        {"the heaviest both allow", heaviest, {0, 0, 0}, true},
        {"the centre at its bound", 1.0, {farthest, 0, 0}, true},
        {"past the interface's 35 kg", bounds::kLoadDataMassMax + 0.0001, {0, 0, 0}, false},
        {"negative mass", -0.1, {0, 0, 0}, false},
        {"NaN mass", kNaN, {0, 0, 0}, false},
        {"centre past its bound", 1.0, {0, farthest * 1.01, 0}, false},
        {"NaN centre", 1.0, {0, 0, kNaN}, false},
        {"infinite centre", 1.0, {std::numeric_limits<double>::infinity(), 0, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Built<SetLoadDataTask> b = setLoadData(c.mass, c.centre);
        ASSERT_EQ(b.ok(), c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(b.refusal.argument, 1);
            EXPECT_EQ(b.refusal.reason, frame_text::kPayloadOutOfRange);
            continue;
        }
        EXPECT_EQ(b.task->mass, c.mass);
        EXPECT_EQ(b.task->mass_centre, c.centre);
        EXPECT_TRUE(b.task->checkValid());
    }
}

}  // namespace
}  // namespace rc::control
