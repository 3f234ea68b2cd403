// What the arm cycle hands to the rest of the controller, end to end on the
// simulated bus, each case a controller of its own started from the
// template home:
// - a start on the fresh template home reports no step as "not available
//   yet";
// - after a power-off the joints and the TCP the browser sees are where the
//   arm stands (the encoders are read with the power stage off), not 0;
// - a power-on hands the safety board's version texts to the five-in-one
//   safety document (shown by "getSafety5in1") and switches each drive's
//   stiffness compensation by the joint's position loop;
// - the browser's status says the simulated arm runs in simulation.
// The browser's view comes through the websocket port with Debian's
// python3-websocket (peers/cycle_seams_client.py).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "EndToEndSupport.h"
#include "TempDir.h"
#include "busdevice/control/AxisControl.h"
#include "busdevice/control/BusControl.h"
#include "control/base/GlobalValue.h"

namespace rc::control {
namespace {

using namespace e2e;

constexpr auto kReadyLimit = std::chrono::seconds(60);
constexpr auto kTaskLimit = std::chrono::seconds(10);
constexpr auto kStateLimit = std::chrono::milliseconds(5000);
constexpr int kRobotPoweroff = 4;
// The browser's status carries 4-byte floats.
constexpr double kJointTolerance = 1e-5;  // rad
constexpr double kPoseTolerance = 1e-5;   // m and rad

std::uint16_t g_web_port = 0;

void useOwnWebPort(const std::string& home) { ASSERT_TRUE(setWebPort(home, g_web_port)); }

// Joint 2 runs with position loop 1, the others with the drive's own.
void stiffnessLoopOnJoint2(const std::string& home) {
    useOwnWebPort(home);
    ASSERT_TRUE(brix::test::writeText(home + "/util/SIM6/config/AdaptiveStiffnessParam.json",
                                      R"({"joint_position_control_loop":[0,1,0,0,0,0],)"
                                      R"("joint_adaptive_siff":[1.0,1.0,1.0,1.0,1.0,1.0]})"));
}

int submitByName(const char* name, const std::string& request = std::string()) {
    return submitAndWait(taskByName(name, request), Task::WebUI, kTaskLimit);
}

std::vector<std::string> linesWith(const std::string& text, const std::string& what) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t end = text.find('\n', from);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(from, end - from);
        if (line.find(what) != std::string::npos) lines.push_back(line);
        from = end + 1;
    }
    return lines;
}

std::vector<double> numbersOf(const rapidjson::Value& a) {
    std::vector<double> out;
    if (!a.IsArray()) return out;
    for (const rapidjson::Value& v : a.GetArray())
        if (v.IsNumber()) out.push_back(v.GetDouble());
    return out;
}

TEST(CycleSeamsEndToEnd, AFreshTemplateHomeStartsWithoutStepsNotAvailable) {
    ControllerRun run("brix-seams-fresh");
    ASSERT_TRUE(run.waitReady(kReadyLimit));
    const std::string log = run.home().file("logs/process_logger_" + today());
    // The RPC server writes its line from its own thread, after the ready
    // line on a busy machine: the start-up has ended by then.
    ASSERT_TRUE(waitUntilBoth(
        [&] { return brix::test::readText(log).find("RPC server Any listening on port") != std::string::npos; },
        std::chrono::seconds(30), std::chrono::seconds(120)));
    std::string found;
    for (const std::string& line : linesWith(brix::test::readText(log), "not available yet")) found += line + "\n";
    EXPECT_TRUE(found.empty()) << found;
}

TEST(CycleSeamsEndToEnd, PowerOffKeepsTheJointsAndTheTcpWhereTheArmStands) {
    g_web_port = static_cast<std::uint16_t>(unusedLoopbackPort());
    ControllerRun run("brix-seams-power-off", useOwnWebPort);
    ASSERT_TRUE(run.waitReady(kReadyLimit));
    std::unique_ptr<Recorder> recorder;
    std::unique_ptr<v::kdl::Chain> chain;
    ASSERT_TRUE(startArm(recorder, &chain, [](const char* n) { return submitByName(n); })) << armStates();

    const Joints rest{0.3, -0.4, 0.5, 0.2, -0.3, 0.6};
    ASSERT_TRUE(moveToRest(rest, [](const char* n, const std::string& r) { return submitByName(n, r); }, *recorder,
                           std::chrono::seconds(20)));
    ASSERT_EQ(submitByName("disable"), Task::Finished) << armStates();
    ASSERT_EQ(submitByName("powerOff"), Task::Finished) << armStates();
    ASSERT_TRUE(waitUntil([] { return GlobalValue::s_state_robot.load() == kRobotPoweroff; }, kStateLimit))
        << armStates();
    // A second of the controller's time with the power stage off.
    const std::size_t from = recorder->size();
    ASSERT_TRUE(waitUntil([&] { return recorder->size() >= from + 250; }, kStateLimit));

    const std::string out = runPeer("cycle_seams_client.py", std::to_string(g_web_port));
    rapidjson::Document report;
    report.Parse(out.c_str());
    ASSERT_TRUE(report.IsObject() && report["position"].IsObject()) << out;
    const std::vector<double> joints = numbersOf(report["position"]["joint"]);
    ASSERT_EQ(joints.size(), static_cast<std::size_t>(kJoints)) << out;
    for (std::size_t j = 0; j < joints.size(); ++j) EXPECT_NEAR(joints[j], rest[j], kJointTolerance) << "joint " << j + 1;
    // The template's tool is the flange and its base frame the robot's base.
    const Pose flange = flangePose(*chain, rest);
    const std::vector<double> tcp = numbersOf(report["position"]["cartesian_base"]);
    ASSERT_EQ(tcp.size(), 6u) << out;
    for (std::size_t k = 0; k < 6; ++k) EXPECT_NEAR(tcp[k], flange[k], kPoseTolerance) << "pose value " << k;
    EXPECT_TRUE(report["simulation"].IsBool() && report["simulation"].GetBool()) << out;
    recorder.reset();
}

TEST(CycleSeamsEndToEnd, PowerOnHandsTheBoardVersionsAndTheStiffnessSwitches) {
    g_web_port = static_cast<std::uint16_t>(unusedLoopbackPort());
    ControllerRun run("brix-seams-power-on", stiffnessLoopOnJoint2);
    ASSERT_TRUE(run.waitReady(kReadyLimit));
    // The simulated power-on reads no board versions: the test gives the
    // texts a hardware power-on reads from the board.
    GlobalValue::s_safetyVersion = "V3.2.7";
    GlobalValue::s_safety_Hardware_Version = "V4.1.0";
    ASSERT_TRUE(powerOnAndEnable([](const char* n) { return submitByName(n); })) << armStates();

    const std::shared_ptr<Task> show = taskByName("getSafety5in1");
    ASSERT_EQ(submitAndWait(show, Task::WebUI, kTaskLimit), Task::Finished);
    const std::string reply = show->toString();
    EXPECT_NE(reply.find(R"("safety_software_version":"V3.2.7")"), std::string::npos) << reply;
    EXPECT_NE(reply.find(R"("safety_hardware_version":"V4.1.0")"), std::string::npos) << reply;

    v::busdevice::BusControl* bus = GlobalValue::s_buscontrol;
    ASSERT_NE(bus, nullptr);
    ASSERT_GE(bus->axis_controls.size(), static_cast<std::size_t>(kJoints));
    for (std::size_t j = 0; j < static_cast<std::size_t>(kJoints); ++j) {
        EXPECT_EQ(bus->axis_controls[j]->stiffnessCompensation(),
                  j == 1 ? v::busdevice::AxisControl::kStiffnessCompensationOn : 0)
            << "joint " << j + 1;
    }
}

}  // namespace
}  // namespace rc::control
