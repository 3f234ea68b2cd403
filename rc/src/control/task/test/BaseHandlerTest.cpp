#include "control/task/BaseHandler.h"

#include <gtest/gtest.h>

#include "AllocCounter.h"
#include "TaskTestSupport.h"

namespace rc::control::test {
namespace {

std::shared_ptr<Task> from(std::shared_ptr<Task> t, int source, int device) {
    t->source = source;
    t->device = device;
    return t;
}

TEST(BaseHandlerTest, EmptyTypeListRefusesThenAcceptsOnlyRegisteredType) {
    QueueHandler h;
    EXPECT_FALSE(h.addTask(std::make_shared<JogTask>()));
    h.add(2, 1);
    EXPECT_TRUE(h.addTask(from(std::make_shared<JogTask>(), 0, -1)));
    EXPECT_TRUE(h.addTask(from(std::make_shared<JogTask>(), 13, 7)));
    EXPECT_FALSE(h.addTask(std::make_shared<MoveTask>()));
    EXPECT_FALSE(h.addTask(nullptr));
}

TEST(BaseHandlerTest, SourceFilterRegistration) {
    QueueHandler h({{2, 1}});
    h.registerSourceFrom(6);
    EXPECT_EQ(h.getRegisterSourceFromList(), (std::set<int32_t>{6}));
    EXPECT_FALSE(h.addTask(from(std::make_shared<JogTask>(), 0, -1)));
    EXPECT_TRUE(h.addTask(from(std::make_shared<JogTask>(), 6, -1)));
    h.registerSourceFrom(-1);  // accepts everything again
    EXPECT_EQ(h.getRegisterSourceFromList(), (std::set<int32_t>{-1, 6}));
    EXPECT_TRUE(h.addTask(from(std::make_shared<JogTask>(), 0, -1)));
    h.registerSourceFrom(3);  // removes the -1 again
    EXPECT_EQ(h.getRegisterSourceFromList(), (std::set<int32_t>{3, 6}));
    EXPECT_FALSE(h.addTask(from(std::make_shared<JogTask>(), 0, -1)));

    QueueHandler fresh;
    fresh.registerSourceFrom(-1);
    EXPECT_EQ(fresh.getRegisterSourceFromList(), (std::set<int32_t>{-1}));
}

TEST(BaseHandlerTest, DeviceFilterRegistration) {
    QueueHandler h({{2, 1}});
    h.registerDevice(2);
    EXPECT_FALSE(h.addTask(from(std::make_shared<JogTask>(), 0, -1)));
    EXPECT_TRUE(h.addTask(from(std::make_shared<JogTask>(), 0, 2)));
}

TEST(BaseHandlerTest, GettersReturnCopies) {
    QueueHandler h({{2, 1}});
    auto types = h.getRegisterTaskList();
    types.clear();
    auto sources = h.getRegisterSourceFromList();
    sources.clear();
    auto devices = h.getRegisterDeviceList();
    devices.insert(5);
    EXPECT_EQ(h.getRegisterTaskList().size(), 1u);
    EXPECT_EQ(h.getRegisterSourceFromList(), (std::set<int32_t>{-1}));
    EXPECT_EQ(h.getRegisterDeviceList(), (std::set<int32_t>{-1}));
}

TEST(BaseHandlerTest, AcceptedTaskIsRunningAndTakenInOrder) {
    QueueHandler h({{2, 1}});
    std::vector<std::shared_ptr<Task>> tasks;
    for (int i = 0; i < 5; ++i) {
        tasks.push_back(std::make_shared<JogTask>());
        ASSERT_TRUE(h.addTask(tasks.back()));
        EXPECT_EQ(tasks.back()->getTaskState(), Task::Running);
    }
    for (int i = 0; i < 5; ++i) {
        std::shared_ptr<Task> out;
        ASSERT_TRUE(h.take(out));
        EXPECT_EQ(out, tasks[static_cast<size_t>(i)]);
    }
    std::shared_ptr<Task> none;
    EXPECT_FALSE(h.take(none));
}

TEST(BaseHandlerTest, FullQueueRefusesWithStateRunningAndKeepsTheQueued) {
    QueueHandler h({{2, 1}});
    std::vector<std::shared_ptr<Task>> tasks;
    for (std::size_t i = 0; i < BaseHandler::kQueueCapacity; ++i) {
        tasks.push_back(std::make_shared<JogTask>());
        ASSERT_TRUE(h.addTask(tasks.back()));
    }
    auto extra = std::make_shared<JogTask>();
    EXPECT_FALSE(h.addTask(extra));
    EXPECT_EQ(extra->getTaskState(), Task::Running);
    EXPECT_EQ(h.queued(), 256);

    std::shared_ptr<Task> out;
    ASSERT_TRUE(h.take(out));
    EXPECT_EQ(out, tasks[0]);
    EXPECT_TRUE(h.addTask(extra));
    for (std::size_t i = 1; i < tasks.size(); ++i) {
        ASSERT_TRUE(h.take(out));
        EXPECT_EQ(out, tasks[i]);
    }
    ASSERT_TRUE(h.take(out));
    EXPECT_EQ(out, extra);
}

TEST(BaseHandlerTest, AcceptingAndTakingAllocateNothing) {
    QueueHandler h({{5, 1}, {2, 1}});
    auto t = std::make_shared<JogTask>();
    std::shared_ptr<Task> out;
    brix::test::ThreadAllocScope scope;
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(h.addTask(t));
        ASSERT_TRUE(h.take(out));
    }
    EXPECT_EQ(scope.count(), 0u);
}

}  // namespace
}  // namespace rc::control::test
