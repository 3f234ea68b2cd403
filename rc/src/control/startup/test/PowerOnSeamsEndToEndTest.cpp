// What a power-on of the simulated arm hands on, end to end on the
// simulated bus, from a template home whose joint 2 runs with position loop
// 1: the safety board's version texts reach the five-in-one safety document
// (shown by "getSafety5in1"), and each drive's stiffness compensation is
// switched by its joint's position loop. A controller of its own: that
// home's compensation moves joint 2 off any other case's moves.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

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

// Joint 2 runs with position loop 1, the others with the drive's own.
void stiffnessLoopOnJoint2(const std::string& home) {
    ASSERT_TRUE(brix::test::writeText(home + "/util/SIM6/config/AdaptiveStiffnessParam.json",
                                      R"({"joint_position_control_loop":[0,1,0,0,0,0],)"
                                      R"("joint_adaptive_siff":[1.0,1.0,1.0,1.0,1.0,1.0]})"));
}

int submitByName(const char* name, const std::string& request = std::string()) {
    return e2e::submitByName(name, request, kTaskLimit);
}

TEST(PowerOnSeamsEndToEnd, PowerOnHandsTheBoardVersionsAndTheStiffnessSwitches) {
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
