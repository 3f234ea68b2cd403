// What the arm cycle hands to the rest of the controller, end to end on the
// simulated bus, the cases sharing one controller started from the template
// home (a power-on's hand-over, from a home of its own, is in
// PowerOnSeamsEndToEndTest.cpp):
// - a start on the fresh template home reports no step as "not available
//   yet";
// - after a power-off the joints and the TCP the browser sees are where the
//   arm stands (the encoders are read with the power stage off), not 0;
// - the browser's status says the simulated arm runs in simulation.
// The browser's view comes through the websocket port with Debian's
// python3-websocket (peers/cycle_seams_client.py).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "EndToEndSupport.h"
#include "PeerArguments.h"
#include "SharedArmTest.h"
#include "TempDir.h"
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

constexpr auto kSettleLimit = std::chrono::seconds(20);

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

Shown shown(int webPort) {
    Shown s;
    s.raw = runPeer("cycle_seams_client.py", std::to_string(webPort));
    rapidjson::Document report;
    report.Parse(s.raw.c_str());
    if (!report.IsObject() || !report.HasMember("position") || !report["position"].IsObject()) return s;
    s.joints = numbersOf(report["position"]["joint"]);
    s.tcp = numbersOf(report["position"]["cartesian_base"]);
    s.simulation = report["simulation"].IsBool() && report["simulation"].GetBool();
    return s;
}

// One controller for the suite, on the template home as it is (with ports
// of its own, as every test home): the fresh start's case runs first and
// only reads its log; the power-off case brings the arm up and ends with the
// power off.
class CycleSeamsEndToEnd : public SharedArmTest<CycleSeamsEndToEnd> {
public:
    static constexpr const char* kHome = "brix-seams";

protected:
    CycleSeamsEndToEnd() : SharedArmTest(kTaskLimit, kSettleLimit) {}
};

TEST_F(CycleSeamsEndToEnd, AFreshTemplateHomeStartsWithoutStepsNotAvailable) {
    ASSERT_TRUE(run_.waitReady(kReadyLimit));
    const std::string home = run_.home().path();
    // The RPC server writes its line from its own thread, after the ready
    // line on a busy machine: the start-up has ended by then.
    ASSERT_TRUE(waitUntilBoth(
        [&] { return ProcessLog::text(home).find("RPC server Any listening on port") != std::string::npos; },
        std::chrono::seconds(30), std::chrono::seconds(120)));
    std::string found;
    for (const std::string& line : linesWith(ProcessLog::text(home), "not available yet")) found += line + "\n";
    EXPECT_TRUE(found.empty()) << found;
}

TEST_F(CycleSeamsEndToEnd, PowerOffKeepsTheJointsAndTheTcpWhereTheArmStands) {
    // The moves come from the browser's source, which keeps them only while
    // the browser's heartbeat goes on.
    const UiHeartbeat heartbeat;
    const Joints rest{0.3, -0.4, 0.5, 0.2, -0.3, 0.6};
    ASSERT_TRUE(bringUp(rest)) << armStates() << describe(drainErrors());
    Recorder* recorder = recorder_.get();
    const v::kdl::Chain* chain = chain_.get();
    const int webPort = systemSettingInteger(run_.home().path(), "web", "port");
    const Shown enabled = shown(webPort);
    ASSERT_EQ(enabled.joints.size(), static_cast<std::size_t>(kJoints)) << enabled.raw;
    ASSERT_EQ(enabled.tcp.size(), 6u) << enabled.raw;
    // Where the arm came to rest: the target to a few encoder counts, and
    // the flange pose of those joints (the template's tool is the flange,
    // its base frame the robot's base).
    for (std::size_t j = 0; j < enabled.joints.size(); ++j)
        EXPECT_NEAR(enabled.joints[j], rest[j], kRestTolerance) << "joint " << j + 1;
    const Pose flange = e2e::flangePose(*chain, rest);
    for (std::size_t k = 0; k < 6; ++k) EXPECT_NEAR(enabled.tcp[k], flange[k], kTcpTolerance) << "pose value " << k;

    ASSERT_EQ(submitByName("disable"), Task::Finished) << armStates();
    ASSERT_EQ(submitByName("powerOff"), Task::Finished) << armStates();
    ASSERT_TRUE(waitUntil([] { return GlobalValue::s_state_robot.load() == kRobotPoweroff; }, kStateLimit))
        << armStates();
    // A second of the controller's time with the power stage off.
    const std::size_t from = recorder->size();
    ASSERT_TRUE(waitUntil([&] { return recorder->size() >= from + 250; }, kStateLimit));

    const Shown off = shown(webPort);
    ASSERT_EQ(off.joints.size(), enabled.joints.size()) << off.raw;
    ASSERT_EQ(off.tcp.size(), 6u) << off.raw;
    for (std::size_t j = 0; j < off.joints.size(); ++j)
        EXPECT_NEAR(off.joints[j], enabled.joints[j], kShownRounding) << "joint " << j + 1 << " after the power-off";
    for (std::size_t k = 0; k < 6; ++k)
        EXPECT_NEAR(off.tcp[k], enabled.tcp[k], kShownRounding) << "pose value " << k << " after the power-off";
    EXPECT_TRUE(off.simulation) << off.raw;
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
