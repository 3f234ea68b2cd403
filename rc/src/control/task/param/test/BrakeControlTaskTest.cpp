// The brake switch of one joint: when it may act, which brake operation each
// target mode asks of the drive, what it records, its errors, and how it
// reads its request.
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "busdevice/control/AxisControlOld.h"
#include "busdevice/control/BusControl.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/base/test/ErrorListDrain.h"
#include "control/model/DataBlock.h"
#include "control/task/param/BrakeControlTask.h"

namespace rc::control {
namespace {

using State = Task::StateTask;
using v::busdevice::AxisControl;

constexpr int kEnabled = 6;
constexpr int kSafetyRun = 5;

// Records the brake operations asked of it; an unbound drive would finish
// them at once without telling which.
class RecordingAxis : public v::busdevice::AxisControlOld {
public:
    RecordingAxis() : AxisControlOld(nullptr, kCycle) {}
    int setBrakeMode(bool run, BrakeMode mode, bool& done) override {
        if (!run) {
            done = false;
            return 0;
        }
        modes.push_back(mode);
        if (++steps < stepsToFinish) return 0;
        done = failure == 0;
        return failure;
    }
    std::vector<BrakeMode> modes;
    int steps = 0;
    int stepsToFinish = 3;
    int failure = 0;

private:
    static constexpr double kCycle = 0.004;
};

using rc::control::test::drainErrors;

class BrakeControlTaskTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedBus = GlobalValue::s_buscontrol;
        savedRobot = GlobalValue::s_state_robot.load();
        savedSafety = GlobalValue::s_state_safety.load();
        bus = std::make_unique<v::busdevice::BusControl>(std::vector<v::busdevice::EcSlave*>{}, 0.004);
        bus->axis_controls.push_back(&axis0);
        bus->axis_controls.push_back(&axis1);
        GlobalValue::s_buscontrol = bus.get();
        GlobalValue::s_state_robot = kEnabled;
        GlobalValue::s_state_safety = kSafetyRun;
        GlobalValue::s_data_robot.brakeState.fill(7);
        drainErrors();
    }
    void TearDown() override {
        GlobalValue::s_buscontrol = savedBus;
        GlobalValue::s_state_robot = savedRobot;
        GlobalValue::s_state_safety = savedSafety;
        GlobalValue::s_data_robot.brakeState.fill(0);
        drainErrors();
    }

    std::shared_ptr<BrakeControlTask> make(int num, int mode) {
        auto t = std::make_shared<BrakeControlTask>();
        t->num = num;
        t->target_mode = mode;
        return t;
    }

    RecordingAxis axis0;
    RecordingAxis axis1;
    std::unique_ptr<v::busdevice::BusControl> bus;

private:
    v::busdevice::BusControl* savedBus = nullptr;
    int savedRobot = 0;
    int savedSafety = 0;
};

TEST_F(BrakeControlTaskTest, EachTargetModeAsksItsBrakeOperation) {
    struct Case {
        const char* name;
        int mode;
        AxisControl::BrakeMode operation;
        std::uint8_t released;
    };
    const Case cases[] = {
        {"mode 0: brake operation 0", BrakeControlTask::kTargetEngaged, AxisControl::kBrakeEngaged, 0},
        {"mode 1: brake operation 2, released", BrakeControlTask::kTargetReleased, AxisControl::kBrakeReleased, 1},
        {"mode 2: brake operation 1", BrakeControlTask::kTargetTest, AxisControl::kBrakeMode1, 0},
    };
    for (const Case& c : cases) {
        axis1.modes.clear();
        axis1.steps = 0;
        GlobalValue::s_data_robot.brakeState.fill(7);
        auto t = make(1, c.mode);
        t->run(nullptr);
        ASSERT_TRUE(t->isEnded()) << c.name;
        EXPECT_EQ(State::Finished, t->getTaskState()) << c.name;
        // Polled until the drive is through.
        ASSERT_EQ(3u, axis1.modes.size()) << c.name;
        for (AxisControl::BrakeMode m : axis1.modes) EXPECT_EQ(c.operation, m) << c.name;
        EXPECT_TRUE(axis0.modes.empty()) << c.name;
        EXPECT_EQ(c.released, GlobalValue::s_data_robot.brakeState[1]) << c.name;
        EXPECT_EQ(7, GlobalValue::s_data_robot.brakeState[0]) << c.name;
    }
}

TEST_F(BrakeControlTaskTest, FinishesWithoutActingUnlessTheArmIsEnabledAndNotStopped) {
    struct Case {
        const char* name;
        int robot;
        int safety;
    };
    const Case cases[] = {
        {"robot state 4", 4, kSafetyRun},
        {"robot powered off", 0, kSafetyRun},
        {"category-1 stop", kEnabled, 8},
        {"category-0 stop", kEnabled, 9},
    };
    for (const Case& c : cases) {
        GlobalValue::s_state_robot = c.robot;
        GlobalValue::s_state_safety = c.safety;
        auto t = make(0, BrakeControlTask::kTargetReleased);
        t->run(nullptr);
        EXPECT_EQ(State::Finished, t->getTaskState()) << c.name;
        EXPECT_TRUE(axis0.modes.empty()) << c.name;
        EXPECT_EQ(7, GlobalValue::s_data_robot.brakeState[0]) << c.name;
    }
}

// The brake test's way out of a safety stop: only the switch back to the
// drive's own brake control acts whatever the arm's state; releasing or
// testing a brake keeps the enabled-arm rule even when flagged.
TEST_F(BrakeControlTaskTest, OnlyTheSwitchBackToTheDriveActsInAnyState) {
    struct Case {
        const char* name;
        int robot;
        int safety;
        int mode;
        bool acts;
    };
    const Case cases[] = {
        {"back to the drive, powered off", 0, kSafetyRun, BrakeControlTask::kTargetEngaged, true},
        {"back to the drive, category-0 stop", 4, 9, BrakeControlTask::kTargetEngaged, true},
        {"back to the drive, category-1 stop", kEnabled, 8, BrakeControlTask::kTargetEngaged, true},
        {"release, category-1 stop", kEnabled, 8, BrakeControlTask::kTargetReleased, false},
        {"test state, powered off", 0, kSafetyRun, BrakeControlTask::kTargetTest, false},
    };
    for (const Case& c : cases) {
        axis0.modes.clear();
        axis0.steps = 0;
        GlobalValue::s_data_robot.brakeState.fill(7);
        GlobalValue::s_state_robot = c.robot;
        GlobalValue::s_state_safety = c.safety;
        auto t = make(0, c.mode);
        t->any_state = true;
        t->run(nullptr);
        EXPECT_EQ(State::Finished, t->getTaskState()) << c.name;
        EXPECT_EQ(c.acts, !axis0.modes.empty()) << c.name;
        if (c.acts) { EXPECT_EQ(AxisControl::kBrakeEngaged, axis0.modes.back()) << c.name; }
        EXPECT_EQ(c.acts ? 0 : 7, GlobalValue::s_data_robot.brakeState[0]) << c.name;
    }
}

TEST_F(BrakeControlTaskTest, ErrorsEndTheTaskWithTheirCodes) {
    struct Case {
        const char* name;
        int num;
        int mode;
        int failure;
        std::uint32_t number;
    };
    const Case cases[] = {
        {"target mode out of range", 0, 3, 0, BrakeControlTask::kControlErrorNumber},
        {"negative target mode", 0, -1, 0, BrakeControlTask::kControlErrorNumber},
        {"joint without a drive", 5, 0, 0, BrakeControlTask::kControlErrorNumber},
        {"negative joint", -1, 0, 0, BrakeControlTask::kControlErrorNumber},
        {"drive service fails", 0, 0, 0x1234, BrakeControlTask::kInterfaceErrorNumber},
    };
    for (const Case& c : cases) {
        axis0.failure = c.failure;
        axis0.steps = 0;
        auto t = make(c.num, c.mode);
        t->run(nullptr);
        EXPECT_EQ(State::Error, t->getTaskState()) << c.name;
        const std::vector<RCError> errors = drainErrors();
        ASSERT_EQ(1u, errors.size()) << c.name;
        EXPECT_EQ((BrakeControlTask::kErrorCategory << 16) | c.number, errors[0].code) << c.name;
        if (c.failure != 0) {
            EXPECT_STREQ("0x1234", errors[0].detail) << c.name;
        }
    }
}

TEST_F(BrakeControlTaskTest, ReadsJointAndReleaseFlagFromTheRequest) {
    struct Case {
        const char* name;
        const char* text;
        int num;
        int mode;
    };
    const Case cases[] = {
        {"release", R"({"task":"brakeControl","id":3,"req":{"num":2,"target_mode":true}})", 2,
         BrakeControlTask::kTargetReleased},
        {"engage", R"({"task":"brakeControl","id":3,"req":{"num":4,"target_mode":false}})", 4,
         BrakeControlTask::kTargetEngaged},
        {"flag missing", R"({"task":"brakeControl","id":3,"req":{"num":1}})", 1, BrakeControlTask::kTargetEngaged},
        {"flag not a bool", R"({"task":"brakeControl","id":3,"req":{"num":1,"target_mode":1}})", 1,
         BrakeControlTask::kTargetEngaged},
    };
    for (const Case& c : cases) {
        BrakeControlTask t;
        t.fromString(c.text);
        EXPECT_EQ(c.num, t.num) << c.name;
        EXPECT_EQ(c.mode, t.target_mode) << c.name;
        EXPECT_EQ(3, t.getTaskId()) << c.name;
    }
    const char* refused[] = {
        R"({"task":"brakeControl","id":3,"req":{"target_mode":true}})",
        R"({"task":"brakeControl","id":3,"req":{"num":"2"}})",
        R"({"task":"brakeControl","id":3})",
    };
    for (const char* text : refused) {
        BrakeControlTask t;
        t.num = 9;
        EXPECT_THROW(t.fromString(text), std::logic_error) << text;
        EXPECT_EQ(9, t.num) << text;
    }
}

}  // namespace
}  // namespace rc::control
