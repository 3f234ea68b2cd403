// The Modbus TCP slave end to end on the simulated arm, in this process and
// in simulated time, against a real master: a pymodbus client on loopback
// (peers/modbus_client.py, run with /usr/bin/python3). The slave listens on
// the port BRIX_MODBUS_PORT names; the project takes function register
// inputs 1 and 2 as power on and enable, so that writing coils 1 and 2 brings
// the arm up.
//
// Expected values come from the register map's definition applied to the
// status snapshot's sources (reference - 1 is the wire address), the robot
// states the power tasks reach and the analog outputs' accepted ranges,
// never from the slave's own answers.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "EndToEndSupport.h"
#include "SuiteRunTest.h"
#include "control/base/GlobalValue.h"
#include "control/filesystem/Register.h"
#include "control/model/RobotModel.h"
#include "control/model/StatusSnapshot.h"
#include "control/task/RobotService.h"
#include "control/task/TaskBeanFactory.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using namespace e2e;

constexpr auto kReadyLimit = std::chrono::seconds(50);
constexpr auto kStateLimit = std::chrono::milliseconds(5000);

int g_port = 0;

void prepareProject(const std::string& home) {
    const std::string path = home + "/project/project_1/project_setting.json";
    std::string s = brix::test::readText(path);
    const std::string from = "\"register_input\": []";
    const std::size_t at = s.find(from);
    if (at == std::string::npos) {
        std::fprintf(stderr, "the home template's project settings have changed: no function registers\n");
        return;
    }
    s.replace(at, from.size(), "\"register_input\": [7,8,0,0,0,0,0,0,0,0,0,0,0,0,0,0]");
    brix::test::writeText(path, s);
}

// Runs the operations (a JSON list, see the client) and returns the parsed
// list of results; an empty document when the client failed.
rapidjson::Document master(const std::string& ops) {
    const std::string out = runPeer("modbus_client.py", std::to_string(g_port) + " '" + ops + "'");
    rapidjson::Document doc;
    doc.Parse(out.c_str());
    EXPECT_TRUE(doc.IsArray()) << out;
    return doc;
}

std::vector<int> intsOf(const rapidjson::Value& array) {
    std::vector<int> out;
    if (!array.IsArray()) return out;
    for (const auto& v : array.GetArray()) out.push_back(v.GetInt());
    return out;
}

// The answer's exception code, 0 for none.
int exceptionOf(const rapidjson::Value& result) {
    return result.IsObject() && result.HasMember("exception") ? result["exception"].GetInt() : 0;
}

// A signed register as the master's unsigned word.
int word(int v) { return v & 0xFFFF; }

// A scaled field as the master's word: truncated toward zero, held at the
// ends of a signed 16-bit register; NaN as 0.
int scaledWord(float product) {
    if (std::isnan(product)) return 0;
    const double held = std::fmax(-32768.0, std::fmin(32767.0, std::trunc(static_cast<double>(product))));
    return word(static_cast<int>(held));
}

class ModbusEndToEndTest : public SuiteRunTest<ModbusEndToEndTest> {
protected:
    static void SetUpTestSuite() {
        g_port = unusedLoopbackPort();
        setenv("BRIX_MODBUS_PORT", std::to_string(g_port).c_str(), 1);
        startRun("brix-modbus-e2e", prepareProject, kReadyLimit);
    }
    static void TearDownTestSuite() {
        stopRun();
    }
};

TEST_F(ModbusEndToEndTest, AMasterReadsTheRegisterMapFromTheSnapshot) {
    // Output registers as a program would write them.
    Register reg;
    reg.setWordRegisters(0, 1234);
    reg.setWordRegisters(1, 65535);
    reg.setWordRegisters(31, 7);
    reg.setBoolRegisters(0, true);
    reg.setBoolRegisters(63, true);
    reg.setFunRegisters(15, true);
    // The arm rests after start-up: its snapshot values stay put while the
    // master reads.
    ASSERT_TRUE(waitUntil([] { return GlobalValue::s_state_robot.load() == 4; }, kStateLimit));

    const rapidjson::Document r = master(R"([["holding",0,120],["coils",0,232]])");
    ASSERT_TRUE(r.IsArray() && r.Size() == 2);
    const std::vector<int> regs = intsOf(r[0]["registers"]);
    const std::vector<int> coils = intsOf(r[1]["bits"]);
    ASSERT_EQ(regs.size(), 120u);
    ASSERT_EQ(coils.size(), 232u);
    auto holding = [&](int reference) { return regs[static_cast<std::size_t>(reference - 1)]; };
    auto coil = [&](int reference) { return coils[static_cast<std::size_t>(reference - 1)]; };

    DataBlockPrefix s;
    {
        std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
        s = StatusSnapshot::s_data_block;
    }
    // The arm runs on the simulated bus: the mode reads 100 above.
    EXPECT_EQ(holding(1), s.operationMode + 100);
    EXPECT_EQ(holding(2), 4) << "Poweroff";
    EXPECT_EQ(holding(3), s.programState);
    EXPECT_EQ(holding(4), s.safetyState);
    for (int ref : {5, 6, 7, 119, 120}) EXPECT_EQ(holding(ref), 0) << ref;
    EXPECT_EQ(holding(41), 1234);
    EXPECT_EQ(holding(42), 65535);
    EXPECT_EQ(holding(72), 7);
    for (int j = 0; j < 7; ++j) {
        const int expected = scaledWord(s.joints[static_cast<std::size_t>(j)].position * 1000.0f);
        EXPECT_NEAR(holding(93 + j), expected, 1) << "joint " << j + 1;
    }
    for (int c = 0; c < 6; ++c) {
        const int expected = scaledWord(s.tcpPoseUser[static_cast<std::size_t>(c)] * 10000.0f);
        EXPECT_NEAR(holding(107 + c), expected, 1) << "TCP pose " << c;
    }
    EXPECT_EQ(coil(97), 1);
    EXPECT_EQ(coil(98), 0);
    EXPECT_EQ(coil(160), 1);
    EXPECT_EQ(coil(32), 1) << "function register output 16";
    for (int ref = 227; ref <= 232; ++ref) EXPECT_EQ(coil(ref), 0) << ref;
}

TEST_F(ModbusEndToEndTest, UnmappedReferencesAnswerIllegalDataAddress) {
    struct Case {
        const char* name;
        const char* op;
    };
    const Case cases[] = {
        {"holding 1-121", R"(["holding",0,121])"},
        {"holding 121", R"(["holding",120,1])"},
        {"coils 1-233", R"(["coils",0,233])"},
        {"coil 233", R"(["coils",232,1])"},
        {"discrete inputs", R"(["discrete",0,1])"},
        {"input registers", R"(["input",0,1])"},
        {"write holding 121", R"(["write_register",120,1])"},
        {"write coil 233", R"(["write_coil",232,1])"},
    };
    std::string ops = "[";
    for (const Case& c : cases) ops += std::string(ops.size() > 1 ? "," : "") + c.op;
    ops += "]";
    const rapidjson::Document r = master(ops);
    ASSERT_TRUE(r.IsArray());
    ASSERT_EQ(r.Size(), std::size(cases));
    for (rapidjson::SizeType k = 0; k < r.Size(); ++k) EXPECT_EQ(exceptionOf(r[k]), 2) << cases[k].name;
}

TEST_F(ModbusEndToEndTest, WritesReachTheSnapshotTheBoardAndTheSpeed) {
    RobotModel* model = GlobalValue::s_robot_model.load();
    ASSERT_NE(model, nullptr);
    const rapidjson::Document r = master(
        R"([["write_registers",8,[11,65535,300]],["write_coil",192,1],["write_register",90,30],)"
        R"(["write_register",90,101],["write_register",90,65535],["write_coils",32,[1,0,1]]])");
    ASSERT_TRUE(r.IsArray() && r.Size() == 6);
    // A speed above 100 % is not set: the master hears illegal data value
    // (03), not served, and the later writes are still carried out.
    const int expected[] = {0, 0, 0, 3, 3, 0};
    for (rapidjson::SizeType k = 0; k < r.Size(); ++k) EXPECT_EQ(exceptionOf(r[k]), expected[k]) << k;
    Register reg;
    EXPECT_EQ(reg.getWordRegisters(0), 11);
    EXPECT_EQ(reg.getWordRegisters(1), 65535);
    EXPECT_EQ(reg.getWordRegisters(2), 300);
    EXPECT_TRUE(reg.getBoolRegisters(0));
    EXPECT_FALSE(reg.getBoolRegisters(1));
    EXPECT_TRUE(reg.getBoolRegisters(2));
    EXPECT_EQ(model->globalSpeed, 30.0) << "101 and 65535 are above 100 and refused";
    // General output 1 (coil 193): the task ended before the answer; the
    // board and then the snapshot follow.
    v::busdevice::SimDeviceBus* bus = simulatedBus();
    ASSERT_NE(bus, nullptr);
    ASSERT_NE(bus->ioBoard(), nullptr);
    EXPECT_TRUE(waitUntil([&] { return (bus->ioBoard()->digitalOutputs() & 1u) != 0; }, kStateLimit));
    EXPECT_TRUE(waitUntil(
        [] {
            std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
            return StatusSnapshot::s_data_block.digitalOutputs[0] != 0;
        },
        kStateLimit));
    const rapidjson::Document back = master(R"([["coils",192,1],["holding",8,3]])");
    ASSERT_TRUE(back.IsArray() && back.Size() == 2);
    EXPECT_EQ(intsOf(back[0]["bits"]), std::vector<int>{1});
    EXPECT_EQ(intsOf(back[1]["registers"]), (std::vector<int>{11, 65535, 300}));
}

TEST_F(ModbusEndToEndTest, AWriteWhoseTaskFailsAnswersAnException) {
    // Analog current outputs take 4 to 20 mA and voltage outputs 0 to 10 V:
    // 1.00 mA and 20.000 V are refused by the tasks' own checks.
    const rapidjson::Document r = master(
        R"([["write_register",80,100],["write_register",84,20000],["write_register",80,1000],["write_register",84,5000]])");
    ASSERT_TRUE(r.IsArray() && r.Size() == 4);
    EXPECT_EQ(exceptionOf(r[0]), 3) << "1 mA";
    EXPECT_EQ(exceptionOf(r[1]), 3) << "20 V";
    EXPECT_EQ(exceptionOf(r[2]), 0) << "10 mA";
    EXPECT_EQ(exceptionOf(r[3]), 0) << "5 V";
}

TEST_F(ModbusEndToEndTest, EightMastersAreServedAtOnceAndASilentOneBlocksNobody) {
    // Seven busy masters beside a silent connection that sent half a
    // request, then eight busy ones.
    const rapidjson::Document r = master(R"([["crowd",7,20,1],["crowd",8,20,0]])");
    ASSERT_TRUE(r.IsArray() && r.Size() == 2);
    EXPECT_EQ(intsOf(r[0]["served"]), std::vector<int>(7, 20));
    EXPECT_TRUE(r[0]["silent_open"].GetBool());
    EXPECT_EQ(intsOf(r[1]["served"]), std::vector<int>(8, 20));
}

// A master that sends many writes of the digital outputs back to back (each
// waits for its sixteen output tasks) takes its turn with the others: a
// read from a second master, sent once the first write is answered, is
// answered after a few of the writes, not after all that one read brought.
TEST_F(ModbusEndToEndTest, AMasterSendingWritesBackToBackTakesItsTurnWithTheOthers) {
    // 40 writes of 15 bytes: the first read of the slave (260 bytes) takes 17.
    const rapidjson::Document r = master(R"([["flood",40],["holding",0,1]])");
    ASSERT_TRUE(r.IsArray() && r.Size() == 2);
    EXPECT_TRUE(r[0]["read"].GetBool());
    EXPECT_LT(r[0]["flood_answered"].GetInt(), 10) << "writes answered before the other master's read";
    EXPECT_TRUE(r[1].HasMember("registers")) << "the slave still serves";
}

// The user frame as the user interface sets it, waited for.
int setUserFrame(const char* xyz) {
    std::shared_ptr<Task> task = TaskBeanFactory::createTaskByName("setCoordUser");
    if (!task) return -1;
    task->fromString(std::string(R"({"task":"setCoordUser","id":1,"req":{"name":"far","xyz":)") + xyz +
                     R"(,"rpy":[0,0,0]}})");
    task->block = Task::Block;
    return RobotService::call(task, Task::WebUI, -1, -1);
}

float snapshotTcpUser(std::size_t k) {
    std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
    return StatusSnapshot::s_data_block.tcpPoseUser[k];
}

TEST_F(ModbusEndToEndTest, ATcpFarInItsUserFrameReadsAsTheRegistersEnd) {
    // A user frame 5 m behind the base puts the resting TCP more than
    // 3.2767 m ahead in it: 0.1 mm units beyond 16 bits.
    ASSERT_EQ(setUserFrame("[-5,0,0]"), Task::Finished);
    EXPECT_TRUE(waitUntil([] { return snapshotTcpUser(0) >= 3.2768f; }, kStateLimit)) << snapshotTcpUser(0);
    const rapidjson::Document r = master(R"([["holding",106,2]])");
    const float y = snapshotTcpUser(1);
    ASSERT_EQ(setUserFrame("[0,0,0]"), Task::Finished);
    ASSERT_TRUE(r.IsArray() && r.Size() == 1);
    const std::vector<int> regs = intsOf(r[0]["registers"]);
    ASSERT_EQ(regs.size(), 2u);
    EXPECT_EQ(regs[0], 32767) << "TCP x held, not wrapped";
    EXPECT_NEAR(regs[1], scaledWord(y * 10000.0f), 1) << "TCP y as it is";
}

// Last: it powers the arm on.
TEST_F(ModbusEndToEndTest, CoilsOfTheFunctionRegistersPowerOnAndEnableTheArm) {
    ASSERT_EQ(GlobalValue::s_state_robot.load(), 4) << armStates();
    const rapidjson::Document on = master(R"([["write_coil",0,1]])");
    ASSERT_TRUE(on.IsArray() && on.Size() == 1);
    EXPECT_EQ(exceptionOf(on[0]), 0);
    EXPECT_TRUE(waitUntil([] { return GlobalValue::s_state_robot.load() == kRobotPowered; }, kStateLimit))
        << armStates();
    const rapidjson::Document enable = master(R"([["write_coil",1,1]])");
    ASSERT_TRUE(enable.IsArray() && enable.Size() == 1);
    EXPECT_EQ(exceptionOf(enable[0]), 0);
    EXPECT_TRUE(waitUntil([] { return GlobalValue::s_state_robot.load() == kRobotEnabled; }, kStateLimit))
        << armStates();
    const rapidjson::Document state = master(R"([["holding",1,1]])");
    ASSERT_TRUE(state.IsArray() && state.Size() == 1);
    EXPECT_EQ(intsOf(state[0]["registers"]), std::vector<int>{kRobotEnabled});
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
