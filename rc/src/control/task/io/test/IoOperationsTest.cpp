// The I/O operations every channel calls: which arguments each accepts and
// the task it builds, which it refuses and why, and that a refused register
// write stores nothing. The bounds are those of the control box's board:
// 16 standard and 8 tool outputs, analog voltage 0-10 V and current
// 4-20 mA on 4 channels (2 on the later controller types), duty 1-100 %,
// 64 bool and 32 word and float registers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "control/base/GlobalValue.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/ProjectSetting.h"
#include "control/model/StatusSnapshot.h"
#include "control/task/io/IoOperations.h"
#include "control/task/io/SetAnalogOutputTask.h"
#include "control/task/io/SetDigitalOutputModeTask.h"
#include "control/task/io/SetDigitalOutputPulseParamTask.h"
#include "control/task/io/SetIOTask.h"
#include "control/task/io/SetToolDOTask.h"

namespace rc::control {
namespace {

constexpr std::int64_t kFar = std::numeric_limits<std::int64_t>::min();
const double kNaN = std::nan("");

class IoOperationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_type_ = GlobalValue::s_controller_type.load();
        saved_config_ = GlobalValue::s_io_out_config;
        GlobalValue::s_controller_type = 0;
        GlobalValue::s_io_out_config.fill(0);
    }
    void TearDown() override {
        GlobalValue::s_controller_type = saved_type_;
        GlobalValue::s_io_out_config = saved_config_;
    }

    int saved_type_ = 0;
    std::array<int, 8> saved_config_{};
};

// A digital output task built for `index` with `value`, or the index's
// refusal.
template <class OutputTask>
void expectOutput(const Built<OutputTask>& b, std::int64_t index, bool accepted, bool value) {
    ASSERT_EQ(b.ok(), accepted);
    if (!accepted) {
        EXPECT_EQ(b.refusal.argument, 1);
        EXPECT_EQ(b.refusal.reason, io_text::kOutputOutOfRange);
        return;
    }
    EXPECT_EQ(b.task->num, index);
    EXPECT_EQ(b.task->value, value);
    EXPECT_FALSE(b.task->log);
    EXPECT_TRUE(b.task->checkValid());
}

TEST_F(IoOperationsTest, DigitalOutputsTakeTheirBoardsIndexesOnly) {
    struct Case {
        const char* what;
        bool tool;
        std::int64_t index;
        bool accepted;
    } const cases[] = {
        {"standard first", false, 0, true},   {"standard last", false, 15, true},
        {"standard 16", false, 16, false},    {"standard -1", false, -1, false},
        {"standard far", false, kFar, false}, {"standard 255", false, 255, false},
        {"tool first", true, 0, true},        {"tool last", true, 7, true},
        {"tool 8", true, 8, false},           {"tool -1", true, -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.tool) {
            expectOutput(setToolDigitalOutput(c.index, true), c.index, c.accepted, true);
        } else {
            const Built<SetIOTask> b = setStandardDigitalOutput(c.index, false);
            expectOutput(b, c.index, c.accepted, false);
            if (b.ok()) { EXPECT_EQ(b.task->type, SetIOTask::kStandardOutput); }
        }
    }
}

// Outputs 9-16 (indexes 8-15) may be given to a function on controller
// types 1 and 2; the task refuses to switch such an output for every channel.
TEST_F(IoOperationsTest, AnOutputGivenToAFunctionIsRefusedByTheOneCheck) {
    struct Case {
        int type;
        std::int64_t index;
        bool given;
    } const cases[] = {
        {0, 8, false}, {1, 8, true}, {2, 15, true}, {1, 7, false}, {2, 0, false}, {1, 16, false}, {1, -1, false},
    };
    GlobalValue::s_io_out_config.fill(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.index));
        GlobalValue::s_controller_type = c.type;
        EXPECT_EQ(SetIOTask::givenToFunction(c.index), c.given);
        const Built<SetIOTask> b = setStandardDigitalOutput(c.index, true);
        if (b.ok()) { EXPECT_EQ(b.task->checkValid(), !c.given); }
    }
    GlobalValue::s_io_out_config.fill(0);
    GlobalValue::s_controller_type = 1;
    EXPECT_FALSE(SetIOTask::givenToFunction(8)) << "an output with no function assigned is ordinary";
}

TEST_F(IoOperationsTest, AnalogOutputsKeepTheirRangesPerKindAndChannelRule) {
    struct Case {
        const char* what;
        int type;
        std::int32_t kind;
        std::int64_t index;
        double value;
        AnalogRange range;
        int argument;  // 0: accepted
    } const cases[] = {
        {"voltage low end", 0, SetAnalogOutputTask::kVoltage, 0, 0.0, AnalogRange::kByControllerType, 0},
        {"voltage high end", 0, SetAnalogOutputTask::kVoltage, 3, 10.0, AnalogRange::kByControllerType, 0},
        {"voltage below", 0, SetAnalogOutputTask::kVoltage, 0, -0.01, AnalogRange::kByControllerType, 2},
        {"voltage above", 0, SetAnalogOutputTask::kVoltage, 0, 10.01, AnalogRange::kByControllerType, 2},
        {"voltage NaN", 0, SetAnalogOutputTask::kVoltage, 0, kNaN, AnalogRange::kByControllerType, 2},
        {"voltage infinite", 0, SetAnalogOutputTask::kVoltage, 0, HUGE_VAL, AnalogRange::kByControllerType, 2},
        {"current low end", 0, SetAnalogOutputTask::kCurrent, 1, 4.0, AnalogRange::kByControllerType, 0},
        {"current high end", 0, SetAnalogOutputTask::kCurrent, 1, 20.0, AnalogRange::kByControllerType, 0},
        {"current 3.9", 0, SetAnalogOutputTask::kCurrent, 1, 3.9, AnalogRange::kByControllerType, 2},
        {"channel 4 on type 0", 0, SetAnalogOutputTask::kCurrent, 4, 12.0, AnalogRange::kByControllerType, 1},
        {"channel 3 on type 1", 1, SetAnalogOutputTask::kCurrent, 2, 12.0, AnalogRange::kByControllerType, 1},
        {"channel 2 on type 2", 2, SetAnalogOutputTask::kVoltage, 1, 5.0, AnalogRange::kByControllerType, 0},
        {"channel 3 on type 0", 0, SetAnalogOutputTask::kCurrent, 2, 12.0, AnalogRange::kByControllerType, 0},
        {"channel -1", 0, SetAnalogOutputTask::kVoltage, -1, 5.0, AnalogRange::kByProjectMode, 1},
        {"script rule, channel 4 on type 0", 0, SetAnalogOutputTask::kVoltage, 3, 5.0, AnalogRange::kByProjectMode, 0},
        {"script rule, channel 5", 0, SetAnalogOutputTask::kVoltage, 4, 5.0, AnalogRange::kByProjectMode, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GlobalValue::s_controller_type = c.type;
        const Built<SetAnalogOutputTask> b = setAnalogOutput(c.index, c.kind, c.value, c.range);
        ASSERT_EQ(b.ok(), c.argument == 0);
        if (!b.ok()) {
            EXPECT_EQ(b.refusal.argument, c.argument);
            continue;
        }
        EXPECT_EQ(b.task->type, c.kind);
        EXPECT_EQ(b.task->num, c.index);
        EXPECT_EQ(b.task->value, c.value);
        EXPECT_FALSE(b.task->log);
    }
    EXPECT_FALSE(setAnalogOutput(0, 2, 5.0, AnalogRange::kByControllerType).ok()) << "no analog kind 2";
}

// On the later controller types the script rule asks the project setting
// which kind each channel is wired for.
TEST_F(IoOperationsTest, TheScriptRuleFollowsTheProjectsAnalogMode) {
    const std::shared_ptr<ProjectSetting> setting = FileSystem::getInstance()->getProjectSetting();
    ASSERT_NE(setting, nullptr);
    const std::int32_t saved = setting->getAnalogOutputMode(0);
    GlobalValue::s_controller_type = 1;
    setting->setAnalogOutputMode(0, SetAnalogOutputTask::kVoltage);
    EXPECT_TRUE(setAnalogOutput(0, SetAnalogOutputTask::kVoltage, 5.0, AnalogRange::kByProjectMode).ok());
    const Built<SetAnalogOutputTask> refused =
        setAnalogOutput(0, SetAnalogOutputTask::kCurrent, 12.0, AnalogRange::kByProjectMode);
    EXPECT_FALSE(refused.ok());
    EXPECT_EQ(refused.refusal.argument, 1);
    EXPECT_EQ(refused.refusal.reason, io_text::kAnalogModeMismatch);
    EXPECT_TRUE(setAnalogOutput(0, SetAnalogOutputTask::kCurrent, 12.0, AnalogRange::kByControllerType).ok())
        << "the RPC rule does not look at the configured mode";
    setting->setAnalogOutputMode(0, saved);
}

// Analog output modes exist on controller types 1 and 2, for channels 1 and
// 2; the mode code goes to the board as given.
TEST_F(IoOperationsTest, AnalogOutputModesOnTheLaterControllersOnly) {
    struct Case {
        int type;
        std::int64_t index;
        std::int32_t mode;
        int argument;  // 0: accepted; -1: refused as a whole
    } const cases[] = {
        {1, 0, 0, 0}, {2, 1, 1, 0}, {1, 1, 7, 0}, {0, 0, 0, -1}, {0, 1, 1, -1},
        {1, 2, 0, 1}, {2, -1, 0, 1}, {1, kFar, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.index));
        GlobalValue::s_controller_type = c.type;
        const Built<SetAnalogOutputModeTask> b = setAnalogOutputMode(c.index, c.mode);
        ASSERT_EQ(b.ok(), c.argument == 0);
        if (!b.ok()) {
            EXPECT_EQ(b.refusal.argument, c.argument < 0 ? 0 : c.argument);
            EXPECT_EQ(b.refusal.reason, c.argument < 0 ? io_text::kNoAnalogModes : io_text::kOutputOutOfRange);
            continue;
        }
        EXPECT_EQ(b.task->num, c.index);
        EXPECT_EQ(b.task->fun, c.mode);
    }
}

TEST_F(IoOperationsTest, OutputModeChecksEachArgumentAndTheDutyByRule) {
    struct Case {
        const char* what;
        std::int64_t index, mode, freq, duty;
        DutyCheck check;
        int argument;  // 0: accepted
    } const cases[] = {
        {"ordinary", 0, 0, 0, 1, DutyCheck::kAlways, 0},
        {"pulse", 15, 1, 1000, 100, DutyCheck::kAlways, 0},
        {"index 16", 16, 0, 0, 50, DutyCheck::kAlways, 1},
        {"index -1", -1, 0, 0, 50, DutyCheck::kAlways, 1},
        {"mode 2", 0, 2, 0, 50, DutyCheck::kAlways, 2},
        {"mode -1", 0, -1, 0, 50, DutyCheck::kAlways, 2},
        {"freq -1", 0, 0, -1, 50, DutyCheck::kAlways, 3},
        {"freq past the field", 0, 0, 2147483648LL, 50, DutyCheck::kPulseModeOnly, 3},
        {"duty 0 ordinary, always", 0, 0, 0, 0, DutyCheck::kAlways, 4},
        {"duty 101 pulse, always", 0, 1, 0, 101, DutyCheck::kAlways, 4},
        {"duty 0 ordinary, pulse only", 0, 0, 0, 0, DutyCheck::kPulseModeOnly, 0},
        {"duty 0 pulse, pulse only", 0, 1, 10, 0, DutyCheck::kPulseModeOnly, 4},
        {"duty far ordinary, pulse only", 0, 0, 10, kFar, DutyCheck::kPulseModeOnly, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Built<SetDigitalOutputPulseParamTask> b = setDigitalOutputMode(c.index, c.mode, c.freq, c.duty, c.check);
        ASSERT_EQ(b.ok(), c.argument == 0);
        if (!b.ok()) {
            EXPECT_EQ(b.refusal.argument, c.argument);
            EXPECT_FALSE(b.refusal.reason.empty());
            continue;
        }
        EXPECT_EQ(b.task->num, c.index);
        EXPECT_EQ(b.task->mode, c.mode);
        EXPECT_EQ(b.task->freq, c.freq);
        // A duty outside the 32-bit field keeps the class's default of 50.
        EXPECT_EQ(b.task->duty_cycle, c.duty == kFar ? 50 : c.duty);
    }
}

TEST_F(IoOperationsTest, RegisterWritesStoreOneOutputElementOrNothing) {
    DataBlock& s = StatusSnapshot::s_data_block;
    const DataBlock saved = s;
    s.boolRegisterOutputs.fill(0);
    s.wordRegisterOutputs.fill(7);
    s.floatRegisterOutputs.fill(1.5f);
    OperationRefusal why;
    EXPECT_TRUE(writeBoolRegister(63, true, why));
    EXPECT_EQ(s.boolRegisterOutputs[63], 1);
    EXPECT_FALSE(writeBoolRegister(64, true, why));
    EXPECT_EQ(why.argument, 1);
    EXPECT_EQ(why.reason, io_text::kRegisterOutOfRange);
    EXPECT_FALSE(writeBoolRegister(-1, true, why));
    // The low 16 bits: 70000 = 65536 + 4464; -1 is 65535.
    struct Word {
        std::int64_t value;
        std::uint16_t stored;
    } const words[] = {{70000, 4464}, {-1, 65535}, {65535, 65535}, {0, 0}, {-2147483648LL, 0}};
    for (const Word& w : words) {
        EXPECT_TRUE(writeWordRegister(31, w.value, why));
        EXPECT_EQ(s.wordRegisterOutputs[31], w.stored) << w.value;
    }
    EXPECT_FALSE(writeWordRegister(32, 1, why));
    EXPECT_TRUE(writeFloatRegister(0, 0.1, why));
    EXPECT_EQ(s.floatRegisterOutputs[0], 0.1f);
    EXPECT_FALSE(writeFloatRegister(32, 2.0, why));
    EXPECT_FALSE(writeFloatRegister(kFar, 2.0, why));
    // A float register takes what single precision holds, its largest
    // value included; a NaN, an infinity or a value past the largest float
    // is refused at the value (argument 2), the register as it was.
    const double largest = static_cast<double>(std::numeric_limits<float>::max());
    EXPECT_TRUE(writeFloatRegister(1, -largest, why));
    EXPECT_EQ(s.floatRegisterOutputs[1], -std::numeric_limits<float>::max());
    s.floatRegisterOutputs[1] = 1.5f;
    for (const double v : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(), largest * 2.0, -1e39,
                           1e300}) {
        why = {};
        EXPECT_FALSE(writeFloatRegister(1, v, why)) << v;
        EXPECT_EQ(why.argument, 2) << v;
        EXPECT_EQ(why.reason, io_text::kRegisterValueNotFinite) << v;
        EXPECT_EQ(s.floatRegisterOutputs[1], 1.5f) << v;
    }
    // Out of range stays the index's refusal, whatever the value.
    EXPECT_FALSE(writeFloatRegister(32, std::numeric_limits<double>::quiet_NaN(), why));
    EXPECT_EQ(why.argument, 1);
    std::size_t changed = 0;
    for (std::size_t i = 0; i < s.boolRegisterOutputs.size(); ++i) changed += s.boolRegisterOutputs[i] != 0;
    for (std::size_t i = 0; i < 31; ++i) changed += s.wordRegisterOutputs[i] != 7;
    for (std::size_t i = 1; i < s.floatRegisterOutputs.size(); ++i) changed += s.floatRegisterOutputs[i] != 1.5f;
    EXPECT_EQ(changed, 1u) << "only the accepted elements changed";
    s = saved;
}

}  // namespace
}  // namespace rc::control
