// The pulse-mode task as the bus controller's handler runs it: the mode of
// the named output lands in the live record's output modes, and the task
// ends; a number outside the sixteen outputs changes nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "busdevice/control/BusControl.h"
#include "busdevice/control/io/IOControl5in1.h"
#include "control/base/RCError.h"
#include "control/base/test/ErrorListDrain.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/ProjectSetting.h"
#include "control/task/TaskBeanFactory.h"
#include "control/task/io/SetDigitalOutputModeTask.h"

#include "control/base/GlobalValue.h"
#include "control/model/DataBlock.h"
#include "control/task/io/SetDigitalOutputPulseParamTask.h"

namespace rc::control {
namespace {

TEST(SetDigitalOutputPulseParamTask, RunStoresTheModeOfItsOutputAndEnds) {
    SetDigitalOutputPulseParamTask fresh;
    EXPECT_EQ(fresh.getMainTaskType(), 8);
    EXPECT_EQ(fresh.getSubtaskType(), 7);
    EXPECT_EQ(fresh.num, 0);
    EXPECT_EQ(fresh.mode, 0);
    EXPECT_EQ(fresh.freq, 10);
    EXPECT_EQ(fresh.duty_cycle, 50);

    struct Case {
        std::int32_t num;
        std::int32_t mode;
        int end;
    };
    const Case cases[] = {{0, 1, Task::Finished}, {15, 1, Task::Finished}, {2, 0, Task::Finished},
                          {16, 1, Task::ParameterMismatch}, {-1, 1, Task::ParameterMismatch}};
    for (const Case& c : cases) {
        GlobalValue::s_data_robot.digitalOutputModes.fill(7);
        SetDigitalOutputPulseParamTask task;
        task.num = c.num;
        task.mode = c.mode;
        task.run(nullptr);
        EXPECT_TRUE(task.isEnded()) << c.num;
        EXPECT_EQ(task.getTaskState(), c.end) << c.num;
        EXPECT_EQ(task.getErrorCode(), c.end == Task::Finished ? "" : "num outside 0 to 15") << c.num;
        for (std::int32_t k = 0; k < 16; ++k)
            EXPECT_EQ(GlobalValue::s_data_robot.digitalOutputModes[static_cast<std::size_t>(k)],
                      k == c.num ? c.mode : 7)
                << c.num << " output " << k;
    }
    GlobalValue::s_data_robot.digitalOutputModes.fill(0);
}

// A 5-in-1 board whose mailbox records every transfer as text and answers
// each with the code the test sets for that operation.
class ChannelConfigBoard : public v::busdevice::IOControl5in1 {
public:
    ChannelConfigBoard() : IOControl5in1(nullptr) {}
    int getDigitalOutputsPulseMode(DigitalOutputPulseMode* modes) override {
        for (int i = 0; i < kDigitalChannels; ++i) modes[i] = (boardMask >> i) & 1u ? kPulseOutput : kPlainOutput;
        return log("getModes", 0, getAnswer);
    }
    int setDigitalOutputsPulseMode(DigitalOutputPulseMode* modes) override {
        unsigned mask = 0;
        for (int i = 0; i < kDigitalChannels; ++i)
            if (modes[i] == kPulseOutput) mask |= 1u << i;
        return log("setModes", mask, setModesAnswer);
    }
    int setDigitalOutputsPulseFreq(const unsigned short& f) override { return log("freq", f, freqAnswer); }
    int setDigitalOutputsDutyCycle(const unsigned short& d) override { return log("duty", d, dutyAnswer); }
    int setAnalogInputChannel1Mode(const AnalogIOMode& m) override { return log("ai1", unsigned(m), aiAnswer); }
    int setAnalogInputChannel2Mode(const AnalogIOMode& m) override { return log("ai2", unsigned(m), aiAnswer); }

    unsigned boardMask = 0;
    int getAnswer = 0, setModesAnswer = 0, freqAnswer = 0, dutyAnswer = 0, aiAnswer = 0;
    std::vector<std::string> transfers;

private:
    int log(const char* what, unsigned value, int answer) {
        transfers.push_back(std::string(what) + "=" + std::to_string(value));
        return answer;
    }
};

using rc::control::test::drainErrors;

class ChannelConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        previousBus_ = GlobalValue::s_buscontrol;
        bus_.io_controls.push_back(&board_);
        GlobalValue::s_buscontrol = &bus_;
        GlobalValue::s_data_robot.digitalOutputModes.fill(0);
        drainErrors();
    }
    void TearDown() override {
        GlobalValue::s_buscontrol = previousBus_;
        GlobalValue::s_data_robot.digitalOutputModes.fill(0);
        drainErrors();
    }
    ChannelConfigBoard board_;
    v::busdevice::BusControl bus_{{}, 0.004};
    v::busdevice::BusControl* previousBus_ = nullptr;
};

// Output 3 to pulses: read, only bit 3 added to the board's mask (outputs 0
// and 5 already pulse: 0b100001 | 0b1000 = 41), then frequency, then duty
// cycle; a refusal stops at its step with 0x00060006 and keeps the steps done.
TEST_F(ChannelConfigTest, PulseModeReadsSetsOneOutputThenFrequencyAndDuty) {
    struct PulseStepCase {
        const char* what;
        int getAnswer, setModesAnswer, freqAnswer, dutyAnswer;
        std::vector<std::string> transfers;
        int end;
        std::int32_t recordedAfter;
        const char* detail;  // null: no record
    } const cases[] = {
        {"all accepted", 0, 0, 0, 0, {"getModes=0", "setModes=41", "freq=1000", "duty=30"}, Task::Finished, 1,
         nullptr},
        {"read refused", 0x10, 0, 0, 0, {"getModes=0"}, Task::Error, 0, "Communication error, ,0x10"},
        {"mode write refused", 0, 0xAB, 0, 0, {"getModes=0", "setModes=41"}, Task::Error, 0,
         "Communication error, ,0xAB"},
        {"frequency refused", 0, 0, 0x2F, 0, {"getModes=0", "setModes=41", "freq=1000"}, Task::Error, 1,
         "Communication error, ,0x2F"},
        {"duty refused", 0, 0, 0, 7, {"getModes=0", "setModes=41", "freq=1000", "duty=30"}, Task::Error, 1,
         "Communication error, ,0x7"},
    };
    for (const PulseStepCase& c : cases) {
        SCOPED_TRACE(c.what);
        GlobalValue::s_data_robot.digitalOutputModes.fill(0);
        board_.boardMask = 0b100001;
        board_.getAnswer = c.getAnswer;
        board_.setModesAnswer = c.setModesAnswer;
        board_.freqAnswer = c.freqAnswer;
        board_.dutyAnswer = c.dutyAnswer;
        board_.transfers.clear();
        SetDigitalOutputPulseParamTask task;
        task.num = 3;
        task.mode = 1;
        task.freq = 1000 + 0x10000;  // only the low 16 bits reach the board
        task.duty_cycle = 30;
        task.run(nullptr);
        EXPECT_EQ(task.getTaskState(), c.end);
        EXPECT_EQ(board_.transfers, c.transfers);
        EXPECT_EQ(GlobalValue::s_data_robot.digitalOutputModes[3], c.recordedAfter);
        EXPECT_EQ(task.getErrorCode(),
                  c.detail == nullptr ? std::string() : std::string("Set digital output pulse parameters fail: ") + c.detail);
        RCError e;
        const bool raised = RCError::s_error_list.dequeue(e);
        EXPECT_EQ(raised, c.detail != nullptr);
        if (raised && c.detail != nullptr) {
            EXPECT_EQ(e.code, 0x00060006u);
            EXPECT_STREQ(e.message, "Set digital output pulse parameters fail");
            EXPECT_STREQ(e.detail, c.detail);
        }
        drainErrors();
    }
}

// The recorded mode already asked for: nothing reaches the board, whatever
// frequency and duty cycle the request carries.
TEST_F(ChannelConfigTest, PulseModeAlreadyRecordedWritesNothing) {
    GlobalValue::s_data_robot.digitalOutputModes[4] = 1;
    SetDigitalOutputPulseParamTask task;
    task.num = 4;
    task.mode = 1;
    task.freq = 77;
    task.duty_cycle = 12;
    task.run(nullptr);
    EXPECT_EQ(task.getTaskState(), Task::Finished);
    EXPECT_TRUE(board_.transfers.empty());
}

TEST_F(ChannelConfigTest, AnalogInputModeWritesItsChannelThenTheSettings) {
    auto setting = FileSystem::getInstance()->getProjectSetting();
    ASSERT_NE(setting, nullptr);
    const std::int32_t saved0 = setting->getAnalogInputMode(0), saved1 = setting->getAnalogInputMode(1);
    constexpr std::int32_t kChannelConfigUntouched = 9;
    struct AnalogInputCase {
        const char* what;
        std::int32_t num, fun;
        int answer;
        std::vector<std::string> transfers;
        int end;
        std::int32_t channel1After, channel2After;
        bool record;
    } const cases[] = {
        {"channel 1", 0, 1, 0, {"ai1=1"}, Task::Finished, 1, kChannelConfigUntouched, false},
        {"channel 2", 1, 2, 0, {"ai2=2"}, Task::Finished, kChannelConfigUntouched, 2, false},
        {"refused", 1, 1, 0x55, {"ai2=1"}, Task::Error, kChannelConfigUntouched, kChannelConfigUntouched, true},
        {"num 2 is no channel", 2, 1, 0, {}, Task::Error, kChannelConfigUntouched, kChannelConfigUntouched, false},
    };
    for (const AnalogInputCase& c : cases) {
        SCOPED_TRACE(c.what);
        setting->setAnalogInputMode(0, kChannelConfigUntouched);
        setting->setAnalogInputMode(1, kChannelConfigUntouched);
        board_.aiAnswer = c.answer;
        board_.transfers.clear();
        SetAnalogInputModeTask task;
        task.num = c.num;
        task.fun = c.fun;
        task.run(nullptr);
        EXPECT_EQ(task.getTaskState(), c.end);
        EXPECT_EQ(board_.transfers, c.transfers);
        EXPECT_EQ(setting->getAnalogInputMode(0), c.channel1After);
        EXPECT_EQ(setting->getAnalogInputMode(1), c.channel2After);
        RCError e;
        const bool raised = RCError::s_error_list.dequeue(e);
        EXPECT_EQ(raised, c.record);
        if (raised) {
            EXPECT_EQ(e.code, 0x00060006u);
            EXPECT_STREQ(e.message, "Set analog input mode fail");
            EXPECT_STREQ(e.detail, "Communication error, ,0x55");
        }
        drainErrors();
    }
    setting->setAnalogInputMode(0, saved0);
    setting->setAnalogInputMode(1, saved1);
}

// Created by name: the keys read, and every absent key (or "req") as 0.
TEST(ChannelConfigByName, RequestKeysFillTheFieldsAndMissingOnesReadZero) {
    TaskBeanFactory::init();
    struct ChannelConfigNameCase {
        const char* text;
        std::int32_t num, mode, freq, duty;
    } const pulseCases[] = {
        {R"({"task":"setDigitalOutputPulseParam","id":3,"req":{"num":5,"mode":1,"freq":200,"duty_cycle":40}})", 5, 1,
         200, 40},
        {R"({"task":"setDigitalOutputPulseParam","req":{"num":2}})", 2, 0, 0, 0},
        {R"({"task":"setDigitalOutputPulseParam"})", 0, 0, 0, 0},
        {R"({"task":"setDigitalOutputPulseParam","req":{"mode":true,"freq":"x"}})", 0, 0, 0, 0},
    };
    for (const ChannelConfigNameCase& c : pulseCases) {
        SCOPED_TRACE(c.text);
        auto task = std::dynamic_pointer_cast<SetDigitalOutputPulseParamTask>(
            TaskBeanFactory::createTaskByName("setDigitalOutputPulseParam"));
        ASSERT_NE(task, nullptr);
        task->fromString(c.text);
        EXPECT_EQ(task->num, c.num);
        EXPECT_EQ(task->mode, c.mode);
        EXPECT_EQ(task->freq, c.freq);
        EXPECT_EQ(task->duty_cycle, c.duty);
    }
    auto input = std::dynamic_pointer_cast<SetAnalogInputModeTask>(TaskBeanFactory::createTaskByName("setAnalogInputMode"));
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(input->getMainTaskType(), 8);
    EXPECT_EQ(input->getSubtaskType(), 6);
    input->fromString(R"({"task":"setAnalogInputMode","req":{"num":1,"fun":3}})");
    EXPECT_EQ(input->num, 1);
    EXPECT_EQ(input->fun, 3);
    input->fromString(R"({"task":"setAnalogInputMode"})");
    EXPECT_EQ(input->num, 0);
    EXPECT_EQ(input->fun, 0);
    EXPECT_EQ(input->getDescribe(), "SetAnalogInputModeTask:num:0 fun:0 ");
}

}  // namespace
}  // namespace rc::control
