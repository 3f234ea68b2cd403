// Encoder conveyor tracking of the simulated arm, end to end, in this
// process: the simulated I/O board's encoder counts a belt running at a
// set speed; a "conv" task hands the tracking controller a straight belt
// measured by that encoder; the flange (checked by an independent forward
// kinematics of the joint set-points the drives receive) follows a point
// on the belt within 1 mm once the start ramp is over; a stop command ends
// the task Finished with the offsets folded into the commands, the arm at
// rest where tracking left it.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "EndToEndSupport.h"
#include "busdevice/sim/SimIoBoard.h"
#include "control/model/DataBlock.h"
#include "control/motion/CoordinateControl6.h"
#include "control/task/RobotService.h"
#include "control/task/TaskControlTask.h"
#include "control/task/frame/ConvTask.h"

namespace rc::control {
namespace {

using namespace e2e;

constexpr auto kTaskLimit = std::chrono::seconds(30);
constexpr auto kSettleLimit = std::chrono::seconds(3);
constexpr double kBeltSpeed = 50.0;        // mm/s
constexpr double kTravelPerCount = 0.01;   // mm
constexpr double kDirectionDeg = 30.0;     // the belt's travel in the base's xy plane
constexpr double kTrackDistance = 0.2;     // m: a 25-sample smoothing window
constexpr std::size_t kWindow = 25;
constexpr double kFollowTolerance = 1.0;   // mm

// The joints the drives receive (set-point plus offset), with the stamp.
struct DriveSample {
    std::int64_t stampNs = 0;
    Joints command{};
};

DriveSample driveSample(const RobotState& cell) {
    DriveSample s;
    s.stampNs = cell.cycleTime[0] * 1000000000LL + cell.cycleTime[1];
    for (std::size_t j = 0; j < static_cast<std::size_t>(kJoints); ++j)
        s.command[j] = cell.commandPosition[j] + cell.offsetPosition[j];
    return s;
}

class DriveRecorder : public StateRecorder<DriveSample> {
public:
    DriveRecorder() : StateRecorder<DriveSample>(driveSample) {}
};

class ConveyorTrackingMotionTest : public ::testing::Test {
protected:
    ConveyorTrackingMotionTest() : run_("brix-conveyor-tracking-motion") {}

    void TearDown() override {
        if (belt_) belt_->setBelt(0.0, kTravelPerCount);
        drives_.reset();
        recorder_.reset();
        EXPECT_EQ(run_.stop(), 0);
    }

    int submitByName(const char* name, const std::string& request = std::string()) {
        std::shared_ptr<Task> task = taskByName(name, request);
        return task ? e2e::submitAndWait(task, Task::WebUI, kTaskLimit) : -2;
    }

    ControllerRun run_;
    std::unique_ptr<Recorder> recorder_;
    std::unique_ptr<DriveRecorder> drives_;
    std::unique_ptr<v::kdl::Chain> chain_;
    v::busdevice::SimIoBoard* belt_ = nullptr;
};

TEST_F(ConveyorTrackingMotionTest, FlangeFollowsAPointOnTheEncoderBeltAndTheTaskEndsCleanly) {
    const UiHeartbeat heartbeat;
    auto submit = [&](const char* name, const std::string& request = std::string()) {
        return submitByName(name, request);
    };
    const Joints q1{10 * kDeg, -80 * kDeg, 70 * kDeg, -60 * kDeg, -90 * kDeg, 20 * kDeg};
    ASSERT_TRUE(run_.waitReady(std::chrono::seconds(50)));
    ASSERT_TRUE(startArm(recorder_, &chain_, submit)) << describe(drainErrors());
    ASSERT_TRUE(moveToRest(q1, submit, *recorder_, kSettleLimit)) << describe(drainErrors());
    CoordinateControl6* coord = GlobalValue::s_coord_control.load();
    ASSERT_NE(coord, nullptr) << "the tracking controller is published at start-up";
    v::busdevice::SimDeviceBus* bus = simulatedBus();
    ASSERT_NE(bus, nullptr);
    belt_ = bus->ioBoard();
    ASSERT_NE(belt_, nullptr);
    ASSERT_TRUE(belt_->hasEncoder());
    belt_->setBelt(kBeltSpeed, kTravelPerCount);

    // The belt's frame starts at the flange, x along the travel.
    const Pose start = flangePose(*chain_, commandAtRest(*recorder_, kSettleLimit));
    auto conv = std::dynamic_pointer_cast<ConvTask>(taskByName("conv"));
    ASSERT_NE(conv, nullptr);
    conv->conv_type = 1;
    conv->using_encoder = true;
    conv->encoder_revolution = kTravelPerCount;
    conv->encoder_record1 = 0;
    conv->encoder_record2 = 1000;
    conv->track_distance = kTrackDistance;
    conv->limit_distance = 10.0;
    conv->digital_input_channel = 255;  // no trigger input
    conv->conv_base = {start[0], start[1], start[2], 0.0, 0.0, kDirectionDeg * kDeg};
    // One reader of the arm cycle's ring from here on.
    recorder_.reset();
    drives_ = std::make_unique<DriveRecorder>();
    ASSERT_TRUE(waitPublishing(*drives_));
    ASSERT_EQ(RobotService::call(conv, Task::WebUI, -1, -1), 0);
    ASSERT_TRUE(waitUntil([&] { return coord->getTrackState() == CoordinateControl::kTracking; },
                          std::chrono::seconds(5)))
        << "tracking after the start ramp" << describe(drainErrors());
    EXPECT_TRUE(GlobalValue::s_data_robot.conveyorTrackingActive);
    EXPECT_TRUE(waitUntil([&] { return conv->getTaskState() == Task::Interrupt; }, std::chrono::seconds(1)))
        << "the task shows tracking at its next run";

    // Two seconds of tracking, from one tick after the ramp on.
    const std::size_t from = drives_->size() + 1;
    sleepFor(std::chrono::seconds(2));
    const std::vector<DriveSample> steady = drives_->since(from);
    ASSERT_GT(steady.size(), 250u) << "ticks lost to a full ring are left out, the rest keep their stamps";
    const double dir[2] = {std::cos(kDirectionDeg * kDeg), std::sin(kDirectionDeg * kDeg)};
    const Pose p0 = flangePose(*chain_, steady.front().command);
    double worst = 0.0;
    for (const DriveSample& s : steady) {
        const Pose p = flangePose(*chain_, s.command);
        // The belt point the flange was over at the first sample, moved
        // on by the belt's speed since then.
        const double t = static_cast<double>(s.stampNs - steady.front().stampNs) * 1e-9;
        const double along = kBeltSpeed * t / 1000.0;
        const double ex = p[0] - (p0[0] + along * dir[0]);
        const double ey = p[1] - (p0[1] + along * dir[1]);
        const double ez = p[2] - p0[2];
        worst = std::max(worst, 1000.0 * std::sqrt(ex * ex + ey * ey + ez * ez));
        for (std::size_t k = 3; k < 6; ++k) ASSERT_NEAR(p[k], start[k], 1e-6) << "orientation kept";
    }
    EXPECT_LT(worst, kFollowTolerance) << "steady-state following error " << worst << " mm";
    // Behind the belt's travel since the trigger by N ticks of it: N - 1
    // from the smoothing's two means, one from the delay's tick, which
    // measures the belt before the frame moves.
    const double lag = coord->getConveyorTravel() - coord->getTrackedTravel();
    const double expectedLag = kWindow * kBeltSpeed * kTick;  // 5 mm
    std::printf("conveyor tracking: steady-state following error %.4f mm over %zu ticks; lag behind the belt "
                "%.3f mm (expected %.3f mm)\n",
                worst, steady.size(), lag, expectedLag);
    EXPECT_NEAR(lag, expectedLag, 0.05);
    EXPECT_FALSE(GlobalValue::s_safety_stop1.load()) << describe(drainErrors());

    // A stop command: the ramp down, the stop, the end; the offsets are
    // folded and the arm rests where tracking left it.
    auto stop = std::make_shared<SomeOneStopTask>();
    TaskFilter only;
    only.mainType = ConvTask::s_main_type;
    only.subType = ConvTask::s_sub_type;
    stop->filters.push_back(only);
    EXPECT_EQ(submitAndWait(stop, Task::WebUI, kTaskLimit), Task::Finished);
    EXPECT_EQ(waitEnd(conv, kTaskLimit), Task::Finished) << describe(drainErrors());
    EXPECT_FALSE(GlobalValue::s_data_robot.conveyorTrackingActive);
    const Joints rest = commandAtRest(*drives_, kSettleLimit);
    const RobotState* state = GlobalValue::s_robot_state.load();
    for (std::size_t j = 0; j < static_cast<std::size_t>(kJoints); ++j)
        EXPECT_EQ(state->offsetPosition[j], 0.0) << "joint " << j;
    // From tracking through the ramp down to rest, the flange never jumps:
    // at most the belt's step of a tick (0.2 mm) between two ticks.
    const std::vector<DriveSample> all = drives_->since(from);
    double largestStep = 0.0;
    for (std::size_t i = 1; i < all.size(); ++i)
        largestStep = std::max(largestStep, distance3(flangePose(*chain_, all[i].command),
                                                      flangePose(*chain_, all[i - 1].command)));
    EXPECT_LT(1000.0 * largestStep, kBeltSpeed * kTick + 0.05) << "no jump, the end's fold included";
    const Pose ended = flangePose(*chain_, rest);
    EXPECT_LT(1000.0 * distance3(ended, flangePose(*chain_, all.back().command)), 0.01);
    const double moved = 1000.0 * distance3(ended, start);
    EXPECT_GT(moved, 0.9 * kBeltSpeed * 2.0) << "carried along by the belt: " << moved << " mm";
    EXPECT_FALSE(GlobalValue::s_safety_stop1.load());
    EXPECT_TRUE(drainErrors().empty()) << describe(drainErrors());
}

}  // namespace
}  // namespace rc::control
