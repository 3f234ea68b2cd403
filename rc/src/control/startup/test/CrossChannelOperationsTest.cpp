// The same operation from every channel, end to end: the whole controller on
// the simulated bus, in this process, and the real independent clients on
// loopback (test/peers/cross_channel_ops_client.py, run with /usr/bin/python3):
// python3-thrift with stubs generated at test time from the controller's own
// interface definition, python3-websocket, and a plain socket on the TCP
// command port, which runs the robot program that makes the script call.
//
// One table: an I/O write, a register write, a joint move, a program run and
// the global speed, and a refused out-of-range case of each (the joint move
// two: a target past the joint range, a speed past 100 %). For every row each channel gives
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
// RPC, on the page, in the port 2001 record and in a robot program.
//
// The clients speak in wall time; every assertion is on replies, states,
// positions and records, never on durations.
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "EndToEndSupport.h"
#include "PeerArguments.h"
#include "TempDir.h"
#include "common/JsonParse.h"
#include "control/base/GlobalValue.h"
#include "control/channels/rpc/RPCServer.h"
#include "control/model/JointRange.h"
#include "control/model/RobotModel.h"
#include "control/model/StatusSnapshot.h"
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

std::string json(const Joints& q) { return jointsJson(q); }
std::string lua(const Joints& q) { return jointsLua(q); }

// The peer's last line, as JSON (not an object when it printed none).
rapidjson::Document peer(const std::string& args) {
    const std::string out = runPeer("cross_channel_ops_client.py", args);
    const std::size_t end = out.find_last_not_of('\n');
    const std::size_t begin = end == std::string::npos ? std::string::npos : out.rfind('\n', end);
    const std::string last = out.substr(begin == std::string::npos ? 0 : begin + 1);
    rapidjson::Document doc;
    if (!v::common::parseJson(doc, last.data(), last.size()) || !doc.IsObject())
        ADD_FAILURE() << "the client printed:\n" << out;
    return doc;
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
void setWordInput(int number, std::uint16_t value) {
    relaxedStore(StatusSnapshot::s_data_block.wordRegisterInputs[static_cast<std::size_t>(number - 1)], value);
}

class CrossChannelOperationsTest : public ArmTest {
protected:
    CrossChannelOperationsTest() : ArmTest("brix-cross-channel-ops", kTaskLimit, kSettleLimit) {}

    static void SetUpTestSuite() {
        s_stubs = std::make_unique<brix::test::TempDir>("brix-cross-ops-stubs");
        std::filesystem::create_directories(s_stubs->file("gen-py"));
        const std::string gen = std::string(BRIX_THRIFT_COMPILER) + " -nowarn --gen py -out " +
                                s_stubs->file("gen-py") + " " BRIX_SOURCE_DIR
                                "/rc/src/control/channels/rpc/RPCRobot.thrift 2>&1";
        s_stubsMade = std::system(gen.c_str()) == 0;
    }
    static void TearDownTestSuite() { s_stubs.reset(); }

    int webPort() { return systemSettingInteger(run_.home().path(), "web", "port"); }
    int commandPort() { return systemSettingInteger(run_.home().path(), "remote_ports", "command"); }
    int feedbackPort() { return systemSettingInteger(run_.home().path(), "remote_ports", "feedback"); }
    static int rpcPort() { return std::atoi(std::getenv(RpcServer::kPortEnv)); }

    void writeProgram(const std::string& name, const std::string& body) {
        brix::test::writeText(run_.home().path() + "/project/project_1/program/" + name, body);
    }
    rapidjson::Document rpc(const std::string& operation) {
        return peer("rpc " + s_stubs->path() + " " + std::to_string(rpcPort()) + " '" + operation + "'");
    }
    rapidjson::Document web(const std::string& request) {
        return peer("web " + std::to_string(webPort()) + " '" + request + "'");
    }
    // A program of one line through the command port.
    rapidjson::Document script(const std::string& program, const std::string& line) {
        writeProgram(program, line + "\n");
        return peer("lua " + std::to_string(commandPort()) + " " + program);
    }
    // One command of the command port's own.
    rapidjson::Document command(const std::string& line) {
        return peer("cmd " + std::to_string(commandPort()) + " '" + line + "'");
    }
    static bool programStopped() {
        return waitUntil([] { return GlobalValue::s_state_program.load() == ProgramValues::kProgramStopped; },
                         kStateLimit);
    }

    // A status field read from every channel (below).
    void readsTheSameRegisterInput();

    static std::unique_ptr<brix::test::TempDir> s_stubs;
    static bool s_stubsMade;
};

std::unique_ptr<brix::test::TempDir> CrossChannelOperationsTest::s_stubs;
bool CrossChannelOperationsTest::s_stubsMade = false;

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

    const rapidjson::Document out = peer("read " + s_stubs->path() + " " + std::to_string(rpcPort()) + " " +
                                         std::to_string(webPort()) + " " + std::to_string(feedbackPort()) + " " +
                                         std::to_string(kRead));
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

TEST_F(CrossChannelOperationsTest, EveryChannelGivesTheSameEndStateAndRefusal) {
    ASSERT_TRUE(s_stubsMade) << "thrift --gen py failed";
    // Web moves need a page that is alive.
    const UiHeartbeat heartbeat;
    ASSERT_TRUE(bringUp(kStart)) << describe(drainErrors());
    const Joints start = commandAtRest();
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
    std::size_t from = 0;
    const Row moveRefused{
        "joint 3 beyond its range",
        [&] {
            backToStart();
            from = recorder_->size();
        },
        [&] {
            double worst = 0.0;
            for (const Sample& s : recorder_->slice(from, recorder_->size()))
                worst = std::max(worst, jointDistance(s.command, start));
            return worst < kUnmoved && programStopped();
        },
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
        [&] {
            backToStart();
            from = recorder_->size();
        },
        [&] {
            double worst = 0.0;
            for (const Sample& s : recorder_->slice(from, recorder_->size()))
                worst = std::max(worst, jointDistance(s.command, start));
            return worst < kUnmoved && programStopped();
        },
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
                   {"Lua", [&] { return peer("lua " + std::to_string(commandPort()) + " ops_run.lua"); },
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
         {"Lua", [&] { return peer("lua " + std::to_string(commandPort()) + " no_such.lua"); }, "run fail",
          kTaskRefused, {"Task refused", "No such program"}}}};
    runRow(runRefused);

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
    ASSERT_EQ(submitByName("changeSpeed", R"({"task":"changeSpeed","req":{"speed":)" + std::to_string(speedAtStart) +
                                              "}}"),
              Task::Finished);
    EXPECT_EQ(GlobalValue::s_state_robot.load(), kRobotEnabled) << "the refusals left the arm as it was";

    // The controller starts once per process: the read runs on this one.
    readsTheSameRegisterInput();
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
