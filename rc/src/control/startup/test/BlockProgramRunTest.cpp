// Block programs run end to end on the simulated arm: a .jspf document saved
// under the project is started by the run-program task ("runProg", as the
// web interface sends it), translated to its .script beside it, and run in
// the program's host with the controller's own script functions. Its MoveJ
// and MoveL blocks move the arm, its Set block switches a digital output
// (in the status snapshot and on the simulated I/O board), its Wait blocks
// wait a delay, on a condition already true and on a digital input the test
// sets on the simulated board. Block ids are texts: one holding a quote and
// a newline stays a text in the generated Lua. After it, a counting loop, a
// condition in a group, a move group, the start move and a wait on a thread
// module run to the program's end.
//
// Targets are the test's numbers, written with the six decimals the
// translator writes; the flange pose comes from the arm's chain, the
// position from the set-points the arm cycle publishes.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "EndToEndSupport.h"
#include "TempDir.h"
#include "busdevice/ethercat/EcManager.h"
#include "busdevice/ethercat/EcMaster.h"
#include "busdevice/sim/SimDeviceBus.h"
#include "control/base/GlobalValue.h"
#include "control/compiler/SysFunRegistry.h"
#include "control/model/StatusSnapshot.h"
#include "control/task/RobotService.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using namespace e2e;

constexpr auto kTaskLimit = std::chrono::seconds(60);
constexpr auto kSettleLimit = std::chrono::seconds(2);
constexpr auto kStateLimit = std::chrono::milliseconds(10000);
constexpr auto kSignalLimit = std::chrono::milliseconds(5000);
constexpr int kProgramStopped = 0;
constexpr int kProgramRunning = 2;
constexpr double kJointTolerance = 1e-6;  // rad
constexpr double kPoseTolerance = 1e-6;   // m

// Outputs and the input the program uses, as the blocks number them.
constexpr int kOutput = 3;
constexpr int kAfterWaitOutput = 4;
constexpr int kLastOutput = 8;  // the last block's
constexpr int kInput = 2;

// A number as the translator writes it (six decimals), so the target the
// program reaches is the one the test computed.
double sixDecimals(double v) { return std::round(v * 1e6) / 1e6; }

std::string jsonList(const std::array<double, 6>& v) {
    std::string out = "[";
    for (std::size_t i = 0; i < v.size(); ++i) {
        char n[32];
        std::snprintf(n, sizeof n, "%.6f", v[i]);
        out += (i ? ", " : "") + std::string(n);
    }
    return out + "]";
}

bool snapshotOutput(int output) {
    std::lock_guard<std::mutex> lk(StatusSnapshot::s_data_mutex);
    return StatusSnapshot::s_data_block.digitalOutputs[static_cast<std::size_t>(output - 1)] != 0;
}

std::uint16_t bitOf(int io) { return static_cast<std::uint16_t>(1u << (io - 1)); }

class BlockProgramRunTest : public ArmTest {
protected:
    BlockProgramRunTest() : ArmTest("brix-block-program", kTaskLimit, kSettleLimit) {}

    std::string projectFile(const std::string& name) { return run_.home().file("project/project_1/" + name); }

    // Starts the program from the web interface; the program state has said
    // Running (or the run ended) when this returns.
    std::shared_ptr<Task> start(const std::string& program) {
        EXPECT_TRUE(waitUntil([] { return GlobalValue::s_state_program.load() == kProgramStopped; }, kStateLimit));
        std::shared_ptr<Task> run = taskByName(
            "runProg", std::string(R"({"task":"runProg","id":1,"req":{"name":")") + program + "\"}}");
        EXPECT_NE(run, nullptr);
        if (!run) return run;
        EXPECT_EQ(RobotService::call(run, Task::WebUI, -1, -1), 0) << describe(drainErrors()) << armStates();
        EXPECT_TRUE(waitUntil([&] { return GlobalValue::s_state_program.load() == kProgramRunning || run->isEnded(); },
                              kStateLimit));
        return run;
    }

    v::busdevice::SimDeviceBus* simulated() {
        v::busdevice::EcMaster* master = EcManager::s_ecmaster;
        return master ? master->simulatedDevices() : nullptr;
    }
};

TEST_F(BlockProgramRunTest, ABlockProgramMovesTheArmSetsAnOutputAndWaits) {
    const UiHeartbeat heartbeat;
    const Joints q0{10 * v::mbl::deg2rad, -80 * v::mbl::deg2rad, 70 * v::mbl::deg2rad, -60 * v::mbl::deg2rad, -90 * v::mbl::deg2rad, 20 * v::mbl::deg2rad};
    ASSERT_TRUE(bringUp(q0)) << describe(drainErrors());
    ASSERT_NE(SysFunRegistry::find("set_standard_digital_out"), nullptr) << "the start-up added the I/O functions";
    v::busdevice::SimDeviceBus* sim = simulated();
    ASSERT_NE(sim, nullptr);
    ASSERT_NE(sim->ioBoard(), nullptr);
    sim->ioBoard()->setDigitalInputs(0);

    const Joints q1{0.4363, -1.2217, 1.0472, -0.8727, -1.3963, 0.0873};
    const Pose p1 = flangePose(q1);
    Pose p2 = p1;
    p2[0] += 0.05;
    p2[1] -= 0.03;
    p2[2] += 0.04;
    for (double& v : p2) v = sixDecimals(v);

    // The last block's id would close the string and call os.exit if it were
    // pasted into the Lua text as it is.
    const std::string hostileId = R"(m\") os.exit() --\nx)";
    const std::string document =
        R"J({"name": "demo", "debug": false, "variables": [{"name": "n", "valueInit": "0", "type": 0}],)J"
        R"J( "modules": [{"tag": "Main", "id": "main", "tasks": [)J"
        R"J({"tag": "MoveJ", "id": "j1", "params": {"type": "joint", "pose": )J" + jsonList(q1) +
        R"J(, "v": 50, "acc": 50, "rad": 0, "block": true}},)J"
        R"J({"tag": "MoveL", "id": "l1", "params": {"pose": )J" + jsonList(p2) +
        R"J(, "v": 0.1, "acc": 0.5, "rad": 0, "tcp": "", "user": "", "block": true}},)J"
        R"J({"tag": "Set", "id": "s1", "params": {"type": "do", "var": 3, "val": true, "mode": 1, "freq": 10,)J"
        R"J( "duty_cycle": 50}},)J"
        R"J({"tag": "Wait", "id": "w1", "params": {"type": "delay", "val": 300}},)J"
        R"J({"tag": "Wait", "id": "w2", "params": {"type": "expr", "val": "get_standard_digital_out(3)==true"}},)J"
        R"J({"tag": "Wait", "id": "w3", "params": {"type": "di", "var": 2, "val": true}},)J"
        R"J({"tag": "Set", "id": ")J" + hostileId + R"J(", "params": {"type": "do", "var": 4, "val": true}},)J"
        // Loops, conditions in a group, a move group whose joint move takes
        // the group's joint settings (its linear "v" would be refused), the
        // start move with a real speed, and a wait on the thread.
        R"J({"tag": "While", "id": "c1", "params": {"type": "count", "val": 3}, "tasks": [)J"
        R"J(  {"tag": "Set", "id": "c2", "params": {"type": "expr", "var": "n", "val": "n+1"}}]},)J"
        R"J({"tag": "Group", "id": "g1", "tasks": [)J"
        R"J(  {"tag": "If", "id": "i1", "params": {"type": "expr", "val": "n == 3"}, "tasks": [)J"
        R"J(    {"tag": "Set", "id": "i2", "params": {"type": "do", "var": 5.0, "val": true}}]},)J"
        R"J(  {"tag": "Else", "id": "e1", "tasks": [)J"
        R"J(    {"tag": "Set", "id": "e2", "params": {"type": "do", "var": 6, "val": true}}]}]},)J"
        R"J({"tag": "Log", "id": "o1", "params": {"desc": "counted", "var": {"val": "n"}}},)J"
        R"J({"tag": "Move", "id": "m1", "params": {"v": 10, "acc": 50, "v_joint": 0.5, "acc_joint": 2},)J"
        R"J( "tasks": [{"tag": "DispMoveJ", "id": "m2", "params": {"use_parent_param": true, "type": "joint",)J"
        R"J(   "pose": )J" + jsonList(q1) + R"J(, "v": 1, "acc": 1, "rad": 0, "block": true}}]},)J"
        R"J({"tag": "Start", "id": "t1", "params": {"pose": )J" + jsonList(q0) + R"J(, "v": 30.0}},)J"
        R"J({"tag": "Wait", "id": "w4", "params": {"type": "thread", "val": "side"}},)J"
        R"J({"tag": "Set", "id": "w5", "params": {"type": "do", "var": )J" + std::to_string(kLastOutput) +
        R"J(, "val": true}})J"
        R"J(]}, {"tag": "Thread", "name": "side", "params": {"reentrant": 1}, "tasks": [)J"
        R"J(  {"tag": "Set", "id": "h1", "params": {"type": "do", "var": 7, "val": true}}]}]})J";
    ASSERT_TRUE(brix::test::writeText(projectFile("program/blocks.jspf"), document));
    ASSERT_FALSE(std::filesystem::exists(projectFile("program/blocks.script")));
    drainErrors();

    const std::size_t from = recorder_->size();
    std::shared_ptr<Task> run = start("program/blocks.jspf");
    ASSERT_TRUE(run);
    EXPECT_EQ(GlobalValue::s_state_program.load(), kProgramRunning) << describe(drainErrors());

    {
        SCOPED_TRACE("the Set block's output reaches the snapshot and the board; the program waits on its input");
        EXPECT_TRUE(waitUntil([] { return snapshotOutput(kOutput); }, kTaskLimit)) << armStates();
        EXPECT_TRUE(waitUntil([&] { return (sim->ioBoard()->digitalOutputs() & bitOf(kOutput)) != 0; }, kSignalLimit));
        // The Set block gave the output its pulse mode first.
        EXPECT_EQ(relaxedLoad(GlobalValue::s_data_robot.digitalOutputModes[kOutput - 1]), 1);
        // The moves came before the output.
        const Pose reached = flangePose(commandAtRest());
        for (std::size_t c = 0; c < 6; ++c) EXPECT_NEAR(reached[c], p2[c], kPoseTolerance) << "pose element " << c;
        bool passedQ1 = false;
        for (const Sample& s : recorder_->since(from)) {
            double worst = 0.0;
            for (std::size_t j = 0; j < kJoints; ++j) worst = std::max(worst, std::fabs(s.command[j] - q1[j]));
            passedQ1 = passedQ1 || worst <= kJointTolerance;
        }
        EXPECT_TRUE(passedQ1) << "the MoveJ target";
        // Held by the input wait: the last block has not run.
        EXPECT_FALSE(run->isEnded());
        EXPECT_EQ(GlobalValue::s_state_program.load(), kProgramRunning);
        EXPECT_FALSE(snapshotOutput(kAfterWaitOutput));
    }
    {
        SCOPED_TRACE("the input lets the program go on to its end");
        sim->ioBoard()->setDigitalInputs(bitOf(kInput));
        ASSERT_GE(waitEnd(run), 0) << armStates();
        EXPECT_EQ(run->getTaskState(), Task::Finished) << describe(drainErrors());
        EXPECT_TRUE(waitUntil([] { return GlobalValue::s_state_program.load() == kProgramStopped; }, kStateLimit));
        EXPECT_TRUE(waitUntil([] { return snapshotOutput(kAfterWaitOutput); }, kSignalLimit));
        EXPECT_TRUE(
            waitUntil([&] { return (sim->ioBoard()->digitalOutputs() & bitOf(kAfterWaitOutput)) != 0; }, kSignalLimit));
        sim->ioBoard()->setDigitalInputs(0);
    }
    {
        SCOPED_TRACE("the loop, the condition, the move group, the start move and the thread all ran");
        // Each Set block waits for its output task, so the last one's output
        // is in the live record when the program ends; the status snapshot
        // shows it from the publisher's next copy on, which may come after
        // the end. That copy holds every output set before it.
        EXPECT_TRUE(relaxedLoad(GlobalValue::s_data_robot.digitalOutputs[kLastOutput - 1]) != 0)
            << "the last block's output before the program's end";
        EXPECT_TRUE(waitUntil([] { return snapshotOutput(kLastOutput); }, kSignalLimit));
        for (int output : {5, 7, kLastOutput}) EXPECT_TRUE(snapshotOutput(output)) << "output " << output;
        EXPECT_FALSE(snapshotOutput(6)) << "the Else branch";
        const Joints rest = commandAtRest();
        for (std::size_t j = 0; j < kJoints; ++j) EXPECT_NEAR(rest[j], sixDecimals(q0[j]), kJointTolerance) << j;
        // At q1 (the MoveJ), away from it (the MoveL), at q1 again (the
        // move group's joint move).
        int stage = 0;
        for (const Sample& s : recorder_->since(from)) {
            double worst = 0.0;
            for (std::size_t j = 0; j < kJoints; ++j) worst = std::max(worst, std::fabs(s.command[j] - q1[j]));
            if ((stage == 0 || stage == 2) && worst <= kJointTolerance) ++stage;
            if (stage == 1 && worst > 1e-3) ++stage;
        }
        EXPECT_EQ(stage, 3) << "the move group's joint move";
    }
    {
        SCOPED_TRACE("the translation lies beside the document, the hostile id a string in it");
        const std::string script = brix::test::readText(projectFile("program/blocks.script"));
        EXPECT_NE(script.find("set_line_code(\"j1\")"), std::string::npos) << script;
        EXPECT_NE(script.find("set_standard_digital_out(3,true)"), std::string::npos) << script;
        EXPECT_NE(script.find(R"(set_line_code("m\") os.exit() --\nx"))"), std::string::npos) << script;
        EXPECT_EQ(script.find("\nos.exit"), std::string::npos) << script;
    }
    for (const RCError& e : drainErrors()) EXPECT_NE(e.code, 192u << 16) << describe({e});
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
