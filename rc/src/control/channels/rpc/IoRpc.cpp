// Digital and analog I/O, function I/O, the register banks and the encoder
// count over RPC.
//
// Getters and the register writers act on the status snapshot directly: no
// task, no wait, no allocation. The published I/O fields are copied under
// the snapshot mutex (the status publisher replaces them as a whole every
// 10 ms); register elements are single relaxed-atomic accesses, as every
// reader and writer of the banks makes them. The encoder count is one
// relaxed load from the arm cycle's own record.
//
// Output setters build their I/O task and submit it through the common task
// call; a failed argument check answers 8 and builds nothing. Channels are
// 1-based at the interface, 0-based in the snapshot and the tasks.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "control/base/GlobalValue.h"
#include "control/model/StatusSnapshot.h"
#include "control/channels/rpc/RPCRobotHandler.h"
#include "control/task/io/SetAnalogOutputTask.h"
#include "control/task/io/SetDigitalOutputPulseParamTask.h"
#include "control/task/io/SetIOTask.h"
#include "control/task/io/SetToolDOTask.h"

namespace rc::rpc {

using rc::control::DataBlock;
using rc::control::DataBlockPrefix;
using rc::control::GlobalValue;
using rc::control::relaxedLoad;
using rc::control::relaxedStore;
using rc::control::SetAnalogOutputTask;
using rc::control::SetDigitalOutputPulseParamTask;
using rc::control::SetIOTask;
using rc::control::SetToolDOTask;
using rc::control::StatusSnapshot;
using rc::control::Task;

namespace {

// Analog output channels by controller generation: the first generation
// has four, the later ones two.
constexpr int kAnalogOutputsFirstGeneration = 4;
constexpr int kAnalogOutputsLaterGenerations = 2;

constexpr int32_t kLastOutputMode = 1;  // 0 ordinary, 1 pulse
constexpr int32_t kMinDutyCycle = 1;    // percent
constexpr int32_t kMaxDutyCycle = 100;  // percent

// The element behind a 1-based channel number, or false. num - 1 taken as an
// unsigned 16-bit number, so zero and negative numbers fail like numbers
// above the range.
bool channelIndex(int16_t num, std::size_t count, std::size_t& index) {
    const auto i = static_cast<std::uint16_t>(static_cast<std::uint16_t>(num) - 1u);
    if (i >= count) return false;
    index = i;
    return true;
}

// One element of a published I/O field, copied under the snapshot mutex;
// `empty` for a channel outside the field.
template <typename Result, typename Element, std::size_t N>
Result readPublished(std::array<Element, N> DataBlockPrefix::*field, int16_t num, Result empty) {
    std::size_t i = 0;
    if (!channelIndex(num, N, i)) return empty;
    std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
    return static_cast<Result>((StatusSnapshot::s_data_block.*field)[i]);
}

template <std::size_t N>
bool readPublishedBit(std::array<std::uint8_t, N> DataBlockPrefix::*field, int16_t num) {
    return readPublished<int>(field, num, 0) != 0;
}

// One register element, read or written whole without the mutex.
template <typename Element, std::size_t N>
bool readRegister(const std::array<Element, N>& bank, int16_t num, Element& value) {
    std::size_t i = 0;
    if (!channelIndex(num, N, i)) return false;
    value = relaxedLoad(bank[i]);
    return true;
}

template <typename Element, std::size_t N>
int32_t writeRegister(std::array<Element, N>& bank, int16_t num, Element value) {
    std::size_t i = 0;
    if (!channelIndex(num, N, i)) return refusedParameters(__func__);
    relaxedStore(bank[i], value);
    return Task::Finished;
}

int analogOutputCount() {
    return GlobalValue::s_controller_type.load() == 0 ? kAnalogOutputsFirstGeneration : kAnalogOutputsLaterGenerations;
}

bool within(double x, double low, double high) { return x >= low && x <= high; }

}  // namespace

// ---- getters ----

bool PRCRobotHandler::get_standard_digital_in(const int16_t num) {
    return readPublishedBit(&DataBlockPrefix::digitalInputs, num);
}

bool PRCRobotHandler::get_standard_digital_out(const int16_t num) {
    return readPublishedBit(&DataBlockPrefix::digitalOutputs, num);
}

bool PRCRobotHandler::get_tool_digital_in(const int16_t num) {
    return readPublishedBit(&DataBlockPrefix::toolDigitalInputs, num);
}

bool PRCRobotHandler::get_tool_digital_out(const int16_t num) {
    return readPublishedBit(&DataBlockPrefix::toolDigitalOutputs, num);
}

bool PRCRobotHandler::get_config_digital_in(const int16_t num) { return get_function_digital_in(num); }

bool PRCRobotHandler::get_function_digital_in(const int16_t num) {
    return readPublishedBit(&DataBlockPrefix::funDigitalInputs, num);
}

bool PRCRobotHandler::get_function_digital_out(const int16_t num) {
    return readPublishedBit(&DataBlockPrefix::funDigitalOutputs, num);
}

double PRCRobotHandler::get_standard_analog_voltage_in(const int16_t num) {
    return readPublished<double>(&DataBlockPrefix::analogVoltageInputs, num, 0.0);
}

double PRCRobotHandler::get_standard_analog_current_in(const int16_t num) {
    return readPublished<double>(&DataBlockPrefix::analogCurrentInputs, num, 0.0);
}

double PRCRobotHandler::get_tool_analog_voltage_in(const int16_t num) {
    return readPublished<double>(&DataBlockPrefix::toolAnalogInputs, num, 0.0);
}

bool PRCRobotHandler::get_function_reg_in(const int16_t num) {
    std::uint8_t v = 0;
    return readRegister(StatusSnapshot::s_data_block.funBoolRegisterInputs, num, v) && v != 0;
}

bool PRCRobotHandler::get_function_reg_out(const int16_t num) {
    std::uint8_t v = 0;
    return readRegister(StatusSnapshot::s_data_block.funBoolRegisterOutputs, num, v) && v != 0;
}

bool PRCRobotHandler::read_bool_reg(const int16_t num) {
    std::uint8_t v = 0;
    return readRegister(StatusSnapshot::s_data_block.boolRegisterInputs, num, v) && v != 0;
}

int32_t PRCRobotHandler::read_word_reg(const int16_t num) {
    std::uint16_t v = 0;
    return readRegister(StatusSnapshot::s_data_block.wordRegisterInputs, num, v) ? static_cast<int32_t>(v) : 0;
}

double PRCRobotHandler::read_float_reg(const int16_t num) {
    float v = 0.0f;
    return readRegister(StatusSnapshot::s_data_block.floatRegisterInputs, num, v) ? static_cast<double>(v) : 0.0;
}

int64_t PRCRobotHandler::read_encoder_count() {
    return static_cast<int64_t>(relaxedLoad(GlobalValue::s_data_robot.encoderCount));
}

// ---- register writers (output side) ----

int32_t PRCRobotHandler::write_bool_reg(const int16_t num, const bool value) {
    return writeRegister(StatusSnapshot::s_data_block.boolRegisterOutputs, num, static_cast<std::uint8_t>(value ? 1 : 0));
}

int32_t PRCRobotHandler::write_word_reg(const int16_t num, const int32_t value) {
    return writeRegister(StatusSnapshot::s_data_block.wordRegisterOutputs, num,
                         static_cast<std::uint16_t>(static_cast<std::uint32_t>(value) & 0xFFFFu));
}

int32_t PRCRobotHandler::write_float_reg(const int16_t num, const double value) {
    return writeRegister(StatusSnapshot::s_data_block.floatRegisterOutputs, num, static_cast<float>(value));
}

// ---- output setters ----

int32_t PRCRobotHandler::set_standard_digital_out(const int16_t num, const bool value, const bool block) {
    std::size_t i = 0;
    if (!channelIndex(num, SetIOTask::kStandardOutputs, i)) return refusedParameters(__func__);
    auto task = std::make_shared<SetIOTask>();
    task->log = false;
    task->type = SetIOTask::kStandardOutput;
    task->num = static_cast<std::uint8_t>(i);
    task->value = value;
    return callAndExtractTaskRet(task, block);
}

int32_t PRCRobotHandler::set_tool_digital_out(const int16_t num, const bool value, const bool block) {
    std::size_t i = 0;
    if (!channelIndex(num, SetToolDOTask::kToolOutputs, i)) return refusedParameters(__func__);
    auto task = std::make_shared<SetToolDOTask>();
    task->log = false;
    task->num = static_cast<std::uint8_t>(i);
    task->value = value;
    return callAndExtractTaskRet(task, block);
}

namespace {

std::shared_ptr<SetAnalogOutputTask> analogOutputTask(int16_t num, std::int32_t type, double value) {
    std::size_t i = 0;
    if (!channelIndex(num, static_cast<std::size_t>(analogOutputCount()), i)) return nullptr;
    auto task = std::make_shared<SetAnalogOutputTask>();
    task->log = false;
    task->type = type;
    task->num = static_cast<std::int32_t>(i);
    task->value = value;
    return task;
}

}  // namespace

int32_t PRCRobotHandler::set_standard_analog_voltage_out(const int16_t num, const double value, const bool block) {
    if (!within(value, SetAnalogOutputTask::kMinVoltage, SetAnalogOutputTask::kMaxVoltage))
        return refusedParameters(__func__);
    auto task = analogOutputTask(num, SetAnalogOutputTask::kVoltage, value);
    return task ? callAndExtractTaskRet(task, block) : Task::ParameterMismatch;
}

int32_t PRCRobotHandler::set_standard_analog_current_out(const int16_t num, const double value, const bool block) {
    if (!within(value, SetAnalogOutputTask::kMinCurrent, SetAnalogOutputTask::kMaxCurrent))
        return refusedParameters(__func__);
    auto task = analogOutputTask(num, SetAnalogOutputTask::kCurrent, value);
    return task ? callAndExtractTaskRet(task, block) : Task::ParameterMismatch;
}

// Always waits: the client learns at once whether the board took the mode.
int32_t PRCRobotHandler::set_digital_output_mode(const int16_t num, const int16_t type, const int32_t freq,
                                                 const int32_t duty_cycle) {
    std::size_t i = 0;
    if (!channelIndex(num, SetIOTask::kStandardOutputs, i)) return refusedParameters(__func__);
    if (type < 0 || type > kLastOutputMode || freq < 0 || duty_cycle < kMinDutyCycle || duty_cycle > kMaxDutyCycle)
        return refusedParameters(__func__);
    auto task = std::make_shared<SetDigitalOutputPulseParamTask>();
    task->num = static_cast<std::int32_t>(i);
    task->mode = type;
    task->freq = freq;
    task->duty_cycle = duty_cycle;
    return callAndExtractTaskRet(task, true);
}

}  // namespace rc::rpc
