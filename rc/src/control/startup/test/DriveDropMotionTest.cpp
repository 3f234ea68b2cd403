// A drive that drops off the bus during a move, end to end: joint 2's drive
// is pulled off the simulated bus for two seconds of bus time while a joint
// move runs and is then put back. The move must end in error, not as
// finished short of its target; once the drive is back, power-on and enable
// bring the arm back without a restart, and the next move reaches its target.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "EndToEndSupport.h"
#include "busdevice/sim/SimEcStack.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using namespace e2e;

constexpr auto kTaskLimit = std::chrono::seconds(60);
constexpr auto kSettleLimit = std::chrono::seconds(3);
constexpr auto kStateLimit = std::chrono::seconds(30);
// Bus position of joint 2's drive: the safety board first, then the joints.
constexpr std::size_t kJoint2Slave = 2;
constexpr std::uint64_t kDropUs = 2000000;  // two seconds of bus time
constexpr double kOnTarget = 1e-4;           // rad
constexpr int kRobotPoweredOff = 4;

const Joints kStart{10 * v::mbl::deg2rad, -80 * v::mbl::deg2rad, 70 * v::mbl::deg2rad, -60 * v::mbl::deg2rad, -90 * v::mbl::deg2rad, 20 * v::mbl::deg2rad};
// Far enough that the move still runs when the drive drops.
const Joints kFar{70 * v::mbl::deg2rad, -50 * v::mbl::deg2rad, 40 * v::mbl::deg2rad, -30 * v::mbl::deg2rad, -60 * v::mbl::deg2rad, 80 * v::mbl::deg2rad};

class DriveDropMotionTest : public ArmTest {
protected:
    DriveDropMotionTest() : ArmTest("brix-drive-drop-motion", kTaskLimit, kSettleLimit) {}

    static v::busdevice::SimEcStack* stack() {
        EcManager* manager = GlobalValue::s_ecmanager.load();
        return manager != nullptr ? manager->master().simulatedStack() : nullptr;
    }
    // Waits until the bus clock has advanced by `us`.
    static bool waitBusTime(v::busdevice::SimEcStack& s, std::uint64_t us) {
        const std::uint64_t from = s.nowUs();
        return waitUntil([&] { return s.nowUs() - from >= us; }, std::chrono::milliseconds(60000));
    }
};

TEST_F(DriveDropMotionTest, AMoveWhoseDriveDropsEndsInErrorAndTheArmComesBackWithoutARestart) {
    const UiHeartbeat heartbeat;
    ASSERT_TRUE(bringUp(kStart)) << describe(drainErrors());
    v::busdevice::SimEcStack* bus = stack();
    ASSERT_NE(bus, nullptr);

    const std::shared_ptr<Task> move = taskByName("movej", jointRequest(kFar, 10));
    ASSERT_EQ(RobotService::call(move, Task::WebUI, -1, -1), 0);
    ASSERT_TRUE(waitUntil([&] { return jointDistance(recorder_->last().command, kStart) > 2 * v::mbl::deg2rad; },
                          std::chrono::milliseconds(30000)))
        << "the move did not start";

    bus->setSlavePresent(kJoint2Slave, false);
    ASSERT_TRUE(waitBusTime(*bus, kDropUs));
    bus->setSlavePresent(kJoint2Slave, true);

    EXPECT_EQ(waitEnd(move), Task::Error) << "the interrupted move ends in error; " << armStates() << "\n"
                                          << describe(drainErrors());
    EXPECT_GT(jointDistance(recorder_->last().command, kFar), 1 * v::mbl::deg2rad) << "the move did not reach its target";

    // The bus controller disables and powers the arm off.
    EXPECT_TRUE(waitUntil([] { return GlobalValue::s_state_robot.load() == kRobotPoweredOff; }, kStateLimit))
        << armStates();
    ASSERT_TRUE(waitStopsEnded());
    drainErrors();

    // The drive is back: power-on and enable bring the arm back.
    auto submit = [&](const char* name) { return submitByName(name); };
    ASSERT_TRUE(powerOnAndEnable(submit)) << armStates() << "\n" << describe(drainErrors());
    // Back from Init, where the drop left it, one state at a time to Op.
    const std::vector<v::busdevice::EC_T_STATE> states = bus->stateHistory(kJoint2Slave);
    const auto lastInit = std::find(states.rbegin(), states.rend(), v::busdevice::eEcatState_INIT);
    ASSERT_NE(lastInit, states.rend());
    const std::vector<v::busdevice::EC_T_STATE> since(lastInit.base(), states.end());
    EXPECT_EQ(since, (std::vector<v::busdevice::EC_T_STATE>{v::busdevice::eEcatState_PREOP,
                                                             v::busdevice::eEcatState_SAFEOP,
                                                             v::busdevice::eEcatState_OP}))
        << "the drive's slave is back in Op";

    EXPECT_EQ(submitByName("movej", jointRequest(kStart, 30)), Task::Finished) << describe(drainErrors());
    EXPECT_LT(jointDistance(commandAtRest(), kStart), kOnTarget) << "the new move reached its target";
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
