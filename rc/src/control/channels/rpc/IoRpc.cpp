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
// Output setters and register writers go through the shared I/O operations
// (class IoRpc, IoRpc.h); a failed argument check answers 8 and builds or
// stores nothing. Channels are 1-based at the interface, 0-based in the
// snapshot and the tasks.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "control/base/GlobalValue.h"
#include "control/model/StatusFields.h"
#include "control/model/StatusSnapshot.h"
#include "control/channels/rpc/IoRpc.h"
#include "control/channels/rpc/RPCRobotHandler.h"
#include "control/task/io/IoOperations.h"
#include "control/task/io/SetAnalogOutputTask.h"
#include "control/task/io/SetDigitalOutputModeTask.h"
#include "control/task/io/SetDigitalOutputPulseParamTask.h"
#include "control/task/io/SetIOTask.h"
#include "control/task/io/SetToolDOTask.h"

namespace rc::rpc {

using rc::control::DataBlock;
using rc::control::GlobalValue;
using rc::control::AnalogRange;
using rc::control::DutyCheck;
using rc::control::OperationRefusal;
using rc::control::relaxedLoad;
using rc::control::SetAnalogOutputTask;
using rc::control::StatusField;
using rc::control::statusFlags;
using rc::control::statusValues;
using rc::control::StatusSnapshot;
using rc::control::Task;

namespace {

// The 0-based index behind a 1-based channel number: num - 1 taken as an
// unsigned 16-bit number, so zero and negative numbers fall outside every
// range like numbers above it.
std::int64_t zeroBased(int16_t num) { return static_cast<std::uint16_t>(static_cast<std::uint16_t>(num) - 1u); }

// The element behind a 1-based channel number, or false.
bool channelIndex(int16_t num, std::size_t count, std::size_t& index) {
    const std::int64_t i = zeroBased(num);
    if (i >= static_cast<std::int64_t>(count)) return false;
    index = static_cast<std::size_t>(i);
    return true;
}

// One element of a Flags, Values or Reals field of the status table, copied
// under the snapshot mutex; false or 0 for a channel outside the field.
bool readPublishedBit(StatusField field, int16_t num) {
    std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
    const rc::control::StatusBank<std::uint8_t> bank = statusFlags(StatusSnapshot::s_data_block, field);
    std::size_t i = 0;
    return channelIndex(num, bank.size(), i) && bank[i] != 0;
}

double readPublishedValue(StatusField field, int16_t num) {
    std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
    const rc::control::StatusBank<float> bank = statusValues(StatusSnapshot::s_data_block, field);
    std::size_t i = 0;
    return channelIndex(num, bank.size(), i) ? static_cast<double>(bank[i]) : 0.0;
}

double readPublishedReal(StatusField field, int16_t num) {
    std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
    const rc::control::StatusBank<double> bank = rc::control::statusReals(StatusSnapshot::s_data_block, field);
    std::size_t i = 0;
    return channelIndex(num, bank.size(), i) ? bank[i] : 0.0;
}

// One register element, read or written whole without the mutex.
template <typename Bank, typename Element>
bool readRegister(const Bank& bank, int16_t num, Element& value) {
    std::size_t i = 0;
    if (!channelIndex(num, bank.size(), i)) return false;
    value = relaxedLoad(bank[i]);
    return true;
}

}  // namespace

// ---- getters ----

bool PRCRobotHandler::get_standard_digital_in(const int16_t num) {
    return readPublishedBit(StatusField::StandardDigitalIn, num);
}

bool PRCRobotHandler::get_standard_digital_out(const int16_t num) {
    return readPublishedBit(StatusField::StandardDigitalOut, num);
}

bool PRCRobotHandler::get_tool_digital_in(const int16_t num) {
    return readPublishedBit(StatusField::ToolDigitalIn, num);
}

bool PRCRobotHandler::get_tool_digital_out(const int16_t num) {
    return readPublishedBit(StatusField::ToolDigitalOut, num);
}

bool PRCRobotHandler::get_config_digital_in(const int16_t num) { return get_function_digital_in(num); }

bool PRCRobotHandler::get_function_digital_in(const int16_t num) {
    return readPublishedBit(StatusField::FunctionDigitalIn, num);
}

bool PRCRobotHandler::get_function_digital_out(const int16_t num) {
    return readPublishedBit(StatusField::FunctionDigitalOut, num);
}

double PRCRobotHandler::get_standard_analog_voltage_in(const int16_t num) {
    return readPublishedValue(StatusField::AnalogVoltageIn, num);
}

double PRCRobotHandler::get_standard_analog_current_in(const int16_t num) {
    return readPublishedValue(StatusField::AnalogCurrentIn, num);
}

double PRCRobotHandler::get_tool_analog_voltage_in(const int16_t num) {
    return readPublishedReal(StatusField::ToolAnalogIn, num);
}

bool PRCRobotHandler::get_function_reg_in(const int16_t num) {
    std::uint8_t v = 0;
    return readRegister(statusFlags(StatusSnapshot::s_data_block, StatusField::FunctionRegisterIn), num, v) && v != 0;
}

bool PRCRobotHandler::get_function_reg_out(const int16_t num) {
    std::uint8_t v = 0;
    return readRegister(statusFlags(StatusSnapshot::s_data_block, StatusField::FunctionRegisterOut), num, v) &&
           v != 0;
}

bool PRCRobotHandler::read_bool_reg(const int16_t num) {
    std::uint8_t v = 0;
    return readRegister(statusFlags(StatusSnapshot::s_data_block, StatusField::BoolRegisterIn), num, v) && v != 0;
}

int32_t PRCRobotHandler::read_word_reg(const int16_t num) {
    std::uint16_t v = 0;
    return readRegister(rc::control::statusWords(StatusSnapshot::s_data_block, StatusField::WordRegisterIn), num, v)
               ? static_cast<int32_t>(v)
               : 0;
}

double PRCRobotHandler::read_float_reg(const int16_t num) {
    float v = 0.0f;
    return readRegister(statusValues(StatusSnapshot::s_data_block, StatusField::FloatRegisterIn), num, v)
               ? static_cast<double>(v)
               : 0.0;
}

int64_t IoRpc::encoderCount() const {
    return statusInteger(GlobalValue::s_data_robot, StatusField::EncoderCount);
}

int64_t PRCRobotHandler::read_encoder_count() { return io_.encoderCount(); }

// ---- register writers (output side) and output setters ----

namespace {

template <class T>
int32_t submitBuilt(const rc::control::Built<T>& built, const char* operation, bool block) {
    if (!built.ok()) return refusedParameters(operation, built.refusal.reason);
    return callAndExtractTaskRet(built.task, block);
}

int32_t stored(bool ok, const char* operation, const OperationRefusal& why) {
    return ok ? Task::Finished : refusedParameters(operation, why.reason);
}

}  // namespace

int32_t IoRpc::writeBoolReg(const int16_t num, const bool value) const {
    OperationRefusal why;
    return stored(rc::control::writeBoolRegister(zeroBased(num), value, why), "write_bool_reg", why);
}

int32_t IoRpc::writeWordReg(const int16_t num, const int32_t value) const {
    OperationRefusal why;
    return stored(rc::control::writeWordRegister(zeroBased(num), value, why), "write_word_reg", why);
}

int32_t IoRpc::writeFloatReg(const int16_t num, const double value) const {
    OperationRefusal why;
    return stored(rc::control::writeFloatRegister(zeroBased(num), value, why), "write_float_reg", why);
}

int32_t IoRpc::setStandardDigitalOut(const int16_t num, const bool value, const bool block) const {
    return submitBuilt(rc::control::setStandardDigitalOutput(zeroBased(num), value), "set_standard_digital_out", block);
}

int32_t IoRpc::setToolDigitalOut(const int16_t num, const bool value, const bool block) const {
    return submitBuilt(rc::control::setToolDigitalOutput(zeroBased(num), value), "set_tool_digital_out", block);
}

int32_t IoRpc::setStandardAnalogVoltageOut(const int16_t num, const double value, const bool block) const {
    return submitBuilt(rc::control::setAnalogOutput(zeroBased(num), SetAnalogOutputTask::kVoltage, value,
                                                    AnalogRange::kByControllerType),
                       "set_standard_analog_voltage_out", block);
}

int32_t IoRpc::setStandardAnalogCurrentOut(const int16_t num, const double value, const bool block) const {
    return submitBuilt(rc::control::setAnalogOutput(zeroBased(num), SetAnalogOutputTask::kCurrent, value,
                                                    AnalogRange::kByControllerType),
                       "set_standard_analog_current_out", block);
}

int32_t IoRpc::setAnalogOutputMode(const int16_t num, const int32_t mode, const bool block) const {
    return submitBuilt(rc::control::setAnalogOutputMode(zeroBased(num), mode), "set_analog_output_mode", block);
}

int32_t IoRpc::setDigitalOutputMode(const int16_t num, const int16_t type, const int32_t freq,
                                    const int32_t duty_cycle) const {
    return submitBuilt(rc::control::setDigitalOutputMode(zeroBased(num), type, freq, duty_cycle, DutyCheck::kAlways),
                       "set_digital_output_mode", true);
}

int32_t PRCRobotHandler::write_bool_reg(const int16_t num, const bool value) { return io_.writeBoolReg(num, value); }

int32_t PRCRobotHandler::write_word_reg(const int16_t num, const int32_t value) { return io_.writeWordReg(num, value); }

int32_t PRCRobotHandler::write_float_reg(const int16_t num, const double value) {
    return io_.writeFloatReg(num, value);
}

int32_t PRCRobotHandler::set_standard_digital_out(const int16_t num, const bool value, const bool block) {
    return io_.setStandardDigitalOut(num, value, block);
}

int32_t PRCRobotHandler::set_tool_digital_out(const int16_t num, const bool value, const bool block) {
    return io_.setToolDigitalOut(num, value, block);
}

int32_t PRCRobotHandler::set_standard_analog_voltage_out(const int16_t num, const double value, const bool block) {
    return io_.setStandardAnalogVoltageOut(num, value, block);
}

int32_t PRCRobotHandler::set_standard_analog_current_out(const int16_t num, const double value, const bool block) {
    return io_.setStandardAnalogCurrentOut(num, value, block);
}

int32_t PRCRobotHandler::set_analog_output_mode(const int16_t num, const int32_t mode, const bool block) {
    return io_.setAnalogOutputMode(num, mode, block);
}

int32_t PRCRobotHandler::set_digital_output_mode(const int16_t num, const int16_t type, const int32_t freq,
                                                 const int32_t duty_cycle) {
    return io_.setDigitalOutputMode(num, type, freq, duty_cycle);
}

}  // namespace rc::rpc
