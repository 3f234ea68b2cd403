// The PROFINET process image end to end on the simulated arm, in this
// process and in simulated time. The test stands where the PROFINET device
// stands: it raises the connection flag, copies slots into and out of the
// image one at a time, as the device's data thread does, and reads them as
// the PLC would (big-endian). The motion status slot follows a move; what a
// PLC writes into the register, output and speed slots reaches the status
// snapshot, the simulated I/O board and the speed override; a function
// register input configured as stop stops a move and a function register
// output comes back in slot 3; losing the connection stops a move, as this
// home's project asks (reaction 2).
//
// Expected values come from the arm cycle's per-tick robot-state ring, the
// simulated boards and the requested targets, never from the image step.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "EndToEndSupport.h"
#include "SuiteRunTest.h"
#include "control/base/GlobalValue.h"
#include "control/info/InfoReader.h"
#include "control/info/ProfinetImage.h"
#include "control/model/RobotModel.h"
#include "control/model/StatusSnapshot.h"
#include "control/channels/profinet/ProfinetSlave.h"
#include "control/task/RobotService.h"
#include "control/task/Task.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using namespace e2e;

constexpr auto kReadyLimit = std::chrono::seconds(50);
constexpr auto kTaskLimit = std::chrono::seconds(60);
constexpr auto kSlotLimit = std::chrono::milliseconds(3000);

// A float of a slot as the PLC reads it: most significant byte first.
float slotFloat(int slot, std::size_t offset) {
    std::uint8_t b[128] = {};
    InfoReader::s_profinet_data.readSlot(slot, b, sizeof b);
    const std::uint32_t bits = (std::uint32_t{b[offset]} << 24) | (std::uint32_t{b[offset + 1]} << 16) |
                               (std::uint32_t{b[offset + 2]} << 8) | std::uint32_t{b[offset + 3]};
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

void putFloatBE(std::vector<std::uint8_t>& to, std::size_t offset, float v) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    for (int k = 0; k < 4; ++k) to[offset + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(bits >> (24 - 8 * k));
}

void plcWrites(int slot, const std::vector<std::uint8_t>& bytes) {
    InfoReader::s_profinet_data.writeSlot(slot, bytes.data(), bytes.size());
}

void replaceOnce(std::string& s, const std::string& from, const std::string& to) {
    const std::size_t at = s.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    s.replace(at, from.size(), to);
}

// This home's project stops the program when the PLC's connection is lost,
// takes function register input 3 as stop and reports "ready to run" in
// function register output 1.
void prepareProject(const std::string& home) {
    const std::string path = home + "/project/project_1/project_setting.json";
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    std::string s = text.str();
    const std::size_t section = s.find("\"profinet_setting\"");
    ASSERT_NE(section, std::string::npos);
    const std::size_t key = s.find("\"program_reaction\"", section);
    ASSERT_NE(key, std::string::npos);
    const std::size_t digit = s.find_first_of("0123456789", key);
    ASSERT_NE(digit, std::string::npos);
    s[digit] = '2';
    replaceOnce(s, "\"register_input\": []", "\"register_input\": [0,0,4,0,0,0,0,0,0,0,0,0,0,0,0,0]");
    replaceOnce(s, "\"register_output\": []", "\"register_output\": [2,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]");
    std::ofstream(path, std::ios::trunc) << s;
}

class ProfinetImageTest : public SuiteRunTest<ProfinetImageTest> {
protected:
    static void SetUpTestSuite() {
        startRun("brix-profinet-image", prepareProject, kReadyLimit);
    }
    static void TearDownTestSuite() {
        ProfinetSlave::is_connected = false;
        recorder_.reset();
        stopRun();
    }
    void SetUp() override {
        SuiteRunTest::SetUp();
        ProfinetSlave::is_connected = true;
    }

    static int submitByName(const char* name, const std::string& request = std::string()) {
        return e2e::submitByName(name, request, kTaskLimit);
    }
    static bool armReady() {
        return armEnabledOnce(recorder_, [](const char* n) { return submitByName(n); });
    }

    static std::unique_ptr<Recorder> recorder_;
    UiHeartbeat heartbeat_;
};

std::unique_ptr<Recorder> ProfinetImageTest::recorder_;

TEST_F(ProfinetImageTest, MotionStatusSlotFollowsAMove) {
    ASSERT_TRUE(armReady()) << armStates();
    const Joints start = commandAtRest(*recorder_, std::chrono::milliseconds(2000));
    ASSERT_TRUE(waitUntil([&] { return std::fabs(slotFloat(2, 0) - recorder_->last().actual[0]) < 1e-4; }, kSlotLimit))
        << "slot 2 does not show joint 1 at rest";
    Joints target = start;
    target[0] += 30 * v::mbl::deg2rad;
    target[2] -= 10 * v::mbl::deg2rad;
    auto move = std::async(std::launch::async, [&] { return submitByName("movej", jointRequest(target, 30)); });
    std::vector<float> seen{slotFloat(2, 0)};
    bool movingSeen = false;
    while (move.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready) {
        const float v = slotFloat(2, 0);
        if (v != seen.back()) seen.push_back(v);
        movingSeen = movingSeen || slotFloat(10, 24) == 1.0f;
    }
    ASSERT_EQ(move.get(), Task::Finished) << describe(drainErrors());
    EXPECT_GE(seen.size(), 10u) << "slot 2 did not follow the move";
    // The drives follow their commands through an underdamped lag, so near
    // the target the reported joint may swing past it and settle back: only
    // the way there has to rise.
    for (std::size_t i = 1; i < seen.size() && std::fabs(seen[i] - target[0]) > 1e-3; ++i)
        EXPECT_GE(seen[i], seen[i - 1] - 1e-5f) << "step " << i;
    EXPECT_TRUE(movingSeen) << "slot 10 never reported the robot moving";
    commandAtRest(*recorder_, std::chrono::milliseconds(2000));
    // At rest every joint of the slot holds what the drives report, and the
    // moving flag is down again.
    EXPECT_TRUE(waitUntil(
        [&] {
            const Sample last = recorder_->last();
            for (std::size_t j = 0; j < kJoints; ++j)
                if (std::fabs(slotFloat(2, 4 * j) - last.actual[j]) > 1e-5) return false;
            return slotFloat(10, 24) == 0.0f;
        },
        kSlotLimit));
    EXPECT_NEAR(slotFloat(2, 0), target[0], 1e-3);
    EXPECT_NEAR(slotFloat(2, 8), target[2], 1e-3);
}

TEST_F(ProfinetImageTest, PlcWritesReachRegistersOutputsAndSpeed) {
    std::vector<std::uint8_t> seven(10, 0), eight(64, 0), nine(128, 0), six(3, 0), eleven(64, 0);
    seven[2] = 0x05;                   // bool register inputs 1 and 3
    eight[0] = 0xBE, eight[1] = 0xEF;  // word register input 1
    eight[62] = 0x00, eight[63] = 0x2A;  // word register input 32
    putFloatBE(nine, 4, -12.75f);      // float register input 2
    six[0] = 0x08;                     // digital output 4
    six[2] = 0x02;                     // tool output 2
    putFloatBE(eleven, 0, 35.0f);      // speed override
    plcWrites(7, seven);
    plcWrites(8, eight);
    plcWrites(9, nine);
    plcWrites(6, six);
    plcWrites(11, eleven);

    DataBlock& snap = StatusSnapshot::s_data_block;
    EXPECT_TRUE(waitUntil(
        [&] {
            return relaxedLoad(snap.wordRegisterInputs[0]) == 0xBEEF && relaxedLoad(snap.wordRegisterInputs[31]) == 42 &&
                   relaxedLoad(snap.floatRegisterInputs[1]) == -12.75f && relaxedLoad(snap.boolRegisterInputs[0]) == 1 &&
                   relaxedLoad(snap.boolRegisterInputs[1]) == 0 && relaxedLoad(snap.boolRegisterInputs[2]) == 1;
        },
        kSlotLimit))
        << "word 1 " << snap.wordRegisterInputs[0] << ", float 2 " << snap.floatRegisterInputs[1];

    v::busdevice::SimDeviceBus* sim = simulatedBus();
    ASSERT_NE(sim, nullptr);
    EXPECT_TRUE(waitUntil([&] { return (sim->ioBoard()->digitalOutputs() & 0x0008) != 0; }, kSlotLimit))
        << "digital output 4 did not reach the board";
    EXPECT_TRUE(waitUntil([&] { return (sim->toolBoard()->digitalOutputs() & 0x02) != 0; }, kSlotLimit))
        << "tool output 2 did not reach the board";
    // The outputs the board now has come back to the PLC in slot 1.
    EXPECT_TRUE(waitUntil(
        [&] {
            std::uint8_t one[10] = {};
            InfoReader::s_profinet_data.readSlot(1, one, sizeof one);
            return (one[3] & 0x08) != 0 && (one[5] & 0x02) != 0;
        },
        kSlotLimit));

    const RobotModel* model = GlobalValue::s_robot_model.load();
    ASSERT_NE(model, nullptr);
    EXPECT_TRUE(waitUntil([&] { return relaxedLoad(model->globalSpeed) == 35.0; }, kSlotLimit));
    EXPECT_TRUE(waitUntil([&] { return slotFloat(10, 0) == 35.0f; }, kSlotLimit)) << "slot 10 shows the override";

    // Clearing the bit switches the output off again.
    six[0] = 0x00;
    plcWrites(6, six);
    EXPECT_TRUE(waitUntil([&] { return (sim->ioBoard()->digitalOutputs() & 0x0008) == 0; }, kSlotLimit));
}

// The road of one PLC command: bit 2 of slot 7 byte 0 is function register
// input 3, configured as stop; function register output 1 ("ready to run")
// comes back in slot 3.
TEST_F(ProfinetImageTest, ARegisterInputStopsAMoveAndTheOutputRegisterFollows) {
    ASSERT_TRUE(armReady()) << armStates();
    auto slot3 = [] {
        std::uint8_t three[10] = {};
        InfoReader::s_profinet_data.readSlot(3, three, sizeof three);
        return three[0];
    };
    const Joints start = commandAtRest(*recorder_, std::chrono::milliseconds(2000));
    EXPECT_TRUE(waitUntil([&] { return (slot3() & 0x01) != 0; }, kSlotLimit)) << "enabled and idle is ready to run";
    Joints target = start;
    target[0] -= 60 * v::mbl::deg2rad;
    auto task = taskByName("movej", jointRequest(target, 10));
    ASSERT_TRUE(task);
    plcWrites(7, std::vector<std::uint8_t>(10, 0));
    ASSERT_EQ(RobotService::call(task, Task::WebUI, -1, -1), 0);
    ASSERT_TRUE(waitUntil([&] { return recorder_->last().command[0] < start[0] - 2 * v::mbl::deg2rad; }, kSlotLimit))
        << "the move did not start";
    std::vector<std::uint8_t> seven(10, 0);
    seven[0] = 0x04;
    plcWrites(7, seven);
    EXPECT_NE(waitEnd(task, std::chrono::duration_cast<std::chrono::milliseconds>(kTaskLimit)), -1)
        << describe(drainErrors());
    const Joints rest = commandAtRest(*recorder_, std::chrono::milliseconds(3000));
    EXPECT_GT(rest[0], target[0] + 10 * v::mbl::deg2rad) << "the arm went on to the target";
    EXPECT_EQ(relaxedLoad(StatusSnapshot::s_data_block.funBoolRegisterInputs[2]), 1);
    plcWrites(7, std::vector<std::uint8_t>(10, 0));
    EXPECT_TRUE(waitUntil([&] { return (slot3() & 0x01) != 0; }, kSlotLimit));
    drainErrors();
}

TEST_F(ProfinetImageTest, LostConnectionStopsAMove) {
    ASSERT_TRUE(armReady()) << armStates();
    const RobotModel* model = GlobalValue::s_robot_model.load();
    ASSERT_NE(model, nullptr);
    // Full override for the move (the previous case may have left another).
    std::vector<std::uint8_t> eleven(64, 0);
    putFloatBE(eleven, 0, 100.0f);
    plcWrites(11, eleven);
    ASSERT_TRUE(waitUntil([&] { return relaxedLoad(model->globalSpeed) == 100.0; }, kSlotLimit));

    const Joints start = commandAtRest(*recorder_, std::chrono::milliseconds(2000));
    Joints target = start;
    target[0] -= 60 * v::mbl::deg2rad;
    auto task = taskByName("movej", jointRequest(target, 10));
    ASSERT_TRUE(task);
    ASSERT_EQ(RobotService::call(task, Task::WebUI, -1, -1), 0);
    ASSERT_TRUE(waitUntil([&] { return recorder_->last().command[0] < start[0] - 2 * v::mbl::deg2rad; }, kSlotLimit))
        << "the move did not start";
    ProfinetSlave::is_connected = false;
    // The stop ends the move where the arm came to rest, far short of its
    // target (at 10 % the whole way takes seconds).
    EXPECT_NE(waitEnd(task, std::chrono::duration_cast<std::chrono::milliseconds>(kTaskLimit)), -1)
        << describe(drainErrors());
    const Joints rest = commandAtRest(*recorder_, std::chrono::milliseconds(3000));
    EXPECT_GT(rest[0], target[0] + 10 * v::mbl::deg2rad) << "the arm went on to the target";
    EXPECT_LT(rest[0], start[0] - 2 * v::mbl::deg2rad);
    drainErrors();
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
