// Seam tracking around a move of the simulated arm, end to end, in this
// process: the settings and the switch reach the controller through
// RobotService, the seam points go into the shared sample ring as the
// script and RPC producers put them there.
//
// Points the sensor sends while the arm stands wait in the ring; while the
// tracked move runs the arm cycle hands them to the seam tracker, converted
// to mm, with their stamps, and it takes each in turn as the tool point
// passes it. Without correction gains the arm ends on its target;
// switching tracking off ends the switch task and the tracker keeps the
// point it followed.
//
// A welding current above the reference lifts the torch: arc tracking of a
// straight move without weaving judges the current every 120 ms and moves
// the arm away from the work until the correction's limit. On a weaving
// move the currents at the weave's two turning points, compared once a
// weave period, move it across the seam.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "EndToEndSupport.h"
#include "SharedArmTest.h"
#include "control/motion/MoveControlNew.h"
#include "control/motion/PathTrackControl.h"
#include "control/task/seam/SeamTrackTasks.h"
#include "rtt/Clock.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using namespace e2e;

constexpr auto kTaskLimit = std::chrono::seconds(30);
constexpr auto kSettleLimit = std::chrono::seconds(2);
constexpr double kTargetTolerance = 1e-6;  // m

// One controller for the suite: each case sets the tracking it runs with,
// switches it off again and drains the samples it queued, and starts by
// bringing the arm to its pose.
class SeamTrackMotionTest : public SharedArmTest<SeamTrackMotionTest> {
public:
    static constexpr const char* kHome = "brix-seam-track-motion";

protected:
    SeamTrackMotionTest() : SharedArmTest(kTaskLimit, kSettleLimit) {}

    // Arc tracking of the height from the move's start (as
    // set_arc_system_params leaves it: no start time, no queued periods,
    // no lag allowance) against 190 A, limited to 3 mm at 20 mm/s; or the
    // replay of what it recorded.
    void setArcTracking(int trackType) {
        v::tpl::PathTrackParam p;
        p.trackType = trackType;
        p.verticalOn = true;
        p.refCurrent = 190.0;
        p.compKp[1] = 100.0;
        p.compKd[1] = 20.0;
        p.compSpeedLimit[1] = 0.02;  // m/s
        p.offsetLimit[1] = 0.003;    // m
        submitArcTracking(p);
    }

    // Arc tracking across the seam and of the height from the move's start
    // against 200 A, the system's band (2 A), divisor (12 A) and gains
    // (0.5 mm). The lateral controller (50 rad/s, critically damped, 50
    // mm/s) settles a 1 mm step within 0.2 s, well inside a weave period;
    // its 10 mm limit is never reached.
    void setWeaveArcTracking() {
        v::tpl::PathTrackParam p;
        p.trackType = v::tpl::TRACK_ARC;
        p.lateralOn = true;
        p.verticalOn = true;
        p.refCurrent = 200.0;
        p.compKp[0] = 2500.0;
        p.compKd[0] = 100.0;
        p.compSpeedLimit[0] = 0.05;  // m/s
        p.offsetLimit[0] = 0.01;     // m
        p.compKp[1] = 100.0;
        p.compKd[1] = 20.0;
        p.compSpeedLimit[1] = 0.02;
        p.offsetLimit[1] = 0.003;
        submitArcTracking(p);
    }

    void submitArcTracking(const v::tpl::PathTrackParam& track) {
        {
            std::lock_guard<std::mutex> lock(GlobalValue::s_arc_system_params_mutex);
            ArcSystemParams& a = GlobalValue::s_arc_system_params;
            a = ArcSystemParams();
            a.queue_coeff_K = 0.0;
            a.lag_time = 0.0;
            a.track_start_time = 0.0;
        }
        auto params = std::make_shared<SetArcTrackParametersTask>();
        params->track_param = track;
        ASSERT_EQ(submitAndWait(params), Task::Finished);
    }

    // As the script's creator does: the flag, then the switch, which stays
    // active while the flag is set.
    std::shared_ptr<Task> switchArcTrackingOn() {
        GlobalValue::s_path_track = true;
        std::shared_ptr<Task> enable = taskByName("enableArcTrack");
        EXPECT_TRUE(enable);
        if (!enable) return enable;
        const int accepted = RobotService::call(enable, Task::WebUI, -1, -1);
        EXPECT_NE(accepted, Task::Illegal);
        EXPECT_NE(accepted, Task::ParameterMismatch);
        MoveControlNew* controller = GlobalValue::s_move_control.load();
        EXPECT_TRUE(waitUntil([&] { return controller->getPathTrackStatus(); }, std::chrono::seconds(5)));
        return enable;
    }

    int movel(const Pose& target) { return submitByName("movel", movelRequest(target)); }
};

TEST_F(SeamTrackMotionTest, SeamPointsReachTheTrackerOnlyWhileATrackedMoveRuns) {
    const UiHeartbeat heartbeat;
    const Joints q1{10 * v::mbl::deg2rad, -80 * v::mbl::deg2rad, 70 * v::mbl::deg2rad, -60 * v::mbl::deg2rad, -90 * v::mbl::deg2rad, 20 * v::mbl::deg2rad};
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
    EXPECT_EQ(movel(target), Task::Finished) << describe(drainErrors());
    const Pose reached = flangePose(commandAtRest());
    for (std::size_t c = 0; c < 3; ++c) EXPECT_NEAR(reached[c], target[c], kTargetTolerance) << c;
    EXPECT_EQ(GlobalValue::s_path_search_data.size(), 0);
    // The arm stands again: the tracker's lists are its own to read now.
    // The tool point passed every seam point (1 to 40 mm along a 60 mm
    // move), so each was taken in turn and the last one stays followed.
    EXPECT_EQ(tracker->laserPointCount(), 0u);
    const v::mbl::Vector6 followed = tracker->followedPoint();
    EXPECT_NEAR(followed[0], start[0] + 0.04, 1e-9);
    EXPECT_NEAR(followed[1], start[1] + 0.002, 1e-9);
    EXPECT_NEAR(followed[2], start[2] - 0.001, 1e-9);
    EXPECT_NEAR(tracker->latestSample().values[0], (start[0] + 0.04) * 1000.0, 1e-9);
    EXPECT_NEAR(tracker->latestSample().values[1], (start[1] + 0.002) * 1000.0, 1e-9);
    EXPECT_NEAR(tracker->latestSample().values[2], (start[2] - 0.001) * 1000.0, 1e-9);
    EXPECT_EQ(tracker->latestSample().stamp, 1000.0 + 4.0 * kPoints);

    EXPECT_EQ(submitByName("disableLaserTrack"), Task::Finished);
    EXPECT_EQ(waitEnd(enable), Task::Finished);
    EXPECT_FALSE(GlobalValue::s_path_track.load());
    EXPECT_FALSE(controller->getPathTrackStatus());
    for (int c = 0; c < 3; ++c) EXPECT_EQ(tracker->followedPoint()[c], followed[c]) << "a reset keeps the point " << c;
}

// The welding current as write_arc_current_data queues it (the current x
// 0.001 in all six values, stamped in whole ms of the process's clock), one
// sample every 4 ms of that clock, as a 250 Hz sensor sends it. The whole
// train is queued at once with its own stamps: the arm cycle takes one
// record a tick while the tracked move runs, so the tracker sees the same
// samples at the same ticks however busy the machine is. (A feeding thread
// lags the simulated clock on a busy machine: paced by wall time it thins
// the samples out; paced by the simulated clock it catches up in bursts.)
// What the move leaves queued is dropped when the sensor stops.
class SeamTrackCurrentFeed {
public:
    // 4 s of samples: more than the 2 s move and its start take.
    static constexpr int kSeamFeedSamples = 1000;
    static constexpr double kSeamFeedPeriodMs = 4.0;
    // The current (A) at a time (ms) after the train's anchor.
    using Current = std::function<double(double sinceAnchorMs)>;

    // A steady current from now on.
    explicit SeamTrackCurrentFeed(double amperes)
        : SeamTrackCurrentFeed(static_cast<double>(RTT::os::Clock::now() / RTT::os::kNanosPerMilli),
                               [amperes](double) { return amperes; }) {}
    // The current of `current`, the first sample 4 ms after `anchorMs`.
    SeamTrackCurrentFeed(double anchorMs, const Current& current) {
        for (int k = 1; k <= kSeamFeedSamples; ++k) {
            const double since = kSeamFeedPeriodMs * k;
            std::array<double, kLaserSampleValues + 1> record{};
            std::fill(record.begin(), record.begin() + kLaserSampleValues, current(since) * 0.001);
            record[kLaserSampleValues] = anchorMs + since;
            queued_ += GlobalValue::s_path_search_data.enqueue(std::move(record)) ? 1 : 0;
        }
    }
    ~SeamTrackCurrentFeed() { drainLaserSamples(); }

    int queued() const { return queued_; }

private:
    int queued_ = 0;
};

// The unit vector of the tool's negated z axis (the flange's, tool frame
// zero) less its part along the base x axis: the path's vertical for a move
// along x. R = Rz(rz) Ry(ry) Rx(rx).
std::array<double, 3> seamTrackUpAcrossX(const Pose& flange) {
    const double rx = flange[3], ry = flange[4], rz = flange[5];
    const double up[3] = {-(std::cos(rz) * std::sin(ry) * std::cos(rx) + std::sin(rz) * std::sin(rx)),
                          -(std::sin(rz) * std::sin(ry) * std::cos(rx) - std::cos(rz) * std::sin(rx)),
                          -(std::cos(ry) * std::cos(rx))};
    const double n = std::hypot(up[1], up[2]);
    return {0.0, up[1] / n, up[2] / n};
}

// 226 A against 190 A: each judged period asks (226 - 190) / 12 x 0.5 =
// 1.5 mm more height, from the third 120 ms period on, so the vertical
// target reaches its 3 mm limit within half a second of the start and the
// 20 mm/s correction follows it; the arm ends 3 mm above its target, not
// beside it nor along the path.
TEST_F(SeamTrackMotionTest, ArcTrackingLiftsTheTorchByTheCurrentsCorrection) {
    const UiHeartbeat heartbeat;
    const Joints q1{10 * v::mbl::deg2rad, -80 * v::mbl::deg2rad, 70 * v::mbl::deg2rad, -60 * v::mbl::deg2rad, -90 * v::mbl::deg2rad, 20 * v::mbl::deg2rad};
    ASSERT_TRUE(bringUp(q1)) << describe(drainErrors());
    setArcTracking(v::tpl::TRACK_ARC);
    const std::shared_ptr<Task> enable = switchArcTrackingOn();
    ASSERT_TRUE(enable);

    const Pose start = flangePose(commandAtRest());
    drainLaserSamples();
    Pose target = start;
    target[0] += 0.1;  // 100 mm
    {
        const SeamTrackCurrentFeed feed(226.0);
        ASSERT_EQ(feed.queued(), SeamTrackCurrentFeed::kSeamFeedSamples);
        EXPECT_EQ(movel(target), Task::Finished) << describe(drainErrors());
    }
    commandAtRest();
    const e2e::Sample atRest = recorder_->last();
    const Pose planned = flangePose(atRest.command);
    const Pose reached = flangePose(atRest.actual);
    for (std::size_t c = 0; c < 3; ++c) EXPECT_NEAR(planned[c], target[c], 1e-6) << "the plan is untouched " << c;
    const std::array<double, 3> up = seamTrackUpAcrossX(start);
    for (std::size_t c = 0; c < 3; ++c)
        EXPECT_NEAR((reached[c] - planned[c]) * 1000.0, 3.0 * up[c], 0.05) << "mm, axis " << c;

    EXPECT_EQ(submitByName("disableArcTrack"), Task::Finished);
    EXPECT_EQ(waitEnd(enable), Task::Finished);
    // Switched off, the correction is folded into the commands: the arm
    // stays where the tracking left it.
    const Pose folded = flangePose(commandAtRest());
    for (std::size_t c = 0; c < 3; ++c) EXPECT_NEAR(folded[c], reached[c], 0.05e-3) << c;
}

// One published tick: its stamp, the planned joints and the offsets the seam
// tracker adds to them. Their sum is what the drives are sent, free of the
// drives' lag.
struct OffsetSample {
    std::int64_t stampNs = 0;
    Joints command{};
    Joints offset{};
};

OffsetSample offsetSample(const RobotState& cell) {
    OffsetSample s = {};
    s.stampNs = cell.cycleTime[0] * 1000000000LL + cell.cycleTime[1];
    for (std::size_t j = 0; j < static_cast<std::size_t>(kJoints); ++j) {
        s.command[j] = cell.commandPosition[j];
        s.offset[j] = cell.offsetPosition[j];
    }
    return s;
}

class OffsetRecorder : public StateRecorder<OffsetSample> {
public:
    OffsetRecorder() : StateRecorder<OffsetSample>(offsetSample) {}
};

// The levels a series holds for at least `ticks` ticks (within 5 um), in
// their order, each level once.
std::vector<double> heldLevels(const std::vector<double>& series, std::size_t ticks) {
    std::vector<double> levels;
    std::size_t from = 0;
    while (from < series.size()) {
        std::size_t to = from + 1;
        double low = series[from], high = series[from];
        while (to < series.size() && std::max(high, series[to]) - std::min(low, series[to]) < 0.005) {
            low = std::min(low, series[to]);
            high = std::max(high, series[to]);
            ++to;
        }
        const double level = 0.5 * (low + high);
        if (to - from >= ticks && (levels.empty() || std::fabs(levels.back() - level) > 0.005)) levels.push_back(level);
        from = to;
    }
    return levels;
}

// A sine weave of 1 mm at 2.5 Hz without dwells: 400 ms periods, counted
// from the move's start (no lag allowance). The welding current follows the
// weave from the move's first tick (the tracker's period clock starts a few
// ticks earlier; what follows holds for any offset up to 60 ms): 230 A
// around each period's first turning point (60 to 140 ms into it), 206 A
// around the second (240 to 360 ms) and the reference, 200 A, between them.
// Through the five-sample mean the first turning point's 230 A is the
// period's peak and 200 ms later the second's 206 A holds, so D = 230 - 206
// = 24 A, beyond the 2 A band: each judged period moves the lateral target
// -24 / 12 x 0.5 = -1.0 mm (along the path frame's -y, y being the travel
// direction crossed with the tool's z axis) from where the torch stands. The current near
// the period's minimum is the reference, well inside 200 +- 2 A, so the
// height is held where it started. The torch thus steps across the seam
// 1 mm a period and never up or down.
TEST_F(SeamTrackMotionTest, ArcTrackingFollowsAWeavingCurrentAcrossTheSeam) {
    const UiHeartbeat heartbeat;
    const Joints q1{10 * v::mbl::deg2rad, -80 * v::mbl::deg2rad, 70 * v::mbl::deg2rad, -60 * v::mbl::deg2rad, -90 * v::mbl::deg2rad, 20 * v::mbl::deg2rad};
    ASSERT_TRUE(bringUp(q1)) << describe(drainErrors());
    ASSERT_EQ(submitByName("setCombineMotionParameters",
                           R"({"task":"setCombineMotionParameters","req":{"type":2,"frequency":2.5,"amplitude":1,)"
                           R"("dwell_time":[0,0]}})"),
              Task::Finished);
    ASSERT_EQ(submitByName("enableCombineMotion"), Task::Finished);
    setWeaveArcTracking();
    const std::shared_ptr<Task> enable = switchArcTrackingOn();
    ASSERT_TRUE(enable);

    const Joints rest = commandAtRest();
    const Pose start = flangePose(rest);
    drainLaserSamples();
    // The offsets are read from here on (the state ring has one reader).
    recorder_.reset();
    OffsetRecorder offsets;
    Pose target = start;
    target[0] += 0.1;  // 100 mm
    const std::shared_ptr<Task> move = taskByName("movel", movelRequest(target));
    ASSERT_TRUE(move);
    const int accepted = RobotService::call(move, Task::WebUI, -1, -1);
    ASSERT_NE(accepted, Task::Illegal);
    ASSERT_NE(accepted, Task::ParameterMismatch);
    // The move's first tick starts the weave and the tracker's periods.
    std::size_t first = 0;
    ASSERT_TRUE(waitUntil(
        [&] {
            const std::vector<OffsetSample> seen = offsets.since(first);
            for (const OffsetSample& t : seen) {
                for (std::size_t j = 0; j < static_cast<std::size_t>(kJoints); ++j)
                    if (std::fabs(t.command[j] - rest[j]) > 1e-9) return true;
                ++first;
            }
            return false;
        },
        std::chrono::seconds(10)));
    const double startMs = static_cast<double>(offsets.slice(first, first + 1).at(0).stampNs) / 1e6;
    {
        constexpr double kPeriod = 400.0;  // ms
        const SeamTrackCurrentFeed feed(startMs, [](double since) {
            const double phase = std::fmod(since, kPeriod);
            if (phase >= 60.0 && phase <= 140.0) return 230.0;
            if (phase >= 240.0 && phase <= 360.0) return 206.0;
            return 200.0;
        });
        ASSERT_EQ(feed.queued(), SeamTrackCurrentFeed::kSeamFeedSamples);
        EXPECT_EQ(waitEnd(move), Task::Finished) << describe(drainErrors());
    }
    // Half a second at rest for the last step to settle.
    const std::size_t ended = offsets.size();
    ASSERT_TRUE(waitUntil([&] { return offsets.size() >= ended + 125; }, std::chrono::seconds(10)));

    const std::array<double, 3> up = seamTrackUpAcrossX(start);
    std::vector<double> lateral;
    double worstHeight = 0.0, worstAlong = 0.0;
    for (const OffsetSample& t : offsets.since(first)) {
        Joints corrected = t.command;
        for (std::size_t j = 0; j < corrected.size(); ++j) corrected[j] += t.offset[j];
        const Pose planned = flangePose(t.command);
        const Pose sent = flangePose(corrected);
        double d[3];
        for (std::size_t c = 0; c < 3; ++c) d[c] = (sent[c] - planned[c]) * 1000.0;  // mm
        lateral.push_back(d[1] * up[2] - d[2] * up[1]);
        worstHeight = std::max(worstHeight, std::fabs(d[1] * up[1] + d[2] * up[2]));
        worstAlong = std::max(worstAlong, std::fabs(d[0]));
    }
    EXPECT_LT(worstHeight, 0.01) << "mm: the height stays put";
    EXPECT_LT(worstAlong, 0.01) << "mm: nothing along the path";
    // Levels held for at least 100 ms: 0 before the first judged period,
    // then one millimetre further to the same side each period.
    const std::vector<double> levels = heldLevels(lateral, 25);
    ASSERT_GE(levels.size(), 3u) << "a move of over 2 s judges at least two periods";
    for (std::size_t k = 0; k < levels.size(); ++k) EXPECT_NEAR(levels[k], -1.0 * k, 0.01) << "level " << k;
    EXPECT_NEAR(lateral.back(), levels.back(), 0.01) << "at rest on the last level";

    EXPECT_EQ(submitByName("disableArcTrack"), Task::Finished);
    EXPECT_EQ(waitEnd(enable), Task::Finished);
    EXPECT_EQ(submitByName("disableCombineMotion"), Task::Finished);
}

// The tracked move records its corrections against its passed length; the
// same line run again with the replay instead of the sensor, no current
// fed, is shifted by the planner itself. The 3 mm entry is recorded about
// half a second into the move and the planner's controller (the same
// gains) settles on it within about 0.3 s more: from 40 mm on the planned
// path runs 3 mm above the straight line, and the seam tracker adds
// nothing.
TEST_F(SeamTrackMotionTest, PathCompensationReplaysTheRecordedCorrection) {
    const UiHeartbeat heartbeat;
    const Joints q1{10 * v::mbl::deg2rad, -80 * v::mbl::deg2rad, 70 * v::mbl::deg2rad, -60 * v::mbl::deg2rad, -90 * v::mbl::deg2rad, 20 * v::mbl::deg2rad};
    ASSERT_TRUE(bringUp(q1)) << describe(drainErrors());
    setArcTracking(v::tpl::TRACK_ARC);
    std::shared_ptr<Task> enable = switchArcTrackingOn();
    ASSERT_TRUE(enable);
    const Pose start = flangePose(commandAtRest());
    drainLaserSamples();
    Pose target = start;
    target[0] += 0.1;
    {
        const SeamTrackCurrentFeed feed(226.0);
        ASSERT_EQ(feed.queued(), SeamTrackCurrentFeed::kSeamFeedSamples);
        ASSERT_EQ(movel(target), Task::Finished) << describe(drainErrors());
    }
    EXPECT_EQ(submitByName("disableArcTrack"), Task::Finished);
    EXPECT_EQ(waitEnd(enable), Task::Finished);
    ASSERT_EQ(submitByName("movej", jointRequest(q1, 50)), Task::Finished);
    const Pose back = flangePose(commandAtRest());
    for (std::size_t c = 0; c < 3; ++c) ASSERT_NEAR(back[c], start[c], 1e-6) << c;

    setArcTracking(v::tpl::TRACK_REPLAY);
    enable = switchArcTrackingOn();
    ASSERT_TRUE(enable);
    const std::size_t from = recorder_->size();
    EXPECT_EQ(movel(target), Task::Finished) << describe(drainErrors());
    commandAtRest();
    const std::vector<e2e::Sample> replayed = recorder_->since(from);
    const std::array<double, 3> up = seamTrackUpAcrossX(start);
    std::size_t judged = 0;
    for (const e2e::Sample& sample : replayed) {
        const Pose planned = flangePose(sample.command);
        double d[3];
        for (std::size_t c = 0; c < 3; ++c) d[c] = (planned[c] - start[c]) * 1000.0;
        const double along = d[0];
        if (along < 40.0 || along > 90.0) continue;
        ++judged;
        const double height = d[1] * up[1] + d[2] * up[2];
        const double aside = d[1] * up[2] - d[2] * up[1];
        EXPECT_NEAR(height, 3.0, 0.05) << "mm, " << along << " mm along";
        EXPECT_NEAR(aside, 0.0, 0.05) << "mm, " << along << " mm along";
    }
    EXPECT_GT(judged, 100u) << "50 mm at 50 mm/s";
    // No correction of the tracker on top of the shifted plan.
    const v::mbl::Vector6 extra = GlobalValue::s_path_track_control.load()->correctionPose();
    for (int c = 0; c < 3; ++c) EXPECT_EQ(extra[c], 0.0) << c;
    EXPECT_EQ(submitByName("disableArcTrack"), Task::Finished);
    EXPECT_EQ(waitEnd(enable), Task::Finished);
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
