// The queue conveyor controller: its object queues (objects pushed by a
// program or found by the sensor, how they advance with the conveyor's
// travel, when they become ready, missed and popped), the hand-over of posts
// from other threads to the 4 ms step, and tracking a picked object on the
// test arm (the arm's reached pose by the chain's own forward kinematics
// against hand-worked travel). Distances are worked by hand from the
// encoder counts (0.5 mm per count keeps every sum exact).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AllocCounter.h"
#include "MotionTestSupport.h"
#include "control/base/GlobalValue.h"
#include "control/model/DataBlock.h"
#include "control/model/RobotModel.h"
#include "control/model/RobotState.h"
#include "control/motion/CoordinateQControl.h"
#include "control/motion/CoordinateQObjectQueue.h"
#include "control/motion/CoordinateQTracker.h"
#include "control/task/Task.h"
#include "mbl/Constants.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

constexpr double kCycle = 0.004;
constexpr int kSensor = 3;  // digital input of the object sensor

ConveyorQConfigParam encoderConveyor(int index, double mmPerCount) {
    ConveyorQConfigParam p;
    p.convIndex = index;
    p.convType = 1;
    p.convActive = 1;
    p.usingEncoder = true;
    p.encoderRevolution = mmPerCount;
    p.digitalInputChannel = kNoConveyorInput;
    p.queueTrackDistance = 10.0;
    p.startWindowWidth = 5.0;
    return p;
}

class QueueConveyorTest : public ::testing::Test {
protected:
    void SetUp() override {
        GlobalValue::s_data_robot.digitalInputs.fill(0);
        control = std::make_unique<CoordinateQControl>(nullptr, nullptr, kCycle);
    }
    void TearDown() override { GlobalValue::s_data_robot.digitalInputs.fill(0); }

    // One frame of the arm cycle with the encoder at `count`.
    void frame(std::int32_t count) {
        control->readEncoder(count);
        control->conveyorObjExecute();
        control->conveyorObjStatusListen();
    }
    // Frames with the encoder advancing one count each, from `from`.
    std::int32_t run(std::int32_t from, int frames) {
        for (int k = 1; k <= frames; ++k) frame(from + k);
        return from + frames;
    }
    void sensor(bool on) { GlobalValue::s_data_robot.digitalInputs[kSensor] = on ? 1 : 0; }
    const CircleQueue<ConveyorObj>& queue(std::size_t i = 0) const { return control->objQueue(i); }

    std::unique_ptr<CoordinateQControl> control;
};

TEST(CircleQueueTest, HoldsOneLessThanItsSlotsAndKeepsOrderAcrossTheWrap) {
    CircleQueue<ConveyorObj> q(4);
    for (int k = 0; k < 3; ++k) {
        ConveyorObj o;
        o.serial = static_cast<std::uint32_t>(k);
        EXPECT_TRUE(q.push(o));
    }
    ConveyorObj extra;
    extra.serial = 99;
    EXPECT_FALSE(q.push(extra));  // full at three of four slots
    EXPECT_EQ(q.size(), 3u);
    ASSERT_TRUE(q.pop());
    ASSERT_TRUE(q.pop());
    for (std::uint32_t s : {10u, 11u}) {  // these two wrap past the last slot
        ConveyorObj o;
        o.serial = s;
        EXPECT_TRUE(q.push(o));
    }
    ASSERT_EQ(q.size(), 3u);
    EXPECT_EQ(q.at(0).serial, 2u);
    EXPECT_EQ(q.at(1).serial, 10u);
    EXPECT_EQ(q.at(2).serial, 11u);
    q.clear();
    EXPECT_TRUE(q.empty());
    EXPECT_FALSE(q.pop());
}

TEST_F(QueueConveyorTest, PushedObjectStartsAtTheTravelSinceItsCount) {
    struct Case {
        const char* name;
        std::int32_t now;
        std::int32_t seen;
        double expected;  // mm at 0.01 mm per count
    };
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
    const Case cases[] = {
        {"5000 counts behind", 125000, 120000, 50.0},
        // The counter ran from its highest to its lowest value in between.
        {"across the wrap", kMin + 1000, kMax - 3999, 50.0},
        {"ahead of the count", 1000, 3000, -20.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        control = std::make_unique<CoordinateQControl>(nullptr, nullptr, kCycle);
        ConveyorQConfigParam p = encoderConveyor(0, 0.01);
        p.queueTrackDistance = 1000.0;  // the object stays queued
        ASSERT_TRUE(control->setCoordinateConfigParam(0, p));
        frame(c.now);  // the first reading is also the previous one
        ASSERT_TRUE(control->enqueueObj(0, c.seen));
        frame(c.now);  // no travel in this frame
        ASSERT_EQ(queue().size(), 1u);
        EXPECT_NEAR(queue().at(0).position, c.expected, 1e-9);
        EXPECT_EQ(queue().at(0).encoderCount, c.seen);
        EXPECT_EQ(queue().at(0).status, ConveyorObj::kQueued);
    }
}

TEST_F(QueueConveyorTest, PushIsIgnoredOutOfRangeWithoutEncoderOrWhenFull) {
    ConveyorQConfigParam fixedSpeed = encoderConveyor(1, 0.5);
    fixedSpeed.usingEncoder = false;
    fixedSpeed.convSpeed = 0.0;
    ASSERT_TRUE(control->setCoordinateConfigParam(0, encoderConveyor(0, 0.5)));
    ASSERT_TRUE(control->setCoordinateConfigParam(1, fixedSpeed));
    EXPECT_FALSE(control->enqueueObj(4, 0));
    EXPECT_FALSE(control->enqueueObj(-1, 0));
    EXPECT_TRUE(control->enqueueObj(1, 1234));  // taken, but conveyor 1 has no encoder
    frame(0);
    EXPECT_TRUE(queue(1).empty());

    for (int k = 0; k < 256; ++k) ASSERT_TRUE(control->enqueueObj(0, 0));
    frame(0);
    EXPECT_EQ(queue(0).size(), 255u);  // the 256th is lost
}

// A full queue loses what is pushed on and says so once per filling: one record when the first object is lost, none
// for the next, another once the queue has emptied and filled again.
TEST_F(QueueConveyorTest, AFullQueueSaysOnceItLosesObjectsUntilItEmpties) {
    const std::size_t held = CircleQueue<ConveyorObj>::kDefaultCapacity - 1;
    const auto lossRecords = [] {
        std::size_t n = 0;
        for (const RCError& e : motiontest::drainErrors())
            if (std::string(e.detail).find("object queue is full at 255 objects") != std::string::npos) ++n;
        return n;
    };
    ASSERT_TRUE(control->setCoordinateConfigParam(0, encoderConveyor(0, 0.5)));
    frame(0);
    motiontest::drainErrors();
    for (std::size_t k = 0; k < held; ++k) ASSERT_TRUE(control->enqueueObj(0, 0));
    frame(0);
    ASSERT_EQ(queue(0).size(), held);
    EXPECT_EQ(lossRecords(), 0u) << "full, nothing lost yet";
    for (int k = 0; k < 5; ++k) ASSERT_TRUE(control->enqueueObj(0, 0));
    frame(0);
    EXPECT_EQ(queue(0).size(), held);
    EXPECT_EQ(lossRecords(), 1u);
    ASSERT_TRUE(control->clearConvObj(0));
    frame(0);
    ASSERT_TRUE(queue(0).empty());
    for (std::size_t k = 0; k < held; ++k) ASSERT_TRUE(control->enqueueObj(0, 0));
    frame(0);
    EXPECT_EQ(lossRecords(), 0u) << "filled again, nothing lost yet";
    ASSERT_TRUE(control->enqueueObj(0, 0));
    frame(0);
    EXPECT_EQ(lossRecords(), 1u) << "lost again after the queue had emptied";
    ASSERT_TRUE(control->enqueueObj(0, 0));
    frame(0);
    EXPECT_EQ(lossRecords(), 0u);
}

TEST_F(QueueConveyorTest, ObjectsBecomeReadyInTheWindowAndAreMissedAndPoppedPastIt) {
    ASSERT_TRUE(control->setCoordinateConfigParam(0, encoderConveyor(0, 0.5)));
    frame(0);
    ASSERT_TRUE(control->enqueueObj(0, 0));  // at the sensor now
    std::int32_t count = run(0, 19);         // 9.5 mm
    ASSERT_EQ(queue().size(), 1u);
    EXPECT_EQ(queue().at(0).status, ConveyorObj::kQueued);
    count = run(count, 1);  // 10 mm: the window starts
    EXPECT_EQ(queue().at(0).status, ConveyorObj::kReady);
    EXPECT_DOUBLE_EQ(queue().at(0).position, 10.0);
    EXPECT_DOUBLE_EQ(queue().at(0).lastPosition, 9.5);
    count = run(count, 10);  // 15 mm: still inside
    EXPECT_EQ(queue().at(0).status, ConveyorObj::kReady);
    EXPECT_FALSE(control->checkPopObj(0));
    run(count, 1);  // 15.5 mm: missed and popped in the same frame
    EXPECT_TRUE(queue().empty());
    EXPECT_TRUE(control->checkPopObj(0));
    control->popLuaObj(0);
    EXPECT_FALSE(control->checkPopObj(0));
}

TEST_F(QueueConveyorTest, EncoderCountsWrapOnceAndEveryConveyorKeepsItsOwnCounts) {
    ASSERT_TRUE(control->setCoordinateConfigParam(0, encoderConveyor(0, 0.5)));
    ASSERT_TRUE(control->setCoordinateConfigParam(2, encoderConveyor(2, 0.5)));
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    frame(kMax - 1);
    ASSERT_TRUE(control->enqueueObj(0, kMax - 1));
    ASSERT_TRUE(control->enqueueObj(2, kMax - 1));
    frame(kMax - 1);
    // Four counts forward through the wrap: 2 mm on both conveyors.
    frame(std::numeric_limits<std::int32_t>::min() + 2);
    for (std::size_t i : {0u, 2u}) {
        SCOPED_TRACE(i);
        ASSERT_EQ(queue(i).size(), 1u);
        EXPECT_DOUBLE_EQ(queue(i).at(0).position, 2.0);
        EXPECT_EQ(control->encoderWrapCount(i), 1);
        EXPECT_EQ(control->encoderCount(i), std::numeric_limits<std::int32_t>::min() + 2);
    }
}

TEST_F(QueueConveyorTest, FixedSpeedDrivesASimulatedCounterThatWrapsAtThirtyBits) {
    ConveyorQConfigParam p = encoderConveyor(0, 0.0);
    p.usingEncoder = false;
    p.convSpeed = 100.0;  // mm/s: 0.4 mm a frame at 1 nm a count
    ASSERT_TRUE(control->setCoordinateConfigParam(0, p));
    frame(0);
    EXPECT_EQ(control->encoderCount(0), 400000);
    // 2^30 = 1073741824 counts: frame 2684 ends at 1073600000, frame 2685
    // passes it and wraps to 1074000000 - 2^30.
    for (int k = 2; k <= 2684; ++k) frame(0);
    EXPECT_EQ(control->encoderCount(0), 1073600000);
    EXPECT_EQ(control->encoderWrapCount(0), 0);
    frame(0);
    EXPECT_EQ(control->encoderCount(0), 258176);
    EXPECT_EQ(control->encoderWrapCount(0), 1);
}

// The sensor on conveyor 0, 0.5 mm a frame; each row switches the sensor
// on and off for a number of frames and names the positions (mm) of the
// objects queued by the end.
struct SensorCase {
    const char* name;
    double syncKeep;
    double syncSeparation;
    std::vector<std::pair<bool, int>> pattern;  // (on, frames)
    std::vector<double> positions;               // queued objects at the end
};

class SensorDetection : public QueueConveyorTest, public ::testing::WithParamInterface<SensorCase> {};

TEST_P(SensorDetection, QueuesTheObjectsTheSensorAccepts) {
    const SensorCase& c = GetParam();
    ConveyorQConfigParam p = encoderConveyor(0, 0.5);
    p.digitalInputChannel = kSensor;
    p.syncKeep = c.syncKeep;
    p.syncSeparation = c.syncSeparation;
    p.queueTrackDistance = 1000.0;  // nothing leaves the queue here
    p.startWindowWidth = 100.0;
    ASSERT_TRUE(control->setCoordinateConfigParam(0, p));
    frame(0);
    std::int32_t count = 0;
    for (const auto& [on, frames] : c.pattern) {
        sensor(on);
        count = run(count, frames);
    }
    std::vector<double> got;
    for (std::size_t k = 0; k < queue().size(); ++k) got.push_back(queue().at(k).position);
    EXPECT_EQ(got, c.positions);
}

INSTANTIATE_TEST_SUITE_P(
    Sensor, SensorDetection,
    ::testing::Values(
        // Keep 0: queued at the leading edge at 0 mm, then five frames on.
        SensorCase{"keep_zero_at_the_edge", 0.0, 0.0, {{true, 4}, {false, 2}}, {2.5}},
        // Keep 2 mm: the edge frame, then four frames of 0.5 mm on.
        SensorCase{"kept_for_two_mm", 2.0, 0.0, {{true, 5}, {false, 1}}, {2.5}},
        SensorCase{"shorter_than_keep_never_queued", 2.0, 0.0, {{true, 4}, {false, 4}}, {}},
        // Edges 8 mm apart (16 frames) with 10 mm separation: the second
        // is ignored however long it stays on; the third, 20 mm after the
        // first, is taken.
        SensorCase{"too_close_ignored",
                   0.0,
                   10.0,
                   {{true, 2}, {false, 14}, {true, 8}, {false, 16}, {true, 1}},
                   {20.0, 0.0}},
        SensorCase{"separated_enough", 0.0, 5.0, {{true, 2}, {false, 14}, {true, 1}}, {8.0, 0.0}}),
    [](const ::testing::TestParamInfo<SensorCase>& i) { return std::string(i.param.name); });

TEST_F(QueueConveyorTest, FirstEdgeAfterResetNeedsNoSeparation) {
    ConveyorQConfigParam p = encoderConveyor(0, 0.5);
    p.digitalInputChannel = kSensor;
    p.syncSeparation = 10.0;
    p.queueTrackDistance = 1000.0;
    p.startWindowWidth = 100.0;
    ASSERT_TRUE(control->setCoordinateConfigParam(0, p));
    frame(0);
    sensor(true);
    std::int32_t count = run(0, 1);
    sensor(false);
    count = run(count, 3);  // the next edge is only 2 mm later
    ASSERT_TRUE(control->resetFirstSignal());
    sensor(true);
    run(count, 1);
    ASSERT_EQ(queue().size(), 2u);
    EXPECT_DOUBLE_EQ(queue().at(0).position, 2.0);
    EXPECT_DOUBLE_EQ(queue().at(1).position, 0.0);
}

TEST_F(QueueConveyorTest, DropMarksQueuedObjectsAndClearEmptiesWithoutPopFlag) {
    ASSERT_TRUE(control->setCoordinateConfigParam(2, encoderConveyor(2, 0.5)));
    frame(100);
    for (std::int32_t seen : {90, 94, 98}) ASSERT_TRUE(control->enqueueObj(2, seen));  // 5, 3, 1 mm
    frame(100);
    ASSERT_EQ(queue(2).size(), 3u);
    ASSERT_TRUE(control->dropObj(2, 1));
    ASSERT_TRUE(control->dropObj(2, 7));  // past the queue: nothing
    frame(100);
    ASSERT_EQ(queue(2).size(), 3u);  // only the head leaves the queue
    EXPECT_EQ(queue(2).at(0).status, ConveyorObj::kQueued);
    EXPECT_EQ(queue(2).at(1).status, ConveyorObj::kMissed);
    EXPECT_EQ(queue(2).at(2).status, ConveyorObj::kQueued);
    ASSERT_TRUE(control->dropObj(2, 0));
    frame(100);  // the head goes, then the dropped one behind it next frame
    frame(100);
    ASSERT_EQ(queue(2).size(), 1u);
    EXPECT_DOUBLE_EQ(queue(2).at(0).position, 1.0);
    EXPECT_TRUE(control->checkPopObj(2));

    control->popLuaObj(2);
    ASSERT_TRUE(control->clearConvObj(2));
    frame(100);
    EXPECT_TRUE(queue(2).empty());
    EXPECT_FALSE(control->checkPopObj(2));
    EXPECT_FALSE(control->checkPopObj(4));
    EXPECT_FALSE(control->checkPopObj(-1));
}

TEST_F(QueueConveyorTest, InactiveConveyorKeepsAnEmptyQueue) {
    ConveyorQConfigParam p = encoderConveyor(1, 0.5);
    ASSERT_TRUE(control->setCoordinateConfigParam(1, p));
    frame(10);
    ASSERT_TRUE(control->enqueueObj(1, 0));
    frame(10);
    ASSERT_EQ(queue(1).size(), 1u);
    p.convActive = 0;
    ASSERT_TRUE(control->setCoordinateConfigParam(1, p));
    frame(10);
    EXPECT_TRUE(queue(1).empty());
}

// A circle of radius 500 mm about the base's z axis, through its three
// points counter-clockwise from (500, 0, 0).
ConveyorQConfigParam turntable(int index, double speedDegPerS, bool encoder) {
    ConveyorQConfigParam p = encoderConveyor(index, 0.1);  // 0.1 degrees a count
    p.convType = 2;
    p.usingEncoder = encoder;
    p.convSpeed = speedDegPerS;
    p.convDirection1 = {500.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    p.convDirection2 = {0.0, 500.0, 0.0, 0.0, 0.0, 0.0};
    p.convDirection3 = {-500.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    return p;
}

TEST_F(QueueConveyorTest, CircleSpeedAndCountsBecomeMillimetresOfArc) {
    motiontest::drainErrors();
    ASSERT_TRUE(control->setCoordinateConfigParam(0, turntable(0, 10.0, false)));
    ASSERT_TRUE(control->setCoordinateConfigParam(1, turntable(1, 0.0, true)));
    frame(0);
    // 10 deg/s at 500 mm: 10 pi / 180 * 500.
    EXPECT_NEAR(control->config(0).convSpeed, 87.26646259971648, 1e-9);
    EXPECT_NEAR(control->config(0).circleRadius, 500.0, 1e-9);
    // Two counts behind: 0.2 degrees of turn, then 3 counts on.
    ASSERT_TRUE(control->enqueueObj(1, -2));
    frame(0);
    frame(3);
    const double mmPerCount = 0.1 * v::mbl::PI / 180.0 * 500.0;
    ASSERT_EQ(queue(1).size(), 1u);
    EXPECT_NEAR(queue(1).at(0).position, 5 * mmPerCount, 1e-9);
    EXPECT_TRUE(motiontest::drainErrors().empty());

    // Three points on one line define no circle: the error, the speed kept
    // in degrees/s, the configuration stored.
    ConveyorQConfigParam line = turntable(2, 10.0, false);
    line.convDirection2 = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    ASSERT_TRUE(control->setCoordinateConfigParam(2, line));
    frame(3);
    const std::vector<RCError> raised = motiontest::drainErrors();
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0].code, 0x00040005u);
    EXPECT_EQ(control->config(2).convType, 2);
    EXPECT_DOUBLE_EQ(control->config(2).convSpeed, 10.0);
    EXPECT_EQ(control->config(2).circleRadius, 0.0);
    EXPECT_FALSE(control->setCoordinateConfigParam(4, encoderConveyor(0, 0.5)));
}

// A post refused because the hand-over ring is full stores nothing, so it
// raises nothing but its refusal, which says the ring is full and its
// size: not the circle's record for points that define no circle. Once the
// step has taken the ring, the same post is stored and raises that record
// once.
TEST_F(QueueConveyorTest, APostRefusedByAFullRingRaisesNoCircleRecord) {
    motiontest::drainErrors();
    std::size_t taken = 0;
    while (taken <= CoordinateQControl::kConfigPosts && control->setCoordinateConfigParam(0, encoderConveyor(0, 0.5)))
        ++taken;
    ASSERT_EQ(taken, CoordinateQControl::kConfigPosts) << "the ring holds its slots, then refuses";
    ASSERT_TRUE(motiontest::drainErrors().empty());

    ConveyorQConfigParam line = turntable(2, 10.0, false);
    line.convDirection2 = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};  // three points on one line
    const ConveyorQConfigParam before = control->postedConfig(2);
    std::string reason;
    EXPECT_FALSE(control->setCoordinateConfigParam(2, line, &reason));
    EXPECT_EQ(reason, "the conveyor configuration ring is full: the step has not yet taken its " +
                          std::to_string(CoordinateQControl::kConfigPosts) + " posts");
    EXPECT_TRUE(motiontest::drainErrors().empty()) << "nothing stored, no circle record";
    EXPECT_EQ(control->postedConfig(2).convType, before.convType);
    EXPECT_EQ(control->postedConfig(2).convSpeed, before.convSpeed);

    frame(0);
    ASSERT_TRUE(control->setCoordinateConfigParam(2, line));
    const std::vector<RCError> raised = motiontest::drainErrors();
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0].code, 0x00040005u);
    EXPECT_EQ(control->postedConfig(2).convType, 2);
}

// Every post of the object ring (pushes, drops, clears, the first
// signal's re-arm) is refused once a caller has filled it, with the ring
// named and its size, and none changes the queue: a refused drop marks
// nothing, a refused clear has cleared the pop flag only. After the step
// has taken the ring each is taken again. An index past the four has no
// reason: the task names a conveyor past the four itself.
TEST_F(QueueConveyorTest, EveryObjectPostRefusedByAFullRingSaysSoAndGivesItsSize) {
    ASSERT_TRUE(control->setCoordinateConfigParam(2, encoderConveyor(2, 0.5)));
    frame(100);
    ASSERT_TRUE(control->enqueueObj(2, 98));  // 1 mm on
    frame(100);
    ASSERT_EQ(queue(2).size(), 1u);
    const std::string full = "the conveyor object ring is full: the step has not yet taken its 1024 posts";
    ASSERT_EQ(CoordinateQControl::kObjectPosts, 1024u);
    struct Case {
        const char* name;
        std::function<bool(std::int32_t index, std::string* reason)> post;
        bool indexed;
        std::size_t queuedOnceTaken;  // a second object, the queue emptied or its head dropped, nothing seen
    };
    CoordinateQControl& c = *control;
    const Case cases[] = {
        {"push", [&](std::int32_t i, std::string* r) { return c.enqueueObj(i, 98, r); }, true, 2},
        {"drop", [&](std::int32_t i, std::string* r) { return c.dropObj(i, 0, r); }, true, 0},
        {"clear", [&](std::int32_t i, std::string* r) { return c.clearConvObj(i, r); }, true, 0},
        {"first-signal re-arm", [&](std::int32_t, std::string* r) { return c.resetFirstSignal(r); }, false, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::size_t taken = 0;
        while (taken <= CoordinateQControl::kObjectPosts && control->resetFirstSignal()) ++taken;
        ASSERT_EQ(taken, CoordinateQControl::kObjectPosts) << "the ring holds its slots, then refuses";
        std::string reason;
        EXPECT_FALSE(k.post(2, &reason));
        EXPECT_EQ(reason, full);
        if (k.indexed) {
            std::string outOfRange;
            EXPECT_FALSE(k.post(4, &outOfRange));
            EXPECT_EQ(outOfRange, "");
        }
        frame(100);
        ASSERT_EQ(queue(2).size(), 1u) << "the refused post changed the queue";
        EXPECT_EQ(queue(2).at(0).status, ConveyorObj::kQueued);
        std::string none;
        EXPECT_TRUE(k.post(2, &none));
        EXPECT_EQ(none, "");
        frame(100);
        ASSERT_EQ(queue(2).size(), k.queuedOnceTaken);
        if (k.queuedOnceTaken != 1u) {
            ASSERT_TRUE(control->clearConvObj(2));
            ASSERT_TRUE(control->enqueueObj(2, 98));
            frame(100);
            frame(100);
            ASSERT_EQ(queue(2).size(), 1u);
        }
    }
}

// A peer's numbers that would poison the queue or run the tracker's frame
// away, or that mean nothing (a type neither line nor circle, an encoder
// scale of 0, a distance below 0), are refused before anything is posted or
// kept, with a reason naming the request's key; the fastest belt is the tool speed the planner keeps
// (its limit less its tolerance), on a turntable at its radius, and with an
// encoder for one count a cycle.
TEST(QueueConveyorBoundsTest, ConfigurationBeyondTheTrackersRulesIsRefusedAndNothingKept) {
    RobotModel model;
    model.tcpSpeedLimit = 2.5;  // m/s
    model.tcpSpeedTolerance = 0.1;
    constexpr double kFastest = (2.5 - 0.1) * 1000.0;  // mm/s
    constexpr double kRadius = 500.0;                  // mm, of turntable()
    const double mmPerDeg = kRadius * v::mbl::PI / 180.0;
    const double fastestTurn = kFastest / mmPerDeg;           // deg/s
    const double fastestCount = kFastest * kCycle;            // mm a count, one count a cycle
    const double fastestTurnCount = fastestCount / mmPerDeg;  // degrees a count
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    using Param = ConveyorQConfigParam;
    struct Case {
        const char* name;
        void (*change)(Param&, double);
        double value;
        const char* reason;  // the start of the reason; null: taken
    };
    constexpr const char* kSpeed = "conv_speed is faster than the tool may move, 2.4 m/s";
    constexpr const char* kScale = "encoder_revolution: one count a cycle is faster than the tool may move, 2.4 m/s";
    auto speed = [](Param& p, double v) {
        p.usingEncoder = false;
        p.convSpeed = v;
    };
    auto scale = [](Param& p, double v) { p.encoderRevolution = v; };
    auto turn = [](Param& p, double v) { p = turntable(0, v, false); };
    auto turnScale = [](Param& p, double v) {
        p = turntable(0, 0.0, true);
        p.encoderRevolution = v;
    };
    const Case cases[] = {
        {"belt at the tool's speed", speed, kFastest, nullptr},
        {"belt backwards at the tool's speed", speed, -kFastest, nullptr},
        {"standing belt", speed, 0.0, nullptr},
        {"belt past the tool's speed", speed, kFastest + 0.01, kSpeed},
        {"belt at 1e308", speed, 1e308, kSpeed},
        {"belt at -1e308", speed, -1e308, kSpeed},
        {"belt at infinity", speed, inf, kSpeed},
        {"belt speed NaN", speed, nan, kSpeed},
        {"encoder count within a cycle's travel", scale, 0.999 * fastestCount, nullptr},
        {"encoder count backwards within it", scale, -0.999 * fastestCount, nullptr},
        {"encoder scale 0", scale, 0.0, "encoder_revolution is 0"},
        {"encoder scale 0 unread without an encoder",
         [](Param& p, double v) {
             p.usingEncoder = false;
             p.encoderRevolution = v;
         },
         0.0, nullptr},
        {"encoder count past it", scale, 1.001 * fastestCount, kScale},
        {"encoder scale 1e308", scale, 1e308, kScale},
        {"encoder scale -infinity", scale, -inf, kScale},
        {"encoder scale NaN", scale, nan, kScale},
        {"turntable at the tool's speed on its radius", turn, 0.999 * fastestTurn, nullptr},
        {"turntable past it", turn, 1.001 * fastestTurn, kSpeed},
        {"turntable speed NaN", turn, nan, kSpeed},
        {"turntable count within a cycle's arc", turnScale, 0.999 * fastestTurnCount, nullptr},
        {"turntable count past it", turnScale, 1.001 * fastestTurnCount, kScale},
        {"first point NaN", [](Param& p, double v) { p.convDirection1[0] = v; }, nan,
         "conv_direction1 is not a finite pose"},
        {"second point infinite", [](Param& p, double v) { p.convDirection2[4] = v; }, inf,
         "conv_direction2 is not a finite pose"},
        {"third point of a turntable infinite",
         [](Param& p, double v) {
             p = turntable(0, 1.0, false);
             p.convDirection3[1] = v;
         },
         -inf, "conv_direction3 is not a finite pose"},
        {"sensor keep NaN", [](Param& p, double v) { p.syncKeep = v; }, nan, "sync_keep is not a finite distance"},
        {"separation infinite", [](Param& p, double v) { p.syncSeparation = v; }, inf,
         "sync_separation is not a finite distance"},
        {"window start -infinity", [](Param& p, double v) { p.queueTrackDistance = v; }, -inf,
         "queue_track_distance is not a finite distance"},
        {"window width NaN", [](Param& p, double v) { p.startWindowWidth = v; }, nan,
         "start_window_width is not a finite distance"},
        {"window ending past the largest double",
         [](Param& p, double v) { p.queueTrackDistance = p.startWindowWidth = v; }, 1e308,
         "start_window_width ends the window past any finite distance"},
        {"limit infinite", [](Param& p, double v) { p.limitDistance = v; }, inf,
         "limit_distance is not a finite distance"},
        {"circle centre NaN", [](Param& p, double v) { p.circleCenter[2] = v; }, nan,
         "circle_center is not a finite point"},
        {"type 0", [](Param& p, double v) { p.convType = static_cast<std::int32_t>(v); }, 0.0,
         "conv_type is neither 1 (line) nor 2 (circle)"},
        {"type 3", [](Param& p, double v) { p.convType = static_cast<std::int32_t>(v); }, 3.0,
         "conv_type is neither 1 (line) nor 2 (circle)"},
        {"sensor keep below 0", [](Param& p, double v) { p.syncKeep = v; }, -5.0, "sync_keep is below 0"},
        {"separation below 0", [](Param& p, double v) { p.syncSeparation = v; }, -5.0, "sync_separation is below 0"},
        {"window start below 0", [](Param& p, double v) { p.queueTrackDistance = v; }, -5.0,
         "queue_track_distance is below 0"},
        {"window width below 0", [](Param& p, double v) { p.startWindowWidth = v; }, -0.001,
         "start_window_width is below 0"},
        {"limit below 0", [](Param& p, double v) { p.limitDistance = v; }, -5.0, "limit_distance is below 0"},
        {"distances of 0", [](Param& p, double v) {
             p.syncKeep = p.syncSeparation = p.queueTrackDistance = p.startWindowWidth = p.limitDistance = v;
         }, 0.0, nullptr},
    };
    CoordinateQControl control(&model, nullptr, kCycle);
    // A configuration the cases' must not replace when refused.
    ConveyorQConfigParam kept = encoderConveyor(0, 0.5);
    kept.limitDistance = 77.0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        motiontest::drainErrors();
        ASSERT_TRUE(control.setCoordinateConfigParam(0, kept));
        control.conveyorObjExecute();
        ConveyorQConfigParam p = encoderConveyor(0, 0.5);
        k.change(p, k.value);
        std::string reason = "unchanged";
        const bool taken = control.setCoordinateConfigParam(0, p, &reason);
        control.conveyorObjExecute();
        if (k.reason == nullptr) {
            EXPECT_TRUE(taken) << reason;
            EXPECT_EQ(reason, "unchanged") << "a configuration taken leaves the reason alone";
            EXPECT_EQ(control.postedConfig(0).convType, p.convType);
            EXPECT_NE(control.config(0).limitDistance, 77.0);
        } else {
            EXPECT_FALSE(taken);
            EXPECT_EQ(reason.rfind(k.reason, 0), 0u) << reason;
            EXPECT_EQ(control.postedConfig(0).limitDistance, 77.0) << "nothing posted";
            EXPECT_EQ(control.config(0).limitDistance, 77.0) << "nothing taken by the step";
            EXPECT_EQ(control.config(0).convType, 1);
            EXPECT_DOUBLE_EQ(control.config(0).encoderRevolution, 0.5);
        }
        EXPECT_TRUE(motiontest::drainErrors().empty()) << "a refusal is the caller's, raising no record";
    }
}

TEST_F(QueueConveyorTest, StepAllocatesNothing) {
    ConveyorQConfigParam p = encoderConveyor(0, 0.5);
    p.digitalInputChannel = kSensor;
    ASSERT_TRUE(control->setCoordinateConfigParam(0, p));
    frame(0);
    const brix::test::ThreadAllocScope scope;
    std::int32_t count = 0;
    for (int k = 0; k < 300; ++k) {
        sensor(k % 7 < 3);
        if (k % 5 == 0) control->enqueueObj(0, count);
        if (k % 11 == 0) control->dropObj(0, 0);
        count = run(count, 1);
        control->removeFirstTrackObj();
    }
    control->clearConvObj(0);
    frame(count);
    EXPECT_EQ(scope.count(), 0u);
}

// Posts from other threads while the step runs: every push arrives once and
// in order, and every configuration arrives whole (each record carries one
// value in all its distance fields).
TEST_F(QueueConveyorTest, PostsFromOtherThreadsArriveWhole) {
    ConveyorQConfigParam p0 = encoderConveyor(0, 0.5);
    p0.queueTrackDistance = 1000.0;  // every push stays queued
    ASSERT_TRUE(control->setCoordinateConfigParam(0, p0));
    frame(0);
    constexpr int kPushes = 200;
    constexpr int kConfigs = 2000;
    std::atomic<bool> go{false};
    std::thread pusher([&] {
        while (!go) std::this_thread::yield();
        for (int k = 0; k < kPushes;) {
            if (control->enqueueObj(0, -k)) ++k;  // k counts behind 0
            else std::this_thread::yield();
        }
    });
    std::thread configurer([&] {
        while (!go) std::this_thread::yield();
        for (int k = 1; k <= kConfigs;) {
            ConveyorQConfigParam p = encoderConveyor(1, 0.5);
            const double v = 1000.0 + k;
            p.syncKeep = p.syncSeparation = p.queueTrackDistance = p.startWindowWidth = p.limitDistance = v;
            p.convSpeed = p.encoderRecord1 = p.encoderRecord2 = v;
            if (control->setCoordinateConfigParam(1, p)) ++k;
            else std::this_thread::yield();
        }
    });
    go = true;
    int torn = 0;
    double lastSeen = 0.0;
    for (int frames = 0; frames < 200000; ++frames) {
        frame(0);
        const ConveyorQConfigParam& c = control->config(1);
        const double v = c.syncKeep;
        if (c.syncSeparation != v || c.queueTrackDistance != v || c.startWindowWidth != v || c.limitDistance != v ||
            c.convSpeed != v || c.encoderRecord1 != v || c.encoderRecord2 != v)
            ++torn;
        if (v < lastSeen) ++torn;  // newest wins, never an older one after it
        lastSeen = v;
        if (queue(0).size() == static_cast<std::size_t>(kPushes) && v == 1000.0 + kConfigs) break;
        std::this_thread::yield();
    }
    pusher.join();
    configurer.join();
    frame(0);
    EXPECT_EQ(torn, 0);
    EXPECT_DOUBLE_EQ(control->config(1).syncKeep, 1000.0 + kConfigs);
    ASSERT_EQ(queue(0).size(), static_cast<std::size_t>(kPushes));
    for (int k = 0; k < kPushes; ++k) EXPECT_DOUBLE_EQ(queue(0).at(static_cast<std::size_t>(k)).position, 0.5 * k);
}


TEST_F(QueueConveyorTest, TaughtPoseGoesBackByTheTravelSinceTheZeroCount) {
    struct Case {
        const char* name;
        bool encoder;
        std::int32_t zeroBias;
        std::int32_t reading;
        double travel;  // mm
    };
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
    const Case cases[] = {
        {"150 counts after 100 at 0.5 mm", true, 100, 150, 25.0},
        // 2^31 - 648 to -2^31 + 648: 1296 counts forward through the wrap.
        {"across the wrap", true, kMax - 647, kMin + 648, 648.0},
        {"no encoder: no travel", false, 100, 150, 0.0},
    };
    const std::array<double, 6> user{0.1, 0.2, 0.3, 0.0, 0.0, 0.5};
    const std::array<double, 6> taught{0.8, -0.1, 0.25, 0.1, 0.2, 0.3};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConveyorQConfigParam p = encoderConveyor(2, 0.5);
        p.usingEncoder = c.encoder;
        ASSERT_TRUE(control->setCoordinateConfigParam(2, p));
        control->readEncoder(c.reading);
        EXPECT_DOUBLE_EQ(control->travelSince(2, c.zeroBias), c.travel);
        const std::array<double, 6> back = control->getRelativePose(2, user, taught, c.travel);
        EXPECT_DOUBLE_EQ(back[0], taught[0] - c.travel / 1000.0);
        for (std::size_t k = 1; k < 6; ++k) EXPECT_EQ(back[k], taught[k]) << k;
    }
    EXPECT_EQ(control->travelSince(4, 0), 0.0);
    EXPECT_EQ(control->getRelativePose(4, user, taught, 10.0), taught);

    // On the turntable a quarter turn goes back about its axis: (0.5, 0,
    // 0.1) turned by -90 degrees about z through the base origin.
    ASSERT_TRUE(control->setCoordinateConfigParam(3, turntable(3, 0.0, true)));
    const std::array<double, 6> onPlate{0.5, 0.0, 0.1, 0.0, 0.0, 0.0};
    const std::array<double, 6> turned = control->getRelativePose(3, {}, onPlate, 90.0);
    const std::array<double, 6> expected{0.0, -0.5, 0.1, 0.0, 0.0, -v::mbl::PI / 2};
    for (std::size_t k = 0; k < 6; ++k) EXPECT_NEAR(turned[k], expected[k], 1e-9) << k;
}

// ---- tracking ----

class ProbeTask : public TaskHelp<wireOf(TaskFamily::kConveyor), kQueueConveyorKind.sub> {
public:
    std::string getDescribe() override { return "probe"; }
    std::shared_ptr<Task> copy() override { return std::make_shared<ProbeTask>(); }
};

using v::mbl::deg2rad;
constexpr int kWindow = 25;          // 200 ms ramps
constexpr double kStepTravel = 0.5;  // mm a frame: one count at 0.5 mm

// Conveyor `p` with the object sensor on `input` (off), its window from
// 10 mm to 60 mm and tracking allowed up to `limit` mm.
ConveyorQConfigParam sensed(ConveyorQConfigParam p, double limit = 1.0e6, std::uint8_t input = kSensor) {
    p.digitalInputChannel = input;
    p.startWindowWidth = 50.0;
    p.limitDistance = limit;
    return p;
}

// Tracking of `conveyor` whose frame is `base` (mm, degrees), with ramps
// of `rampMs` up and down.
QueueTrackSetup trackSetup(std::int32_t conveyor, const std::array<double, 6>& base, double rampMs = 200.0) {
    QueueTrackSetup s;
    s.convIndex = conveyor;
    s.convBase = base;
    s.rampUpTime = s.rampDownTime = rampMs;
    return s;
}

// A conveyor frame at the arm's commanded flange with its x axis at
// `rzDeg` in the base's xy plane (mm, degrees).
std::array<double, 6> baseAtFlange(const RobotState& arm, double rzDeg) {
    const std::array<double, 6>& f = arm.cartCommandPose;
    return {f[0] * 1000.0, f[1] * 1000.0, f[2] * 1000.0, 0.0, 0.0, rzDeg};
}

// One arm-cycle frame of `c` with the tracking flag up and the encoder at
// `count`.
int trackingFrame(CoordinateQControl& c, std::int32_t count) {
    c.readEncoder(count);
    c.conveyorObjExecute();
    const int r = c.execute();
    c.conveyorObjStatusListen();
    return r;
}

class QueueTrackingTest : public ::testing::Test {
protected:
    QueueTrackingTest() : chain(plannertest::buildArm()) {
        model.chain = &chain;
        for (std::size_t j = 0; j < 6; ++j) q0[j] = plannertest::kStartJoints[j] * deg2rad;
        state.commandPosition = q0;
        state.jointPosition = q0;
        state.cartCommandPose = motiontest::flangePoseSi(chain, q0);
        control = std::make_unique<CoordinateQControl>(&model, &state, kCycle);
        GlobalValue::s_data_robot.digitalInputs.fill(0);
        motiontest::drainErrors();
    }
    ~QueueTrackingTest() override { motiontest::drainErrors(); }

    // Conveyor 1: encoder at 0.5 mm a count, sensor input given (off), window
    // from 10 mm to 60 mm.
    void configure(double limit = 1.0e6, std::uint8_t input = kSensor) {
        ASSERT_TRUE(control->setCoordinateConfigParam(1, sensed(encoderConveyor(1, kStepTravel), limit, input)));
        frameAt(0);
    }
    // Tracking of conveyor 1 whose frame starts at the flange with its x axis
    // at `rzDeg` in the base's xy plane.
    int start(double rzDeg) { return control->startTracking(trackSetup(1, baseAtFlange(state, rzDeg))); }
    // One arm-cycle frame with the tracking flag up.
    int frameAt(std::int32_t count) { return trackingFrame(*control, count); }
    // n frames with the belt moving one count each.
    int move(int n) {
        for (int k = 0; k < n; ++k) {
            const int r = frameAt(++count);
            if (r != 0) return r;
        }
        return 0;
    }
    void command(TaskStateCommand c) {
        task->setTaskStateCommand(c);
        control->coordinateTaskStateListen(task);
    }
    std::int32_t phase() const { return control->tracker().getTrackState(); }
    const CircleQueue<ConveyorObj>& belt() const { return control->objQueue(1); }
    std::array<double, 6> reached() const {
        JointVector q{};
        for (std::size_t j = 0; j < q.size(); ++j) q[j] = state.commandPosition[j] + state.offsetPosition[j];
        return motiontest::flangePoseSi(chain, q);
    }

    using Pose6 = std::array<double, 6>;
    v::kdl::Chain chain;
    RobotModel model;
    RobotState state;
    JointVector q0{};
    std::unique_ptr<CoordinateQControl> control;
    std::shared_ptr<ProbeTask> task = std::make_shared<ProbeTask>();
    std::int32_t count = 0;
};

TEST_F(QueueTrackingTest, PickedObjectIsFollowedWithTheDistanceItHadPassedTheWindow) {
    configure();
    ASSERT_EQ(start(30.0), 0);
    ASSERT_EQ(control->tracker().getRampUpWindow(), static_cast<std::uint32_t>(kWindow));
    // 39.5 mm from the sensor now; 40 mm, 30 past the window start, at the
    // first ramp step.
    ASSERT_TRUE(control->enqueueObj(1, -79));
    ASSERT_EQ(frameAt(count), 0);  // picked in this frame, composed at the start
    EXPECT_EQ(phase(), CoordinateControl::kStarting);
    ASSERT_EQ(belt().size(), 1u);
    EXPECT_EQ(belt().at(0).status, ConveyorObj::kTracked);
    for (double v : state.offsetPosition) EXPECT_NEAR(v, 0.0, 1e-12);

    ASSERT_EQ(move(1), 0);
    // 30 mm over 10 frames of 4 ms.
    EXPECT_NEAR(control->tracker().getCatchUpSpeed(), 750.0, 1e-9);

    // K frames of the belt's 125 mm/s through the two 25-sample means travel
    // 0.5 (K - 24) mm once K >= 49; the catch-up adds its 30 mm once it has
    // passed both (K >= 58).
    constexpr int kFrames = 100;
    ASSERT_EQ(move(kFrames - 1), 0);
    const double travel = kStepTravel * (kFrames - (kWindow - 1)) + 30.0;  // 68 mm
    EXPECT_NEAR(control->tracker().getTrackedTravel(), travel, 1e-9);
    EXPECT_EQ(phase(), CoordinateControl::kTracking);
    EXPECT_DOUBLE_EQ(control->tracker().getTrackedPosition(), 39.5 + kStepTravel * kFrames);

    const Pose6 from = state.cartCommandPose;
    const Pose6 to = reached();
    EXPECT_NEAR(to[0] - from[0], travel * std::cos(30.0 * deg2rad) / 1000.0, 1e-6);
    EXPECT_NEAR(to[1] - from[1], travel * std::sin(30.0 * deg2rad) / 1000.0, 1e-6);
    EXPECT_NEAR(to[2], from[2], 1e-6);
    for (std::size_t k = 3; k < 6; ++k) EXPECT_NEAR(to[k], from[k], 1e-6) << "orientation kept " << k;
    EXPECT_FALSE(control->checkWaitCondition());
    EXPECT_TRUE(motiontest::drainErrors().empty());
}

// As the encoder tracker's (CoordinateControlTest): a start's init leaves
// the catch-up, which the arm cycle's reset clears, to the arm cycle.
TEST_F(QueueTrackingTest, AStartsInitLeavesTheCatchUpToTheArmCyclesReset) {
    configure();
    ASSERT_EQ(start(30.0), 0);
    ASSERT_TRUE(control->enqueueObj(1, -79));
    ASSERT_EQ(frameAt(count), 0);
    ASSERT_EQ(move(1), 0);
    // 30 mm past the window start over 10 frames of 4 ms.
    ASSERT_NEAR(control->tracker().getCatchUpSpeed(), 750.0, 1e-9);
    const RobotState before = state;
    ASSERT_EQ(start(0.0), 0);
    EXPECT_NEAR(control->tracker().getCatchUpSpeed(), 750.0, 1e-9);
    EXPECT_EQ(state.commandPosition, before.commandPosition);
    EXPECT_EQ(state.offsetPosition, before.offsetPosition);
    EXPECT_EQ(state.cartOffsetPose, before.cartOffsetPose);
    ASSERT_EQ(control->reset(), 0);
    EXPECT_EQ(control->tracker().getCatchUpSpeed(), 0.0);
}

TEST_F(QueueTrackingTest, FollowsItsObjectWhenObjectsAheadLeaveTheQueue) {
    configure();
    ASSERT_TRUE(control->enqueueObj(1, -20));  // 10 mm: ready
    ASSERT_EQ(frameAt(count), 0);
    ASSERT_TRUE(control->dropObj(1, 0));  // not picked before tracking starts
    ASSERT_TRUE(control->enqueueObj(1, -30));  // 15 mm
    ASSERT_EQ(start(0.0), 0);
    ASSERT_EQ(frameAt(count), 0);  // the dropped head leaves; the second is picked
    ASSERT_EQ(belt().size(), 1u);
    EXPECT_EQ(belt().at(0).status, ConveyorObj::kTracked);
    const std::uint32_t serial = belt().at(0).serial;
    EXPECT_EQ(control->tracker().getTrackedSerial(), serial);
    // Another ready object behind it is not picked while one is tracked.
    ASSERT_TRUE(control->enqueueObj(1, count - 24));
    ASSERT_EQ(move(20), 0);
    ASSERT_EQ(belt().size(), 2u);
    EXPECT_EQ(belt().at(1).status, ConveyorObj::kReady);
    EXPECT_DOUBLE_EQ(control->tracker().getTrackedPosition(), 15.0 + kStepTravel * 20);
}

TEST_F(QueueTrackingTest, OverLimitStopsAndAStopFinishesTheObjectOnceTheArmRests) {
    configure(60.0);
    ASSERT_EQ(start(0.0), 0);
    ASSERT_TRUE(control->enqueueObj(1, -79));
    ASSERT_EQ(frameAt(count), 0);
    // 39.5 + 0.5 k mm: more than 60 past the window start (70 mm) first at
    // k = 62, after the start ramp (50 frames).
    ASSERT_EQ(move(61), 0);
    EXPECT_FALSE(control->checkConveyorOverLimit());
    EXPECT_EQ(phase(), CoordinateControl::kTracking);
    ASSERT_EQ(move(1), 0);
    EXPECT_TRUE(control->checkConveyorOverLimit());
    EXPECT_EQ(phase(), CoordinateControl::kStopping);

    // The ramp down lasts 2N + 1 frames; the planned motion must rest too.
    state.cartCommandVelocity = {0.02, 0.0, 0.0, 0.0, 0.0, 0.0};
    ASSERT_EQ(move(2 * kWindow + 1), 0);
    EXPECT_EQ(phase(), CoordinateControl::kStopping);
    ASSERT_EQ(move(5), 0);
    EXPECT_EQ(phase(), CoordinateControl::kStopping);
    state.cartCommandVelocity = {0.005, 0.0, 0.0, 0.0, 0.0, 0.0};
    ASSERT_EQ(move(1), 0);
    EXPECT_EQ(phase(), CoordinateControl::kStopped);
    EXPECT_TRUE(control->checkWaitCondition());

    // Stopped: the over-limit action (none) runs, the object is finished and
    // leaves the queue with the pop flag; the stop command ends tracking.
    command(TSC_Stop);
    EXPECT_EQ(task->getTaskState(), Task::Interrupt);
    ASSERT_EQ(move(1), 0);
    EXPECT_TRUE(belt().empty());
    EXPECT_TRUE(control->checkPopObj(1));
    EXPECT_FALSE(control->checkConveyorOverLimit());
    EXPECT_EQ(phase(), CoordinateControl::kEnded);
    command(TSC_Stop);
    EXPECT_EQ(task->getTaskState(), Task::Finished);
}

TEST_F(QueueTrackingTest, WithoutSensorInputNoObjectIsPickedUntilStopped) {
    configure(1.0e6, kNoConveyorInput);
    ASSERT_EQ(start(0.0), 0);
    ASSERT_TRUE(control->enqueueObj(1, -40));  // 20 mm: ready
    ASSERT_EQ(move(10), 0);
    EXPECT_EQ(phase(), CoordinateControl::kWaitTrigger);
    EXPECT_EQ(belt().at(0).status, ConveyorObj::kReady);
    command(TSC_Pause);
    EXPECT_EQ(task->getTaskState(), Task::Idle);
    ASSERT_EQ(move(1), 0);
    EXPECT_EQ(phase(), CoordinateControl::kStopped);
    command(TSC_Pause);
    EXPECT_EQ(task->getTaskState(), Task::Paused);
}

TEST_F(QueueTrackingTest, StopRemovesTheTrackedHeadAndTrackingStepsAllocateNothing) {
    configure();
    ASSERT_EQ(start(0.0), 0);
    ASSERT_TRUE(control->enqueueObj(1, -30));
    ASSERT_EQ(frameAt(count), 0);
    {
        const brix::test::ThreadAllocScope scope;
        ASSERT_EQ(move(200), 0);
        EXPECT_EQ(scope.count(), 0u);
    }
    control->removeFirstTrackObj();  // as the arm cycle does during a safety stop
    control->conveyorObjStatusListen();
    EXPECT_TRUE(belt().empty());
    EXPECT_TRUE(control->checkPopObj(1));
    EXPECT_EQ(control->startTracking(QueueTrackSetup{4}), -1);
}


// A start whose frame or ramps are not finite numbers is refused by the
// tracker's own rule with its reason, and arms nothing: after a tracking
// that has ended, the conveyor is not armed again and the phase stays ended.
TEST_F(QueueTrackingTest, AStartWithAFrameOrRampThatIsNoFiniteNumberArmsNothing) {
    configure();
    {
        // Before any tracking: conveyor 1 stays unarmed, conveyor 0 tracked.
        QueueTrackSetup s;
        s.convIndex = 1;
        s.convBase[1] = std::numeric_limits<double>::quiet_NaN();
        EXPECT_EQ(control->startTracking(s), CoordinateControl6::kConfigErrorCode);
        EXPECT_TRUE(control->checkWaitCondition()) << "nothing armed is tracked";
        EXPECT_EQ(control->getTrackIndex(), 0);
        motiontest::drainErrors();
    }
    ASSERT_EQ(start(0.0), 0);
    command(TSC_Stop);
    ASSERT_EQ(move(2), 0);
    ASSERT_EQ(phase(), CoordinateControl::kEnded);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        void (*change)(QueueTrackSetup&, double);
        double value;
        const char* reason;
    };
    const Case cases[] = {
        {"frame NaN", [](QueueTrackSetup& s, double v) { s.convBase[0] = v; }, nan,
         "Conveyor frame or point is not a finite pose"},
        {"frame turned by infinity", [](QueueTrackSetup& s, double v) { s.convBase[5] = v; }, inf,
         "Conveyor frame or point is not a finite pose"},
        {"ramp up infinite", [](QueueTrackSetup& s, double v) { s.rampUpTime = v; }, inf,
         "Conveyor ramp, limit or delay is not a finite number"},
        {"ramp down NaN", [](QueueTrackSetup& s, double v) { s.rampDownTime = v; }, nan,
         "Conveyor ramp, limit or delay is not a finite number"},
    };
    const std::int32_t phaseBefore = phase();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        motiontest::drainErrors();
        QueueTrackSetup s = trackSetup(1, {});
        k.change(s, k.value);
        EXPECT_EQ(control->startTracking(s), CoordinateControl6::kConfigErrorCode);
        const std::string& refusal = control->tracker().initRefusal();
        EXPECT_NE(refusal.find(k.reason), std::string::npos) << refusal;
        EXPECT_TRUE(control->checkWaitCondition()) << "nothing armed that waits";
        EXPECT_EQ(control->getTrackIndex(), 1);
        EXPECT_EQ(phase(), phaseBefore) << "the tracker's phase untouched";
        EXPECT_EQ(motiontest::drainErrors().size(), 1u) << "the refusal's record";
    }
    // A sound start after them is armed, its refusal forgotten.
    ASSERT_EQ(start(0.0), 0);
    EXPECT_EQ(control->tracker().initRefusal(), "");
    EXPECT_EQ(control->getTrackIndex(), 1);
    EXPECT_FALSE(control->checkWaitCondition());
}

// The belt is held to the tool speed in force when tracking starts, not only
// when it was configured: a configuration taken at a tool speed limit of
// 1 m/s is refused at 0.1 m/s (the reduced mode's, say), 100 mm/s of
// travel: a line's fixed speed, one count a cycle of a line's or a
// turntable's encoder (0.1 degrees of a 500 mm radius a count), a
// turntable's speed in degrees/s as arc. Nothing is armed then, with one
// record; a belt within it starts, and so does a refused one once the
// limit is back.
TEST_F(QueueTrackingTest, AStartTakesTheBeltOnlyWithinTheToolSpeedInForce) {
    constexpr double kConfigured = 1.0, kReduced = 0.1;  // m/s
    const double arcPerDegree = deg2rad * 500.0;          // mm
    struct Case {
        const char* name;
        ConveyorQConfigParam conveyor;
        double travel;  // mm/s of travel it asks for
    };
    ConveyorQConfigParam line = encoderConveyor(1, 1.0);
    ConveyorQConfigParam fixedLine = line;
    fixedLine.usingEncoder = false;
    fixedLine.convSpeed = 200.0;
    ConveyorQConfigParam slowLine = fixedLine;
    slowLine.convSpeed = 80.0;
    const Case cases[] = {
        {"a line at a fixed speed", fixedLine, 200.0},
        {"a line's encoder", line, 1.0 / kCycle},
        {"a turntable's encoder", turntable(1, 0.0, true), 0.1 * arcPerDegree / kCycle},
        {"a turntable at a fixed speed", turntable(1, 20.0, false), 20.0 * arcPerDegree},
        {"a line slower than the reduced limit", slowLine, 80.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model.tcpSpeedLimit = kConfigured;
        ASSERT_TRUE(control->setCoordinateConfigParam(1, c.conveyor));
        ASSERT_EQ(frameAt(count), 0);
        motiontest::drainErrors();
        model.tcpSpeedLimit = kReduced;
        const bool tooFast = c.travel > kReduced * 1000.0;
        const int r = start(0.0);
        if (tooFast) {
            EXPECT_EQ(r, CoordinateControl6::kConfigErrorCode);
            const std::string& refusal = control->tracker().initRefusal();
            EXPECT_NE(refusal.find(c.conveyor.usingEncoder
                                       ? "Encoder travel per count is not a number the arm can follow"
                                       : "Conveyor speed is not a number the arm can follow"),
                      std::string::npos)
                << refusal;
            EXPECT_TRUE(control->checkWaitCondition()) << "nothing armed";
            EXPECT_EQ(motiontest::drainErrors().size(), 1u) << "the refusal's record";
            model.tcpSpeedLimit = kConfigured;
            EXPECT_EQ(start(0.0), 0) << "the same belt within the limit";
        } else {
            EXPECT_EQ(r, 0);
        }
        EXPECT_FALSE(control->checkWaitCondition()) << "armed";
        command(TSC_Stop);
        for (int k = 0; k < 2000 && phase() != CoordinateControl::kEnded; ++k) ASSERT_EQ(frameAt(count), 0);
        ASSERT_EQ(phase(), CoordinateControl::kEnded);
        ASSERT_EQ(control->reset(), 0);
        task = std::make_shared<ProbeTask>();
        control->coordinateTaskStateListen(task);
        motiontest::drainErrors();
    }
}

// A queue start refused for each of init's reasons (a frame or ramp that
// is not finite, a circle conveyor whose points define none) answers with
// its record and reason, arms nothing, and leaves the tracker as a twin
// that never saw it: after a tracking that has ended, the phase, frame,
// travels, picked object, block and conveyor to the bit, and the wait
// condition still true; a later start then tracks as the twin's does.
TEST_F(QueueTrackingTest, ARefusedStartSaysWhyAndLeavesTheTrackerAsATwinThatNeverSawIt) {
    // Conveyor 2: three points on one line, kept by the configuration.
    ConveyorQConfigParam noCircle = turntable(2, 0.0, true);
    noCircle.convDirection2 = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::int32_t conveyor;
        void (*change)(QueueTrackSetup&, double);
        double value;
        const char* reason;
    };
    const auto nothing = [](QueueTrackSetup&, double) {};
    const Case cases[] = {
        {"frame NaN", 1, [](QueueTrackSetup& s, double v) { s.convBase[2] = v; }, nan,
         "Conveyor frame or point is not a finite pose"},
        {"ramp up infinite", 1, [](QueueTrackSetup& s, double v) { s.rampUpTime = v; },
         std::numeric_limits<double>::infinity(), "Conveyor ramp, limit or delay is not a finite number"},
        {"points that define no circle", 2, nothing, 0.0, "Circle conveyor calculation error"},
    };
    // The fixture's history on one controller: the conveyors configured, an
    // object tracked for 60 frames, the tracking stopped and ended.
    const auto history = [&](CoordinateQControl& c, RobotState& armState) {
        ASSERT_TRUE(c.setCoordinateConfigParam(1, sensed(encoderConveyor(1, kStepTravel))));
        ASSERT_TRUE(c.setCoordinateConfigParam(2, noCircle));
        std::int32_t counts = 0;
        const auto step = [&] { return trackingFrame(c, ++counts); };
        ASSERT_EQ(step(), 0);
        ASSERT_EQ(c.startTracking(trackSetup(1, baseAtFlange(armState, 30.0))), 0);
        ASSERT_TRUE(c.enqueueObj(1, counts - 80));
        for (int k = 0; k < 60; ++k) ASSERT_EQ(step(), 0);
        ASSERT_EQ(c.tracker().getTrackState(), CoordinateControl::kTracking);
        const auto stop = std::make_shared<ProbeTask>();
        stop->setTaskStateCommand(TSC_Stop);
        for (int k = 0; k < 200 && c.tracker().getTrackState() != CoordinateControl::kEnded; ++k) {
            c.coordinateTaskStateListen(stop);
            ASSERT_EQ(step(), 0);
        }
        ASSERT_EQ(c.tracker().getTrackState(), CoordinateControl::kEnded);
        ASSERT_EQ(c.reset(), 0);  // the end's fold
    };
    // A second start on conveyor 1 and 60 frames with a new object.
    const auto later = [&](CoordinateQControl& c, RobotState& armState) {
        ASSERT_EQ(c.startTracking(trackSetup(1, baseAtFlange(armState, -60.0), 120.0)), 0);
        ASSERT_EQ(c.tracker().initRefusal(), "");
        c.coordinateTaskStateListen(std::make_shared<ProbeTask>());  // the new task's: no command
        const std::int32_t now = c.encoderCount(1);
        ASSERT_TRUE(c.enqueueObj(1, now - 40));
        for (int k = 1; k <= 60; ++k) ASSERT_EQ(trackingFrame(c, now + k), 0);
    };
    const auto trackingBytes = [](const QueueConveyorTracker& t) {
        motiontest::FieldBytes f;
        f << t.getTrackState() << t.getConveyorFrame() << t.getTrackedTravel() << t.getConveyorTravel()
          << t.getTrackSpeed() << t.getConveyorSpeed() << t.getRampUpWindow() << t.getRampDownWindow()
          << t.getDirectionSign() << t.isOverLimit() << t.getTrackedSerial() << t.getTrackedPosition()
          << t.getCatchUpSpeed() << t.circleRadius();
        return f;
    };
    const auto armBytes = [](const RobotState& s) {
        motiontest::FieldBytes f;
        f << s.offsetPosition << s.offsetVelocity << s.offsetAcceleration << s.cartOffsetPose;
        return f;
    };
    const RobotState armAtStart = state;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        RobotState armState = armAtStart, twinState = armAtStart;
        CoordinateQControl c(&model, &armState, kCycle);
        CoordinateQControl twin(&model, &twinState, kCycle);
        history(c, armState);
        history(twin, twinState);
        motiontest::drainErrors();  // the configuration's own record of conveyor 2

        QueueTrackSetup s = trackSetup(k.conveyor, {500.0, 0.0, 0.0, 0.0, 0.0, 0.0});
        k.change(s, k.value);
        EXPECT_EQ(c.startTracking(s), CoordinateControl6::kConfigErrorCode);
        const std::vector<RCError> errors = motiontest::drainErrors();
        EXPECT_EQ(errors.size(), 1u) << "the refusal's record";
        for (const RCError& e : errors) {
            EXPECT_EQ(e.code, static_cast<std::uint32_t>(CoordinateControl6::kConfigErrorCode));
            EXPECT_STREQ(e.message, "Conveyor task error");
            EXPECT_STREQ(e.detail, k.reason);
        }
        EXPECT_EQ(c.tracker().initRefusal(), std::string("Conveyor task error: ") + k.reason);

        const QueueConveyorTracker& a = c.tracker();
        const QueueConveyorTracker& b = twin.tracker();
        EXPECT_EQ(a.getTrackState(), CoordinateControl::kEnded);
        EXPECT_TRUE(c.checkWaitCondition()) << "the ended tracking still lets the waits go";
        EXPECT_EQ(c.getTrackIndex(), twin.getTrackIndex());
        EXPECT_TRUE(motiontest::fieldBytes(a.configParam()) == motiontest::fieldBytes(b.configParam()));
        EXPECT_TRUE(motiontest::fieldBytes(a.conveyor()) == motiontest::fieldBytes(b.conveyor()));
        EXPECT_TRUE(trackingBytes(a) == trackingBytes(b)) << "the tracking state to the bit";
        EXPECT_GT(b.getTrackedTravel(), 0.0);

        later(c, armState);
        later(twin, twinState);
        EXPECT_EQ(c.tracker().getTrackState(), CoordinateControl::kTracking);
        EXPECT_GT(twin.tracker().getTrackedTravel(), 0.0);
        EXPECT_TRUE(trackingBytes(c.tracker()) == trackingBytes(twin.tracker()));
        EXPECT_TRUE(armBytes(armState) == armBytes(twinState)) << "the later start tracks as the twin's";
        EXPECT_TRUE(motiontest::drainErrors().empty());
    }
}

TEST_F(QueueTrackingTest, TurntableFrameFollowsTheCircleAndTurnsWithIt) {
    ASSERT_TRUE(control->setCoordinateConfigParam(1, sensed(turntable(1, 0.0, true))));
    frameAt(0);
    QueueTrackSetup s = trackSetup(1, {500.0, 0.0, 0.0, 0.0, 0.0, 0.0});
    s.rotateWithConveyor = true;
    ASSERT_EQ(control->startTracking(s), 0);
    const double inc = 0.1 * v::mbl::PI / 180.0 * 500.0;  // mm of arc a count
    ASSERT_TRUE(control->enqueueObj(1, -12));  // 12 counts: ready (10.47 mm)
    ASSERT_EQ(frameAt(count), 0);
    constexpr int kFrames = 100;
    ASSERT_EQ(move(kFrames), 0);
    // The catch-up covers what the object had passed at the first ramp step.
    const double past = 13 * inc - 10.0;
    const double travel = inc * (kFrames - (kWindow - 1)) + past;
    EXPECT_NEAR(control->tracker().getTrackedTravel(), travel, 1e-9);
    const double theta = travel / 500.0;  // rad
    const std::array<double, 6>& f = control->tracker().getConveyorFrame();
    EXPECT_NEAR(f[0], 500.0 * std::cos(theta), 1e-6);
    EXPECT_NEAR(f[1], 500.0 * std::sin(theta), 1e-6);
    EXPECT_NEAR(f[2], 0.0, 1e-6);
    EXPECT_NEAR(f[5], theta / deg2rad, 1e-6);
    EXPECT_TRUE(motiontest::drainErrors().empty());
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
