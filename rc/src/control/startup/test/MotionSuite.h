#pragma once
// The fixture of a suite of moves on one controller: the controller starts
// once for the suite (on a home of the suite's own name) and its arm is
// brought up through the service; every case starts at rest at the same
// clear pose with the override at 100 %. The moves reach the controller only
// through RobotService, from the web interface or as a program sends them.
//
// Ownership and threading: the suite's controller lives from
// SetUpTestSuite to TearDownTestSuite; the cases run on the test's thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <memory>
#include <vector>

#include "EndToEndSupport.h"
#include "control/task/RobotService.h"
#include "control/task/motion/MoveTasks.h"
#include "rtt/Clock.h"

namespace rc::control::e2e {

inline constexpr int kProgramIdle = 0;
inline constexpr auto kReadyLimit = std::chrono::seconds(50);
inline constexpr auto kTaskLimit = std::chrono::seconds(30);
inline constexpr auto kSettleLimit = std::chrono::seconds(2);
inline constexpr double kFullOverride = 100.0;  // percent
// Set-points closer than this are the same position: a tick at rest.
inline constexpr double kRestStep = 1e-12;  // rad

// A line to `target` at `speed` (m/s), acceleration 1 m/s^2, blended at
// `radius` (m; 0: exact stop).
inline std::shared_ptr<MovelTask> movel(const Pose& target, double speed, double radius) {
    auto t = std::make_shared<MovelTask>();
    MoveData& d = t->getData();
    d.target_pose = target;
    d.vel = speed;
    d.acc = 1.0;
    d.rad = radius;
    d.defined_acc = false;
    return t;
}

// `Suite`, the fixture that derives from this, names its controller's home
// in `Suite::kHome`.
template <class Suite>
class MotionSuite : public ::testing::Test {
public:
    using TaskPtr = std::shared_ptr<Task>;

    // Sends the moves as a program does: the next one as soon as the one
    // before has entered its blend window (or ended), then waits for all to
    // end. The end states, -1 for a move that did not end in time.
    // `firstWindow`, when given, tells whether the first move offered its
    // blend window; `sentAt`, when given, gets the process clock's time as
    // each move is sent (the recorder's own count trails the ticks by as
    // long as its thread waits for a core, so it cannot tell when).
    static std::vector<int> sendAsProgram(const std::vector<TaskPtr>& moves, bool* firstWindow = nullptr,
                                          std::vector<RTT::os::Nanos>* sentAt = nullptr) {
        const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(kTaskLimit);
        // A move offers its blend window only while the arm passes through
        // it: from the first send to the last the controller's clock keeps
        // to the wall, so that this thread, waiting for a core on a loaded
        // machine, still sees each window open and sends the next move
        // within it, as a program keeping up with the arm does.
        std::unique_ptr<PeerPace> pace;
        if (moves.size() > 1) pace = std::make_unique<PeerPace>();
        for (std::size_t i = 0; i < moves.size(); ++i) {
            if (sentAt != nullptr) sentAt->push_back(RTT::os::Clock::now());
            if (RobotService::call(moves[i], Task::Program, -1, -1) != 0) break;
            if (i + 1 < moves.size()) {
                waitUntil([&] { return moves[i]->isEnded() || moves[i]->getTaskState() == Task::Interrupt; },
                          limit);
                if (i == 0 && firstWindow != nullptr) *firstWindow = moves[0]->getTaskState() == Task::Interrupt;
            }
        }
        pace.reset();
        std::vector<int> ends;
        for (const TaskPtr& m : moves) {
            waitUntil([&] { return m->isEnded(); }, limit);
            ends.push_back(m->isEnded() ? m->getTaskState() : -1);
        }
        return ends;
    }

protected:
    static void SetUpTestSuite() { SuiteController::start(s_, Suite::kHome, bringUp); }
    static void TearDownTestSuite() { SuiteController::finish(s_); }

    void SetUp() override {
        ASSERT_TRUE(s_->ready) << "the controller did not come up";
        EXPECT_TRUE(waitStopsEnded());
        model().globalSpeed = kFullOverride;
        ASSERT_EQ(submitAndWait(movej(kStart, 50, 0), Task::WebUI), Task::Finished)
            << describe(drainErrors()) << armStates();
        commandAtRest();
        drainErrors();
    }

    // A controller that never became ready may have no robot model.
    void TearDown() override {
        if (RobotModel* m = GlobalValue::s_robot_model.load()) m->globalSpeed = kFullOverride;
    }

    static bool bringUp() {
        return s_->run.waitReady(kReadyLimit) &&
               startArm(s_->recorder, &s_->chain, [](const char* name) { return submitByName(name); });
    }

    static RobotModel& model() { return *GlobalValue::s_robot_model.load(); }
    static Recorder& recorder() { return *s_->recorder; }

    // A manual move is refused while the program state still shows the one
    // before it moving: the dispatcher clears it on its next pass.
    static int submitAndWait(const TaskPtr& task, Task::SourceFrom source) {
        waitUntil([] { return GlobalValue::s_state_program.load() == kProgramIdle; }, std::chrono::milliseconds(1000));
        return e2e::submitAndWait(task, source, kTaskLimit);
    }
    static int submitByName(const char* name) {
        const TaskPtr task = taskByName(name);
        return task ? submitAndWait(task, Task::WebUI) : -2;
    }

    static Joints commandAtRest() { return e2e::commandAtRest(recorder(), kSettleLimit); }

    static inline SuiteController* s_ = nullptr;
    static inline const Joints kStart{10 * v::mbl::deg2rad,  -80 * v::mbl::deg2rad, 70 * v::mbl::deg2rad,
                                      -60 * v::mbl::deg2rad, -90 * v::mbl::deg2rad, 20 * v::mbl::deg2rad};
};

// The recorded ticks from the first whose set-points moved (a step of more
// than kRestStep in any joint) to the last, and how many ticks in between
// rest; all 0 when none moved.
struct MovingTicks {
    std::size_t first = 0, last = 0, rests = 0;
};

inline MovingTicks movingTicks(const std::vector<Sample>& s) {
    const auto step = [&](std::size_t i) {
        double m = 0.0;
        for (std::size_t j = 0; j < kJoints; ++j) m = std::max(m, std::fabs(s[i].command[j] - s[i - 1].command[j]));
        return m;
    };
    MovingTicks t;
    for (std::size_t i = 1; i < s.size(); ++i) {
        if (step(i) <= kRestStep) continue;
        if (t.first == 0) t.first = i;
        t.last = i;
    }
    if (t.first == 0) return t;
    for (std::size_t i = t.first; i <= t.last; ++i)
        if (step(i) <= kRestStep) ++t.rests;
    return t;
}

}  // namespace rc::control::e2e
