// The project's interference zones reach the robot model that the arm cycle
// watches: every zone, every field, in order.
#include <gtest/gtest.h>

#include "FsTestSupport.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/ProjectSetting.h"
#include "control/model/RobotModel.h"

namespace {

using rc::control::FileSystem;
using rc::control::InterferenceZone;
using rc::control::ProjectSetting;

// Sends a set of interference zones through the project setting into a fresh robot model and
// compares the result. The test gives each zone values computed from its index, stores them in the
// setting owned by the file system instance, and has that instance apply the setting to the model.
// Because the setting is changed in place, the zones held before are read first and put back last.
class ModelZonesTest : public fstest::HomeTest {};

TEST_F(ModelZonesTest, EveryProjectZoneReachesTheModel) {
    std::shared_ptr<FileSystem> fs = FileSystem::getInstance();
    std::shared_ptr<ProjectSetting> ps = fs->getProjectSetting();
    ASSERT_TRUE(ps);
    ProjectSetting::Zones before;
    ps->getInterferenceZoneParam(before);

    ProjectSetting::Zones zones;
    for (std::size_t i = 0; i < zones.size(); ++i) {
        // The index drives the values, so a zone landing in the wrong slot shows up. For i = 1, k
        // is 2: name "cell 1", inactive, zone_tolerance 0.02, axis_range {-2, 2}, eaxis_range {-4,
        // 4}.
        InterferenceZone& z = zones[i];
        const double k = static_cast<double>(i + 1);
        z.name = "cell " + std::to_string(i);
        z.active = i % 2 == 0;
        z.type = static_cast<std::int32_t>(i % 3);
        z.zone_type = static_cast<std::int32_t>(i % 4);
        for (std::size_t c = 0; c < z.zone_coe.size(); ++c) z.zone_coe[c] = k * 0.1 + static_cast<double>(c);
        z.zone_tolerance = 0.01 * k;
        z.axis_num = static_cast<std::int32_t>(5 - i);
        z.axis_range = {-k, k};
        z.axis_tolerance = 0.02 * k;
        z.eaxis_name = "eaxis_" + std::to_string(i);
        z.eaxis_range = {-2 * k, 2 * k};
        z.eaxis_tolerance = 0.03 * k;
        // The pairs differ from each other and inside themselves, so swapped entries or members
        // are noticed: zone 0 gets {1, 17} and {30, 2}.
        z.signals[0] = {static_cast<std::int32_t>(i + 1), static_cast<std::int32_t>(i + 17)};
        z.signals[1] = {static_cast<std::int32_t>(i + 30), static_cast<std::int32_t>(i + 2)};
        z.active_option = static_cast<std::int32_t>(i % 2);
    }
    ps->setInterferenceZoneParam(zones);

    rc::control::RobotModel model;
    fs->applyProjectModelSettings(model);
    for (std::size_t i = 0; i < zones.size(); ++i) {
        SCOPED_TRACE(i);
        const InterferenceZone& want = zones[i];
        const InterferenceZone& got = model.interferenceZones[i];
        EXPECT_EQ(got.name, want.name);
        EXPECT_EQ(got.active, want.active);
        EXPECT_EQ(got.type, want.type);
        EXPECT_EQ(got.zone_type, want.zone_type);
        EXPECT_EQ(got.zone_coe, want.zone_coe);
        // Doubles are compared exactly, so the path to the model must not round them.
        EXPECT_EQ(got.zone_tolerance, want.zone_tolerance);
        EXPECT_EQ(got.axis_num, want.axis_num);
        EXPECT_EQ(got.axis_range, want.axis_range);
        EXPECT_EQ(got.axis_tolerance, want.axis_tolerance);
        EXPECT_EQ(got.eaxis_name, want.eaxis_name);
        EXPECT_EQ(got.eaxis_range, want.eaxis_range);
        EXPECT_EQ(got.eaxis_tolerance, want.eaxis_tolerance);
        for (std::size_t s = 0; s < 2; ++s) {
            EXPECT_EQ(got.signals[s].hook, want.signals[s].hook);
            EXPECT_EQ(got.signals[s].trigger, want.signals[s].trigger);
        }
        EXPECT_EQ(got.active_option, want.active_option);
    }
    // EXPECT carries on after a mismatch, so the old zones also return when a comparison above has
    // failed.
    ps->setInterferenceZoneParam(before);
}

}  // namespace
