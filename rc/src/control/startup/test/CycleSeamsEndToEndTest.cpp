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
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using namespace e2e;

constexpr auto kReadyLimit = std::chrono::seconds(60);
constexpr auto kTaskLimit = std::chrono::seconds(10);
constexpr auto kStateLimit = std::chrono::milliseconds(5000);
constexpr int kRobotPoweroff = 4;
// The browser's status carries 4-byte floats of values below 4.
constexpr double kShownRounding = 1e-6;
// A joint comes to rest within a few counts of its 19-bit encoder
// (2 pi / 2^19 = 1.2e-5 rad) of its target.
constexpr double kRestTolerance = 5e-5;  // rad
constexpr double kTcpTolerance = 2e-4;   // m and rad, for joints that far off

std::uint16_t g_web_port = 0;

void useOwnWebPort(const std::string& home) { ASSERT_TRUE(setWebPort(home, g_web_port)); }

// Joint 2 runs with position loop 1, the others with the drive's own.
void stiffnessLoopOnJoint2(const std::string& home) {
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

// What one "update" of the websocket port shows: the joints, the TCP in the
// base frame and the simulation flag.
struct Shown {
    std::vector<double> joints;
    std::vector<double> tcp;
    bool simulation = false;
    std::string raw;
};

Shown shown() {
    Shown s;
    s.raw = runPeer("cycle_seams_client.py", std::to_string(g_web_port));
    rapidjson::Document report;
    report.Parse(s.raw.c_str());
    if (!report.IsObject() || !report.HasMember("position") || !report["position"].IsObject()) return s;
    s.joints = numbersOf(report["position"]["joint"]);
    s.tcp = numbersOf(report["position"]["cartesian_base"]);
    s.simulation = report["simulation"].IsBool() && report["simulation"].GetBool();
    return s;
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
    // The moves come from the browser's source, which keeps them only while
    // the browser's heartbeat goes on.
    const UiHeartbeat heartbeat;
    std::unique_ptr<Recorder> recorder;
    std::unique_ptr<v::kdl::Chain> chain;
    ASSERT_TRUE(startArm(recorder, &chain, [](const char* n) { return submitByName(n); })) << armStates();

    const Joints rest{0.3, -0.4, 0.5, 0.2, -0.3, 0.6};
    ASSERT_TRUE(moveToRest(rest, [](const char* n, const std::string& r) { return submitByName(n, r); }, *recorder,
                           std::chrono::seconds(20)));
    const Shown enabled = shown();
    ASSERT_EQ(enabled.joints.size(), static_cast<std::size_t>(kJoints)) << enabled.raw;
    ASSERT_EQ(enabled.tcp.size(), 6u) << enabled.raw;
    // Where the arm came to rest: the target to a few encoder counts, and
    // the flange pose of those joints (the template's tool is the flange,
    // its base frame the robot's base).
    for (std::size_t j = 0; j < enabled.joints.size(); ++j)
        EXPECT_NEAR(enabled.joints[j], rest[j], kRestTolerance) << "joint " << j + 1;
    const Pose flange = flangePose(*chain, rest);
    for (std::size_t k = 0; k < 6; ++k) EXPECT_NEAR(enabled.tcp[k], flange[k], kTcpTolerance) << "pose value " << k;

    ASSERT_EQ(submitByName("disable"), Task::Finished) << armStates();
    ASSERT_EQ(submitByName("powerOff"), Task::Finished) << armStates();
    ASSERT_TRUE(waitUntil([] { return GlobalValue::s_state_robot.load() == kRobotPoweroff; }, kStateLimit))
        << armStates();
    // A second of the controller's time with the power stage off.
    const std::size_t from = recorder->size();
    ASSERT_TRUE(waitUntil([&] { return recorder->size() >= from + 250; }, kStateLimit));

    const Shown off = shown();
    ASSERT_EQ(off.joints.size(), enabled.joints.size()) << off.raw;
    ASSERT_EQ(off.tcp.size(), 6u) << off.raw;
    for (std::size_t j = 0; j < off.joints.size(); ++j)
        EXPECT_NEAR(off.joints[j], enabled.joints[j], kShownRounding) << "joint " << j + 1 << " after the power-off";
    for (std::size_t k = 0; k < 6; ++k)
        EXPECT_NEAR(off.tcp[k], enabled.tcp[k], kShownRounding) << "pose value " << k << " after the power-off";
    EXPECT_TRUE(off.simulation) << off.raw;
    recorder.reset();
}

TEST(CycleSeamsEndToEnd, PowerOnHandsTheBoardVersionsAndTheStiffnessSwitches) {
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
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
