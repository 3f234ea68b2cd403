// The software safety functions and an interference zone end to end: the
// controller runs its simulated arm in this process (started once for the
// suite), with the safety board named in the topology but not linked to the
// bus, so the safety control emulates the board and the arm cycle's software
// monitors decide its stops. The project's safety document lowers joint 6's
// upper position limit and joint 1's speed limit and sets a tool point and a
// safety plane; the project settings watch joint 6 with an interference
// zone. Moves reach them only through RobotService, and each tick's measured
// state comes from the arm cycle's robot-state ring.
//
// What a tick must show is worked out here from that tick's recorded state
// and the rules of the functions (limit, tolerance, hysteresis), never from
// the controller's own answers: the zone's flag and the joint-range flag are
// in the record of every tick, a Stop0 shows on the tick it is taken (the
// stop reaction holds the set-points at the measured joints), and each
// protective stop and board error leaves one error record.
//
// The tool and elbow speed limits are not tripped here: the planner holds
// every monitored point below its limit less the tolerance, floored at the
// tolerance (at least 0.02 m/s); a limit below that floor would hold every
// move of the suite to it. Those checks are tested at the arm cycle's level.
#include <gtest/gtest.h>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "EndToEndSupport.h"
#include "PeerArguments.h"
#include "TempDir.h"
#include "busdevice/sim/SimDeviceBus.h"
#include "busdevice/sim/SimIoBoard.h"
#include "control/base/RCError.h"
#include "control/channels/rpc/RPCServer.h"
#include "control/model/RobotModel.h"
#include "control/model/RobotState.h"
#include "control/task/RobotService.h"
#include "control/task/TaskBeanFactory.h"
#include "control/task/frame/ConvTask.h"
#include "control/task/motion/MoveJogTasks.h"
#include "mbl/Frame.h"
#include "mbl/Rotation.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using namespace e2e;
using TaskPtr = std::shared_ptr<Task>;

constexpr auto kReadyLimit = std::chrono::seconds(50);
constexpr auto kTaskLimit = std::chrono::seconds(30);
// The RPC peer's own time-out for a blocking call, in wall time.
constexpr auto kPeerWallLimit = std::chrono::seconds(120);
constexpr auto kSettleLimit = std::chrono::seconds(3);
constexpr auto kStateLimit = std::chrono::seconds(5);

constexpr std::size_t kJoint1 = 0;
constexpr std::size_t kJoint6 = 5;

// The limits the test's safety document lowers (normal mode). Joint 6's
// lower limit stays the default document's.
constexpr double kJoint6High = 40.0 * v::mbl::deg2rad;  // rad
constexpr double kJoint6Low = -6.2831;       // rad
constexpr double kJoint1SpeedLimit = 1.0 * v::mbl::deg2rad;  // rad/s
// The legacy board derives its position tolerance (2 degrees) and passes a
// joint speed limit by the same amount; its speed tolerance is at least
// 5 degrees per second, which is also the planner's floor for that joint's
// speed, so a move of joint 1 runs above its limit.
constexpr double kJointPosTolerance = 2.0 * v::mbl::deg2rad;
constexpr double kPlannerSpeedFloor = 5.0 * v::mbl::deg2rad;  // rad/s

// Tool point 3 sits 0.1 m along the flange's negative x axis, and safety
// plane 1 (x + 0.48 = 0, the base's side permitted) lies beyond it: turning
// joint 6 backwards from the start pose carries the point towards the plane.
// The protective stop comes 5 mm before the plane, the board's Stop0 5 mm
// beyond it.
constexpr double kToolOffsetX = -0.1;  // m, in the flange frame
constexpr double kPlaneX = -0.48;      // m, in the base frame
constexpr double kPlaneMargin = 0.005;  // m
const char* const kTool3PlaneText = "Stop2 triggered - Tcp 3 position approaches to safety plane 1";

// Interference zone 1: joint 6 within [10, 30] degrees, 2 degrees of
// tolerance, its flag on digital output 3.
constexpr double kZoneLow = 10.0 * v::mbl::deg2rad;
constexpr double kZoneHigh = 30.0 * v::mbl::deg2rad;
constexpr double kZoneTolerance = 2.0 * v::mbl::deg2rad;
constexpr int kZoneOutput = 3;
constexpr std::uint16_t kZoneOutputBit = 1u << (kZoneOutput - 1);

// Error records: the soft monitor's protective stop (category 161, number
// 3) and the board's error (category 161, number 1).
constexpr std::uint32_t kSoftStopCode = (161u << 16) | 3u;
// The status publisher's record of a move stopped at a zone's entry.
constexpr std::uint32_t kZoneStopCode = (161u << 16) | 8u;
constexpr std::uint32_t kBoardErrorCode = (161u << 16) | 1u;
constexpr const char* kJoint6HighText = "Stop2 triggered - Joint 6 position approaches to higher limit";
constexpr const char* kJoint1SpeedText = "Stop2 triggered - Joint 1 speed approaches to limit";

// Moves between the cases. The board watches the tool and elbow speeds in
// manual mode against 0.25 m/s plus a tolerance, with no time window, so the
// moves keep well below that even when a loaded machine holds a tick.
constexpr double kMovePercent = 20.0;
// A move slow enough that a protective stop at a position limit holds the
// joint well within the limit's tolerance.
constexpr double kCreepPercent = 2.0;

// The board's safety states.
constexpr int kBoardRun = 5;
constexpr int kBoardRecovery = 6;
constexpr int kBoardStop0 = 9;

// Recovery: joint jogs in steps of 0.05 rad (about 3 degrees), a few at most.
constexpr int kJointJog = 2;
constexpr double kJogStep = 0.05;  // rad
constexpr int kRecoverySteps = 5;

// Every case starts here, clear of singularities; joint 1 stays where it
// is (its lowered speed limit would stop any move of it).
const Joints kStart{0.0, -80 * v::mbl::deg2rad, 70 * v::mbl::deg2rad, -60 * v::mbl::deg2rad, -90 * v::mbl::deg2rad, 0.0};

// What the test reads of each tick.
struct Tick {
    std::int64_t stampNs = 0;
    Joints command{};
    Joints position{};
    Joints velocity{};
    Pose flange{};
    bool joint6Exceeded = false;  // the joint-range flag of joint 6
    bool zoneFlag = false;        // interference zone 1
};

double maxJointGap(const Joints& a, const Joints& b) {
    double gap = 0.0;
    for (std::size_t j = 0; j < kJoints; ++j) gap = std::max(gap, std::fabs(a[j] - b[j]));
    return gap;
}

Tick takeTick(const RobotState& s) {
    Tick t;
    t.stampNs = s.cycleTime[0] * 1000000000LL + s.cycleTime[1];
    for (std::size_t j = 0; j < kJoints; ++j) {
        t.command[j] = s.commandPosition[j];
        t.position[j] = s.jointPosition[j];
        t.velocity[j] = s.jointVelocity[j];
    }
    for (std::size_t c = 0; c < 6; ++c) t.flange[c] = s.flangePose[c];
    t.joint6Exceeded = s.jointLimitExceeded[kJoint6];
    t.zoneFlag = s.interferenceZoneFlag[0];
    return t;
}

class TickRecorder : public StateRecorder<Tick> {
public:
    TickRecorder() : StateRecorder<Tick>(takeTick) {}
};

// Tool point 3's x in the base frame, from the tick's flange pose.
double tool3X(const Tick& t) {
    const v::mbl::Rotation r = v::mbl::Rotation::fromRPY(t.flange[3], t.flange[4], t.flange[5], v::mbl::XYZ_FIXED);
    return t.flange[0] + kToolOffsetX * r.matrix(0, 0);
}

// ---- The test's home ----

bool readJsonFile(const std::string& path, rapidjson::Document& doc) {
    doc.Parse(brix::test::readText(path).c_str());
    return !doc.HasParseError() && doc.IsObject();
}

bool writeJsonFile(const std::string& path, const rapidjson::Document& doc) {
    rapidjson::StringBuffer text;
    rapidjson::Writer<rapidjson::StringBuffer> writer(text);
    doc.Accept(writer);
    return brix::test::writeText(path, text.GetString());
}

// The safety board off the bus, the lowered limits, tool point 3, safety
// plane 1 and the zone.
void prepareHome(const std::string& home) {
    const std::string mapPath = home + "/util/SIM6/name_map.xml";
    std::string map = brix::test::readText(mapPath);
    const std::string linked = R"(<Device name="safetyboard" link="true")";
    const std::size_t at = map.find(linked);
    if (at == std::string::npos) {
        ADD_FAILURE() << "no linked safety board in " << mapPath;
        return;
    }
    map.replace(at, linked.size(), R"(<Device name="safetyboard" link="false")");
    if (!brix::test::writeText(mapPath, map)) ADD_FAILURE() << "cannot write " << mapPath;

    const std::string safetyPath = home + "/project/project_1/safety.json";
    rapidjson::Document safety;
    if (!readJsonFile(safetyPath, safety)) {
        ADD_FAILURE() << "cannot read " << safetyPath;
        return;
    }
    rapidjson::Value& normal = safety["normal_monitor"];
    normal["joint_pos_limit_max"][static_cast<rapidjson::SizeType>(kJoint6)].SetDouble(kJoint6High);
    normal["joint_speed_limit"][static_cast<rapidjson::SizeType>(kJoint1)].SetDouble(kJoint1SpeedLimit);
    safety["tcp_offset"][2]["xyz"][0].SetDouble(kToolOffsetX);
    rapidjson::Value& plane = safety["safetyplane"][0]["param"];
    const double planeParam[] = {1.0, 0.0, 0.0, -kPlaneX, 1.0};
    for (rapidjson::SizeType i = 0; i < 5; ++i) plane[i].SetDouble(planeParam[i]);
    if (!writeJsonFile(safetyPath, safety)) ADD_FAILURE() << "cannot write " << safetyPath;

    const std::string settingPath = home + "/project/project_1/project_setting.json";
    rapidjson::Document setting;
    if (!readJsonFile(settingPath, setting)) {
        ADD_FAILURE() << "cannot read " << settingPath;
        return;
    }
    rapidjson::Value& zone = setting["interference_zone_param"][0];
    zone["active"].SetBool(true);
    zone["type"].SetInt(1);  // a joint range
    zone["axis_para"]["num"].SetUint(static_cast<unsigned>(kJoint6));
    zone["axis_para"]["pos_limit"][0].SetDouble(kZoneLow);
    zone["axis_para"]["pos_limit"][1].SetDouble(kZoneHigh);
    zone["axis_para"]["tolerance"].SetDouble(kZoneTolerance);
    zone["action"]["trig_io_reg"][0].SetInt(kZoneOutput);
    zone["active_option"].SetInt(0);
    if (!writeJsonFile(settingPath, setting)) ADD_FAILURE() << "cannot write " << settingPath;
}

// ---- Rules, applied to the recorded ticks ----

// A two-state flag against the rule of its function: `next(flag, tick)` is
// the flag a tick must show after a tick that showed `flag`.
using FlagOf = std::function<bool(const Tick&)>;
using NextFlag = std::function<bool(bool, const Tick&)>;

struct FlagWalk {
    std::size_t mismatches = 0;
    std::size_t firstMismatch = 0;
    int rises = 0;
    int falls = 0;
};

// Each recorded tick against the rule applied to the tick before it; a gap
// of stamps (lost records) starts again from the recorded flag.
FlagWalk walkFlag(const std::vector<Tick>& ticks, const FlagOf& flagOf, const NextFlag& next) {
    FlagWalk w;
    for (std::size_t i = 1; i < ticks.size(); ++i) {
        const bool before = flagOf(ticks[i - 1]);
        const bool now = flagOf(ticks[i]);
        if (now && !before) ++w.rises;
        if (!now && before) ++w.falls;
        if (ticks[i].stampNs - ticks[i - 1].stampNs > kGapNs) continue;
        if (now != next(before, ticks[i])) {
            if (w.mismatches == 0) w.firstMismatch = i;
            ++w.mismatches;
        }
    }
    return w;
}

// Joint 6's range flag: set beyond either limit, cleared only strictly
// inside both; a position exactly on a limit keeps it.
bool nextRangeFlag(bool flag, const Tick& t) {
    const double q = t.position[kJoint6];
    if (q < kJoint6Low || q > kJoint6High) return true;
    if (kJoint6Low < q && q < kJoint6High) return false;
    return flag;
}

// The zone's flag (inside option): set inside the range narrowed by the
// tolerance, cleared outside the range widened by it.
bool nextZoneFlag(bool flag, const Tick& t) {
    const double q = t.position[kJoint6];
    if (!flag) return kZoneLow + kZoneTolerance < q && q < kZoneHigh - kZoneTolerance;
    return !(q < kZoneLow - kZoneTolerance || q > kZoneHigh + kZoneTolerance);
}

std::size_t firstTick(const std::vector<Tick>& ticks, const std::function<bool(const Tick&)>& condition) {
    for (std::size_t i = 0; i < ticks.size(); ++i)
        if (condition(ticks[i])) return i;
    return ticks.size();
}

// The first tick from `from` on where the stop reaction of a Stop0 held the
// set-points at the measured joints of a moving arm; ticks.size() when none
// did.
std::size_t stop0Tick(const std::vector<Tick>& ticks, std::size_t from) {
    for (std::size_t i = std::max<std::size_t>(from, 1); i < ticks.size(); ++i)
        if (ticks[i].command == ticks[i].position && ticks[i - 1].command != ticks[i - 1].position) return i;
    return ticks.size();
}

std::size_t countRecords(const std::vector<RCError>& records, std::uint32_t code, const char* detailPart) {
    return static_cast<std::size_t>(std::count_if(records.begin(), records.end(), [&](const RCError& e) {
        return e.code == code && std::strstr(e.detail, detailPart) != nullptr;
    }));
}

std::size_t countCode(const std::vector<RCError>& records, std::uint32_t code) {
    return static_cast<std::size_t>(
        std::count_if(records.begin(), records.end(), [&](const RCError& e) { return e.code == code; }));
}

class SafetyFunctionMotionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        SuiteController::start(s_, "brix-safety-function-motion", bringUp, prepareHome);
        s_stubs = std::make_unique<brix::test::TempDir>("brix-safety-function-stubs");
        s_stubsMade = makeRpcStubs(s_stubs->path());
    }
    static void TearDownTestSuite() {
        s_recorder.reset();
        SuiteController::finish(s_);
        s_stubs.reset();
    }

    static int rpcPort() { return std::atoi(std::getenv(RpcServer::kPortEnv)); }
    // The RPC peer's report of `scenario` (test/peers/joint_limits_client.py).
    static rapidjson::Document rpc(const std::string& scenario, const std::string& args) {
        return peerReport(runPeer("joint_limits_client.py",
                                  scenario + " " + s_stubs->path() + " " + std::to_string(rpcPort()) + " " + args));
    }

    void SetUp() override {
        ASSERT_TRUE(s_->ready) << "the controller did not come up";
        ASSERT_EQ(GlobalValue::s_state_robot.load(), kRobotEnabled) << armStates();
        ASSERT_TRUE(moveTo(startPose(), kMovePercent)) << describe(records_) << armStates();
        records_.clear();
    }

    static bool bringUp() {
        if (!s_->run.waitReady(kReadyLimit)) return false;
        const bool up = startArm(s_recorder, nullptr, [](const char* name) { return submitByName(name); });
        // With no board on the bus nothing switches the arm power: the drives
        // report it from the start, so the dispatcher finishes the power-on
        // task at once and nothing marks the running bus as initialised,
        // which the board's monitors wait for. The test marks it as the
        // power-on task would.
        GlobalValue::s_init_bus = 1;
        return up;
    }

    static int submitByName(const char* name) {
        const TaskPtr task = taskByName(name);
        return task ? e2e::submitAndWait(task, Task::WebUI, kTaskLimit) : -2;
    }

    static TickRecorder& recorder() { return *s_recorder; }

    // kStart with joint 1 where it rests now.
    static Joints startPose() {
        Joints q = kStart;
        q[kJoint1] = recorder().last().command[kJoint1];
        return q;
    }

    // A joint move to `q`; true when it finished, after the arm came to
    // rest. The records it raised are kept in records_. A move that enters
    // the active zone is stopped there by the status publisher, with the
    // zone's record; the operator sends it again from inside the zone, which
    // it then does not enter, each time (the count of those stops in
    // `zoneStops`).
    bool moveTo(const Joints& q, double speedPercent, int* zoneStops = nullptr) {
        constexpr int kMostStops = 4;
        int stops = 0;
        int end = -1;
        for (;;) {
            const TaskPtr move = movej(q, speedPercent);
            end = RobotService::call(move, Task::WebUI, -1, -1);
            if (end == 0) end = waitEnd(move, kTaskLimit);
            e2e::commandAtRest(recorder(), kSettleLimit);
            keepRecords();
            if (end != Task::Stopped || stops == kMostStops) break;
            ++stops;
            EXPECT_TRUE(recorder().last().zoneFlag) << "stopped outside the zone; " << stopStates();
        }
        if (zoneStops != nullptr) *zoneStops = stops;
        if (end != Task::Finished) ADD_FAILURE() << "move ended " << end << "; " << stopStates();
        return end == Task::Finished;
    }

    static std::string stopStates() {
        return armStates() + ", stops " + std::to_string(GlobalValue::s_safety_stop0.load()) +
               std::to_string(GlobalValue::s_safety_stop1.load()) + std::to_string(GlobalValue::s_safety_stop2.load()) +
               ", finished " + std::to_string(GlobalValue::s_safety_stop2_finish.load()) + ", board " +
               std::to_string(GlobalValue::s_state_safety.load());
    }

    // A joint move towards `q` that a protective stop holds on the way: the
    // move pauses and the arm comes to rest, then the operator stops the
    // move, which ends the protective stop. False when no protective stop
    // came or the move did not end.
    bool stoppedOnTheWayTo(const Joints& q, double speedPercent) {
        const std::size_t before = countCode(records_, kSoftStopCode);
        const TaskPtr move = movej(q, speedPercent);
        if (RobotService::call(move, Task::WebUI, -1, -1) != 0) return false;
        // The stop's flag lasts from its request to its end, which a
        // controller running ahead of the wall can pass between two looks
        // of this thread; its record stays.
        const bool stopped = waitUntil(
            [&] {
                if (GlobalValue::s_safety_stop2.load()) return true;
                keepRecords();
                return countCode(records_, kSoftStopCode) > before;
            },
            kTaskLimit);
        e2e::commandAtRest(recorder(), kSettleLimit);
        submitByName("stop");
        const bool ended = waitEnd(move, kTaskLimit) != -1;
        keepRecords();
        return stopped && ended && waitStopsEnded();
    }

    // A step jog of `joint` (0-based) by kJogStep in `direction`.
    static std::shared_ptr<MoveJogTask> jogStep(std::size_t joint, int direction) {
        auto t = std::dynamic_pointer_cast<MoveJogTask>(TaskBeanFactory::createTaskByName("moveJog"));
        t->jog_type = kJointJog;
        t->use_step = true;
        t->axis_num = static_cast<int>(joint);
        t->jog_direction = direction;
        t->jog_coordinate = 0;
        t->step_jointValue = kJogStep;
        return t;
    }

    // The drives' measured joints have settled (second-order lag) once the
    // set-points rest; a few more ticks for the last measured speeds.
    static void settle() {
        const std::size_t from = recorder().size();
        waitUntil([&] { return recorder().size() >= from + 50; }, std::chrono::milliseconds(3000));
    }

    void keepRecords() {
        std::vector<RCError> more = drainErrors();
        records_.insert(records_.end(), more.begin(), more.end());
    }

    // The TCP pose (m, rad) of joints q in the active tool and work object,
    // the frames a servo pose target with neither named is in:
    // user^-1 x flange(q) x tool.
    static Pose tcpPose(const Joints& q) {
        const auto frame = [](const std::array<double, 6>& p) {
            v::mbl::Vector6 v;
            for (int i = 0; i < 6; ++i) v[i] = p[static_cast<std::size_t>(i)];
            return v::mbl::Frame::fromCartVector(v, v::mbl::XYZ_FIXED);
        };
        const RobotModel& model = *GlobalValue::s_robot_model.load();
        const RobotModel::CoordinateRecords::Reader c = model.coordinate.read();
        const v::mbl::Frame tool = frame(c->tool.coordinate.getCombineBias());
        const v::mbl::Frame user = frame(c->userCoordinate().getCombineBias());
        const v::mbl::Frame tcp(v::mbl::Matrix4(user.Inverse().homogeneous *
                                                frame(flangePose(*model.chain, q)).homogeneous * tool.homogeneous));
        const v::mbl::Vector6 v = tcp.toCartVector(v::mbl::XYZ_FIXED);
        Pose out{};
        for (int i = 0; i < 6; ++i) out[static_cast<std::size_t>(i)] = v[i];
        return out;
    }

    // A blocking call of the RPC peer's `scenario`, on a thread of its own
    // and stopped if it never answers (so that the case ends and says so),
    // with the stops in force as it answered and the ticks since it was made
    // up to the arm's rest after it.
    struct BlockingCall {
        rapidjson::Document out;
        bool ended = false;
        bool stoppedAtAnswer = false;
        std::string stopsAtAnswer;
        Joints rest{};
        std::vector<Tick> ticks;
    };
    BlockingCall callBlocking(const std::string& scenario, const std::string& args) {
        BlockingCall call;
        const std::size_t from = recorder().size();
        std::atomic<bool> answered{false};
        std::thread peer([&] {
            call.out = rpc(scenario, args);
            answered = true;
        });
        // The peer starts at its own pace (a python process), which a
        // simulation running ahead would outrun on a loaded machine: the
        // wait ends only once both clocks have passed their limits.
        call.ended = waitUntilBoth([&] { return answered.load(); }, kTaskLimit, kPeerWallLimit);
        call.stopsAtAnswer = stopStates();
        call.stoppedAtAnswer = GlobalValue::s_safety_stop0.load() || GlobalValue::s_safety_stop1.load() ||
                               GlobalValue::s_safety_stop2.load();
        if (!call.ended) submitByName("stop");
        peer.join();
        call.rest = e2e::commandAtRest(recorder(), kSettleLimit);
        settle();
        keepRecords();
        call.ticks = recorder().since(from);
        return call;
    }

    static Joints withJoint(Joints q, std::size_t joint, double value) {
        q[joint] = value;
        return q;
    }

    static SuiteController* s_;
    static std::unique_ptr<TickRecorder> s_recorder;
    static std::unique_ptr<brix::test::TempDir> s_stubs;
    static bool s_stubsMade;
    std::vector<RCError> records_;
};

SuiteController* SafetyFunctionMotionTest::s_ = nullptr;
std::unique_ptr<TickRecorder> SafetyFunctionMotionTest::s_recorder;
std::unique_ptr<brix::test::TempDir> SafetyFunctionMotionTest::s_stubs;
bool SafetyFunctionMotionTest::s_stubsMade = false;


// The zone's flag follows joint 6 tick by tick with a hysteresis of twice its
// tolerance (entering from either side and leaving to either side), and the
// digital output carries it to the I/O board. A move that enters the active
// zone is stopped there by the status publisher, with the zone's record; the
// operator sends it again.
TEST_F(SafetyFunctionMotionTest, InterferenceZoneSignalsEntryAndExitWithItsHysteresis) {
    const std::size_t from = recorder().size();
    const Joints start = startPose();
    auto* devices = simulatedBus();
    ASSERT_NE(devices, nullptr);
    ASSERT_NE(devices->ioBoard(), nullptr);
    auto outputOn = [devices] { return (devices->ioBoard()->digitalOutputs() & kZoneOutputBit) != 0; };

    struct Leg {
        const char* label;
        double joint6Deg;
        bool inside;
    };
    const Leg legs[] = {
        {"entered from below", 20.0, true},
        {"left above", 35.0, false},
        {"entered from above", 20.0, true},
        {"left below", 0.0, false},
    };
    for (const Leg& leg : legs) {
        // Entering the active zone while a task moves the arm stops it, with
        // the zone's record; a target close inside the zone may be reached
        // on the stop's own ramp, and the move then ends there finished.
        const Joints q = withJoint(start, kJoint6, leg.joint6Deg * v::mbl::deg2rad);
        int stops = -1;
        const std::size_t recordsBefore = countCode(records_, kZoneStopCode);
        ASSERT_TRUE(moveTo(q, kMovePercent, &stops)) << leg.label;
        EXPECT_LE(stops, leg.inside ? 1 : 0) << leg.label << ": stops at the zone's entry";
        EXPECT_EQ(countCode(records_, kZoneStopCode) - recordsBefore, leg.inside ? 1u : 0u)
            << leg.label << ": " << describe(records_);
        settle();
        EXPECT_EQ(recorder().last().zoneFlag, leg.inside) << leg.label;
        EXPECT_TRUE(waitUntil([&] { return outputOn() == leg.inside; }, std::chrono::milliseconds(1000)))
            << leg.label << ": digital output " << kZoneOutput;
    }

    const std::vector<Tick> ticks = recorder().since(from);
    const FlagWalk w = walkFlag(ticks, [](const Tick& t) { return t.zoneFlag; }, nextZoneFlag);
    EXPECT_EQ(w.mismatches, 0u) << "first at joint 6 = " << ticks[w.firstMismatch].position[kJoint6] / v::mbl::deg2rad
                                << " deg, flag " << ticks[w.firstMismatch].zoneFlag;
    EXPECT_EQ(w.rises, 2);
    EXPECT_EQ(w.falls, 2);
    EXPECT_EQ(countCode(records_, kSoftStopCode), 0u) << describe(records_);
}

// Joint 6 past its upper limit, but not by its tolerance: the range flag
// rises on the first tick above the limit and falls on the first tick back
// strictly inside; each entry raises one protective stop with its record,
// none comes while the joint stays beyond, and the board (no Stop0) reports
// nothing.
TEST_F(SafetyFunctionMotionTest, JointPositionLimitRaisesItsRecordOncePerEntry) {
    const std::size_t from = recorder().size();
    const Joints start = startPose();
    const Joints inside = withJoint(start, kJoint6, kJoint6High - 5.0 * v::mbl::deg2rad);
    const Joints far = withJoint(start, kJoint6, kJoint6High + 3.0 * kJointPosTolerance);

    for (int entry = 1; entry <= 2; ++entry) {
        SCOPED_TRACE(entry == 1 ? "first entry" : "second entry");
        ASSERT_TRUE(moveTo(inside, kMovePercent)) << describe(records_);
        ASSERT_TRUE(stoppedOnTheWayTo(far, kCreepPercent)) << describe(records_) << stopStates();
        settle();
        keepRecords();
        EXPECT_EQ(countRecords(records_, kSoftStopCode, kJoint6HighText), static_cast<std::size_t>(entry))
            << describe(records_);
    }
    ASSERT_TRUE(moveTo(start, kMovePercent)) << describe(records_);

    const std::vector<Tick> ticks = recorder().since(from);
    const FlagWalk w = walkFlag(ticks, [](const Tick& t) { return t.joint6Exceeded; }, nextRangeFlag);
    EXPECT_EQ(w.mismatches, 0u) << "first at joint 6 = " << ticks[w.firstMismatch].position[kJoint6] / v::mbl::deg2rad
                                << " deg, flag " << ticks[w.firstMismatch].joint6Exceeded;
    EXPECT_EQ(w.rises, 2);
    EXPECT_EQ(w.falls, 2);
    double highest = -v::mbl::PI;
    for (const Tick& t : ticks) highest = std::max(highest, t.position[kJoint6]);
    EXPECT_GT(highest, kJoint6High);
    EXPECT_LE(highest, kJoint6High + kJointPosTolerance) << "the protective stop holds the joint within the tolerance";

    EXPECT_EQ(countCode(records_, kSoftStopCode), 2u) << describe(records_);
    EXPECT_EQ(countCode(records_, kBoardErrorCode), 0u) << describe(records_);
}

// Joint 6's upper limit in force (the document's 40 deg) lies inside its
// joint file's range (a turn each way), so what the range admits can reach
// it. A continuous jog of joint 6 outward over RPC comes to rest before the
// limit on its own and finishes (the blocking call answers the finished
// state): no protective stop, the range flag never rises, and the joint
// rests within two cycles' travel of the limit, each v T + J T^3 / 6 (v at
// most the joint's default speed at the jog percentage, J its default
// jerk, T the 4 ms cycle; one kept as the margin for the drive's lag). A blocking servo move over RPC to a target past the
// limit but inside the joint file (admitted) brings the joint to rest on
// the limit and then answers the error state, get_last_error giving the
// joint-limit record naming joint 6, the target and the limit in force:
// again no protective stop, no stop of any kind left in force, and the
// service still answers, with the default gains and averaging as with
// little averaging and stiff gains. A jog outward from there finishes
// without moving.
TEST_F(SafetyFunctionMotionTest, AJogAndAServoMoveOverRpcStopOnTheLimitInForce) {
    ASSERT_TRUE(s_stubsMade) << "thrift --gen py failed";
    constexpr double kCycle = 0.004;        // s
    constexpr double kJogPercent = 20.0;    // %
    constexpr int kRpcPositive = 0;         // the RPC interface's jog direction
    const RobotModel& model = *GlobalValue::s_robot_model.load();
    const double speed = model.motionPara.joint_para.joint_default_velo[kJoint6] * kJogPercent / 100.0;
    const double jerk = model.motionPara.joint_para.joint_default_jerk[kJoint6];
    const double cycleTravel = speed * kCycle + jerk * kCycle * kCycle * kCycle / 6.0;
    // Above the interference zone, whose entry would stop any move.
    const Joints below = withJoint(startPose(), kJoint6, kJoint6High - 7.0 * v::mbl::deg2rad);
    auto noLimitPassed = [&](std::size_t from, const char* what) {
        for (const Tick& t : recorder().since(from)) {
            EXPECT_LE(t.command[kJoint6], kJoint6High) << what;
            EXPECT_LE(t.position[kJoint6], kJoint6High) << what;
            EXPECT_FALSE(t.joint6Exceeded) << what;
        }
        EXPECT_EQ(countCode(records_, kSoftStopCode), 0u) << what << ": " << describe(records_);
    };
    // A continuous jog of joint 6 towards the limit, answered as finished.
    auto jogOutward = [&] {
        const rapidjson::Document out =
            rpc("rpc_jog", std::to_string(kJoint6) + " " + std::to_string(kRpcPositive) + " " +
                               std::to_string(kJogPercent));
        ASSERT_TRUE(out.IsObject() && out.HasMember("code"));
        EXPECT_EQ(out["code"].GetInt(), Task::Finished) << out["error"].GetString();
    };
    {
        SCOPED_TRACE("continuous jog");
        ASSERT_TRUE(moveTo(below, kMovePercent)) << describe(records_);
        records_.clear();
        const std::size_t from = recorder().size();
        ASSERT_NO_FATAL_FAILURE(jogOutward());
        const Joints rest = e2e::commandAtRest(recorder(), kSettleLimit);
        settle();
        keepRecords();
        std::printf("continuous jog of joint 6 at up to %.4f rad/s: at rest %.6f rad before the limit in force "
                    "(one cycle's travel %.6f rad)\n",
                    speed, kJoint6High - rest[kJoint6], cycleTravel);
        EXPECT_GE(rest[kJoint6], kJoint6High - 2.0 * cycleTravel) << "the jog ended short of the limit";
        noLimitPassed(from, "jog");
        EXPECT_TRUE(waitStopsEnded()) << stopStates();
    }
    // The servo move with the default gains, and with light averaging
    // (default and stiff gains), whose law would run onto the limit at
    // speed were it not braked there.
    const struct {
        const char* name;
        const char* gains;  // kp, kd, smooth
    } servoRows[] = {{"servo move", "200 25 100"}, {"servo move, smoothing 1", "200 25 1"},
                     {"servo move, stiff, smoothing 1", "1000 60 1"}};
    for (const auto& row : servoRows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(moveTo(below, kMovePercent)) << describe(records_);
        records_.clear();
        const std::size_t from = recorder().size();
        const Joints past = withJoint(below, kJoint6, kJoint6High + 10.0 * v::mbl::deg2rad);
        const rapidjson::Document out = rpc("rpc_servoj", "'" + jointsJson(past) + "' " + row.gains);
        ASSERT_TRUE(out.IsObject() && out.HasMember("code") && out.HasMember("error") && out.HasMember("version"))
            << "the blocking servo move did not answer";
        const std::string stopsAtAnswer = stopStates();
        const bool stoppedAtAnswer = GlobalValue::s_safety_stop0.load() || GlobalValue::s_safety_stop1.load() ||
                                     GlobalValue::s_safety_stop2.load();
        EXPECT_EQ(out["code"].GetInt(), Task::Error);
        const std::string lastError = out["error"].GetString();
        char named[96];
        std::snprintf(named, sizeof named, "joint 6: %.4f rad not in [", past[kJoint6]);
        char limit[48];
        std::snprintf(limit, sizeof limit, ", %.4f]", kJoint6High);
        EXPECT_NE(lastError.find("Target joint position exceeds joint limit"), std::string::npos) << lastError;
        EXPECT_NE(lastError.find(named), std::string::npos) << lastError;
        EXPECT_NE(lastError.find(limit), std::string::npos) << "the limit in force: " << lastError;
        EXPECT_GT(out["version"].GetStringLength(), 0u) << "the service still answers";
        EXPECT_FALSE(stoppedAtAnswer) << "a stop came with the answer: " << stopsAtAnswer;
        const Joints rest = e2e::commandAtRest(recorder(), kSettleLimit);
        settle();
        keepRecords();
        std::printf("blocking servo move (kp kd smooth %s) to 10 deg past the limit in force: at rest %.3g rad "
                    "before it\n",
                    row.gains, kJoint6High - rest[kJoint6]);
        // On the limit within the servo follower's joint tolerance.
        EXPECT_NEAR(rest[kJoint6], kJoint6High, 1e-5) << "at rest on the limit";
        noLimitPassed(from, "servo");
        EXPECT_TRUE(waitStopsEnded()) << stopStates();
        keepRecords();
    }
    {
        SCOPED_TRACE("continuous jog outward from on the limit");
        // The servo move rests within its tolerance of the limit, nearer
        // than a joint move starts for: from below, a joint move puts the
        // joint on it.
        ASSERT_TRUE(moveTo(below, kMovePercent)) << describe(records_);
        ASSERT_TRUE(moveTo(withJoint(below, kJoint6, kJoint6High), kMovePercent)) << describe(records_);
        const Joints on = e2e::commandAtRest(recorder(), kSettleLimit);
        ASSERT_NEAR(on[kJoint6], kJoint6High, 1e-9);
        records_.clear();
        const std::size_t from = recorder().size();
        ASSERT_NO_FATAL_FAILURE(jogOutward());
        settle();
        keepRecords();
        for (const Tick& t : recorder().since(from)) EXPECT_NEAR(t.command[kJoint6], on[kJoint6], 1e-9) << "unmoved";
        noLimitPassed(from, "jog from the limit");
    }
}

// A Cartesian jog is held to the joint bounds as a joint jog is: a
// continuous jog about the tool's z axis over RPC turns joint 6 towards its
// limit in force, comes to rest before it on its own along its line and
// finishes (the blocking call answers the finished state, and the service
// still answers): no set-point or measured joint past the limit, the range
// flag never rises, no protective stop and no board error, no stop left in
// force. Joint 6 rests within two of its cycles' travel of the limit (its
// largest set-point step while the jog ran, the stop beginning where a stop
// a cycle later would end within one such step).
TEST_F(SafetyFunctionMotionTest, ACartesianJogOverRpcComesToRestBeforeTheLimitInForce) {
    ASSERT_TRUE(s_stubsMade) << "thrift --gen py failed";
    constexpr int kRz = 5;             // x, y, z, rx, ry, rz
    constexpr int kRpcPositive = 0;    // the RPC interface's jog direction
    constexpr int kCartesianJog = 1;   // the RPC interface's jog type
    constexpr int kToolFrame = 2;      // the RPC interface's jog frame
    constexpr double kJogPercent = 20.0;
    // Above the interference zone, whose entry would stop any move.
    const Joints below = withJoint(startPose(), kJoint6, kJoint6High - 7.0 * v::mbl::deg2rad);
    ASSERT_TRUE(moveTo(below, kMovePercent)) << describe(records_);
    records_.clear();
    const std::size_t from = recorder().size();
    const rapidjson::Document out =
        rpc("rpc_jog", std::to_string(kRz) + " " + std::to_string(kRpcPositive) + " " + std::to_string(kJogPercent) +
                           " " + std::to_string(kCartesianJog) + " " + std::to_string(kToolFrame));
    ASSERT_TRUE(out.IsObject() && out.HasMember("code") && out.HasMember("error") && out.HasMember("version"))
        << "the blocking jog did not answer";
    const std::string stopsAtAnswer = stopStates();
    const Joints rest = e2e::commandAtRest(recorder(), kSettleLimit);
    settle();
    keepRecords();
    const std::vector<Tick> ticks = recorder().since(from);
    double step = 0.0, highest = -v::mbl::PI;
    for (std::size_t k = 0; k < ticks.size(); ++k) {
        if (k > 0) step = std::max(step, std::fabs(ticks[k].command[kJoint6] - ticks[k - 1].command[kJoint6]));
        highest = std::max({highest, ticks[k].command[kJoint6], ticks[k].position[kJoint6]});
        EXPECT_FALSE(ticks[k].joint6Exceeded) << "tick " << k;
    }
    std::printf("Cartesian jog about the tool z axis at %.0f %%: joint 6 at rest %.6f rad before the limit in force "
                "(largest step %.6f rad), highest %.6f rad past it; answered %d\n",
                kJogPercent, kJoint6High - rest[kJoint6], step, highest - kJoint6High, out["code"].GetInt());
    EXPECT_EQ(out["code"].GetInt(), Task::Finished) << out["error"].GetString();
    EXPECT_GT(out["version"].GetStringLength(), 0u) << "the service still answers";
    EXPECT_GT(rest[kJoint6], below[kJoint6] + 5.0 * v::mbl::deg2rad) << "the jog turned joint 6 towards the limit";
    EXPECT_LE(highest, kJoint6High) << "a set-point or the joint passed the limit";
    EXPECT_GE(rest[kJoint6], kJoint6High - 2.0 * step) << "the jog ended short of the limit";
    for (std::size_t j = 0; j < kJoint6; ++j) EXPECT_NEAR(rest[j], below[j], 1e-6) << "joint " << j + 1 << " moved";
    EXPECT_EQ(countCode(records_, kSoftStopCode), 0u) << describe(records_);
    EXPECT_EQ(countCode(records_, kBoardErrorCode), 0u) << describe(records_);
    EXPECT_TRUE(waitStopsEnded()) << "at the answer: " << stopsAtAnswer << "; now " << stopStates();
}

// A blocking linear servo move over RPC to the pose of joint 6 at 10 deg
// past its limit in force (the flange turned about its own axis, the
// joint file admits it): the line is followed, slowed along it, until
// joint 6 rests before the limit, then the call answers the error state,
// get_last_error giving the joint-limit record naming joint 6, its target
// and the limit in force. No set-point or measured joint passes the limit,
// no protective stop comes, no stop is left in force, and the service still
// answers. Joint 6's last approach closes in on the limit with the
// follower's time constant tau (40 ms: speed = room / tau), so it rests
// within w tau of the limit, w the rest threshold (0.1 deg/s).
TEST_F(SafetyFunctionMotionTest, ABlockingLinearServoMoveOverRpcRestsBeforeTheLimitInForce) {
    ASSERT_TRUE(s_stubsMade) << "thrift --gen py failed";
    constexpr double kTail = 0.04;                    // s
    constexpr double kStill = 0.1 * v::mbl::deg2rad;  // rad/s
    // Joint 4 turned so that the flange points straight down: turning it
    // about its own axis then changes one of its fixed-axis angles alone,
    // and the line the linear servo follows turns joint 6 alone (joint 1
    // stays below its lowered speed limit).
    constexpr std::size_t kJoint4 = 3;
    const Joints down = withJoint(startPose(), kJoint4, -80.0 * v::mbl::deg2rad);
    const Joints below = withJoint(down, kJoint6, kJoint6High - 7.0 * v::mbl::deg2rad);
    // The way there crosses the interference zone, whose entry stops the
    // move: moveTo sends it again from inside.
    ASSERT_TRUE(moveTo(below, kMovePercent)) << describe(records_);
    ASSERT_NEAR(recorder().last().command[kJoint6], below[kJoint6], 1e-6);
    e2e::commandAtRest(recorder(), kSettleLimit);
    settle();
    records_.clear();
    const Joints past = withJoint(below, kJoint6, kJoint6High + 10.0 * v::mbl::deg2rad);
    const Pose startFlange = recorder().last().flange;
    const BlockingCall call =
        callBlocking("rpc_servol", "'" + jointsJson(tcpPose(past)) + "' '" + jointsJson(below) + "'");
    const rapidjson::Document& out = call.out;
    const bool ended = call.ended;
    const bool stoppedAtAnswer = call.stoppedAtAnswer;
    const std::string& stopsAtAnswer = call.stopsAtAnswer;
    const Joints& rest = call.rest;
    const std::vector<Tick>& ticks = call.ticks;
    double highest = -v::mbl::PI;
    double offLine = 0.0;
    for (const Tick& t : ticks) {
        highest = std::max({highest, t.command[kJoint6], t.position[kJoint6]});
        offLine = std::max(offLine, distance3(t.flange, startFlange));
    }
    // The move's time: from the first set-point that left the start to the
    // last that changed (the peer's own start-up takes the controller's
    // clock too, which runs ahead of the wall).
    std::size_t first = ticks.size();
    std::size_t last = 0;
    for (std::size_t i = 1; i < ticks.size(); ++i) {
        if (ticks[i].command == ticks[i - 1].command) continue;
        first = std::min(first, i);
        last = i;
    }
    const double seconds =
        first < last ? static_cast<double>(ticks[last].stampNs - ticks[first].stampNs) * 1e-9 : 0.0;
    std::printf("blocking servol to joint 6 at 10 deg past the limit in force: answered %s, error \"%s\"; moved for "
                "%.3f s of the controller's clock; joint 6 at rest %.3g rad before the limit (highest command or "
                "position %.3g rad before it), flange %.3g m off its point; protective stops %zu\n",
                ended ? "yes" : "no", out.IsObject() && out.HasMember("error") ? out["error"].GetString() : "",
                seconds, kJoint6High - rest[kJoint6], kJoint6High - highest, offLine,
                countCode(records_, kSoftStopCode));
    ASSERT_TRUE(ended) << "the blocking linear servo move never answered: " << describe(records_) << stopStates();
    ASSERT_TRUE(out.IsObject() && out.HasMember("code") && out.HasMember("error") && out.HasMember("version"))
        << "the blocking linear servo move did not answer";
    EXPECT_EQ(out["code"].GetInt(), Task::Error);
    const std::string lastError = out["error"].GetString();
    char limit[48];
    std::snprintf(limit, sizeof limit, ", %.4f]", kJoint6High);
    EXPECT_NE(lastError.find("Target joint position exceeds joint limit"), std::string::npos) << lastError;
    char named[96];
    std::snprintf(named, sizeof named, "joint 6: %.4f rad not in [", past[kJoint6]);
    EXPECT_NE(lastError.find(named), std::string::npos) << lastError;
    EXPECT_NE(lastError.find(limit), std::string::npos) << "the limit in force: " << lastError;
    EXPECT_GT(out["version"].GetStringLength(), 0u) << "the service still answers";
    EXPECT_FALSE(stoppedAtAnswer) << "a stop came with the answer: " << stopsAtAnswer;
    EXPECT_LE(highest, kJoint6High) << "joint 6 passed the limit in force";
    EXPECT_LE(rest[kJoint6], kJoint6High);
    EXPECT_GE(rest[kJoint6], kJoint6High - kStill * kTail) << "at rest short of the limit";
    // The flange turns about its own axis: its point stays put.
    EXPECT_LT(offLine, 1e-4) << "m off the flange's point";
    for (const Tick& t : ticks) EXPECT_FALSE(t.joint6Exceeded);
    EXPECT_EQ(countCode(records_, kSoftStopCode), 0u) << describe(records_);
    EXPECT_TRUE(waitStopsEnded()) << stopStates();
}

// A blocking linear servo move to the pose joint 1 reaches turned by
// 0.03 rad (about 1.7 degrees) from the start: at the line's 0.1 m/s joint
// 1 would turn far faster than its lowered 1 degree per second. The line
// is slowed as a whole so that joint 1 stays below that limit: no
// protective stop, the move answers finished at its end, and the service
// still answers.
TEST_F(SafetyFunctionMotionTest, ABlockingLinearServoMoveKeepsJoint1BelowItsLoweredSpeed) {
    ASSERT_TRUE(s_stubsMade) << "thrift --gen py failed";
    constexpr double kTurn = 0.03;  // rad
    const Joints start = startPose();
    // The way back from a case before may cross the interference zone,
    // whose entry stops the move: moveTo sends it again from inside.
    ASSERT_TRUE(moveTo(start, kMovePercent)) << describe(records_);
    ASSERT_LT(maxJointGap(recorder().last().command, start), 1e-6) << "rad from the start";
    const Joints turned = withJoint(start, kJoint1, start[kJoint1] + kTurn);
    e2e::commandAtRest(recorder(), kSettleLimit);
    settle();
    records_.clear();
    const BlockingCall call =
        callBlocking("rpc_servol", "'" + jointsJson(tcpPose(turned)) + "' '" + jointsJson(turned) + "'");
    const rapidjson::Document& out = call.out;
    const bool ended = call.ended;
    const bool stoppedAtAnswer = call.stoppedAtAnswer;
    const std::string& stopsAtAnswer = call.stopsAtAnswer;
    const Joints& rest = call.rest;
    const std::vector<Tick>& ticks = call.ticks;
    double fastest = 0.0;    // joint 1's measured speed, rad/s
    double farthest = 0.0;   // joint 1 from its start, rad
    for (const Tick& t : ticks) {
        fastest = std::max(fastest, std::fabs(t.velocity[kJoint1]));
        farthest = std::max(farthest, std::fabs(t.command[kJoint1] - start[kJoint1]));
    }
    std::printf("blocking servol turning joint 1 by 0.03 rad: answered %s (code %d), error \"%s\"; joint 1 moved up "
                "to %.3g rad, measured speed up to %.3g deg/s (limit %.3g); protective stops %zu\n",
                ended ? "yes" : "no", out.IsObject() && out.HasMember("code") ? out["code"].GetInt() : -1,
                out.IsObject() && out.HasMember("error") ? out["error"].GetString() : "", farthest,
                fastest * v::mbl::rad2deg, kJoint1SpeedLimit * v::mbl::rad2deg, countCode(records_, kSoftStopCode));
    ASSERT_TRUE(ended) << "the blocking linear servo move never answered: " << describe(records_) << stopStates();
    ASSERT_TRUE(out.IsObject() && out.HasMember("code") && out.HasMember("version"))
        << "the blocking linear servo move did not answer";

    EXPECT_EQ(out["code"].GetInt(), Task::Finished);
    EXPECT_GT(out["version"].GetStringLength(), 0u) << "the service still answers";
    EXPECT_FALSE(stoppedAtAnswer) << "a stop came with the answer: " << stopsAtAnswer;
    EXPECT_LE(fastest, kJoint1SpeedLimit) << "rad/s";
    EXPECT_EQ(countCode(records_, kSoftStopCode), 0u) << describe(records_);
    EXPECT_NEAR(rest[kJoint1], turned[kJoint1], 0.05 * kTurn + 1e-5);
    EXPECT_LE(farthest, kTurn * (1.0 + 0.05) + 1e-5) << "rad";
    EXPECT_TRUE(waitStopsEnded()) << stopStates();
}

// Blocking joint servo moves over RPC that turn joint 1 by 0.03 rad (about
// 1.7 degrees), each towards the suite's start: a joint target, a pose
// target reached in joint space and an offset in the tool frame, each at
// 1 rad/s. The law's kept speed (the lowered 1 degree per second less its
// tolerance, floored at the legacy board's 5 degrees per second tolerance)
// would run joint 1 past its limit into the soft monitor's protective stop;
// each move keeps joint 1's measured speed below the limit instead: no
// protective stop, the move answers finished with joint 1 at its target,
// and the service still answers.
TEST_F(SafetyFunctionMotionTest, BlockingJointServoMovesKeepJoint1BelowItsLoweredSpeed) {
    ASSERT_TRUE(s_stubsMade) << "thrift --gen py failed";
    constexpr double kTurn = 0.03;  // rad
    // b seen from a, as x, y, z and fixed-axis angles: the tool-frame
    // offset that carries the TCP pose a to b.
    const auto offsetTo = [](const Pose& a, const Pose& b) {
        const auto frame = [](const Pose& p) {
            v::mbl::Vector6 v;
            for (int i = 0; i < 6; ++i) v[i] = p[static_cast<std::size_t>(i)];
            return v::mbl::Frame::fromCartVector(v, v::mbl::XYZ_FIXED);
        };
        const v::mbl::Frame f(v::mbl::Matrix4(frame(a).Inverse().homogeneous * frame(b).homogeneous));
        const v::mbl::Vector6 v = f.toCartVector(v::mbl::XYZ_FIXED);
        Pose out{};
        for (int i = 0; i < 6; ++i) out[static_cast<std::size_t>(i)] = v[i];
        return out;
    };
    const char* const kinds[] = {"rpc_servoj", "rpc_servoj_pose", "rpc_servo_tcp"};
    for (const char* kind : kinds) {
        SCOPED_TRACE(kind);
        const Joints start = startPose();
        ASSERT_TRUE(moveTo(start, kMovePercent)) << describe(records_);
        // Towards the suite's start, so that the cases after this one find
        // joint 1 where they expect it.
        const double turn = start[kJoint1] > kStart[kJoint1] ? -kTurn : kTurn;
        const Joints turned = withJoint(start, kJoint1, start[kJoint1] + turn);
        const std::string scenario = kind;
        std::string args;
        if (scenario == "rpc_servoj") {
            args = "'" + jointsJson(turned) + "'";
        } else if (scenario == "rpc_servoj_pose") {
            args = "'" + jointsJson(tcpPose(turned)) + "' '" + jointsJson(turned) + "'";
        } else {
            args = "'" + jointsJson(offsetTo(tcpPose(start), tcpPose(turned))) + "'";
        }
        e2e::commandAtRest(recorder(), kSettleLimit);
        settle();
        records_.clear();
        const BlockingCall call = callBlocking(scenario, args);
        double fastest = 0.0;   // joint 1's measured speed, rad/s
        double farthest = 0.0;  // joint 1 from its start, rad
        for (const Tick& t : call.ticks) {
            fastest = std::max(fastest, std::fabs(t.velocity[kJoint1]));
            farthest = std::max(farthest, std::fabs(t.command[kJoint1] - start[kJoint1]));
        }
        const rapidjson::Document& out = call.out;
        std::printf("blocking %s turning joint 1 by 0.03 rad: answered %s (code %d), error \"%s\"; joint 1 moved up "
                    "to %.3g rad, rests %.3g rad from its target, measured speed up to %.3g deg/s (limit %.3g); "
                    "protective stops %zu\n",
                    kind, call.ended ? "yes" : "no",
                    out.IsObject() && out.HasMember("code") ? out["code"].GetInt() : -1,
                    out.IsObject() && out.HasMember("error") ? out["error"].GetString() : "", farthest,
                    call.rest[kJoint1] - turned[kJoint1], fastest * v::mbl::rad2deg,
                    kJoint1SpeedLimit * v::mbl::rad2deg, countCode(records_, kSoftStopCode));
        ASSERT_TRUE(call.ended) << "the blocking servo move never answered: " << describe(records_) << stopStates();
        ASSERT_TRUE(out.IsObject() && out.HasMember("code") && out.HasMember("version"))
            << "the blocking servo move did not answer";
        EXPECT_EQ(out["code"].GetInt(), Task::Finished);
        EXPECT_GT(out["version"].GetStringLength(), 0u) << "the service still answers";
        EXPECT_FALSE(call.stoppedAtAnswer) << "a stop came with the answer: " << call.stopsAtAnswer;
        EXPECT_LE(fastest, kJoint1SpeedLimit) << "rad/s";
        EXPECT_EQ(countCode(records_, kSoftStopCode), 0u) << describe(records_);
        // The servo follower's arrival: within 5 % of the travel.
        EXPECT_NEAR(call.rest[kJoint1], turned[kJoint1], 0.05 * kTurn + 1e-5);
        for (std::size_t j = 1; j < kJoints; ++j) EXPECT_NEAR(call.rest[j], start[j], 1e-4) << "joint " << j + 1;
        EXPECT_TRUE(waitStopsEnded()) << stopStates();
    }
}

// A turntable whose axis is the flange's own (a 2 mm circle about it), the
// work turning with it, turns joint 6 towards its limit in force: tracking
// ends with the joint-limit record naming joint 6 and the limit, before
// any set-point passes it, with no protective stop of the monitor.
TEST_F(SafetyFunctionMotionTest, ATurntableTurningJoint6EndsTrackingBeforeTheLimitInForce) {
    constexpr double kRadius = 0.002;      // m
    constexpr double kTurnSpeed = 5.0;     // deg/s
    constexpr std::uint32_t kJointLimitCode = (3u << 16) | 2u;
    const Joints below = withJoint(startPose(), kJoint6, kJoint6High - 7.0 * v::mbl::deg2rad);
    ASSERT_TRUE(moveTo(below, kMovePercent)) << describe(records_);
    records_.clear();
    e2e::commandAtRest(recorder(), kSettleLimit);
    settle();
    const Tick at = recorder().last();
    const v::mbl::Rotation r =
        v::mbl::Rotation::fromRPY(at.flange[3], at.flange[4], at.flange[5], v::mbl::XYZ_FIXED);
    double centre[3];
    for (int i = 0; i < 3; ++i) centre[i] = at.flange[i] - kRadius * r.matrix(i, 0);
    auto onCircle = [&](double deg) {
        ConvTask::Pose q{};
        const double a = deg * v::mbl::deg2rad;
        for (int i = 0; i < 3; ++i)
            q[i] = centre[i] + kRadius * (std::cos(a) * r.matrix(i, 0) + std::sin(a) * r.matrix(i, 1));
        return q;
    };
    auto conv = std::dynamic_pointer_cast<ConvTask>(taskByName("conv"));
    ASSERT_NE(conv, nullptr);
    conv->conv_type = 2;  // a circle
    conv->using_encoder = false;
    conv->conv_direction1 = onCircle(0.0);
    conv->conv_direction2 = onCircle(60.0);
    conv->conv_direction3 = onCircle(120.0);
    conv->conv_speed = kTurnSpeed / 1000.0;  // the tracker's deg/s
    conv->track_distance = 0.05;
    conv->limit_distance = 1000.0;
    conv->digital_input_channel = 255;  // no trigger input
    conv->mode = 1;                     // the work turns with the table
    for (std::size_t i = 0; i < 6; ++i) conv->conv_base[i] = at.flange[i];
    const std::size_t from = recorder().size();
    ASSERT_EQ(RobotService::call(conv, Task::WebUI, -1, -1), 0);
    const int end = waitEnd(conv, kTaskLimit);
    e2e::commandAtRest(recorder(), kSettleLimit);
    settle();
    keepRecords();
    EXPECT_EQ(end, Task::Error) << describe(records_);
    char limit[48];
    std::snprintf(limit, sizeof limit, ", %.4f]", kJoint6High);
    const bool named = std::any_of(records_.begin(), records_.end(), [&](const RCError& e) {
        const std::string d = e.detail;
        return (e.code & 0xFFFFFFu) == kJointLimitCode && d.find("joint 6:") != std::string::npos &&
               d.find(limit) != std::string::npos;
    });
    EXPECT_TRUE(named) << "the joint-limit record names joint 6 and its limit in force: " << describe(records_);
    // The drives' measured joints: the ticks' commands leave out the
    // tracker's offsets until they are folded in at the end.
    double highest = -v::mbl::PI;
    for (const Tick& t : recorder().since(from)) {
        EXPECT_LE(t.position[kJoint6], kJoint6High);
        EXPECT_FALSE(t.joint6Exceeded);
        highest = std::max(highest, t.position[kJoint6]);
    }
    EXPECT_LE(recorder().last().command[kJoint6], kJoint6High) << "at rest with the offsets folded in";
    std::printf("a turntable turning joint 6 towards its limit in force: joint 6 came within %.6f rad of it\n",
                kJoint6High - highest);
    EXPECT_GT(highest, below[kJoint6] + 0.5 * (kJoint6High - below[kJoint6])) << "joint 6 was turned";
    EXPECT_EQ(countCode(records_, kSoftStopCode), 0u) << describe(records_);
    EXPECT_TRUE(waitStopsEnded()) << stopStates();
}

// A blocking continuous jog over RPC that carries tool point 3 towards
// safety plane 1 is ended by the monitor's protective stop before the plane:
// the call answers Stopped (3), not Finished, the last error is the
// protective stop's naming the plane, the arm rests short of the plane (no
// Stop0, no board error), the service still answers, and the joint move
// back afterwards is answered Finished (4).
TEST_F(SafetyFunctionMotionTest, ABlockingJogEndedByTheProtectiveStopAnswersStopped) {
    ASSERT_TRUE(s_stubsMade) << "thrift --gen py failed";
    constexpr double kJogPercent = 5.0;  // % of the jog speed
    constexpr int kRpcNegative = 1;      // the RPC interface's jog direction
    const Joints start = startPose();
    // From where the plane's case starts: joint 6 turned back by 20 degrees,
    // the point still clear of the plane.
    const Joints approach = withJoint(start, kJoint6, -20.0 * v::mbl::deg2rad);
    ASSERT_TRUE(moveTo(approach, kMovePercent)) << describe(records_);
    ASSERT_GT(tool3X(recorder().last()), kPlaneX + kPlaneMargin) << "the jog starts at the plane";
    records_.clear();
    const BlockingCall call = callBlocking(
        "rpc_jog", std::to_string(kJoint6) + " " + std::to_string(kRpcNegative) + " " + std::to_string(kJogPercent));
    ASSERT_TRUE(call.ended) << "the blocking jog never answered: " << describe(records_) << stopStates();
    const rapidjson::Document& out = call.out;
    ASSERT_TRUE(out.IsObject() && out.HasMember("code") && out.HasMember("error") && out.HasMember("version"))
        << "the blocking jog did not answer";
    double nearest = 1e9;  // tool point 3's x, m
    for (const Tick& t : call.ticks) nearest = std::min(nearest, tool3X(t));
    std::printf("blocking jog of joint 6 towards safety plane 1: answered code %d, error \"%s\"; joint 6 at rest "
                "%.2f deg, tool point 3 at most %.4f m past the plane's protective margin\n",
                out["code"].GetInt(), out["error"].GetString(), call.rest[kJoint6] * v::mbl::rad2deg,
                kPlaneX + kPlaneMargin - nearest);
    EXPECT_EQ(out["code"].GetInt(), Task::Stopped) << "a jog the protective stop ended did not finish";
    EXPECT_NE(std::string(out["error"].GetString()).find(kTool3PlaneText), std::string::npos)
        << out["error"].GetString();
    EXPECT_GT(out["version"].GetStringLength(), 0u) << "the service still answers";
    EXPECT_EQ(countRecords(records_, kSoftStopCode, kTool3PlaneText), 1u) << describe(records_);
    EXPECT_EQ(countCode(records_, kBoardErrorCode), 0u) << describe(records_);
    EXPECT_LT(call.rest[kJoint6], approach[kJoint6] - 1.0 * v::mbl::deg2rad) << "the jog never moved";
    EXPECT_GT(nearest, kPlaneX - kPlaneMargin) << "the point passed the plane by its tolerance";
    EXPECT_TRUE(waitStopsEnded()) << stopStates();

    const rapidjson::Document back = rpc("rpc_movej", "'" + jointsJson(start) + "'");
    ASSERT_TRUE(back.IsObject() && back.HasMember("code")) << "the move back did not answer";
    EXPECT_EQ(back["code"].GetInt(), Task::Finished) << back["error"].GetString();
    const Joints atStart = e2e::commandAtRest(recorder(), kSettleLimit);
    for (std::size_t j = 0; j < kJoints; ++j) EXPECT_NEAR(atStart[j], start[j], 1e-3) << "joint " << j + 1;
}

// A blocking joint move over RPC ended on its way by the stop reaction of an
// error record (raised here as any subsystem raises one, say a drive's
// fault) answers Stopped (3), not Finished: the last error is that record,
// the arm rests short of the target, the service still answers, and the
// same move sent again is answered Finished (4) at its target.
TEST_F(SafetyFunctionMotionTest, ABlockingMoveEndedByAnErrorRecordsStopAnswersStopped) {
    ASSERT_TRUE(s_stubsMade) << "thrift --gen py failed";
    constexpr std::uint32_t kCategory = 3;
    constexpr std::uint32_t kNumber = 90;
    const char* const kDetail = "a subsystem's fault that stops the arm";
    const Joints start = startPose();
    // Joint 6 away from the zone and the plane, slowly enough to be under
    // way when the record comes.
    const Joints target = withJoint(start, kJoint6, -15.0 * v::mbl::deg2rad);
    records_.clear();
    std::atomic<bool> answered{false};
    rapidjson::Document out;
    std::thread peer([&] {
        out = rpc("rpc_movej", "'" + jointsJson(target) + "' " + std::to_string(kCreepPercent));
        answered = true;
    });
    const bool moving = waitUntilBoth(
        [&] { return answered.load() || std::fabs(recorder().last().command[kJoint6] - start[kJoint6]) > 0.02; },
        kTaskLimit, kPeerWallLimit);
    const bool early = !answered.load();
    if (moving && early)
        RCError(0, kCategory, kNumber, "Stop record", kDetail, RCError::STOP, true, false, "", 0, false);
    const bool ended = waitUntilBoth([&] { return answered.load(); }, kTaskLimit, kPeerWallLimit);
    if (!ended) submitByName("stop");
    peer.join();
    const Joints rest = e2e::commandAtRest(recorder(), kSettleLimit);
    keepRecords();
    ASSERT_TRUE(moving && early) << "the move was not under way before it answered";
    ASSERT_TRUE(ended) << "the blocking move never answered: " << describe(records_) << stopStates();
    ASSERT_TRUE(out.IsObject() && out.HasMember("code") && out.HasMember("error") && out.HasMember("version"))
        << "the blocking move did not answer";
    std::printf("blocking joint move stopped by an error record's reaction: answered code %d, error \"%s\"; joint 6 "
                "at rest %.2f deg of the target's %.2f\n",
                out["code"].GetInt(), out["error"].GetString(), rest[kJoint6] * v::mbl::rad2deg,
                target[kJoint6] * v::mbl::rad2deg);
    EXPECT_EQ(out["code"].GetInt(), Task::Stopped) << "a move the record's stop ended did not finish";
    EXPECT_NE(std::string(out["error"].GetString()).find(kDetail), std::string::npos) << out["error"].GetString();
    EXPECT_GT(out["version"].GetStringLength(), 0u) << "the service still answers";
    EXPECT_GT(rest[kJoint6], target[kJoint6] + 1.0 * v::mbl::deg2rad) << "the arm reached the target";
    EXPECT_LT(rest[kJoint6], start[kJoint6] - 0.02) << "the arm never moved";
    EXPECT_EQ(countCode(records_, (kCategory << 16) | kNumber), 1u) << describe(records_);

    const rapidjson::Document again = rpc("rpc_movej", "'" + jointsJson(target) + "'");
    ASSERT_TRUE(again.IsObject() && again.HasMember("code")) << "the move sent again did not answer";
    EXPECT_EQ(again["code"].GetInt(), Task::Finished) << again["error"].GetString();
    ASSERT_TRUE(again.HasMember("joints") && again["joints"].IsArray() && again["joints"].Size() == kJoints);
    EXPECT_NEAR(again["joints"][static_cast<rapidjson::SizeType>(kJoint6)].GetDouble(), target[kJoint6], 1e-3);
}

// Two joint moves over RPC, the first non-blocking with a blend radius and
// the next sent once the first's blend window is open: the first enters
// the active zone before its blend begins, and the zone's stop ends both.
// The motion command controller ends the move blended from itself; it is
// read back Stopped (3), not Finished, as the blocking next move answers
// Stopped; the last error is the zone's, the arm rests short of the first
// target, the service still answers, and the move back out is answered
// Finished (4).
TEST_F(SafetyFunctionMotionTest, AMoveBlendedFromThatAZoneStopsIsStoppedNotFinished) {
    ASSERT_TRUE(s_stubsMade) << "thrift --gen py failed";
    constexpr double kRadiusPercent = 20.0;
    constexpr double kBlendPercent = 1.0;  // % speed: the window opens well before the zone
    const Joints start = startPose();
    // Joint 6 through the zone's entry (its flag rises past kZoneLow plus
    // the tolerance) to a first target inside it; joint 5 turns in the next.
    const Joints first = withJoint(start, kJoint6, kZoneLow + 6.0 * v::mbl::deg2rad);
    Joints next = withJoint(first, 4, start[4] + 15.0 * v::mbl::deg2rad);
    next[kJoint6] = kZoneHigh - 2.0 * v::mbl::deg2rad;
    records_.clear();
    const rapidjson::Document out = rpc("rpc_blend", "'" + jointsJson(first) + "' '" + jointsJson(next) + "' " +
                                                         std::to_string(kRadiusPercent) + " " +
                                                         std::to_string(kBlendPercent));
    const Joints rest = e2e::commandAtRest(recorder(), kSettleLimit);
    keepRecords();
    ASSERT_TRUE(out.IsObject() && out.HasMember("first_end") && out.HasMember("next") && out.HasMember("version"))
        << "the blended moves did not answer";
    std::printf("first move blended into the next, stopped at the zone's entry: first move's state %d when the next "
                "was sent, its end %d, the next answered %d, error \"%s\"; joint 6 at rest %.2f deg of the first "
                "target's %.2f\n",
                out["first_before_next"].GetInt(), out["first_end"].GetInt(), out["next"].GetInt(),
                out["error"].GetString(), rest[kJoint6] * v::mbl::rad2deg, first[kJoint6] * v::mbl::rad2deg);
    ASSERT_EQ(out["first_before_next"].GetInt(), static_cast<int>(Task::Interrupt)) << "no blend window seen";
    EXPECT_EQ(out["next"].GetInt(), Task::Stopped) << "the next move was not stopped at the zone";
    EXPECT_EQ(out["first_end"].GetInt(), Task::Stopped) << "the move blended from was told it finished";
    EXPECT_EQ(countCode(records_, kZoneStopCode), 1u) << describe(records_);
    EXPECT_GT(out["version"].GetStringLength(), 0u) << "the service still answers";
    EXPECT_LT(rest[kJoint6], first[kJoint6] - 0.5 * v::mbl::deg2rad) << "the arm reached the first target";
    EXPECT_GT(rest[kJoint6], kZoneLow) << "the arm rests short of the zone";

    const rapidjson::Document back = rpc("rpc_movej", "'" + jointsJson(start) + "'");
    ASSERT_TRUE(back.IsObject() && back.HasMember("code")) << "the move back did not answer";
    EXPECT_EQ(back["code"].GetInt(), Task::Finished) << back["error"].GetString();
}

// A limit passed by its tolerance (joint speed, a tool point at a safety
// plane, joint position): the emulated board's Stop0 comes on exactly the
// first tick beyond limit plus tolerance, with the board's error record,
// after the limit itself raised its protective stop (on the way, or on an
// earlier move the operator then continued: a point held beyond its limit
// raises no second protective stop). The arm is reset, powered and enabled
// again afterwards, and jogged back inside where the board waits in
// recovery.
TEST_F(SafetyFunctionMotionTest, ALimitPassedByItsToleranceIsStop0OnThatTick) {
    struct Case {
        const char* label;
        std::size_t joint;  // the joint the case turns
        double approach;    // rad: the protective stop comes on a move from here (NaN: on the Stop0's move)
        double target;      // rad; joint 1's as an offset from the start pose
        double percent;
        int back;           // direction the joint is jogged back in to end the board's recovery (0: none)
        std::function<bool(const Tick&)> reached;  // the limit (protective stop)
        std::function<bool(const Tick&)> passed;   // limit plus tolerance (Stop0)
        const char* softText;
        const char* boardText;
    };
    const double onTheWay = std::nan("");
    const Case cases[] = {
        {"joint 1 speed", kJoint1, onTheWay, 8.0 * v::mbl::deg2rad, 100.0, 0,
         [](const Tick& t) { return std::fabs(t.velocity[kJoint1]) > kJoint1SpeedLimit; },
         [](const Tick& t) { return std::fabs(t.velocity[kJoint1]) > kJoint1SpeedLimit + kJointPosTolerance; },
         kJoint1SpeedText, "Velocity limit violation-Joint 1"},
        {"tool point 3 at safety plane 1", kJoint6, -20.0 * v::mbl::deg2rad, -70.0 * v::mbl::deg2rad, kCreepPercent, 1,
         [](const Tick& t) { return tool3X(t) < kPlaneX + kPlaneMargin; },
         [](const Tick& t) { return tool3X(t) < kPlaneX - kPlaneMargin; }, kTool3PlaneText,
         "Tcp safety zone limit violation-Tcp 3"},
        {"joint 6 position", kJoint6, kJoint6High - 10.0 * v::mbl::deg2rad, kJoint6High + 3.0 * kJointPosTolerance,
         kCreepPercent, -1, [](const Tick& t) { return t.position[kJoint6] > kJoint6High; },
         [](const Tick& t) { return t.position[kJoint6] > kJoint6High + kJointPosTolerance; }, kJoint6HighText,
         "Position limit violation-Joint 6"},
    };
    static_assert(kJoint1SpeedLimit + kJointPosTolerance < kPlannerSpeedFloor,
                  "the planner's speed must pass the joint 1 limit by its tolerance");

    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Joints start = startPose();
        ASSERT_TRUE(moveTo(start, kMovePercent)) << describe(records_);
        records_.clear();
        const std::size_t from = recorder().size();
        const Joints target = withJoint(start, c.joint, c.joint == kJoint1 ? start[kJoint1] + c.target : c.target);
        if (!std::isnan(c.approach)) {
            ASSERT_TRUE(moveTo(withJoint(start, c.joint, c.approach), kMovePercent));
            ASSERT_TRUE(stoppedOnTheWayTo(target, c.percent)) << describe(records_) << stopStates();
        }
        const TaskPtr move = movej(target, c.percent);
        ASSERT_EQ(RobotService::call(move, Task::WebUI, -1, -1), 0);
        // The Stop0 disables the drives (with no board on the bus the arm
        // keeps its power).
        ASSERT_TRUE(waitUntil([] { return GlobalValue::s_state_robot.load() != kRobotEnabled; }, kStateLimit))
            << "no Stop0; " << stopStates();
        waitEnd(move, kTaskLimit);
        settle();
        keepRecords();

        const std::vector<Tick> ticks = recorder().since(from);
        const std::size_t reached = firstTick(ticks, c.reached);
        const std::size_t passed = firstTick(ticks, c.passed);
        const std::size_t stopped = stop0Tick(ticks, reached);
        ASSERT_LT(passed, ticks.size()) << "the limit plus tolerance was never passed";
        EXPECT_LT(reached, passed);
        EXPECT_EQ(stopped, passed) << "Stop0 on tick " << stopped << ", limit plus tolerance passed on tick "
                                   << passed << " (limit reached on " << reached << ")";
        EXPECT_EQ(countRecords(records_, kSoftStopCode, c.softText), 1u) << describe(records_);
        EXPECT_EQ(countRecords(records_, kBoardErrorCode, c.boardText), 1u) << describe(records_);

        // The Stop0 is reset and the arm powered again; a position still
        // beyond its limit keeps the board in recovery until the way back.
        EXPECT_EQ(submitByName("powerOnByPDO"), Task::Finished) << stopStates();
        EXPECT_TRUE(waitUntil([] { return GlobalValue::s_state_safety.load() != kBoardStop0; }, kStateLimit))
            << stopStates();
        if (GlobalValue::s_state_robot.load() < kRobotPowered) submitByName("powerOn");
        ASSERT_TRUE(waitUntil([] { return GlobalValue::s_state_robot.load() == kRobotPowered; }, kStateLimit))
            << stopStates() << "\n" << describe(drainErrors());
        ASSERT_EQ(submitByName("enable"), Task::Finished) << stopStates();
        ASSERT_TRUE(waitUntil([] { return GlobalValue::s_state_robot.load() == kRobotEnabled; }, kStateLimit));
        // Beyond a limit the board stays in recovery, where only joint jogs
        // move the arm, until the monitor finds it inside again.
        for (int step = 0; step < kRecoverySteps && GlobalValue::s_state_safety.load() == kBoardRecovery; ++step) {
            ASSERT_NE(c.back, 0) << "recovery after " << c.label;
            EXPECT_EQ(e2e::submitAndWait(jogStep(c.joint, c.back), Task::WebUI, kTaskLimit), Task::Finished)
                << stopStates() << describe(drainErrors());
            settle();
        }
        ASSERT_TRUE(waitUntil([] { return GlobalValue::s_state_safety.load() == kBoardRun; }, kStateLimit))
            << stopStates();
    }
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
