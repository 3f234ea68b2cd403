// Seam tracking around a move of the simulated arm, end to end, in this
// process: the settings and the switch reach the controller through
// RobotService, the seam points go into the shared sample ring as the
// script and RPC producers put them there.
//
// Points the sensor sends while the arm stands wait in the ring; while the
// tracked move runs the arm cycle hands them to the seam tracker, converted
// to mm, with their stamps. The tracker corrects nothing yet, so the arm
// ends on its target; switching tracking off ends the switch task and the
// tracker keeps its points.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "EndToEndSupport.h"
#include "control/motion/MoveControlNew.h"
#include "control/motion/PathTrackControl.h"
#include "control/task/seam/SeamTrackTasks.h"

namespace rc::control {
namespace {

using namespace e2e;

constexpr auto kTaskLimit = std::chrono::seconds(30);
constexpr auto kSettleLimit = std::chrono::seconds(2);
constexpr double kTargetTolerance = 1e-6;  // m

class SeamTrackMotionTest : public ArmTest {
protected:
    SeamTrackMotionTest() : ArmTest("brix-seam-track-motion", kTaskLimit, kSettleLimit) {}
};

TEST_F(SeamTrackMotionTest, SeamPointsReachTheTrackerOnlyWhileATrackedMoveRuns) {
    const UiHeartbeat heartbeat;
    const Joints q1{10 * kDeg, -80 * kDeg, 70 * kDeg, -60 * kDeg, -90 * kDeg, 20 * kDeg};
    ASSERT_TRUE(bringUp(q1)) << describe(drainErrors());
    PathTrackControl* tracker = GlobalValue::s_path_track_control.load();
    MoveControlNew* controller = GlobalValue::s_move_control.load();
    ASSERT_NE(tracker, nullptr);
    ASSERT_NE(controller, nullptr);

    auto params = std::make_shared<SetLaserTrackParametersTask>();
    params->track_param.lateralOn = true;
    ASSERT_EQ(submitAndWait(params), Task::Finished);
    // As the script's creator does: the flag, then the switch, which stays
    // active while the flag is set.
    GlobalValue::s_path_track = true;
    std::shared_ptr<Task> enable = taskByName("enableLaserTrack");
    ASSERT_TRUE(enable);
    const int accepted = RobotService::call(enable, Task::WebUI, -1, -1);
    ASSERT_NE(accepted, Task::Illegal);
    ASSERT_NE(accepted, Task::ParameterMismatch);
    ASSERT_TRUE(waitUntil([&] { return controller->getPathTrackStatus(); }, std::chrono::seconds(5)));

    const Pose start = flangePose(commandAtRest());
    std::array<double, 7> record{};
    while (GlobalValue::s_path_search_data.dequeue(record)) {
    }
    constexpr int kPoints = 40;
    for (int k = 1; k <= kPoints; ++k) {
        const std::array<double, 7> point{start[0] + 0.001 * k, start[1] + 0.002, start[2] - 0.001, 0, 0, 0,
                                          1000.0 + 4.0 * k};  // m, rad, ms
        ASSERT_TRUE(GlobalValue::s_path_search_data.enqueue(std::array<double, 7>(point)));
    }
    // Standing, however long: nothing is taken.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(GlobalValue::s_path_search_data.size(), kPoints);

    // 60 mm at 50 mm/s: far more ticks than points.
    Pose target = start;
    target[0] += 0.06;
    char request[512];
    std::snprintf(request, sizeof request,
                  R"({"task":"movel","req":{"pos":[%.12f,%.12f,%.12f,%.12f,%.12f,%.12f],"speed":0.05}})", target[0],
                  target[1], target[2], target[3], target[4], target[5]);
    EXPECT_EQ(submitByName("movel", request), Task::Finished) << describe(drainErrors());
    const Pose reached = flangePose(commandAtRest());
    for (std::size_t c = 0; c < 3; ++c) EXPECT_NEAR(reached[c], target[c], kTargetTolerance) << c;
    EXPECT_EQ(GlobalValue::s_path_search_data.size(), 0);
    // The arm stands again: the tracker's lists are its own to read now.
    EXPECT_EQ(tracker->laserPointCount(), static_cast<std::size_t>(kPoints));
    EXPECT_NEAR(tracker->latestSample().values[0], (start[0] + 0.04) * 1000.0, 1e-9);
    EXPECT_NEAR(tracker->latestSample().values[1], (start[1] + 0.002) * 1000.0, 1e-9);
    EXPECT_NEAR(tracker->latestSample().values[2], (start[2] - 0.001) * 1000.0, 1e-9);
    EXPECT_EQ(tracker->latestSample().stamp, 1000.0 + 4.0 * kPoints);

    EXPECT_EQ(submitByName("disableLaserTrack"), Task::Finished);
    EXPECT_EQ(waitEnd(enable), Task::Finished);
    EXPECT_FALSE(GlobalValue::s_path_track.load());
    EXPECT_FALSE(controller->getPathTrackStatus());
    EXPECT_EQ(tracker->laserPointCount(), static_cast<std::size_t>(kPoints)) << "a reset keeps the points";
}

}  // namespace
}  // namespace rc::control
