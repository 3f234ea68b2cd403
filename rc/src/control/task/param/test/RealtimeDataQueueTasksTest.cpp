// The tasks that fill and empty the real-time stream's ring: the fill limit
// tested before the first record, a batch cut short by the ring's capacity,
// clearing, what a queued record carries, the texts the dispatcher logs, the
// names clients request, and that neither run touches the heap.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AllocCounter.h"
#include "control/task/TaskBeanFactory.h"
#include "control/task/param/RealtimeDataQueueTasks.h"

namespace rc::control {
namespace {

using State = Task::StateTask;

mpmc_bounded_queue<RealtimeControlData>& ring() { return RealtimeControlStream::s_real_data; }

void drain() {
    RealtimeControlData r;
    while (ring().dequeue(r)) {
    }
}

// A record told apart from others by its first joint position.
RealtimeControlData record(double mark) {
    RealtimeControlData r;
    r.joint_pos_cmd[0] = mark;
    r.status = true;
    return r;
}

// `n` records straight into the ring, as the interface cycle leaves them.
void prefill(int n) {
    for (int i = 0; i < n; ++i) ASSERT_TRUE(ring().enqueue(record(-1.0 - i)));
}

std::vector<RealtimeControlData> batchOf(int n) {
    std::vector<RealtimeControlData> batch;
    for (int i = 0; i < n; ++i) batch.push_back(record(1.0 + i));
    return batch;
}

class RealtimeDataQueueTasksTest : public ::testing::Test {
protected:
    void SetUp() override { drain(); }
    void TearDown() override { drain(); }
};

TEST_F(RealtimeDataQueueTasksTest, TheRingHasItsCapacity) { EXPECT_EQ(1024u, ring().capacity()); }

// The limit of 1000 is tested once, before the first record; the ring's
// 1024 cells cut a batch that passed it.
TEST_F(RealtimeDataQueueTasksTest, EnqueueAgainstTheFillLimitAndTheCapacity) {
    struct Case {
        const char* name;
        int queued;      // records already in the ring
        int batch;       // records of the task
        State end;
        int appended;    // records of the batch that reach the ring
        const char* reason;
    };
    const Case cases[] = {
        {"empty batch on an empty ring", 0, 0, State::Finished, 0, ""},
        {"three on an empty ring", 0, 3, State::Finished, 3, ""},
        {"999 queued: 30 pass the test, 25 fill the ring", 999, 30, State::Error, 25, kQueueFilled},
        {"999 queued: 25 fit exactly", 999, 25, State::Finished, 25, ""},
        {"1000 queued: a batch of one is refused", 1000, 1, State::Error, 0, kQueueAtLimit},
        {"1000 queued: an empty batch is refused too", 1000, 0, State::Error, 0, kQueueAtLimit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        drain();
        prefill(c.queued);
        RealtimeDataEnqueueTask task;
        task.realtime_data = batchOf(c.batch);
        task.run(nullptr);
        EXPECT_EQ(c.end, task.getTaskState());
        EXPECT_EQ(c.reason, task.getErrorCode());
        EXPECT_EQ(c.queued + c.appended, ring().size());
        // The prefilled records come out first, then the batch's in order.
        RealtimeControlData r;
        for (int i = 0; i < c.queued; ++i) ASSERT_TRUE(ring().dequeue(r));
        for (int i = 0; i < c.appended; ++i) {
            ASSERT_TRUE(ring().dequeue(r));
            EXPECT_EQ(1.0 + i, r.joint_pos_cmd[0]);
        }
        EXPECT_FALSE(ring().dequeue(r));
    }
}

TEST_F(RealtimeDataQueueTasksTest, AQueuedRecordCarriesEveryValue) {
    RealtimeControlData in;
    for (std::size_t k = 0; k < RealtimeControlData::kJointSlots; ++k) {
        in.joint_pos_cmd[k] = 0.1 * (k + 1);
        in.joint_vel_cmd[k] = -0.2 * (k + 1);
        in.joint_torq_cmd[k] = 3.0 + k;
    }
    for (std::size_t k = 0; k < RealtimeControlData::kCartesianSlots; ++k) {
        in.cart_pos_tool_wobj_cmd[k] = 0.5 + k;
        in.cart_vel_tool_wobj_cmd[k] = 0.01 * (k + 1);
        in.cart_ft_cmd[k] = -7.0 - k;
    }
    in.status = true;
    RealtimeDataEnqueueTask task;
    task.realtime_data = {in};
    task.run(nullptr);
    ASSERT_EQ(State::Finished, task.getTaskState());
    RealtimeControlData out;
    ASSERT_TRUE(ring().dequeue(out));
    EXPECT_EQ(in.joint_pos_cmd, out.joint_pos_cmd);
    EXPECT_EQ(in.joint_vel_cmd, out.joint_vel_cmd);
    EXPECT_EQ(in.joint_torq_cmd, out.joint_torq_cmd);
    EXPECT_EQ(in.cart_pos_tool_wobj_cmd, out.cart_pos_tool_wobj_cmd);
    EXPECT_EQ(in.cart_vel_tool_wobj_cmd, out.cart_vel_tool_wobj_cmd);
    EXPECT_EQ(in.cart_ft_cmd, out.cart_ft_cmd);
    EXPECT_TRUE(out.status);
}

TEST_F(RealtimeDataQueueTasksTest, ClearEmptiesTheRingOrEndsInErrorWhenItWasEmpty) {
    struct Case {
        const char* name;
        int queued;
        State end;
        const char* reason;
    };
    const Case cases[] = {
        {"empty ring", 0, State::Error, kQueueEmpty},
        {"one record", 1, State::Finished, ""},
        {"ten records", 10, State::Finished, ""},
        {"a full ring", 1024, State::Finished, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        drain();
        prefill(c.queued);
        ClearRealtimeDataQueueTask task;
        task.run(nullptr);
        EXPECT_EQ(c.end, task.getTaskState());
        EXPECT_EQ(c.reason, task.getErrorCode());
        EXPECT_EQ(0, ring().size());
        EXPECT_TRUE(ring().is_empty());
    }
    // A cleared ring takes a full batch again, from its first cell on.
    RealtimeDataEnqueueTask refill;
    refill.realtime_data = batchOf(1000);
    refill.run(nullptr);
    EXPECT_EQ(State::Finished, refill.getTaskState());
    EXPECT_EQ(1000, ring().size());
}

// Both run in the 4 ms arm cycle.
TEST_F(RealtimeDataQueueTasksTest, RunsTouchNoHeap) {
    RealtimeDataEnqueueTask enqueue;
    enqueue.realtime_data = batchOf(40);
    ClearRealtimeDataQueueTask clear;
    RealtimeDataEnqueueTask refused;
    refused.realtime_data = batchOf(2);
    prefill(990);
    brix::test::ThreadAllocScope scope;
    enqueue.run(nullptr);   // fills up to the capacity and ends in error
    refused.run(nullptr);   // meets the limit
    clear.run(nullptr);
    EXPECT_EQ(0u, scope.count());
    EXPECT_EQ(State::Error, enqueue.getTaskState());
    EXPECT_EQ(State::Error, refused.getTaskState());
    EXPECT_EQ(State::Finished, clear.getTaskState());
}

TEST_F(RealtimeDataQueueTasksTest, DescribeTexts) {
    RealtimeDataEnqueueTask two;
    RealtimeControlData first;
    first.joint_pos_cmd = {1, 2, 3, 4, 5, 6, 0, 0, 0, 0.5};
    first.joint_vel_cmd[1] = -0.25;
    first.joint_torq_cmd[9] = 12.125;
    first.cart_pos_tool_wobj_cmd = {0.4, -0.1, 0.3, 3.14159, 0, 1.5};
    first.cart_vel_tool_wobj_cmd[2] = 0.05;
    first.cart_ft_cmd = {0, 0, -10, 0, 0, 0.75};
    first.status = true;
    two.realtime_data = {first, record(99.0)};
    EXPECT_EQ(
        "RealtimeDataEnqueueTask:realtime_data_size:2"
        "joint_pos_cmd:1.000000,2.000000,3.000000,4.000000,5.000000,6.000000,0.000000,0.000000,0.000000,0.500000 "
        "joint_vel_cmd:0.000000,-0.250000,0.000000,0.000000,0.000000,0.000000,0.000000,0.000000,0.000000,0.000000 "
        "joint_torq_cmd:0.000000,0.000000,0.000000,0.000000,0.000000,0.000000,0.000000,0.000000,0.000000,12.125000 "
        "cart_pos_tool_wobj_cmd:0.400000,-0.100000,0.300000,3.141590,0.000000,1.500000 "
        "cart_vel_tool_wobj_cmd:0.000000,0.000000,0.050000,0.000000,0.000000,0.000000 "
        "cart_ft_cmd:0.000000,0.000000,-10.000000,0.000000,0.000000,0.750000 ",
        two.getDescribe());

    RealtimeDataEnqueueTask none;
    EXPECT_EQ("RealtimeDataEnqueueTask:realtime_data_size:0", none.getDescribe());
    ClearRealtimeDataQueueTask clear;
    EXPECT_EQ("ClearRealtimeDataQueueTask", clear.getDescribe());
}

TEST_F(RealtimeDataQueueTasksTest, CopiesAndTypes) {
    RealtimeDataEnqueueTask task;
    task.realtime_data = batchOf(3);
    auto copied = std::dynamic_pointer_cast<RealtimeDataEnqueueTask>(task.copy());
    ASSERT_NE(nullptr, copied);
    ASSERT_EQ(3u, copied->realtime_data.size());
    copied->realtime_data[2].joint_pos_cmd[0] = 42.0;
    EXPECT_EQ(3.0, task.realtime_data[2].joint_pos_cmd[0]) << "the copy holds its own batch";
    EXPECT_EQ(11, copied->getMainTaskType());
    EXPECT_EQ(64, copied->getSubtaskType());

    ClearRealtimeDataQueueTask clear;
    std::shared_ptr<Task> clearCopy = clear.copy();
    ASSERT_NE(nullptr, std::dynamic_pointer_cast<ClearRealtimeDataQueueTask>(clearCopy));
    EXPECT_EQ(11, clearCopy->getMainTaskType());
    EXPECT_EQ(65, clearCopy->getSubtaskType());
}

TEST_F(RealtimeDataQueueTasksTest, NamesClientsRequest) {
    TaskBeanFactory::init();
    struct Case {
        const char* name;
        int sub;
    };
    for (const Case& c : {Case{"realtimeDataEnqueue", 64}, Case{"clearRealtimeDataQueue", 65}}) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<Task> made = TaskBeanFactory::createTaskByName(c.name);
        ASSERT_NE(nullptr, made);
        EXPECT_EQ(11, made->getMainTaskType());
        EXPECT_EQ(c.sub, made->getSubtaskType());
    }
    // Made by name, the enqueue task holds no records: it ends well and appends nothing.
    std::shared_ptr<Task> byName = TaskBeanFactory::createTaskByName("realtimeDataEnqueue");
    byName->run(nullptr);
    EXPECT_EQ(State::Finished, byName->getTaskState());
    EXPECT_TRUE(ring().is_empty());
}

}  // namespace
}  // namespace rc::control
