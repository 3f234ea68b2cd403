// Servo moves of the simulated arm, end to end, in this process: the
// start-up runs as the executable runs it, and a client streams joint
// targets through RobotService, one servo move task per target, as a
// streaming client does. The follower keeps the newest task and ends the
// ones it replaces; the last one ends once the arm has reached its target,
// or when the client stops it. A tele-robotics stream then steers the arm
// by master poses: one task that retargets the follower every tick. While
// the client streams, neither the arm cycle nor the slow cycle allocates.
//
// What is measured comes from the set-points of the per-tick robot-state
// ring. The targets lie on a smooth joint path worked out here from the
// client's own clock; the limits are the model's joint speed and
// acceleration limits, and the servo limits the tasks carry lie below them.
//
// A second case sends limits far beyond the joints' from real clients on
// loopback (test/peers/servo_limits_client.py): an RPC servo move at the
// service's highest joint speed, which is above the slower joints' own
// limit, with an acceleration of 1e6 rad/s^2, and tele-robotics streams
// from the websocket with a speed and an acceleration of 1e6, one with a
// stiff gain and one with a gain of 1e6, with which the tracking law runs
// away. The set-points stay within the joints' limits, no safety stop is
// raised, the runaway gain is refused with its reason, so are streams with
// a gain of 0 or below as their request is read, and both channels serve
// on. RPC servo moves with a value the service refuses (a gain, a speed,
// a target, an unknown tool or work object) are answered with the reason
// naming that value. Once the follower took the client's limits and gains
// as they came: the servo move drove the first joint past its speed limit
// into a protective stop, the runaway stream the joints to thousands of
// times theirs.
//
// A tele-robotics stream from the page is ended by an error record's stop
// or pause reaction, and the arm stays where it came to rest.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include <cstdlib>
#include <string>

#include <rapidjson/document.h>

#include "AllocCounter.h"
#include "EndToEndSupport.h"
#include "PeerArguments.h"
#include "TempDir.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/channels/rpc/RPCServer.h"
#include "control/task/RobotService.h"
#include "control/task/TaskRefusal.h"
#include "control/task/motion/MotionOperations.h"
#include "control/task/motion/ServoMoveTask.h"
#include "control/task/param/TeleRoboticsRecord.h"
#include "control/task/param/TeleRoboticsTasks.h"
#include "kdl/Solver6.h"
#include "mbl/Constants.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using namespace e2e;

constexpr auto kTaskLimit = std::chrono::seconds(30);
constexpr auto kSettleLimit = std::chrono::seconds(3);
constexpr auto kClientPeriod = std::chrono::milliseconds(8);
constexpr double kPathTime = 2.0;     // s, the client's path from start to end
constexpr double kLimitShare = 0.5;   // servo limits as a share of the model's
constexpr double kArrivalShare = 0.05;  // of the travel, the follower's arrival band
constexpr double kOvershoot = 0.02;   // of the travel, beyond either end of the path
constexpr double kRestTolerance = 1e-9;  // rad between set-points of a resting arm

class ServoMoveMotionTest : public ArmTest {
protected:
    ServoMoveMotionTest() : ArmTest("brix-servo-move-motion", kTaskLimit, kSettleLimit) {}

    // The servo limits the tasks carry: a share of the slowest joint's.
    void servoLimits(double& vel, double& acc) {
        vel = model().jointSpeedLimit[0];
        acc = model().jointAccLimit[0];
        for (std::size_t j = 0; j < kJoints; ++j) {
            vel = std::min(vel, model().jointSpeedLimit[j]);
            acc = std::min(acc, model().jointAccLimit[j]);
        }
        vel *= kLimitShare;
        acc *= kLimitShare;
    }

    // The client's path: from a to b along a half cosine in time t (s).
    static Joints along(const Joints& a, const Joints& b, double t) {
        const double s = t >= kPathTime ? 1.0 : 0.5 * (1.0 - std::cos(v::mbl::PI * t / kPathTime));
        Joints q{};
        for (std::size_t j = 0; j < kJoints; ++j) q[j] = a[j] + s * (b[j] - a[j]);
        return q;
    }

    std::shared_ptr<ServoMoveTask> servoTask(const Joints& q, double vel, double acc) {
        auto t = std::make_shared<ServoMoveTask>();
        t->type = ServoMoveTask::kServoJ;
        for (std::size_t j = 0; j < kJoints; ++j) t->pos[j] = q[j];
        t->vel = vel;
        t->acc = acc;
        return t;
    }

    // Streams targets from a to b for `streamFor` seconds of the client's
    // clock, one task per client period; the tasks submitted.
    std::vector<std::shared_ptr<ServoMoveTask>> stream(const Joints& a, const Joints& b, double streamFor) {
        double vel = 0.0;
        double acc = 0.0;
        servoLimits(vel, acc);
        std::vector<std::shared_ptr<ServoMoveTask>> tasks;
        const auto begin = Clock::now();
        for (;;) {
            const double t = std::chrono::duration<double>(Clock::now() - begin).count();
            const double at = std::min(t, streamFor);
            tasks.push_back(servoTask(along(a, b, at), vel, acc));
            EXPECT_EQ(RobotService::call(tasks.back(), Task::WebUI, -1, -1), 0) << describe(drainErrors());
            if (t >= streamFor) break;
            sleepFor(kClientPeriod);
        }
        return tasks;
    }

    void aRecordEndsTheStream(RCError::RcEvent reaction, std::uint32_t code, const char* refusedTask);

    void checkLimits(const std::vector<Sample>& samples, const char* what) {
        JointLimits limits;
        for (std::size_t j = 0; j < kJoints; ++j) {
            limits.velo[j] = model().jointSpeedLimit[j];
            limits.acc[j] = model().jointAccLimit[j];
            limits.jerk[j] = 1.0;  // not checked: the law limits no jerk
        }
        expectJointLimits(samples, limits, what, kSpeedChecked | kAccelerationChecked, GapStep::Skipped);
    }

    // The flange pose (mm, deg) of joints (rad), from the arm's own chain.
    std::array<double, 6> flangePose(const Joints& q) {
        v::kdl::Solver6 solver(*model().chain, 0.004);
        v::kdl::Vector6 qd;
        v::kdl::Vector6 pose;
        for (int j = 0; j < 6; ++j) qd[j] = q[static_cast<std::size_t>(j)] / v::mbl::deg2rad;
        EXPECT_EQ(solver.fk(qd, pose), 0);
        std::array<double, 6> out{};
        for (int i = 0; i < 6; ++i) out[static_cast<std::size_t>(i)] = pose[i];
        return out;
    }
};

TEST_F(ServoMoveMotionTest, StreamedJointTargetsAreFollowedAndAStopRestsTheArm) {
    const UiHeartbeat heartbeat;
    const Joints q1{10 * v::mbl::deg2rad, -80 * v::mbl::deg2rad, 70 * v::mbl::deg2rad, -60 * v::mbl::deg2rad, -90 * v::mbl::deg2rad, 20 * v::mbl::deg2rad};
    ASSERT_TRUE(bringUp(q1)) << describe(drainErrors());
    ASSERT_NE(GlobalValue::s_servo_move.load(), nullptr) << "the follower is published at start-up";

    {
        SCOPED_TRACE("a streamed path followed to its end");
        const Joints a = commandAtRest();
        const Joints b = plusDeg(a, {15, -10, 12, 20, -15, 25});
        const std::size_t from = recorder_->size();
        const std::size_t slowBefore = brix::test::threadAllocationsNamed("RT_SLOW");
        const std::size_t armBefore = brix::test::threadAllocationsNamed("RT_CYCLE");
        const std::vector<std::shared_ptr<ServoMoveTask>> tasks = stream(a, b, kPathTime);
        ASSERT_GT(tasks.size(), 20u);
        const std::shared_ptr<ServoMoveTask>& last = tasks.back();
        EXPECT_EQ(waitEnd(last), Task::Finished) << describe(drainErrors()) << armStates();
        EXPECT_EQ(0u, brix::test::threadAllocationsNamed("RT_SLOW") - slowBefore) << "allocations of the slow cycle";
        EXPECT_EQ(0u, brix::test::threadAllocationsNamed("RT_CYCLE") - armBefore) << "allocations of the arm cycle";
        for (std::size_t i = 0; i + 1 < tasks.size(); ++i) {
            ASSERT_TRUE(waitUntil([&] { return tasks[i]->isEnded(); }, std::chrono::milliseconds(1000))) << i;
            EXPECT_EQ(tasks[i]->getTaskState(), Task::Finished) << "superseded task " << i;
        }
        const Joints end = commandAtRest();
        const std::vector<Sample> samples = recorder_->since(from);
        ASSERT_GT(samples.size(), 100u);
        for (std::size_t j = 0; j < kJoints; ++j) {
            const double travel = std::fabs(b[j] - a[j]);
            EXPECT_NEAR(end[j], b[j], kArrivalShare * travel + 1e-5) << "joint " << j << " at the last target";
            const double low = std::min(a[j], b[j]) - kOvershoot * travel;
            const double high = std::max(a[j], b[j]) + kOvershoot * travel;
            for (const Sample& s : samples) {
                ASSERT_GE(s.command[j], low) << "joint " << j << " left the path";
                ASSERT_LE(s.command[j], high) << "joint " << j << " left the path";
            }
        }
        // The arm moved along the path, not only at its end: half way
        // through the stream the set-points were well under way.
        const std::size_t mid = samples.size() / 4;
        EXPECT_GT(std::fabs(samples[mid * 2].command[3] - a[3]), 0.1 * std::fabs(b[3] - a[3]));
        checkLimits(samples, "streamed servo path");
        EXPECT_EQ(GlobalValue::s_robot_control_mode.load(), 0) << "the planner has the arm back";
    }

    {
        SCOPED_TRACE("a stop ends the held task and the arm rests");
        const Joints a = commandAtRest();
        const Joints b = plusDeg(a, {-15, 10, -12, -20, 15, -25});
        const std::size_t from = recorder_->size();
        std::vector<std::shared_ptr<ServoMoveTask>> tasks = stream(a, b, 0.6 * kPathTime);
        // The arm still moves when the client stops the held task.
        const Sample moving = recorder_->last();
        const std::shared_ptr<ServoMoveTask>& held = tasks.back();
        ASSERT_FALSE(held->isEnded());
        held->setTaskStateCommand(TSC_Stop);
        EXPECT_EQ(waitEnd(held), Task::Finished) << describe(drainErrors());
        const Joints rest = commandAtRest();
        const std::vector<Sample> samples = recorder_->since(from);
        checkLimits(samples, "servo stop");
        // At rest short of the path's end: the stop cut the path.
        EXPECT_GT(std::fabs(b[3] - rest[3]), 0.05 * std::fabs(b[3] - a[3]));
        EXPECT_GT(std::fabs(rest[3] - a[3]), std::fabs(moving.command[3] - a[3]) - 1e-9) << "ramped on, not back";
        sleepFor(std::chrono::milliseconds(200));
        const Sample later = recorder_->last();
        for (std::size_t j = 0; j < kJoints; ++j) EXPECT_NEAR(later.command[j], rest[j], kRestTolerance) << j;
    }

    {
        SCOPED_TRACE("a tele-robotics stream of master poses is followed until stopped");
        const Joints a = commandAtRest();
        const Joints b = plusDeg(a, {10, -8, 10, 12, -10, 15});
        TeleRoboticsRecord::s_tele_robotics.postMasterPose(flangePose(a));
        auto set = std::make_shared<TeleRoboticsSetTask>();
        set->fromString(R"({"task":"teleRoboticsSet","id":1,"req":{"force_scaling_factor":1,)"
                        R"("motion_scaling_factor":1,"robot_flange_protect_force":[1e6,1e6,1e6,1e6,1e6,1e6],)"
                        R"("rotation":[1,0,0,0,1,0,0,0,1]}})");
        ASSERT_EQ(submitAndWait(set), Task::Finished) << describe(drainErrors());
        auto enable = std::make_shared<TeleRoboticsEnable>();
        enable->fromString(R"({"task":"teleRoboticsEnable","id":2,"req":{"active":true}})");
        ASSERT_EQ(submitAndWait(enable), Task::Finished) << enable->toString();
        double vel = 0.0;
        double acc = 0.0;
        servoLimits(vel, acc);
        std::string joints;
        for (std::size_t j = 0; j < kJoints; ++j) joints += (j ? "," : "") + std::to_string(a[j] / v::mbl::deg2rad);
        auto tele = std::make_shared<TeleRoboticsTask>();
        tele->fromString(R"({"task":"teleRobotics","id":3,"req":{"current_joint":[)" + joints +
                         R"(],"kp":200,"kd":25,"vel":)" + std::to_string(vel) + R"(,"acc":)" +
                         std::to_string(acc) + "}}");
        const std::size_t from = recorder_->size();
        ASSERT_EQ(RobotService::call(tele, Task::WebUI, -1, -1), 0) << describe(drainErrors());
        // The master device's link: a new pose every client period.
        const auto begin = Clock::now();
        for (;;) {
            const double t = std::chrono::duration<double>(Clock::now() - begin).count();
            TeleRoboticsRecord::s_tele_robotics.postMasterPose(flangePose(along(a, b, std::min(t, kPathTime))));
            if (t >= kPathTime) break;
            sleepFor(kClientPeriod);
        }
        const auto reached = [&] {
            const Joints q = recorder_->last().command;
            for (std::size_t j = 0; j < kJoints; ++j)
                if (std::fabs(q[j] - b[j]) > 1e-4) return false;
            return true;
        };
        EXPECT_TRUE(waitUntil(reached, std::chrono::seconds(3))) << armStates() << tele->toString();
        ASSERT_FALSE(tele->isEnded()) << tele->toString();
        EXPECT_EQ(GlobalValue::s_robot_control_mode.load(), 1);
        const std::vector<Sample> samples = recorder_->since(from);
        const std::size_t mid = samples.size() / 4;
        ASSERT_GT(samples.size(), 100u);
        EXPECT_GT(std::fabs(samples[mid * 2].command[3] - a[3]), 0.1 * std::fabs(b[3] - a[3]));
        checkLimits(samples, "tele-robotics stream");
        tele->setTaskStateCommand(TSC_Stop);
        EXPECT_EQ(waitEnd(tele), Task::Finished) << tele->toString() << describe(drainErrors());
        EXPECT_EQ(tele->errorCode(), 0);
        EXPECT_TRUE(waitUntil([] { return GlobalValue::s_robot_control_mode.load() == 0; },
                              std::chrono::milliseconds(1000)));
        auto off = std::make_shared<TeleRoboticsEnable>();
        EXPECT_EQ(submitAndWait(off), Task::Finished);
        EXPECT_FALSE(GlobalValue::s_telerobo_enable.load());
    }

    {
        SCOPED_TRACE("a planned move runs after the servo moves");
        const Joints here = commandAtRest();
        const std::size_t from = recorder_->size();
        EXPECT_EQ(submitAndWait(movej(q1, 50)), Task::Finished) << describe(drainErrors());
        const Joints end = commandAtRest();
        for (std::size_t j = 0; j < kJoints; ++j) EXPECT_NEAR(end[j], q1[j], 1e-6) << j;
        const std::vector<Sample> samples = recorder_->since(from);
        ASSERT_FALSE(samples.empty());
        for (std::size_t j = 0; j < kJoints; ++j) {
            EXPECT_NEAR(samples.front().command[j], here[j], 1e-3) << "the move starts where the servo left the arm";
        }
        checkLimits(samples, "joint move after the servo moves");
    }
}

TEST_F(ServoMoveMotionTest, ClientLimitsBeyondTheJointsAreHeldToTheJoints) {
    const UiHeartbeat heartbeat;
    const Joints q1{10 * v::mbl::deg2rad, -80 * v::mbl::deg2rad, 70 * v::mbl::deg2rad, -60 * v::mbl::deg2rad, -90 * v::mbl::deg2rad, 20 * v::mbl::deg2rad};
    ASSERT_TRUE(bringUp(q1)) << describe(drainErrors());
    const brix::test::TempDir stubs("brix-servo-limits-stubs");
    ASSERT_TRUE(makeRpcStubs(stubs.path())) << "thrift --gen py failed";
    const char* rpcPort = std::getenv(RpcServer::kPortEnv);
    ASSERT_NE(rpcPort, nullptr);
    const int webPort = systemSettingInteger(run_.home().path(), "web", "port");
    ASSERT_GT(webPort, 0);

    {
        SCOPED_TRACE("an RPC servo move at the service's highest speed and an acceleration of 1e6");
        const Joints a = commandAtRest();
        // The first joint, the slowest, travels far enough to reach its limit.
        const Joints b = plusDeg(a, {90, 0, 0, 60, 0, 0});
        // The client asks the service's ceiling, more than the first joint has.
        ASSERT_GT(ServoRules{}.jointSpeedCeiling, model().jointSpeedLimit[0]);
        const std::size_t from = recorder_->size();
        const std::string out = runPeerAtWallPace(
            "servo_limits_client.py", "servoj '" + stubs.path() + "' " + rpcPort + " '" + jointsJson(b) + "'");
        const rapidjson::Document r = peerReport(out);
        ASSERT_TRUE(r.IsObject() && r.HasMember("result")) << out;
        EXPECT_EQ(r["result"].GetInt(), Task::Finished) << out;
        EXPECT_STREQ(r["error"].GetString(), "") << out;
        EXPECT_GT(r["version"].GetStringLength(), 0u) << "the service still answers: " << out;
        const Joints end = commandAtRest();
        for (std::size_t j = 0; j < kJoints; ++j)
            EXPECT_NEAR(end[j], b[j], kArrivalShare * std::fabs(b[j] - a[j]) + 1e-5) << "joint " << j;
        checkLimits(recorder_->since(from), "RPC servo move");
        EXPECT_EQ(describe(drainErrors()), "") << "no safety stop";
    }
    // RPC servo moves the shared operation refuses, each answered 8 with
    // the reason that names the value at fault: in the last error the
    // client reads, in the one record and in the process log. Among them
    // the gains the follower's law a = kp e - kd q' cannot run with:
    // without kp it only brakes the arm to rest (success answered, nothing
    // followed), without kd it swings about the target. The arm stays, the
    // service still answers. The reasons' bounds by hand: 0.01 deg/s =
    // 1.745329e-4 rad/s, 225 deg/s = 3.926991 rad/s, the Cartesian speeds
    // 1e-5..5 m/s.
    const std::string home = run_.home().path();
    const std::string pose = "[0.4, 0, 0.3, 3.1, 0, 0]";
    const std::string poseTail = ", [], \"\", \"\", true, 200, 25, 100, 1]";
    struct Refused {
        const char* name;
        const char* method;
        // The call's arguments as a JSON list; one that starts with a comma
        // follows a joint target within reach of the arm.
        std::string arguments;
        const char* reason;
    };
    const std::string servojTail = ", true, 200, 25, 100, 1]";
    const Refused refusals[] = {
        {"no stiffness", "servoj", ", 1, 1, true, 0, 25, 100, 1]",
         "kp is not above 0: the arm would not follow the target"},
        {"no damping", "servoj", ", 1, 1, true, 200, 0, 100, 1]",
         "kd is not above 0: the arm would not settle on the target"},
        {"a speed below 0.01 deg/s", "servoj", ", 0.0001, 1" + servojTail,
         "v 0.0001 is outside 0.000174533..3.92699 rad/s"},
        {"an acceleration that is not finite", "servoj", ", 1, Infinity" + servojTail, "a is not finite"},
        // The gains and targets by the interface's names: smooth_acc is
        // taken into kff and smooth_vel into smooth.
        {"a smoothing gain that is not a number", "servoj", ", 1, 1, true, 200, 25, 100, NaN]",
         "smooth_acc is not finite"},
        {"a smoothing length that is infinite", "servoj", ", 1, 1, true, 200, 25, -Infinity, 1]",
         "smooth_vel is not finite"},
        {"a joint target value that is not a number", "servoj",
         "[[0.1, NaN, 0.3, 0.4, 0.5, 0.6], 1, 1" + servojTail, "joints_list value 2 is not finite"},
        {"five joint target values", "servoj", "[[0.1, 0.2, 0.3, 0.4, 0.5], 1, 1" + servojTail,
         "joints_list has 5 values, not 6 or 7"},
        {"a pose target beyond a turn", "servoj_pose", "[[6.3, 0, 0.3, 3.1, 0, 0], 0.1, 1" + poseTail,
         "pose_list value 1 (6.3) is beyond -2 pi..2 pi"},
        {"a tool offset of five values", "servo_tcp", "[[0, 0, 0.01, 0, 0], 0.1, 1, \"\", true, 200, 25, 100, 1]",
         "pose_offset has 5 values, not 6 or 7"},
        {"an unknown work object", "servoj_pose",
         "[" + pose + ", 0.1, 1, [], \"\", \"no_user\", true, 200, 25, 100, 1]", "Can not find wobj(no_user)"},
        {"a line speed above 5 m/s", "servol", "[" + pose + ", 5.01, 1" + poseTail, "v 5.01 is outside 1e-05..5 m/s"},
        {"a line acceleration below 1e-5 m/s^2", "servol", "[" + pose + ", 0.1, 5e-06" + poseTail,
         "a 5e-06 is below 1e-05 m/s^2"},
        {"an unknown tool", "servo_tcp", "[[0, 0, 0.01, 0, 0, 0], 0.1, 1, \"no_tool\", true, 200, 25, 100, 1]",
         "Can not find tcp(no_tool)"},
    };
    for (const Refused& c : refusals) {
        SCOPED_TRACE(c.name);
        const Joints a = commandAtRest();
        // Only the value at fault keeps the arm from moving there.
        const std::string arguments =
            c.arguments[0] == ',' ? "[" + jointsJson(plusDeg(a, {10, 0, 0, 10, 0, 0})) + c.arguments : c.arguments;
        const std::string out = runPeerAtWallPace("servo_limits_client.py", std::string("call '") + stubs.path() +
                                                                                "' " + rpcPort + " " + c.method +
                                                                                " '" + arguments + "'");
        const rapidjson::Document r = peerReport(out);
        ASSERT_TRUE(r.IsObject() && r.HasMember("result")) << out;
        EXPECT_EQ(r["result"].GetInt(), Task::ParameterMismatch) << out;
        EXPECT_NE(std::string(r["error"].GetString()).find(c.reason), std::string::npos) << out;
        EXPECT_GT(r["version"].GetStringLength(), 0u) << "the service still answers: " << out;
        const Joints end = commandAtRest();
        for (std::size_t j = 0; j < kJoints; ++j) EXPECT_NEAR(end[j], a[j], kRestTolerance) << "joint " << j;
        const std::vector<RCError> records = drainErrors();
        ASSERT_EQ(records.size(), 1u) << describe(records);
        EXPECT_NE(std::string(records[0].detail).find(c.reason), std::string::npos) << describe(records);
        EXPECT_NE(std::string(records[0].detail).find(c.method), std::string::npos) << describe(records);
        EXPECT_NE(ProcessLog::text(home).find(c.reason), std::string::npos) << "the process log names it";
        // The log takes a refusal line a period of the controller's clock
        // (the rest are counted): the next row's comes after this period.
        const RTT::os::Nanos due = RTT::os::Clock::now() + TaskRefusal::kLogPeriodNs;
        ASSERT_TRUE(waitUntil([due] { return RTT::os::Clock::now() >= due; }, std::chrono::seconds(5)));
    }

    // Tele-robotics streams from the websocket with a speed and an
    // acceleration of 1e6: one with a stiff gain the law still settles
    // with, followed within the joints' limits until the stop; one whose
    // gain makes the law run away (kp T^2 + 2 kd T above 4), refused by the
    // follower; and gains of 0 or below, refused as the request is read,
    // naming the gain: the law a = kp e - kd q' only brakes the arm to rest
    // without kp (the stream answered success and followed nothing), never
    // settles without kd and runs away with a negative one.
    struct Stream {
        const char* name;
        double kp, kd;
        bool refused;
        const char* unread;  // the reason the request is refused as read
    } const streams[] = {
        {"stiff gain", 1e4, 25.0, false, nullptr},
        {"gain with which the law runs away", 1e6, 25.0, true, nullptr},
        {"no stiffness", 0.0, 25.0, false, "\"kp\" is not above 0: the arm would not follow the master"},
        {"no damping", 200.0, 0.0, false, "\"kd\" is not above 0: the arm would not settle on the master's pose"},
        {"negative damping", 200.0, -25.0, false,
         "\"kd\" is not above 0: the arm would not settle on the master's pose"},
    };
    for (const Stream& c : streams) {
        SCOPED_TRACE(c.name);
        const Joints a = commandAtRest();
        const Joints b = plusDeg(a, {10, -8, 10, 12, -10, 15});
        // The master device already stands at b: the stream's first target.
        TeleRoboticsRecord::s_tele_robotics.postMasterPose(flangePose(b));
        const std::size_t from = recorder_->size();
        char args[96];
        std::snprintf(args, sizeof args, "tele %d 2 %.17g %.17g", webPort, c.kp, c.kd);
        const std::string out = runPeerAtWallPace("servo_limits_client.py", args);
        const rapidjson::Document r = peerReport(out);
        ASSERT_TRUE(r.IsObject() && !r.HasMember("timeout") && r.HasMember("stream")) << out;
        EXPECT_TRUE(r["set"]["res"]["success"].GetBool()) << out;
        EXPECT_TRUE(r["enable"]["res"]["success"].GetBool()) << out;
        EXPECT_TRUE(r["disable"]["res"]["success"].GetBool()) << out;
        // Ended by the switch, refused at its start or as it was read.
        EXPECT_FALSE(r["stream"]["res"]["success"].GetBool()) << out;
        if (c.unread == nullptr) {
            EXPECT_EQ(r["stream"]["res"]["errorid"].GetInt(),
                      c.refused ? TeleRoboticsTask::kServoRefused : TeleRoboticsTask::kNotEnabled)
                << out;
        } else {
            EXPECT_STREQ(r["stream"]["res"]["error"].GetString(), "Task parse error") << out;
        }
        EXPECT_TRUE(r["ordinary"]["res"]["success"].GetBool()) << "the page still answers: " << out;
        const Joints end = commandAtRest();
        const std::vector<Sample> samples = recorder_->since(from);
        checkLimits(samples, "tele-robotics stream");
        const std::vector<RCError> records = drainErrors();
        if (c.unread != nullptr) {
            ASSERT_EQ(records.size(), 1u) << describe(records);
            EXPECT_STREQ(records[0].detail, c.unread);
            for (std::size_t j = 0; j < kJoints; ++j) EXPECT_NEAR(end[j], a[j], kRestTolerance) << "joint " << j;
            EXPECT_EQ(GlobalValue::s_robot_control_mode.load(), 0) << "no stream took the arm";
        } else if (c.refused) {
            ASSERT_EQ(records.size(), 1u) << describe(records);
            EXPECT_STREQ(records[0].detail, "Servo gains with which the tracking runs away");
            for (std::size_t j = 0; j < kJoints; ++j) EXPECT_NEAR(end[j], a[j], kRestTolerance) << "joint " << j;
        } else {
            EXPECT_EQ(describe(records), "") << "no safety stop";
            EXPECT_GT(std::fabs(end[3] - a[3]), 0.5 * std::fabs(b[3] - a[3])) << "the arm followed the master";
        }
        if (c.refused) waitStopsEnded();
        EXPECT_FALSE(GlobalValue::s_telerobo_enable.load());
    }
}

// A tele-robotics stream from the page that an error record (`code`)
// asking for `reaction` ends: the stream answers (it ends through the
// servo's stop or pause, as the client's own stop ends it), the arm comes
// to rest and no longer follows the master device, the record is raised
// once and nothing else is, and the operator's stop that then finds nothing
// running is still refused with its reason. Where the reaction is refused,
// the log line of `refusedTask`'s refusal is shown.
void ServoMoveMotionTest::aRecordEndsTheStream(RCError::RcEvent reaction, std::uint32_t code,
                                               const char* refusedTask) {
    const UiHeartbeat heartbeat;
    const Joints q1{10 * v::mbl::deg2rad, -80 * v::mbl::deg2rad, 70 * v::mbl::deg2rad, -60 * v::mbl::deg2rad, -90 * v::mbl::deg2rad, 20 * v::mbl::deg2rad};
    ASSERT_TRUE(bringUp(q1)) << describe(drainErrors());
    const int webPort = systemSettingInteger(run_.home().path(), "web", "port");
    ASSERT_GT(webPort, 0);
    constexpr const char* kDetail = "a subsystem's fault that stops the arm";
    // Under the peer's own time-out: a stream left running is then ended by
    // its switch, for the peer to report on.
    constexpr auto kPeerWallLimit = std::chrono::seconds(60);
    constexpr auto kHeld = std::chrono::seconds(2);  // the master moves on, the arm stays

    const Joints a = commandAtRest();
    const Joints b = plusDeg(a, {10, -8, 10, 12, -10, 15});
    TeleRoboticsRecord::s_tele_robotics.postMasterPose(flangePose(b));
    drainErrors();
    std::atomic<bool> answered{false};
    std::string out;
    std::thread peer([&] {
        out = runPeerAtWallPace("servo_limits_client.py", "tele_held " + std::to_string(webPort) + " 1e4 25");
        answered = true;
    });
    const bool following = waitUntilBoth(
        [&] {
            return answered.load() || std::fabs(recorder_->last().command[3] - a[3]) > 0.5 * std::fabs(b[3] - a[3]);
        },
        kTaskLimit, kPeerWallLimit);
    const bool underWay = following && !answered.load();
    if (underWay)
        RCError(0, code >> 16, code & 0xffffu, reaction == RCError::PAUSE ? "Pause record" : "Stop record", kDetail,
                reaction, true, false, "", 0, false);
    const bool ended = waitUntilBoth([&] { return answered.load(); }, kTaskLimit, kPeerWallLimit);
    // The master device goes back to the start: a stopped arm stays.
    TeleRoboticsRecord::s_tele_robotics.postMasterPose(flangePose(a));
    if (!ended) {
        const Joints drifted = commandAtRest();
        const std::string log = ProcessLog::text(run_.home().path());
        const std::size_t refused = log.find(std::string("refused ") + refusedTask);
        const std::string line =
            refused == std::string::npos ? "no refusal" : log.substr(refused, log.find('\n', refused) - refused);
        std::printf("the stream ran on after the record: the arm followed the master back %.4f rad of %.4f; "
                    "the log: %s\n",
                    jointDistance(drifted, b), jointDistance(a, b), line.c_str());
        GlobalValue::s_telerobo_enable = false;  // the switch ends it, for the peer's sake
    }
    peer.join();
    ASSERT_TRUE(underWay) << "the stream never followed the master: " << out;
    EXPECT_TRUE(ended) << "the record's reaction left the stream running: " << armStates();
    const Joints rest = commandAtRest();
    const std::size_t from = recorder_->size();
    sleepFor(kHeld);
    const std::vector<Sample> held = recorder_->since(from);
    ASSERT_FALSE(held.empty());
    for (const Sample& s : held)
        for (std::size_t j = 0; j < kJoints; ++j) ASSERT_NEAR(s.command[j], rest[j], kRestTolerance) << "joint " << j;
    EXPECT_GT(jointDistance(rest, a), 0.5 * jointDistance(b, a)) << "the arm followed the master back";

    const rapidjson::Document r = peerReport(out);
    ASSERT_TRUE(r.IsObject() && !r.HasMember("timeout") && r.HasMember("stream") && r.HasMember("stop")) << out;
    EXPECT_TRUE(r["stream"]["res"]["success"].GetBool()) << "ends as the client's stop ends it: " << out;
    EXPECT_FALSE(r["stop"]["res"]["success"].GetBool()) << out;
    EXPECT_NE(std::string(r["stop"]["res"]["error"].GetString()).find("No program is running"), std::string::npos)
        << out;
    EXPECT_TRUE(r["ordinary"]["res"]["success"].GetBool()) << "the page still answers: " << out;
    const std::vector<RCError> records = drainErrors();
    std::size_t ours = 0;
    std::size_t others = 0;
    for (const RCError& e : records) {
        if (e.code == code) ++ours;
        else if (e.code != TaskRefusal::kCode ||
                 std::string(e.detail).find("No program is running") == std::string::npos)
            ++others;
    }
    EXPECT_EQ(ours, 1u) << describe(records);
    EXPECT_EQ(others, 0u) << describe(records);
    EXPECT_EQ(GlobalValue::s_state_program.load(), 0) << armStates();
    EXPECT_FALSE(GlobalValue::s_telerobo_enable.load());
}

// An error record's stop reaction. Once the record's stop was refused as
// "No program is running", since a stream leaves the program state alone,
// and the arm followed the master long after the record.
TEST_F(ServoMoveMotionTest, AnErrorRecordsStopEndsATeleRoboticsStreamAndTheArmStays) {
    aRecordEndsTheStream(RCError::STOP, (3u << 16) | 97u, "StopTask");
}

// An error record's pause reaction, as the admission's own records ask for:
// the stream's servo pause ends it as the stop does, and the program state
// stays 0 (no paused program for a resume). Once the record's pause was
// refused as "No program is running" and the arm followed the master.
TEST_F(ServoMoveMotionTest, AnErrorRecordsPauseEndsATeleRoboticsStreamAndTheArmStays) {
    aRecordEndsTheStream(RCError::PAUSE, (3u << 16) | 98u, "PauseTask");
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
