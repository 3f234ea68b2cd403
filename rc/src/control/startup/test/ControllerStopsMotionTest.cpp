// Blocking moves over the RPC port that the controller itself ends on their
// way, by the stop reaction of an error record (raised here as any
// subsystem raises one, a drive's fault say), for the move kinds that end
// through a run of their own rather than the shared move step: the servo
// moves (joint, pose, linear, tool offset), the joint and Cartesian tracks
// through the tracking queue and a real-time joint stream (its end state
// read by its id); beside them moves of the shared move step: a joint
// move, a spiral and the replay of a recorded joint path. A move cut short
// is no success: each answers Stopped (3), the record is the last error,
// the arm rests short of where the same move then goes uninterrupted, and
// that move is answered Finished (4), as is the joint move back; the
// operator's stop of a servo move and of a track still answers 4. Once the
// servo moves, the tracks and the stream answered 4 to a caller whose move
// had been stopped half-way.
//
// The safety board's protective-stop input, raised on a servo move's way,
// brings it to rest short of its target and ends it: no record names that
// stop, so the move answers Stopped with a reason of its own that does not
// send the user to the error list, the arm rests short of where the same
// move then goes uninterrupted, and that move answers Finished. Once the
// protective stop ended a blocking servo move as Finished, as if it had
// reached its target.
//
// A force-controlled move (fc_move), which runs until a stop or its wait
// condition ends it, on a home whose bus carries the flange sensor: ended by
// such a record it answers Stopped with the record as the last error, where
// it answered Finished; ended by the operator's stop it still answers
// Finished. Force-control mode alone (no move, no program) is ended by
// such a record's stop, and paused by a record's pause, where it stayed on.
//
// A blocking servo move cut short by an error record's stop, whose stop
// ramp the next servo move takes the arm from, and one an error record's
// stop or the protective stop cut short that the operator then aborts,
// still answer Stopped with the first stop's reason, where they answered
// Finished; the operator's stop and abort of a servo move still answer
// Finished.
//
// The peer (test/peers/controller_stops_client.py) is an independent RPC
// client on loopback; it sends the move and reads back the last error.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <rapidjson/document.h>

#include "EndToEndSupport.h"
#include "ForceSensorHome.h"
#include "MachinePace.h"
#include "PeerArguments.h"
#include "SharedArmTest.h"
#include "TempDir.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/channels/rpc/RPCServer.h"
#include "control/task/RobotService.h"
#include "control/task/TaskControlTask.h"
#include "control/task/TaskDispatcher.h"
#include "control/task/force/ForceControlTasks.h"
#include "control/task/motion/MoveTaskRun.h"
#include "control/task/motion/ServoMoveTask.h"
#include "mbl/Constants.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using namespace e2e;

constexpr auto kTaskLimit = std::chrono::seconds(60);
constexpr auto kSettleLimit = std::chrono::seconds(3);
constexpr auto kPeerWallLimit = std::chrono::seconds(120);
constexpr double kUnderWay = 0.02;  // rad of joint travel before the record comes
constexpr double kShort = 0.01;     // rad: the stopped move rests at least this short
constexpr double kMovePercent = 30.0;
// The record raised on the move's way; its number counts up per row so that
// each is a record of its own.
constexpr std::uint32_t kCategory = 3;
constexpr std::uint32_t kFirstNumber = 91;
constexpr const char* kDetail = "a subsystem's fault that stops the arm on its way";

// Clear of singularities, every joint well inside its range.
const Joints kStart{10 * v::mbl::deg2rad, -80 * v::mbl::deg2rad, 70 * v::mbl::deg2rad,
                    -60 * v::mbl::deg2rad, -90 * v::mbl::deg2rad, 20 * v::mbl::deg2rad};

// One move kind: the peer's kind, its request at a creeping speed (under way
// for seconds of the controller's clock when the record comes) and the same
// move at its usual speed, sent uninterrupted from the same start.
struct Row {
    const char* name;
    const char* kind;
    std::string slow;
    std::string usual;
};

// What a move stopped on its way came to: the peer's report, the records
// raised meanwhile, whether the move was under way before it answered and
// whether it answered at all.
struct Stopped {
    rapidjson::Document out;
    std::vector<RCError> raised;
    bool underWay = false;
    bool answered = false;
};

// Runs the peer's `call` on a thread, waits until `underWay` holds, then
// calls `endIt` to end the move on its way.
template <class Call, class UnderWay, class EndIt>
Stopped endOnItsWay(Call call, UnderWay underWay, EndIt endIt, const std::function<int(const char*)>& submitByName) {
    Stopped s;
    std::atomic<bool> answered{false};
    std::thread peer([&] {
        s.out = call();
        answered = true;
    });
    // The peer starts at its own pace (a python process): the waits end
    // only once both clocks have passed their limits.
    const bool moving = waitUntilBoth([&] { return answered.load() || underWay(); }, kTaskLimit, kPeerWallLimit);
    s.underWay = moving && !answered.load();
    if (s.underWay) endIt();
    s.answered = waitUntilBoth([&] { return answered.load(); }, kTaskLimit, kPeerWallLimit);
    if (!s.answered) submitByName("stop");
    peer.join();
    s.raised = drainErrors();
    return s;
}

// The same, ended by an error record with a stop reaction (code
// `recordCode`, category in its high half), or by the operator's stop when
// `recordCode` is 0.
template <class Call, class UnderWay>
Stopped stopOnItsWay(Call call, UnderWay underWay, std::uint32_t recordCode,
                     const std::function<int(const char*)>& submitByName) {
    return endOnItsWay(
        call, underWay,
        [&] {
            if (recordCode != 0) {
                RCError(0, recordCode >> 16, recordCode & 0xffffu, "Stop record", kDetail, RCError::STOP, true, false,
                        "", 0, false);
            } else {
                submitByName("stop");
            }
        },
        submitByName);
}

// The servo move the dispatcher runs, or null.
std::shared_ptr<ServoMoveTask> runningServoMove() {
    const std::shared_ptr<TaskDispatcher> dispatcher = RobotService::getDispatcher();
    if (!dispatcher) return nullptr;
    for (const std::shared_ptr<Task>& t : dispatcher->getActiveListCopy()) {
        if (auto servo = std::dynamic_pointer_cast<ServoMoveTask>(t)) return servo;
    }
    return nullptr;
}

// Force-control mode as the dispatcher runs it, or null.
std::shared_ptr<Task> forceControlMode() {
    const std::shared_ptr<TaskDispatcher> dispatcher = RobotService::getDispatcher();
    if (!dispatcher) return nullptr;
    for (const std::shared_ptr<Task>& t : dispatcher->getActiveListCopy()) {
        if (std::dynamic_pointer_cast<EnableForceControlTask>(t)) return t;
    }
    return nullptr;
}

std::size_t countCode(const std::vector<RCError>& records, std::uint32_t code) {
    std::size_t n = 0;
    for (const RCError& e : records) n += e.code == code ? 1 : 0;
    return n;
}

std::string jointTarget(const char* speedKey, double speed) {
    const Joints target = plusDeg(kStart, {0, 0, 0, 0, 0, -15});
    return std::string("{\"joints\": ") + jointsJson(target) + ", \"" + speedKey + "\": " + std::to_string(speed) + "}";
}

std::string offsetTarget(double speed) {
    return "{\"offset\": [0.0, 0.0, 0.05], \"v\": " + std::to_string(speed) + "}";
}

std::string spiralTarget(double speed) {
    // Half a turn about a vertical axis 2 cm behind the tool point, the
    // radius growing to 3 cm and rising 1 cm: it ends 5 cm from the start.
    return "{\"centre\": [-0.02, 0.0, 0.0], \"target\": [-0.05, 0.0, 0.01], \"rev\": 0.5, \"len\": 0.01, "
           "\"r\": 0.03, \"v\": " +
           std::to_string(speed) + "}";
}

// The real-time joint stream: joint 6 by -15 degrees in 900 records (3.6 s),
// then 100 records holding there; ended once its queue has run dry, or not.
std::string streamTarget(bool endWhenDry) {
    return "{\"start\": " + jointsJson(kStart) + ", \"joint\": 5, \"travel\": " +
           std::to_string(-15.0 * v::mbl::deg2rad) + ", \"records\": 900, \"hold\": 100, \"end\": " +
           (endWhenDry ? "true" : "false") + "}";
}

constexpr const char* kReplayName = "controller_stops_path";

std::string replayTarget(double speedPercent) {
    return std::string("{\"name\": \"") + kReplayName + "\", \"speed\": " + std::to_string(speedPercent) + "}";
}

std::string trackTarget(double speed) {
    std::string points = "[";
    constexpr int kPoints = 5;
    for (int k = 0; k <= kPoints; ++k) {
        const double deg = -15.0 * k / kPoints;
        points += (k ? "," : "") + jointsJson(plusDeg(kStart, {0, 0, 0, 0, 0, deg}));
    }
    return "{\"points\": " + points + "], \"v\": " + std::to_string(speed) + "}";
}

class ControllerStopsMotionTest : public ArmTest {
protected:
    ControllerStopsMotionTest() : ArmTest("brix-controller-stops-motion", kTaskLimit, kSettleLimit) {}

    rapidjson::Document call(const std::string& stubs, const char* kind, const std::string& request) {
        const char* port = std::getenv(RpcServer::kPortEnv);
        // At wall pace: the test's thread waits on the peer's move and
        // raises the stop, which a clock running ahead would outrun.
        return peerReport(runPeerAtWallPace("controller_stops_client.py", std::string(kind) + " '" + stubs + "' " +
                                                                              (port ? port : "0") + " '" + request +
                                                                              "'"));
    }

    bool backToStart() {
        return submitAndWait(e2e::movej(kStart, kMovePercent)) == Task::Finished &&
               jointDistance(commandAtRest(), kStart) < 1e-3;
    }
};

TEST_F(ControllerStopsMotionTest, BlockingMovesAnErrorRecordsStopEndsOnTheirWayAnswerStopped) {
    const UiHeartbeat heartbeat;
    ASSERT_TRUE(bringUp(kStart)) << describe(drainErrors());
    const brix::test::TempDir stubs("brix-controller-stops-stubs");
    ASSERT_TRUE(makeRpcStubs(stubs.path())) << "thrift --gen py failed";
    ASSERT_NE(std::getenv(RpcServer::kPortEnv), nullptr);

    const Row rows[] = {
        {"joint move (the shared move step)", "movej", jointTarget("speed", 2.0), jointTarget("speed", kMovePercent)},
        {"joint servo move", "servoj", jointTarget("v", 0.05), jointTarget("v", 1.0)},
        {"servo move to a pose, in joints", "servoj_pose", offsetTarget(0.05), offsetTarget(1.0)},
        {"linear servo move", "servol", offsetTarget(0.01), offsetTarget(0.1)},
        {"servo move by a tool offset", "servo_tcp", offsetTarget(0.05), offsetTarget(1.0)},
        {"joint track through the tracking queue", "track_joint", trackTarget(0.05), trackTarget(1.0)},
        {"Cartesian track through the tracking queue", "track_cart", offsetTarget(0.01), offsetTarget(0.1)},
        {"real-time joint stream", "stream", streamTarget(false), streamTarget(true)},
        {"spiral", "spiral", spiralTarget(0.005), spiralTarget(0.1)},
        {"replay of a recorded joint path", "replay", replayTarget(2.0), replayTarget(50.0)},
    };
    {
        // The path the replay rows replay: a joint move from the start to
        // the joint target, recorded in joints.
        SCOPED_TRACE("the recording");
        ASSERT_TRUE(backToStart()) << describe(drainErrors()) << armStates();
        const std::string joint = jointTarget("speed", kMovePercent);
        const std::string record = std::string("{\"name\": \"") + kReplayName + "\", \"interval\": 0.05, " +
                                   joint.substr(1);
        const rapidjson::Document recorded = call(stubs.path(), "record", record);
        ASSERT_TRUE(recorded.IsObject() && recorded.HasMember("code"));
        ASSERT_EQ(recorded["code"].GetInt(), Task::Finished) << recorded["error"].GetString();
    }
    std::uint32_t number = kFirstNumber;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(backToStart()) << describe(drainErrors()) << armStates();
        drainErrors();
        const std::uint32_t code = (kCategory << 16) | number++;
        const Stopped stopped = stopOnItsWay(
            [&] { return call(stubs.path(), row.kind, row.slow); },
            [&] { return jointDistance(recorder_->last().command, kStart) > kUnderWay; }, code,
            [&](const char* name) { return submitByName(name); });
        const rapidjson::Document& out = stopped.out;
        const Joints stoppedAt = commandAtRest();
        const std::string records = describe(stopped.raised);
        ASSERT_TRUE(stopped.underWay) << "the move was not under way before it answered: " << records;
        ASSERT_TRUE(stopped.answered) << "the blocking move never answered: " << records << armStates();
        ASSERT_TRUE(out.IsObject() && out.HasMember("code") && out.HasMember("error") && out.HasMember("version"));
        EXPECT_TRUE(waitStopsEnded()) << armStates();

        ASSERT_TRUE(backToStart()) << describe(drainErrors()) << armStates();
        const rapidjson::Document whole = call(stubs.path(), row.kind, row.usual);
        const Joints arrivedAt = commandAtRest();
        ASSERT_TRUE(whole.IsObject() && whole.HasMember("code"));
        std::printf("%s stopped by an error record's reaction: answered %d, \"%s\"; travel %.4f rad of the "
                    "uninterrupted move's %.4f rad, which answered %d\n",
                    row.name, out["code"].GetInt(), out["error"].GetString(), jointDistance(stoppedAt, kStart),
                    jointDistance(arrivedAt, kStart), whole["code"].GetInt());
        EXPECT_EQ(out["code"].GetInt(), Task::Stopped) << "a move the record's stop ended was told it finished";
        EXPECT_NE(std::string(out["error"].GetString()).find(kDetail), std::string::npos) << out["error"].GetString();
        EXPECT_GT(out["version"].GetStringLength(), 0u) << "the service still answers";
        EXPECT_EQ(countCode(stopped.raised, code), 1u) << records;
        EXPECT_EQ(whole["code"].GetInt(), Task::Finished) << whole["error"].GetString();
        EXPECT_GT(jointDistance(stoppedAt, kStart), kUnderWay - 1e-3) << "the arm never moved";
        EXPECT_LT(jointDistance(stoppedAt, kStart), jointDistance(arrivedAt, kStart) - kShort)
            << "the stopped move reached the target";
    }

    // The operator's stop of the same kinds on their way answers Finished
    // as before: it gives no reason of the controller's own.
    constexpr double kJointTravel = 15.0 * v::mbl::deg2rad;  // of jointTarget and trackTarget
    const Row operatorStopped[] = {
        {"joint servo move, the operator's stop", "servoj", jointTarget("v", 0.05), ""},
        {"joint track, the operator's stop", "track_joint", trackTarget(0.05), ""},
    };
    for (const Row& row : operatorStopped) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(backToStart()) << describe(drainErrors()) << armStates();
        drainErrors();
        const Stopped stopped = stopOnItsWay(
            [&] { return call(stubs.path(), row.kind, row.slow); },
            [&] { return jointDistance(recorder_->last().command, kStart) > kUnderWay; }, 0,
            [&](const char* name) { return submitByName(name); });
        const Joints stoppedAt = commandAtRest();
        ASSERT_TRUE(stopped.underWay) << "the move was not under way before it answered";
        ASSERT_TRUE(stopped.answered) << "the blocking move never answered: " << armStates();
        ASSERT_TRUE(stopped.out.IsObject() && stopped.out.HasMember("code"));
        std::printf("%s: answered %d; travel %.4f rad of %.4f\n", row.name, stopped.out["code"].GetInt(),
                    jointDistance(stoppedAt, kStart), kJointTravel);
        EXPECT_EQ(stopped.out["code"].GetInt(), Task::Finished) << stopped.out["error"].GetString();
        EXPECT_LT(jointDistance(stoppedAt, kStart), kJointTravel - kShort) << "the stopped move reached the target";
        EXPECT_TRUE(waitStopsEnded()) << armStates();
    }
    EXPECT_TRUE(backToStart()) << "the joint move back after the last row: " << describe(drainErrors());
}

TEST_F(ControllerStopsMotionTest, BlockingServoMovesTheProtectiveStopEndsOnTheirWayAnswerStoppedWithItsReason) {
    const UiHeartbeat heartbeat;
    ASSERT_TRUE(bringUp(kStart)) << describe(drainErrors());
    v::busdevice::SimSafetyBoard* board = safetyBoard();
    ASSERT_NE(board, nullptr) << "no simulated safety board on the bus";
    const brix::test::TempDir stubs("brix-controller-protective-stop-stubs");
    ASSERT_TRUE(makeRpcStubs(stubs.path())) << "thrift --gen py failed";
    ASSERT_NE(std::getenv(RpcServer::kPortEnv), nullptr);

    const Row rows[] = {
        {"joint servo move", "servoj", jointTarget("v", 0.05), jointTarget("v", 1.0)},
        {"servo move to a pose, in joints", "servoj_pose", offsetTarget(0.05), offsetTarget(1.0)},
        {"linear servo move", "servol", offsetTarget(0.01), offsetTarget(0.1)},
        {"servo move by a tool offset", "servo_tcp", offsetTarget(0.05), offsetTarget(1.0)},
    };
    const std::string reason = MoveTaskRun::kServoStoppedByProtectiveStop;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(backToStart()) << describe(drainErrors()) << armStates();
        drainErrors();
        std::shared_ptr<ServoMoveTask> move;
        const Stopped stopped = endOnItsWay(
            [&] { return call(stubs.path(), row.kind, row.slow); },
            [&] {
                if (jointDistance(recorder_->last().command, kStart) <= kUnderWay) return false;
                move = runningServoMove();
                return move != nullptr;
            },
            [&] { board->setProtectiveStop(true); }, [&](const char* name) { return submitByName(name); });
        const Joints stoppedAt = commandAtRest();
        board->setProtectiveStop(false);
        const rapidjson::Document& out = stopped.out;
        const std::string records = describe(stopped.raised);
        ASSERT_TRUE(stopped.underWay) << "the move was not under way before it answered: " << records;
        ASSERT_TRUE(stopped.answered) << "the blocking move never answered: " << records << armStates();
        ASSERT_TRUE(out.IsObject() && out.HasMember("code") && out.HasMember("version"));
        EXPECT_TRUE(waitStopsEnded()) << armStates();

        ASSERT_TRUE(backToStart()) << describe(drainErrors()) << armStates();
        const rapidjson::Document whole = call(stubs.path(), row.kind, row.usual);
        const Joints arrivedAt = commandAtRest();
        ASSERT_TRUE(whole.IsObject() && whole.HasMember("code"));
        const char* why = move->getFixedErrorCode();
        std::printf("%s stopped by the protective-stop input: answered %d, \"%s\", %zu records; travel %.4f rad of "
                    "the uninterrupted move's %.4f rad, which answered %d\n",
                    row.name, out["code"].GetInt(), why ? why : "", stopped.raised.size(),
                    jointDistance(stoppedAt, kStart), jointDistance(arrivedAt, kStart), whole["code"].GetInt());
        EXPECT_EQ(out["code"].GetInt(), Task::Stopped) << "a move the protective stop ended was told it finished";
        EXPECT_EQ(move->getTaskState(), Task::Stopped);
        EXPECT_EQ(move->getErrorCode(), reason);
        EXPECT_TRUE(stopped.raised.empty()) << "the input raises no record the reason could send the user to: "
                                            << records;
        EXPECT_GT(out["version"].GetStringLength(), 0u) << "the service still answers";
        EXPECT_EQ(whole["code"].GetInt(), Task::Finished) << whole["error"].GetString();
        EXPECT_GT(jointDistance(stoppedAt, kStart), kUnderWay - 1e-3) << "the arm never moved";
        EXPECT_LT(jointDistance(stoppedAt, kStart), jointDistance(arrivedAt, kStart) - kShort)
            << "the stopped move reached the target";
    }
    EXPECT_TRUE(backToStart()) << "the joint move back after the last row: " << describe(drainErrors());
}

// A servo move the controller's own stop has cut short, and which on its
// stop ramp the next servo move takes over from (an error record's stop)
// or the operator aborts (an error record's stop, and the protective stop,
// under which no move is admitted), still never reached its target: it
// answers Stopped with the first stop's reason. The operator's stop, and
// the operator's abort alone, answer Finished as before.
TEST_F(ControllerStopsMotionTest, AServoMoveCutShortThenAbortedOrReplacedOnItsStopRampAnswersStopped) {
    const UiHeartbeat heartbeat;
    ASSERT_TRUE(bringUp(kStart)) << describe(drainErrors());
    v::busdevice::SimSafetyBoard* board = safetyBoard();
    ASSERT_NE(board, nullptr) << "no simulated safety board on the bus";
    const brix::test::TempDir stubs("brix-controller-stops-ramp-stubs");
    ASSERT_TRUE(makeRpcStubs(stubs.path())) << "thrift --gen py failed";
    ASSERT_NE(std::getenv(RpcServer::kPortEnv), nullptr);

    enum class Stop { kRecord, kProtective, kOperator, kNone };
    enum class Then { kAbort, kNextMove };
    struct Case {
        const char* name;
        Stop stop;
        Then then;
        int answer;
    };
    const Case cases[] = {
        {"an error record's stop, then the next servo move", Stop::kRecord, Then::kNextMove, Task::Stopped},
        {"an error record's stop, then the operator's abort", Stop::kRecord, Then::kAbort, Task::Stopped},
        {"the protective stop, then the operator's abort", Stop::kProtective, Then::kAbort, Task::Stopped},
        {"the operator's stop, then the next servo move", Stop::kOperator, Then::kNextMove, Task::Finished},
        {"the operator's abort alone", Stop::kNone, Then::kAbort, Task::Finished},
    };
    constexpr double kJointTravel = 15.0 * v::mbl::deg2rad;  // of jointTarget
    // While the move ramps down, the controller's clock runs slower than
    // the wall, so that the test's own request comes while it still runs.
    constexpr double kRampPace = 0.05;
    std::uint32_t number = kFirstNumber + 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(backToStart()) << describe(drainErrors()) << armStates();
        drainErrors();
        const std::uint32_t code = (kCategory << 16) | number++;
        std::shared_ptr<ServoMoveTask> move;
        std::shared_ptr<ServoMoveTask> next;
        bool rampReached = false;
        int followUp = -1;
        const Stopped stopped = endOnItsWay(
            [&] { return call(stubs.path(), "servoj", jointTarget("v", 0.05)); },
            [&] {
                if (jointDistance(recorder_->last().command, kStart) <= kUnderWay) return false;
                move = runningServoMove();
                return move != nullptr;
            },
            [&] {
                const MachinePace slow(kRampPace);
                switch (c.stop) {
                    case Stop::kRecord:
                        RCError(0, code >> 16, code & 0xffffu, "Stop record", kDetail, RCError::STOP, true, false, "",
                                0, false);
                        break;
                    case Stop::kProtective:
                        board->setProtectiveStop(true);
                        break;
                    case Stop::kOperator:
                        RobotService::call(std::make_shared<StopTask>(), Task::Rpc, -1, -1);
                        break;
                    case Stop::kNone:
                        break;
                }
                // On its ramp: the stop has reached it, the arm not yet at rest.
                rampReached = waitUntilBoth(
                    [&] {
                        const TaskStateCommand cmd = move->getTaskStateCommand();
                        return move->isEnded() || c.stop == Stop::kNone || cmd == TSC_Stop || cmd == TSC_Pause;
                    },
                    kTaskLimit, kPeerWallLimit) &&
                              !move->isEnded();
                if (!rampReached) return;
                if (c.then == Then::kAbort) {
                    auto abort = std::make_shared<SomeOneAbortTask>();
                    abort->filters.push_back(TaskFilter{0, wireOf(TaskFamily::kMotion), Task::NoSource});
                    followUp = RobotService::call(abort, Task::Rpc, -1, -1);
                } else {
                    // Holds where the arm is: it takes the arm over, nothing more.
                    next = std::make_shared<ServoMoveTask>();
                    next->type = ServoMoveTask::kServoJ;
                    const Joints here = recorder_->last().command;
                    for (std::size_t j = 0; j < here.size(); ++j) next->pos[j] = here[j];
                    next->vel = 0.05;
                    next->acc = 5.0;
                    followUp = RobotService::call(next, Task::Rpc, -1, -1);
                }
                waitUntilBoth([&] { return move->isEnded(); }, kTaskLimit, kPeerWallLimit);
            },
            [&](const char* name) { return submitByName(name); });
        const Joints stoppedAt = commandAtRest();
        board->setProtectiveStop(false);
        const rapidjson::Document& out = stopped.out;
        const std::string records = describe(stopped.raised);
        ASSERT_TRUE(stopped.underWay) << "the move was not under way before it answered: " << records;
        ASSERT_TRUE(rampReached) << "the move ended before the stop reached it";
        ASSERT_EQ(followUp, 0) << "the abort or the next move is admitted: " << records;
        ASSERT_TRUE(stopped.answered) << "the blocking move never answered: " << records << armStates();
        ASSERT_TRUE(out.IsObject() && out.HasMember("code") && out.HasMember("error") && out.HasMember("version"));
        if (next) {
            EXPECT_TRUE(waitEnd(next) >= 0) << "the next servo move holds the arm on";
        }
        EXPECT_TRUE(waitStopsEnded()) << armStates();
        std::printf("servo move, %s: answered %d, \"%s\", the move's reason \"%s\"; travel %.4f rad of %.4f\n", c.name,
                    out["code"].GetInt(), out["error"].GetString(), move->getErrorCode().c_str(),
                    jointDistance(stoppedAt, kStart), kJointTravel);
        EXPECT_EQ(out["code"].GetInt(), c.answer) << out["error"].GetString();
        EXPECT_EQ(move->getTaskState(), c.answer);
        EXPECT_GT(out["version"].GetStringLength(), 0u) << "the service still answers";
        EXPECT_GT(jointDistance(stoppedAt, kStart), kUnderWay - 1e-3) << "the arm never moved";
        EXPECT_LT(jointDistance(stoppedAt, kStart), kJointTravel - kShort) << "the stopped move reached the target";
        switch (c.stop) {
            case Stop::kRecord:
                EXPECT_NE(std::string(out["error"].GetString()).find(kDetail), std::string::npos)
                    << out["error"].GetString();
                EXPECT_EQ(countCode(stopped.raised, code), 1u) << records;
                break;
            case Stop::kProtective:
                EXPECT_EQ(move->getErrorCode(), MoveTaskRun::kServoStoppedByProtectiveStop);
                EXPECT_TRUE(stopped.raised.empty()) << records;
                break;
            case Stop::kOperator:
            case Stop::kNone:
                EXPECT_EQ(move->getErrorCode(), "") << "the operator's command gives no reason";
                break;
        }
    }
    EXPECT_TRUE(backToStart()) << "the joint move back after the last row: " << describe(drainErrors());
}

class ControllerStopsForceMotionTest : public SharedArmTest<ControllerStopsForceMotionTest> {
public:
    static constexpr const char* kHome = "brix-controller-stops-force-motion";
    static constexpr ControllerRun::PrepareHome kPrepareHome = &forceSensorHome;

protected:
    ControllerStopsForceMotionTest() : SharedArmTest(kTaskLimit, kSettleLimit) {}

    // The flange sensor of the bus, switched on and live.
    void enableEndSensor() {
        v::busdevice::SimDeviceBus* bus = simulatedBus();
        ASSERT_NE(bus, nullptr);
        ASSERT_NE(bus->forceSensor("endsensor"), nullptr) << "the simulated bus has the flange sensor";
        ASSERT_EQ(submitByName("enableEndSensor", R"({"task":"enableEndSensor","id":1,"req":{"enable":true,)"
                                                  R"("signal_source":0}})"),
                  Task::Finished);
        ASSERT_TRUE(
            waitUntil([] { return GlobalValue::s_data_robot.endForceSensorConnected; }, std::chrono::seconds(2)))
            << "the sensor reports itself live";
    }
};

TEST_F(ControllerStopsForceMotionTest, AForceControlledMoveAnErrorRecordsStopEndsAnswersStoppedAnOperatorsStopFinished) {
    const UiHeartbeat heartbeat;
    ASSERT_TRUE(bringUp(kStart)) << describe(drainErrors());
    ASSERT_NO_FATAL_FAILURE(enableEndSensor());
    const brix::test::TempDir stubs("brix-controller-stops-force-stubs");
    ASSERT_TRUE(makeRpcStubs(stubs.path())) << "thrift --gen py failed";
    const char* port = std::getenv(RpcServer::kPortEnv);
    ASSERT_NE(port, nullptr);
    auto forceMove = [&] {
        return peerReport(
            runPeerAtWallPace("controller_stops_client.py", "fc_move '" + stubs.path() + "' " + port + " '{}'"));
    };
    // The move runs once force control is on and its run holds the flag.
    auto moving = [] {
        return GlobalValue::s_data_robot.forceControlActive && GlobalValue::s_moving_with_force_control.load();
    };
    auto submit = [&](const char* name) { return submitByName(name); };

    struct Case {
        const char* name;
        std::uint32_t recordCode;  // 0: the operator's stop
        int answer;
    };
    const Case cases[] = {
        {"an error record's stop", (kCategory << 16) | 110, Task::Stopped},
        {"the operator's stop", 0, Task::Finished},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        drainErrors();
        const Stopped stopped = stopOnItsWay(forceMove, moving, c.recordCode, submit);
        const std::string records = describe(stopped.raised);
        ASSERT_TRUE(stopped.underWay) << "the move was not under way before it answered: " << records;
        ASSERT_TRUE(stopped.answered) << "the blocking move never answered: " << records << armStates();
        const rapidjson::Document& out = stopped.out;
        ASSERT_TRUE(out.IsObject() && out.HasMember("code") && out.HasMember("error") && out.HasMember("version"));
        std::printf("force-controlled move ended by %s: answered %d, \"%s\"\n", c.name, out["code"].GetInt(),
                    out["error"].GetString());
        EXPECT_EQ(out["code"].GetInt(), c.answer) << out["error"].GetString();
        EXPECT_GT(out["version"].GetStringLength(), 0u) << "the service still answers";
        if (c.recordCode != 0) {
            EXPECT_NE(std::string(out["error"].GetString()).find(kDetail), std::string::npos)
                << out["error"].GetString();
            EXPECT_EQ(countCode(stopped.raised, c.recordCode), 1u) << records;
        }
        EXPECT_TRUE(waitUntil([] { return !GlobalValue::s_data_robot.forceControlActive; }, std::chrono::seconds(5)))
            << "force control stays on";
        EXPECT_TRUE(waitStopsEnded()) << armStates();
    }
    EXPECT_EQ(submitAndWait(e2e::movej(kStart, kMovePercent)), Task::Finished) << describe(drainErrors());
}

// Force-control mode switched on over RPC with no move (fc_start), which
// writes no program state: an error record's stop ends it as a stop does
// (4), with the record the last error, raised once, and the arm at rest
// where it stood. Once the record's stop was refused with no program
// running, and the mode stayed on.
TEST_F(ControllerStopsForceMotionTest, ForceControlModeAnErrorRecordsStopEndsIt) {
    const UiHeartbeat heartbeat;
    ASSERT_TRUE(bringUp(kStart)) << describe(drainErrors());
    ASSERT_NO_FATAL_FAILURE(enableEndSensor());
    const brix::test::TempDir stubs("brix-controller-stops-force-mode-stubs");
    ASSERT_TRUE(makeRpcStubs(stubs.path())) << "thrift --gen py failed";
    const char* port = std::getenv(RpcServer::kPortEnv);
    ASSERT_NE(port, nullptr);
    const Joints before = commandAtRest();
    drainErrors();
    const std::uint32_t code = (kCategory << 16) | 111;
    // The peer gives the mode this long of its own clock before it ends it.
    const Stopped stopped = stopOnItsWay(
        [&] {
            return peerReport(runPeerAtWallPace("controller_stops_client.py",
                                                "fc_mode '" + stubs.path() + "' " + port + " '{\"wait\": 30}'"));
        },
        [] { return GlobalValue::s_data_robot.forceControlActive; }, code,
        [&](const char* name) { return submitByName(name); });
    const std::string records = describe(stopped.raised);
    ASSERT_TRUE(stopped.underWay) << "force control never came on: " << records;
    ASSERT_TRUE(stopped.answered) << records << armStates();
    const rapidjson::Document& out = stopped.out;
    ASSERT_TRUE(out.IsObject() && out.HasMember("code") && out.HasMember("error") && out.HasMember("version"));
    std::printf("force-control mode, an error record's stop: answered %d, \"%s\"\n", out["code"].GetInt(),
                out["error"].GetString());
    EXPECT_EQ(out["code"].GetInt(), Task::Finished) << "the mode stayed on after the record";
    EXPECT_NE(std::string(out["error"].GetString()).find(kDetail), std::string::npos) << out["error"].GetString();
    EXPECT_GT(out["version"].GetStringLength(), 0u) << "the service still answers";
    EXPECT_EQ(countCode(stopped.raised, code), 1u) << records;
    EXPECT_FALSE(GlobalValue::s_data_robot.forceControlActive);
    EXPECT_LT(jointDistance(commandAtRest(), before), 1e-6) << "the arm rests where it stood";
    EXPECT_EQ(GlobalValue::s_state_program.load(), 0) << armStates();
}

// Force-control mode switched on over RPC with no move: an error record's
// pause pauses it as a pause of the mode does (it holds, paused, until it
// is stopped), with the record raised once, the program state left 0 (no
// program to resume) and the arm at rest where it stood; the RPC's fc_stop
// then ends it (4). Once the record's pause was refused with no program
// running, and the mode ran on.
TEST_F(ControllerStopsForceMotionTest, ForceControlModeAnErrorRecordsPausePausesIt) {
    const UiHeartbeat heartbeat;
    ASSERT_TRUE(bringUp(kStart)) << describe(drainErrors());
    ASSERT_NO_FATAL_FAILURE(enableEndSensor());
    const brix::test::TempDir stubs("brix-controller-stops-force-pause-stubs");
    ASSERT_TRUE(makeRpcStubs(stubs.path())) << "thrift --gen py failed";
    const char* port = std::getenv(RpcServer::kPortEnv);
    ASSERT_NE(port, nullptr);
    const Joints before = commandAtRest();
    drainErrors();
    const std::uint32_t code = (kCategory << 16) | 112;
    bool paused = false;
    int programWhilePaused = -1;
    int fcStop = -1;
    // The peer gives the mode this long of its own clock before it ends it.
    const Stopped ended = endOnItsWay(
        [&] {
            return peerReport(runPeerAtWallPace("controller_stops_client.py",
                                                "fc_mode '" + stubs.path() + "' " + port + " '{\"wait\": 30}'"));
        },
        [] { return GlobalValue::s_data_robot.forceControlActive; },
        [&] {
            RCError(0, code >> 16, code & 0xffffu, "Pause record", kDetail, RCError::PAUSE, true, false, "", 0,
                    false);
            paused = waitUntil(
                [] {
                    const std::shared_ptr<Task> mode = forceControlMode();
                    return mode != nullptr && mode->getTaskState() == Task::Paused;
                },
                kTaskLimit);
            programWhilePaused = GlobalValue::s_state_program.load();
            // As the RPC's fc_stop ends the mode, from any state.
            auto stop = std::make_shared<SomeOneStopTask>();
            stop->filters.push_back(TaskFilter{EnableForceControlTask::s_sub_type, EnableForceControlTask::s_main_type,
                                               Task::NoSource});
            fcStop = e2e::submitAndWait(stop, Task::Internal, kTaskLimit);
        },
        [&](const char* name) { return submitByName(name); });
    const std::string records = describe(ended.raised);
    ASSERT_TRUE(ended.underWay) << "force control never came on: " << records;
    ASSERT_TRUE(ended.answered) << records << armStates();
    std::printf("force-control mode, an error record's pause: paused %d, program state %d\n", paused ? 1 : 0,
                programWhilePaused);
    EXPECT_TRUE(paused) << "the mode ran on after the record: " << armStates();
    EXPECT_EQ(programWhilePaused, 0);
    EXPECT_EQ(fcStop, Task::Finished);
    const rapidjson::Document& out = ended.out;
    ASSERT_TRUE(out.IsObject() && out.HasMember("code") && out.HasMember("version"));
    EXPECT_EQ(out["code"].GetInt(), Task::Finished) << "the peer saw the mode end";
    EXPECT_GT(out["version"].GetStringLength(), 0u) << "the service still answers";
    EXPECT_EQ(countCode(ended.raised, code), 1u) << records;
    EXPECT_FALSE(GlobalValue::s_data_robot.forceControlActive);
    EXPECT_LT(jointDistance(commandAtRest(), before), 1e-6) << "the arm rests where it stood";
    EXPECT_EQ(GlobalValue::s_state_program.load(), 0) << armStates();
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
