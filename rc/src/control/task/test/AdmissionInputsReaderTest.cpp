// The admission filter's own reader: the live robot record, the live state's
// interference zones and the loaded safety configuration decide admission.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "TaskTestSupport.h"
#include "busdevice/control/safety/SafetyFunctionParams5in1.h"
#include "busdevice/control/safety/SafetyFunctionParamsOld.h"
#include "control/model/DataBlock.h"
#include "control/model/RobotModel.h"
#include "control/model/RobotState.h"

namespace rc::control::test {
namespace {

// What a case changes in the live values; everything else is an enabled
// robot in Run, idle, manual mode, no enabling device configured.
struct Live {
    DataBlock& data;
    RobotState& state;
    RobotModel& model;
};

struct ReaderCase {
    const char* name;
    int main;
    int sub;
    std::function<void(Live&)> set;
    bool admitted;
    bool enablingRecord;
};
void PrintTo(const ReaderCase& c, std::ostream* os) { *os << c.name; }

std::shared_ptr<v::busdevice::SafetyFunctionParams> legacyEnablingDevice(bool on) {
    auto params = std::make_shared<v::busdevice::SafetyFunctionParamsOld>();
    v::busdevice::SafetyFunctionParamsOld::SafetyConfigParam record;
    record.enable_device = on;
    params->setSafetyConfigParams(record);
    return params;
}

std::shared_ptr<v::busdevice::SafetyFunctionParams> fiveInOneEnablingDevice(bool on) {
    auto params = std::make_shared<v::busdevice::SafetyFunctionParams5in1>();
    v::busdevice::SafetyFunctionParams5in1::SafetyConfigParam record;
    record.enable_device = on;
    params->setSafetyConfigParams(record);
    return params;
}

void released(Live& l) {
    l.model.safetyParams = legacyEnablingDevice(true);
    l.data.operationMode = 0;
    l.data.enablingSwitch = false;
}

class AdmissionInputsReaderTest : public ::testing::TestWithParam<ReaderCase> {
protected:
    void SetUp() override {
        resetRobotState();
        TaskDispatcher::setAdmissionInputsReader(nullptr);  // the filter's own reader
        robotState_ = GlobalValue::s_state_robot.load();
        safetyState_ = GlobalValue::s_state_safety.load();
        data_ = GlobalValue::s_data_robot;
        GlobalValue::s_state_robot = 6;
        GlobalValue::s_state_safety = 5;
        GlobalValue::s_control_mode = 0;
        DataBlock& data = GlobalValue::s_data_robot;
        data.operationMode = 0;
        data.enablingSwitch = false;
        data.simulation = false;
        data.collisionDetected = false;
        previousState_ = GlobalValue::s_robot_state.exchange(&state_);
        previousModel_ = GlobalValue::s_robot_model.exchange(&model_);
        drainErrors();
    }
    void TearDown() override {
        GlobalValue::s_robot_state = previousState_;
        GlobalValue::s_robot_model = previousModel_;
        GlobalValue::s_data_robot = data_;
        GlobalValue::s_state_robot = robotState_;
        GlobalValue::s_state_safety = safetyState_;
        GlobalValue::s_state_program.store(0);
        drainErrors();
    }

    RobotState state_;
    RobotModel model_;

private:
    RobotState* previousState_ = nullptr;
    RobotModel* previousModel_ = nullptr;
    DataBlock data_;
    int robotState_ = 0;
    int safetyState_ = 0;
};

TEST_P(AdmissionInputsReaderTest, LiveValueDecides) {
    const ReaderCase& c = GetParam();
    Live live{GlobalValue::s_data_robot, state_, model_};
    c.set(live);
    auto d = std::make_shared<TaskDispatcher>();
    std::shared_ptr<Task> task;
    if (c.sub == 1)
        task = std::make_shared<JogTask>();
    else
        task = std::make_shared<MoveTask>();
    task->source = Task::WebUI;
    auto result = d->filterTask(task);
    if (c.admitted) {
        EXPECT_EQ(result, task);
        EXPECT_FALSE(task->isEnded());
    } else {
        EXPECT_EQ(result, nullptr);
        EXPECT_EQ(task->getTaskState(), Task::Illegal);
    }
    const auto errors = drainErrors();
    if (c.enablingRecord) {
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].code, 0x00A10006u);
        EXPECT_STREQ(errors[0].detail, "3-position enable button need to be triggered to continue the operation");
    } else if (!c.admitted) {
        // A refusal says why: "Task refused" with the rule's reason.
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].code, 0x00C10003u);
        EXPECT_FALSE(task->getErrorCode().empty());
    } else {
        EXPECT_TRUE(errors.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Live, AdmissionInputsReaderTest,
    ::testing::Values(
        ReaderCase{"idle", 2, 2, [](Live&) {}, true, false},
        ReaderCase{"collision detected", 2, 2, [](Live& l) { l.data.collisionDetected = true; }, false, false},
        ReaderCase{"inside a zone whose input is set", 2, 2,
                   [](Live& l) {
                       l.state.interferenceZoneFlag[4] = true;
                       l.state.interferenceZoneInput[4] = true;
                   },
                   false, false},
        ReaderCase{"inside one zone, input of another", 2, 2,
                   [](Live& l) {
                       l.state.interferenceZoneFlag[1] = true;
                       l.state.interferenceZoneInput[2] = true;
                   },
                   true, false},
        ReaderCase{"enabling switch released (legacy)", 2, 2, released, false, true},
        ReaderCase{"enabling switch released (5-in-1)", 2, 2,
                   [](Live& l) { l.model.safetyParams = fiveInOneEnablingDevice(true); }, false, true},
        ReaderCase{"enabling switch held", 2, 2,
                   [](Live& l) {
                       released(l);
                       l.data.enablingSwitch = true;
                   },
                   true, false},
        ReaderCase{"enabling switch released in simulation", 2, 2,
                   [](Live& l) {
                       released(l);
                       l.data.simulation = true;
                   },
                   true, false},
        ReaderCase{"enabling switch released in auto mode", 2, 2,
                   [](Live& l) {
                       released(l);
                       l.data.operationMode = 1;
                   },
                   true, false},
        ReaderCase{"no enabling device configured", 2, 2,
                   [](Live& l) { l.model.safetyParams = legacyEnablingDevice(false); }, true, false},
        ReaderCase{"jog in auto mode", 2, 1, [](Live& l) { l.data.operationMode = 1; }, false, false},
        ReaderCase{"jog in manual mode", 2, 1, [](Live&) {}, true, false}),
    [](const ::testing::TestParamInfo<ReaderCase>& info) {
        std::string name;
        for (const char* p = info.param.name; *p != '\0'; ++p)
            name += (std::isalnum(static_cast<unsigned char>(*p)) != 0) ? *p : '_';
        return name;
    });

}  // namespace
}  // namespace rc::control::test
