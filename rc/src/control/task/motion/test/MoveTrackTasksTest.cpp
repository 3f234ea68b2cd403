// The tracking moves against a controller of the test's own: how a stream
// arriving in bursts, with gaps and to its end is cut into segments; the
// fields each segment receives; how the timed Cartesian kind cuts at timing
// changes, reversals and its size limit; the mirrored states, stop, abort and
// failure; that a tracking move carries nothing into the next one; that
// descriptions change nothing; that cycles without a new segment allocate
// nothing; and that the pooled segments make every step of a running move,
// its fills included, allocate nothing without ever handing the controller a
// segment it still holds.
#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AllocCounter.h"
#include "control/base/GlobalValue.h"
#include "control/model/DataBlock.h"
#include "control/model/RobotModel.h"
#include "control/task/motion/MoveTaskRun.h"
#include "control/task/motion/MoveTrackTasks.h"
#include "control/task/motion/test/MoveStepSuite.h"
#include "mbl/Constants.h"

namespace rc::control {
namespace {

using State = Task::StateTask;

using v::mbl::PI;

TrackPathQueue& trackRing() { return GlobalValue::s_move_track_path_points; }

void drainRing() {
    TrackPathPoint p;
    while (trackRing().dequeue(p)) {
    }
}

// Listens per task id, in a fixed table so that counting allocates nothing:
// by id, because a reused segment comes back at the same address.
class ListenCounts {
public:
    static constexpr std::size_t kTasks = 64;

    // The listens of `id` counted so far, this one included.
    int count(unsigned id) {
        for (std::size_t k = 0; k < used_; ++k) {
            if (entries_[k].id == id) return ++entries_[k].count;
        }
        if (used_ == kTasks) {
            ADD_FAILURE() << "more segments than the listen table holds";
            return 0;
        }
        entries_[used_] = {id, 1};
        return entries_[used_++].count;
    }
    void clear() { used_ = 0; }

private:
    struct Entry {
        unsigned id;
        int count;
    };
    std::array<Entry, kTasks> entries_{};
    std::size_t used_ = 0;
};

// Takes every segment. Scripted, a segment reports Running on its first
// listens, its blend window from listen kBlendAt and its end from listen
// kFinishAt; otherwise an idle segment becomes Running and any other state
// the test set stays. Holding, it keeps references to its current and its
// previous move as the motion command controller does, ended or not, and
// counts a new move that arrives in the place of one it still holds.
class SegmentController : public MoveTaskController {
public:
    static constexpr int kBlendAt = 2;
    static constexpr int kFinishAt = 4;

    int init(const std::shared_ptr<Task>& task) override {
        ++inits;
        if (!holding) return 0;
        if (task == current || task == previous) {
            // Held, the controller takes it for the move it already runs.
            if (task->getId() != (task == current ? currentId : previousId)) ++reusedWhileHeld;
            return 0;
        }
        previous = std::move(current);
        previousId = currentId;
        current = task;
        currentId = task->getId();
        return 0;
    }
    void moveTaskStateListen(const std::shared_ptr<Task>& task, bool&) override {
        if (!scripted) {
            if (task->getTaskState() == State::Idle) task->setTaskState(State::Running);
            return;
        }
        const int n = listens.count(task->getId());
        task->setTaskState(n < kBlendAt ? State::Running : n < kFinishAt ? State::Interrupt : State::Finished);
    }
    int moveRecoveryInit(const std::shared_ptr<Task>&) override { return 0; }
    void moveRecoveryStateListen(const std::shared_ptr<Task>&, bool&) override {}
    void reset() override {}
    void switchProtectiveStop(const bool&) override {}

    bool scripted = false;
    bool holding = false;
    int inits = 0;
    int reusedWhileHeld = 0;
    ListenCounts listens;
    std::shared_ptr<Task> current;
    std::shared_ptr<Task> previous;
    unsigned currentId = 0;
    unsigned previousId = 0;
};

class MoveTrackTest : public test::MoveStepSuite<SegmentController> {
protected:
    void SetUp() override {
        test::MoveStepSuite<SegmentController>::SetUp();
        drainRing();
        savedModel_ = GlobalValue::s_robot_model.load();
        GlobalValue::s_robot_model = nullptr;
        savedTcp_ = GlobalValue::s_data_robot.tcpPose;
        GlobalValue::s_data_robot.tcpPose = {};
    }
    void TearDown() override {
        drainRing();
        GlobalValue::s_robot_model = savedModel_;
        GlobalValue::s_data_robot.tcpPose = savedTcp_;
        test::MoveStepSuite<SegmentController>::TearDown();
    }

    // A model whose only setting that matters here is "max_cart_track_num".
    void useMaxCartTrackNum(std::int32_t n) {
        model_ = std::make_unique<RobotModel>();
        model_->motionPara.max_cart_track_num = n;
        GlobalValue::s_robot_model = model_.get();
    }

    std::unique_ptr<RobotModel> model_;

private:
    RobotModel* savedModel_ = nullptr;
    FloatPose savedTcp_{};
};

// Point number `i` of a stream: distinct values in all six entries, the
// unread entries 6 to 9 set as a trap, and a trigger naming the point.
TrackPathPoint streamPoint(int i) {
    TrackPathPoint p;
    for (std::size_t k = 0; k < TrackPathPoint::kValueCount; ++k) p.point[k] = 0.01 * (i + 1) + 0.1 * k;
    p.op.start_op.type = 1;
    p.op.start_op.io = static_cast<std::uint32_t>(i);
    p.op.finish_op.event = "point " + std::to_string(i);
    return p;
}

void enqueuePoints(int first, int count) {
    for (int i = first; i < first + count; ++i) ASSERT_TRUE(trackRing().enqueue(streamPoint(i)));
}

// A timed point at x, y, z with its own speed, blend time and dwell time.
TrackPathPoint timedPoint(double x, double y, double z, double vel, double blend, double dwell) {
    TrackPathPoint p;
    p.point = {x, y, z, 3.14, 0.0, 1.5, 0, 0, 0, 0};
    p.vel = vel;
    p.blend_time = blend;
    p.dwell_time = dwell;
    return p;
}

std::size_t pointsOf(const MoveSJointTask& s) { return s.data.points.size(); }
std::size_t pointsOf(const MoveSplineConstTask& s) { return s.data.pose_data.size(); }

// --- cutting a stream -------------------------------------------------------

struct Burst {
    int cycle;
    int count;
};

struct StreamCase {
    const char* name;
    std::vector<Burst> bursts;
    std::vector<std::size_t> sizes;  // points per segment, in order
    std::vector<bool> chained;       // filled in the blend window of the segment before
    int left;                        // points still queued after the move ended
};

struct Outcome {
    std::vector<std::size_t> sizes;
    std::vector<bool> chained;
    int endCycle = -1;
    int lastSegmentEndCycle = -1;
    State end = State::Idle;
};

// Runs `task` once per cycle for `cycles` cycles, queueing each burst before
// the run of its cycle, and notes every segment when it first appears.
template <class Track>
Outcome follow(Track& task, const std::vector<Burst>& bursts, int cycles) {
    Outcome out;
    std::vector<unsigned> seen;  // task ids
    using Segment = typename Track::SegmentPtr::element_type;
    std::shared_ptr<Segment> last;
    int next = 0;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        for (const Burst& b : bursts) {
            if (b.cycle == cycle) {
                enqueuePoints(next, b.count);
                next += b.count;
            }
        }
        task.run(nullptr);
        for (const auto& [segment, isNext] : {std::make_pair(task.current_segment, false),
                                              std::make_pair(task.next_segment, true)}) {
            if (!segment || std::find(seen.begin(), seen.end(), segment->getId()) != seen.end()) continue;
            seen.push_back(segment->getId());
            out.lastSegmentEndCycle = -1;
            out.sizes.push_back(pointsOf(*segment));
            out.chained.push_back(isNext);
            last = segment;
        }
        if (last && last->isEnded() && out.lastSegmentEndCycle < 0) out.lastSegmentEndCycle = cycle;
        if (task.isEnded() && out.endCycle < 0) {
            out.endCycle = cycle;
            out.end = task.getTaskState();
        }
    }
    return out;
}

void expectStream(const StreamCase& c, const Outcome& got) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.sizes, got.sizes);
    EXPECT_EQ(c.chained, got.chained);
    EXPECT_EQ(State::Finished, got.end);
    EXPECT_EQ(got.lastSegmentEndCycle + 1, got.endCycle)
        << "the move ends in the first cycle after its last segment has ended, not before";
    EXPECT_EQ(c.left, trackQueueSize());
}

// With the scripted controller a segment of this test reports its blend
// window on its second run and ends on its fourth.
TEST_F(MoveTrackTest, JointStreamIsCutIntoChainedSegmentsOfAtMost399Points) {
    controller.scripted = true;
    const std::vector<StreamCase> cases = {
        {"1000 queued points: 399, 399 and 202, each filled in the blend window of the one before",
         {{0, 1000}}, {399, 399, 202}, {false, true, true}, 0},
        {"exactly one segment's worth", {{0, 399}}, {399}, {false}, 0},
        {"one point more than a segment", {{0, 400}}, {399, 1}, {false, true}, 0},
        {"a burst arriving in the blend window is chained", {{0, 10}, {2, 5}}, {10, 5}, {false, true}, 0},
        {"a burst after the blend window, before the segment ends, starts a new segment; the move goes on",
         {{0, 10}, {4, 3}}, {10, 3}, {false, false}, 0},
        {"a gap longer than the last segment ends the move; later points stay queued",
         {{0, 10}, {8, 3}}, {10}, {false}, 3},
    };
    for (const StreamCase& c : cases) {
        drainRing();
        controller.listens.clear();
        auto task = std::make_shared<MoveTrackJointTask>();
        expectStream(c, follow(*task, c.bursts, 30));
    }
}

TEST_F(MoveTrackTest, CartesianStreamIsCutIntoSegmentsOfAtMost49Poses) {
    controller.scripted = true;
    const std::vector<StreamCase> cases = {
        {"100 queued poses: 49, 49 and 2", {{0, 100}}, {49, 49, 2}, {false, true, true}, 0},
        {"bursts of 30 keep the chain going", {{0, 30}, {2, 30}, {5, 30}}, {30, 30, 30}, {false, true, true}, 0},
    };
    for (const StreamCase& c : cases) {
        drainRing();
        controller.listens.clear();
        auto task = std::make_shared<MoveTrackCartTask>();
        expectStream(c, follow(*task, c.bursts, 30));
    }
}

TEST_F(MoveTrackTest, AMoveStartedOnAnEmptyRingEndsInItsFirstCycle) {
    auto joint = std::make_shared<MoveTrackJointTask>();
    joint->run(nullptr);
    EXPECT_TRUE(joint->isEnded());
    EXPECT_EQ(State::Finished, joint->getTaskState());
    EXPECT_EQ(0, controller.inits) << "no segment reached the controller";
    auto timed = std::make_shared<MoveTrackCartVelTask>();
    timed->run(nullptr);
    EXPECT_EQ(State::Finished, timed->getTaskState());
}

// --- the segments' fields ---------------------------------------------------

TEST_F(MoveTrackTest, JointSegmentTakesSixPositionsAndTheMovesSpeedsOnItsFirstPoint) {
    enqueuePoints(0, 3);
    auto task = std::make_shared<MoveTrackJointTask>();
    task->data.vel = 0.7;
    task->data.acc = 1.3;
    task->run(nullptr);
    ASSERT_NE(nullptr, task->current_segment);
    const MoveSJointTask::DataType& d = task->current_segment->data;
    ASSERT_EQ(3u, d.points.size());
    ASSERT_EQ(3u, d.point_ops.size());
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const TrackPathPoint sent = streamPoint(i);
        const MoveSJointTask::JointData& p = d.points[static_cast<std::size_t>(i)];
        for (std::size_t k = 0; k < 6; ++k) EXPECT_EQ(sent.point[k], p.pos[k]);
        EXPECT_EQ(0.0, p.pos[6]) << "the seventh joint is not streamed";
        EXPECT_EQ(i == 0 ? 0.7 : 0.0, p.vel);
        EXPECT_EQ(i == 0 ? 1.3 : 0.0, p.acc);
        EXPECT_EQ(0.0, p.time);
        EXPECT_EQ(static_cast<std::uint32_t>(i), d.point_ops[static_cast<std::size_t>(i)].start_op.io);
        EXPECT_EQ(sent.op.finish_op.event, d.point_ops[static_cast<std::size_t>(i)].finish_op.event);
    }
    EXPECT_EQ(2, task->current_segment->getMainTaskType());
    EXPECT_EQ(5, task->current_segment->getSubtaskType());
}

TEST_F(MoveTrackTest, CartesianSegmentTakesPosesTriggersSpeedsAndTheMovesFrames) {
    enqueuePoints(0, 2);
    auto task = std::make_shared<MoveTrackCartTask>();
    task->data.vel = 0.25;
    task->data.acc = 1.5;
    task->data.rad = 0.01;
    ASSERT_TRUE(task->data.tcp.setName("torch"));
    task->data.tcp.bias = {0, 0, 0.2, 0, 0, 0.1};
    task->data.tcp.mass = 2.5;
    task->data.tcp.centroid = {0, 0, 0.05};
    ASSERT_TRUE(task->data.wobj.setName("table"));
    task->data.wobj.bias = {1, 0, 0, 0, 0, -0.5};
    task->data.use_tcp = false;
    task->data.use_wobj = false;
    task->run(nullptr);
    ASSERT_NE(nullptr, task->current_segment);
    const MoveData& d = task->current_segment->data;
    ASSERT_EQ(2u, d.pose_data.size());
    ASSERT_EQ(2u, d.point_ops.size());
    for (int i = 0; i < 2; ++i) {
        const TrackPathPoint sent = streamPoint(i);
        for (std::size_t k = 0; k < 6; ++k) EXPECT_EQ(sent.point[k], d.pose_data[static_cast<std::size_t>(i)][k]);
        EXPECT_EQ(static_cast<std::uint32_t>(i), d.point_ops[static_cast<std::size_t>(i)].start_op.io);
    }
    EXPECT_EQ(0.25, d.vel);
    EXPECT_EQ(1.5, d.acc);
    EXPECT_EQ(0.01, d.rad);
    EXPECT_STREQ("torch", d.tcp.name);
    EXPECT_EQ(task->data.tcp.bias, d.tcp.bias);
    EXPECT_EQ(2.5, d.tcp.mass);
    EXPECT_EQ(task->data.tcp.centroid, d.tcp.centroid);
    EXPECT_STREQ("table", d.wobj.name);
    EXPECT_EQ(task->data.wobj.bias, d.wobj.bias);
    EXPECT_TRUE(d.use_tcp) << "a segment always uses the move's tool";
    EXPECT_TRUE(d.use_wobj);
    EXPECT_FALSE(d.timed_points);
    EXPECT_TRUE(d.dwell_time.empty());
    EXPECT_EQ(21, task->current_segment->getSubtaskType());
}

// --- the timed Cartesian kind -----------------------------------------------

struct TimedCase {
    const char* name;
    std::vector<TrackPathPoint> points;
    std::vector<std::vector<int>> segments;  // indices of the points per segment
    int maxCartTrackNum;                     // 0 in the table: no robot model, the default 50
    bool noModel;
};

// A point `length` away from `from` in the x-y plane, heading `deg` from +x.
TrackPathPoint heading(const TrackPathPoint& from, double deg, double length) {
    const double r = deg * PI / 180.0;
    return timedPoint(from.point[0] + length * std::cos(r), from.point[1] + length * std::sin(r), from.point[2],
                      from.vel, from.blend_time, 0.0);
}

std::vector<TrackPathPoint> straightLine(int n) {
    std::vector<TrackPathPoint> out;
    for (int i = 0; i < n; ++i) out.push_back(timedPoint(0.1 * (i + 1), 0, 0, 0.1, 5.0, i));
    return out;
}

std::vector<std::vector<int>> runs(const std::vector<int>& lengths) {
    std::vector<std::vector<int>> out;
    int next = 0;
    for (int n : lengths) {
        out.emplace_back();
        for (int i = 0; i < n; ++i) out.back().push_back(next++);
    }
    return out;
}

std::vector<TimedCase> timedCases() {
    const TrackPathPoint p0 = timedPoint(0.1, 0, 0, 0.1, 5.0, 0.0);
    const TrackPathPoint turn174 = heading(p0, 174.0, 0.1);
    const TrackPathPoint turn176 = heading(turn174, 174.0 + 176.0, 0.1);
    const TrackPathPoint turn170 = heading(turn174, 174.0 + 170.0, 0.1);
    return {
        {"speeds within 0.001 of the point before stay together, a jump to 0.2 starts the next segment",
         {timedPoint(0.1, 0, 0, 0.1, 5, 1), timedPoint(0.2, 0, 0, 0.1005, 5, 2), timedPoint(0.3, 0, 0, 0.1011, 5, 3),
          timedPoint(0.4, 0, 0, 0.2, 5, 4)},
         {{0, 1, 2}, {3}}, 0, true},
        {"a blend time more than 0.001 ms away from the point before cuts",
         {timedPoint(0.1, 0, 0, 0.1, 5, 1), timedPoint(0.2, 0, 0, 0.1, 5.0005, 2), timedPoint(0.3, 0, 0, 0.1, 5.002, 3)},
         {{0, 1}, {2}}, 0, true},
        {"a turn of 174 degrees stays, a turn of 176 degrees after it cuts", {p0, turn174, turn176},
         {{0, 1}, {2}}, 0, true},
        {"two sharp turns of 174 and 170 degrees stay in one segment", {p0, turn174, turn170}, {{0, 1, 2}}, 0, true},
        {"no model: at most 49 points", straightLine(60), runs({49, 11}), 0, true},
        {"max_cart_track_num 3: two points per segment", straightLine(5), runs({2, 2, 1}), 3, false},
        {"max_cart_track_num 0: no limit", straightLine(60), runs({60}), 0, false},
        {"max_cart_track_num 1: one point per segment", straightLine(3), runs({1, 1, 1}), 1, false},
    };
}

TEST_F(MoveTrackTest, TimedSegmentsCutAtTimingChangesReversalsAndTheSizeLimit) {
    controller.scripted = true;
    for (const TimedCase& c : timedCases()) {
        SCOPED_TRACE(c.name);
        drainRing();
        controller.listens.clear();
        if (c.noModel) {
            GlobalValue::s_robot_model = nullptr;
        } else {
            useMaxCartTrackNum(c.maxCartTrackNum);
        }
        for (const TrackPathPoint& p : c.points) ASSERT_TRUE(trackRing().enqueue(TrackPathPoint(p)));
        auto task = std::make_shared<MoveTrackCartVelTask>();
        task->data.acc = 0.8;
        std::vector<std::shared_ptr<MoveSplineConstTask>> segments;
        for (int cycle = 0; cycle < 60 && !task->isEnded(); ++cycle) {
            task->run(nullptr);
            for (const auto& s : {task->current_segment, task->next_segment}) {
                if (s && std::find(segments.begin(), segments.end(), s) == segments.end()) segments.push_back(s);
            }
        }
        EXPECT_EQ(State::Finished, task->getTaskState());
        ASSERT_EQ(c.segments.size(), segments.size());
        for (std::size_t s = 0; s < segments.size(); ++s) {
            SCOPED_TRACE(s);
            const MoveData& d = segments[s]->data;
            const std::vector<int>& members = c.segments[s];
            ASSERT_EQ(members.size(), d.pose_data.size());
            ASSERT_EQ(members.size(), d.dwell_time.size());
            for (std::size_t m = 0; m < members.size(); ++m) {
                const TrackPathPoint& sent = c.points[static_cast<std::size_t>(members[m])];
                for (std::size_t k = 0; k < 6; ++k) EXPECT_EQ(sent.point[k], d.pose_data[m][k]);
                EXPECT_EQ(sent.dwell_time, d.dwell_time[m]);
            }
            const TrackPathPoint& lastPoint = c.points[static_cast<std::size_t>(members.back())];
            EXPECT_EQ(lastPoint.vel, d.vel) << "the segment runs at its last point's speed";
            EXPECT_EQ(lastPoint.blend_time, d.rad) << "and blends by its last point's blend time";
            EXPECT_EQ(0.8, d.acc);
            EXPECT_TRUE(d.timed_points);
            EXPECT_TRUE(d.use_tcp);
            EXPECT_TRUE(d.use_wobj);
        }
    }
}

// The reversal is measured from the tool centre for the first point of a
// move: approaching (0, 0, 0) from (0, 0, -0.1), the turn to (0.1, 0, 0) is
// 90 degrees and joins; going back to (0.05, 0, 0) reverses by 180 degrees and
// opens the next segment, which is filled in the first one's blend window.
TEST_F(MoveTrackTest, TimedReversalIsMeasuredFromTheToolCentreAtTheStart) {
    GlobalValue::s_data_robot.tcpPose = {0.0f, 0.0f, -0.1f, 0.0f, 0.0f, 0.0f};
    const std::vector<TrackPathPoint> points = {timedPoint(0, 0, 0, 0.1, 5, 0), timedPoint(0.1, 0, 0, 0.1, 5, 0),
                                                timedPoint(0.05, 0, 0, 0.1, 5, 0)};
    for (const TrackPathPoint& p : points) ASSERT_TRUE(trackRing().enqueue(TrackPathPoint(p)));
    auto task = std::make_shared<MoveTrackCartVelTask>();
    task->run(nullptr);
    ASSERT_NE(nullptr, task->current_segment);
    EXPECT_EQ(2u, task->current_segment->data.pose_data.size());
    EXPECT_TRUE(task->b_last) << "the reversing point waits for the next segment";
    EXPECT_TRUE(trackRing().is_empty());
    EXPECT_EQ(0.1, task->last_path_point[0]) << "the next direction is measured from the segment's last point";

    // The ring is empty, but the carried point keeps the move going.
    task->current_segment->setTaskState(State::Interrupt);
    task->run(nullptr);
    ASSERT_NE(nullptr, task->next_segment);
    ASSERT_EQ(1u, task->next_segment->data.pose_data.size());
    EXPECT_EQ(0.05, task->next_segment->data.pose_data[0][0]);
    EXPECT_FALSE(task->b_last);
}

// A point that is claimed but not yet published makes the ring look
// non-empty while nothing can be taken. With one point per segment the fill
// then closes with no point: such a segment is dropped instead of being
// handed to the controller, and the point is taken once it is published.
TEST_F(MoveTrackTest, ASegmentThatTookNoPointIsNeverHandedOn) {
    useMaxCartTrackNum(1);
    auto task = std::make_shared<MoveTrackCartVelTask>();
    ASSERT_TRUE(trackRing().enqueue_with([&task](TrackPathPoint& cell) {
        task->run(nullptr);
        cell = timedPoint(0.1, 0, 0, 0.1, 5, 0);
    }));
    EXPECT_EQ(nullptr, task->current_segment);
    EXPECT_FALSE(task->isEnded());
    EXPECT_EQ(0, controller.inits);
    task->run(nullptr);
    ASSERT_NE(nullptr, task->current_segment);
    EXPECT_EQ(1u, task->current_segment->data.pose_data.size());
    EXPECT_EQ(1, controller.inits);
}

// --- states, commands and failures ------------------------------------------

// Two segments exist: the current one in its blend window, the next one
// prepared. Then the move's command is set and the current segment reports
// what the controller made of it.
TEST_F(MoveTrackTest, StopAbortAndFailureEndBothSegmentsAndTheMove) {
    struct Case {
        const char* name;
        TaskStateCommand command;
        State reported;  // by the current segment
        State end;       // of the next segment and the move
        // The segments' own reasons (null: none) and the one the move ends with.
        const char* currentReason = nullptr;
        const char* nextReason = nullptr;
        const char* moveReason = "";
        // The reason a stop of the controller's own gave the move (the
        // segments never get it).
        const char* stopReason = nullptr;
    };
    const std::vector<Case> cases = {
        {"stop: both segments and the move end with 4", TSC_Stop, State::Finished, State::Finished},
        {"stop reported as an abort by the segment: the command decides", TSC_Stop, State::Aborted, State::Finished},
        {"abort: 9", TSC_Abort, State::Aborted, State::Aborted},
        {"a failing segment ends the other and the move with 6", TSC_None, State::Error, State::Error},
        {"a failing segment under a stop command still means 6", TSC_Stop, State::Error, State::Error},
        {"the failing segment's reason is the move's", TSC_None, State::Error, State::Error, "current's", "next's",
         "current's"},
        {"without one of its own, the refused next segment's", TSC_None, State::Error, State::Error, nullptr,
         "next's", "next's"},
        {"a stop's end gives no segment's reason", TSC_Stop, State::Finished, State::Finished, "current's", nullptr,
         ""},
        {"an error record's stop ends the move and its segments stopped, with its reason", TSC_Stop,
         State::Finished, State::Stopped, nullptr, nullptr, MoveTaskRun::kStoppedByErrorRecord,
         MoveTaskRun::kStoppedByErrorRecord},
        {"a zone's stop as well, whatever the segment reports", TSC_Stop, State::Aborted, State::Stopped, nullptr,
         nullptr, MoveTaskRun::kStoppedAtZoneEntry, MoveTaskRun::kStoppedAtZoneEntry},
        {"an abort keeps 9 with a reason of the controller's own", TSC_Abort, State::Aborted, State::Aborted,
         nullptr, nullptr, MoveTaskRun::kStoppedByErrorRecord, MoveTaskRun::kStoppedByErrorRecord},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        drainRing();
        enqueuePoints(0, 60);
        auto task = std::make_shared<MoveTrackCartTask>();
        task->run(nullptr);
        ASSERT_NE(nullptr, task->current_segment);
        task->current_segment->setTaskState(State::Interrupt);
        task->run(nullptr);
        ASSERT_NE(nullptr, task->next_segment);
        const auto current = task->current_segment;
        const auto next = task->next_segment;

        if (c.stopReason != nullptr) task->setFixedErrorCode(c.stopReason);
        task->setTaskStateCommand(c.command);
        task->run(nullptr);
        EXPECT_EQ(c.command, current->getTaskStateCommand()) << "the command reaches both segments";
        EXPECT_EQ(c.command, next->getTaskStateCommand());
        EXPECT_FALSE(task->isEnded()) << "the move waits for the controller";

        if (c.currentReason != nullptr) current->setFixedErrorCode(c.currentReason);
        if (c.nextReason != nullptr) next->setFixedErrorCode(c.nextReason);
        current->setTaskState(c.reported);
        task->run(nullptr);
        EXPECT_TRUE(task->isEnded());
        EXPECT_EQ(c.end, task->getTaskState());
        EXPECT_EQ(c.moveReason, task->getErrorCode());
        EXPECT_TRUE(current->isEnded());
        EXPECT_EQ(c.reported, current->getTaskState());
        EXPECT_TRUE(next->isEnded());
        EXPECT_EQ(c.end, next->getTaskState());
        EXPECT_EQ(nullptr, task->current_segment);
        EXPECT_EQ(nullptr, task->next_segment);
    }
}

TEST_F(MoveTrackTest, TheMoveMirrorsItsCurrentSegment) {
    enqueuePoints(0, 5);
    auto task = std::make_shared<MoveTrackJointTask>();
    task->run(nullptr);
    const auto segment = task->current_segment;
    ASSERT_NE(nullptr, segment);
    struct Step {
        const char* name;
        State reported;
        State mirrored;
    };
    const std::vector<Step> steps = {
        {"running", State::Running, State::Running},
        {"paused", State::Paused, State::Paused},
        {"stopped is not an end: no change", State::Stopped, State::Paused},
        {"resumed", State::Running, State::Running},
        {"in the blend window the move stays as it was", State::Interrupt, State::Running},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        segment->setTaskState(s.reported);
        task->run(nullptr);
        EXPECT_EQ(s.mirrored, task->getTaskState());
        EXPECT_FALSE(task->isEnded());
    }
    task->setTaskStateCommand(TSC_Pause);
    task->run(nullptr);
    EXPECT_EQ(TSC_Pause, segment->getTaskStateCommand()) << "a pause request reaches the segment";
}

// --- nothing carried from one move to the next ------------------------------

// The first move is stopped while it holds a point that did not fit its
// segment. The next move streams its own points: its first segment starts
// with its own first point, and its direction rule starts at the tool centre.
TEST_F(MoveTrackTest, ASecondMoveNeverStartsFromTheFirstOnesLastPoint) {
    const TrackPathPoint stale = timedPoint(0.9, 0.9, 0.9, 0.3, 5, 0);
    for (const TrackPathPoint& p : {timedPoint(0.1, 0, 0, 0.1, 5, 0), timedPoint(0.2, 0, 0, 0.1, 5, 0), stale})
        ASSERT_TRUE(trackRing().enqueue(TrackPathPoint(p)));
    auto first = std::make_shared<MoveTrackCartVelTask>();
    first->run(nullptr);
    ASSERT_TRUE(first->b_last) << "the speed change is carried";
    first->setTaskStateCommand(TSC_Stop);
    first->run(nullptr);
    first->current_segment->setTaskState(State::Finished);
    first->run(nullptr);
    ASSERT_TRUE(first->isEnded());
    EXPECT_EQ(State::Finished, first->getTaskState());

    GlobalValue::s_data_robot.tcpPose = {0.0f, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f};
    const TrackPathPoint own = timedPoint(0.0, 0.6, 0.0, 0.2, 5, 0);
    ASSERT_TRUE(trackRing().enqueue(TrackPathPoint(own)));
    auto second = std::make_shared<MoveTrackCartVelTask>();
    EXPECT_FALSE(second->b_last);
    second->run(nullptr);
    ASSERT_NE(nullptr, second->current_segment);
    const MoveData& d = second->current_segment->data;
    ASSERT_EQ(1u, d.pose_data.size()) << "only its own point";
    EXPECT_EQ(own.point[1], d.pose_data[0][1]);
    EXPECT_EQ(0.2, d.vel);
    EXPECT_EQ(0.5, second->last_path_point[1]) << "measured from the tool centre, not the first move's point";

    // A copy streams on its own too: no segment, nothing carried.
    auto copy = std::dynamic_pointer_cast<MoveTrackCartVelTask>(second->copy());
    ASSERT_NE(nullptr, copy);
    EXPECT_EQ(nullptr, copy->current_segment);
    EXPECT_EQ(nullptr, copy->next_segment);
    EXPECT_FALSE(copy->b_last);
    EXPECT_EQ(copy, copy->getSelf());
}

// --- descriptions, types, allocation ----------------------------------------

TEST_F(MoveTrackTest, DescriptionsAndRepliesChangeNothing) {
    enqueuePoints(0, 60);
    auto task = std::make_shared<MoveTrackCartTask>();
    task->run(nullptr);
    task->current_segment->setTaskState(State::Interrupt);
    task->run(nullptr);
    const auto current = task->current_segment;
    const auto next = task->next_segment;
    ASSERT_NE(nullptr, next);
    enqueuePoints(100, 7);
    const State state = task->getTaskState();

    EXPECT_EQ("MoveTrackCartTask", task->getDescribe());
    const std::string reply = task->toString();
    EXPECT_NE(std::string::npos, reply.find("\"success\":false"));
    task->getInterruptDescribe();
    EXPECT_EQ("MoveTrackCartTask", task->getDescribe());

    EXPECT_EQ(7, trackQueueSize()) << "describing takes no point";
    EXPECT_EQ(current, task->current_segment);
    EXPECT_EQ(next, task->next_segment);
    EXPECT_EQ(49u, current->data.pose_data.size());
    EXPECT_EQ(11u, next->data.pose_data.size());
    EXPECT_EQ(state, task->getTaskState());
    EXPECT_FALSE(task->isEnded());
}

TEST_F(MoveTrackTest, TypesNamesAndChecks) {
    struct Case {
        const char* name;
        std::shared_ptr<Task> task;
        int sub;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"joint", std::make_shared<MoveTrackJointTask>(), 23, "MoveTrackJointTask"},
        {"Cartesian", std::make_shared<MoveTrackCartTask>(), 22, "MoveTrackCartTask"},
        {"timed Cartesian", std::make_shared<MoveTrackCartVelTask>(), 40, "MoveTrackCartVelTask"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(2, c.task->getMainTaskType());
        EXPECT_EQ(c.sub, c.task->getSubtaskType());
        EXPECT_EQ(c.text, c.task->getDescribe());
        EXPECT_TRUE(c.task->checkValid()) << "never refused at submission";
        const std::shared_ptr<Task> copy = c.task->copy();
        EXPECT_EQ(c.sub, copy->getSubtaskType());
    }
    auto cart = std::make_shared<MoveTrackCartTask>();
    EXPECT_FALSE(cart->getBlendPermission());
    cart->data.rad = 0.005;
    EXPECT_TRUE(cart->getBlendPermission());
}

TEST_F(MoveTrackTest, CyclesWithoutANewSegmentAllocateNothing) {
    enqueuePoints(0, 450);
    auto joint = std::make_shared<MoveTrackJointTask>();
    joint->run(nullptr);
    ASSERT_NE(nullptr, joint->current_segment);
    {
        brix::test::ThreadAllocScope scope;
        for (int i = 0; i < 50; ++i) joint->run(nullptr);
        joint->current_segment->setTaskState(State::Paused);
        for (int i = 0; i < 10; ++i) joint->run(nullptr);
        EXPECT_EQ(0u, scope.count()) << "51 points wait in the ring while the segment runs and pauses";
    }
    EXPECT_EQ(State::Paused, joint->getTaskState());

    drainRing();
    ASSERT_TRUE(trackRing().enqueue(timedPoint(0.1, 0, 0, 0.1, 5, 0)));
    ASSERT_TRUE(trackRing().enqueue(timedPoint(0.2, 0, 0, 0.2, 5, 0)));
    auto timed = std::make_shared<MoveTrackCartVelTask>();
    timed->run(nullptr);
    ASSERT_TRUE(timed->b_last);
    {
        brix::test::ThreadAllocScope scope;
        for (int i = 0; i < 50; ++i) timed->run(nullptr);
        EXPECT_EQ(0u, scope.count()) << "a carried point waits for the blend window";
    }
    EXPECT_EQ(1 + 60 + 1 + 50, controller.inits) << "every cycle handed the segment on";
}

// --- the pooled segments ----------------------------------------------------

// A point whose trigger texts are too long for a string's own room, so that
// any copy of them on the way into a segment would allocate.
TrackPathPoint pointWithLongTexts(TrackPathPoint p, int i) {
    p.op.finish_op.event = "finish trigger of streamed point number " + std::to_string(i);
    p.op.pause_op.event = "pause trigger of streamed point number " + std::to_string(i);
    return p;
}

struct PooledCase {
    const char* name;
    std::shared_ptr<Task> task;
    std::vector<TrackPathPoint> points;
    std::vector<std::size_t> sizes;  // points per segment: the kind's size rule on the stream
};

std::vector<TrackPathPoint> numberedStream(int n) {
    std::vector<TrackPathPoint> out;
    for (int i = 0; i < n; ++i) out.push_back(pointWithLongTexts(streamPoint(i), i));
    return out;
}

std::vector<TrackPathPoint> timedStream() {
    // 60 points at 0.1 m/s, then 40 at 0.2 m/s: the size limit (49 without a
    // model) cuts the first run, the speed change the second.
    std::vector<TrackPathPoint> out;
    for (int i = 0; i < 100; ++i)
        out.push_back(pointWithLongTexts(timedPoint(0.01 * (i + 1), 0, 0, i < 60 ? 0.1 : 0.2, 5.0, 1.0), i));
    return out;
}

std::size_t pointsOfAny(const Task& segment) {
    if (const auto* j = dynamic_cast<const MoveSJointTask*>(&segment)) return pointsOf(*j);
    return pointsOf(dynamic_cast<const MoveSplineConstTask&>(segment));
}

// What a tracking move of any kind shows of its segments through the base.
struct SegmentView {
    std::function<Task*()> current;
    std::function<Task*()> next;
};

template <class Track>
SegmentView viewOf(Track& t) {
    return {[&t]() -> Task* { return t.current_segment.get(); }, [&t]() -> Task* { return t.next_segment.get(); }};
}

SegmentView viewOfAny(const std::shared_ptr<Task>& task) {
    if (auto* j = dynamic_cast<MoveTrackJointTask*>(task.get())) return viewOf(*j);
    if (auto* c = dynamic_cast<MoveTrackCartTask*>(task.get())) return viewOf(*c);
    return viewOf(dynamic_cast<MoveTrackCartVelTask&>(*task));
}

// Every kind streams several segments' worth with the controller holding
// its current and previous move: from the move's first cycle to its end no
// cycle allocates, chained fills in the blend window included, every segment
// is one of the move's three, and none arrives while the controller still
// holds the segment it reuses.
TEST_F(MoveTrackTest, TheMovesStepsAllocateNothingAndReuseSegmentsTheControllerNoLongerHolds) {
    controller.scripted = true;
    controller.holding = true;
    std::vector<PooledCase> cases;
    cases.push_back({"joint: 1000 points in 399, 399 and 202", std::make_shared<MoveTrackJointTask>(),
                     numberedStream(1000), {399, 399, 202}});
    cases.push_back({"Cartesian: 200 poses in four of 49 and one of 4", std::make_shared<MoveTrackCartTask>(),
                     numberedStream(200), {49, 49, 49, 49, 4}});
    cases.push_back({"timed Cartesian: 49 and 11 at one speed, 40 at the next",
                     std::make_shared<MoveTrackCartVelTask>(), timedStream(), {49, 11, 40}});
    for (PooledCase& c : cases) {
        SCOPED_TRACE(c.name);
        drainRing();
        controller.listens.clear();
        controller.reusedWhileHeld = 0;
        for (TrackPathPoint& p : c.points) ASSERT_TRUE(trackRing().enqueue(std::move(p)));
        const SegmentView view = viewOfAny(c.task);

        // Noted without allocating: room for more segments than expected.
        constexpr std::size_t kRoom = 16;
        std::array<unsigned, kRoom> ids{};
        std::array<const Task*, kRoom> objects{};
        std::array<std::size_t, kRoom> sizes{};
        std::size_t seen = 0;
        std::size_t allocations = 0;
        for (int cycle = 0; cycle < 200 && !c.task->isEnded(); ++cycle) {
            const brix::test::ThreadAllocScope scope;
            c.task->run(nullptr);
            for (Task* s : {view.current(), view.next()}) {
                if (s == nullptr || seen == kRoom) continue;
                if (std::find(ids.begin(), ids.begin() + seen, s->getId()) != ids.begin() + seen) continue;
                ids[seen] = s->getId();
                objects[seen] = s;
                sizes[seen] = pointsOfAny(*s);
                ++seen;
            }
            allocations += scope.count();
        }
        EXPECT_EQ(0u, allocations) << "allocations in the move's steps";
        EXPECT_TRUE(c.task->isEnded());
        EXPECT_EQ(State::Finished, c.task->getTaskState());
        EXPECT_EQ(0, trackQueueSize());
        EXPECT_EQ(c.sizes, std::vector<std::size_t>(sizes.begin(), sizes.begin() + seen));
        std::vector<const Task*> distinct(objects.begin(), objects.begin() + seen);
        std::sort(distinct.begin(), distinct.end());
        distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
        EXPECT_EQ(std::min<std::size_t>(seen, 3), distinct.size()) << "the move's own three segments, in turn";
        EXPECT_EQ(0, controller.reusedWhileHeld);
    }
}

// A segment's trigger texts reach the controller whole through the pool:
// a reused segment carries only its own points' triggers.
TEST_F(MoveTrackTest, AReusedSegmentCarriesOnlyItsOwnPointsAndTriggers) {
    controller.scripted = true;
    for (TrackPathPoint& p : numberedStream(150)) ASSERT_TRUE(trackRing().enqueue(std::move(p)));
    auto task = std::make_shared<MoveTrackCartTask>();
    std::vector<unsigned> ids;
    int first = 0;  // stream index of the next segment's first point
    for (int cycle = 0; cycle < 100 && !task->isEnded(); ++cycle) {
        task->run(nullptr);
        for (const auto& s : {task->current_segment, task->next_segment}) {
            if (!s || std::find(ids.begin(), ids.end(), s->getId()) != ids.end()) continue;
            ids.push_back(s->getId());
            SCOPED_TRACE(ids.size());
            const MoveData& d = s->data;
            ASSERT_EQ(d.pose_data.size(), d.point_ops.size());
            for (std::size_t k = 0; k < d.pose_data.size(); ++k) {
                const int i = first + static_cast<int>(k);
                const TrackPathPoint sent = pointWithLongTexts(streamPoint(i), i);
                EXPECT_EQ(sent.point[0], d.pose_data[k][0]);
                EXPECT_EQ(sent.op.finish_op.event, d.point_ops[k].finish_op.event);
                EXPECT_EQ(sent.op.pause_op.event, d.point_ops[k].pause_op.event);
            }
            EXPECT_TRUE(d.dwell_time.empty());
            EXPECT_FALSE(s->isEnded()) << "a reused segment starts afresh";
            first += static_cast<int>(d.pose_data.size());
        }
    }
    EXPECT_EQ(std::vector<unsigned>::size_type{4}, ids.size()) << "49, 49, 49 and 3";
    EXPECT_EQ(150, first);
    EXPECT_EQ(State::Finished, task->getTaskState());
}

// Held elsewhere, every pooled segment is left alone: the move waits with
// its points queued and goes on once one is released.
TEST_F(MoveTrackTest, AMoveWaitsWhileEveryPooledSegmentIsHeld) {
    enqueuePoints(0, 10);
    auto task = std::make_shared<MoveTrackCartTask>();
    std::vector<std::shared_ptr<MoveSplineConstTask>> held;
    for (int i = 0; held.size() < MoveTrackCartTask::kPooledSegments; ++i) {
        task->run(nullptr);
        ASSERT_NE(nullptr, task->current_segment);
        held.push_back(task->current_segment);
        // Each segment ends at once; a point queued meanwhile keeps the move
        // going into the next one.
        enqueuePoints(100 + i, 1);
        task->current_segment->setTaskState(State::Finished);
        task->run(nullptr);
        ASSERT_EQ(nullptr, task->current_segment);
        ASSERT_FALSE(task->isEnded());
    }
    ASSERT_EQ(1, trackQueueSize());
    for (int cycle = 0; cycle < 3; ++cycle) task->run(nullptr);
    EXPECT_EQ(nullptr, task->current_segment) << "no free segment";
    EXPECT_FALSE(task->isEnded());
    EXPECT_EQ(1, trackQueueSize());
    held.erase(held.begin() + 1);
    task->run(nullptr);
    ASSERT_NE(nullptr, task->current_segment);
    EXPECT_EQ(1u, task->current_segment->data.pose_data.size());
    EXPECT_EQ(0, trackQueueSize());
}

}  // namespace
}  // namespace rc::control
