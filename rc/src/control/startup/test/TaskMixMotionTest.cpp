// Many clients at once, end to end: eight client threads submit a random
// mix of joint moves, jogs, pauses, resumes, stops, jog stops and manual-move
// stops through RobotService, as front ends would, each with an end callback.
// Whatever the interleaving, every task ends, its callback runs exactly once,
// and every stop ends: none waits for a move that nobody will end.
//
// The run is bounded by a number of tasks per client; BRIX_TASK_MIX_SECONDS
// runs the mix for that many seconds instead (a soak run by hand).
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "EndToEndSupport.h"
#include "control/task/RobotService.h"
#include "control/task/TaskBeanFactory.h"
#include "control/task/motion/MoveJogTasks.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using namespace e2e;

constexpr auto kTaskLimit = std::chrono::seconds(60);
constexpr auto kSettleLimit = std::chrono::seconds(3);
// A stop ends once the moves it stops have decelerated: far below this.
constexpr auto kStopLimit = std::chrono::seconds(30);
// Everything still running when the clients are done ends within this.
constexpr auto kDrainLimit = std::chrono::seconds(60);
constexpr int kClients = 8;
constexpr int kTasksPerClient = 250;

const Joints kHome{10 * v::mbl::deg2rad, -80 * v::mbl::deg2rad, 70 * v::mbl::deg2rad, -60 * v::mbl::deg2rad, -90 * v::mbl::deg2rad, 20 * v::mbl::deg2rad};

enum class Kind { Movej, Jog, StepJog, Pause, Resume, Stop, JogStop, StopManualMove, Count };
constexpr const char* kKindNames[] = {"movej", "jog", "stepJog", "pause", "resume", "stop", "jogStop",
                                      "stopManualMove"};
// Relative weights of the kinds in the mix.
constexpr int kKindWeights[] = {6, 4, 2, 3, 3, 1, 1, 1};

bool isStopKind(Kind k) { return k == Kind::Stop || k == Kind::JogStop || k == Kind::StopManualMove; }

// One submitted task and what the dispatcher did with it.
struct Tracked {
    std::shared_ptr<Task> task;
    Kind kind;
    int submitResult = 0;  // RobotService::call's result
    std::atomic<int> callbacks{0};
    std::atomic<bool> endedBeforeCallback{true};
};

class TaskMixMotionTest : public ArmTest {
protected:
    TaskMixMotionTest() : ArmTest("brix-task-mix-motion", kTaskLimit, kSettleLimit) {}

    static std::shared_ptr<Task> make(Kind kind, std::mt19937& rng) {
        std::uniform_int_distribution<int> coin(0, 1);
        switch (kind) {
            case Kind::Movej: {
                // Around the home pose, inside every joint's range.
                std::uniform_real_distribution<double> off(-15.0, 15.0);
                Joints q = kHome;
                for (double& v : q) v += off(rng) * v::mbl::deg2rad;
                return taskByName("movej", jointRequest(q, 40));
            }
            case Kind::Jog:
            case Kind::StepJog: {
                auto t = std::dynamic_pointer_cast<MoveJogTask>(TaskBeanFactory::createTaskByName("moveJog"));
                t->jog_type = MoveJogTask::kJointJog;
                t->use_step = kind == Kind::StepJog;
                // The wrist's last joint turns in place, with room both ways.
                t->axis_num = kind == Kind::StepJog ? std::uniform_int_distribution<int>(3, 5)(rng) : 5;
                t->jog_direction = coin(rng) != 0 ? 1 : -1;
                t->jog_coordinate = 0;
                t->step_jointValue = 0.02;
                t->step_cartvalue = 0.005;
                return t;
            }
            default:
                return TaskBeanFactory::createTaskByName(kKindNames[static_cast<int>(kind)]);
        }
    }

    Tracked& track(std::shared_ptr<Task> task, Kind kind) {
        std::lock_guard<std::mutex> lock(mu_);
        tracked_.push_back(std::make_unique<Tracked>());
        Tracked& t = *tracked_.back();
        t.task = std::move(task);
        t.kind = kind;
        Tracked* self = &t;
        t.task->callback = [self](std::shared_ptr<Task> ended) {
            if (!ended->isEnded()) self->endedBeforeCallback = false;
            self->callbacks.fetch_add(1);
        };
        return t;
    }

    // One client: submits `count` tasks (or until `until` when count is 0)
    // with short random gaps; waits for each stop it got admitted. The gaps
    // are on the controller's clock: the mix is as dense however fast the
    // machine simulates, and the controller does not simulate idle seconds
    // between the tasks while a client sleeps on the wall.
    void client(unsigned seed, int count, Clock::time_point until) {
        std::mt19937 rng(seed);
        std::discrete_distribution<int> pick(std::begin(kKindWeights), std::end(kKindWeights));
        std::uniform_int_distribution<int> gapMs(5, 120);
        for (int n = 0; count == 0 ? Clock::now() < until : n < count; ++n) {
            if (hung_.load()) return;
            const Kind kind = static_cast<Kind>(pick(rng));
            Tracked& t = track(make(kind, rng), kind);
            t.submitResult = RobotService::call(t.task, Task::WebUI, -1, -1);
            submitted_.fetch_add(1);
            if (isStopKind(kind) && t.submitResult == 0 && e2e::waitEnd(t.task, kStopLimit) < 0) {
                std::lock_guard<std::mutex> lock(mu_);
                hangReport_ = std::string(kKindNames[static_cast<int>(kind)]) + " did not end; " + armStates() +
                              "\n" + liveTasks();
                hung_ = true;
                return;
            }
            sleepFor(std::chrono::milliseconds(gapMs(rng)));
        }
    }

    // The tasks not ended yet, one a line.
    std::string liveTasks() {
        std::ostringstream out;
        for (const auto& t : tracked_) {
            if (t->task->isEnded()) continue;
            out << "  " << kKindNames[static_cast<int>(t->kind)] << " id " << t->task->getId() << " state "
                << t->task->getTaskState() << " command " << t->task->getTaskStateCommand() << "\n";
        }
        return out.str();
    }

    bool allEnded() {
        std::lock_guard<std::mutex> lock(mu_);
        for (const auto& t : tracked_)
            if (!t->task->isEnded()) return false;
        return true;
    }

    std::mutex mu_;
    std::vector<std::unique_ptr<Tracked>> tracked_;
    std::atomic<int> submitted_{0};
    std::atomic<bool> hung_{false};
    std::string hangReport_;
};

TEST_F(TaskMixMotionTest, EveryTaskOfEightClientsEndsOnceAndEveryStopEnds) {
    const UiHeartbeat heartbeat;
    ASSERT_TRUE(bringUp(kHome)) << describe(drainErrors());
    // The jogs of the mix stay well below the wrist's monitored speed.
    model().jogSpeed = 35.0;

    int perClient = kTasksPerClient;
    Clock::time_point until{};
    if (const char* s = std::getenv("BRIX_TASK_MIX_SECONDS")) {
        perClient = 0;
        until = Clock::now() + std::chrono::seconds(std::atoi(s));
    }
    {
        std::vector<std::thread> clients;
        for (int c = 0; c < kClients; ++c)
            clients.emplace_back([this, c, perClient, until] { client(1000u + static_cast<unsigned>(c), perClient, until); });
        for (std::thread& t : clients) t.join();
    }
    ASSERT_FALSE(hung_.load()) << hangReport_;

    // What the clients left running (continuous jogs, paused moves) is
    // stopped as a client would stop it.
    for (const char* name : {"resume", "stop", "stopManualMove"}) {
        const Kind kind = std::string(name) == "resume" ? Kind::Resume
                          : std::string(name) == "stop" ? Kind::Stop
                                                        : Kind::StopManualMove;
        Tracked& t = track(taskByName(name), kind);
        t.submitResult = RobotService::call(t.task, Task::WebUI, -1, -1);
        if (isStopKind(kind) && t.submitResult == 0) {
            EXPECT_GE(e2e::waitEnd(t.task, kStopLimit), 0) << name << " did not end; " << armStates() << "\n" << liveTasks();
        }
    }
    EXPECT_TRUE(waitUntil([&] { return allEnded(); }, kDrainLimit)) << "still running:\n" << liveTasks();
    // Callbacks run after the end, off the dispatcher: give the last ones
    // time to run, then none may run again.
    waitUntil(
        [&] {
            std::lock_guard<std::mutex> lock(mu_);
            for (const auto& t : tracked_)
                if (t->callbacks.load() == 0) return false;
            return true;
        },
        kDrainLimit);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    std::lock_guard<std::mutex> lock(mu_);
    std::map<std::string, std::map<int, int>> endStates;
    for (const auto& t : tracked_) {
        const char* kind = kKindNames[static_cast<int>(t->kind)];
        EXPECT_EQ(t->callbacks.load(), 1) << kind << " id " << t->task->getId();
        EXPECT_TRUE(t->endedBeforeCallback.load()) << kind << " id " << t->task->getId();
        ++endStates[kind][t->task->getTaskState()];
    }
    std::ostringstream summary;
    summary << tracked_.size() << " tasks;";
    for (const auto& [kind, states] : endStates) {
        summary << " " << kind << ":";
        for (const auto& [state, n] : states) summary << " " << state << "x" << n;
    }
    std::printf("%s\n", summary.str().c_str());
    // The arm is still under control: a move after the mix finishes.
    EXPECT_EQ(submitByName("movej", jointRequest(kHome, 50)), Task::Finished) << describe(drainErrors()) << armStates();
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
