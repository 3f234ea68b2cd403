// The tasks that feed, clear and measure the tracking ring: which points are
// queued (length, closeness to the point queued before, the producers' fill
// limit), what each queued record carries, the end states, the descriptions
// and the names clients request.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "control/task/TaskBeanFactory.h"
#include "control/task/param/TrackPathPoint.h"
#include "control/task/param/TrackQueueTasks.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using State = Task::StateTask;
using Points = std::vector<std::vector<double>>;

TrackPathQueue& ring() { return GlobalValue::s_move_track_path_points; }

std::vector<TrackPathPoint> drain() {
    std::vector<TrackPathPoint> out;
    TrackPathPoint p;
    while (ring().dequeue(p)) out.push_back(p);
    return out;
}

// `n` distinct records straight into the ring, as other producers leave them.
void prefill(int n) {
    for (int i = 0; i < n; ++i) {
        TrackPathPoint p;
        p.point[0] = 1.0 + i;
        ASSERT_TRUE(ring().enqueue(std::move(p)));
    }
}

Op triggerOnOutput(std::uint32_t io, const std::string& event) {
    Op op;
    op.start_op.type = 1;
    op.start_op.io = io;
    op.finish_op.event = event;
    return op;
}

class TrackQueueTasksTest : public ::testing::Test {
protected:
    void SetUp() override { drain(); }
    void TearDown() override { drain(); }
};

TEST_F(TrackQueueTasksTest, TheRingHasItsCapacity) {
    EXPECT_EQ(1024u, ring().capacity());
    EXPECT_EQ(1024u, GlobalValue::kMoveTrackQueueSize);
}

// Which of a plain task's points reach the ring, and in which order.
TEST_F(TrackQueueTasksTest, PlainPointsQueuedByLengthAndCloseness) {
    const std::vector<double> a = {0.1, 0, 0, 0, 0, 0};
    const std::vector<double> b = {0.2, 0, 0, 0, 0, 0};
    const std::vector<double> nearA = {0.1, 0, 0, 0, 0, 0.000001};  // 1e-6 from a
    const std::vector<double> justApart = {0.1, 0, 0, 0, 0, 0.00002};  // 2e-5 from a
    struct Case {
        const char* name;
        Points points;
        Points queued;
    };
    const std::vector<Case> cases = {
        {"an empty list queues nothing", {}, {}},
        {"a repeated point is queued once, again after another point", {a, a, b, a}, {a, b, a}},
        {"a first point at the origin is dropped", {{0, 0, 0, 0, 0, 0}, a}, {a}},
        {"a point within 1e-5 of the one before is dropped", {a, nearA}, {a}},
        {"a point 2e-5 away is queued", {a, justApart}, {a, justApart}},
        {"a point of seven values is skipped, its neighbours are queued", {a, {1, 2, 3, 4, 5, 6, 7}, b}, {a, b}},
        {"a point of five values is skipped", {{1, 2, 3, 4, 5}, b}, {b}},
        {"closeness is measured over all six values", {a, {0.1, 0, 0, 0, 0, 0.5}}, {a, {0.1, 0, 0, 0, 0, 0.5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrackEnqueueTask task;
        task.points = c.points;
        task.run(nullptr);
        EXPECT_TRUE(task.isEnded());
        EXPECT_EQ(State::Finished, task.getTaskState());
        const std::vector<TrackPathPoint> got = drain();
        ASSERT_EQ(c.queued.size(), got.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            for (std::size_t k = 0; k < 6; ++k) EXPECT_EQ(c.queued[i][k], got[i].point[k]) << i << "," << k;
            for (std::size_t k = 6; k < 10; ++k) EXPECT_EQ(0.0, got[i].point[k]);
            EXPECT_EQ(0, got[i].op.start_op.type) << "plain points carry no trigger";
            EXPECT_EQ(0.0, got[i].vel);
            EXPECT_EQ(0.0, got[i].blend_time);
            EXPECT_EQ(0.0, got[i].dwell_time);
        }
    }
}

TEST_F(TrackQueueTasksTest, EveryRunComparesItsFirstPointWithTheOrigin) {
    TrackEnqueueTask first;
    first.points = {{0.3, 0.1, 0, 0, 0, 0}};
    first.run(nullptr);
    TrackEnqueueTask second;
    second.points = {{0.3, 0.1, 0, 0, 0, 0}};
    second.run(nullptr);
    EXPECT_EQ(2u, drain().size()) << "the last point of the task before is queued again";
}

TEST_F(TrackQueueTasksTest, TriggerRecordsTravelWithTheirPoints) {
    TrackEnqueueOpTask task;
    task.points = {{0.1, 0, 0, 0, 0, 0}, {0.1, 0, 0, 0, 0, 0}, {0.2, 0, 0, 0, 0, 0}, {0.3, 0, 0, 0, 0, 0}};
    task.ops = {triggerOnOutput(1, "first"), triggerOnOutput(2, "repeat"), triggerOnOutput(3, "a long event name "
                                                                                               "beyond any small buffer")};
    task.run(nullptr);
    EXPECT_EQ(State::Finished, task.getTaskState());
    const std::vector<TrackPathPoint> got = drain();
    ASSERT_EQ(3u, got.size());
    EXPECT_EQ(1u, got[0].op.start_op.io);
    EXPECT_EQ("first", got[0].op.finish_op.event);
    EXPECT_EQ(3u, got[1].op.start_op.io) << "the dropped repeat takes its trigger with it";
    EXPECT_EQ("a long event name beyond any small buffer", got[1].op.finish_op.event);
    EXPECT_EQ(0, got[2].op.start_op.type) << "a point without a trigger record of its own gets an empty one";
    EXPECT_EQ(3u, task.ops.size()) << "the task keeps its own records";
    EXPECT_EQ("first", task.ops[0].finish_op.event);
}

TEST_F(TrackQueueTasksTest, TimedPointsCarryTheirTimingAndAreComparedOnPositionOnly) {
    TrackEnqueueOpVelTask task;
    task.points = {
        {0.4, 0.1, 0.2, 3.1, 0.0, 1.0, 0.25, 20.0, 5.0},
        {0.4, 0.1, 0.2, 0.0, 0.5, 0.0, 0.30, 10.0, 0.0},  // same x, y, z: dropped
        {0.4, 0.1, 0.3, 3.1, 0.0, 1.0, 0.25, 20.0},       // eight values: skipped
        {0.5, 0.1, 0.2, 3.1, 0.0, 1.0, 0.35, 15.0, 7.5},
        {0.4, 0.1, 0.2, 3.1, 0.0, 1.0},                   // six values: skipped
    };
    task.ops = {triggerOnOutput(4, "a"), triggerOnOutput(5, "b"), triggerOnOutput(6, "c"), triggerOnOutput(7, "d"),
                triggerOnOutput(8, "e")};
    task.run(nullptr);
    EXPECT_EQ(State::Finished, task.getTaskState());
    const std::vector<TrackPathPoint> got = drain();
    ASSERT_EQ(2u, got.size());
    const std::vector<double> first = {0.4, 0.1, 0.2, 3.1, 0.0, 1.0, 0, 0, 0, 0};
    const std::vector<double> second = {0.5, 0.1, 0.2, 3.1, 0.0, 1.0, 0, 0, 0, 0};
    EXPECT_EQ(first, std::vector<double>(got[0].point.begin(), got[0].point.end()));
    EXPECT_EQ(second, std::vector<double>(got[1].point.begin(), got[1].point.end()));
    EXPECT_EQ(0.25, got[0].vel);
    EXPECT_EQ(20.0, got[0].blend_time);
    EXPECT_EQ(5.0, got[0].dwell_time);
    EXPECT_EQ(4u, got[0].op.start_op.io);
    EXPECT_EQ(0.35, got[1].vel);
    EXPECT_EQ(15.0, got[1].blend_time);
    EXPECT_EQ(7.5, got[1].dwell_time);
    EXPECT_EQ(7u, got[1].op.start_op.io);
}

// The producers stop at 1000 queued points, not at the ring's 1024 cells.
TEST_F(TrackQueueTasksTest, ProducersStopAtTheFillLimit) {
    struct Case {
        const char* name;
        int queued;
        int points;
        State end;
        int added;
    };
    const std::vector<Case> cases = {
        {"998 queued: two of five points fit", 998, 5, State::Finished, 2},
        {"999 queued: one fits", 999, 30, State::Finished, 1},
        {"1000 queued: refused at once", 1000, 5, State::Error, 0},
        {"1010 queued by others: refused at once", 1010, 1, State::Error, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        drain();
        prefill(c.queued);
        TrackEnqueueTask plain;
        for (int i = 0; i < c.points; ++i) plain.points.push_back({-1.0 - i, 0, 0, 0, 0, 0});
        plain.run(nullptr);
        EXPECT_EQ(c.end, plain.getTaskState());
        EXPECT_EQ(plain.getErrorCode(), c.end == State::Error ? "the queue holds 1000 points or more" : "");
        EXPECT_EQ(c.queued + c.added, trackQueueSize());
    }
    // The other two producers share the limit.
    drain();
    prefill(1000);
    TrackEnqueueOpTask withOps;
    withOps.points = {{-1, 0, 0, 0, 0, 0}};
    withOps.run(nullptr);
    EXPECT_EQ(State::Error, withOps.getTaskState());
    EXPECT_EQ(withOps.getErrorCode(), "the queue holds 1000 points or more");
    TrackEnqueueOpVelTask timed;
    timed.points = {{-1, 0, 0, 0, 0, 0, 0.1, 0, 0}};
    timed.run(nullptr);
    EXPECT_EQ(State::Error, timed.getTaskState());
    EXPECT_EQ(timed.getErrorCode(), "the queue holds 1000 points or more");
    EXPECT_EQ(1000, trackQueueSize());
}

TEST_F(TrackQueueTasksTest, ClearAndSize) {
    TrackClearQueueTask clearEmpty;
    clearEmpty.run(nullptr);
    EXPECT_TRUE(clearEmpty.isEnded());
    EXPECT_EQ(State::Error, clearEmpty.getTaskState()) << "nothing to clear";
    EXPECT_EQ(clearEmpty.getErrorCode(), "the queue is empty");

    prefill(5);
    TrackQueueSizeTask size;
    EXPECT_EQ(0, size.size);
    size.run(nullptr);
    EXPECT_EQ(State::Finished, size.getTaskState());
    EXPECT_EQ(5, size.size);
    EXPECT_EQ(5, trackQueueSize()) << "measuring takes nothing";

    prefill(5);
    TrackClearQueueTask clear;
    clear.run(nullptr);
    EXPECT_EQ(State::Finished, clear.getTaskState());
    EXPECT_TRUE(ring().is_empty());
    TrackQueueSizeTask after;
    after.run(nullptr);
    EXPECT_EQ(0, after.size);
}

TEST_F(TrackQueueTasksTest, DescriptionsTypesAndCopies) {
    TrackEnqueueTask plain;
    plain.points = {{1, 2}, {3, 4}};
    TrackEnqueueOpVelTask timed;
    timed.points = {{1, 2, 3, 4, 5, 6, 7, 8, 9}};
    timed.ops = {triggerOnOutput(1, "x")};
    struct Case {
        const char* name;
        Task& task;
        std::string text;
        int sub;
    };
    TrackEnqueueOpTask empty;
    TrackClearQueueTask clear;
    TrackQueueSizeTask size;
    const std::vector<Case> cases = {
        {"two points", plain, "TrackEnqueueTask:points:{1.000000,2.000000 },{3.000000,4.000000 } ", 24},
        {"no points: the labels alone", empty, "TrackEnqueueOpTask:points:", 25},
        {"all nine values, no triggers",
         timed,
         "TrackEnqueueOpVelTask:points:{1.000000,2.000000,3.000000,4.000000,5.000000,6.000000,7.000000,8.000000,"
         "9.000000 } ",
         26},
        {"clear", clear, "TrackClearQueueTask", 27},
        {"size", size, "TrackQueueSizeTask", 28},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.text, c.task.getDescribe());
        EXPECT_EQ(11, c.task.getMainTaskType());
        EXPECT_EQ(c.sub, c.task.getSubtaskType());
        const std::shared_ptr<Task> copy = c.task.copy();
        EXPECT_EQ(c.text, copy->getDescribe());
        EXPECT_EQ(c.sub, copy->getSubtaskType());
    }
    auto timedCopy = std::dynamic_pointer_cast<TrackEnqueueOpVelTask>(timed.copy());
    ASSERT_NE(nullptr, timedCopy);
    timedCopy->ops[0].finish_op.event = "changed";
    EXPECT_EQ("x", timed.ops[0].finish_op.event) << "the copy holds its own trigger records";
}

TEST_F(TrackQueueTasksTest, NamesClientsRequest) {
    TaskBeanFactory::init();
    struct Case {
        const char* name;
        int sub;
    };
    for (const Case& c : {Case{"trackenqueue", 24}, Case{"trackenqueueOp", 25}, Case{"trackclearqueue", 27},
                          Case{"trackqueuesize", 28}}) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<Task> made = TaskBeanFactory::createTaskByName(c.name);
        ASSERT_NE(nullptr, made);
        EXPECT_EQ(11, made->getMainTaskType());
        EXPECT_EQ(c.sub, made->getSubtaskType());
    }
    EXPECT_EQ(nullptr, TaskBeanFactory::createTaskByName("trackenqueueOpVel"));

    // Made by name, an enqueue task holds no points: it ends well and queues nothing.
    std::shared_ptr<Task> byName = TaskBeanFactory::createTaskByName("trackenqueue");
    byName->run(nullptr);
    EXPECT_EQ(State::Finished, byName->getTaskState());
    EXPECT_TRUE(ring().is_empty());
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
