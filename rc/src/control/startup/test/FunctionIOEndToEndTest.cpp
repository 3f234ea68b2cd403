// The function digital inputs and outputs end to end on the simulated arm,
// in this process: the project configures function inputs 1 to 3 as power
// on, enable and pause and function outputs 1 to 4 as "not enabled", "ready
// to run", "not yet powered" and "program paused". An edge on an input of the
// simulated I/O board goes through the arm cycle's record, the status
// publisher's pass and the dispatcher; the outputs the board receives follow
// the robot's state.
//
// Expected values come from the output types' definitions and the robot
// states the power tasks reach, never from the publisher's own output.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <future>
#include <memory>
#include <string>

#include "EndToEndSupport.h"
#include "SuiteRunTest.h"
#include "busdevice/sim/SimDeviceBus.h"
#include "control/base/GlobalValue.h"
#include "control/task/Task.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using namespace e2e;

constexpr auto kReadyLimit = std::chrono::seconds(50);
constexpr auto kStateLimit = std::chrono::milliseconds(5000);
constexpr auto kTaskLimit = std::chrono::seconds(60);

// Function inputs (bit k = input k + 1) and outputs of the project.
constexpr std::uint8_t kPowerOnInput = 1u << 0;
constexpr std::uint8_t kEnableInput = 1u << 1;
constexpr std::uint8_t kPauseInput = 1u << 2;
constexpr std::uint8_t kNotEnabledOutput = 1u << 0;  // type 11
constexpr std::uint8_t kReadyOutput = 1u << 1;       // type 2
constexpr std::uint8_t kNotPoweredOutput = 1u << 2;  // type 10
constexpr std::uint8_t kPausedOutput = 1u << 3;      // type 4
constexpr std::uint8_t kUsedOutputs = kNotEnabledOutput | kReadyOutput | kNotPoweredOutput | kPausedOutput;

// Replaces the one occurrence of `from` in `text`; false when it is not there.
bool replaceOnce(std::string& text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    if (at == std::string::npos) return false;
    text.replace(at, from.size(), to);
    return true;
}

// The controller generation of this home (0) goes with the I/O board that
// carries the eight function inputs and outputs in its process image: the
// simulated bus gets that board, its variables appended to the image.
void functionIOBoard(const std::string& home) {
    const std::string mapPath = home + "/util/SIM6/name_map.xml";
    const std::string eniPath = home + "/util/SIM6/eni.xml";
    std::string map = brix::test::readText(mapPath);
    std::string eni = brix::test::readText(eniPath);
    std::string items, inputs, outputs;
    constexpr int kInputBits = 324 * 8;   // the end of the input image
    constexpr int kOutputBits = 224 * 8;  // the end of the output image
    for (int k = 1; k <= 8; ++k) {
        const std::string n = std::to_string(k);
        items += "    <item name=\"function_digital_inputs_" + n + "\" map=\"IO board.Inputs.function_digital_inputs_" +
                 n + "\"/>\n";
        items += "    <item name=\"function_digital_outputs_" + n +
                 "\" map=\"IO board.Outputs.function_digital_outputs_" + n + "\"/>\n";
        auto variable = [&](const char* dir, const char* kind, int bit) {
            return std::string("        <Variable>\n          <Name>IO board.") + dir + ".function_digital_" + kind + "_" +
                   n + "</Name>\n          <DataType>BOOL</DataType>\n          <BitSize>1</BitSize>\n          <BitOffs>" +
                   std::to_string(bit + k - 1) + "</BitOffs>\n        </Variable>\n";
        };
        inputs += variable("Inputs", "inputs", kInputBits);
        outputs += variable("Outputs", "outputs", kOutputBits);
    }
    bool ok = replaceOnce(map, "<Device name=\"ioboard\" link=\"true\" type=\"8\">",
                          "<Device name=\"ioboard\" link=\"true\" type=\"2\">\n" + items);
    ok = ok && replaceOnce(eni, "<ByteSize>324</ByteSize>", "<ByteSize>325</ByteSize>");
    ok = ok && replaceOnce(eni, "<ByteSize>224</ByteSize>", "<ByteSize>225</ByteSize>");
    ok = ok && replaceOnce(eni, "      </Inputs>", inputs + "      </Inputs>");
    ok = ok && replaceOnce(eni, "      </Outputs>", outputs + "      </Outputs>");
    if (!ok) std::fprintf(stderr, "the home template's bus files have changed: no function I/O board\n");
    brix::test::writeText(mapPath, map);
    brix::test::writeText(eniPath, eni);
}

void configureFunctionIO(const std::string& home) {
    functionIOBoard(home);
    brix::test::writeText(home + "/project/project_1/project_setting.json",
                          R"({"io_config_input":[7,8,3,0,0,0,0,0],)"
                          R"("io_fun_input_path":["","","","","","","",""],)"
                          R"("io_config_output":[11,2,10,4,0,0,0,0]})");
}

class FunctionIOEndToEndTest : public SuiteRunTest<FunctionIOEndToEndTest> {
protected:
    static void SetUpTestSuite() {
        startRun("brix-function-io", &configureFunctionIO, kReadyLimit);
    }
    static void TearDownTestSuite() {
        recorder_.reset();
        stopRun();
    }
    void SetUp() override {
        SuiteRunTest::SetUp();
        sim_ = simulatedBus();
        ASSERT_NE(sim_, nullptr);
        ASSERT_NE(sim_->ioBoard(), nullptr);
        if (!recorder_) {
            recorder_ = std::make_unique<Recorder>();
            ASSERT_TRUE(waitPublishing(*recorder_));
        }
    }

    std::uint8_t outputs() const { return static_cast<std::uint8_t>(sim_->ioBoard()->functionOutputs() & kUsedOutputs); }
    bool outputsAre(std::uint8_t expected) {
        return waitUntil([&] { return outputs() == expected; }, kStateLimit);
    }
    // A rising edge on the input, held long enough for a status cycle to
    // see it, then released.
    bool pulse(std::uint8_t input, int robotStateAfter) {
        sim_->ioBoard()->setFunctionInputs(input);
        const bool reached =
            waitUntil([&] { return GlobalValue::s_state_robot.load() == robotStateAfter; }, kStateLimit);
        sim_->ioBoard()->setFunctionInputs(0);
        return reached;
    }
    // Powers on and enables through the function inputs, from where the
    // robot is (each test runs in a process of its own under ctest).
    bool enabledByInputs() {
        if (!waitUntil([] { return GlobalValue::s_state_robot.load() >= 4; }, kStateLimit)) return false;
        if (GlobalValue::s_state_robot.load() == 4 && !pulse(kPowerOnInput, kRobotPowered)) return false;
        if (GlobalValue::s_state_robot.load() == kRobotPowered && !pulse(kEnableInput, kRobotEnabled)) return false;
        return GlobalValue::s_state_robot.load() == kRobotEnabled;
    }
    static int submitByName(const char* name, const std::string& request = std::string()) {
        return e2e::submitByName(name, request, kTaskLimit);
    }

    static std::unique_ptr<Recorder> recorder_;
    v::busdevice::SimDeviceBus* sim_ = nullptr;
    UiHeartbeat heartbeat_;
};

std::unique_ptr<Recorder> FunctionIOEndToEndTest::recorder_;

TEST_F(FunctionIOEndToEndTest, InputEdgesPowerOnAndEnableAndTheOutputsFollow) {
    ASSERT_TRUE(waitUntil([] { return GlobalValue::s_state_robot.load() == 4; }, kStateLimit)) << armStates();
    // Powered off: not enabled, not yet powered.
    EXPECT_TRUE(outputsAre(kNotEnabledOutput | kNotPoweredOutput)) << int(outputs());

    ASSERT_TRUE(pulse(kPowerOnInput, kRobotPowered)) << armStates() << describe(drainErrors());
    // Powered, not enabled.
    EXPECT_TRUE(outputsAre(kNotEnabledOutput)) << int(outputs());

    ASSERT_TRUE(pulse(kEnableInput, kRobotEnabled)) << armStates() << describe(drainErrors());
    // Enabled with no program: ready to run.
    EXPECT_TRUE(outputsAre(kReadyOutput)) << int(outputs());

    // The power-on input's next edge finds the robot enabled: the dispatcher
    // refuses it and nothing changes.
    sim_->ioBoard()->setFunctionInputs(kPowerOnInput);
    sleepFor(std::chrono::milliseconds(200));
    sim_->ioBoard()->setFunctionInputs(0);
    sleepFor(std::chrono::milliseconds(100));
    EXPECT_EQ(GlobalValue::s_state_robot.load(), kRobotEnabled);
    EXPECT_TRUE(outputsAre(kReadyOutput)) << int(outputs());
}

TEST_F(FunctionIOEndToEndTest, ThePauseInputPausesAMove) {
    ASSERT_TRUE(enabledByInputs()) << armStates() << describe(drainErrors());
    const Joints start = commandAtRest(*recorder_, std::chrono::milliseconds(2000));
    Joints target = start;
    target[0] += 60 * v::mbl::deg2rad;
    auto move = std::async(std::launch::async, [&] { return submitByName("movej", jointRequest(target, 20)); });
    ASSERT_TRUE(waitUntil([&] { return recorder_->last().command[0] > start[0] + 2 * v::mbl::deg2rad; },
                          std::chrono::milliseconds(5000)))
        << "the move did not start";
    // Moving outside a program: not ready to run.
    EXPECT_TRUE(outputsAre(0)) << int(outputs());

    sim_->ioBoard()->setFunctionInputs(kPauseInput);
    // The arm comes to rest short of its target while the move is paused.
    const Joints held = commandAtRest(*recorder_, std::chrono::milliseconds(5000));
    sim_->ioBoard()->setFunctionInputs(0);
    EXPECT_LT(held[0], target[0] - 1 * v::mbl::deg2rad) << "the move was not paused";
    sleepFor(std::chrono::milliseconds(300));
    EXPECT_NEAR(recorder_->last().command[0], held[0], 1e-9) << "the arm moved on while paused";
    EXPECT_EQ(move.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout) << "the move ended";

    // Resumed from the web interface, the move ends at its target.
    EXPECT_EQ(submitByName("resume"), Task::Finished) << describe(drainErrors());
    ASSERT_EQ(move.get(), Task::Finished) << describe(drainErrors());
    const Joints rest = commandAtRest(*recorder_, std::chrono::milliseconds(3000));
    EXPECT_NEAR(rest[0], target[0], 1e-6);
    EXPECT_TRUE(outputsAre(kReadyOutput)) << int(outputs());
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
