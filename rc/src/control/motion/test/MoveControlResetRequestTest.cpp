// The reset a stream asks for when it ends on the arm cycle's thread: it
// stays pending, and the hand-over waits, until the slow cycle takes it; the
// ring then holds only points at the commands the stream left, whenever the
// planning step ran meanwhile.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <thread>

#include "MoveControlFixture.h"
#include "control/base/GlobalValue.h"
#include "control/task/motion/MoveTasks.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using namespace mctest;
using rc::control::PlanResult;
using rc::control::GlobalValue;
using rc::control::MovejTask;
using rc::control::Task;

// Counts its resets; the first one may bring another request with it, as a
// stream ending while the slow cycle resets would.
class CountingControl : public rc::control::MoveControl6New {
public:
    using MoveControl6New::MoveControl6New;
    int reset() override {
        ++resets;
        if (askDuringFirst && resets == 1) requestReset();
        return MoveControl6New::reset();
    }
    int resets = 0;
    bool askDuringFirst = false;
};

class MoveControlResetRequestTest : public MoveControlFixture {
protected:
    // The commands a stream leaves: every joint moved off the start by its
    // own amount, n steps of it.
    void streamTo(int n) {
        for (std::size_t j = 0; j < 6; ++j)
            state.commandPosition[j] = plannertest::kStartJoints[j] / v::mbl::rad2deg + 0.001 * n * (j + 1.0);
    }
    // True when the point is at the commanded joints, to the bit.
    static bool atTheCommands(const PlanResult& p, const rc::control::RobotState& s) {
        for (int j = 0; j < 6; ++j)
            if (p.motion.joint_pos[j] != s.commandPosition[static_cast<std::size_t>(j)]) return false;
        return true;
    }
    // True when every point left in the ring is at the commanded joints
    // (and there is one).
    static bool ringHoldsOnly(rc::control::MoveControl6New& c, const rc::control::RobotState& s) {
        bool any = false;
        PlanResult p;
        while (!c.point_queue.is_empty()) {
            c.executeFast(p);
            any = true;
            if (!atTheCommands(p, s)) return false;
        }
        return any;
    }
};

TEST_F(MoveControlResetRequestTest, AskedResetIsPendingUntilTheSlowCycleTakesIt) {
    CountingControl c(&model, &state, kFast, kSlow);
    ASSERT_EQ(0, c.config());
    EXPECT_FALSE(c.resetPending());
    streamTo(7);
    c.requestReset();
    EXPECT_TRUE(c.resetPending());
    // A planning step before the take queues the points of before.
    ASSERT_EQ(0, c.executeSlow());
    EXPECT_TRUE(c.resetPending());
    EXPECT_EQ(0, c.resets);
    c.takeResetRequest();
    EXPECT_EQ(1, c.resets);
    EXPECT_FALSE(c.resetPending());
    EXPECT_TRUE(ringHoldsOnly(c, state));
    // Nothing asked: nothing reset.
    c.takeResetRequest();
    EXPECT_EQ(1, c.resets);
}

TEST_F(MoveControlResetRequestTest, RequestsAreCountedNotLost) {
    struct Case {
        const char* name;
        int asked;            // requests before the take
        bool askDuringReset;  // one more while the first reset runs
        int resetsAfterTwoTakes;
    } const cases[] = {
        {"one request, one reset", 1, false, 1},
        {"two requests before the take, one reset", 2, false, 1},
        {"a request during the reset is taken by the next step", 1, true, 2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        CountingControl c(&model, &state, kFast, kSlow);
        c.askDuringFirst = k.askDuringReset;
        for (int i = 0; i < k.asked; ++i) c.requestReset();
        c.takeResetRequest();
        EXPECT_EQ(k.askDuringReset, c.resetPending());
        c.takeResetRequest();
        EXPECT_FALSE(c.resetPending());
        EXPECT_EQ(k.resetsAfterTwoTakes, c.resets);
    }
}

// A stream admitted beside a planned move took the arm from it; the reset
// its end asks for stops the move's plan, so the move ends as an error with
// its reason instead of running on for ever with the arm at rest. A paused
// move and one under a safety stop are the recovery's, and stay.
TEST_F(MoveControlResetRequestTest, AMoveStillUnderWayWhenAStreamsResetIsTakenEndsWithItsReason) {
    struct Case {
        const char* name;
        Task::StateTask state;
        std::atomic<bool>* safetyStop;  // set during the take, or none
        Task::StateTask after;
    } const cases[] = {
        {"running", Task::Running, nullptr, Task::Error},
        {"taken, not yet running", Task::Idle, nullptr, Task::Error},
        {"paused", Task::Paused, nullptr, Task::Paused},
        {"running under a category-1 stop", Task::Running, &GlobalValue::s_safety_stop1, Task::Running},
        {"running under a category-0 stop", Task::Running, &GlobalValue::s_safety_stop0, Task::Running},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        CountingControl c(&model, &state, kFast, kSlow);
        ASSERT_EQ(0, c.config());
        auto current = std::make_shared<MovejTask>();
        auto blended = std::make_shared<MovejTask>();
        current->setTaskState(k.state);
        blended->setTaskState(k.state);
        c.cur_task = current;
        c.prev_task = blended;
        if (k.safetyStop) *k.safetyStop = true;
        c.requestReset();
        c.takeResetRequest();
        if (k.safetyStop) *k.safetyStop = false;
        EXPECT_EQ(1, c.resets);
        for (const auto& t : {current, blended}) {
            EXPECT_EQ(k.after, t->getTaskState());
            EXPECT_EQ(k.after == Task::Error, t->isEnded());
            EXPECT_EQ(k.after == Task::Error, !t->getErrorCode().empty()) << t->getErrorCode();
        }
    }
    // Nothing under way: the reset alone.
    CountingControl c(&model, &state, kFast, kSlow);
    ASSERT_EQ(0, c.config());
    auto ended = std::make_shared<MovejTask>();
    ended->setToEnd(Task::Finished);
    c.cur_task = ended;
    c.requestReset();
    c.takeResetRequest();
    EXPECT_EQ(Task::Finished, ended->getTaskState());
    EXPECT_TRUE(ended->getErrorCode().empty());
}

// The planning step runs on its own thread, as the slow cycle does,
// whenever it likes; streams end one after another on this thread (the arm
// cycle's), each leaving the arm somewhere else. Once the reset is taken,
// every point handed over is at the commands of the stream just ended,
// never one planned before it.
TEST_F(MoveControlResetRequestTest, StreamEndsBesideARunningPlanningStepHandOverOnlyTheirCommands) {
    constexpr int kStreams = 400;
    constexpr long kWaitLimit = 100000000;  // yields; a lost request fails instead of hanging
    ASSERT_EQ(0, control->config());
    std::atomic<bool> done{false};
    std::thread slow([&] {
        while (!done.load()) {
            control->takeResetRequest();
            (void)control->executeSlow();
        }
    });
    int stale = 0, lost = 0;
    for (int n = 1; n <= kStreams && lost == 0; ++n) {
        streamTo(n);
        control->requestReset();
        long waited = 0;
        while (control->resetPending() && ++waited < kWaitLimit) std::this_thread::yield();
        if (control->resetPending()) ++lost;
        for (int k = 0; k < 3; ++k) {
            PlanResult p;
            control->executeFast(p);
            if (!atTheCommands(p, state)) ++stale;
        }
    }
    done = true;
    slow.join();
    EXPECT_EQ(0, lost) << "a reset asked for was never taken";
    EXPECT_EQ(0, stale) << "points handed over off the commands the stream left";
}

// The same for the re-synchronisation alone, which the end of a torque
// mode's stop and the edge of a force-control wait ask for on the arm
// cycle's thread: the slow cycle may be in its planning step then, or in
// the recovery step of a move a stop interrupted. Each re-base moves the
// commands somewhere else first; once it is taken, every point handed
// over (all the ring holds, up to two slow steps' worth) is at those
// commands, never one from before.
TEST_F(MoveControlResetRequestTest, ReBasesBesidePlanningOrRecoveryHandOverOnlyTheNewCommands) {
    constexpr int kRebases = 400;
    constexpr long kWaitLimit = 100000000;  // yields; a lost request fails instead of hanging
    constexpr int kTaken = 2 * kSlow / kFast + 1;
    struct Case {
        const char* name;
        bool recovery;  // the slow cycle runs the recovery step, not the planning step
    } const cases[] = {
        {"planning step", false},
        {"recovery step", true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        CountingControl c(&model, &state, kFast, kSlow);
        ASSERT_EQ(0, c.config());
        std::atomic<bool> done{false};
        std::thread slow([&] {
            while (!done.load()) {
                c.takeResetRequest();
                (void)(k.recovery ? c.moveRecoveryExecute() : c.executeSlow());
            }
        });
        int stale = 0, lost = 0;
        for (int n = 1; n <= kRebases && lost == 0; ++n) {
            streamTo(n);
            c.requestConfig();
            long waited = 0;
            while (c.resetPending() && ++waited < kWaitLimit) std::this_thread::yield();
            if (c.resetPending()) ++lost;
            for (int i = 0; i < kTaken && !c.point_queue.is_empty(); ++i) {
                PlanResult p;
                c.executeFast(p);
                if (!atTheCommands(p, state)) ++stale;
            }
        }
        done = true;
        slow.join();
        EXPECT_EQ(0, lost) << "a re-synchronisation asked for was never taken";
        EXPECT_EQ(0, stale) << "points handed over off the commands of the re-base";
        // A re-base stops no planner: that is the reset's to do.
        EXPECT_EQ(0, c.resets);
        drainErrors();
    }
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
