// Encoder conveyor tracking of the simulated arm, end to end, in this
// process: the simulated I/O board's encoder counts a belt running at a
// set speed; a "conv" task hands the tracking controller a straight belt
// measured by that encoder; the flange (checked by an independent forward
// kinematics of the joint set-points the drives receive) follows a point
// on the belt within 1 mm once the start ramp is over; a stop command ends
// the task Finished with the offsets folded into the commands, the arm at
// rest where tracking left it. Of two such tasks held at once (the page's
// and an RPC peer's) only one tracks; one stop ends it, and the arm's
// set-point is let go. A jog running when that tracking is stopped goes on
// with the offsets on the drives, and the task ends, folding them, only
// after the jog.
//
// The queue conveyor on the same belt: the I/O board's input 0 is the
// object sensor; two objects pass it and queue; each "qConvTask" picks the
// oldest ready object by its identity, the flange follows it, and a stop
// finishes it so that the next task picks the one behind it; an object a
// program pushes stays the tracked one when an object ahead of it leaves
// the queue; tracking that starts while a move runs leaves the move's
// set-points as they were planned, the belt added to them, and so does a
// jog.
//
// A page runs a program whose belt carries the flange at the fastest speed
// the tracker takes towards the base's axis, where the first joint would
// have to turn ever faster: tracking ends with the joint's limit record and
// a category-1 stop, the set-points the drives receive never pass a joint's
// speed limit less its tolerance or its acceleration limit, and the page is
// served on. (This case runs last: it ends in a stop.) A belt at 1e308 m/s
// or NaN, a calibration count past the counter, or a queue tracking start
// from a frame 1e308 m away is refused with its reason, and nothing moves.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "EndToEndSupport.h"
#include "NarrowedJoint.h"
#include "PeerArguments.h"
#include "SharedArmTest.h"
#include "busdevice/sim/SimIoBoard.h"
#include "control/cycle/RtCycle.h"
#include "control/cycle/UnitClock.h"
#include "control/model/DataBlock.h"
#include "control/model/JointRange.h"
#include "control/motion/CommandFold.h"
#include "control/motion/CoordinateControl6.h"
#include "control/motion/CoordinateQControl.h"
#include "control/motion/CoordinateQTracker.h"
#include "control/task/RobotService.h"
#include "control/task/TaskBeanFactory.h"
#include "control/task/TaskControlTask.h"
#include "control/task/frame/ConvTask.h"
#include "control/task/frame/QConvTasks.h"
#include "control/task/motion/MoveJogTasks.h"
#include "control/task/param/SpeedJogSettingTasks.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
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
// The queue conveyor: the sensor's input and the distances, mm.
constexpr int kQueueSensorInput = 0;
constexpr double kQueueBeltSpeed = 20.0;     // mm/s
constexpr double kQueueCrawlSpeed = 1.0;     // mm/s
constexpr double kQueueWindowStart = 10.0;   // from the sensor
constexpr double kQueueWindowWidth = 200.0;
constexpr double kQueueLimit = 300.0;        // past the window start
constexpr double kQueueObjectLength = 3.0;   // the sensor stays on for it
constexpr double kQueueObjectGap = 6.0;      // leading edge to leading edge
constexpr double kQueueTrackTime = 0.2;      // s: a 25-sample smoothing window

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

// The newest sample stamped at or before `at` (simulated ns), once the
// recorder has taken one stamped after it; the newest there is if none
// comes within the wait.
DriveSample driveSampleAt(DriveRecorder& drives, std::int64_t at) {
    EXPECT_TRUE(waitUntil([&] { return drives.last().stampNs > at; }, std::chrono::seconds(2)))
        << "no drive sample after the read";
    const std::vector<DriveSample> all = drives.since(0);
    DriveSample found = all.empty() ? DriveSample{} : all.back();
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        if (it->stampNs <= at) {
            found = *it;
            break;
        }
    }
    return found;
}

// Tracker values the arm cycle writes at different points of one run (the
// object's position early, the frame's travel late) read as one run left
// them. A read from the test's thread can fall between the two writes, and
// a loaded machine stalls the cycle there for long: every re-read then
// agrees on the torn pair. So the read runs on the clock's own thread, from
// its post to a sleeper, in the advance into the fourth millisecond after a
// run was triggered: the tick before has waited for that run to end, and
// the tick after triggers the next one.
constexpr std::int64_t kRunPeriodNs = UnitClock::kTicksPer4ms * UnitClock::kTickMicros * 1000;
std::atomic<const std::function<void()>*> g_betweenRunsRead{nullptr};
std::atomic<std::int64_t> g_betweenRunsAt{-1};

void readOnClockThread() {
    const std::function<void()>* read = g_betweenRunsRead.load(std::memory_order_acquire);
    if (read == nullptr) return;
    const std::int64_t now = RTT::os::Clock::now();
    if (now != start_cycle.load(std::memory_order_relaxed) + kRunPeriodNs) return;
    if (!g_betweenRunsRead.compare_exchange_strong(read, nullptr)) return;
    (*read)();
    g_betweenRunsAt.store(now, std::memory_order_release);
}

// Runs `read` once between two arm cycle runs; the simulated time it ran
// at, or -1 when no such moment came within `limit`.
std::int64_t readBetweenRuns(const std::function<void()>& read, std::chrono::milliseconds limit) {
    g_betweenRunsAt.store(-1);
    g_betweenRunsRead.store(&read, std::memory_order_release);
    RTT::os::Clock::setDeliveryHookForTest(&readOnClockThread);
    const std::int64_t end =
        RTT::os::Clock::now() + std::chrono::duration_cast<std::chrono::nanoseconds>(limit).count();
    while (g_betweenRunsAt.load(std::memory_order_acquire) < 0 && RTT::os::Clock::now() < end) {
        // A sleeper due where a run's successor is triggered, so that the
        // clock posts in the advance the read waits for.
        std::int64_t due = start_cycle.load(std::memory_order_relaxed) + kRunPeriodNs;
        const std::int64_t now = RTT::os::Clock::now();
        while (due <= now) due += kRunPeriodNs;
        RTT::os::Clock::sleepUntil(due);
    }
    const std::function<void()>* mine = &read;
    if (!g_betweenRunsRead.compare_exchange_strong(mine, nullptr)) {
        // The clock's thread has taken it: `read` runs there now.
        while (g_betweenRunsAt.load(std::memory_order_acquire) < 0) std::this_thread::yield();
    }
    RTT::os::Clock::setDeliveryHookForTest(nullptr);
    return g_betweenRunsAt.load(std::memory_order_acquire);
}

// One controller for the suite (a controller's stop is final for its
// process). Each case brings the arm to its pose; its tracking ends by its
// stop, the belt stands still again (below), and the queue case switches its
// conveyors off again, which empties their queues.
// The arm's pose for every case: the belt passes below its flange.
const Joints kBeltJoints{10 * v::mbl::deg2rad, -80 * v::mbl::deg2rad, 70 * v::mbl::deg2rad,
                         -60 * v::mbl::deg2rad, -90 * v::mbl::deg2rad, 20 * v::mbl::deg2rad};

class ConveyorTrackingMotionTest : public SharedArmTest<ConveyorTrackingMotionTest> {
public:
    static constexpr const char* kHome = "brix-conveyor-tracking-motion";

protected:
    ConveyorTrackingMotionTest() : SharedArmTest(kTaskLimit, kSettleLimit) {}

    void TearDown() override {
        if (belt_) {
            belt_->setBelt(0.0, kTravelPerCount);
            belt_->setDigitalInputs(0);
        }
        drives_.reset();
        SharedArmTest::TearDown();
    }

    // A "conv" task for the straight belt the I/O board's encoder measures,
    // its frame at `base`, x along the travel.
    static std::shared_ptr<ConvTask> encoderBeltTask(const Pose& base) {
        auto conv = std::dynamic_pointer_cast<ConvTask>(taskByName("conv"));
        if (!conv) return nullptr;
        conv->conv_type = 1;
        conv->using_encoder = true;
        conv->encoder_revolution = kTravelPerCount;
        conv->encoder_record1 = 0;
        conv->encoder_record2 = 1000;
        conv->track_distance = kTrackDistance;
        conv->limit_distance = 10.0;
        conv->digital_input_channel = 255;  // no trigger input
        conv->conv_base = {base[0], base[1], base[2], 0.0, 0.0, kDirectionDeg * v::mbl::deg2rad};
        return conv;
    }

    // A "qConvConfigTask" of conveyor 0 for the straight belt along
    // kDirectionDeg from `start`, measured by the I/O board's encoder, its
    // objects sensed on kQueueSensorInput, the cases' start window and limit.
    static std::shared_ptr<QConvConfigTask> queueBeltConfig(const Pose& start, bool active) {
        auto config = std::dynamic_pointer_cast<QConvConfigTask>(taskByName("qConvConfigTask"));
        if (!config) return nullptr;
        const double dir[2] = {std::cos(kDirectionDeg * v::mbl::deg2rad), std::sin(kDirectionDeg * v::mbl::deg2rad)};
        config->conv_index = 0;
        config->conv_type = 1;
        config->conv_active = active;
        config->using_encoder = true;
        config->encoder_revolution = kTravelPerCount;
        config->conv_direction1 = {start[0], start[1], start[2], 0.0, 0.0, kDirectionDeg * v::mbl::deg2rad};
        config->conv_direction2 = {start[0] + 0.1 * dir[0], start[1] + 0.1 * dir[1], start[2], 0.0, 0.0,
                                   kDirectionDeg * v::mbl::deg2rad};
        config->digital_input_channel = kQueueSensorInput;
        config->queue_track_distance = kQueueWindowStart / 1000.0;
        config->start_window_width = kQueueWindowWidth / 1000.0;
        config->limit_distance = kQueueLimit / 1000.0;
        return config;
    }

    // The page's peer on webPort asks for program/<name>.lua to run (under
    // ASSERT_NO_FATAL_FAILURE).
    static void runFromThePage(int webPort, const std::string& name) {
        const rapidjson::Document sent = peerReport(runPeerAtWallPace(
            "conveyor_limits_client.py", "run " + std::to_string(webPort) + " program/" + name + ".lua"));
        ASSERT_TRUE(sent.IsObject() && sent.HasMember("sent"));
    }

    // The page's peer on webPort runs program/<name>.lua, which a refused
    // call ends: the program runs (or has already ended) and is stopped
    // (under ASSERT_NO_FATAL_FAILURE). `records` gets what was raised since
    // the last drain.
    void runRefusedProgram(int webPort, const std::string& name, std::vector<RCError>& records) {
        ASSERT_NO_FATAL_FAILURE(runFromThePage(webPort, name));
        ASSERT_TRUE(waitUntil([] { return GlobalValue::s_state_program.load() == ProgramValues::kProgramRunning; },
                              std::chrono::seconds(5)) ||
                    GlobalValue::s_state_program.load() == ProgramValues::kProgramStopped);
        EXPECT_TRUE(waitUntil([] { return GlobalValue::s_state_program.load() == ProgramValues::kProgramStopped; },
                              std::chrono::seconds(10)))
            << "the refused call ends the program";
        records = drainErrors();
    }

    // The page's peer on webPort runs program/<name>.lua, written by
    // writeBeltProgram; its tracking starts and ends, the stop it asks for
    // ends and the drives come to rest (under ASSERT_NO_FATAL_FAILURE).
    // `records` gets what was raised since the last drain.
    void runBeltProgramToItsEnd(int webPort, const std::string& name, std::vector<RCError>& records) {
        ASSERT_NO_FATAL_FAILURE(runFromThePage(webPort, name));
        ASSERT_TRUE(
            waitUntil([] { return GlobalValue::s_data_robot.conveyorTrackingActive; }, std::chrono::seconds(10)))
            << "the program's tracking started" << describe(drainErrors());
        ASSERT_TRUE(
            waitUntil([] { return !GlobalValue::s_data_robot.conveyorTrackingActive; }, std::chrono::seconds(10)))
            << "tracking ended";
        ASSERT_TRUE(waitStopsEnded());
        e2e::commandAtRest(*drives_, kSettleLimit);
        records = drainErrors();
    }

    // Queue conveyor 0 configured on or off for the belt from `start`.
    bool configureQueueBelt(const Pose& start, bool active) {
        const std::shared_ptr<QConvConfigTask> config = queueBeltConfig(start, active);
        return config && submitAndWait(config) == Task::Finished;
    }

    // Queue conveyor 0 on, the belt running, and one object a program pushes
    // already inside its start window (under ASSERT_NO_FATAL_FAILURE).
    void queueAnObjectInItsWindow(CoordinateQControl& queue, const Pose& start) {
        ASSERT_TRUE(configureQueueBelt(start, true));
        belt_->setBelt(kQueueBeltSpeed, kTravelPerCount);
        ASSERT_TRUE(waitUntil([&] { return queue.encoderCount(0) > 0; }, std::chrono::milliseconds(500)));
        ASSERT_TRUE(queue.enqueueObj(
            0, queue.encoderCount(0) - static_cast<std::int32_t>((kQueueWindowStart + 4.0) / kTravelPerCount)));
        ASSERT_TRUE(waitUntil([&] { return queue.objQueue(0).size() == 1u; }, std::chrono::milliseconds(200)));
    }

    // A queue tracking task on conveyor 0 from `base`, not yet submitted.
    static std::shared_ptr<QConvTask> queueTrackTask(const QConvTask::Pose& base) {
        auto track = std::dynamic_pointer_cast<QConvTask>(taskByName("qConvTask"));
        if (!track) return nullptr;
        track->conv_index = 0;
        track->conv_base = base;
        track->track_time = kQueueTrackTime;
        return track;
    }

    // The queue tracking stopped as a program's conveyor stop does, ending
    // Finished with its object popped, then the belt stopped and conveyor 0
    // off again.
    void endQueueTrackingAndItsBelt(CoordinateQControl& queue, const std::shared_ptr<QConvTask>& track,
                                    const Pose& start) {
        EXPECT_EQ(submitAndWait(stopOf<QConvTask>()), Task::Finished);
        EXPECT_EQ(waitEnd(track), Task::Finished) << describe(drainErrors());
        EXPECT_TRUE(waitUntil([&] { return queue.checkPopObj(0); }, std::chrono::seconds(1)));
        queue.popLuaObj(0);
        belt_->setBelt(0.0, kTravelPerCount);
        EXPECT_TRUE(configureQueueBelt(start, false));
    }

    // A stop of the tracking tasks of one kind, as a program's conveyor stop
    // sends it (from its own channel unless the filter is widened).
    template <class Tracking>
    static std::shared_ptr<SomeOneStopTask> stopOf() {
        auto stop = std::make_shared<SomeOneStopTask>();
        TaskFilter only;
        only.mainType = Tracking::s_main_type;
        only.subType = Tracking::s_sub_type;
        stop->filters.push_back(only);
        return stop;
    }

    // The arm at its belt pose, and the simulated I/O board whose encoder
    // and inputs the belt drives in belt_ (under ASSERT_NO_FATAL_FAILURE).
    void bringUpBelt() {
        ASSERT_TRUE(bringUp(kBeltJoints)) << describe(drainErrors());
        v::busdevice::SimDeviceBus* bus = simulatedBus();
        ASSERT_NE(bus, nullptr);
        belt_ = bus->ioBoard();
        ASSERT_NE(belt_, nullptr);
    }

    // After a refusal: the arm stands where it stood and the page is still
    // served (under ASSERT_NO_FATAL_FAILURE).
    void expectUnmovedAndServed(const Joints& before, int webPort) {
        const Joints after = e2e::commandAtRest(*recorder_, kSettleLimit);
        for (std::size_t j = 0; j < static_cast<std::size_t>(kJoints); ++j)
            EXPECT_EQ(after[j], before[j]) << "nothing moved, joint " << j + 1;
        const rapidjson::Document served =
            peerReport(runPeerAtWallPace("conveyor_limits_client.py", "after " + std::to_string(webPort)));
        ASSERT_TRUE(served.IsObject() && served.HasMember("ordinary") && !served["ordinary"].HasMember("timeout"));
        EXPECT_TRUE(served["ordinary"]["res"]["success"].GetBool()) << "the page is served on";
    }

    std::unique_ptr<DriveRecorder> drives_;
    v::busdevice::SimIoBoard* belt_ = nullptr;
};

TEST_F(ConveyorTrackingMotionTest, FlangeFollowsAPointOnTheEncoderBeltAndTheTaskEndsCleanly) {
    const UiHeartbeat heartbeat;
    ASSERT_NO_FATAL_FAILURE(bringUpBelt());
    CoordinateControl6* coord = GlobalValue::s_coord_control.load();
    ASSERT_NE(coord, nullptr) << "the tracking controller is published at start-up";
    ASSERT_TRUE(belt_->hasEncoder());
    belt_->setBelt(kBeltSpeed, kTravelPerCount);

    // The belt's frame starts at the flange, x along the travel.
    const Pose start = e2e::flangePose(*chain_, e2e::commandAtRest(*recorder_, kSettleLimit));
    const std::shared_ptr<ConvTask> conv = encoderBeltTask(start);
    ASSERT_NE(conv, nullptr);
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
    const double dir[2] = {std::cos(kDirectionDeg * v::mbl::deg2rad), std::sin(kDirectionDeg * v::mbl::deg2rad)};
    const Pose p0 = e2e::flangePose(*chain_, steady.front().command);
    double worst = 0.0;
    for (const DriveSample& s : steady) {
        const Pose p = e2e::flangePose(*chain_, s.command);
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
    double lag = 0.0;
    ASSERT_GE(readBetweenRuns([&] { lag = coord->getConveyorTravel() - coord->getTrackedTravel(); },
                              std::chrono::milliseconds(1000)),
              0)
        << "no moment between two arm cycle runs";
    const double expectedLag = kWindow * kBeltSpeed * kTick;  // 5 mm
    std::printf("conveyor tracking: steady-state following error %.4f mm over %zu ticks; lag behind the belt "
                "%.3f mm (expected %.3f mm)\n",
                worst, steady.size(), lag, expectedLag);
    EXPECT_NEAR(lag, expectedLag, 0.05);
    EXPECT_FALSE(GlobalValue::s_safety_stop1.load()) << describe(drainErrors());

    // A stop command: the ramp down, the stop, the end; the offsets are
    // folded and the arm rests where tracking left it.
    const std::shared_ptr<SomeOneStopTask> stop = stopOf<ConvTask>();
    EXPECT_EQ(submitAndWait(stop), Task::Finished);
    EXPECT_EQ(waitEnd(conv), Task::Finished) << describe(drainErrors());
    EXPECT_FALSE(GlobalValue::s_data_robot.conveyorTrackingActive);
    const Joints rest = e2e::commandAtRest(*drives_, kSettleLimit);
    const RobotState* state = GlobalValue::s_robot_state.load();
    for (std::size_t j = 0; j < static_cast<std::size_t>(kJoints); ++j)
        EXPECT_EQ(state->offsetPosition[j], 0.0) << "joint " << j;
    // From tracking through the ramp down to rest, the flange never jumps:
    // at most the belt's step of a tick (0.2 mm) between two ticks.
    const std::vector<DriveSample> all = drives_->since(from);
    double largestStep = 0.0;
    for (std::size_t i = 1; i < all.size(); ++i)
        largestStep = std::max(largestStep, distance3(e2e::flangePose(*chain_, all[i].command),
                                                      e2e::flangePose(*chain_, all[i - 1].command)));
    EXPECT_LT(1000.0 * largestStep, kBeltSpeed * kTick + 0.05) << "no jump, the end's fold included";
    const Pose ended = e2e::flangePose(*chain_, rest);
    EXPECT_LT(1000.0 * distance3(ended, e2e::flangePose(*chain_, all.back().command)), 0.01);
    const double moved = 1000.0 * distance3(ended, start);
    EXPECT_GT(moved, 0.9 * kBeltSpeed * 2.0) << "carried along by the belt: " << moved << " mm";
    EXPECT_FALSE(GlobalValue::s_safety_stop1.load());
    EXPECT_TRUE(drainErrors().empty()) << describe(drainErrors());
}

// Both start in one run of the slow cycle (a move under force control holds
// both back until it ends): the first to start tracks, and the other ends
// Error with its reason, leaving the one controller to it. One stop entry
// for the task type, whatever the channel (as a program's conveyor stop
// sends), then commands the tracking task, which ends Finished, and the
// arm's set-point is let go.
TEST_F(ConveyorTrackingMotionTest, OfTwoEncoderConveyorTasksHeldAtOnceOneTracksAndOneStopEndsIt) {
    const UiHeartbeat heartbeat;
    ASSERT_NO_FATAL_FAILURE(bringUpBelt());
    CoordinateControl6* coord = GlobalValue::s_coord_control.load();
    ASSERT_NE(coord, nullptr);
    belt_->setBelt(kBeltSpeed, kTravelPerCount);

    const Pose start = e2e::flangePose(*chain_, e2e::commandAtRest(*recorder_, kSettleLimit));
    std::vector<std::shared_ptr<ConvTask>> convs;
    {
        struct ForceMove {
            ForceMove() { GlobalValue::s_moving_with_force_control = true; }
            ~ForceMove() { GlobalValue::s_moving_with_force_control = false; }
        } const heldBack;
        for (Task::SourceFrom source : {Task::WebUI, Task::Rpc}) {
            std::shared_ptr<ConvTask> conv = encoderBeltTask(start);
            ASSERT_NE(conv, nullptr);
            ASSERT_EQ(RobotService::call(conv, source, -1, -1), 0) << "source " << source;
            convs.push_back(conv);
        }
        // Both queued at the slow cycle, which runs them and finds them
        // held back.
        sleepFor(std::chrono::milliseconds(200));
        ASSERT_FALSE(GlobalValue::s_data_robot.conveyorTrackingActive);
    }
    const auto tracking = [&] {
        return std::find_if(convs.begin(), convs.end(),
                            [](const auto& conv) { return conv->getTaskState() == Task::Interrupt; });
    };
    const auto refused = [&] {
        return std::find_if(convs.begin(), convs.end(), [](const auto& conv) {
            return conv->isEnded() && conv->getTaskState() == Task::Error;
        });
    };
    ASSERT_TRUE(waitUntil(
        [&] {
            return coord->getTrackState() == CoordinateControl::kTracking && tracking() != convs.end() &&
                   refused() != convs.end();
        },
        std::chrono::seconds(5)))
        << "one task tracks, the other is refused" << describe(drainErrors());
    EXPECT_FALSE((*refused())->getErrorCode().empty()) << "the refused task gives its reason";
    const std::shared_ptr<ConvTask> tracker = *tracking();

    const std::shared_ptr<SomeOneStopTask> stop = stopOf<ConvTask>();
    stop->filters.front().source = -1;  // any channel
    EXPECT_EQ(submitAndWait(stop), Task::Finished) << describe(drainErrors());
    EXPECT_EQ(waitEnd(tracker), Task::Finished) << describe(drainErrors());
    EXPECT_FALSE(GlobalValue::s_data_robot.conveyorTrackingActive);
    EXPECT_EQ(coord->commandFold().current(), CommandFold::kIdle) << "the arm's set-point let go";
    EXPECT_FALSE(GlobalValue::s_safety_stop1.load());
    EXPECT_TRUE(drainErrors().empty()) << describe(drainErrors());
}

// The planner's joints and the tracking's offsets of one tick, apart. The
// cases below look for held set-points only from the tracking's post on:
// before it, a move's or jog's first planning step, which fills the ring
// from empty, may fall behind the arm cycle's ticks by one on a loaded
// machine running the sanitized build (a real-time planning step takes
// microseconds), and the set-points then go on where they stopped.
struct MoveSample {
    std::int64_t stampNs = 0;
    Joints command{};
    Joints offset{};
};

MoveSample moveSample(const RobotState& cell) {
    MoveSample s;
    s.stampNs = cell.cycleTime[0] * 1000000000LL + cell.cycleTime[1];
    for (std::size_t j = 0; j < static_cast<std::size_t>(kJoints); ++j) {
        s.command[j] = cell.commandPosition[j];
        s.offset[j] = cell.offsetPosition[j];
    }
    return s;
}

class MoveRecorder : public StateRecorder<MoveSample> {
public:
    MoveRecorder() : StateRecorder<MoveSample>(moveSample) {}
};

// Queue conveyor tracking that starts while a joint move runs (it does not
// wait for moves, as the encoder conveyor's start does): the move goes on
// along its path to its target, never held by the start nor stepped past
// its speed, and the object's travel is added to it by the offsets; the
// move ends Finished at its target, and the tracking's stop folds the
// offsets.
TEST_F(ConveyorTrackingMotionTest, AMoveRunningWhenQueueTrackingStartsGoesOnAlongItsPath) {
    const UiHeartbeat heartbeat;
    ASSERT_NO_FATAL_FAILURE(bringUpBelt());
    CoordinateQControl* queue = GlobalValue::s_coord_q_control.load();
    ASSERT_NE(queue, nullptr);
    belt_->setDigitalInputs(0);
    const Pose start = e2e::flangePose(*chain_, e2e::commandAtRest(*recorder_, kSettleLimit));
    const double dir[2] = {std::cos(kDirectionDeg * v::mbl::deg2rad), std::sin(kDirectionDeg * v::mbl::deg2rad)};
    const QConvTask::Pose base{start[0], start[1], start[2], 0.0, 0.0, kDirectionDeg * v::mbl::deg2rad};
    ASSERT_NO_FATAL_FAILURE(queueAnObjectInItsWindow(*queue, start));
    recorder_.reset();
    MoveRecorder moves;
    ASSERT_TRUE(waitPublishing(moves));

    Joints target = kBeltJoints;
    target[0] += 20 * v::mbl::deg2rad;
    const std::shared_ptr<MovejTask> move = e2e::movej(target, 10);
    const std::size_t from = moves.size();
    ASSERT_EQ(RobotService::call(move, Task::WebUI, -1, -1), 0);
    // A quarter of the way, the move at speed.
    ASSERT_TRUE(waitUntil([&] { return moves.last().command[0] > kBeltJoints[0] + 5 * v::mbl::deg2rad; },
                          std::chrono::seconds(10)))
        << describe(drainErrors());
    const std::shared_ptr<QConvTask> track = queueTrackTask(base);
    ASSERT_NE(track, nullptr);
    const std::size_t posted = moves.size() - from;
    ASSERT_EQ(RobotService::call(track, Task::WebUI, -1, -1), 0);
    EXPECT_EQ(waitEnd(move), Task::Finished) << describe(drainErrors());
    EXPECT_TRUE(GlobalValue::s_data_robot.queueConveyorTrackingActive) << "tracking all along";
    sleepFor(std::chrono::milliseconds(200));
    const std::vector<MoveSample> all = moves.since(from);

    endQueueTrackingAndItsBelt(*queue, track, start);

    // The move's ticks: from its first set-point off the rest to its last.
    std::size_t first = 0, last = 0;
    for (std::size_t i = 1; i < all.size(); ++i) {
        if (all[i].command == all[i - 1].command) continue;
        if (first == 0) first = i;
        last = i;
    }
    ASSERT_GT(last, first + 2);
    ASSERT_LT(posted, last);
    const JointLimits limits = motionLimits(model(), 10.0);
    std::size_t held = 0, tracked = 0;
    for (std::size_t i = first + 1; i < last; ++i) {
        if (i > posted && all[i].command == all[i - 1].command) ++held;
        if (all[i].offset != Joints{}) ++tracked;
        for (std::size_t j = 0; j < static_cast<std::size_t>(kJoints); ++j)
            ASSERT_LE(std::fabs(all[i].command[j] - all[i - 1].command[j]), limits.velo[j] * kTick * kLimitSlack)
                << "no jump: joint " << j << " at tick " << i;
    }
    EXPECT_EQ(held, 0u) << "the move's set-points never stand still once the tracking is posted";
    EXPECT_GT(tracked, 0u) << "tracked while the move ran";
    for (std::size_t j = 0; j < static_cast<std::size_t>(kJoints); ++j)
        EXPECT_NEAR(all[last].command[j], target[j], 1e-9) << "joint " << j << " reached";
    // The offsets carry the flange along the belt at the move's end.
    Joints carried = all[last].command;
    for (std::size_t j = 0; j < static_cast<std::size_t>(kJoints); ++j) carried[j] += all[last].offset[j];
    const Pose planned = e2e::flangePose(*chain_, all[last].command);
    const Pose moved = e2e::flangePose(*chain_, carried);
    const double dx = moved[0] - planned[0], dy = moved[1] - planned[1];
    EXPECT_GT(1000.0 * (dx * dir[0] + dy * dir[1]), 1.0) << "along the belt, mm";
    EXPECT_NEAR(1000.0 * (-dx * dir[1] + dy * dir[0]), 0.0, 0.1) << "across the belt, mm";
    EXPECT_NEAR(1000.0 * (moved[2] - planned[2]), 0.0, 0.1);
    const RobotState* state = GlobalValue::s_robot_state.load();
    for (std::size_t j = 0; j < static_cast<std::size_t>(kJoints); ++j)
        EXPECT_EQ(state->offsetPosition[j], 0.0) << "joint " << j << ": offsets folded";
    EXPECT_FALSE(GlobalValue::s_safety_stop1.load());
}

// The largest step of any joint the drives receive (set-point plus offset)
// from one recorded tick to the next, as a share of that joint's speed
// limit over a tick; a step across ticks the recorder lost is not taken.
double worstDriveStep(const std::vector<MoveSample>& all, const RobotModel& model, std::size_t& at) {
    double worst = 0.0;
    for (std::size_t i = 1; i < all.size(); ++i) {
        if (all[i].stampNs - all[i - 1].stampNs > kGapNs) continue;
        for (std::size_t j = 0; j < static_cast<std::size_t>(kJoints); ++j) {
            const double step = std::fabs(all[i].command[j] + all[i].offset[j] - all[i - 1].command[j] -
                                          all[i - 1].offset[j]);
            const double share = step / (model.jointSpeedLimit[j] * kTick);
            if (share > worst) {
                worst = share;
                at = i;
            }
        }
    }
    return worst;
}

// A continuous jog of the wrist's last joint, as a held jog key sends it.
std::shared_ptr<MoveJogTask> wristJog() {
    auto jog = std::dynamic_pointer_cast<MoveJogTask>(TaskBeanFactory::createTaskByName("moveJog"));
    if (!jog) return nullptr;
    jog->jog_type = MoveJogTask::kJointJog;
    jog->use_step = false;
    jog->axis_num = 5;
    jog->jog_direction = -1;
    jog->jog_coordinate = 0;
    return jog;
}

// The jog speed percentage for the scope, the one found after it. The
// waits for the tasks let simulated time run on for as long as they take:
// slow, a jog stays far inside its joint's range however long that is.
class JogSpeedFor {
public:
    explicit JogSpeedFor(double percent) : found_(GlobalValue::s_robot_model.load()->jogSpeed) { set(percent); }
    ~JogSpeedFor() { set(found_); }
    JogSpeedFor(const JogSpeedFor&) = delete;
    JogSpeedFor& operator=(const JogSpeedFor&) = delete;

private:
    static void set(double percent) {
        auto change =
            std::dynamic_pointer_cast<ChangeJogSpeedTask>(TaskBeanFactory::createTaskByName("changeJogSpeed"));
        ASSERT_NE(change, nullptr);
        change->speed = percent;
        ASSERT_EQ(e2e::submitAndWait(change, Task::WebUI, kTaskLimit), Task::Finished);
    }
    double found_;
};
constexpr double kSlowJogPercent = 5.0;

// A jog runs while the encoder tracking ends (its stop command): the jog's
// set-points are planned without the tracking's offsets, so the offsets
// stay on the drives' joints until the jog has ended, and the task's end
// and its fold come after it. What the drives receive never steps beyond
// a joint's speed limit, through the jog and the fold.
TEST_F(ConveyorTrackingMotionTest, AJogRunningWhenEncoderTrackingEndsKeepsTheOffsetsUntilItEnds) {
    const UiHeartbeat heartbeat;
    ASSERT_NO_FATAL_FAILURE(bringUpBelt());
    CoordinateControl6* coord = GlobalValue::s_coord_control.load();
    ASSERT_NE(coord, nullptr);
    belt_->setBelt(kBeltSpeed, kTravelPerCount);
    const Pose start = e2e::flangePose(*chain_, e2e::commandAtRest(*recorder_, kSettleLimit));
    const std::shared_ptr<ConvTask> conv = encoderBeltTask(start);
    ASSERT_NE(conv, nullptr);
    recorder_.reset();
    MoveRecorder moves;
    ASSERT_TRUE(waitPublishing(moves));
    const std::size_t from = moves.size();
    ASSERT_EQ(RobotService::call(conv, Task::WebUI, -1, -1), 0);
    ASSERT_TRUE(waitUntil([&] { return coord->getTrackState() == CoordinateControl::kTracking; },
                          std::chrono::seconds(5)))
        << describe(drainErrors());
    // Half a second of tracking: offsets of about 25 mm of belt.
    sleepFor(std::chrono::milliseconds(500));

    const JogSpeedFor slow(kSlowJogPercent);
    const std::shared_ptr<MoveJogTask> jog = wristJog();
    ASSERT_NE(jog, nullptr);
    ASSERT_EQ(RobotService::call(jog, Task::WebUI, -1, -1), 0);
    ASSERT_TRUE(waitUntil([&] { return jog->getTaskState() == Task::Running || jog->isEnded(); },
                          std::chrono::seconds(2)));
    sleepFor(std::chrono::milliseconds(100));
    ASSERT_FALSE(jog->isEnded()) << describe(drainErrors());

    const std::shared_ptr<SomeOneStopTask> stop = stopOf<ConvTask>();
    // The stop ends once the task has ended.
    ASSERT_EQ(RobotService::call(stop, Task::WebUI, -1, -1), 0);
    // The ramp down is over and the controller has stopped; the jog goes on.
    ASSERT_TRUE(waitUntil([&] { return coord->checkWaitCondition(); }, std::chrono::seconds(5)));
    sleepFor(std::chrono::milliseconds(100));
    EXPECT_FALSE(jog->isEnded()) << "the tracking's end does not end the jog" << describe(drainErrors());
    EXPECT_FALSE(conv->isEnded()) << "the tracking ends after the jog";

    jog->setTaskStateCommand(TSC_Stop);
    EXPECT_EQ(waitEnd(jog), Task::Finished) << describe(drainErrors());
    EXPECT_EQ(waitEnd(conv), Task::Finished) << describe(drainErrors());
    EXPECT_EQ(waitEnd(stop), Task::Finished);
    EXPECT_FALSE(GlobalValue::s_data_robot.conveyorTrackingActive);
    const RobotState* state = GlobalValue::s_robot_state.load();
    for (std::size_t j = 0; j < static_cast<std::size_t>(kJoints); ++j)
        EXPECT_EQ(state->offsetPosition[j], 0.0) << "joint " << j << ": offsets folded";
    sleepFor(std::chrono::milliseconds(200));
    const std::vector<MoveSample> all = moves.since(from);
    ASSERT_GT(all.size(), 250u);
    std::size_t at = 0;
    const double worst = worstDriveStep(all, model(), at);
    EXPECT_LE(worst, kLimitSlack) << "a drive step of " << worst << " times its joint's speed limit at tick " << at;
    std::size_t jogged = 0;
    for (std::size_t i = 1; i < all.size(); ++i) {
        if (all[i].command[5] != all[i - 1].command[5] && all[i].offset != Joints{}) ++jogged;
    }
    EXPECT_GT(jogged, 0u) << "the jog ran while the offsets were on";
    EXPECT_FALSE(GlobalValue::s_safety_stop1.load()) << describe(drainErrors());
}

// Queue conveyor tracking that starts while a jog runs (the start waits for
// no move): the jog goes on without a held tick, the object's travel is
// added by the offsets, and what the drives receive never steps beyond a
// joint's speed limit, through the jog's end and the tracking's stop.
TEST_F(ConveyorTrackingMotionTest, AJogRunningWhenQueueTrackingStartsGoesOnWithoutAHold) {
    const UiHeartbeat heartbeat;
    ASSERT_NO_FATAL_FAILURE(bringUpBelt());
    CoordinateQControl* queue = GlobalValue::s_coord_q_control.load();
    ASSERT_NE(queue, nullptr);
    belt_->setDigitalInputs(0);
    const Pose start = e2e::flangePose(*chain_, e2e::commandAtRest(*recorder_, kSettleLimit));
    const QConvTask::Pose base{start[0], start[1], start[2], 0.0, 0.0, kDirectionDeg * v::mbl::deg2rad};
    ASSERT_NO_FATAL_FAILURE(queueAnObjectInItsWindow(*queue, start));
    recorder_.reset();
    MoveRecorder moves;
    ASSERT_TRUE(waitPublishing(moves));
    const std::size_t from = moves.size();

    const JogSpeedFor slow(kSlowJogPercent);
    const std::shared_ptr<MoveJogTask> jog = wristJog();
    ASSERT_NE(jog, nullptr);
    ASSERT_EQ(RobotService::call(jog, Task::WebUI, -1, -1), 0);
    ASSERT_TRUE(waitUntil([&] { return jog->getTaskState() == Task::Running || jog->isEnded(); },
                          std::chrono::seconds(2)));
    sleepFor(std::chrono::milliseconds(200));
    const std::shared_ptr<QConvTask> track = queueTrackTask(base);
    ASSERT_NE(track, nullptr);
    const std::size_t posted = moves.size() - from;
    ASSERT_EQ(RobotService::call(track, Task::WebUI, -1, -1), 0);
    ASSERT_TRUE(waitUntil([&] { return queue->tracker().getTrackState() == CoordinateControl::kTracking; },
                          std::chrono::seconds(5)))
        << describe(drainErrors());
    sleepFor(std::chrono::milliseconds(100));
    EXPECT_FALSE(jog->isEnded()) << describe(drainErrors());
    jog->setTaskStateCommand(TSC_Stop);
    EXPECT_EQ(waitEnd(jog), Task::Finished) << describe(drainErrors());
    sleepFor(std::chrono::milliseconds(100));

    endQueueTrackingAndItsBelt(*queue, track, start);
    sleepFor(std::chrono::milliseconds(200));
    const std::vector<MoveSample> all = moves.since(from);

    // The jog's ticks: from its first set-point off the rest to its last
    // (the tracking's end, after the jog's, folds the offsets into the
    // commands in a tick that shows none).
    std::size_t first = 0, last = 0;
    for (std::size_t i = 1; i < all.size(); ++i) {
        if (all[i].command[5] == all[i - 1].command[5]) continue;
        if (first == 0) first = i;
        if (all[i].offset != Joints{}) last = i;
    }
    ASSERT_GT(last, first + 2);
    ASSERT_LT(posted, last);
    std::size_t held = 0, tracked = 0;
    for (std::size_t i = first + 1; i < last; ++i) {
        if (i > posted && all[i].command[5] == all[i - 1].command[5]) ++held;
        if (all[i].offset != Joints{}) ++tracked;
    }
    EXPECT_EQ(held, 0u) << "the jog's set-points never stand still once the tracking is posted";
    EXPECT_GT(tracked, 0u) << "tracked while the jog ran";
    std::size_t at = 0;
    const double worst = worstDriveStep(all, model(), at);
    EXPECT_LE(worst, kLimitSlack) << "a drive step of " << worst << " times its joint's speed limit at tick " << at;
    const RobotState* state = GlobalValue::s_robot_state.load();
    for (std::size_t j = 0; j < static_cast<std::size_t>(kJoints); ++j)
        EXPECT_EQ(state->offsetPosition[j], 0.0) << "joint " << j << ": offsets folded";
    EXPECT_FALSE(GlobalValue::s_safety_stop1.load()) << describe(drainErrors());
}

TEST_F(ConveyorTrackingMotionTest, QueueConveyorPicksSensedObjectsInTheirOrderAndFollowsEach) {
    const UiHeartbeat heartbeat;
    ASSERT_NO_FATAL_FAILURE(bringUpBelt());
    CoordinateQControl* queue = GlobalValue::s_coord_q_control.load();
    ASSERT_NE(queue, nullptr) << "the queue conveyor controller is published at start-up";
    // Off as the start leaves them; the case switches them off again.
    const std::int32_t foundActive[2] = {queue->config(0).convActive, queue->config(1).convActive};
    ASSERT_TRUE(foundActive[0] != 1 && foundActive[1] != 1);
    ASSERT_TRUE(belt_->hasEncoder());
    belt_->setDigitalInputs(0);

    // Conveyor 0 runs along the 30-degree line from the flange, measured by
    // the board's encoder, objects seen on its input 0.
    const Pose start = e2e::flangePose(*chain_, e2e::commandAtRest(*recorder_, kSettleLimit));
    const double dir[2] = {std::cos(kDirectionDeg * v::mbl::deg2rad), std::sin(kDirectionDeg * v::mbl::deg2rad)};
    const QConvTask::Pose base{start[0], start[1], start[2], 0.0, 0.0, kDirectionDeg * v::mbl::deg2rad};
    const std::shared_ptr<QConvConfigTask> config = queueBeltConfig(start, true);
    ASSERT_NE(config, nullptr);
    config->sync_keep = 0.0;
    config->sync_separation = 0.5 * kQueueObjectGap / 1000.0;
    ASSERT_EQ(submitAndWait(config), Task::Finished);
    // Conveyor 1 counts the same encoder at twice the travel per count, its
    // objects pushed by a program only; its window far downstream.
    auto second_config = std::dynamic_pointer_cast<QConvConfigTask>(taskByName("qConvConfigTask"));
    ASSERT_NE(second_config, nullptr);
    second_config->conv_index = 1;
    second_config->conv_type = 1;
    second_config->conv_active = true;
    second_config->using_encoder = true;
    second_config->encoder_revolution = 2.0 * kTravelPerCount;
    second_config->conv_direction1 = config->conv_direction1;
    second_config->conv_direction2 = config->conv_direction2;
    second_config->digital_input_channel = 255;  // no sensor
    second_config->queue_track_distance = 10.0;
    second_config->start_window_width = kQueueWindowWidth / 1000.0;
    second_config->limit_distance = kQueueLimit / 1000.0;
    ASSERT_EQ(submitAndWait(second_config), Task::Finished);
    // One reader of the arm cycle's ring from here on: the joints the
    // drives receive.
    recorder_.reset();
    drives_ = std::make_unique<DriveRecorder>();
    ASSERT_TRUE(waitPublishing(*drives_));
    // Two objects ride the belt towards the sensor, the second one gap
    // behind the first. The board's sensor sees them at their travel, so
    // their spacing does not depend on when this thread runs.
    const auto beltTravel = [&] { return belt_->beltTravel(); };
    const double firstEdge = beltTravel() + 2.0;
    const v::busdevice::SimIoBoard::BeltObject passing[] = {{firstEdge, kQueueObjectLength},
                                                            {firstEdge + kQueueObjectGap, kQueueObjectLength}};
    ASSERT_TRUE(belt_->placeBeltObjects(kQueueSensorInput, passing, 2));
    belt_->setBelt(kQueueBeltSpeed, kTravelPerCount);

    ASSERT_TRUE(waitUntil([&] { return queue->encoderCount(0) > 0; }, std::chrono::milliseconds(500)));
    const std::int32_t secondPushedAt = queue->encoderCount(0);
    ASSERT_TRUE(queue->enqueueObj(1, secondPushedAt));

    // Both have reached the window: the second one is the window's start
    // plus a few mm past the sensor.
    ASSERT_TRUE(waitUntil([&] { return beltTravel() >= firstEdge + kQueueObjectGap + kQueueWindowStart + 1.0; },
                          std::chrono::seconds(5)));
    const CircleQueue<ConveyorObj>& objects = queue->objQueue(0);
    ASSERT_EQ(objects.size(), 2u) << "each leading edge queued one object";
    const std::uint32_t first = objects.at(0).serial;
    const std::uint32_t second = objects.at(1).serial;
    EXPECT_NE(first, second) << "objects are named apart";
    EXPECT_NEAR(objects.at(0).position - objects.at(1).position, kQueueObjectGap, 0.5)
        << "each at the travel run since its own leading edge";
    EXPECT_EQ(objects.at(1).status, ConveyorObj::kReady);
    queue->popLuaObj(0);

    const QueueConveyorTracker& tracker = queue->tracker();
    // beltSpeed: the belt's speed (mm/s) through the whole pick.
    auto pick = [&](std::uint32_t expected, const char* what, double beltSpeed, auto whileTracking) {
        SCOPED_TRACE(what);
        const std::shared_ptr<QConvTask> track = queueTrackTask(base);
        ASSERT_NE(track, nullptr);
        ASSERT_TRUE(waitUntil(
            [] { return GlobalValue::s_state_robot.load() == kRobotEnabled && GlobalValue::s_state_program.load() == 0; },
            std::chrono::seconds(5)))
            << armStates();
        const Joints before = e2e::commandAtRest(*drives_, kSettleLimit);
        ASSERT_EQ(RobotService::call(track, Task::WebUI, -1, -1), 0);
        ASSERT_TRUE(waitUntil([&] { return queue->tracker().getTrackState() == CoordinateControl::kTracking; },
                              std::chrono::seconds(5)))
            << "tracking after the start ramp" << describe(drainErrors());
        EXPECT_EQ(tracker.getTrackedSerial(), expected) << "the oldest ready object, by its name";
        EXPECT_TRUE(GlobalValue::s_data_robot.queueConveyorTrackingActive);
        whileTracking();

        // Once the ramp and its catch-up are through, the frame has covered
        // the object's run past the window start at the pick plus the belt's
        // travel through the two moving means, which lag N - 1 ticks; the
        // pick's own tick is in both (the object's run and the first speed
        // the means take), so the frame stands N - 2 ticks of belt behind
        // the object; and the flange has moved that far along the belt.
        sleepFor(std::chrono::milliseconds(400));
        double past = 0.0, moved = 0.0;
        const std::int64_t readAt = readBetweenRuns(
            [&] {
                moved = tracker.getTrackedTravel();
                past = tracker.getTrackedPosition() - kQueueWindowStart;
            },
            std::chrono::milliseconds(1000));
        ASSERT_GE(readAt, 0) << "no moment between two arm cycle runs";
        const double lag = past - moved;
        const std::size_t window = static_cast<std::size_t>(kQueueTrackTime * 0.5 / kTick);
        std::printf("queue conveyor: object %u run %.3f mm past the window start, frame moved %.3f mm, lag %.3f mm\n",
                    expected, past, moved, lag);
        // At the full speed a tick is whole encoder counts and the lag is the
        // law's to the rounding. At the crawl the counts come ticks apart:
        // the object's run and the frame's travel each stand on the last
        // count (each off by less than one count, the other way), and the
        // pick's tick falls anywhere between two counts (one tick's travel).
        const double countsPerTick = beltSpeed * kTick / kTravelPerCount;
        const double lagTolerance =
            countsPerTick == std::floor(countsPerTick) ? 0.01 : kTravelPerCount + beltSpeed * kTick;
        EXPECT_NEAR(lag, (static_cast<double>(window) - 2.0) * beltSpeed * kTick, lagTolerance);
        // The drives' joints of the tick the frame was read in: the
        // recorder drains its ring at its own pace, and its newest sample
        // can be many ticks behind the live frame on a loaded machine.
        const DriveSample read = driveSampleAt(*drives_, readAt);
        const Pose now = e2e::flangePose(*chain_, read.command);
        const Pose was = e2e::flangePose(*chain_, before);
        const double alongBelt = 1000.0 * ((now[0] - was[0]) * dir[0] + (now[1] - was[1]) * dir[1]);
        const double across = 1000.0 * (-(now[0] - was[0]) * dir[1] + (now[1] - was[1]) * dir[0]);
        EXPECT_NEAR(alongBelt, moved, 0.5) << "the flange moves with the frame";
        EXPECT_NEAR(across, 0.0, 0.1);
        EXPECT_NEAR(1000.0 * (now[2] - was[2]), 0.0, 0.1);

        // A stop ramps down, finishes the object and ends the task; the
        // finished head leaves the queue and raises the pop flag.
        const std::shared_ptr<SomeOneStopTask> stop = stopOf<QConvTask>();
        EXPECT_EQ(submitAndWait(stop), Task::Finished);
        EXPECT_EQ(waitEnd(track), Task::Finished) << describe(drainErrors());
        EXPECT_FALSE(GlobalValue::s_data_robot.queueConveyorTrackingActive);
        EXPECT_TRUE(waitUntil([&] { return queue->checkPopObj(0); }, std::chrono::seconds(1)))
            << "the finished object is popped";
        queue->popLuaObj(0);
        const RobotState* state = GlobalValue::s_robot_state.load();
        for (std::size_t j = 0; j < static_cast<std::size_t>(kJoints); ++j)
            EXPECT_EQ(state->offsetPosition[j], 0.0) << "joint " << j << ": offsets folded";
    };
    const auto nothing = [] {};
    pick(first, "the first object", kQueueBeltSpeed, nothing);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects.at(0).serial, second) << "the one behind it waits at the head";
    pick(second, "the second object", kQueueBeltSpeed, nothing);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(objects.empty());

    // A sensed object not yet in its window, then one a program pushes
    // with an older count, already inside it: tracking takes the pushed
    // one, behind the sensed one in the queue, and keeps to it when the
    // sensed one ahead of it is dropped and the queue closes up.
    // The belt crawls from here to the end of this pick, so that however
    // late this thread runs the sensed object is still short of its window
    // when the queue is read and when tracking chooses its object.
    belt_->setBelt(kQueueCrawlSpeed, kTravelPerCount);
    const double sensedEdge = beltTravel() + 0.2;
    const v::busdevice::SimIoBoard::BeltObject sensedObject[] = {{sensedEdge, kQueueObjectLength}};
    ASSERT_TRUE(belt_->placeBeltObjects(kQueueSensorInput, sensedObject, 1));
    ASSERT_TRUE(waitUntil([&] { return beltTravel() >= sensedEdge + kQueueObjectLength; }, std::chrono::seconds(10)));
    const std::int32_t now = queue->encoderCount(0);
    ASSERT_TRUE(queue->enqueueObj(0, now - static_cast<std::int32_t>((kQueueWindowStart + 4.0) / kTravelPerCount)));
    ASSERT_TRUE(waitUntil([&] { return objects.size() == 2u; }, std::chrono::milliseconds(200)));
    const std::uint32_t sensed = objects.at(0).serial;
    const std::uint32_t pushed = objects.at(1).serial;
    EXPECT_EQ(objects.at(0).status, ConveyorObj::kQueued);
    EXPECT_EQ(objects.at(1).status, ConveyorObj::kReady);
    pick(pushed, "the pushed object behind a sensed one", kQueueCrawlSpeed, [&] {
        auto drop = std::dynamic_pointer_cast<QConvDropObjTask>(taskByName("qConvDropObjTask"));
        ASSERT_NE(drop, nullptr);
        drop->conv_index = 0;
        drop->obj_index = 0;
        ASSERT_EQ(submitAndWait(drop), Task::Finished);
        ASSERT_TRUE(waitUntil([&] { return objects.size() == 1u; }, std::chrono::milliseconds(200)))
            << "the dropped object leaves the queue";
        EXPECT_TRUE(queue->checkPopObj(0)) << "its leaving is flagged";
        queue->popLuaObj(0);
        EXPECT_EQ(objects.at(0).serial, pushed);
        EXPECT_NE(objects.at(0).serial, sensed);
        EXPECT_EQ(tracker.getTrackedSerial(), pushed) << "tracking keeps to its object, now at the head";
        EXPECT_EQ(objects.at(0).status, ConveyorObj::kTracked);
    });
    EXPECT_TRUE(objects.empty());

    // Conveyor 1 has followed the same encoder in its own counts all along:
    // its object has run the counts since its push at its own scale.
    belt_->setBelt(0.0, kTravelPerCount);
    sleepFor(std::chrono::milliseconds(40));
    const CircleQueue<ConveyorObj>& secondObjects = queue->objQueue(1);
    ASSERT_EQ(secondObjects.size(), 1u);
    EXPECT_EQ(queue->encoderCount(1), queue->encoderCount(0));
    const double secondRun = static_cast<double>(queue->encoderCount(0) - secondPushedAt) * 2.0 * kTravelPerCount;
    EXPECT_GT(secondRun, 100.0);
    EXPECT_NEAR(secondObjects.at(0).position, secondRun, 1e-6);
    EXPECT_FALSE(GlobalValue::s_safety_stop1.load());
    EXPECT_TRUE(drainErrors().empty()) << describe(drainErrors());

    // A later case finds both conveyors as this one did: switched off,
    // their queues emptied.
    for (std::int32_t index : {0, 1}) {
        auto off = std::dynamic_pointer_cast<QConvConfigTask>(taskByName("qConvConfigTask"));
        ASSERT_NE(off, nullptr);
        off->conv_index = index;
        off->conv_type = 1;
        off->conv_active = false;
        off->using_encoder = true;
        off->encoder_revolution = kTravelPerCount;
        off->conv_direction1 = config->conv_direction1;
        off->conv_direction2 = config->conv_direction2;
        off->digital_input_channel = 255;
        ASSERT_EQ(submitAndWait(off), Task::Finished);
    }
    EXPECT_TRUE(waitUntil(
        [&] {
            return queue->config(0).convActive == foundActive[0] && queue->config(1).convActive == foundActive[1] &&
                   queue->objQueue(0).empty() && queue->objQueue(1).empty();
        },
        std::chrono::seconds(1)))
        << "the conveyors as found";
}

// A program tracking a fixed straight belt from `base` (m, its x along the
// travel at yaw `yaw`, rad) at `speed` (the Lua text of m/s), `extra` keys
// added, then waiting; written into the home as program/<name>.lua.
bool writeBeltProgram(const std::string& home, const char* name, const Pose& base, double yaw, const char* speed,
                      const char* extra = "") {
    char program[1024];
    std::snprintf(program, sizeof program,
                  "conveyor_track({conv_base={%.9g,%.9g,%.9g,0,0,%.9g}, conv_type=1,"
                  " conv_direction1={0,0,0,0,0,0}, using_encoder=false, conv_direction2={0.1,0,0,0,0,0},"
                  " conv_speed=%s, encoder_revolution=0.001, track_distance=%.9g, limit_distance=10,"
                  " digital_input_channel=-1, wait_delay_time=0, wait_delay_distance=0%s})\n"
                  "while true do sleep_ms(20) end\n",
                  base[0], base[1], base[2], yaw, speed, kTrackDistance, extra);
    return brix::test::writeText(home + "/project/project_1/program/" + name + ".lua", program);
}

// Numbers a page's program hands the tracker that would run its frame away
// are refused with their reason before anything moves, and the page is
// served on.
TEST_F(ConveyorTrackingMotionTest, APagesBeltNumbersThatRunAwayAreRefusedWithTheirReason) {
    const UiHeartbeat heartbeat;
    ASSERT_NO_FATAL_FAILURE(bringUpBelt());
    const int webPort = systemSettingInteger(run_.home().path(), "web", "port");
    ASSERT_GT(webPort, 0);
    const struct Case {
        const char* name;
        const char* speed;
        const char* extra;
        const char* reason;
    } cases[] = {
        {"a belt at 1e308 m/s", "1e308", "", "Conveyor speed is not a number the arm can follow"},
        {"a belt at 0/0", "0/0", "", "Conveyor speed is not a number the arm can follow"},
        {"an encoder calibration count past the counter", "0.05",
         ", using_encoder=true, encoder_record1=0, encoder_record2=1e308", "Parameter mismatch"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Joints before = e2e::commandAtRest(*recorder_, kSettleLimit);
        ASSERT_TRUE(writeBeltProgram(run_.home().path(), "belt_runs_away", e2e::flangePose(*chain_, before), 0.0,
                                     c.speed, c.extra));
        drainErrors();
        std::vector<RCError> records;
        ASSERT_NO_FATAL_FAILURE(runRefusedProgram(webPort, "belt_runs_away", records));
        EXPECT_NE(describe(records).find(c.reason), std::string::npos) << describe(records);
        EXPECT_FALSE(GlobalValue::s_data_robot.conveyorTrackingActive);
        EXPECT_FALSE(GlobalValue::s_safety_stop1.load());
        ASSERT_NO_FATAL_FAILURE(expectUnmovedAndServed(before, webPort));
    }
    drainErrors();
}

// A page's program starting queue tracking from a frame that is no finite
// pose (1e308 m is past any millimetre) is refused with its reason before
// anything moves: nothing is armed, the program ends and the page is
// served on.
TEST_F(ConveyorTrackingMotionTest, APagesQueueTrackingFromAFrameThatRunsAwayIsRefusedWithItsReason) {
    const UiHeartbeat heartbeat;
    ASSERT_NO_FATAL_FAILURE(bringUpBelt());
    const int webPort = systemSettingInteger(run_.home().path(), "web", "port");
    ASSERT_GT(webPort, 0);
    CoordinateQControl* queue = GlobalValue::s_coord_q_control.load();
    ASSERT_NE(queue, nullptr);
    const Joints before = e2e::commandAtRest(*recorder_, kSettleLimit);
    ASSERT_TRUE(configureQueueBelt(e2e::flangePose(*chain_, before), true));
    ASSERT_TRUE(brix::test::writeText(run_.home().path() + "/project/project_1/program/queue_runs_away.lua",
                                      "q_conveyor_track({conv_index=0, conv_base={1e308,0,0,0,0,0},"
                                      " track_time=0.2, mode=0})\n"
                                      "while true do sleep_ms(20) end\n"));
    drainErrors();
    std::vector<RCError> records;
    ASSERT_NO_FATAL_FAILURE(runRefusedProgram(webPort, "queue_runs_away", records));
    EXPECT_NE(describe(records).find("Conveyor frame or point is not a finite pose"), std::string::npos)
        << describe(records);
    EXPECT_FALSE(GlobalValue::s_data_robot.queueConveyorTrackingActive);
    EXPECT_TRUE(queue->checkWaitCondition()) << "nothing armed";
    EXPECT_FALSE(GlobalValue::s_safety_stop1.load());
    ASSERT_NO_FATAL_FAILURE(expectUnmovedAndServed(before, webPort));
    EXPECT_TRUE(configureQueueBelt(e2e::flangePose(*chain_, before), false));
    drainErrors();
}

// A page's program starting queue tracking on a circle conveyor whose
// points define no circle (kept by its configuration) is refused with its
// reason, and leaves the tracking that had ended before it ended: nothing
// armed, the move tasks' wait let go, the arm unmoved and the page served
// on. The next start on the belt picks and follows its object as the first
// did.
TEST_F(ConveyorTrackingMotionTest, APagesQueueStartOnAConveyorWithoutACircleIsRefusedWithItsReason) {
    const UiHeartbeat heartbeat;
    ASSERT_NO_FATAL_FAILURE(bringUpBelt());
    const int webPort = systemSettingInteger(run_.home().path(), "web", "port");
    ASSERT_GT(webPort, 0);
    CoordinateQControl* queue = GlobalValue::s_coord_q_control.load();
    ASSERT_NE(queue, nullptr);
    belt_->setDigitalInputs(0);
    const Joints before = e2e::commandAtRest(*recorder_, kSettleLimit);
    const Pose start = e2e::flangePose(*chain_, before);
    const double yaw = kDirectionDeg * v::mbl::deg2rad;
    const QConvTask::Pose base{start[0], start[1], start[2], 0.0, 0.0, yaw};
    // One object tracked from the window and the tracking ended.
    const auto trackAnObject = [&](const char* which) {
        SCOPED_TRACE(which);
        ASSERT_NO_FATAL_FAILURE(queueAnObjectInItsWindow(*queue, start));
        const std::uint32_t serial = queue->objQueue(0).at(0).serial;
        const std::shared_ptr<QConvTask> track = queueTrackTask(base);
        ASSERT_NE(track, nullptr);
        ASSERT_EQ(RobotService::call(track, Task::WebUI, -1, -1), 0);
        ASSERT_TRUE(waitUntil([&] { return queue->tracker().getTrackState() == CoordinateControl::kTracking; },
                              std::chrono::seconds(5)))
            << describe(drainErrors());
        EXPECT_EQ(queue->tracker().initRefusal(), "");
        EXPECT_EQ(queue->tracker().getTrackedSerial(), serial) << "its own object";
        EXPECT_EQ(queue->tracker().configParam().convType, CoordinateControl::kLine) << "the belt's block";
        ASSERT_TRUE(waitUntil([&] { return queue->tracker().getTrackedTravel() > 1.0; }, std::chrono::seconds(5)))
            << "followed along the belt, mm";
        endQueueTrackingAndItsBelt(*queue, track, start);
        EXPECT_FALSE(GlobalValue::s_safety_stop1.load()) << describe(drainErrors());
    };
    ASSERT_NO_FATAL_FAILURE(trackAnObject("the first start"));
    ASSERT_EQ(queue->tracker().getTrackState(), CoordinateControl::kEnded);
    ASSERT_TRUE(queue->checkWaitCondition());
    const Joints ended = e2e::commandAtRest(*recorder_, kSettleLimit);  // the tracking's travel folded in

    // Conveyor 1: three points on one line along the belt.
    const std::shared_ptr<QConvConfigTask> line = queueBeltConfig(start, true);
    ASSERT_NE(line, nullptr);
    line->conv_index = 1;
    line->conv_type = 2;
    line->conv_direction3 = line->conv_direction2;
    for (std::size_t k = 0; k < 2; ++k)
        line->conv_direction3[k] += line->conv_direction2[k] - line->conv_direction1[k];
    ASSERT_EQ(submitAndWait(line), Task::Finished) << describe(drainErrors());
    drainErrors();  // the configuration's own record of its points

    char program[256];
    std::snprintf(program, sizeof program,
                  "q_conveyor_track({conv_index=1, conv_base={%.9g,%.9g,%.9g,0,0,%.9g}, track_time=0.2, mode=0})\n"
                  "while true do sleep_ms(20) end\n",
                  start[0], start[1], start[2], yaw);
    ASSERT_TRUE(brix::test::writeText(run_.home().path() + "/project/project_1/program/queue_no_circle.lua",
                                      program));
    std::vector<RCError> records;
    ASSERT_NO_FATAL_FAILURE(runRefusedProgram(webPort, "queue_no_circle", records));
    EXPECT_NE(describe(records).find("Circle conveyor calculation error"), std::string::npos) << describe(records);
    EXPECT_EQ(queue->tracker().initRefusal(), "Conveyor task error: Circle conveyor calculation error");
    EXPECT_FALSE(GlobalValue::s_data_robot.queueConveyorTrackingActive);
    EXPECT_EQ(queue->getTrackIndex(), 0) << "the belt's tracking is the last one armed";
    EXPECT_EQ(queue->tracker().getTrackState(), CoordinateControl::kEnded) << "the ended tracking stays ended";
    EXPECT_TRUE(queue->checkWaitCondition()) << "the move tasks' wait let go";
    EXPECT_EQ(queue->tracker().configParam().convType, CoordinateControl::kLine) << "the last taken block";
    EXPECT_FALSE(GlobalValue::s_safety_stop1.load());
    ASSERT_NO_FATAL_FAILURE(expectUnmovedAndServed(ended, webPort));

    ASSERT_NO_FATAL_FAILURE(trackAnObject("the start after the refusal"));
    const std::shared_ptr<QConvConfigTask> off = queueBeltConfig(start, false);
    ASSERT_NE(off, nullptr);
    off->conv_index = 1;
    EXPECT_EQ(submitAndWait(off), Task::Finished);
    drainErrors();
}

TEST_F(ConveyorTrackingMotionTest, ABeltTowardsTheBaseAxisEndsTrackingWithinTheJointLimits) {
    const UiHeartbeat heartbeat;
    ASSERT_NO_FATAL_FAILURE(bringUpBelt());
    const int webPort = systemSettingInteger(run_.home().path(), "web", "port");
    ASSERT_GT(webPort, 0);
    const RobotModel& m = model();
    // The fastest fixed belt the tracker takes: the tool speed the planner
    // keeps, just under it.
    const double toolSpeed = std::max(m.tcpSpeedLimit - m.tcpSpeedTolerance, m.tcpSpeedTolerance);  // m/s
    ASSERT_GT(toolSpeed, 0.0);
    const double beltSpeed = 0.99 * toolSpeed;
    e2e::JointLimits limits;
    for (std::size_t j = 0; j < static_cast<std::size_t>(kJoints); ++j) {
        limits.velo[j] = std::max(m.jointSpeedTolerance[j], m.jointSpeedLimit[j] - m.jointSpeedTolerance[j]);
        limits.acc[j] = m.jointAccLimit[j];
        limits.jerk[j] = 1.0;  // not checked
        ASSERT_GT(limits.velo[j], 0.0);
        ASSERT_GT(limits.acc[j], 0.0);
    }

    // The belt's frame at the flange, its x pointing at the base's axis.
    const Pose start = e2e::flangePose(*chain_, e2e::commandAtRest(*recorder_, kSettleLimit));
    const double towardsAxis = std::atan2(-start[1], -start[0]);
    char speed[32];
    std::snprintf(speed, sizeof speed, "%.9g", beltSpeed);
    ASSERT_TRUE(writeBeltProgram(run_.home().path(), "belt_to_axis", start, towardsAxis, speed));
    recorder_.reset();
    drives_ = std::make_unique<DriveRecorder>();
    ASSERT_TRUE(waitPublishing(*drives_));
    const std::size_t from = drives_->size();

    std::vector<RCError> records;
    ASSERT_NO_FATAL_FAILURE(runBeltProgramToItsEnd(webPort, "belt_to_axis", records));
    bool limitRecord = false;
    for (const RCError& r : records)
        limitRecord = limitRecord || std::string(r.detail).rfind("Conveyor tracking needs joint ", 0) == 0;
    EXPECT_TRUE(limitRecord) << "tracking ends with the joint's limit: " << describe(records);

    // The drives' set-points, the belt's offsets included, through the end
    // and the stop ramp to rest.
    std::vector<e2e::Sample> samples;
    for (const DriveSample& d : drives_->since(from)) {
        e2e::Sample s;
        s.stampNs = d.stampNs;
        s.command = d.command;
        samples.push_back(s);
    }
    ASSERT_GT(samples.size(), 50u);
    const e2e::JointWorst worst = e2e::jointExtremes(samples, limits, e2e::GapStep::Skipped);
    std::printf("conveyor tracking towards the base axis at %.3f m/s: joint speed up to %.3f of its limit, "
                "acceleration up to %.3f of its limit over %zu ticks\n",
                beltSpeed, worst.v, worst.a, samples.size());
    EXPECT_LE(worst.v, e2e::kLimitSlack) << "joint speed / its limit less its tolerance";
    EXPECT_LE(worst.a, e2e::kLimitSlack) << "joint acceleration / its limit";

    const rapidjson::Document after =
        peerReport(runPeerAtWallPace("conveyor_limits_client.py", "after " + std::to_string(webPort)));
    ASSERT_TRUE(after.IsObject() && after.HasMember("ordinary") && !after["ordinary"].HasMember("timeout"));
    EXPECT_TRUE(after["ordinary"]["res"]["success"].GetBool()) << "the page is served on";
    EXPECT_TRUE(waitUntil([] { return GlobalValue::s_state_program.load() == ProgramValues::kProgramStopped; },
                          std::chrono::seconds(5)));
    drainErrors();
}

// A belt along the tangent of joint 1's turn at the flange turns joint 1
// towards a bound narrowed to kAhead either side of where it stands: the
// range ends tracking with the joint-limit record, and every set-point the
// drives get, through the end and the stop's ramp to rest, lies inside the
// range. The page is served on.
TEST_F(ConveyorTrackingMotionTest, ABeltTurningAJointToItsBoundEndsTrackingWithEverySetPointInside) {
    const UiHeartbeat heartbeat;
    ASSERT_NO_FATAL_FAILURE(bringUpBelt());
    const int webPort = systemSettingInteger(run_.home().path(), "web", "port");
    ASSERT_GT(webPort, 0);
    constexpr double kAhead = 0.05;  // rad either side of joint 1
    constexpr double kBelt = 0.1;    // m/s, far below the tool's speed
    const Joints q = e2e::commandAtRest(*recorder_, kSettleLimit);
    const double low = q[0] - kAhead, high = q[0] + kAhead;
    const NarrowedJoint narrowed(model(), 0, low, high);

    const Pose start = e2e::flangePose(*chain_, q);
    const double along = std::atan2(start[1], start[0]) + 0.5 * v::mbl::PI;  // the turn's tangent
    char speed[32];
    std::snprintf(speed, sizeof speed, "%.9g", kBelt);
    ASSERT_TRUE(writeBeltProgram(run_.home().path(), "belt_to_bound", start, along, speed));
    recorder_.reset();
    drives_ = std::make_unique<DriveRecorder>();
    ASSERT_TRUE(waitPublishing(*drives_));
    const std::size_t from = drives_->size();
    drainErrors();

    std::vector<RCError> records;
    ASSERT_NO_FATAL_FAILURE(runBeltProgramToItsEnd(webPort, "belt_to_bound", records));
    constexpr std::uint32_t kJointLimitCode = (JointRange::kCategory << 16) | JointRange::kNumber;
    bool limitRecord = false;
    for (const RCError& r : records)
        limitRecord = limitRecord || ((r.code & 0xFFFFFFu) == kJointLimitCode &&
                                      std::string(r.detail).find("joint 1:") != std::string::npos);
    EXPECT_TRUE(limitRecord) << "joint 1's range ends tracking: " << describe(records);

    double closest = kAhead;  // rad, joint 1's least way to a bound
    double moved = 0.0;       // rad, joint 1's largest turn from the start
    std::size_t count = 0;
    for (const DriveSample& d : drives_->since(from)) {
        ++count;
        const double j1 = d.command[0];
        EXPECT_GE(j1, low) << "sample " << count;
        EXPECT_LE(j1, high) << "sample " << count;
        closest = std::min(closest, std::min(j1 - low, high - j1));
        moved = std::max(moved, std::fabs(j1 - q[0]));
    }
    ASSERT_GT(count, 50u);
    std::printf("conveyor tracking turning joint 1 to a bound %.3f rad away at %.3f m/s: it came within %.6f rad "
                "of the bound over %zu ticks\n",
                kAhead, kBelt, closest, count);
    EXPECT_GT(moved, 0.5 * kAhead) << "joint 1 was turned towards its bound";

    const rapidjson::Document after =
        peerReport(runPeerAtWallPace("conveyor_limits_client.py", "after " + std::to_string(webPort)));
    ASSERT_TRUE(after.IsObject() && after.HasMember("ordinary") && !after["ordinary"].HasMember("timeout"));
    EXPECT_TRUE(after["ordinary"]["res"]["success"].GetBool()) << "the page is served on";
    EXPECT_TRUE(waitUntil([] { return GlobalValue::s_state_program.load() == ProgramValues::kProgramStopped; },
                          std::chrono::seconds(5)));
    drainErrors();
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
