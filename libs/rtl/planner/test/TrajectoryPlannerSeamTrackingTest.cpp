// Seam tracking and path compensation inside the planner: the parameters
// and samples it accepts, and whole compensated line moves checked by
// differencing the set-points against the programmed line.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "AllocCounter.h"
#include "PlannerTestArm.h"
#include "rtl/planner/TrajectoryPlanner.h"
#include "rtt/Clock.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using namespace plannertest;
using v::mbl::Vector3;
using v::tpl::PathTrackData;
using v::tpl::PathTrackParam;

constexpr double kCycle = 0.004;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

double fixedClock() { return 0.0; }

// ---- parameters and samples ----

TEST_F(PlannerFixture, TrackParametersAreKeptInMillimetres) {
    PathTrackParam p;
    p.trackType = v::tpl::TRACK_ARC;
    p.lateralOn = true;
    p.verticalOn = true;
    p.offsetLimit[0] = 0.002;
    p.offsetLimit[1] = 0.003;
    p.compSpeedLimit[0] = 0.004;
    p.compSpeedLimit[1] = 0.005;
    p.sampleWindow = 1.0;
    p.sensorDistance = 0.05;
    planner->setTrackParam(p);
    EXPECT_DOUBLE_EQ(planner->trackParam.offsetLimit[0], 2.0);
    EXPECT_DOUBLE_EQ(planner->trackParam.offsetLimit[1], 3.0);
    EXPECT_DOUBLE_EQ(planner->trackParam.compSpeedLimit[0], 4.0);
    EXPECT_DOUBLE_EQ(planner->trackParam.compSpeedLimit[1], 5.0);
    // At least one planning cycle (4 ms).
    EXPECT_DOUBLE_EQ(planner->trackParam.sampleWindow, 4.0);
    EXPECT_DOUBLE_EQ(planner->trackParam.sensorDistance, 50.0);
    EXPECT_TRUE(planner->seamTrackingOn);
    EXPECT_FALSE(planner->lateralSwitchedOff);

    p.lateralOn = false;
    planner->setTrackParam(p);
    EXPECT_TRUE(planner->lateralSwitchedOff);
    EXPECT_FALSE(planner->verticalSwitchedOff);

    // A record with a number that is not finite changes nothing.
    p.gain[1] = kNaN;
    p.verticalOn = false;
    planner->setTrackParam(p);
    EXPECT_TRUE(planner->trackParam.verticalOn);
    EXPECT_EQ(planner->droppedTrackSamples, 1u);
}

TEST_F(PlannerFixture, StartingParametersAreTheControllersDefaults) {
    const PathTrackParam& p = planner->trackParam;
    EXPECT_EQ(p.trackType, v::tpl::TRACK_LASER);
    EXPECT_FALSE(p.lateralOn || p.verticalOn || p.invertVertical || p.lagMeasure);
    EXPECT_EQ(p.sampleWindow, 16.0);
    EXPECT_EQ(p.sampleScale, 1.0);
    EXPECT_EQ(p.refCurrent, 200.0);
    EXPECT_EQ(p.periodOffset, 2.0);
    EXPECT_EQ(p.clockOffset, 0.165);
    EXPECT_EQ(p.lagStartTime, 2.0);
    EXPECT_EQ(p.gain[0], 0.5);
    EXPECT_EQ(p.gain[1], 0.5);
    EXPECT_EQ(p.gainDivisor, 12.0);
    EXPECT_EQ(p.deadband, 2.0);
    EXPECT_EQ(p.option, 1);
    EXPECT_FALSE(planner->seamTrackingOn);
}

struct SampleCase {
    const char* name;
    double previousTime;  // 0: no sample before
    double time;
    double current;
    bool stored;
    double storedTime;
};

class PlannerArcSamples : public PlannerFixture, public ::testing::WithParamInterface<SampleCase> {};

TEST_P(PlannerArcSamples, TimeBaseAndRefusal) {
    const SampleCase& c = GetParam();
    PathTrackParam p;
    p.trackType = v::tpl::TRACK_ARC;
    planner->setTrackParam(p);
    if (c.previousTime != 0.0) {
        PathTrackData before;
        before.values[0] = 100.0;
        before.time = c.previousTime;
        planner->updatePathTrackData(before);
    }
    const std::size_t queued = planner->arcTracker.arcSamples.size();
    PathTrackData d;
    d.values[0] = c.current;
    d.time = c.time;
    planner->updatePathTrackData(d);
    const auto& q = planner->arcTracker.arcSamples;
    ASSERT_EQ(q.size(), queued + (c.stored ? 1u : 0u));
    if (c.stored) {
        EXPECT_EQ(q.back().time, c.storedTime);
        EXPECT_EQ(q.back().value, c.current);
        EXPECT_EQ(planner->lastSampleTime, c.time);
    } else {
        EXPECT_EQ(planner->droppedTrackSamples, 1u);
        EXPECT_EQ(planner->lastSampleTime, c.previousTime);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlannerArcSamples,
    ::testing::Values(SampleCase{"FirstSample", 0.0, 104.0, 180.0, true, 104.0},
                      SampleCase{"LaterSample", 100.0, 104.0, 180.0, true, 104.0},
                      SampleCase{"EarlierSampleIsAWrappedClock", 100.0, 50.0, 180.0, true, 50.0 + 1e9},
                      SampleCase{"RepeatedTimeRefused", 100.0, 100.0, 180.0, false, 0.0},
                      SampleCase{"NaNCurrentRefused", 100.0, 104.0, kNaN, false, 0.0},
                      SampleCase{"NaNTimeRefused", 100.0, kNaN, 180.0, false, 0.0},
                      SampleCase{"InfiniteCurrentRefused", 100.0, 104.0, HUGE_VAL, false, 0.0}),
    [](const ::testing::TestParamInfo<SampleCase>& i) { return std::string(i.param.name); });

TEST_F(PlannerFixture, LaserPointsQueueWithTheirTimesAndClearEmptiesAll) {
    PathTrackParam p;
    p.trackType = v::tpl::TRACK_LASER;
    planner->setTrackParam(p);
    for (int i = 0; i < 3; ++i) {
        PathTrackData d;
        for (int c = 0; c < 6; ++c) d.values[c] = 10.0 * i + c;
        d.time = 100.0 + 4.0 * i;
        planner->updatePathTrackData(d);
    }
    ASSERT_EQ(planner->laserPoints.size(), 3u);
    EXPECT_EQ(planner->laserPoints[2].values[5], 25.0);
    // The first point came without a time before it.
    EXPECT_EQ(planner->laserTimes.size(), 2u);
    PathTrackData bad;
    bad.values[4] = kNaN;
    bad.time = 120.0;
    planner->updatePathTrackData(bad);
    EXPECT_EQ(planner->laserPoints.size(), 3u);

    planner->clearTrackPosList();
    EXPECT_TRUE(planner->laserPoints.empty());
    EXPECT_TRUE(planner->laserTimes.empty());
    EXPECT_EQ(planner->lastSampleTime, 0.0);
    EXPECT_FALSE(planner->trackingStarted);
}

TEST_F(PlannerFixture, FullLaserQueueDropsItsOldestPoint) {
    PathTrackParam p;
    p.trackType = v::tpl::TRACK_LASER;
    planner->setTrackParam(p);
    const std::size_t cap = TrajectoryPlanner::kLaserPointCapacity;
    for (std::size_t i = 0; i <= cap; ++i) {
        PathTrackData d;
        d.values[0] = static_cast<double>(i);
        d.time = 1.0 + static_cast<double>(i);
        planner->updatePathTrackData(d);
    }
    EXPECT_EQ(planner->laserPoints.size(), cap);
    EXPECT_EQ(planner->laserPoints.front().values[0], 1.0);
    EXPECT_EQ(planner->droppedTrackSamples, 1u);
}

// ---- compensated line moves ----

struct LineRecord {
    Vector6 tcp;
    TrajectoryPlanner::OffsetState offset[2];
    double excess[2];
    int execState;
};

class PlannerCompensation : public PlannerFixture {
protected:
    void SetUp() override {
        PlannerFixture::SetUp();
        planner->trackClock = &fixedClock;
    }

    // Replays constant offsets (lateral, vertical) from the start of a
    // 150 mm line along x.
    void startReplayLine(const PathTrackParam& p, double lateral, double vertical, double amax) {
        planner->setTrackParam(p);
        planner->offsetRecord.clear();
        planner->offsetRecord.push(TrajectoryPlanner::OffsetEntry{0.0, lateral, vertical});
        const double offset[3] = {150.0, 0.0, 0.0};
        pkg = linePackage(1, offset);
        fillMotion(pkg->motion_params, 50.0, amax, 20000.0);
        start(*pkg);
        ASSERT_TRUE(planner->compensationOn);
    }

    // A 150 mm line along x replaying what the record holds.
    void startRecordedLine(const PathTrackParam& p, double amax) {
        planner->setTrackParam(p);
        const double offset[3] = {150.0, 0.0, 0.0};
        pkg = linePackage(1, offset);
        fillMotion(pkg->motion_params, 50.0, amax, 20000.0);
        start(*pkg);
        ASSERT_TRUE(planner->compensationOn);
    }

    // A 250 mm arc weld along x without weave or lateral tracking: periods
    // of 30 cycles (120 ms), the time base at the clock + 165 ms with
    // 2 + int(2000 / 120) = 18 periods skipped, a 1 mm vertical limit.
    void startStraightArcWeld(PathTrackParam p) {
        p.trackType = v::tpl::TRACK_ARC;
        p.lateralOn = false;
        p.offsetLimit[1] = 0.001;
        p.periodOffset = 2.0;
        p.clockOffset = 0.165;
        p.lagStartTime = 2.0;
        planner->setTrackParam(p);
        const double offset[3] = {250.0, 0.0, 0.0};
        pkg = linePackage(1, offset);
        fillMotion(pkg->motion_params, 50.0, 400.0, 20000.0);
        start(*pkg);
        ASSERT_TRUE(planner->compensationOn);
    }

    LineRecord cycle(int cmd = v::tpl::CMD_RUN) {
        const CycleRecord c = PlannerFixture::cycle(cmd);
        LineRecord out;
        out.tcp = c.point.tcp_pos;
        for (int k = 0; k < 2; ++k) {
            out.offset[k] = planner->offsetState[k];
            out.excess[k] = planner->offsetExcess[k];
        }
        out.execState = c.execState;
        return out;
    }

    // The path frame of the line as the programmed start and the tool's
    // approach axis give it: x along the line, y = approach x x, z = x x y.
    void lineAxes(Vector3& x, Vector3& y, Vector3& z) const {
        x = Vector3{1.0, 0.0, 0.0};
        Vector6 startPose;
        for (int c = 0; c < 6; ++c) startPose[c] = pkg->path_params.points[c][0];
        const Vector3 approach = frameMmDeg(startPose).rotation.matrix.col(2);
        y = approach.cross(x).normalized();
        z = x.cross(y);
    }

    // Lateral and vertical distance (mm) of a TCP from the programmed line.
    void offsetsOf(const Vector6& tcp, double& lateral, double& vertical) const {
        Vector3 x, y, z;
        lineAxes(x, y, z);
        const Vector3 d{tcp[0] - pkg->path_params.points[0][0], tcp[1] - pkg->path_params.points[1][0],
                        tcp[2] - pkg->path_params.points[2][0]};
        lateral = d.dot(y);
        vertical = d.dot(z);
    }

    std::unique_ptr<trajPlanPackage> pkg;
};

PathTrackParam replayParams(double kp, double kd, double speedLimitMs) {
    PathTrackParam p;
    p.trackType = v::tpl::TRACK_REPLAY;
    p.lateralOn = true;
    p.verticalOn = true;
    for (int k = 0; k < 2; ++k) {
        p.compKp[k] = kp;
        p.compKd[k] = kd;
        p.offsetLimit[k] = 0.01;
        p.compSpeedLimit[k] = speedLimitMs;
    }
    return p;
}

TEST_F(PlannerCompensation, CompensatedLineRunsParallelAtTheOffset) {
    // Critically damped: Kp 100 /s^2, Kd 20 /s.
    startReplayLine(replayParams(100.0, 20.0, 0.005), 2.0, 1.0, 400.0);
    const double vLimit = 5.0;
    std::vector<LineRecord> rec;
    for (int i = 0; i < 3000 && planner->trajActive; ++i) rec.push_back(cycle());
    ASSERT_EQ(rec.back().execState, EXEC_FINISHED);
    ASSERT_GT(rec.size(), 500u);

    double prevLat = 0.0, prevVer = 0.0, prevVl = 0.0, prevVv = 0.0;
    for (std::size_t i = 0; i < rec.size(); ++i) {
        double lat = 0.0, ver = 0.0;
        offsetsOf(rec[i].tcp, lat, ver);
        // The set-point's offsets are the applied offsets.
        EXPECT_NEAR(lat, rec[i].offset[0].pos, 1e-6) << i;
        EXPECT_NEAR(ver, rec[i].offset[1].pos, 1e-6) << i;
        const double vl = (lat - prevLat) / kCycle;
        const double vv = (ver - prevVer) / kCycle;
        EXPECT_LE(std::fabs(vl), vLimit * (1.0 + 1e-6)) << i;
        EXPECT_LE(std::fabs(vv), vLimit * (1.0 + 1e-6)) << i;
        if (i > 0) {
            EXPECT_LE(std::fabs(vl - prevVl) / kCycle, 400.0 * (1.0 + 1e-6)) << i;
            EXPECT_LE(std::fabs(vv - prevVv) / kCycle, 400.0 * (1.0 + 1e-6)) << i;
        }
        prevLat = lat;
        prevVer = ver;
        prevVl = vl;
        prevVv = vv;
    }
    // Settled well before the end (critical damping, about 1 s): the last
    // half second runs parallel to the line at the replayed offsets.
    for (std::size_t i = rec.size() - 125; i < rec.size(); ++i) {
        double lat = 0.0, ver = 0.0;
        offsetsOf(rec[i].tcp, lat, ver);
        EXPECT_NEAR(lat, 2.0, 1e-3) << i;
        EXPECT_NEAR(ver, 1.0, 1e-3) << i;
        for (int c = 3; c < 6; ++c) EXPECT_NEAR(rec[i].tcp[c], pkg->path_params.points[c][0], 1e-6) << i;
    }
    // The move still ends on its programmed length, shifted.
    EXPECT_NEAR(rec.back().tcp[0], pkg->path_params.points[0][1], 1e-3);
}

TEST_F(PlannerCompensation, AccelerationCommandIsProportionalToTheErrorAndSpeedIsClipped) {
    // Kp 1, Kd 0, 2 mm target, speed limit 1 mm/s.
    startReplayLine(replayParams(400.0, 0.0, 0.001), 2.0, 0.0, 400.0);
    double prevPos = 0.0;
    int clipped = 0;
    for (int i = 0; i < 200; ++i) {
        const LineRecord r = cycle();
        const double expectedAcc = 400.0 * (2.0 - prevPos);
        EXPECT_NEAR(r.offset[0].acc, std::min(expectedAcc, 400.0), 1e-9) << i;
        const double v = (r.offset[0].pos - prevPos) / kCycle;
        EXPECT_LE(v, 1.0 + 1e-9) << i;
        EXPECT_NEAR(v, r.offset[0].vel, 1e-9) << i;
        if (r.excess[0] != 0.0) ++clipped;
        prevPos = r.offset[0].pos;
    }
    EXPECT_GT(clipped, 0);
    EXPECT_GT(prevPos, 0.0);
    EXPECT_LT(prevPos, 2.0 + 1e-9);
}

TEST_F(PlannerCompensation, ClippedSpeedFeedsTenTimesTheExcessBack) {
    startReplayLine(replayParams(50.0, 0.0, 0.001), 2.0, 0.0, 400.0);
    LineRecord prev = cycle();
    int checked = 0;
    for (int i = 0; i < 200; ++i) {
        const LineRecord r = cycle();
        if (prev.excess[0] != 0.0 && r.excess[0] != 0.0) {
            // raw speed = clipped - excess; the integrator's input is the
            // acceleration plus 10 x the previous excess.
            const double rawBefore = prev.offset[0].vel - prev.excess[0];
            const double rawNow = r.offset[0].vel - r.excess[0];
            EXPECT_NEAR(rawNow, rawBefore + (r.offset[0].acc + 10.0 * prev.excess[0]) * kCycle, 1e-9) << i;
            ++checked;
        }
        prev = r;
    }
    EXPECT_GT(checked, 3);
}

TEST_F(PlannerCompensation, TargetStepReachesTheDerivativeOnlyByHalf) {
    // Kp 0, Kd 0.01 s: the first cycle sees a target step of 2 mm, the
    // error steps by 2 mm as well: 0.01 x 2 / 0.004 - 0.5 x 0.01 x 2 / 0.004.
    startReplayLine(replayParams(0.0, 0.01, 0.01), 2.0, -1.0, 400.0);
    const LineRecord r = cycle();
    EXPECT_NEAR(r.offset[0].acc, 0.5 * 0.01 * 2.0 / kCycle, 1e-9);
    EXPECT_NEAR(r.offset[1].acc, 0.5 * 0.01 * -1.0 / kCycle, 1e-9);
}

TEST_F(PlannerCompensation, PauseRampsTheOffsetsToRestWithinThePathLimits) {
    const double amax = 200.0;
    startReplayLine(replayParams(100.0, 20.0, 0.005), 2.0, -2.0, amax);
    LineRecord r;
    for (int i = 0; i < 60; ++i) r = cycle();
    ASSERT_GT(std::fabs(r.offset[0].vel), 1.0);
    double prevLat = 0.0, prevVer = 0.0;
    offsetsOf(r.tcp, prevLat, prevVer);
    double prevVel[2] = {r.offset[0].vel, r.offset[1].vel};
    for (int i = 0; i < 400; ++i) {
        r = cycle(v::tpl::CMD_PAUSE);
        double lat = 0.0, ver = 0.0;
        offsetsOf(r.tcp, lat, ver);
        // The set-point carries the ramp: no jump back to the line.
        EXPECT_LE(std::fabs(lat - prevLat), 5.0 * kCycle * (1.0 + 1e-6)) << i;
        EXPECT_LE(std::fabs(ver - prevVer), 5.0 * kCycle * (1.0 + 1e-6)) << i;
        for (int k = 0; k < 2; ++k) {
            EXPECT_LE(std::fabs(r.offset[k].vel), std::fabs(prevVel[k]) + 1e-9) << i;
            EXPECT_LE(std::fabs(r.offset[k].vel - prevVel[k]) / kCycle, amax * (1.0 + 1e-6)) << i;
            prevVel[k] = r.offset[k].vel;
        }
        prevLat = lat;
        prevVer = ver;
    }
    EXPECT_TRUE(planner->offsetStopStarted);
    EXPECT_NEAR(r.offset[0].vel, 0.0, 1e-9);
    EXPECT_NEAR(r.offset[1].vel, 0.0, 1e-9);
}

// What a tracker outside the planner measured is kept as if the planner had
// recorded it, and the next replayed move runs parallel at those offsets;
// a correction that is not a number is refused.
TEST_F(PlannerCompensation, CorrectionsHandedInAreReplayedOnTheNextMove) {
    planner->offsetRecord.clear();
    EXPECT_FALSE(planner->recordTrackOffset(std::nan(""), 1.0, 1.0));
    EXPECT_FALSE(planner->recordTrackOffset(0.0, std::numeric_limits<double>::infinity(), 1.0));
    EXPECT_TRUE(planner->recordTrackOffset(0.0, 2.0, -1.0));
    EXPECT_EQ(planner->offsetRecord.size(), 1u);
    startRecordedLine(replayParams(100.0, 20.0, 0.005), 400.0);
    std::vector<LineRecord> rec;
    for (int i = 0; i < 3000 && planner->trajActive; ++i) rec.push_back(cycle());
    ASSERT_EQ(rec.back().execState, EXEC_FINISHED);
    ASSERT_GT(rec.size(), 500u);
    for (std::size_t i = rec.size() - 125; i < rec.size(); ++i) {
        double lat = 0.0, ver = 0.0;
        offsetsOf(rec[i].tcp, lat, ver);
        EXPECT_NEAR(lat, 2.0, 1e-3) << i;
        EXPECT_NEAR(ver, -1.0, 1e-3) << i;
    }
}

TEST_F(PlannerCompensation, ReplayStepsThroughTheRecordedOffsets) {
    // Entries keyed 0, 100 and 200 mm; with stiff gains the applied offset
    // follows the replayed steps closely.
    startReplayLine(replayParams(100.0, 20.0, 0.05), 0.0, 0.0, 400.0);
    planner->offsetReplay.clear();
    planner->offsetReplay.push(TrajectoryPlanner::OffsetEntry{0.0, 1.0, 0.0});
    planner->offsetReplay.push(TrajectoryPlanner::OffsetEntry{100.0, 3.0, 0.5});
    planner->offsetReplay.push(TrajectoryPlanner::OffsetEntry{200.0, 5.0, 1.0});
    double passed = 0.0;
    while (passed < 150.0 && planner->trajActive) {
        cycle();
        planner->curTraj->getCurPassedLengthBaseOnIndex(v::tpl::kPathAxis, &passed);
    }
    ASSERT_GE(passed, 150.0);
    // At 150 mm the 100 mm entry applies (index 2 is the first key beyond).
    EXPECT_EQ(planner->offsetListIndex, 2);
    EXPECT_NEAR(planner->offsetState[0].pos, 3.0, 0.05);
    EXPECT_NEAR(planner->offsetState[1].pos, 0.5, 0.05);
}

TEST_F(PlannerCompensation, ReplayRampsInBeforeTheFirstKey) {
    startReplayLine(replayParams(100.0, 20.0, 0.05), 0.0, 0.0, 400.0);
    planner->offsetReplay.clear();
    planner->offsetReplay.push(TrajectoryPlanner::OffsetEntry{120.0, 4.0, -2.0});
    // Record the passed length and the applied target through the error:
    // with Kp only, acc = Kp x (target - previous position).
    PathTrackParam p = replayParams(100.0, 0.0, 0.05);
    planner->setTrackParam(p);
    double prevPos = 0.0;
    for (int i = 0; i < 400; ++i) {
        cycle();
        double L = 0.0;
        planner->curTraj->getCurPassedLengthBaseOnIndex(v::tpl::kPathAxis, &L);
        const double target = planner->offsetState[0].acc / 100.0 + prevPos;
        if (L < 120.0) {
            EXPECT_NEAR(target, 4.0 * L / 120.0, 1e-9) << i;
        }
        prevPos = planner->offsetState[0].pos;
    }
    EXPECT_EQ(planner->offsetListIndex, 0);
}

TEST_F(PlannerCompensation, CompensatedCyclesAllocateNothing) {
    PathTrackParam p = replayParams(100.0, 20.0, 0.005);
    p.trackType = v::tpl::TRACK_ARC;
    p.lateralOn = false;
    planner->setTrackParam(p);
    const double offset[3] = {100.0, 0.0, 0.0};
    pkg = linePackage(1, offset);
    fillMotion(pkg->motion_params, 50.0, 400.0, 20000.0);
    start(*pkg);
    ASSERT_TRUE(planner->compensationOn);
    for (int i = 0; i < 3; ++i) cycle();
    const TrajPlanLimit limits = roomyLimits();
    v::tpl::VeloScaleInputParams scale;
    v::tpl::CmdInputParams cmd;
    TrajPlanResult out;
    PathTrackData d;
    d.values[0] = 212.0;
    brix::test::ThreadAllocScope scope;
    for (int i = 0; i < 600 && planner->trajActive; ++i) {
        d.time = 1000.0 + 4.0 * i;
        planner->updatePathTrackData(d);
        planner->setCurTrajLimit(limits);
        planner->setCurTrajVeloScale(scale);
        planner->setCurTrajCmd(cmd);
        planner->excute();
        planner->getCurTrajExecResult(&out);
    }
    EXPECT_EQ(scope.count(), 0u);
}

TEST_F(PlannerCompensation, ArcTrackingRaisesTheTorchOnAStraightWeld) {
    // No weave: periods of 30 cycles (120 ms). The time base starts at the
    // clock (0) + 165 ms with 2 + int(2000 / 120) = 18 periods skipped:
    // tracking starts after 18 x 120 + 165 = 2325 ms. A steady 212 A
    // against 200 A raises the torch by 12 / 12 x 0.5 = 0.5 mm a period
    // until the 1 mm limit.
    PathTrackParam p = replayParams(100.0, 20.0, 0.005);
    p.refCurrent = 200.0;
    p.gain[1] = 0.5;
    p.gainDivisor = 12.0;
    p.deadband = 2.0;
    startStraightArcWeld(p);
    if (HasFatalFailure()) return;
    EXPECT_EQ(planner->arcTracker.periodIndex, 18);
    EXPECT_DOUBLE_EQ(planner->arcTracker.periodStartTime, 165.0);
    LineRecord r;
    bool sawStart = false;
    for (int i = 1; i < 1400 && planner->trajActive; ++i) {
        PathTrackData d;
        d.values[0] = 212.0;
        d.time = 4.0 * i;
        planner->updatePathTrackData(d);
        r = cycle();
        if (d.time <= 2325.0) {
            EXPECT_FALSE(planner->trackingStarted) << i;
            EXPECT_EQ(r.offset[1].pos, 0.0) << i;
        } else {
            sawStart = sawStart || planner->trackingStarted;
        }
    }
    EXPECT_TRUE(sawStart);
    EXPECT_NEAR(r.offset[1].pos, 1.0, 1e-3);
    double lat = 0.0, ver = 0.0;
    offsetsOf(r.tcp, lat, ver);
    EXPECT_NEAR(ver, 1.0, 1e-3);
    EXPECT_NEAR(lat, 0.0, 1e-6);
    // A period record per completed period once tracking ran.
    EXPECT_GT(planner->offsetRecord.size(), 3u);
}

// The planner's own period clock, not the test's fixed one.
class PlannerCompensationOnTheProcessClock : public PlannerCompensation {
protected:
    void SetUp() override { PlannerFixture::SetUp(); }
};

// Samples are stamped on the process's clock, in whole ms as the laser
// sample task stamps them. A simulation that has run an hour ahead of the
// wall still starts tracking only once its samples pass the lag periods:
// the time base of the move comes from the same clock.
TEST_F(PlannerCompensationOnTheProcessClock, ArcTrackingCountsPeriodsOnTheClockTheSamplesCarry) {
    using RTT::os::Clock;
    struct Simulated {
        Simulated() {
            Clock::useSimulated(0.0);
            Clock::attach();
        }
        ~Simulated() {
            Clock::detach();
            Clock::useReal();
        }
    } simulated;
    Clock::advance(3600 * RTT::os::kNanosPerSecond);
    const auto stampMs = [] { return static_cast<double>(Clock::now() / RTT::os::kNanosPerMilli); };
    const double startMs = static_cast<double>(Clock::now()) / static_cast<double>(RTT::os::kNanosPerMilli);

    // As ArcTrackingRaisesTheTorchOnAStraightWeld: tracking starts
    // 18 x 120 + 165 = 2325 ms after the move's start.
    startStraightArcWeld(replayParams(100.0, 20.0, 0.005));
    if (HasFatalFailure()) return;
    EXPECT_NEAR(planner->arcTracker.periodStartTime, startMs + 165.0, 1e-6);
    bool sawStart = false;
    for (int i = 1; i < 1400 && planner->trajActive; ++i) {
        Clock::advance(4 * RTT::os::kNanosPerMilli);
        PathTrackData d;
        d.values[0] = 212.0;
        d.time = stampMs();
        planner->updatePathTrackData(d);
        cycle();
        if (d.time <= startMs + 2325.0) {
            ASSERT_FALSE(planner->trackingStarted) << i;
        } else {
            sawStart = sawStart || planner->trackingStarted;
        }
    }
    EXPECT_TRUE(sawStart);
}

TEST_F(PlannerCompensation, LaserSeamPointsPullTheLineOntoTheSeam) {
    // Seam points every 10 mm from 20 mm ahead, 2 mm to the side of the
    // programmed line (user frame = robot base here). The offset grows from
    // 0 while the tool approaches the first point, then follows the seam.
    PathTrackParam p = replayParams(100.0, 20.0, 0.01);
    p.trackType = v::tpl::TRACK_LASER;
    p.verticalOn = false;
    planner->setTrackParam(p);
    const double offset[3] = {150.0, 0.0, 0.0};
    pkg = linePackage(1, offset);
    fillMotion(pkg->motion_params, 50.0, 400.0, 20000.0);
    Vector3 x, y, z;
    lineAxes(x, y, z);
    for (int k = 0; k < 17; ++k) {
        PathTrackData d;
        for (int c = 0; c < 3; ++c) d.values[c] = pkg->path_params.points[c][0] + (20.0 + 10.0 * k) * x[c] + 2.0 * y[c];
        for (int c = 3; c < 6; ++c) d.values[c] = pkg->path_params.points[c][0];
        d.time = 10.0 + 4.0 * k;
        planner->updatePathTrackData(d);
    }
    start(*pkg);
    ASSERT_TRUE(planner->compensationOn);
    LineRecord r;
    double firstLat = -1.0;
    double firstVer = -1.0;
    double firstPassed = -1.0;
    std::size_t allocations = 0;
    for (int i = 0; i < 3000 && planner->trajActive; ++i) {
        brix::test::ThreadAllocScope scope;
        r = cycle();
        allocations += scope.count();
        if (i == 0) {
            offsetsOf(r.tcp, firstLat, firstVer);
            planner->curTraj->getCurPassedLengthBaseOnIndex(v::tpl::kPathAxis, &firstPassed);
        }
    }
    EXPECT_EQ(allocations, 0u);
    ASSERT_EQ(r.execState, EXEC_FINISHED);
    EXPECT_NEAR(firstLat, 0.0, 1e-3);
    EXPECT_TRUE(planner->trackingStarted);
    EXPECT_TRUE(planner->laserFollowing);
    double lat = 0.0, ver = 0.0;
    offsetsOf(r.tcp, lat, ver);
    EXPECT_NEAR(lat, 2.0, 1e-3);
    EXPECT_NEAR(ver, 0.0, 1e-6);
    // Every consumed point was recorded; the first while approaching it
    // (its path-frame x, y, z: 20 mm ahead of the first set-point, 2 mm
    // aside).
    ASSERT_GT(planner->offsetRecord.size(), 10u);
    EXPECT_GT(firstPassed, 0.0);
    EXPECT_NEAR(planner->offsetRecord[0].key, 20.0 - firstPassed, 1e-6);
    EXPECT_NEAR(planner->offsetRecord[0].lateral, 2.0, 1e-6);
}

// Arcs compensate only the height. The offset frame rides on the arc with x
// along it, y towards the centre and z along the arc's axis; with the frame
// turn the height acts across the circle's plane turned by a quarter turn,
// i.e. in the plane (the radius changes) instead of along the axis. Either
// way the tool keeps the programmed orientation.
struct ArcTurnCase {
    const char* name;
    bool turn;
    double radialShift;  // |change of radius| at the end (mm)
    double axialShift;   // |shift along the arc axis| at the end (mm)
};

class PlannerArcCompensation : public PlannerCompensation, public ::testing::WithParamInterface<ArcTurnCase> {};

TEST_P(PlannerArcCompensation, HeightOffsetActsAlongTheChosenAxisAndKeepsTheTool) {
    const ArcTurnCase& c = GetParam();
    PathTrackParam p = replayParams(100.0, 20.0, 0.005);
    p.trackType = v::tpl::TRACK_ARC;
    p.offsetLimit[1] = 0.001;
    p.refCurrent = 200.0;
    p.gain[1] = 0.5;
    p.gainDivisor = 12.0;
    p.deadband = 2.0;
    p.periodOffset = 2.0;
    p.clockOffset = 0.165;
    p.lagStartTime = 2.0;
    p.arcFrameTurn = c.turn;
    planner->setTrackParam(p);

    constexpr double R = 60.0;
    const Vector6 startPose = chainFlangePose(chain, kStartJoints);
    const Vector3 centre{startPose[0] - R, startPose[1], startPose[2]};
    auto onCircle = [&](double deg) {
        const double t = deg * v::mbl::deg2rad;
        return Vector3{centre[0] + R * std::cos(t), centre[1] + R * std::sin(t), centre[2]};
    };
    pkg = std::make_unique<trajPlanPackage>();
    pkg->id = 1;
    pkg->path_params.pathType = v::tpl::PATH_ARC;
    pkg->path_params.pointsType = 1;
    pkg->path_params.rpyType = 2;
    pkg->path_params.pointCount = 3;
    const Vector3 pts[3] = {onCircle(0.0), onCircle(90.0), onCircle(180.0)};
    for (int k = 0; k < 3; ++k) {
        for (int a = 0; a < 3; ++a) pkg->path_params.points[a][k] = pts[k][a];
        for (int a = 3; a < 6; ++a) pkg->path_params.points[a][k] = startPose[a];
    }
    pkg->motion_params.axis_count = 4;
    fillMotion(pkg->motion_params, 30.0, 400.0, 20000.0);
    start(*pkg);
    ASSERT_EQ(planner->getCurTrajExecState(), EXEC_IDLE) << std::hex << planner->getErrorID();
    ASSERT_TRUE(planner->compensationOn);
    EXPECT_FALSE(planner->compLateralOn);

    LineRecord r;
    for (int i = 1; i < 4000 && planner->trajActive; ++i) {
        PathTrackData d;
        d.values[0] = 212.0;
        d.time = 4.0 * i;
        planner->updatePathTrackData(d);
        r = cycle();
        for (int a = 3; a < 6; ++a) EXPECT_NEAR(r.tcp[a], startPose[a], 1e-6) << i;
    }
    ASSERT_EQ(r.execState, EXEC_FINISHED);
    EXPECT_NEAR(std::fabs(r.offset[1].pos), 1.0, 1e-3);
    const double radius = std::hypot(r.tcp[0] - centre[0], r.tcp[1] - centre[1]);
    EXPECT_NEAR(std::fabs(radius - R), c.radialShift, 1e-3);
    EXPECT_NEAR(std::fabs(r.tcp[2] - centre[2]), c.axialShift, 1e-3);
    // Recorded keys on an arc: passed length / (radius x 180 / pi).
    ASSERT_FALSE(planner->offsetRecord.empty());
    EXPECT_LE(planner->offsetRecord.back().key, 180.0 * v::mbl::deg2rad * R / (R * 57.29577951308232) + 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Cases, PlannerArcCompensation,
                         ::testing::Values(ArcTurnCase{"AlongTheArcAxis", false, 0.0, 1.0},
                                           ArcTurnCase{"TurnedIntoThePlane", true, 1.0, 0.0}),
                         [](const ::testing::TestParamInfo<ArcTurnCase>& i) { return std::string(i.param.name); });

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
