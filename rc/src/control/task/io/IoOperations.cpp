#include "control/task/io/IoOperations.h"

#include <limits>
#include <memory>

#include "control/base/GlobalValue.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/ProjectSetting.h"
#include "control/model/StatusSnapshot.h"
#include "control/task/io/SetAnalogOutputTask.h"
#include "control/task/io/SetDigitalOutputModeTask.h"
#include "control/task/io/SetDigitalOutputPulseParamTask.h"
#include "control/task/io/SetIOTask.h"
#include "control/task/io/SetToolDOTask.h"

namespace rc::control {

namespace {

// Argument positions of the table in the header.
constexpr int kIndexArgument = 1;
constexpr int kValueArgument = 2;
constexpr int kFrequencyArgument = 3;
constexpr int kDutyArgument = 4;

// Analog channels on controller type 0 and on the later types.
constexpr std::int64_t kAnalogChannelsFirstType = SetAnalogOutputTask::kChannels;
constexpr std::int64_t kAnalogChannelsLaterTypes = 2;

constexpr std::int64_t kLastOutputMode = 1;  // 0 ordinary, 1 pulse
constexpr std::int64_t kMinDuty = 1;         // percent
constexpr std::int64_t kMaxDuty = 100;       // percent
constexpr std::int64_t kLargestField = INT32_MAX;

bool inCount(std::int64_t index, std::int64_t count) { return index >= 0 && index < count; }

// Inside [low, high]; a NaN is never inside.
bool within(double x, double low, double high) { return x >= low && x <= high; }

// Controller types whose function outputs and analog channels the project
// setting assigns.
bool configuredController() {
    const int type = GlobalValue::s_controller_type.load(std::memory_order_relaxed);
    return type == 1 || type == 2;
}

std::int32_t projectAnalogMode(std::int64_t index) {
    const std::shared_ptr<FileSystem> fs = FileSystem::getInstance();
    const std::shared_ptr<ProjectSetting> setting = fs ? fs->getProjectSetting() : nullptr;
    return setting ? setting->getAnalogOutputMode(static_cast<int>(index)) : -1;
}

template <typename T, std::size_t N>
bool storeRegister(std::array<T, N>& bank, std::int64_t index, T value, OperationRefusal& refusal) {
    if (!inCount(index, static_cast<std::int64_t>(N))) {
        refusal = {kIndexArgument, io_text::kRegisterOutOfRange};
        return false;
    }
    relaxedStore(bank[static_cast<std::size_t>(index)], value);
    return true;
}

}  // namespace

Built<SetIOTask> setStandardDigitalOutput(std::int64_t index, bool value) {
    if (!inCount(index, SetIOTask::kStandardOutputs))
        return Built<SetIOTask>::refused(kIndexArgument, io_text::kOutputOutOfRange);
    auto task = std::make_shared<SetIOTask>();
    task->log = false;
    task->type = SetIOTask::kStandardOutput;
    task->num = static_cast<std::uint8_t>(index);
    task->value = value;
    return {std::move(task), {}};
}

Built<SetToolDOTask> setToolDigitalOutput(std::int64_t index, bool value) {
    if (!inCount(index, SetToolDOTask::kToolOutputs))
        return Built<SetToolDOTask>::refused(kIndexArgument, io_text::kOutputOutOfRange);
    auto task = std::make_shared<SetToolDOTask>();
    task->log = false;
    task->num = static_cast<std::uint8_t>(index);
    task->value = value;
    return {std::move(task), {}};
}

Built<SetAnalogOutputTask> setAnalogOutput(std::int64_t index, std::int32_t kind, double value, AnalogRange range) {
    using B = Built<SetAnalogOutputTask>;
    const bool current = kind == SetAnalogOutputTask::kCurrent;
    if (!current && kind != SetAnalogOutputTask::kVoltage) return B::refused(0, io_text::kAnalogModeMismatch);
    const std::int64_t count = range == AnalogRange::kByControllerType && configuredController()
                                   ? kAnalogChannelsLaterTypes
                                   : kAnalogChannelsFirstType;
    if (!inCount(index, count)) return B::refused(kIndexArgument, io_text::kOutputOutOfRange);
    if (range == AnalogRange::kByProjectMode && configuredController() && projectAnalogMode(index) != kind)
        return B::refused(kIndexArgument, io_text::kAnalogModeMismatch);
    const bool inside = current ? within(value, SetAnalogOutputTask::kMinCurrent, SetAnalogOutputTask::kMaxCurrent)
                                : within(value, SetAnalogOutputTask::kMinVoltage, SetAnalogOutputTask::kMaxVoltage);
    if (!inside) return B::refused(kValueArgument, io_text::kValueOutOfRange);
    auto task = std::make_shared<SetAnalogOutputTask>();
    task->log = false;
    task->type = kind;
    task->num = static_cast<std::int32_t>(index);
    task->value = value;
    return {std::move(task), {}};
}

Built<SetDigitalOutputPulseParamTask> setDigitalOutputMode(std::int64_t index, std::int64_t mode, std::int64_t freq,
                                                           std::int64_t duty, DutyCheck duty_check) {
    using B = Built<SetDigitalOutputPulseParamTask>;
    if (!inCount(index, SetIOTask::kStandardOutputs)) return B::refused(kIndexArgument, io_text::kOutputOutOfRange);
    if (mode < 0 || mode > kLastOutputMode) return B::refused(kValueArgument, io_text::kModeOutOfRange);
    if (freq < 0 || freq > kLargestField) return B::refused(kFrequencyArgument, io_text::kFrequencyOutOfRange);
    const bool dutyChecked = duty_check == DutyCheck::kAlways || mode == 1;
    if (dutyChecked && (duty < kMinDuty || duty > kMaxDuty)) return B::refused(kDutyArgument, io_text::kDutyOutOfRange);
    auto task = std::make_shared<SetDigitalOutputPulseParamTask>();
    task->num = static_cast<std::int32_t>(index);
    task->mode = static_cast<std::int32_t>(mode);
    task->freq = static_cast<std::int32_t>(freq);
    // Not looked at in ordinary mode: a duty beyond the field keeps the default.
    if (duty >= INT32_MIN && duty <= kLargestField) task->duty_cycle = static_cast<std::int32_t>(duty);
    return {std::move(task), {}};
}

Built<SetAnalogOutputModeTask> setAnalogOutputMode(std::int64_t index, std::int32_t mode) {
    using B = Built<SetAnalogOutputModeTask>;
    if (!configuredController()) return B::refused(0, io_text::kNoAnalogModes);
    if (!inCount(index, SetAnalogOutputModeTask::kChannels)) return B::refused(kIndexArgument, io_text::kOutputOutOfRange);
    auto task = std::make_shared<SetAnalogOutputModeTask>();
    task->num = static_cast<std::int32_t>(index);
    task->fun = mode;
    return {std::move(task), {}};
}

bool writeBoolRegister(std::int64_t index, bool value, OperationRefusal& refusal) {
    return storeRegister(StatusSnapshot::s_data_block.boolRegisterOutputs, index,
                         static_cast<std::uint8_t>(value ? 1 : 0), refusal);
}

bool writeWordRegister(std::int64_t index, std::int64_t value, OperationRefusal& refusal) {
    return storeRegister(StatusSnapshot::s_data_block.wordRegisterOutputs, index,
                         static_cast<std::uint16_t>(static_cast<std::uint64_t>(value) & 0xFFFFu), refusal);
}

bool writeFloatRegister(std::int64_t index, double value, OperationRefusal& refusal) {
    // The register is the field buses' and port 2001's single-precision
    // word and a program's number: a NaN or an infinity there is no value
    // a PLC or a program can act on, and a value beyond single precision
    // has no float to become.
    if (inCount(index, static_cast<std::int64_t>(DataBlock::kFloatRegisters)) &&
        !within(value, -static_cast<double>(std::numeric_limits<float>::max()),
                static_cast<double>(std::numeric_limits<float>::max()))) {
        refusal = {kValueArgument, io_text::kRegisterValueNotFinite};
        return false;
    }
    return storeRegister(StatusSnapshot::s_data_block.floatRegisterOutputs, index, static_cast<float>(value),
                         refusal);
}

}  // namespace rc::control
