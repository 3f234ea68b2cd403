// The real-time streaming task against a streaming controller of the test's
// own built on the shared stream bookkeeping (record hand-over and the watch
// over a stalled stream): defaults, registry and description; a stream fed
// through the ring, followed one record per tick and then lost; the loss
// check switched off; ends by command, protective and safety stop; a
// controller error; the missing controller; the allocation-free tick.
#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AllocCounter.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/model/RealtimeControlData.h"
#include "control/task/TaskBeanFactory.h"
#include "control/task/motion/MoveTaskController.h"
#include "control/task/motion/RealtimeControlInterface.h"
#include "control/task/motion/RealtimeControlTask.h"
#include "control/task/motion/test/MoveStepSuite.h"
#include "control/task/motion/test/StreamTaskCases.h"
#include "mbl/Filter.h"

namespace rc::control {
namespace {

using State = Task::StateTask;
using test::drainErrors;

constexpr double kTick = 0.004;  // s
constexpr std::uint32_t kStreamErrorCode = 0x00030009;

// Takes the task's stream parameters at init and restarts the stream watch;
// each execute runs the watch, then logs the record it follows (first joint
// position and fresh flag); a stop, abort or pause ends the stream with 4.
class StreamFollowerDouble : public RealtimeControlInterface {
public:
    static constexpr std::size_t kLog = 512;

    int init(std::shared_ptr<Task> task) override {
        ++inits;
        if (initResult != 0) return initResult;
        if (task == held) return 0;
        const auto* rt = static_cast<const RealtimeControlTask*>(task.get());
        setRtControlParam(RealtimeControlParam{rt->filter_bandwidth, rt->com_lost_time});
        mode = rt->mode;
        restartStreamWatch();
        held = task;
        return 0;
    }
    int execute(std::shared_ptr<Task> task) override {
        ++executes;
        const int rc = communicationMonitor();
        if (rc != 0) return rc;
        if (executeResult != 0) return executeResult;
        task->setTaskState(Task::Running);
        if (followed < kLog) {
            value[followed] = data_.joint_pos_cmd[0];
            fresh[followed] = freshSample();
            ++followed;
        }
        const TaskStateCommand cmd = task->getTaskStateCommand();
        if (cmd == TSC_Pause || cmd == TSC_Stop || cmd == TSC_Abort) {
            held = nullptr;
            task->setTaskState(Task::Finished);
        }
        return 0;
    }

    std::shared_ptr<Task> held;
    int mode = -1;
    int initResult = 0;
    int executeResult = 0;
    int inits = 0, executes = 0;
    std::size_t followed = 0;
    std::array<double, kLog> value{};
    std::array<bool, kLog> fresh{};
};

void drainStream() {
    RealtimeControlData d;
    while (RealtimeControlStream::s_real_data.dequeue(d)) {
    }
}

// A fresh record commanding `first` as the first joint's position.
void feed(double first) {
    RealtimeControlData d;
    d.joint_pos_cmd[0] = first;
    d.status = true;
    ASSERT_TRUE(RealtimeControlStream::s_real_data.enqueue(std::move(d)));
}

constexpr int kBase = RealtimeControlTask::kCheckpointBase;

class RealtimeControlTaskTest : public test::MoveStepSuite<test::CountingMoveControl> {
protected:
    static void SetUpTestSuite() {
        TaskBeanFactory::init();
        MoveStepSuite::SetUpTestSuite();
    }
    void SetUp() override {
        MoveStepSuite::SetUp();
        drainStream();
        follower = std::make_unique<StreamFollowerDouble>();
        GlobalValue::s_realtime_control = follower.get();
        GlobalValue::s_robot_control_mode = 0;
    }
    void TearDown() override {
        GlobalValue::s_realtime_control = nullptr;
        GlobalValue::s_robot_control_mode = 0;
        drainStream();
        MoveStepSuite::TearDown();
    }
    // Runs ticks while the task lasts, at most `limit`; the ticks run.
    static int runUntilEnd(Task& t, int limit) {
        int n = 0;
        while (!t.isEnded() && n < limit) {
            t.run(nullptr);
            ++n;
        }
        return n;
    }

    std::unique_ptr<StreamFollowerDouble> follower;
};

TEST_F(RealtimeControlTaskTest, RegisteredWithItsDefaultsAndCopied) {
    auto made = std::dynamic_pointer_cast<RealtimeControlTask>(TaskBeanFactory::createTaskByName("realtimControl"));
    ASSERT_NE(nullptr, made);
    EXPECT_EQ(2, made->getMainTaskType());
    EXPECT_EQ(16, made->getSubtaskType());
    EXPECT_EQ("realtimControl", made->getName());
    EXPECT_EQ(RealtimeControlTask::kCartesianPose, made->mode);
    EXPECT_DOUBLE_EQ(100.0, made->filter_bandwidth);
    EXPECT_DOUBLE_EQ(0.02, made->com_lost_time);
    EXPECT_FALSE(made->currentRecord().status);
    EXPECT_TRUE(made->checkValid());

    // The request takes the header only; the stream parameters stay.
    made->fromString(R"({"task":"realtimControl","id":12,"block":true,"req":{"mode":0,"com_lost_time":1}})");
    EXPECT_EQ(12, made->getTaskId());
    EXPECT_EQ(Task::Block, made->block.load());
    EXPECT_EQ(RealtimeControlTask::kCartesianPose, made->mode);
    EXPECT_DOUBLE_EQ(0.02, made->com_lost_time);

    made->mode = RealtimeControlTask::kJointVelocity;
    made->filter_bandwidth = 40.0;
    made->com_lost_time = 0.1;
    auto c = std::dynamic_pointer_cast<RealtimeControlTask>(made->copy());
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(RealtimeControlTask::kJointVelocity, c->mode);
    EXPECT_DOUBLE_EQ(40.0, c->filter_bandwidth);
    EXPECT_DOUBLE_EQ(0.1, c->com_lost_time);
}

// The bounds a stream start holds the cut-off to, against the sampled lags
// the stream filters its set-points with (second order at damping 0.707 for
// positions, first order for the rest) stepped from 0 to 1 at 4 ms: at 125
// Hz both settle on the step; at 1 / (2 pi 60 s) both leave 0 in the first
// tick, the first-order lag by 1 - exp(-2 pi fc T); at 1e-300 neither ever
// leaves 0, and at 1e308 the second-order lag answers NaN.
TEST_F(RealtimeControlTaskTest, TheBandwidthBoundsAreWhereTheStreamFiltersStillFilter) {
    constexpr double kT = 0.004;
    constexpr double kDamping = 0.707;
    EXPECT_DOUBLE_EQ(RealtimeControlParam::kMaxFilterBandwidth, 125.0);
    EXPECT_DOUBLE_EQ(RealtimeControlParam::kMinFilterBandwidth, 1.0 / (2.0 * M_PI * 60.0));
    struct Row {
        const char* name;
        double fc;
        int ticks;
        double first;   // first-order lag's first output; NaN: not checked
        bool settles;   // both within 1e-9 of the step after `ticks`
        bool moves;     // both away from 0 after the first tick
        bool finite;    // every output a number
    };
    const double slowest = RealtimeControlParam::kMinFilterBandwidth;
    const Row rows[] = {
        {"125 Hz", RealtimeControlParam::kMaxFilterBandwidth, 200, 1.0 - std::exp(-M_PI), true, true, true},
        {"1 / (2 pi 60 s)", slowest, 10, 1.0 - std::exp(-2.0 * M_PI * slowest * kT), false, true, true},
        {"1e-300 Hz", 1e-300, 1000, 0.0, false, false, true},
        {"1e308 Hz", 1e308, 3, std::nan(""), false, false, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        v::mbl::Filter first(kT), second(kT);
        first.init(0.0);
        second.init(0.0);
        double a = 0.0, b = 0.0;
        bool finite = true, moved = false;
        for (int k = 0; k < r.ticks; ++k) {
            first.lowPassFilter(r.fc, 1.0, a);
            second.secondLowPassFilter(r.fc, kDamping, 1.0, b);
            if (k == 0) {
                if (!std::isnan(r.first)) { EXPECT_NEAR(a, r.first, 1e-15); }
                moved = a != 0.0 && b != 0.0;
            }
            finite = finite && std::isfinite(a) && std::isfinite(b);
        }
        EXPECT_EQ(finite, r.finite);
        if (r.finite) { EXPECT_EQ(moved, r.moves); }
        if (r.settles) {
            EXPECT_NEAR(a, 1.0, 1e-9);
            EXPECT_NEAR(b, 1.0, 1e-9);
        }
    }
}

TEST_F(RealtimeControlTaskTest, DescriptionPrintsTheRealsAsTruncatedIntegers) {
    struct Case {
        const char* name;
        std::int32_t mode;
        double bandwidth;
        double lostTime;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"defaults", 3, 100.0, 0.02, "RealtimeControlTask:mode:3 filter_bandwidth:100 com_lost_time:0"},
        {"fractions cut toward zero", 0, 250.9, 1.5, "RealtimeControlTask:mode:0 filter_bandwidth:250 com_lost_time:1"},
        {"negative values cut toward zero", -1, -3.7, -0.5,
         "RealtimeControlTask:mode:-1 filter_bandwidth:-3 com_lost_time:0"},
        {"not a number prints 0", 5, std::nan(""), 2.0, "RealtimeControlTask:mode:5 filter_bandwidth:0 com_lost_time:2"},
    };
    for (const Case& c : cases) {
        RealtimeControlTask t;
        t.mode = c.mode;
        t.filter_bandwidth = c.bandwidth;
        t.com_lost_time = c.lostTime;
        EXPECT_EQ(c.text, t.getDescribe()) << c.name;
    }
}

TEST_F(RealtimeControlTaskTest, TakesAtMostOneRecordPerTick) {
    auto t = std::make_shared<RealtimeControlTask>();
    feed(0.5);
    feed(0.6);
    feed(0.7);
    t->run(nullptr);
    EXPECT_EQ(2, RealtimeControlStream::s_real_data.size());
    EXPECT_TRUE(t->currentRecord().status);
    EXPECT_DOUBLE_EQ(0.5, t->currentRecord().joint_pos_cmd[0]);
    EXPECT_EQ(State::Running, t->getTaskState());
    EXPECT_EQ(1, GlobalValue::s_robot_control_mode.load());
    EXPECT_TRUE(GlobalValue::s_moving_with_force_control.load());
    EXPECT_EQ(RealtimeControlTask::kCartesianPose, follower->mode);
    EXPECT_DOUBLE_EQ(100.0, follower->rtControlParam().filter_bandwidth);
    EXPECT_EQ((std::vector<int>{kBase, kBase + 2, kBase + 3, kBase + 4, kBase + 5}), checkpoints());
}

// The stream watch of the Part's rule, counted here independently: the time
// since the last fresh record grows by one tick after each silent tick, and
// the first tick that finds it at com_lost_time or more ends the stream.
TEST_F(RealtimeControlTaskTest, StreamIsFollowedAndThenDeclaredLost) {
    struct Case {
        const char* name;
        double lostTime;
        int endingSilentTick;  // the silent tick that ends the task
    };
    const std::vector<Case> cases = {
        {"default 0.02 s: five silent ticks pass, the sixth ends", 0.02, 6},
        {"one tick", 0.004, 2},
        {"0.01 s lies between ticks: three pass", 0.01, 4},
        {"0.1 s: twenty-five pass", 0.1, 26},
    };
    for (const Case& c : cases) {
        follower = std::make_unique<StreamFollowerDouble>();
        GlobalValue::s_realtime_control = follower.get();
        controller.resets = 0;
        auto t = std::make_shared<RealtimeControlTask>();
        t->com_lost_time = c.lostTime;
        const std::vector<double> stream = {0.1, 0.2, 0.3, 0.4};
        for (double v : stream) feed(v);
        for (std::size_t i = 0; i < stream.size(); ++i) t->run(nullptr);
        ASSERT_FALSE(t->isEnded()) << c.name;
        const int silent = runUntilEnd(*t, 1000);  // the feed has stopped

        EXPECT_EQ(c.endingSilentTick, silent) << c.name;
        EXPECT_TRUE(t->isEnded()) << c.name;
        EXPECT_EQ(State::Error, t->getTaskState()) << c.name;
        // Followed: the stream, then its last values with the flag clear.
        ASSERT_EQ(stream.size() + static_cast<std::size_t>(c.endingSilentTick - 1), follower->followed) << c.name;
        for (std::size_t i = 0; i < follower->followed; ++i) {
            const bool inStream = i < stream.size();
            EXPECT_DOUBLE_EQ(inStream ? stream[i] : stream.back(), follower->value[i]) << c.name << " tick " << i;
            EXPECT_EQ(inStream, follower->fresh[i]) << c.name << " tick " << i;
        }
        EXPECT_FALSE(t->currentRecord().status) << c.name;
        EXPECT_DOUBLE_EQ(stream.back(), t->currentRecord().joint_pos_cmd[0]) << c.name;
        const std::vector<RCError> errors = drainErrors();
        ASSERT_EQ(1u, errors.size()) << c.name;
        EXPECT_EQ(kStreamErrorCode, errors[0].code) << c.name;
        EXPECT_STREQ("Realtime control error", errors[0].message) << c.name;
        EXPECT_STREQ("Realtime communication lost", errors[0].detail) << c.name;
        EXPECT_EQ(RCError::STOP, errors[0].getRCErrorEvent()) << c.name;
        EXPECT_TRUE(GlobalValue::s_safety_stop1.load()) << c.name;
        EXPECT_FALSE(GlobalValue::s_safety_stop1_finish.load()) << c.name;
        EXPECT_FALSE(GlobalValue::s_moving_with_force_control.load()) << c.name;
        EXPECT_EQ(0, GlobalValue::s_robot_control_mode.load()) << c.name;
        EXPECT_EQ(1, controller.resets) << c.name;
        GlobalValue::s_safety_stop1 = false;
        GlobalValue::s_safety_stop1_finish = true;
    }
}

TEST_F(RealtimeControlTaskTest, FreshRecordRestartsTheWatchExceptInTheTickTheLimitIsReached) {
    auto t = std::make_shared<RealtimeControlTask>();  // 0.02 s: five silent ticks pass
    feed(1.0);
    t->run(nullptr);
    for (int i = 0; i < 4; ++i) t->run(nullptr);
    feed(2.0);
    t->run(nullptr);
    for (int i = 0; i < 5; ++i) t->run(nullptr);
    EXPECT_FALSE(t->isEnded());
    EXPECT_NEAR(5 * kTick, follower->communicationTime(), 1e-12);
    // The sixth tick since the last fresh record brings one: too late.
    feed(3.0);
    t->run(nullptr);
    EXPECT_TRUE(t->isEnded());
    EXPECT_EQ(State::Error, t->getTaskState());
    ASSERT_EQ(1u, drainErrors().size());
}

TEST_F(RealtimeControlTaskTest, ZeroLossTimeNeverDeclaresTheStreamLost) {
    auto t = std::make_shared<RealtimeControlTask>();
    t->com_lost_time = 0.0;
    feed(1.0);
    for (int i = 0; i < 300; ++i) t->run(nullptr);
    EXPECT_FALSE(t->isEnded());
    EXPECT_EQ(State::Running, t->getTaskState());
    EXPECT_TRUE(drainErrors().empty());
    t->setTaskStateCommand(TSC_Stop);
    t->run(nullptr);
    EXPECT_TRUE(t->isEnded());
    EXPECT_EQ(State::Finished, t->getTaskState());
}

TEST_F(RealtimeControlTaskTest, CommandsAndProtectiveStopEndTheStreamWithFourUnlessTheControllerCutItShort) {
    std::vector<test::StreamEnd> cases = test::kStreamEnds;
    cases.push_back(test::kProtectiveStopPauses);
    for (const test::StreamEnd& c : cases) {
        test::expectEndedByCommand<RealtimeControlTask>(c, controller, [](RealtimeControlTask& t) {
            feed(1.0);
            t.run(nullptr);
        });
    }
}

TEST_F(RealtimeControlTaskTest, SafetyStopsEndTheStreamWithSixBeforeTakingARecord) {
    for (const test::SafetyStop& c : test::kSafetyStops) {
        controller.resets = 0;
        auto t = std::make_shared<RealtimeControlTask>();
        feed(1.0);
        t->run(nullptr);
        feed(2.0);
        checkpoints();
        *c.flag = true;
        t->run(nullptr);
        EXPECT_TRUE(t->isEnded()) << c.name;
        EXPECT_EQ(State::Error, t->getTaskState()) << c.name;
        EXPECT_EQ(c.reason, t->getErrorCode()) << c.name;
        EXPECT_EQ(1, RealtimeControlStream::s_real_data.size()) << c.name;
        EXPECT_EQ(1, controller.resets) << c.name;
        EXPECT_EQ(0, GlobalValue::s_robot_control_mode.load()) << c.name;
        EXPECT_FALSE(GlobalValue::s_moving_with_force_control.load()) << c.name;
        EXPECT_EQ((std::vector<int>{kBase, kBase + 1, kBase + 5}), checkpoints()) << c.name;
        *c.flag = false;
        drainStream();
    }
}

TEST_F(RealtimeControlTaskTest, ControllerErrorEndsTheStreamWithSixInTheSameTick) {
    struct Case {
        const char* name;
        int initResult;
        int executeResult;
        int executes;  // calls of execute in the failing tick
    };
    const std::vector<Case> cases = {
        {"init refuses", 5, 0, 0},
        {"execute fails", 0, 6, 1},
    };
    for (const Case& c : cases) {
        follower->held = nullptr;
        follower->executes = 0;
        follower->initResult = c.initResult;
        follower->executeResult = c.executeResult;
        controller.resets = 0;
        auto t = std::make_shared<RealtimeControlTask>();
        t->run(nullptr);
        EXPECT_EQ(c.executes, follower->executes) << c.name;
        EXPECT_TRUE(t->isEnded()) << c.name;
        EXPECT_EQ(State::Error, t->getTaskState()) << c.name;
        EXPECT_TRUE(GlobalValue::s_safety_stop1.load()) << c.name;
        EXPECT_FALSE(GlobalValue::s_safety_stop1_finish.load()) << c.name;
        EXPECT_EQ(0, GlobalValue::s_robot_control_mode.load()) << c.name;
        EXPECT_EQ(1, controller.resets) << c.name;
        GlobalValue::s_safety_stop1 = false;
        GlobalValue::s_safety_stop1_finish = true;
    }
}

TEST_F(RealtimeControlTaskTest, WithoutControllerTheTaskEndsAsErrorAndLeavesTheStream) {
    GlobalValue::s_realtime_control = nullptr;
    auto t = std::make_shared<RealtimeControlTask>();
    feed(1.0);
    EXPECT_NO_THROW(t->run(nullptr));
    EXPECT_TRUE(t->isEnded());
    EXPECT_EQ(State::Error, t->getTaskState());
    EXPECT_EQ(1, RealtimeControlStream::s_real_data.size());
    const std::vector<RCError> errors = drainErrors();
    ASSERT_EQ(1u, errors.size());
    EXPECT_STREQ("Realtime control interface not available", errors[0].detail);

    GlobalValue::s_realtime_control = follower.get();
    RealtimeControlTask unowned;
    EXPECT_NO_THROW(unowned.run(nullptr));
    EXPECT_TRUE(unowned.isEnded());
    EXPECT_EQ(0, follower->inits);
}

TEST_F(RealtimeControlTaskTest, TicksAllocateNothingUpToTheLoss) {
    auto t = std::make_shared<RealtimeControlTask>();
    for (int i = 0; i < 20; ++i) feed(0.01 * i);
    brix::test::ThreadAllocScope scope;
    const int ticks = runUntilEnd(*t, 1000);
    EXPECT_EQ(0u, scope.count());
    EXPECT_EQ(20 + 6, ticks);
    EXPECT_EQ(State::Error, t->getTaskState());
    checkpoints();
}

}  // namespace
}  // namespace rc::control
