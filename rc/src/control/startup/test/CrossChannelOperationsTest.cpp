// The same operation from every channel, end to end: the whole controller on
// the simulated bus, in this process, and the real independent clients on
// loopback (test/peers/cross_channel_ops_client.py, run with /usr/bin/python3
// once for the group, PeerSession.h):
// python3-thrift with stubs generated at test time from the controller's own
// interface definition, python3-websocket, and a plain socket on the TCP
// command port, which runs the robot program that makes the script call.
//
// One table: an I/O write, a register write, a joint move, a program run,
// the global speed, the laser seam-tracking settings and a laser sample,
// the spiral, the active tool and the single Modbus write to a pymodbus
// device (peers/modbus_server.py through ModbusServerPeer.h), and a
// refused out-of-range case of each (the joint move two: a target past the
// joint range, a speed past 100 %); a joint spline without a point, a
// move of four external-axis schemes and a websocket move whose target
// leaves out a joint or a value of the pose, refused; a program's posture
// speed factor (200 refused with its reason), a program's queue tracking of
// a conveyor out of use (stopped with the task's reason) and a websocket run
// of a program that ends in a script error (the reply says why); the weave
// record (the websocket's request names each field, in its own units). For
// every row each channel gives
// the same end state (read here from the status snapshot, the recorded
// set-points and the program state) and its refusal leaves a record that
// the channel's own error query reads back: RPC's get_last_error, the error
// list the page is sent, the command port's getlasterror. What each channel
// answers is its own wire form, and so is the record's title: RPC refuses
// its arguments before any task exists ("Task refused" naming the
// operation), a websocket request reaches the task's own check ("Task
// Parameter mismatch"), a script call raises the script error of its line
// ("Parameter mismatch"); a joint target past the arm's range is the same
// joint-limit record on every channel. A missing program is the one row
// whose refusal differs by design: RPC and the websocket hand the name to
// the program run task, which ends 6 with its "Compiler error" record ("No
// such file or directory"); the command port looks for the file itself and
// answers "run fail" with the "Task refused" reason. The global speed is set
// on the command port too, whose own text rule (a whole 1 to 100) refuses
// before any task with its "Task refused" reason.
//
// A status field read from every channel: a word register input holding a
// value past the signed 16-bit range reads the same unsigned value over
// RPC, on the page, in the port 2001 record and in a robot program; the
// payload in force reads the same over RPC and in a robot program; the
// global speed once set reads the same percentage there too.
//
// The clients speak in wall time beside a controller at wall pace (real-time
// factor 1, PeerPace) from the moment the arm stands at its start: the
// clients take most of the group's time, and at factor 0 the controller
// would simulate idle ticks flat out beside them, CPU that proves nothing.
// The start-up and the move to the start, which wait on no client, run at
// factor 0. Every assertion is on replies, states, positions and records,
// never on durations.
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "EndToEndSupport.h"
#include "ModbusServerPeer.h"
#include "PeerArguments.h"
#include "PeerSession.h"
#include "TempDir.h"
#include "control/base/GlobalValue.h"
#include "control/channels/modbus/master/MbMasterNode.h"
#include "control/channels/modbus/master/MbMasterNodesManage.h"
#include "control/channels/rpc/RPCServer.h"
#include "control/model/JointRange.h"
#include "control/model/RobotModel.h"
#include "control/model/StatusSnapshot.h"
#include "control/motion/MoveControlNew.h"
#include "control/task/seam/SeamTrackTasks.h"
#include "control/task/TaskRefusal.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using namespace e2e;

constexpr auto kTaskLimit = std::chrono::seconds(60);
constexpr auto kSettleLimit = std::chrono::seconds(3);
constexpr auto kStateLimit = std::chrono::seconds(10);
// The simulated drives hold the set-point to a few encoder counts.
constexpr double kReachTolerance = 1e-3;  // rad
// A refused move leaves the set-points exactly where they were.
constexpr double kUnmoved = 1e-9;  // rad
const Joints kStart{10 * v::mbl::deg2rad, -80 * v::mbl::deg2rad, 70 * v::mbl::deg2rad, -60 * v::mbl::deg2rad, -90 * v::mbl::deg2rad, 20 * v::mbl::deg2rad};
// Joint 3 turns +-170 deg (2.967 rad): 3.2 rad lies beyond it.
constexpr double kBeyondJoint3 = 3.2;  // rad

// The operands of the table: 1-based numbers as users give them.
constexpr int kOutput = 5;                 // standard digital output 5 (index 4)
constexpr int kWordRegister = 3;           // word register 3 (index 2), output side
constexpr int kWordValue = 70000;          // 70000 - 65536: the low 16 bits are 4464
constexpr std::uint16_t kWordStored = 4464;
// The records of a refusal: the channel's argument check before any task
// ("Task refused"), the task's own check at submission ("Task Parameter
// mismatch"), a robot program's script error ("Compiler error"), the arm's
// joint range.
constexpr std::uint32_t kTaskRefused = (TaskRefusal::kCategory << 16) | TaskRefusal::kNumber;
constexpr std::uint32_t kTaskParameterMismatch = (TaskRefusal::kCategory << 16) | 1u;
constexpr std::uint32_t kCompilerError = 192u << 16;
constexpr std::uint32_t kJointLimit = (JointRange::kCategory << 16) | JointRange::kNumber;
// A planned move's value outside its bound, as the move's own check raises it.
constexpr std::uint32_t kSingleMoveError = (3u << 16) | 2u;
constexpr int kRunRegister = 6;            // the program's witness, word register 6 (index 5)
constexpr std::uint16_t kRunWitness = 4321;
// The global speed a speed row starts from and the one it sets, percent.
constexpr double kSpeedBefore = 70.0;
constexpr int kSpeedSet = 40;
// The Modbus device's holding register the writes go to (zero-based 4: the
// server starts it at 100 + 4) and the device beside it that never answers
// (the server peer's second listener).
constexpr const char* kSilentModbusDevice = "127.0.0.4";
constexpr int kModbusRegisterStart = 104;
// The server answers in wall time, however fast the simulated clock runs.
constexpr auto kModbusLimit = std::chrono::seconds(120);

std::string json(const Joints& q) { return jointsJson(q); }
std::string lua(const Joints& q) { return jointsLua(q); }

// The clients, one process for the whole group (the suite's).
std::unique_ptr<PeerSession> g_peer;

// The client's report to one request, its command line's arguments (not an
// object, and a failure, when it gave none).
rapidjson::Document peer(const std::vector<std::string>& args) {
    if (!g_peer) {
        ADD_FAILURE() << "no client";
        return rapidjson::Document();
    }
    return g_peer->ask(args);
}

std::string text(const rapidjson::Value& v, const char* key) {
    return v.IsObject() && v.HasMember(key) && v[key].IsString() ? v[key].GetString() : std::string("(none)");
}
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// What one channel answered, in its own wire form, as one text: RPC's
// integer, the websocket reply's success (and its error text), the command
// port's reply word and whether the program finished.
std::string answer(const rapidjson::Value& out) {
    if (!out.IsObject()) return "(no report)";
    if (out.HasMember("reply")) {
        const rapidjson::Value& reply = out["reply"];
        if (!reply.IsObject() || !reply.HasMember("res") || !reply["res"].IsObject()) return "(no res)";
        const rapidjson::Value& res = reply["res"];
        const bool ok = res.HasMember("success") && res["success"].IsBool() && res["success"].GetBool();
        return ok ? "success" : "failed: " + text(res, "error");
    }
    if (out.HasMember("answer") && out["answer"].IsInt()) return std::to_string(out["answer"].GetInt());
    if (out.HasMember("answer") && out["answer"].IsString())
        return text(out, "answer") + (text(out, "finished") == "1" ? ", finished" : "");
    return "(no answer)";
}

std::array<std::uint8_t, 16> outputs() {
    std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
    std::array<std::uint8_t, 16> out{};
    std::copy_n(StatusSnapshot::s_data_block.digitalOutputs.begin(), out.size(), out.begin());
    return out;
}
std::array<std::uint16_t, DataBlock::kWordRegisters> wordOutputs() {
    std::array<std::uint16_t, DataBlock::kWordRegisters> out{};
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = relaxedLoad(StatusSnapshot::s_data_block.wordRegisterOutputs[i]);
    return out;
}
void setWordOutput(int number, std::uint16_t value) {
    relaxedStore(StatusSnapshot::s_data_block.wordRegisterOutputs[static_cast<std::size_t>(number - 1)], value);
}
// The robot model's global speed override, percent (-1 without a model).
double globalSpeed() {
    const RobotModel* model = GlobalValue::s_robot_model.load();
    return model ? relaxedLoad(model->globalSpeed) : -1.0;
}
// The tool the snapshot publishes as in force, to its float precision.
bool activeToolIs(const Pose& pose) {
    std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
    const FloatPose& offset = StatusSnapshot::s_data_block.toolOffset;
    for (std::size_t i = 0; i < pose.size(); ++i)
        if (std::fabs(static_cast<double>(offset[i]) - pose[i]) > 1e-6) return false;
    return true;
}
void setWordInput(int number, std::uint16_t value) {
    relaxedStore(StatusSnapshot::s_data_block.wordRegisterInputs[static_cast<std::size_t>(number - 1)], value);
}

class CrossChannelOperationsTest : public ArmTest {
protected:
    CrossChannelOperationsTest() : ArmTest("brix-cross-channel-ops", kTaskLimit, kSettleLimit) {}

    static void SetUpTestSuite() {
        // The Modbus devices the controller adds are reached on the
        // server's port.
        const int modbusPort = unusedLoopbackPort();
        setenv(MbMasterNode::kPortEnv, std::to_string(modbusPort).c_str(), 1);
        s_modbus = std::make_unique<ModbusServerPeer>(modbusPort, kSilentModbusDevice);
        s_modbusUp = s_modbus->start();
        s_stubs = std::make_unique<brix::test::TempDir>("brix-cross-ops-stubs");
        std::filesystem::create_directories(s_stubs->file("gen-py"));
        const std::string gen = std::string(BRIX_THRIFT_COMPILER) + " -nowarn --gen py -out " +
                                s_stubs->file("gen-py") + " " BRIX_SOURCE_DIR
                                "/rc/src/control/channels/rpc/RPCRobot.thrift 2>&1";
        s_stubsMade = std::system(gen.c_str()) == 0;
        g_peer = std::make_unique<PeerSession>("cross_channel_ops_client.py");
    }
    static void TearDownTestSuite() {
        g_peer.reset();
        s_stubs.reset();
        s_modbus.reset();
    }

    int webPort() { return systemSettingInteger(run_.home().path(), "web", "port"); }
    int commandPort() { return systemSettingInteger(run_.home().path(), "remote_ports", "command"); }
    int feedbackPort() { return systemSettingInteger(run_.home().path(), "remote_ports", "feedback"); }
    static int rpcPort() { return std::atoi(std::getenv(RpcServer::kPortEnv)); }

    void writeProgram(const std::string& name, const std::string& body) {
        brix::test::writeText(run_.home().path() + "/project/project_1/program/" + name, body);
    }
    rapidjson::Document rpc(const std::string& operation) {
        return peer({"rpc", s_stubs->path(), std::to_string(rpcPort()), operation});
    }
    rapidjson::Document web(const std::string& request) {
        return peer({"web", std::to_string(webPort()), request});
    }
    // A program of one line through the command port.
    rapidjson::Document script(const std::string& program, const std::string& line) {
        writeProgram(program, line + "\n");
        return peer({"lua", std::to_string(commandPort()), program});
    }
    // One command of the command port's own.
    rapidjson::Document command(const std::string& line) {
        return peer({"cmd", std::to_string(commandPort()), line});
    }
    static bool programStopped() {
        return waitUntil([] { return GlobalValue::s_state_program.load() == ProgramValues::kProgramStopped; },
                         kStateLimit);
    }
    // What a refused move leaves: no command since sample `from` away from
    // `start`, and the program stopped.
    bool unmovedSince(std::size_t from, const Joints& start) {
        double worst = 0.0;
        for (const Sample& s : recorder_->slice(from, recorder_->size()))
            worst = std::max(worst, jointDistance(s.command, start));
        return worst < kUnmoved && programStopped();
    }

    // A status field read from every channel (below).
    void readsTheSameRegisterInput();
    // The laser settings and a laser sample from RPC and a robot program.
    void laserSeamTracking();
    // The payload in force read by RPC and a program (below).
    void readsThePayloadInForce();
    // The single Modbus write to a real device (below).
    void modbusWrites();
    // The global speed read from every channel (below).
    void readsTheSameGlobalSpeed();
    // Moves the websocket refuses while it reads them (below).
    void movesRefusedWhileRead();
    // The weave record from every channel (below).
    void weaveRecord();

    static std::unique_ptr<brix::test::TempDir> s_stubs;
    static bool s_stubsMade;
    static std::unique_ptr<ModbusServerPeer> s_modbus;
    static bool s_modbusUp;
};

std::unique_ptr<brix::test::TempDir> CrossChannelOperationsTest::s_stubs;
bool CrossChannelOperationsTest::s_stubsMade = false;
std::unique_ptr<ModbusServerPeer> CrossChannelOperationsTest::s_modbus;
bool CrossChannelOperationsTest::s_modbusUp = false;

// One channel's form of a row: how it is sent, what the channel answers,
// and, for a refusal, the record the error list must hold and what the
// channel's own error query reads back.
struct ChannelCase {
    const char* channel;
    std::function<rapidjson::Document()> send;
    std::string answer;  // as answer() gives it; a prefix for a failed web reply
    std::uint32_t code;  // the refusal's record code; 0: accepted, no refusal record at all
    std::vector<std::string> record;  // parts of one record the query read back
};

struct Row {
    const char* operation;
    std::function<void()> reset;  // the state the row starts from
    std::function<bool()> done;   // the end state every channel must leave
    std::vector<ChannelCase> channels;
};

// The records a channel's error query read back (as the client printed
// them) of which one holds every part.
bool queried(const rapidjson::Value& out, const std::vector<std::string>& parts, std::string& seen) {
    if (!out.IsObject() || !out.HasMember("errors") || !out["errors"].IsArray()) return false;
    bool found = false;
    for (const auto& e : out["errors"].GetArray()) {
        const std::string line = e.IsString() ? e.GetString() : "";
        seen += line + "\n";
        found = found || std::all_of(parts.begin(), parts.end(), [&](const std::string& p) { return has(line, p); });
    }
    return found;
}

// Records of a refusal: a task refused, a script error, or the joint range.
bool refusalRecord(const RCError& e) {
    const std::uint32_t category = (e.code >> 16) & 0xFFu;
    return category == 192u || category == TaskRefusal::kCategory || (e.code & 0xFFFFFFu) == kJointLimit;
}

void runRow(const Row& row) {
    for (const ChannelCase& c : row.channels) {
        SCOPED_TRACE(std::string(row.operation) + " / " + c.channel);
        row.reset();
        (void)drainErrors();
        const rapidjson::Document out = c.send();
        const std::string got = answer(out);
        if (has(c.answer, "failed"))
            EXPECT_EQ(got.rfind(c.answer, 0), 0u) << got;
        else
            EXPECT_EQ(got, c.answer);
        EXPECT_TRUE(waitUntil(row.done, kStateLimit)) << "end state; the channel answered " << got;
        std::string seen;
        if (c.code == 0) {
            const std::vector<RCError> records = drainErrors();
            EXPECT_TRUE(std::none_of(records.begin(), records.end(), refusalRecord)) << describe(records);
        } else {
            auto holds = [&](const std::vector<RCError>& r) {
                return std::any_of(r.begin(), r.end(), [&](const RCError& e) { return (e.code & 0xFFFFFFu) == c.code; });
            };
            const std::vector<RCError> records = drainErrorsUntil(holds, kStateLimit);
            EXPECT_TRUE(holds(records)) << std::hex << c.code << " in:\n" << describe(records);
            EXPECT_TRUE(queried(out, c.record, seen)) << "the channel's error query read:\n" << seen;
        }
        std::printf("[ channel  ] %-28s %-10s %s | %s\n", row.operation, c.channel, got.c_str(), seen.c_str());
    }
}

// Word register input 3 holds 40000 (0x9C40: -25536 if read as signed) and
// its output twin another value, so a reader of the wrong bank or of the
// wrong sign differs. The program copies what it reads into word register
// output 7, which the test reads back.
void CrossChannelOperationsTest::readsTheSameRegisterInput() {
    constexpr int kRead = 3;
    constexpr std::uint16_t kValue = 40000;
    constexpr int kCopy = 7;
    ASSERT_GT(feedbackPort(), 0);
    setWordInput(kRead, kValue);
    setWordOutput(kRead, 1234);
    setWordOutput(kCopy, 0);

    const rapidjson::Document out = peer({"read", s_stubs->path(), std::to_string(rpcPort()), std::to_string(webPort()),
                                          std::to_string(feedbackPort()), std::to_string(kRead)});
    ASSERT_TRUE(out.IsObject());
    for (const char* channel : {"rpc", "web", "feedback"}) {
        SCOPED_TRACE(channel);
        ASSERT_TRUE(out.HasMember(channel) && out[channel].IsNumber());
        EXPECT_EQ(out[channel].GetDouble(), static_cast<double>(kValue));
    }
    const rapidjson::Document program =
        script("ops_read.lua", "write_reg(" + std::to_string(kCopy) + ", 2, read_reg(" + std::to_string(kRead) +
                                   ", 2, 0))");
    EXPECT_EQ(answer(program), "run start, finished");
    EXPECT_TRUE(waitUntil([&] { return wordOutputs()[kCopy - 1] == kValue; }, kStateLimit))
        << "the program copied " << wordOutputs()[kCopy - 1];
}

// The settings record the motion controller keeps (a new record when there
// is no controller or none was stored).
v::tpl::PathTrackParam storedTrackParams() {
    const MoveControlNew* control = GlobalValue::s_move_control.load();
    if (control == nullptr) return defaultSeamTrackParam();
    const auto stored = control->path_track_params.read();
    return stored ? *stored : defaultSeamTrackParam();
}

// The laser settings are stored in the motion controller for the next
// switch-on; a gain that is no number is refused on both channels and
// stores nothing. A laser sample waits in the ring while no tracked move
// runs; a list of five is refused on both. (No websocket request carries
// either: their tasks made by name hold a new record.)
void CrossChannelOperationsTest::laserSeamTracking() {
    constexpr int kPlane = 5;
    auto storeNewRecord = [] {
        MoveControlNew* control = GlobalValue::s_move_control.load();
        ASSERT_NE(control, nullptr);
        control->setPathTrackParams(defaultSeamTrackParam());
        ASSERT_EQ(storedTrackParams().sensorMode, 0);
    };
    auto stored = [] {
        const v::tpl::PathTrackParam p = storedTrackParams();
        return p.sensorMode == kPlane && !p.lateralOn && p.verticalOn && p.compKp[0] == 0.1 && p.compKp[1] == 0.2 &&
               p.sampleWindow == 20.0;
    };
    const Row settings{
        "laser settings",
        storeNewRecord,
        stored,
        {{"RPC",
          [&] {
              return rpc(R"({"op":"laser_params","plane":5,"freq":20,"lead":35,"active":[0,0.5],"kp":[0.1,0.2],)"
                         R"("kd":[0.3,0.4],"offset":[0.005,0.006],"offset_vel":[0.01,0.02],"filter":[0.7,0.8]})");
          },
          "4", 0, {}},
         {"Lua",
          [&] {
              return script("ops_laser.lua", "set_laser_track_params(5, 20, 0.035, {false, true}, {0.1, 0.2}, "
                                             "{0.3, 0.4}, {0.005, 0.006}, {0.01, 0.02}, {0.7, 0.8})");
          },
          "run start, finished", 0, {}}}};
    runRow(settings);
    const Row settingsRefused{
        "laser gain NaN refused",
        storeNewRecord,
        [] { return storedTrackParams().sensorMode == 0 && programStopped(); },
        {{"RPC",
          [&] {
              return rpc(R"({"op":"laser_params","plane":5,"freq":20,"lead":35,"active":[0,0.5],"kp":[NaN,0.2],)"
                         R"("kd":[0.3,0.4],"offset":[0.005,0.006],"offset_vel":[0.01,0.02],"filter":[0.7,0.8]})");
          },
          "8", kTaskRefused, {"Task refused", "set_laser_track_params"}},
         {"Lua",
          [&] {
              return script("ops_laser_bad.lua", "set_laser_track_params(5, 20, 0.035, {false, true}, {0/0, 0.2}, "
                                                 "{0.3, 0.4}, {0.005, 0.006}, {0.01, 0.02}, {0.7, 0.8})");
          },
          "run start, finished", kCompilerError, {"ops_laser_bad.lua:1", "Parameter mismatch"}}}};
    runRow(settingsRefused);

    auto oneSampleOf = [](double x) {
        return [x] {
            std::array<double, kLaserSampleValues + 1> record{};
            return GlobalValue::s_path_search_data.size() == 1 && GlobalValue::s_path_search_data.dequeue(record) &&
                   record[0] == x && record[1] == -0.5;
        };
    };
    const Row sample{
        "laser sample",
        drainLaserSamples,
        oneSampleOf(0.001),
        {{"RPC", [&] { return rpc(R"({"op":"laser_sample","values":[0.001,-0.5,0,0,0,0]})"); }, "4", 0, {}},
         {"Lua", [&] { return script("ops_sample.lua", "write_laser_search_pos({0.001, -0.5, 0, 0, 0, 0})"); },
          "run start, finished", 0, {}}}};
    runRow(sample);
    const Row sampleRefused{
        "laser sample of five refused",
        drainLaserSamples,
        [] { return GlobalValue::s_path_search_data.size() == 0 && programStopped(); },
        {{"RPC", [&] { return rpc(R"({"op":"laser_sample","values":[0.001,-0.5,0,0,0]})"); }, "8", kTaskRefused,
          {"Task refused", "write_laser_search_pos"}},
         {"Lua", [&] { return script("ops_sample_bad.lua", "write_laser_search_pos({0.001, -0.5, 0, 0, 0})"); },
          "run start, finished", kCompilerError, {"ops_sample_bad.lua:1", "Parameter mismatch"}}}};
    runRow(sampleRefused);
    storeNewRecord();
}

// The payload set_load_data puts in force, 2.5 kg with its centre 6.25 cm
// along z (both exact in the snapshot's floats), on top of a tool that
// carries 1 kg: RPC's get_tool_load without a name and a program's
// get_tool_load() both answer the payload in force, not the tool's own. The
// program writes the mass in grams and the centre in sixteenths of a
// millimetre into word registers 7 and 8.
void CrossChannelOperationsTest::readsThePayloadInForce() {
    constexpr double kMass = 2.5;         // kg
    constexpr double kCentreZ = 0.0625;   // m
    constexpr int kMassRegister = 7, kCentreRegister = 8;
    ASSERT_EQ(answer(rpc(R"({"op":"tool","name":"ops_tool","pose":[0,0,0.1,0,0,0],"payload":[1.0,0,0,0.01],)"
                         R"("inertia":[]})")),
              "4");
    ASSERT_EQ(answer(rpc(R"({"op":"load","value":[2.5,0,0,0.0625]})")), "4");
    ASSERT_TRUE(waitUntil(
        [] {
            std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
            return StatusSnapshot::s_data_block.activeLoad[0] == static_cast<float>(kMass);
        },
        kStateLimit));

    const rapidjson::Document out = peer({"frames", s_stubs->path(), std::to_string(rpcPort())});
    ASSERT_TRUE(out.IsObject() && out.HasMember("load") && out["load"].IsArray());
    const auto& load = out["load"].GetArray();
    ASSERT_EQ(load.Size(), 10u) << "mass, centre of mass and six inertia values";
    EXPECT_EQ(load[0].GetDouble(), kMass);
    EXPECT_EQ(load[1].GetDouble(), 0.0);
    EXPECT_EQ(load[2].GetDouble(), 0.0);
    EXPECT_EQ(load[3].GetDouble(), kCentreZ);

    setWordOutput(kMassRegister, 0);
    setWordOutput(kCentreRegister, 0);
    const rapidjson::Document program = script(
        "ops_load.lua", "local l = get_tool_load() write_reg(7, 2, math.floor(l[1] * 1000 + 0.5)) "
                        "write_reg(8, 2, math.floor(l[4] * 16000 + 0.5))");
    EXPECT_EQ(answer(program), "run start, finished");
    EXPECT_TRUE(waitUntil([&] { return wordOutputs()[kMassRegister - 1] == 2500; }, kStateLimit))
        << "the program read " << wordOutputs()[kMassRegister - 1] << " g";
    EXPECT_EQ(wordOutputs()[kCentreRegister - 1], 1000) << "sixteenths of a millimetre";
}

// The single Modbus write to holding register 4 of a pymodbus device, read
// back as the master polls it: RPC, the websocket's write request and a
// program write the same value; a signal no device has is refused by RPC and
// the program alike, and by the write task's own check at submission when
// the websocket's request is that task (its own row). A value past the
// signed 16-bit range is each channel's own by design: RPC writes its low 16
// bits (70000 - 65536 = 4464), a program refuses it.
void CrossChannelOperationsTest::modbusWrites() {
    ASSERT_TRUE(s_modbusUp) << "the pymodbus server did not start";
    ASSERT_EQ(submitByName("addModbusDevice", R"({"task":"addModbusDevice","req":{"ip":"127.0.0.1","name":"ops"}})"),
              Task::Finished);
    ASSERT_EQ(submitByName("addModbusSignal", R"({"task":"addModbusSignal","req":{"ip":"127.0.0.1","slaveNum":1,)"
                                              R"("signalType":3,"signalAddr":4,"name":"ops_reg"}})"),
              Task::Finished);
    auto polled = [] { return MbMasterNodesManage::instance()->modbus_get_signal_status("ops_reg"); };
    auto polledIs = [&](std::int32_t v) { return waitUntilWall([&] { return polled() == v; }, kModbusLimit); };
    ASSERT_TRUE(polledIs(kModbusRegisterStart)) << polled();
    auto cleared = [&] {
        ASSERT_EQ(submitByName("writeModbusValue", R"({"task":"writeModbusValue","req":{"name":"ops_reg","value":0}})"),
                  Task::Finished);
        ASSERT_TRUE(polledIs(0)) << polled();
    };
    const Row write{
        "Modbus register write",
        cleared,
        [&] { return polledIs(1234) && programStopped(); },
        {{"RPC", [&] { return rpc(R"({"op":"modbus_write","name":"ops_reg","value":1234})"); }, "4", 0, {}},
         {"websocket",
          [&] { return web(R"({"task":"writeModbusValue","id":23,"req":{"name":"ops_reg","value":1234}})"); },
          "success", 0, {}},
         {"Lua", [&] { return script("ops_mb.lua", R"(modbus_write("ops_reg", 1234))"); }, "run start, finished", 0,
          {}}}};
    runRow(write);
    const Row nobody{
        "Modbus write to a signal no device has",
        cleared,
        [&] { return polled() == 0 && programStopped(); },
        {{"RPC", [&] { return rpc(R"({"op":"modbus_write","name":"ops_nobody","value":1})"); }, "8", kTaskRefused,
          {"Task refused", "modbus_write"}},
         {"Lua", [&] { return script("ops_mb_bad.lua", R"(modbus_write("ops_nobody", 1))"); }, "run start, finished",
          kCompilerError, {"ops_mb_bad.lua:1", "Parameter mismatch"}}}};
    runRow(nobody);
    const Row wideRpc{"Modbus write of 70000 over RPC",
                      cleared,
                      [&] { return polledIs(4464); },
                      {{"RPC", [&] { return rpc(R"({"op":"modbus_write","name":"ops_reg","value":70000})"); }, "4", 0,
                        {}}}};
    runRow(wideRpc);
    const Row wideLua{"Modbus write of 70000 in a program",
                      cleared,
                      [&] { return polled() == 0 && programStopped(); },
                      {{"Lua", [&] { return script("ops_mb_wide.lua", R"(modbus_write("ops_reg", 70000))"); },
                        "run start, finished", kCompilerError, {"ops_mb_wide.lua:1", "Parameter mismatch"}}}};
    runRow(wideLua);
    const Row nobodyWeb{
        "Modbus write to a signal no device has, websocket",
        cleared,
        [&] { return polled() == 0; },
        {{"websocket",
          [&] { return web(R"({"task":"writeModbusValue","id":24,"req":{"name":"ops_nobody","value":1}})"); },
          "failed", kTaskParameterMismatch, {"Task Parameter mismatch", "ops_nobody"}}}};
    runRow(nobodyWeb);
}

// A joint spline without a point and a move of four external-axis schemes
// are refused by the same operation on every channel that offers them, and
// nothing moves (RPC has no joint spline). The websocket reads both requests
// and refuses them while reading: its reply is the page's "Task parse
// error", and the record it adds says why, with the operation's reason (its
// joint spline request has no key for a point, so every one is refused).
void CrossChannelOperationsTest::movesRefusedWhileRead() {
    const Joints start = commandAtRest();
    std::size_t from = 0;
    auto mark = [&] { from = recorder_->size(); };
    auto unmoved = [&] { return unmovedSince(from, start); };
    const Row sjointRefused{"joint spline without a point",
                            mark,
                            unmoved,
                            {{"Lua", [&] { return script("ops_sjoint_bad.lua", "sjoint({})"); },
                              "run start, finished", kCompilerError, {"ops_sjoint_bad.lua:1", "Parameter mismatch"}}}};
    runRow(sjointRefused);
    const Row fourSchemes{
        "a move of four external-axis schemes",
        mark,
        unmoved,
        {{"RPC",
          [&] {
              return rpc(R"({"op":"move_eaxis","names":["a","b","c","d"],"targets":[[0,0,0],[0,0,0],[0,0,0],[0,0,0]],)"
                         R"("speeds":[0.1,0.1,0.1,0.1]})");
          },
          "8", kTaskRefused, {"Task refused", "move_eaxis"}},
         {"Lua",
          [&] {
              return script("ops_eaxis_bad.lua", "move_eaxis({'a', 'b', 'c', 'd'}, {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, "
                                                 "{0, 0, 0}}, {0.1, 0.1, 0.1, 0.1}, true)");
          },
          "run start, finished", kCompilerError, {"ops_eaxis_bad.lua:1", "Parameter mismatch"}}}};
    runRow(fourSchemes);

    struct WebRefusal {
        const char* what;
        const char* request;
        const char* reason;  // a part of the record's detail
    } const webRefusals[] = {
        {"joint spline without a point, websocket", R"({"task":"moveSJoint","id":31,"req":{}})",
         "a joint spline needs at least one point"},
        {"a move of four external-axis schemes, websocket",
         R"({"task":"moveEAxis","id":32,"req":{"eaxis_scheme_name":["a","b","c","d"],)"
         R"("eaxis_pos":[[0],[0],[0],[0]],"eaxis_vel":[0.1,0.1,0.1,0.1]}})",
         "the external-axis schemes): Parameter mismatch"},
        {"a user frame named with a zero byte, websocket",
         R"({"task":"setCoordUser","id":33,"req":{"name":"wobj\u00001","xyz":[0,0,0],"rpy":[0,0,0]}})",
         "\"name\" holds a zero byte"},
        // A target that leaves out a joint of the arm or a value of the pose
        // names no place to move to (RPC answers 8, a program's move "Too
        // few parameters"): the six-joint arm's six joints, up to the
        // record's seven; a pose's six values.
        {"a joint move with an empty target, websocket",
         R"({"task":"movej","id":34,"block":true,"req":{"pos":[],"speed":30}})",
         "move request refused (argument 1): pos has 0 values, not 6 to 7"},
        {"a joint move to five joints, websocket",
         R"({"task":"movej","id":35,"block":true,"req":{"pos":[0.1,0.1,0.1,0.1,0.1],"speed":30}})",
         "move request refused (argument 1): pos has 5 values, not 6 to 7"},
        {"a joint move without a target, websocket", R"({"task":"movej2","id":36,"block":true,"req":{"speed":0.5}})",
         "move request refused (argument 1): pos has 0 values, not 6 to 7"},
        {"a joint move to four values of a pose, websocket",
         R"({"task":"movejPose","id":37,"block":true,"req":{"pos":[0.3,0.2,0.5,3.14],"speed":20}})",
         "move request refused (argument 1): pos has 4 values, not 6"},
    };
    for (const WebRefusal& c : webRefusals) {
        SCOPED_TRACE(c.what);
        mark();
        (void)drainErrors();
        const rapidjson::Document out = web(c.request);
        const std::string got = answer(out);
        EXPECT_EQ(got, "failed: Task parse error");
        std::string seen;
        EXPECT_TRUE(queried(out, {"Task parse error", c.reason}, seen)) << "the page's error list read:\n" << seen;
        EXPECT_TRUE(waitUntil(unmoved, kStateLimit)) << "the channel answered " << got;
        std::printf("[ channel  ] %-28s %-10s %s | %s\n", c.what, "websocket", got.c_str(), seen.c_str());
    }
}

// The weave record the motion controller holds, as every channel sets it: a
// sine weave (type 2) in plane 1 at 2.5 Hz, 2 mm wide, 10 and 20 degrees of
// elevation and azimuth, 1 mm of uplift, dwelling 100 and 200 ms. RPC and a
// program give the lengths in m and replace the whole record; the websocket
// gives them in mm and names every field it sets, over a record each row
// starts from at zero (the test's own request of the websocket's form).
void CrossChannelOperationsTest::weaveRecord() {
    const MoveControlNew* control = GlobalValue::s_move_control.load();
    ASSERT_NE(control, nullptr);
    auto zero = [&] {
        ASSERT_EQ(submitByName("setCombineMotionParameters",
                               R"({"task":"setCombineMotionParameters","req":{"type":0,"motion_plane":0,)"
                               R"("frequency":0,"amplitude":0,"elevation":0,"azimuth":0,"uplift_height":0,)"
                               R"("dwell_time":[0,0]}})"),
                  Task::Finished);
    };
    // Read once the channel answered: every channel's call blocks until the
    // task ran, so the slow cycle no longer writes the record.
    auto set = [&] {
        const v::tpl::WeldInputParams& p = control->weld_params;
        auto near = [](double got, double want) { return std::fabs(got - want) < 1e-12; };
        return p.weaveType == 2 && p.motionPlane == 1 && near(p.frequency, 2.5) && near(p.amplitude, 0.002) &&
               near(p.elevation, 10.0) && near(p.azimuth, 20.0) && near(p.upliftHeight, 0.001) &&
               near(p.dwell[0], 0.1) && near(p.dwell[1], 0.2) && programStopped();
    };
    const Row weave{
        "weave record",
        zero,
        set,
        {{"RPC",
          [&] {
              return rpc(R"({"op":"weave","type":2,"plane":1,"freq":2.5,"amp":0.002,"elevation":10.0,)"
                         R"("azimuth":20.0,"uplift":0.001,"dwell":[100,200]})");
          },
          "4", 0, {}},
         {"websocket",
          [&] {
              return web(R"({"task":"setCombineMotionParameters","id":41,"block":true,"req":{"type":2,)"
                         R"("motion_plane":1,"frequency":2.5,"amplitude":2,"elevation":10,"azimuth":20,)"
                         R"("uplift_height":1,"dwell_time":[100,200]}})");
          },
          "success", 0, {}},
         {"Lua",
          [&] { return script("ops_weave.lua", "combine_motion_config(2, 1, 2.5, 0.002, 10, 20, 0.001, {100, 200})"); },
          "run start, finished", 0, {}}}};
    runRow(weave);
    zero();
}

// The global speed set to 37 %, once the status publisher has published
// it: RPC's get_global_speed, the page's "update", the port 2001 record's
// signed byte at 660 and a program's get_global_speed, which it copies into
// word register output 7.
void CrossChannelOperationsTest::readsTheSameGlobalSpeed() {
    constexpr int kSpeed = 37;
    constexpr int kCopy = 7;
    const double speedAtStart = globalSpeed();
    ASSERT_EQ(submitByName("changeSpeed", R"({"task":"changeSpeed","req":{"speed":)" + std::to_string(kSpeed) + "}}"),
              Task::Finished);
    ASSERT_TRUE(waitUntil(
        [] {
            std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
            return StatusSnapshot::s_data_block.globalSpeed == kSpeed;
        },
        kStateLimit));
    setWordOutput(kCopy, 0);

    const rapidjson::Document out = peer({"speed", s_stubs->path(), std::to_string(rpcPort()), std::to_string(webPort()),
                                          std::to_string(feedbackPort())});
    ASSERT_TRUE(out.IsObject());
    for (const char* channel : {"rpc", "web", "feedback"}) {
        SCOPED_TRACE(channel);
        ASSERT_TRUE(out.HasMember(channel) && out[channel].IsNumber());
        EXPECT_EQ(out[channel].GetDouble(), static_cast<double>(kSpeed));
    }
    const rapidjson::Document program =
        script("ops_speed_read.lua", "write_reg(" + std::to_string(kCopy) + ", 2, get_global_speed())");
    EXPECT_EQ(answer(program), "run start, finished");
    EXPECT_TRUE(waitUntil([&] { return wordOutputs()[kCopy - 1] == kSpeed; }, kStateLimit))
        << "the program copied " << wordOutputs()[kCopy - 1];
    ASSERT_EQ(submitByName("changeSpeed", R"({"task":"changeSpeed","req":{"speed":)" + std::to_string(speedAtStart) +
                                              "}}"),
              Task::Finished);
}

TEST_F(CrossChannelOperationsTest, EveryChannelGivesTheSameEndStateAndRefusal) {
    ASSERT_TRUE(s_stubsMade) << "thrift --gen py failed";
    // Web moves need a page that is alive.
    const UiHeartbeat heartbeat;
    ASSERT_TRUE(bringUp(kStart)) << describe(drainErrors());
    const Joints start = commandAtRest();
    // From here on every step waits on a client (or a Modbus device added
    // below, which answers in wall time).
    const PeerPace pace;
    const Joints target = plusDeg(start, {5, -4, 6, -5, 4, 3});
    const Joints beyond = [&] {
        Joints q = start;
        q[2] = kBeyondJoint3;
        return q;
    }();
    writeProgram("ops_run.lua",
                 "write_reg(" + std::to_string(kRunRegister) + ", 2, " + std::to_string(kRunWitness) + ")\n");

    const std::string output = std::to_string(kOutput);
    auto outputOff = [&] {
        ASSERT_EQ(submitByName("setIO", R"({"task":"setIO","req":{"type":0,"num":)" + std::to_string(kOutput - 1) +
                                            R"(,"value":0}})"),
                  Task::Finished);
        ASSERT_TRUE(waitUntil([] { return outputs()[kOutput - 1] == 0; }, kStateLimit));
    };
    const auto outputsBefore = [&] {
        outputOff();
        return outputs();
    }();
    const std::vector<Row> rows = {
        {"digital output on",
         outputOff,
         [] { return outputs()[kOutput - 1] == 1; },
         {{"RPC", [&] { return rpc(R"({"op":"digital_out","num":)" + output + R"(,"value":true})"); }, "4", 0, {}},
          {"websocket",
           [&] {
               return web(R"({"task":"setIO","id":11,"req":{"type":0,"num":)" + std::to_string(kOutput - 1) +
                          R"(,"value":1}})");
           },
           "success", 0, {}},
          {"Lua", [&] { return script("ops_io.lua", "set_standard_digital_out(" + output + ", true)"); },
           "run start, finished", 0, {}}}},
        {"digital output 17 refused",
         outputOff,
         [&] { return outputs() == outputsBefore; },
         {{"RPC", [&] { return rpc(R"({"op":"digital_out","num":17,"value":true})"); }, "8", kTaskRefused,
           {"Task refused", "set_standard_digital_out"}},
          {"websocket", [&] { return web(R"({"task":"setIO","id":12,"req":{"type":0,"num":16,"value":1}})"); },
           "failed", kTaskParameterMismatch, {"Task Parameter mismatch", "num:16"}},
          {"Lua", [&] { return script("ops_io_bad.lua", "set_standard_digital_out(17, true)"); },
           "run start, finished", kCompilerError, {"ops_io_bad.lua:1", "Parameter mismatch"}}}},
        {"word register write",
         [] { setWordOutput(kWordRegister, 0); },
         [] { return wordOutputs()[kWordRegister - 1] == kWordStored; },
         {{"RPC",
           [&] {
               return rpc(R"({"op":"word_reg","num":)" + std::to_string(kWordRegister) +
                          R"(,"value":)" + std::to_string(kWordValue) + "}");
           },
           "4", 0, {}},
          {"websocket",
           [&] {
               return web(R"({"task":"setRegister","id":13,"req":{"type":1,"num":)" +
                          std::to_string(kWordRegister - 1) + R"(,"value":)" + std::to_string(kWordValue) + "}}");
           },
           "success", 0, {}},
          {"Lua",
           [&] {
               return script("ops_reg.lua", "write_reg(" + std::to_string(kWordRegister) + ", 2, " +
                                                std::to_string(kWordValue) + ")");
           },
           "run start, finished", 0, {}}}},
    };
    for (const Row& row : rows) runRow(row);

    // A refused register write changes no register.
    std::array<std::uint16_t, DataBlock::kWordRegisters> wordsBefore{};
    const Row registerRefused{
        "word register 33 refused",
        [&] { wordsBefore = wordOutputs(); },
        [&] { return wordOutputs() == wordsBefore; },
        {{"RPC", [&] { return rpc(R"({"op":"word_reg","num":33,"value":1})"); }, "8", kTaskRefused,
          {"Task refused", "write_word_reg"}},
         {"websocket", [&] { return web(R"({"task":"setRegister","id":14,"req":{"type":1,"num":32,"value":1}})"); },
          "failed", kTaskParameterMismatch, {"Task Parameter mismatch", "name:32"}},
         {"Lua", [&] { return script("ops_reg_bad.lua", "write_reg(33, 2, 1)"); }, "run start, finished",
          kCompilerError, {"ops_reg_bad.lua:1", "Parameter mismatch"}}}};
    runRow(registerRefused);

    // The joint move: every channel reaches the target from the start; a
    // target past joint 3's range moves nothing.
    auto backToStart = [&] {
        ASSERT_EQ(submitByName("movej", jointRequest(start, 30)), Task::Finished) << armStates();
        ASSERT_LT(jointDistance(commandAtRest(), start), kReachTolerance);
    };
    const Row move{"joint move",
                   backToStart,
                   [&] { return jointDistance(commandAtRest(), target) < kReachTolerance; },
                   {{"RPC", [&] { return rpc(R"({"op":"movej","joints":)" + json(target) + "}"); }, "4", 0, {}},
                    {"websocket",
                     [&] {
                         return web(R"({"task":"movej","id":15,"block":true,"req":{"pos":)" + json(target) +
                                    R"(,"speed":30}})");
                     },
                     "success", 0, {}},
                    {"Lua", [&] { return script("ops_move.lua", "movej(" + lua(target) + ", 30, 50)"); },
                     "run start, finished", 0, {}}}};
    runRow(move);
    // The rows of refused moves start at the start and must leave the arm there.
    std::size_t from = 0;
    auto fromTheStart = [&] {
        backToStart();
        from = recorder_->size();
    };
    auto unmoved = [&] { return unmovedSince(from, start); };
    const Row moveRefused{
        "joint 3 beyond its range",
        fromTheStart,
        unmoved,
        {{"RPC", [&] { return rpc(R"({"op":"movej","joints":)" + json(beyond) + "}"); }, "8", kJointLimit,
          {"Target joint position exceeds joint limit", "joint 3"}},
         {"websocket",
          [&] {
              return web(R"({"task":"movej","id":16,"block":true,"req":{"pos":)" + json(beyond) + R"(,"speed":30}})");
          },
          "failed", kJointLimit, {"Target joint position exceeds joint limit", "joint 3"}},
         {"Lua", [&] { return script("ops_move_bad.lua", "movej(" + lua(beyond) + ", 30, 50)"); },
          "run start, finished", kJointLimit, {"ops_move_bad.lua:1", "Task refused"}}}};
    runRow(moveRefused);
    // A joint move at 150 % is refused on every channel and moves nothing:
    // RPC and the program's script call refuse the speed before any task;
    // the websocket's request is read as given and meets the move's own
    // check at submission, whose record says which value it refused.
    const Row moveTooFast{
        "joint move at 150 percent",
        fromTheStart,
        unmoved,
        {{"RPC", [&] { return rpc(R"({"op":"movej","speed":150,"joints":)" + json(target) + "}"); }, "8",
          kTaskRefused, {"Task refused", "movej"}},
         {"websocket",
          [&] {
              return web(R"({"task":"movej","id":21,"block":true,"req":{"pos":)" + json(target) +
                         R"(,"speed":150}})");
          },
          "failed", kSingleMoveError, {"Single move error", "150 not in (0, 100]"}},
         {"Lua", [&] { return script("ops_move_fast.lua", "movej(" + lua(target) + ", 150, 50)"); },
          "run start, finished", kCompilerError, {"ops_move_fast.lua:1", "Parameter mismatch"}}}};
    runRow(moveTooFast);

    // The program run: the program writes its witness register; a program
    // that does not exist is refused for the same reason everywhere.
    const Row run{"program run",
                  [] { setWordOutput(kRunRegister, 0); },
                  [] { return wordOutputs()[kRunRegister - 1] == kRunWitness && programStopped(); },
                  {{"RPC", [&] { return rpc(R"({"op":"run","name":"ops_run.lua"})"); }, "4", 0, {}},
                   {"websocket",
                    [&] { return web(R"({"task":"runProg","id":17,"req":{"name":"program/ops_run.lua"}})"); },
                    "success", 0, {}},
                   {"Lua", [&] { return peer({"lua", std::to_string(commandPort()), "ops_run.lua"}); },
                    "run start, finished", 0, {}}}};
    runRow(run);
    const Row runRefused{
        "program that does not exist",
        [] { setWordOutput(kRunRegister, 0); },
        [] { return wordOutputs()[kRunRegister - 1] == 0 && programStopped(); },
        {{"RPC", [&] { return rpc(R"({"op":"run","name":"no_such.lua"})"); }, "6", kCompilerError,
          {"Compiler error", "/program/no_such.lua : No such file or directory"}},
         {"websocket", [&] { return web(R"({"task":"runProg","id":18,"req":{"name":"program/no_such.lua"}})"); },
          "failed: /program/no_such.lua : No such file or directory", kCompilerError,
          {"Compiler error", "/program/no_such.lua : No such file or directory"}},
         {"Lua", [&] { return peer({"lua", std::to_string(commandPort()), "no_such.lua"}); }, "run fail",
          kTaskRefused, {"Task refused", "No such program"}}}};
    runRow(runRefused);
    // A program that ends in a script error: the run task's reply says why,
    // as its record does.
    writeProgram("ops_script_error.lua", "local t = nil\nt.field = 2\n");
    const Row runScriptError{
        "program ending in a script error",
        [] {},
        [] { return programStopped(); },
        {{"websocket",
          [&] { return web(R"({"task":"runProg","id":22,"req":{"name":"program/ops_script_error.lua"}})"); },
          "failed: /program/ops_script_error.lua:2: attempt to index a nil value", kCompilerError,
          {"Compiler error", "ops_script_error.lua:2"}}}};
    runRow(runScriptError);

    // The global speed: every channel sets the override; 101 % is refused
    // and leaves it where it was.
    const double speedAtStart = globalSpeed();
    auto speedBefore = [&] {
        ASSERT_EQ(submitByName("changeSpeed", R"({"task":"changeSpeed","req":{"speed":70}})"), Task::Finished);
        ASSERT_TRUE(waitUntil([] { return globalSpeed() == kSpeedBefore; }, kStateLimit)) << globalSpeed();
    };
    const std::string speedSet = std::to_string(kSpeedSet);
    const Row speed{
        "global speed",
        speedBefore,
        [] { return globalSpeed() == kSpeedSet; },
        {{"RPC", [&] { return rpc(R"({"op":"speed","percent":)" + speedSet + "}"); }, "4", 0, {}},
         {"websocket",
          [&] { return web(R"({"task":"changeSpeed","id":19,"req":{"speed":)" + speedSet + "}}"); }, "success", 0,
          {}},
         {"Lua", [&] { return script("ops_speed.lua", "set_global_speed(" + speedSet + ")"); },
          "run start, finished", 0, {}},
         {"command port", [&] { return command("speed(" + speedSet + ")"); }, "set success", 0, {}}}};
    runRow(speed);
    const Row speedRefused{
        "global speed 101 refused",
        speedBefore,
        [] { return globalSpeed() == kSpeedBefore && programStopped(); },
        {{"RPC", [&] { return rpc(R"({"op":"speed","percent":101})"); }, "8", kTaskRefused, {"Task refused", "speed"}},
         {"websocket", [&] { return web(R"({"task":"changeSpeed","id":20,"req":{"speed":101}})"); }, "failed",
          kTaskParameterMismatch, {"Task Parameter mismatch", "speed:101"}},
         {"Lua", [&] { return script("ops_speed_bad.lua", "set_global_speed(101)"); }, "run start, finished",
          kCompilerError, {"ops_speed_bad.lua:1", "Parameter mismatch"}},
         {"command port", [&] { return command("speed(101)"); }, "set fail", kTaskRefused,
          {"Task refused", "speed takes one whole percentage from 1 to 100"}}}};
    runRow(speedRefused);
    // The second posture speed factor (programs only): 5 is taken and the
    // program goes on to its witness; 200 ends the factor's task in error,
    // which stops the program before its next line, with the reason.
    const std::string witness = "\nwrite_reg(" + std::to_string(kRunRegister) + ", 2, " + std::to_string(kRunWitness) + ")";
    const Row posture{"posture speed factor",
                      [] { setWordOutput(kRunRegister, 0); },
                      [] { return wordOutputs()[kRunRegister - 1] == kRunWitness && programStopped(); },
                      {{"Lua", [&] { return script("ops_posture.lua", "set_posture_velo_factor(5)" + witness); },
                        "run start, finished", 0, {}}}};
    runRow(posture);
    const Row postureRefused{
        "posture speed factor 200 refused",
        [] { setWordOutput(kRunRegister, 0); },
        [] { return wordOutputs()[kRunRegister - 1] == 0 && programStopped(); },
        {{"Lua", [&] { return script("ops_posture_bad.lua", "set_posture_velo_factor(200)" + witness); },
          "run start, finished", kTaskRefused, {"Task refused", "factor outside 0.001 to 100"}}}};
    runRow(postureRefused);
    // A task a program waits for that ends in error with its own error text
    // only (queue tracking of a conveyor configured out of use): the program
    // stops before its next line, and the text becomes its record.
    const Row queueTrackRefused{
        "queue tracking of an inactive conveyor",
        [] { setWordOutput(kRunRegister, 0); },
        [] { return wordOutputs()[kRunRegister - 1] == 0 && programStopped(); },
        {{"Lua",
          [&] {
              return script("ops_queue_track.lua",
                            "q_conveyor_track({conv_index=0, conv_base={0,0,0,0,0,0}, track_time=1, mode=0})" +
                                witness);
          },
          "run start, finished", kTaskRefused, {"Task refused", "the conveyor is not configured active"}}}};
    runRow(queueTrackRefused);
    ASSERT_EQ(submitByName("changeSpeed", R"({"task":"changeSpeed","req":{"speed":)" + std::to_string(speedAtStart) +
                                              "}}"),
              Task::Finished);

    laserSeamTracking();
    // The spiral (RPC and scripts; the websocket offers none): 1.5 turns
    // about a vertical axis one start radius (2 cm) along -x of the flange,
    // widening to 3 cm and rising 1 cm. The flange ends on the end radius at
    // the angle 3 pi about the axis, 1 cm up (the spiral's geometry, worked
    // out here). A speed above 5 m/s moves nothing.
    backToStart();
    constexpr double kSpiralStartRadius = 0.02, kSpiralEndRadius = 0.03, kSpiralTurns = 1.5, kSpiralRise = 0.01;
    const Pose flangeAtStart = flangePose(commandAtRest());
    const Pose centre{flangeAtStart[0] - kSpiralStartRadius, flangeAtStart[1], flangeAtStart[2], 0, 0, 0};
    const double spiralAngle = 2 * v::mbl::PI * kSpiralTurns;
    const Pose spiralEnd{centre[0] + kSpiralEndRadius * std::cos(spiralAngle),
                         centre[1] + kSpiralEndRadius * std::sin(spiralAngle), centre[2] + kSpiralRise, 0, 0, 0};
    auto spiralRpc = [&](const char* v) {
        return rpc(R"({"op":"spiral","centre":)" + jointsJson(centre) + R"(,"target":)" + jointsJson(centre) +
                   R"(,"rev":1.5,"len":0.01,"radius":0.03,"mode":0,"v":)" + v + R"(,"a":1.0})");
    };
    auto spiralLua = [&](const std::string& program, const char* v) {
        return script(program, "move_spiral(" + jointsLua(centre) + ", " + jointsLua(centre) +
                                   ", 1.5, 0.01, 0.03, 0, " + v + ", 1.0)");
    };
    const Row spiral{"spiral",
                     backToStart,
                     [&] {
                         const Pose reached = flangePose(commandAtRest());
                         return distance3(reached, spiralEnd) < 1e-5 && programStopped();
                     },
                     {{"RPC", [&] { return spiralRpc("0.1"); }, "4", 0, {}},
                      {"Lua", [&] { return spiralLua("ops_spiral.lua", "0.1"); }, "run start, finished", 0, {}}}};
    runRow(spiral);
    const Row spiralRefused{
        "spiral at 6 m/s refused",
        fromTheStart,
        unmoved,
        {{"RPC", [&] { return spiralRpc("6.0"); }, "8", kTaskRefused, {"Task refused", "move_spiral"}},
         {"Lua", [&] { return spiralLua("ops_spiral_bad.lua", "6.0"); }, "run start, finished", kCompilerError,
          {"ops_spiral_bad.lua:1", "Parameter mismatch"}}}};
    runRow(spiralRefused);

    // The active tool: every channel makes the tool the one in force (the
    // snapshot's tool offset); a tool 11 m off the flange, past the model's
    // 10 m, is refused and leaves the tool as it was.
    const Pose toolPose{0.01, 0.02, 0.15, 0.0, 0.0, 1.5};
    auto noTool = [&] {
        ASSERT_EQ(submitByName("setCoordTcp", R"({"task":"setCoordTcp","req":{"name":"","xyz":[0,0,0],"rpy":[0,0,0],)"
                                              R"("mass":0,"centroid":[0,0,0]}})"),
                  Task::Finished);
        ASSERT_TRUE(waitUntil([] { return activeToolIs(Pose{}); }, kStateLimit));
    };
    auto toolRpc = [&](double x) {
        Pose p = toolPose;
        p[0] = x;
        return rpc(R"({"op":"tool","name":"ops_tool","pose":)" + jointsJson(p) +
                   R"(,"payload":[1.0,0,0,0.05],"inertia":[]})");
    };
    auto toolWeb = [&](int id, double x) {
        Pose p = toolPose;
        p[0] = x;
        const std::array<double, 3> xyz{p[0], p[1], p[2]}, rpy{p[3], p[4], p[5]};
        return web(R"({"task":"setCoordTcp","id":)" + std::to_string(id) + R"(,"req":{"name":"ops_tool","xyz":)" +
                   jointsJson(xyz) + R"(,"rpy":)" + jointsJson(rpy) + R"(,"mass":1.0,"centroid":[0,0,0.05]}})");
    };
    auto toolLua = [&](const std::string& program, double x) {
        Pose p = toolPose;
        p[0] = x;
        return script(program, "set_tool_data(\"ops_tool\", " + jointsLua(p) + ", {1.0, 0, 0, 0.05})");
    };
    const Row tool{"active tool",
                   noTool,
                   [&] { return activeToolIs(toolPose) && programStopped(); },
                   {{"RPC", [&] { return toolRpc(toolPose[0]); }, "4", 0, {}},
                    {"websocket", [&] { return toolWeb(21, toolPose[0]); }, "success", 0, {}},
                    {"Lua", [&] { return toolLua("ops_tool.lua", toolPose[0]); }, "run start, finished", 0, {}}}};
    runRow(tool);
    const Row toolRefused{
        "tool 11 m off the flange refused",
        noTool,
        [&] { return activeToolIs(Pose{}) && programStopped(); },
        {{"RPC", [&] { return toolRpc(11.0); }, "8", kTaskParameterMismatch,
          {"Task Parameter mismatch", "xyz[1] 11 is beyond +-10 m"}},
         {"websocket", [&] { return toolWeb(22, 11.0); }, "failed", kTaskParameterMismatch,
          {"Task Parameter mismatch", "xyz[1] 11 is beyond +-10 m"}},
         {"Lua", [&] { return toolLua("ops_tool_bad.lua", 11.0); }, "run start, finished", kCompilerError,
          {"ops_tool_bad.lua:1", "Parameter mismatch"}}}};
    runRow(toolRefused);
    noTool();

    modbusWrites();
    EXPECT_EQ(GlobalValue::s_state_robot.load(), kRobotEnabled) << "the refusals left the arm as it was";

    readsThePayloadInForce();

    // The controller starts once per process: the read runs on this one.
    readsTheSameRegisterInput();
    readsTheSameGlobalSpeed();

    movesRefusedWhileRead();
    EXPECT_EQ(GlobalValue::s_state_robot.load(), kRobotEnabled) << "the refused moves left the arm as it was";

    weaveRecord();
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
