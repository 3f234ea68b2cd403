// The controller moves its simulated arm end to end, in this process: the
// start-up runs as the executable runs it (on a thread of its own, stopped
// with the stop signal), and commands reach it only through RobotService,
// built the way a front end builds them (by UI name from a JSON request, or
// by class where the request form has no field for what is tested).
//
// What is measured comes from the records the arm cycle publishes every
// 4 ms (the per-tick robot-state ring): the set-points the drives receive and
// the positions the drives report. Limits come from the loaded motion
// parameters and the joint documents of the home, never from the code under
// test. While a line runs, and while a program's next move waits for the
// blend, the slow cycle allocates nothing.
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "EndToEndSupport.h"
#include "control/model/JointRange.h"
#include "rtl/planner/MoveBaseNew.h"
#include "rtl/planner/TrajLogInfo.h"
#include "rtl/planner/TrajectoryPlanner.h"
#include "AllocCounter.h"
#include "TempDir.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/cycle/CycleLinks.h"
#include "control/model/PlannerDiagnosis.h"
#include "control/model/RobotModel.h"
#include "control/model/RobotState.h"
#include "control/motion/MoveControlNew.h"
#include "control/startup/MotionWiring.h"
#include "control/task/motion/BrakeTestLinks.h"
#include "control/task/RobotService.h"
#include "control/task/TaskBeanFactory.h"
#include "control/task/motion/MoveTaskLinks.h"
#include "control/task/motion/MoveTasks.h"
#include "control/task/power/PowerTaskLinks.h"
#include "control/task/sync/SyncMoveLinks.h"
#include "kdl/Chain.h"
#include "rtl/planner/PlanResult.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using namespace e2e;

// Robot states the filter and the power tasks read.
constexpr int kRobotReady = 4;

// Error records: the service's own refusal, the filter's, the planner's.
constexpr std::uint32_t kParameterMismatch = (193u << 16) + 1u;
constexpr std::uint32_t kMoveCategory = 3;
constexpr std::uint32_t kSingleMoveError = (3u << 16) + 2u;

// Deadlines (generous: a loaded two-core machine).
constexpr auto kReadyLimit = std::chrono::seconds(50);
constexpr auto kTaskLimit = std::chrono::seconds(20);   // standing still
constexpr auto kTaskCap = std::chrono::seconds(120);
constexpr auto kSettleLimit = std::chrono::seconds(2);
constexpr auto kStopLimit = std::chrono::milliseconds(3000);  // a category-1 stop takes 1 s
constexpr double kLineTolerance = 1e-5;  // m (0.01 mm)
// Ticks of standstill that count as "the arm did not move".
constexpr int kStillTicks = 50;

double countResolution(const std::string& home) {
    // Absolute encoder bits of joint 1's document; every joint of the
    // simulated arm has the same.
    rapidjson::Document doc;
    const std::string text = brix::test::readText(home + "/util/SIM6/config/joint1.json");
    doc.Parse(text.c_str());
    const int bits = doc.IsObject() && doc.HasMember("ABSencoderbits") ? doc["ABSencoderbits"].GetInt() : 0;
    return bits > 0 ? 2.0 * v::mbl::PI / std::ldexp(1.0, bits) : 0.0;
}

// One published tick.
bool hasRecord(const std::vector<RCError>& records, std::uint32_t code) {
    return std::any_of(records.begin(), records.end(), [code](const RCError& e) { return e.code == code; });
}

bool hasCategory(const std::vector<RCError>& records, std::uint32_t category) {
    return std::any_of(records.begin(), records.end(),
                       [category](const RCError& e) { return ((e.code >> 16) & 0xFFu) == category; });
}

// The filter's refusal of a move on an arm that is not enabled.
bool saysNotEnabled(const std::vector<RCError>& records) {
    return std::any_of(records.begin(), records.end(), [](const RCError& e) {
        return std::string(e.detail).find("Robot is not enabled") != std::string::npos;
    });
}

std::string poseRequest(const std::array<double, kJoints>& pose, double speed) {
    char buf[512];
    std::snprintf(buf, sizeof buf, R"({"task":"movel","req":{"pos":[%.12f,%.12f,%.12f,%.12f,%.12f,%.12f],"speed":%.6f}})", pose[0],
                  pose[1], pose[2], pose[3], pose[4], pose[5], speed);
    return buf;
}

// The controller on a home copied from the default one (ControllerRun).
class FirstMotionTest : public ::testing::Test {
protected:
    void TearDown() override {
        EXPECT_EQ(run_.stop(), 0);
        // The stop withdrew every link before the controller went.
        EXPECT_EQ(GlobalValue::s_move_control.load(), nullptr);
        EXPECT_EQ(MoveTaskLinks::moveControl(), nullptr);
        EXPECT_EQ(CycleLinks::s_move_control.load(), nullptr);
        EXPECT_EQ(PowerTaskLinks::controllers(), nullptr);
        EXPECT_EQ(CycleLinks::s_buscontrol.load(), nullptr);
    }

    bool waitReady() { return run_.waitReady(kReadyLimit); }

    // A task with an end counter; every dispatched task must end exactly once.
    std::shared_ptr<Task> counted(std::shared_ptr<Task> task) {
        auto ends = std::make_shared<std::atomic<int>>(0);
        ends_.push_back(ends);
        task->callback = [ends](std::shared_ptr<Task>) { ends->fetch_add(1); };
        endCounters_.emplace_back(task.get(), ends);
        return task;
    }
    std::shared_ptr<Task> byName(const char* name, const std::string& request = std::string()) {
        std::shared_ptr<Task> task = TaskBeanFactory::createTaskByName(name);
        if (!task) return nullptr;
        if (!request.empty()) task->fromString(request);
        return counted(task);
    }
    int endsOf(const Task* task) const {
        for (const auto& [t, n] : endCounters_)
            if (t == task) return n->load();
        return -1;
    }

    // Submits and waits (bounded) for the end and its one callback; the end
    // state, or -1 when it did not end in time.
    int submitAndWait(const std::shared_ptr<Task>& task, Task::SourceFrom source = Task::WebUI) {
        const int r = RobotService::call(task, source, -1, -1);
        if (r == Task::Illegal || r == Task::ParameterMismatch) return r;
        return waitEnd(task);
    }
    // A controller slowed down by the sanitizers and a loaded machine runs
    // its moves in slow motion: the wait lasts while the set-point keeps
    // moving, and gives up once it has stood still for the task limit.
    int waitEnd(const std::shared_ptr<Task>& task) {
        const auto ended = [&] { return task->isEnded() && endsOf(task.get()) >= 1; };
        const auto hardEnd = Clock::now() + kTaskCap;
        auto lastMotion = Clock::now();
        Sample previous = recorder_->last();
        while (!ended()) {
            const auto now = Clock::now();
            if (now > hardEnd || now - lastMotion > kTaskLimit) {
                if (ended()) break;
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            const Sample s = recorder_->last();
            if (s.command != previous.command) lastMotion = Clock::now();
            previous = s;
        }
        return task->getTaskState();
    }

    RobotModel& model() { return *GlobalValue::s_robot_model.load(); }

    // Waits until the drives report the target within one count, for every
    // joint; returns the largest remaining difference (rad).
    double settleOn(const std::array<double, kJoints>& q) {
        double worst = 0.0;
        waitUntil(
            [&] {
                const Sample s = recorder_->last();
                worst = 0.0;
                for (std::size_t j = 0; j < kJoints; ++j) worst = std::max(worst, std::fabs(s.actual[j] - q[j]));
                return worst <= resolution_;
            },
            std::chrono::duration_cast<std::chrono::milliseconds>(kSettleLimit));
        return worst;
    }

    // Finite differences of the set-points over consecutive published ticks
    // stay within the limits; a gap of stamps (a lost record) restarts the
    // differences, held ticks are left out.
    // Speed, acceleration and jerk of every joint against the motion
    // parameters, or the speed alone where the blend's own law sets the
    // acceleration and jerk (see the blended pair).
    enum class Checked { All, SpeedOnly };
    void checkLimits(const std::vector<Sample>& recorded, double speedPercent, const char* what,
                     Checked checked = Checked::All) {
        expectJointLimits(recorded, motionLimits(model(), speedPercent), what,
                          checked == Checked::SpeedOnly ? kSpeedChecked : kAllChecked);
    }

    // Ticks at rest on the way: between the end of the first acceleration
    // and the start of the last deceleration (steps of at least half the
    // largest), the ticks whose largest joint step falls below 2 % of the
    // largest. Held ticks (a repeated set-point: the planning step missed
    // its period, several in a row on a loaded machine running the
    // sanitized build) are left out; a pair that stops at its corner creeps
    // into its rest, and those steps are what this counts.
    static int restsOnTheWay(const std::vector<Sample>& recorded) {
        constexpr double kRampShare = 0.5;
        constexpr double kRestShare = 0.02;
        const std::vector<Sample> s = withoutHeldTicks(recorded);
        std::vector<double> step;
        double top = 0.0;
        for (std::size_t i = 1; i < s.size(); ++i) {
            double m = 0.0;
            for (std::size_t j = 0; j < kJoints; ++j) m = std::max(m, std::fabs(s[i].command[j] - s[i - 1].command[j]));
            step.push_back(m);
            top = std::max(top, m);
        }
        std::size_t up = step.size(), down = 0;
        for (std::size_t i = 0; i < step.size(); ++i)
            if (step[i] >= kRampShare * top) {
                up = std::min(up, i);
                down = i;
            }
        int rests = 0;
        for (std::size_t i = up; i <= down && i < step.size(); ++i)
            if (step[i] < kRestShare * top) ++rests;
        return rests;
    }

    Pose flangePose(const Joints& q) { return e2e::flangePose(*chain_, q); }

    // The arm's set-points did not change over the last ticks.
    bool armStill(const std::array<double, kJoints>& q) {
        const std::size_t from = recorder_->size();
        waitUntil([&] { return recorder_->size() >= from + kStillTicks; }, std::chrono::milliseconds(5000));
        for (const Sample& s : recorder_->slice(from, from + kStillTicks))
            for (std::size_t j = 0; j < kJoints; ++j)
                if (std::fabs(s.command[j] - q[j]) > resolution_) return false;
        return true;
    }

    std::array<double, kJoints> commandNow() { return recorder_->last().command; }

    // A move task ends when its planner has planned the last point; the
    // points planned ahead still reach the drives in the ticks after. Waits
    // (bounded) until the set-points rest and returns them.
    Joints commandAtRest() { return e2e::commandAtRest(*recorder_, kSettleLimit); }

    ControllerRun run_{"brix-first-motion"};
    std::unique_ptr<Recorder> recorder_;
    std::unique_ptr<v::kdl::Chain> chain_;
    double resolution_ = 0.0;
    std::vector<std::shared_ptr<std::atomic<int>>> ends_;
    std::vector<std::pair<const Task*, std::shared_ptr<std::atomic<int>>>> endCounters_;
};

TEST_F(FirstMotionTest, PowersEnablesMovesDisablesAndPowersOffThroughTheService) {
    ASSERT_TRUE(waitReady()) << "the start-up did not reach \"Robot System Ready\"";
    EXPECT_EQ(GlobalValue::s_state_robot.load(), kRobotReady);
    // The start-up built the controller and linked it everywhere; a simulated
    // bus is not hardware.
    ASSERT_TRUE(MotionWiring::wired());
    ASSERT_NE(GlobalValue::s_move_control.load(), nullptr);
    ASSERT_NE(MoveTaskLinks::moveControl(), nullptr);
    ASSERT_NE(CycleLinks::s_move_control.load(), nullptr);
    ASSERT_NE(PowerTaskLinks::controllers(), nullptr);
    ASSERT_NE(CycleLinks::s_buscontrol.load(), nullptr);
    EXPECT_FALSE(GlobalValue::s_use_hardware.load());

    resolution_ = countResolution(run_.home().path());
    ASSERT_GT(resolution_, 0.0);
    ASSERT_NE(model().chain, nullptr);
    chain_ = std::make_unique<v::kdl::Chain>(*model().chain);
    recorder_ = std::make_unique<Recorder>();
    const UiHeartbeat heartbeat;
    ASSERT_TRUE(waitUntil([&] { return recorder_->size() > 10; }, std::chrono::milliseconds(5000)))
        << "the arm cycle publishes nothing";
    drainErrors();

    const std::array<double, kJoints> q1{10 * v::mbl::deg2rad, -80 * v::mbl::deg2rad, 70 * v::mbl::deg2rad, -60 * v::mbl::deg2rad, -90 * v::mbl::deg2rad, 20 * v::mbl::deg2rad};

    {
        SCOPED_TRACE("a move while powered off is refused by the filter");
        auto move = byName("movej", jointRequest(q1, 50));
        ASSERT_TRUE(move);
        EXPECT_EQ(RobotService::call(move, Task::WebUI, -1, -1), Task::Illegal);
        EXPECT_EQ(move->getTaskState(), Task::Illegal);
        const auto records = drainErrorsUntil(saysNotEnabled, std::chrono::milliseconds(2000));
        EXPECT_TRUE(saysNotEnabled(records)) << describe(records);
    }

    {
        SCOPED_TRACE("power-on");
        auto task = byName("powerOn");
        ASSERT_TRUE(task);
        EXPECT_EQ(submitAndWait(task), Task::Finished) << describe(drainErrors());
        EXPECT_EQ(endsOf(task.get()), 1);
        EXPECT_TRUE(waitUntil([] { return GlobalValue::s_state_robot.load() == kRobotPowered; },
                              std::chrono::milliseconds(3000)));
    }
    {
        SCOPED_TRACE("a move while powered but disabled is refused by the filter");
        auto move = byName("movej", jointRequest(q1, 50));
        EXPECT_EQ(RobotService::call(move, Task::WebUI, -1, -1), Task::Illegal);
        const auto records = drainErrorsUntil(saysNotEnabled, std::chrono::milliseconds(2000));
        EXPECT_TRUE(saysNotEnabled(records)) << describe(records);
    }
    {
        SCOPED_TRACE("enable");
        auto task = byName("enable");
        ASSERT_TRUE(task);
        EXPECT_EQ(submitAndWait(task), Task::Finished) << describe(drainErrors());
        EXPECT_EQ(endsOf(task.get()), 1);
        ASSERT_TRUE(waitUntil([] { return GlobalValue::s_state_robot.load() == kRobotEnabled; },
                              std::chrono::milliseconds(3000)));
    }
    drainErrors();

    {
        SCOPED_TRACE("joint move");
        const std::size_t from = recorder_->size();
        auto move = byName("movej", jointRequest(q1, 50));
        EXPECT_EQ(submitAndWait(move), Task::Finished) << describe(drainErrors());
        EXPECT_EQ(endsOf(move.get()), 1);
        EXPECT_LE(settleOn(q1), resolution_);
        checkLimits(recorder_->since(from), 50, "joint move");
    }

    const std::array<double, kJoints> p1 = flangePose(q1);
    std::array<double, kJoints> p2 = p1;
    p2[0] += 0.06;
    p2[1] -= 0.04;
    p2[2] += 0.05;
    {
        SCOPED_TRACE("linear move");
        const std::size_t from = recorder_->size();
        auto move = byName("movel", poseRequest(p2, 0.1));
        ASSERT_EQ(RobotService::call(move, Task::WebUI, -1, -1), 0);
        ASSERT_TRUE(waitUntil([&] { return move->getTaskState() == Task::Running || move->isEnded(); },
                              std::chrono::milliseconds(3000)));
        // Once the line runs, its planning steps allocate nothing.
        const std::size_t slowBefore = brix::test::threadAllocationsNamed("RT_SLOW");
        EXPECT_EQ(waitEnd(move), Task::Finished) << describe(drainErrors());
        EXPECT_EQ(0u, brix::test::threadAllocationsNamed("RT_SLOW") - slowBefore) << "allocations of the slow cycle";
        EXPECT_EQ(endsOf(move.get()), 1);
        const std::array<double, kJoints> reached = flangePose(commandAtRest());
        const std::vector<Sample> samples = recorder_->since(from);
        checkLimits(samples, 100, "linear move");
        // Every set-point's flange lies on the segment p1 -> p2.
        const double d[3] = {p2[0] - p1[0], p2[1] - p1[1], p2[2] - p1[2]};
        const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        double worst = 0.0;
        for (const Sample& s : samples) {
            const std::array<double, kJoints> p = flangePose(s.command);
            const double r[3] = {p[0] - p1[0], p[1] - p1[1], p[2] - p1[2]};
            const double along = (r[0] * d[0] + r[1] * d[1] + r[2] * d[2]) / len;
            const double off2 = r[0] * r[0] + r[1] * r[1] + r[2] * r[2] - along * along;
            worst = std::max(worst, std::sqrt(std::max(0.0, off2)));
            worst = std::max(worst, std::max(-along, along - len));
        }
        EXPECT_LE(worst, kLineTolerance) << "largest distance of the flange from its line (m)";
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(reached[static_cast<std::size_t>(c)], p2[static_cast<std::size_t>(c)], 1e-6);
    }

    {
        // A path speed asked for while a line runs re-plans it: started at
        // 0.02 m/s, the flange ends the line at the 0.1 m/s asked for, times
        // the project's global speed of 70 %: 0.07 m/s (0.014 before).
        SCOPED_TRACE("path speed changed while a line runs");
        drainErrors();
        const std::size_t from = recorder_->size();
        auto move = byName("movel", poseRequest(p1, 0.02));
        ASSERT_EQ(RobotService::call(move, Task::WebUI, -1, -1), 0);
        ASSERT_TRUE(waitUntil([&] { return recorder_->size() > from + 50 || move->isEnded(); },
                              std::chrono::milliseconds(5000)));
        ASSERT_FALSE(move->isEnded());
        auto faster = byName("changeTrajVelo", R"({"task":"changeTrajVelo","id":91,"req":{"speed":0.1}})");
        ASSERT_TRUE(faster);
        EXPECT_EQ(submitAndWait(faster), Task::Finished);
        EXPECT_EQ(waitEnd(move), Task::Finished) << describe(drainErrors());
        const std::vector<Sample> kept = withoutHeldTicks(recorder_->since(from));
        double top = 0.0;  // m/s
        for (std::size_t i = 1; i < kept.size(); ++i) {
            const std::array<double, kJoints> a = flangePose(kept[i - 1].command), b = flangePose(kept[i].command);
            top = std::max(top, std::hypot(b[0] - a[0], b[1] - a[1], b[2] - a[2]) / kTick);
        }
        constexpr double kGlobalSpeed = 0.70;
        EXPECT_GT(top, 0.1 * kGlobalSpeed * 0.9) << "the line kept its first speed";
        EXPECT_LE(top, 0.1 * kGlobalSpeed * 1.01) << "the line ran faster than asked";
        const std::array<double, kJoints> reached = flangePose(commandAtRest());
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(reached[static_cast<std::size_t>(c)], p1[static_cast<std::size_t>(c)], 1e-6);
    }

    {
        SCOPED_TRACE("refused and failing moves leave the arm where it is");
        const std::array<double, kJoints> here = commandAtRest();
        struct Case {
            const char* name;
            std::function<std::shared_ptr<Task>()> make;
            int endState;
            // The refusal's one record and a part of its detail: the move
            // check's own where it names the value at fault, the mismatch
            // naming the number no move can use; 0 for the planner's.
            std::uint32_t record;
            const char* detail;
        };
        const Case cases[] = {
            {"NaN speed",
             [&] {
                 auto t = std::make_shared<MovejTask>();
                 for (std::size_t j = 0; j < kJoints; ++j) t->getData().target_pos[j] = q1[j];
                 t->getData().vel = std::nan("");
                 t->getData().acc = 100;
                 return counted(t);
             },
             Task::ParameterMismatch, kParameterMismatch, "vel nan is not finite"},
            {"speed over 100 %", [&] { return byName("movej", jointRequest(q1, 150)); }, Task::ParameterMismatch,
             kSingleMoveError, "Invalid velocity setting parameter,150 not in (0, 100]"},
            // Valid JSON whose joint 2 target is no angle an arm can reach:
            // in degrees it is beyond the largest double.
            {"web movej to a joint target of -0.21e308",
             [&] {
                 return byName("movej", R"({"task":"movej","req":{"pos":[0.1,-0.21e308,0.3,0,1,-1.5],"speed":50}})");
             },
             Task::ParameterMismatch, kParameterMismatch, "target_pos[2] -2.1e+307 is beyond"},
            {"absolute joint move with a target of 1e308",
             [&] {
                 auto t = std::make_shared<Movej2Task>();
                 for (std::size_t j = 0; j < kJoints; ++j) t->getData().target_pos[j] = q1[j];
                 t->getData().target_pos[4] = 1e308;
                 t->getData().vel = 0.5;
                 t->getData().acc = 5.0;
                 return counted(t);
             },
             Task::ParameterMismatch, kParameterMismatch, "target_pos[5] 1e+308 is beyond"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            drainErrors();
            auto t = c.make();
            ASSERT_TRUE(t);
            const int end = submitAndWait(t);
            EXPECT_EQ(end, c.endState);
            const auto refusal = [&](const std::vector<RCError>& r) {
                return std::any_of(r.begin(), r.end(), [&](const RCError& e) {
                    return e.code == c.record && std::string(e.detail).find(c.detail) != std::string::npos;
                });
            };
            const auto records = drainErrorsUntil(
                [&](const std::vector<RCError>& r) {
                    return c.record != 0 ? refusal(r) : hasCategory(r, kMoveCategory);
                },
                std::chrono::milliseconds(2000));
            if (c.record != 0) {
                EXPECT_TRUE(refusal(records)) << describe(records);
                if (c.record != kParameterMismatch) {
                    EXPECT_FALSE(hasRecord(records, kParameterMismatch)) << "one record per refusal:\n"
                                                                         << describe(records);
                }
            } else {
                EXPECT_TRUE(hasCategory(records, kMoveCategory)) << describe(records);
                EXPECT_EQ(endsOf(t.get()), 1);
            }
            EXPECT_TRUE(armStill(here));
        }
    }

    {
        // The planner finds an unreachable pose only when its look-ahead
        // reaches it: the tool runs along the line towards the target and
        // the move fails short of it, leaving the arm at rest.
        SCOPED_TRACE("an unreachable pose fails on its way");
        drainErrors();
        const std::array<double, kJoints> start = flangePose(commandNow());
        std::array<double, kJoints> far = start;
        far[0] += 3.0;  // 3 m out: no joint solution
        const std::size_t from = recorder_->size();
        auto move = byName("movel", poseRequest(far, 0.1));
        ASSERT_TRUE(move);
        EXPECT_EQ(submitAndWait(move), Task::Error);
        EXPECT_EQ(endsOf(move.get()), 1);
        const auto records = drainErrorsUntil(
            [](const std::vector<RCError>& r) { return hasCategory(r, kMoveCategory); }, std::chrono::milliseconds(2000));
        EXPECT_TRUE(hasCategory(records, kMoveCategory)) << describe(records);
        // Up to its fastest point the flange keeps to its line. The failure
        // then asks for a category-1 stop, whose ramps bring each joint to
        // rest on its own: from 0.1 m/s the flange may leave the line by a
        // fraction of a millimetre (kStopSpread bounds it), but never moves
        // back or past the target.
        constexpr double kStopSpread = 0.002;  // m
        const std::vector<Sample> run = recorder_->since(from);
        std::vector<std::array<double, kJoints>> poses;
        for (const Sample& s : run) poses.push_back(flangePose(s.command));
        std::size_t fastest = 0;
        double top = 0.0;
        for (std::size_t i = 1; i < poses.size(); ++i) {
            const double step = std::hypot(poses[i][0] - poses[i - 1][0], poses[i][1] - poses[i - 1][1],
                                           poses[i][2] - poses[i - 1][2]);
            if (step > top) {
                top = step;
                fastest = i;
            }
        }
        double worstOnLine = 0.0;
        double worstStop = 0.0;
        for (std::size_t i = 0; i < poses.size(); ++i) {
            const std::array<double, kJoints>& p = poses[i];
            const double off = std::hypot(p[1] - start[1], p[2] - start[2]);
            const double outside = std::max(start[0] - p[0], p[0] - far[0]);
            if (i <= fastest) worstOnLine = std::max({worstOnLine, off, outside});
            worstStop = std::max({worstStop, off, outside});
        }
        EXPECT_LE(worstOnLine, kLineTolerance) << "largest distance of the flange from its line (m)";
        EXPECT_LE(worstStop, kStopSpread) << "largest distance of the flange from its line while stopping (m)";
        // The stop's ramps may still be running when the move reports its
        // end; once they have, the arm stays where they left it.
        EXPECT_TRUE(armStill(commandAtRest()));
        // The failed planning step asked for a category-1 stop, which holds
        // every move back until it has ended; the arm stays enabled.
        EXPECT_TRUE(waitUntil([] { return !GlobalValue::s_safety_stop1.load(); }, kStopLimit));
        EXPECT_EQ(GlobalValue::s_state_robot.load(), kRobotEnabled);
    }

    {
        SCOPED_TRACE("a second move while one runs is refused; the cycles go on");
        drainErrors();
        auto first = byName("movej", jointRequest(q1, 50));
        ASSERT_EQ(RobotService::call(first, Task::WebUI, -1, -1), 0);
        ASSERT_TRUE(waitUntil([&] { return first->getTaskState() == Task::Running || first->isEnded(); },
                              std::chrono::milliseconds(3000)));
        const std::size_t before = recorder_->size();
        auto second = byName("movel", poseRequest(p2, 0.1));
        EXPECT_EQ(RobotService::call(second, Task::WebUI, -1, -1), Task::Illegal);
        EXPECT_TRUE(waitUntil([&] { return recorder_->size() > before + 10; }, std::chrono::milliseconds(3000)));
        EXPECT_EQ(waitEnd(first), Task::Finished) << describe(drainErrors());
        EXPECT_EQ(endsOf(first.get()), 1);
        EXPECT_LE(settleOn(q1), resolution_);
    }

    {
        SCOPED_TRACE("blended pair from a program");
        drainErrors();
        const std::array<double, kJoints> qb{30 * v::mbl::deg2rad, -70 * v::mbl::deg2rad, 60 * v::mbl::deg2rad, -80 * v::mbl::deg2rad, -90 * v::mbl::deg2rad, 40 * v::mbl::deg2rad};
        const std::size_t from = recorder_->size();
        auto joint = std::make_shared<MovejTask>();
        for (std::size_t j = 0; j < kJoints; ++j) joint->getData().target_pos[j] = qb[j];
        joint->getData().vel = 50;
        joint->getData().acc = 100;
        joint->getData().rad = 20;
        counted(joint);
        auto line = byName("movel", poseRequest(p2, 0.1));
        ASSERT_EQ(RobotService::call(joint, Task::Program, -1, -1), 0);
        ASSERT_TRUE(waitUntil([&] { return joint->getTaskState() == Task::Running || joint->isEnded(); },
                              std::chrono::milliseconds(3000)));
        // From the joint move's first step on, the slow cycle allocates
        // nothing: not while the line waits its turn, nor when it is taken
        // into the blend.
        const std::size_t slowBefore = brix::test::threadAllocationsNamed("RT_SLOW");
        ASSERT_EQ(RobotService::call(line, Task::Program, -1, -1), 0);
        EXPECT_EQ(waitEnd(joint), Task::Finished);
        EXPECT_EQ(waitEnd(line), Task::Finished) << describe(drainErrors());
        EXPECT_EQ(0u, brix::test::threadAllocationsNamed("RT_SLOW") - slowBefore) << "allocations of the slow cycle";
        EXPECT_EQ(endsOf(joint.get()), 1);
        EXPECT_EQ(endsOf(line.get()), 1);
        const std::array<double, kJoints> reached = flangePose(commandAtRest());
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(reached[static_cast<std::size_t>(c)], p2[static_cast<std::size_t>(c)], 1e-6);
        // The blend of a joint move into a line follows its own law: the
        // joint move is re-planned to the blend point from rest with the
        // retry jerk, and the curve's acceleration and jerk bounds are 10 and
        // 200 times its entry speed. Joint acceleration and jerk then pass the
        // motion parameters' limits, so only the speeds are held to them.
        const std::vector<Sample> pair = recorder_->since(from);
        checkLimits(pair, 100, "blended pair", Checked::SpeedOnly);
        EXPECT_EQ(restsOnTheWay(pair), 0) << "the pair came to rest at its corner";
    }

    {
        // A joint target past the range is refused before anything moves,
        // with the joint-limit record: the move is not started towards a
        // place the soft safety limits would only stop it on the way to.
        SCOPED_TRACE("a joint target past the range is refused before it moves");
        drainErrors();
        const std::array<double, kJoints> here = commandAtRest();
        std::array<double, kJoints> beyond = here;
        beyond[0] = 7.0;  // past the joint's range of +-2 pi
        const std::size_t from = recorder_->size();
        auto move = byName("movej", jointRequest(beyond, 50.0));
        ASSERT_TRUE(move);
        EXPECT_EQ(submitAndWait(move), Task::ParameterMismatch) << describe(drainErrors());
        const auto records = drainErrorsUntil(
            [](const std::vector<RCError>& r) { return hasCategory(r, JointRange::kCategory); },
            std::chrono::milliseconds(2000));
        EXPECT_TRUE(hasCategory(records, JointRange::kCategory)) << describe(records);
        for (const Sample& s : recorder_->since(from)) EXPECT_EQ(s.command, here) << "the refused move moved";
    }

    {
        SCOPED_TRACE("disable, then power-off");
        drainErrors();
        auto disable = byName("disable");
        ASSERT_TRUE(disable);
        EXPECT_EQ(submitAndWait(disable), Task::Finished) << describe(drainErrors());
        EXPECT_EQ(endsOf(disable.get()), 1);
        EXPECT_TRUE(waitUntil([] { return GlobalValue::s_state_robot.load() == kRobotPowered; },
                              std::chrono::milliseconds(3000)));
        auto move = byName("movej", jointRequest(q1, 50));
        EXPECT_EQ(RobotService::call(move, Task::WebUI, -1, -1), Task::Illegal);
        const auto records = drainErrorsUntil(saysNotEnabled, std::chrono::milliseconds(2000));
        EXPECT_TRUE(saysNotEnabled(records)) << describe(records);
        EXPECT_TRUE(armStill(commandNow()));

        auto off = byName("powerOff");
        ASSERT_TRUE(off);
        EXPECT_EQ(submitAndWait(off), Task::Finished) << describe(drainErrors());
        EXPECT_EQ(endsOf(off.get()), 1);
        EXPECT_TRUE(waitUntil([] { return GlobalValue::s_state_robot.load() == kRobotReady; },
                              std::chrono::milliseconds(5000)));
    }

    recorder_.reset();
}

// The links the start-up makes, without the rest of the start-up: every place
// reaches the one controller, the cycles' steps allocate nothing, and the
// unwiring empties every place again.
TEST(MotionWiringTest, LinksOneControllerEverywhereAndTheCycleStepsAllocateNothing) {
    RobotModel model;
    RobotState state;
    MotionWiring::wireMotion(nullptr, &state);
    EXPECT_FALSE(MotionWiring::wired());
    EXPECT_EQ(CycleLinks::s_move_control.load(), nullptr);

    MotionWiring::wireMotion(&model, &state);
    ASSERT_TRUE(MotionWiring::wired());
    MoveControlNew* controller = GlobalValue::s_move_control.load();
    ASSERT_NE(controller, nullptr);
    EXPECT_NE(MoveTaskLinks::moveControl(), nullptr);
    ASSERT_NE(CycleLinks::s_move_control.load(), nullptr);
    ASSERT_NE(PowerTaskLinks::controllers(), nullptr);
    // Without a bus control the drives read as off: the robot stays off.
    DriveStatusSource* drives = CycleLinks::s_buscontrol.load();
    ASSERT_NE(drives, nullptr);
    ASSERT_EQ(GlobalValue::s_buscontrol, nullptr);
    EXPECT_EQ(drives->axisStatus(0), 0);
    EXPECT_EQ(drives->safetyPowerStatus(), 0);
    EXPECT_EQ(drives->safetyBoardType(), 0);
    // The motion controller: the arm cycle's step and the brake test reach
    // the same one, and power-on's restart puts it back in position control.
    FastControlStep* motionStep = CycleLinks::s_motion_controller.load();
    BrakeTestMotionControl* brakeTest = BrakeTestLinks::motionControl();
    ASSERT_NE(motionStep, nullptr);
    ASSERT_NE(brakeTest, nullptr);
    motionStep->init();
    brakeTest->requestMode(BrakeTestMotionControl::kBrakeTestMode);
    motionStep->execute();
    EXPECT_EQ(BrakeTestMotionControl::kBrakeTestMode, motionStep->activeMode());
    EXPECT_EQ(BrakeTestMotionControl::kBrakeTestMode, brakeTest->currentMode());
    PowerTaskLinks::controllers()->initMotionController();
    EXPECT_EQ(0, brakeTest->currentMode());
    // A second wiring keeps the first controller.
    MotionWiring::wireMotion(&model, &state);
    EXPECT_EQ(GlobalValue::s_move_control.load(), controller);
    EXPECT_EQ(CycleLinks::s_motion_controller.load(), motionStep);

    SlowMotionStep& slow = *CycleLinks::s_move_control.load();
    // The arm cycle calls the controller itself.
    MoveControlNew& fast = *controller;
    PlanResult point;
    // One warm-up period, then four periods counted (one planning step and
    // four hand-overs each, as the clock runs them).
    constexpr int kWarmUp = 1;
    constexpr int kCounted = 4;
    constexpr int kTicksPerStep = 4;
    auto plannerRecords = [](v::common::mpmc_bounded_queue<PlannerDiagnosis>& ring) {
        auto record = std::make_unique<PlannerDiagnosis>();
        int records = 0;
        while (ring.dequeue(*record)) ++records;
        return records;
    };
    plannerRecords(GlobalValue::s_diagnosis_traj_planner);
    plannerRecords(GlobalValue::s_diagnosis_online_planner);
    for (int period = 0; period < kWarmUp + kCounted; ++period) {
        brix::test::ThreadAllocScope scope;
        (void)slow.executeSlow();
        slow.recordDiagnosis();
        for (int t = 0; t < kTicksPerStep; ++t) {
            (void)fast.executeFast(point);
            (void)fast.executeOp(point);
            (void)fast.getMoveTaskExecutingStatus();
            motionStep->execute();
        }
        if (period >= kWarmUp) {
            EXPECT_EQ(scope.count(), 0u) << "period " << period;
        }
    }
    // Each period handed both planners' records to the diagnosis recorder's
    // rings.
    EXPECT_EQ(plannerRecords(GlobalValue::s_diagnosis_traj_planner), kWarmUp + kCounted);
    EXPECT_EQ(plannerRecords(GlobalValue::s_diagnosis_online_planner), kWarmUp + kCounted);
    // What a planner's record holds in a period reaches that period's cell,
    // stamped when the cell was filled.
    {
        ASSERT_NE(controller->traj_planner, nullptr);
        ASSERT_NE(controller->online_planner, nullptr);
        controller->traj_planner->logInfo.plan_info.id = 4242;
        controller->traj_planner->logInfo.line = 17;
        controller->online_planner->logInfo.plan_info.id = 5151;
        const v::rtl::TrajLogTime before = v::rtl::MoveBaseNew::readOutTime();
        slow.recordDiagnosis();
        const v::rtl::TrajLogTime after = v::rtl::MoveBaseNew::readOutTime();
        auto micros = [](const v::rtl::TrajLogTime& t) { return t.sec * 1000000 + t.usec; };
        auto cell = std::make_unique<PlannerDiagnosis>();
        ASSERT_TRUE(GlobalValue::s_diagnosis_traj_planner.dequeue(*cell));
        EXPECT_EQ(cell->plan_info.id, 4242u);
        EXPECT_EQ(cell->line, 17);
        EXPECT_GE(micros(cell->traj_time), micros(before));
        EXPECT_LE(micros(cell->traj_time), micros(after));
        ASSERT_TRUE(GlobalValue::s_diagnosis_online_planner.dequeue(*cell));
        EXPECT_EQ(cell->plan_info.id, 5151u);
        EXPECT_GE(micros(cell->traj_time), micros(before));
        EXPECT_LE(micros(cell->traj_time), micros(after));
    }

    // Power-on's and enable's restart asks the slow cycle for the re-base
    // (their tasks run on other threads than the planning step): pending
    // until the slow cycle takes it, then every point handed over is at the
    // reseeded commands.
    {
        for (std::size_t j = 0; j < 6; ++j) state.commandPosition[j] = 0.01 * (j + 1.0);
        ASSERT_FALSE(controller->resetPending());
        PowerTaskLinks::controllers()->configMoveControl();
        EXPECT_TRUE(controller->resetPending()) << "re-based on the asking thread";
        slow.takeResetRequest();
        EXPECT_FALSE(controller->resetPending());
        int handed = 0;
        while (!controller->point_queue.is_empty()) {
            (void)fast.executeFast(point);
            ++handed;
            for (int j = 0; j < 6; ++j)
                EXPECT_EQ(point.motion.joint_pos[j], state.commandPosition[static_cast<std::size_t>(j)]) << "joint " << j;
        }
        EXPECT_GT(handed, 0);
    }

    // A tracking sync client re-configures this controller.
    SyncMotionServices* sync = SyncMoveLinks::motionServices();
    ASSERT_NE(sync, nullptr);
    EXPECT_EQ(sync->configMotion(), 0);

    MotionWiring::unwireMotion();
    EXPECT_FALSE(MotionWiring::wired());
    EXPECT_EQ(SyncMoveLinks::motionServices(), nullptr);
    EXPECT_EQ(GlobalValue::s_move_control.load(), nullptr);
    EXPECT_EQ(MoveTaskLinks::moveControl(), nullptr);
    EXPECT_EQ(CycleLinks::s_move_control.load(), nullptr);
    EXPECT_EQ(PowerTaskLinks::controllers(), nullptr);
    EXPECT_EQ(CycleLinks::s_buscontrol.load(), nullptr);
    EXPECT_EQ(CycleLinks::s_motion_controller.load(), nullptr);
    EXPECT_EQ(BrakeTestLinks::motionControl(), nullptr);
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
