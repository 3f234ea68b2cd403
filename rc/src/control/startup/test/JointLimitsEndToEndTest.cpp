// The arm's joint range and the operation mode's speed factors, end to end:
// the whole controller on the simulated bus, in this process, with the real
// independent clients on loopback (python3-thrift with stubs generated from
// our interface definition, python3-websocket, a plain socket on the TCP
// command port; test/peers/joint_limits_client.py). The tele-robotics master
// device's link, which the controller does not have, is the test itself
// posting the master's pose.
//
// Joint 3 of the simulated arm turns +-170 deg (its joint file's posrange
// +-2.96706 rad, the template's soft position limits +-2.9671 rad): a move to
// 3.2 rad is refused by every channel with the joint-limit record before
// anything moves (over RPC, a movej and a servoj, that record alone: the
// last error the client reads names the joint and its range), while 2.9 rad
// is reached. A step jog past the bound and a
// continuous jog outward from it are refused alike, and so are servo pose
// targets whose joints lie beyond a range (over RPC, and a tele-robotics
// stream over the websocket); one offered while another servo move holds
// the arm stops it, and the held move ends in error. In the manual operation
// mode the template's factor 0.25 slows moves and jogs to a quarter; a
// refused motion call stops its robot program before the next line; a
// websocket movel with only its target and speed takes the move's defaults.
// A joint track streamed over RPC keeps the speed and acceleration it asks
// for and the joints' own limits, a speed or an acceleration beyond them
// held to them.
//
// Every figure is taken on the controller's clock (the recorded set-points'
// stamps), never on the wall.
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "EndToEndSupport.h"
#include "NarrowedJoint.h"
#include "PeerArguments.h"
#include "SharedArmTest.h"
#include "TempDir.h"
#include "control/base/GlobalValue.h"
#include "control/model/DataBlock.h"
#include "control/model/JointRange.h"
#include "control/model/StatusSnapshot.h"
#include "control/channels/rpc/RPCServer.h"
#include "control/task/motion/MoveJogTasks.h"
#include "control/task/param/TeleRoboticsRecord.h"
#include "mbl/Frame.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using namespace e2e;

constexpr auto kTaskLimit = std::chrono::seconds(60);
constexpr auto kSettleLimit = std::chrono::seconds(3);
constexpr auto kRecordLimit = std::chrono::seconds(5);
constexpr double kJoint3Bound = 2.9670597283903604;  // rad, joint 3's range (its joint file)
// The simulated drives hold the set-point to a few encoder counts; the RPC
// getter reads the drives.
constexpr double kReachTolerance = 1e-3;  // rad
// A refused move leaves the set-points exactly where they were.
constexpr double kUnmoved = 1e-9;  // rad
// What the inverse kinematics of a joint posture's own flange pose leaves.
constexpr double kSolverPrecision = 1e-6;  // rad
// The servo follower's arrival band, a share of a target's travel.
constexpr double kServoArrival = 0.05;
constexpr std::uint32_t kJointLimitCode = (JointRange::kCategory << 16) | JointRange::kNumber;
constexpr std::uint32_t kCompilerError = 192u << 16;
constexpr std::uint32_t kTaskParameterMismatch = (193u << 16) | 1u;
const Joints kStart{10 * v::mbl::deg2rad, -80 * v::mbl::deg2rad, 70 * v::mbl::deg2rad, -60 * v::mbl::deg2rad, -90 * v::mbl::deg2rad, 20 * v::mbl::deg2rad};

Joints withJoint3(const Joints& q, double value) {
    Joints out = q;
    out[2] = value;
    return out;
}

std::string json(const Joints& q) { return jointsJson(q); }
std::string lua(const Joints& q) { return jointsLua(q); }

// The last line the peer printed, as JSON (null when it printed none).
rapidjson::Document peer(const std::string& args) {
    const std::string out = runPeer("joint_limits_client.py", args);
    const std::size_t end = out.find_last_not_of("\n");
    const std::size_t start = end == std::string::npos ? std::string::npos : out.find_last_of("\n", end);
    rapidjson::Document doc;
    doc.Parse(out.substr(start == std::string::npos ? 0 : start + 1).c_str());
    return doc;
}

bool hasJointLimitRecord(const std::vector<RCError>& records, int joint) {
    const std::string named = "joint " + std::to_string(joint) + ":";
    return std::any_of(records.begin(), records.end(), [&](const RCError& e) {
        const std::string detail = e.detail;
        return (e.code & 0xFFFFFFu) == kJointLimitCode &&
               detail.find("Target joint position exceeds joint limit") != std::string::npos &&
               detail.find(named) != std::string::npos;
    });
}

// The script error of a refused call on line 1 of "refused.lua": the
// program's error record, naming the file, the line and the refusal.
bool hasScriptRefusal(const std::vector<RCError>& records) {
    return std::any_of(records.begin(), records.end(), [](const RCError& e) {
        const std::string detail = e.detail;
        return (e.code & 0xFFFFFFu) == kCompilerError && detail.find("refused.lua:1:") != std::string::npos &&
               detail.find("Task refused") != std::string::npos;
    });
}

// One controller for the suite; each case starts by bringing the arm to its
// own pose, and the mode-factor case puts the test home's factors back and
// leaves the arm in the manual mode it starts in.
class JointLimitsEndToEndTest : public SharedArmTest<JointLimitsEndToEndTest> {
public:
    static constexpr const char* kHome = "brix-joint-limits";

protected:
    JointLimitsEndToEndTest() : SharedArmTest(kTaskLimit, kSettleLimit) {}

    static void SetUpTestSuite() {
        SharedArmTest::SetUpTestSuite();
        s_stubs = std::make_unique<brix::test::TempDir>("brix-joint-limits-stubs");
        std::filesystem::create_directories(s_stubs->file("gen-py"));
        const std::string gen = std::string(BRIX_THRIFT_COMPILER) + " -nowarn --gen py -out " +
                                s_stubs->file("gen-py") + " " BRIX_SOURCE_DIR "/rc/src/control/channels/rpc/RPCRobot.thrift 2>&1";
        s_stubsMade = std::system(gen.c_str()) == 0;
    }
    static void TearDownTestSuite() {
        s_stubs.reset();
        SharedArmTest::TearDownTestSuite();
    }

    int webPort() { return systemSettingInteger(run_.home().path(), "web", "port"); }
    int commandPort() { return systemSettingInteger(run_.home().path(), "remote_ports", "command"); }
    static int rpcPort() { return std::atoi(std::getenv(RpcServer::kPortEnv)); }

    void writeProgram(const std::string& name, const std::string& text) {
        brix::test::writeText(run_.home().path() + "/project/project_1/program/" + name, text);
    }
    // Until the program state has left running (or the limit has passed).
    static bool waitProgramStopped() {
        return waitUntil([] { return GlobalValue::s_state_program.load() == ProgramValues::kProgramStopped; },
                         kTaskLimit);
    }
    // The largest distance of the set-points recorded from `from` on from `q`.
    double worstFrom(std::size_t from, const Joints& q) {
        double worst = 0.0;
        for (const Sample& s : recorder_->slice(from, recorder_->size()))
            worst = std::max(worst, jointDistance(s.command, q));
        return worst;
    }
    // The TCP pose (m, rad) of joints q in the active tool and work object,
    // the frames a servo pose target with neither named is in:
    // user^-1 x flange(q) x tool.
    Pose tcpPose(const Joints& q) {
        const auto frame = [](const std::array<double, 6>& p) {
            v::mbl::Vector6 v;
            for (int i = 0; i < 6; ++i) v[i] = p[static_cast<std::size_t>(i)];
            return v::mbl::Frame::fromCartVector(v, v::mbl::XYZ_FIXED);
        };
        const RobotModel::CoordinateRecords::Reader c = model().coordinate.read();
        const v::mbl::Frame tool = frame(c->tool.coordinate.getCombineBias());
        const v::mbl::Frame user = frame(c->userCoordinate().getCombineBias());
        const v::mbl::Frame tcp(
            v::mbl::Matrix4(user.Inverse().homogeneous * frame(flangePose(q)).homogeneous * tool.homogeneous));
        const v::mbl::Vector6 v = tcp.toCartVector(v::mbl::XYZ_FIXED);
        Pose out{};
        for (int i = 0; i < 6; ++i) out[static_cast<std::size_t>(i)] = v[i];
        return out;
    }
    // The master device's pose for the flange at q: mm and deg.
    TeleRoboticsRecord::Pose masterPose(const Joints& q) {
        const Pose p = flangePose(q);
        TeleRoboticsRecord::Pose out{};
        for (std::size_t i = 0; i < 6; ++i) out[i] = p[i] * (i < 3 ? 1000.0 : v::mbl::rad2deg);
        return out;
    }
    static std::string poseJson(const Pose& p) {
        std::string out = "[";
        char text[32];
        for (std::size_t i = 0; i < p.size(); ++i) {
            std::snprintf(text, sizeof text, i ? ",%.17g" : "%.17g", p[i]);
            out += text;
        }
        return out + "]";
    }
    std::shared_ptr<Task> jointMove(const Joints& q, double speedPercent) {
        return taskByName("movej", jointRequest(q, speedPercent));
    }
    // The controller's time (s) from the first set-point that moves to the
    // last one that does, of the samples recorded from `from` on.
    double movingTime(std::size_t from) {
        const std::vector<Sample> s = recorder_->slice(from, recorder_->size());
        std::size_t first = 0, last = 0;
        for (std::size_t i = 1; i < s.size(); ++i) {
            if (s[i].command == s[i - 1].command) continue;
            if (first == 0) first = i - 1;
            last = i;
        }
        return last > first ? static_cast<double>(s[last].stampNs - s[first].stampNs) * 1e-9 : 0.0;
    }

    static std::unique_ptr<brix::test::TempDir> s_stubs;
    static bool s_stubsMade;
};

std::unique_ptr<brix::test::TempDir> JointLimitsEndToEndTest::s_stubs;
bool JointLimitsEndToEndTest::s_stubsMade = false;

TEST_F(JointLimitsEndToEndTest, AJointTargetBeyondTheRangeIsRefusedOnEveryChannel) {
    ASSERT_TRUE(s_stubsMade) << "thrift --gen py failed";
    const UiHeartbeat heartbeat;
    ASSERT_TRUE(bringUp(kStart)) << describe(drainErrors());
    const Joints start = commandAtRest();
    const Joints beyond = withJoint3(start, 3.2);
    const std::size_t from = recorder_->size();

    // The RPC joint moves: refused by the move's own check at submission,
    // whose record is the one record of the refusal and so the last error
    // the client reads, naming the joint and its range (the joint file's
    // bound to four places, as the record gives it).
    char named[96];
    std::snprintf(named, sizeof named, "joint 3: %.4f rad not in [%.4f, %.4f]", beyond[2], -kJoint3Bound, kJoint3Bound);
    for (const char* method : {"movej", "servoj"}) {
        SCOPED_TRACE(std::string("RPC ") + method);
        const rapidjson::Document out = peer(std::string("rpc_") + method + " " + s_stubs->path() + " " +
                                             std::to_string(rpcPort()) + " '" + json(beyond) + "'");
        ASSERT_TRUE(out.IsObject() && out.HasMember("code") && out.HasMember("error") && out.HasMember("version"));
        // A blocking move answers its end state: refused at submission.
        EXPECT_EQ(out["code"].GetInt(), Task::ParameterMismatch);
        const std::string lastError = out["error"].GetString();
        EXPECT_NE(lastError.find("Target joint position exceeds joint limit"), std::string::npos) << lastError;
        EXPECT_NE(lastError.find(named), std::string::npos) << lastError;
        EXPECT_GT(out["version"].GetStringLength(), 0u) << "the service still answers";
        ASSERT_TRUE(out["joints"].IsArray());
        for (rapidjson::SizeType j = 0; j < kJoints; ++j)
            EXPECT_NEAR(out["joints"][j].GetDouble(), start[j], kReachTolerance) << "joint " << j + 1;
        const auto records = drainErrorsUntil([](const auto& r) { return hasJointLimitRecord(r, 3); }, kRecordLimit);
        EXPECT_TRUE(hasJointLimitRecord(records, 3)) << describe(records);
        EXPECT_EQ(std::count_if(records.begin(), records.end(),
                                [](const RCError& e) { return e.code == kTaskParameterMismatch; }),
                  0)
            << "one record for one refusal:\n" << describe(records);
    }
    {
        SCOPED_TRACE("websocket movej");
        const rapidjson::Document out = peer(
            "ws " + std::to_string(webPort()) + " '{\"task\":\"movej\",\"id\":41,\"req\":{\"pos\":" + json(beyond) +
            ",\"speed\":30}}'");
        ASSERT_TRUE(out.IsObject() && out.HasMember("reply") && out["reply"].HasMember("res")) << "no reply";
        EXPECT_FALSE(out["reply"]["res"]["success"].GetBool());
        const auto records = drainErrorsUntil([](const auto& r) { return hasJointLimitRecord(r, 3); }, kRecordLimit);
        EXPECT_TRUE(hasJointLimitRecord(records, 3)) << describe(records);
    }
    {
        SCOPED_TRACE("a program run from the command port");
        const double speedBefore = model().globalSpeed;
        writeProgram("beyond.lua", "movej(" + lua(beyond) + ", 30, 50)\nset_global_speed(37)\n");
        const rapidjson::Document out = peer("command " + std::to_string(commandPort()) + " 'run(beyond.lua)'");
        ASSERT_TRUE(out.IsObject() && out.HasMember("reply"));
        EXPECT_EQ(std::string(out["reply"].GetString()), "run start");
        (void)waitUntil([] { return GlobalValue::s_state_program.load() != ProgramValues::kProgramStopped; },
                        std::chrono::seconds(5));
        EXPECT_TRUE(waitProgramStopped()) << armStates();
        EXPECT_EQ(model().globalSpeed, speedBefore) << "the line after the refused move ran";
        const auto records = drainErrorsUntil([](const auto& r) { return hasJointLimitRecord(r, 3); }, kRecordLimit);
        EXPECT_TRUE(hasJointLimitRecord(records, 3)) << describe(records);
    }
    EXPECT_LT(worstFrom(from, start), kUnmoved) << "a refused move moved the arm";

    {
        SCOPED_TRACE("inside the range");
        const Joints inside = withJoint3(start, 2.9);
        const rapidjson::Document out = peer("rpc_movej " + s_stubs->path() + " " + std::to_string(rpcPort()) +
                                             " '" + json(inside) + "'");
        ASSERT_TRUE(out.IsObject() && out.HasMember("code"));
        EXPECT_EQ(out["code"].GetInt(), Task::Finished) << describe(drainErrors());
        for (rapidjson::SizeType j = 0; j < kJoints; ++j)
            EXPECT_NEAR(out["joints"][j].GetDouble(), inside[j], kReachTolerance) << "joint " << j + 1;
    }
}

TEST_F(JointLimitsEndToEndTest, AJogBeyondTheRangeIsRefused) {
    const UiHeartbeat heartbeat;
    ASSERT_TRUE(bringUp(withJoint3(kStart, 2.9))) << describe(drainErrors());
    const Joints start = commandAtRest();
    const std::size_t from = recorder_->size();

    auto jog = [](bool step, int direction) {
        auto t = std::dynamic_pointer_cast<MoveJogTask>(TaskBeanFactory::createTaskByName("moveJog"));
        t->jog_type = MoveJogTask::kJointJog;
        t->use_step = step;
        t->axis_num = 2;
        t->jog_direction = direction;
        t->step_jointValue = 0.1;  // rad: from 2.9 to 3.0, past the bound
        return t;
    };
    {
        SCOPED_TRACE("step jog past the bound");
        const int end = submitAndWait(jog(true, 1));
        EXPECT_NE(end, Task::Finished);
        const auto records = drainErrorsUntil([](const auto& r) { return hasJointLimitRecord(r, 3); }, kRecordLimit);
        EXPECT_TRUE(hasJointLimitRecord(records, 3)) << describe(records);
        ASSERT_TRUE(waitStop1Ended());
        EXPECT_LT(worstFrom(from, start), kUnmoved);
    }
    {
        SCOPED_TRACE("on the bound, outward and back");
        // The bound itself, to the last bit (a request's text would round it).
        auto toBound = std::make_shared<MovejTask>();
        const Joints bound = withJoint3(start, kJoint3Bound);
        std::copy(bound.begin(), bound.end(), toBound->data.target_pos.begin());
        toBound->data.vel = 20.0;
        toBound->data.acc = 100.0;
        ASSERT_EQ(submitAndWait(toBound), Task::Finished) << describe(drainErrors());
        const Joints onBound = commandAtRest();
        EXPECT_NEAR(onBound[2], kJoint3Bound, 1e-9);
        const std::size_t at = recorder_->size();
        const std::shared_ptr<MoveJogTask> outward = jog(false, 1);
        const int end = submitAndWait(outward);
        EXPECT_NE(end, Task::Finished);
        const auto records = drainErrorsUntil([](const auto& r) { return hasJointLimitRecord(r, 3); }, kRecordLimit);
        EXPECT_TRUE(hasJointLimitRecord(records, 3)) << describe(records);
        ASSERT_TRUE(waitStop1Ended());
        EXPECT_LT(worstFrom(at, onBound), kUnmoved);
        // Back into the range the jog runs.
        const std::shared_ptr<MoveJogTask> inward = jog(true, -1);
        EXPECT_EQ(submitAndWait(inward), Task::Finished) << describe(drainErrors());
        EXPECT_NEAR(commandAtRest()[2], kJoint3Bound - 0.1, 1e-6);
    }
}

// The operation mode's factor (the template's 0.25 manual, 1.0 automatic)
// times the percentage is the planners' speed scale: it scales the speed
// limits of a move, so a joint move of the percentage p to a speed v_j =
// p / 100 x scale x joint_default_velo_j takes max_j(D_j / v_j + t_j), t_j
// being the jerk-limited ramp to v_j (e2e::stopTime with the joint's
// default acceleration and jerk). A jog runs in the manual mode only, at
// jog percentage / 100 x 0.25 of the joint's default speed.
TEST_F(JointLimitsEndToEndTest, TheManualModeFactorSlowsMovesAndJogs) {
    constexpr double kManualFactor = 0.25;
    constexpr double kMovePercent = 50.0;
    // The planner's ramps start and end on whole ticks.
    constexpr double kTimeSlack = 2 * kTick;  // s
    const UiHeartbeat heartbeat;
    ASSERT_TRUE(bringUp(kStart)) << describe(drainErrors());
    const Joints a = commandAtRest();
    const Joints b = plusDeg(a, {20, 15, -20, 25, 20, 30});
    const auto& joints = model().motionPara.joint_para;
    auto expectedTime = [&](double factor) {
        const double scale = model().globalSpeed / 100.0 * factor;
        double worst = 0.0;
        for (std::size_t j = 0; j < kJoints; ++j) {
            const double v = kMovePercent / 100.0 * scale * joints.joint_default_velo[j];
            const double d = std::fabs(b[j] - a[j]);
            worst = std::max(worst, d / v + stopTime(v, joints.joint_default_acc[j], joints.joint_default_jerk[j]));
        }
        return worst;
    };
    auto switchMode = [&](int mode) {
        const std::string request = R"({"task":"switchMode","req":{"mode":)" + std::to_string(mode) + "}}";
        // A mode change may stop the arm: the next move waits for the stop's end.
        return submitByName("switchMode", request) == Task::Finished &&
               waitUntil([mode] { return GlobalValue::s_data_robot.operationMode == mode; }, kSettleLimit) &&
               waitStopsEnded();
    };
    auto timedMove = [&](const Joints& to) {
        const std::size_t from = recorder_->size();
        EXPECT_EQ(submitAndWait(jointMove(to, kMovePercent)), Task::Finished) << describe(drainErrors());
        commandAtRest();
        return movingTime(from);
    };

    // The move as the case finds the controller, to prove the case put it
    // back (the manual mode has limits of its own beside the factor).
    const int foundMode = GlobalValue::s_data_robot.operationMode;
    const double found = timedMove(b);
    ASSERT_EQ(submitAndWait(jointMove(a, kMovePercent)), Task::Finished) << describe(drainErrors());
    commandAtRest();

    // The template's factors (the test homes run at 1 in both modes).
    ASSERT_EQ(submitByName("setManualAutoModeConfig",
                           R"({"task":"setManualAutoModeConfig","req":{"jog_speed_scale":[0.25,1.0],)"
                           R"("global_speed_scale":[0.25,1.0],"collision_th_scale":[1.0,0.6],)"
                           R"("program_pause_stop_protect":[false,false],)"
                           R"("fun_io_run_resume_program_active":[true,true],)"
                           R"("fun_reg_run_resume_program_active":[true,true]}})"),
              Task::Finished);
    ASSERT_TRUE(switchMode(1));
    const double automatic = timedMove(b);
    ASSERT_TRUE(switchMode(0));
    const double manual = timedMove(a);

    const std::size_t joint = 5;
    auto t = std::dynamic_pointer_cast<MoveJogTask>(TaskBeanFactory::createTaskByName("moveJog"));
    t->jog_type = MoveJogTask::kJointJog;
    t->axis_num = static_cast<std::int32_t>(joint);
    t->jog_direction = 1;
    const std::size_t from = recorder_->size();
    ASSERT_EQ(RobotService::call(t, Task::WebUI, -1, -1), 0) << describe(drainErrors());
    sleepFor(std::chrono::milliseconds(1500));
    t->setTaskStateCommand(TSC_Stop);
    EXPECT_GE(waitEnd(t), 0);
    commandAtRest();
    double jog = 0.0;
    const std::vector<Sample> s = withoutHeldTicks(recorder_->slice(from, recorder_->size()));
    for (std::size_t i = 1; i < s.size(); ++i) {
        if (s[i].stampNs - s[i - 1].stampNs > kGapNs) continue;
        jog = std::max(jog, std::fabs(s[i].command[joint] - s[i - 1].command[joint]) / kTick);
    }

    const double expectedJog =
        kManualFactor * model().jogSpeed / 100.0 * joints.joint_default_velo[joint];
    std::printf("[ figures  ] movej %.3f s automatic (expected %.3f), %.3f s manual (expected %.3f), ratio %.3f; "
                "manual jog %.4f rad/s (expected %.4f)\n",
                automatic, expectedTime(1.0), manual, expectedTime(kManualFactor), manual / automatic, jog,
                expectedJog);
    EXPECT_NEAR(automatic, expectedTime(1.0), 0.02 * expectedTime(1.0) + kTimeSlack);
    EXPECT_NEAR(manual, expectedTime(kManualFactor), 0.02 * expectedTime(kManualFactor) + kTimeSlack);
    EXPECT_NEAR(jog, expectedJog, 0.02 * expectedJog);

    // The next cases plan from the percentages alone: the test home's
    // factor 1 in both modes again, and the mode the case found, proven by
    // the same move timed as the case found the controller.
    ASSERT_EQ(submitByName("setManualAutoModeConfig",
                           R"({"task":"setManualAutoModeConfig","req":{"jog_speed_scale":[1.0,1.0],)"
                           R"("global_speed_scale":[1.0,1.0],"collision_th_scale":[1.0,0.6],)"
                           R"("program_pause_stop_protect":[false,false],)"
                           R"("fun_io_run_resume_program_active":[true,true],)"
                           R"("fun_reg_run_resume_program_active":[true,true]}})"),
              Task::Finished);
    // A switch takes the factors in force.
    ASSERT_TRUE(switchMode(foundMode == 0 ? 1 : 0));
    ASSERT_TRUE(switchMode(foundMode));
    ASSERT_EQ(submitAndWait(jointMove(a, kMovePercent)), Task::Finished) << describe(drainErrors());
    commandAtRest();
    const double restored = timedMove(b);
    // Within the bound the durations above are held to: the same move's
    // duration moves by a few ticks with the phase of its request against
    // the planning step, while a factor or limit left in force would change
    // it by far more.
    EXPECT_NEAR(restored, found, 0.02 * found + kTimeSlack)
        << "the controller as the case found it: " << restored << " s against " << found << " s";
}

// A motion call that the service refuses (movej2 asks for the configured
// acceleration, yet its own acceleration 0 is below the floor: the script
// passes it, the submission check refuses it) ends its program with the
// script error before the next line runs.
TEST_F(JointLimitsEndToEndTest, ARefusedMotionCallStopsItsProgram) {
    const UiHeartbeat heartbeat;
    ASSERT_TRUE(bringUp(kStart)) << describe(drainErrors());
    const Joints start = commandAtRest();
    const Joints target = plusDeg(start, {5, 5, 5, 5, 5, 5});
    struct Case {
        const char* name;
        std::string call;
        bool jointLimit;  // the refusal is the joint-limit record's
    };
    const Case cases[] = {
        {"movej2 acceleration 0", "movej2(" + lua(target) + ", 0.1, 0, 0, true, true)", false},
        {"movej2 acceleration 0, not blocking", "movej2(" + lua(target) + ", 0.1, 0, 0, false, true)", false},
        {"movej beyond the joint range", "movej(" + lua(withJoint3(target, 3.2)) + ", 30, 50)", true},
        {"movej_pose2 acceleration 0", "movej_pose2(get_flange_pose(), 0.1, 0, 0, nil, \"\", \"\", true, true)", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double speedBefore = model().globalSpeed;
        const std::size_t from = recorder_->size();
        writeProgram("refused.lua", c.call + "\nset_global_speed(37)\n");
        auto run = taskByName("runProg", R"({"task":"runProg","id":1,"req":{"name":"program/refused.lua"}})");
        ASSERT_TRUE(run);
        ASSERT_EQ(RobotService::call(run, Task::WebUI, -1, -1), 0) << describe(drainErrors());
        // The program's script error ends its run in error.
        EXPECT_EQ(waitEnd(run), Task::Error) << armStates();
        EXPECT_TRUE(waitProgramStopped()) << armStates();
        EXPECT_EQ(model().globalSpeed, speedBefore) << "the line after the refused call ran";
        EXPECT_LT(worstFrom(from, start), kUnmoved);
        const auto records = drainErrorsUntil([](const auto& r) { return hasScriptRefusal(r); }, kRecordLimit);
        EXPECT_TRUE(hasScriptRefusal(records)) << describe(records);
        if (c.jointLimit) { EXPECT_TRUE(hasJointLimitRecord(records, 3)) << describe(records); }
    }
}

// A servo pose target is refused as a joint target is when the joints that
// reach it lie beyond the range. Joint 3 cannot show it on this arm: its
// elbow is singular before it reaches its bound, so no pose beyond has a
// solution. Joint 1's range is narrowed instead, as its joint file would
// narrow it, to 0.1 rad above the start, and the pose is joint 1 at 0.3 rad
// above. Over RPC a blocking servoj_pose of it ends in error with the
// joint-limit record; a tele-robotics stream started over the websocket
// whose master moves to it ends with the follower's refusal (errorid 4) and
// the record; the arm does not move, and both channels go on serving: a pose
// inside the range is followed.
TEST_F(JointLimitsEndToEndTest, AServoPoseBeyondTheRangeIsRefused) {
    ASSERT_TRUE(s_stubsMade) << "thrift --gen py failed";
    const UiHeartbeat heartbeat;
    ASSERT_TRUE(bringUp(kStart)) << describe(drainErrors());
    const Joints start = commandAtRest();
    const NarrowedJoint narrowed(model(), 0, start[0] - 0.5, start[0] + 0.1);
    Joints beyond = start;
    beyond[0] += 0.3;
    const std::string rpc = "rpc_servoj_pose " + s_stubs->path() + " " + std::to_string(rpcPort()) + " ";
    {
        SCOPED_TRACE("RPC servoj_pose");
        const std::size_t from = recorder_->size();
        drainErrors();
        const rapidjson::Document out = peer(rpc + "'" + poseJson(tcpPose(beyond)) + "' '" + json(beyond) + "'");
        ASSERT_TRUE(out.IsObject() && out.HasMember("code"));
        EXPECT_EQ(out["code"].GetInt(), Task::Error);
        const auto records = drainErrorsUntil([](const auto& r) { return hasJointLimitRecord(r, 1); }, kRecordLimit);
        EXPECT_TRUE(hasJointLimitRecord(records, 1)) << describe(records);
        ASSERT_TRUE(waitStop1Ended());
        EXPECT_LT(worstFrom(from, start), kUnmoved) << "a refused servo pose moved the arm";
    }
    {
        SCOPED_TRACE("websocket tele-robotics stream");
        const std::string web = "ws " + std::to_string(webPort()) + " ";
        const rapidjson::Document set = peer(
            web + R"('{"task":"teleRoboticsSet","id":51,"req":{"force_scaling_factor":1,"motion_scaling_factor":1,)"
                  R"("robot_flange_protect_force":[1e6,1e6,1e6,1e6,1e6,1e6],"rotation":[1,0,0,0,1,0,0,0,1]}}')");
        ASSERT_TRUE(set.IsObject() && set.HasMember("reply")) << "no reply";
        ASSERT_TRUE(set["reply"]["res"]["success"].GetBool());
        const rapidjson::Document on =
            peer(web + R"('{"task":"teleRoboticsEnable","id":52,"req":{"active":true}}')");
        ASSERT_TRUE(on.IsObject() && on.HasMember("reply")) << "no reply";
        ASSERT_TRUE(on["reply"]["res"]["success"].GetBool());

        // The master device stands at the arm's flange, then moves to the
        // pose beyond the range once the stream follows it.
        TeleRoboticsRecord::s_tele_robotics.postMasterPose(masterPose(start));
        std::string degrees;
        for (std::size_t j = 0; j < kJoints; ++j)
            degrees += (j ? "," : "") + std::to_string(start[j] * v::mbl::rad2deg);
        const std::size_t from = recorder_->size();
        drainErrors();
        rapidjson::Document stream;
        std::thread streaming([&] {
            stream = peer(web + R"('{"task":"teleRobotics","id":53,"req":{"current_joint":[)" + degrees +
                          R"(],"kp":200,"kd":25,"vel":1,"acc":5}}')");
        });
        const bool following =
            waitUntil([] { return GlobalValue::s_robot_control_mode.load() == 1; }, std::chrono::seconds(10));
        TeleRoboticsRecord::s_tele_robotics.postMasterPose(masterPose(beyond));
        streaming.join();
        ASSERT_TRUE(following) << "the stream never took the arm";
        ASSERT_TRUE(stream.IsObject() && stream.HasMember("reply") && stream["reply"].HasMember("res")) << "no reply";
        EXPECT_FALSE(stream["reply"]["res"]["success"].GetBool());
        EXPECT_EQ(stream["reply"]["res"]["errorid"].GetInt(), 4) << "the follower refused the target";
        const auto records = drainErrorsUntil([](const auto& r) { return hasJointLimitRecord(r, 1); }, kRecordLimit);
        EXPECT_TRUE(hasJointLimitRecord(records, 1)) << describe(records);
        ASSERT_TRUE(waitStop1Ended());
        // The master's first pose solves back to the start's joints within
        // the solver's precision; the refused one moved nothing.
        EXPECT_LT(worstFrom(from, start), kSolverPrecision) << "a refused tele target moved the arm";
        const rapidjson::Document off =
            peer(web + R"('{"task":"teleRoboticsEnable","id":54,"req":{"active":false}}')");
        ASSERT_TRUE(off.IsObject() && off.HasMember("reply")) << "the websocket no longer serves";
        EXPECT_TRUE(off["reply"]["res"]["success"].GetBool());
    }
    {
        SCOPED_TRACE("inside the range");
        Joints inside = start;
        inside[0] += 0.08;
        const Joints here = commandAtRest();
        const rapidjson::Document out = peer(rpc + "'" + poseJson(tcpPose(inside)) + "' '" + json(here) + "'");
        ASSERT_TRUE(out.IsObject() && out.HasMember("code"));
        EXPECT_EQ(out["code"].GetInt(), Task::Finished) << describe(drainErrors());
        // The follower ends its task within its arrival band of the travel.
        const Joints reached = commandAtRest();
        for (std::size_t j = 0; j < kJoints; ++j)
            EXPECT_NEAR(reached[j], inside[j], kServoArrival * 0.08 + kReachTolerance) << "joint " << j + 1;
    }
}

// A servo pose beyond the range offered while another client's servo move
// holds the arm: the pose is refused (its blocking servoj_pose ends in error
// with the joint-limit record) and its stop stops the arm; the servo move
// that held it ends in error by that stop, short of its target, rather than
// being answered finished as the pose was offered. Joint 1 is narrowed as
// in the case above; the held move turns joint 4 only, slowly.
TEST_F(JointLimitsEndToEndTest, AServoPoseRefusedWhileAServoMoveHoldsTheArmEndsItByTheStop) {
    ASSERT_TRUE(s_stubsMade) << "thrift --gen py failed";
    const UiHeartbeat heartbeat;
    ASSERT_TRUE(bringUp(kStart)) << describe(drainErrors());
    const Joints start = commandAtRest();
    const NarrowedJoint narrowed(model(), 0, start[0] - 0.5, start[0] + 0.1);
    Joints beyond = start;
    beyond[0] += 0.3;
    Joints far = start;
    far[3] += 1.5;
    const std::size_t from = recorder_->size();
    drainErrors();
    const rapidjson::Document out =
        peer("rpc_servoj_then_pose " + s_stubs->path() + " " + std::to_string(rpcPort()) + " '" + json(far) + "' '" +
             poseJson(tcpPose(beyond)) + "' '" + json(start) + "'");
    ASSERT_TRUE(out.IsObject() && out.HasMember("held") && out.HasMember("refused")) << "no reply";
    ASSERT_TRUE(out["moving"].GetBool()) << "the held move ended before the pose came";
    EXPECT_EQ(out["refused"].GetInt(), Task::Error);
    EXPECT_EQ(out["held"].GetInt(), Task::Error) << "the held move was answered as if it had ended well";
    EXPECT_GT(out["version"].GetStringLength(), 0u) << "the service still answers";
    const auto records = drainErrorsUntil([](const auto& r) { return hasJointLimitRecord(r, 1); }, kRecordLimit);
    EXPECT_TRUE(hasJointLimitRecord(records, 1)) << describe(records);
    ASSERT_TRUE(waitStop1Ended());
    // Stopped on the way: joint 4 short of the held target, joint 1 where it was.
    const Joints rest = commandAtRest();
    EXPECT_GT(far[3] - rest[3], 0.5) << "the held move ran on to its target";
    double worstJoint1 = 0.0;
    for (const Sample& sample : recorder_->slice(from, recorder_->size()))
        worstJoint1 = std::max(worstJoint1, std::fabs(sample.command[0] - start[0]));
    EXPECT_LT(worstJoint1, kUnmoved) << "the refused pose moved joint 1";
}

// A websocket movel with only its target and speed (what a newcomer sends
// after a movej) takes the move's defaults: the robot's default Cartesian
// acceleration, no tool, no work object, no reference joints; it runs and
// reaches the pose. One without a speed is refused naming the velocity.
TEST_F(JointLimitsEndToEndTest, AWebsocketMovelWithTargetAndSpeedOnlyRuns) {
    const UiHeartbeat heartbeat;
    ASSERT_TRUE(bringUp(kStart)) << describe(drainErrors());
    const Joints start = commandAtRest();
    Pose target = flangePose(start);
    target[0] += 0.05;
    target[2] -= 0.03;
    std::string pos = "[";
    for (std::size_t i = 0; i < target.size(); ++i) pos += (i ? "," : "") + std::to_string(target[i]);
    pos += "]";
    const rapidjson::Document out =
        peer("ws " + std::to_string(webPort()) + " '{\"task\":\"movel\",\"id\":42,\"block\":true,\"req\":{\"pos\":" +
             pos + ",\"speed\":0.1}}'");
    ASSERT_TRUE(out.IsObject() && out.HasMember("reply") && out["reply"].HasMember("res")) << "no reply";
    EXPECT_TRUE(out["reply"]["res"]["success"].GetBool()) << describe(drainErrors());
    const Pose reached = flangePose(commandAtRest());
    EXPECT_LT(distance3(reached, target), 1e-4);

    // A speed is no default the move can take: without it the move is
    // refused with the record that names the velocity and what it read (0).
    drainErrors();
    const rapidjson::Document bare =
        peer("ws " + std::to_string(webPort()) + " '{\"task\":\"movel\",\"id\":43,\"req\":{\"pos\":" + pos + "}}'");
    ASSERT_TRUE(bare.IsObject() && bare.HasMember("reply") && bare["reply"].HasMember("res")) << "no reply";
    EXPECT_FALSE(bare["reply"]["res"]["success"].GetBool());
    const auto named = [](const std::vector<RCError>& r) {
        return std::any_of(r.begin(), r.end(), [](const RCError& e) {
            return std::string(e.detail).find("Invalid velocity setting parameter,0 not in") != std::string::npos;
        });
    };
    const auto records = drainErrorsUntil(named, kRecordLimit);
    EXPECT_TRUE(named(records)) << describe(records);
    EXPECT_LT(distance3(flangePose(commandAtRest()), target), 1e-4) << "the refused move moved";
}

// A joint track a peer streams over RPC at 3 rad/s, below the joints' speed
// limit, with an acceleration of 50 rad/s^2 and with one far beyond the
// joints' (held to theirs), and at the interface's top speed of 225 deg/s,
// beyond the joints' limit (a ceiling: held to it, and the track runs): the
// set-points keep the speed and acceleration asked and the joints' own
// limits, and the arm rests on the last point.
TEST_F(JointLimitsEndToEndTest, AJointTrackOverRpcKeepsTheSpeedAndAccelerationAsked) {
    ASSERT_TRUE(s_stubsMade) << "thrift --gen py failed";
    constexpr int kPoints = 60;
    const UiHeartbeat heartbeat;
    ASSERT_TRUE(bringUp(kStart)) << describe(drainErrors());
    struct Row {
        const char* name;
        double speed;  // rad/s
        double acc;    // rad/s^2
        double sign;   // out from the start, or back to it
    } rows[] = {{"fifty", 3.0, 50.0, 1.0},
                {"a million", 3.0, 1e6, -1.0},
                {"225 deg/s", 225.0 * v::mbl::PI / 180.0, 50.0, 1.0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const Joints from = commandAtRest();
        // Evenly apart, long enough for every joint to reach the speed
        // asked at the acceleration the joints allow.
        const Joints span{r.sign * 0.9, 0, 0, r.sign * -0.6, r.sign * 0.45, 0};
        std::string points = "[";
        Joints last = from;
        for (int k = 1; k <= kPoints; ++k) {
            for (std::size_t j = 0; j < kJoints; ++j) last[j] = from[j] + span[j] * k / kPoints;
            points += (k > 1 ? "," : "") + json(last);
        }
        points += "]";
        // Every digit: the top speed is on the interface's bound.
        const auto exact = [](double x) {
            char text[32];
            std::snprintf(text, sizeof text, "%.17g", x);
            return std::string(text);
        };
        const std::size_t firstSample = recorder_->size();
        const rapidjson::Document out = peer("rpc_track " + s_stubs->path() + " " + std::to_string(rpcPort()) + " '" +
                                             points + "' " + exact(r.speed) + " " + exact(r.acc));
        ASSERT_TRUE(out.IsObject() && out.HasMember("code")) << "no answer";
        EXPECT_EQ(out["enqueue"].GetInt(), Task::Finished);
        EXPECT_EQ(out["code"].GetInt(), Task::Finished) << describe(drainErrors());
        const Joints reached = commandAtRest();
        for (std::size_t j = 0; j < kJoints; ++j) EXPECT_NEAR(reached[j], last[j], 1e-6) << "joint " << j;

        JointLimits kept;
        for (std::size_t j = 0; j < kJoints; ++j) {
            kept.velo[j] = std::min(r.speed, model().jointSpeedLimit[j]);
            kept.acc[j] = std::min(r.acc, model().jointAccLimit[j]);
        }
        const std::vector<Sample> samples = recorder_->since(firstSample);
        expectJointLimits(samples, kept, r.name, kSpeedChecked | kAccelerationChecked);
    }
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
