// The Modbus TCP master over RPC (class ModbusRpc, ModbusRpc.h).
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "control/channels/rpc/ModbusRpc.h"
#include "control/channels/rpc/RPCRobotHandler.h"
#include "control/task/modbus/ModbusMasterLinks.h"
#include "control/task/modbus/ModbusOperations.h"
#include "control/task/modbus/ModbusTasks.h"

namespace rc::rpc {

using rc::control::AddModbusSignalTask;
using rc::control::Built;
using rc::control::DeleteModbusSignalTask;
using rc::control::ModbusMasterAccess;
using rc::control::ModbusMasterLinks;
using rc::control::ModbusWriteRules;
using rc::control::Task;
using rc::control::WriteModbusValueTask;

namespace {
// Inclusive: addSignal refuses with `>`, so 3 still passes and 4 is the first type refused.
constexpr int32_t kLastSignalType = 3;

// Looked up anew at each call and may be null, so read and setFrequency test the pointer before
// they use it.
ModbusMasterAccess* tcpMaster() { return ModbusMasterLinks::get(ModbusMasterLinks::kTcp); }

// A signal some device of the TCP master has (false without a master), as
// the single write takes it.
bool writableName(const std::string& name) {
    // These are the rules write() hands to modbusWrite; keep the two alike, or a name could pass
    // for one kind of write and not for the other.
    return rc::control::modbusServerOf(name, ModbusWriteRules::forService()).master != nullptr;
}

// Why a multiple write is refused: a negative length, or a name no master
// serves; empty when neither.
std::string multipleRefusal(const std::string& name, int32_t len) {
    // The sign test must come before valueCount, which casts len to std::size_t: -1 would become
    // the largest value there, lose to the list's length in the minimum, and send the list up to
    // the cap instead of being refused.
    if (len < 0) return "len " + std::to_string(len) + " is below 0";
    if (!writableName(name)) return "name " + name + " is no signal of a Modbus master";
    return {};
}

// The first n of `list`, n the smallest of len, the list's length and 256.
template <typename T>
std::uint32_t valueCount(int32_t len, const std::vector<T>& list) {
    // len 300 with 280 values gives 256, len 10 with 4 values gives 4, len 0 gives 0. The result
    // never exceeds list.size(), which keeps the callers' copy loops inside the list. len must
    // already be known not to be negative.
    return static_cast<std::uint32_t>(std::min<std::size_t>(
        {static_cast<std::size_t>(len), list.size(), static_cast<std::size_t>(WriteModbusValueTask::kMaxValues)}));
}
}  // namespace

int32_t ModbusRpc::addSignal(const std::string& ip, const int32_t slave_number, const int32_t signal_address,
                             const int32_t signal_type, const std::string& signal_name) const {
    // The type is the one argument checked here; ip, slave number, address and name go into the
    // task as the client gave them.
    if (signal_type < 0 || signal_type > kLastSignalType)
        return refusedBecause("modbus_add_signal", "signal_type %d is outside 0 to %d", signal_type, kLastSignalType);
    auto task = std::make_shared<AddModbusSignalTask>();
    task->ip = ip;
    task->slaveNum = slave_number;
    task->signalAddr = signal_address;
    task->signalType = signal_type;
    task->name = signal_name;
    return callAndExtractTaskRet(task, true);
}

// Unlike the writes, this does not check the name: an empty or unknown one goes to the task, whose
// result is the answer.
int32_t ModbusRpc::deleteSignal(const std::string& signal_name) const {
    auto task = std::make_shared<DeleteModbusSignalTask>();
    task->name = signal_name;
    return callAndExtractTaskRet(task, true);
}

int32_t ModbusRpc::read(const std::string& signal_name) const {
    // A missing master gives the same answer as an unknown signal, so the client cannot tell the
    // two apart. That answer, 65536, lies one above the largest 16-bit value.
    const ModbusMasterAccess* master = tcpMaster();
    return master != nullptr ? master->modbus_get_signal_status(signal_name) : kNoSignal;
}

int32_t ModbusRpc::write(const std::string& signal_name, const int32_t value) const {
    const Built<WriteModbusValueTask> built =
        rc::control::modbusWrite(signal_name, value, ModbusWriteRules::forService());
    // `built` carries either a task or the reason for its refusal, so ok() has to be tested before
    // the task is used.
    return built.ok() ? callAndExtractTaskRet(built.task, true)
                      : refusedParameters("modbus_write", built.refusal.reason);
}

void ModbusRpc::setFrequency(const std::string& signal_name, const int32_t frequency) const {
    // With no return value, a call dropped here, or one made without a master, looks to the client
    // like one that took effect.
    if (signal_name.empty() || frequency <= 0) return;
    if (ModbusMasterAccess* master = tcpMaster()) master->modbus_set_signal_update_freqency(signal_name, frequency);
}

int32_t ModbusRpc::writeMultipleCoils(const std::string& name, const int32_t len,
                                      const std::vector<int8_t>& byte_list) const {
    if (const std::string why = multipleRefusal(name, len); !why.empty())
        return refusedParameters("modbus_write_multiple_coils", why);
    auto task = std::make_shared<WriteModbusValueTask>();
    task->name = name;
    task->mode = WriteModbusValueTask::kCoils;
    // Set before the loop, which runs up to it: with len 5 and 3 bytes given, i goes from 0 to 2
    // and the coils from 3 on are not written here.
    task->len = valueCount(len, byte_list);
    for (std::uint32_t i = 0; i < task->len; ++i) task->coils[i] = byte_list[i];
    return callAndExtractTaskRet(task, true);
}

int32_t ModbusRpc::writeMultipleRegs(const std::string& name, const int32_t len,
                                     const std::vector<int16_t>& word_list) const {
    if (const std::string why = multipleRefusal(name, len); !why.empty())
        return refusedParameters("modbus_write_multiple_regs", why);
    auto task = std::make_shared<WriteModbusValueTask>();
    task->name = name;
    // The mode and the array filled go together: kRegisters with registers here, kCoils with coils
    // in writeMultipleCoils.
    task->mode = WriteModbusValueTask::kRegisters;
    task->len = valueCount(len, word_list);
    for (std::uint32_t i = 0; i < task->len; ++i) task->registers[i] = word_list[i];
    return callAndExtractTaskRet(task, true);
}

// ---- the handler's calls ----

int32_t PRCRobotHandler::modbus_add_signal(const std::string& ip, const int32_t slave_number,
                                           const int32_t signal_address, const int32_t signal_type,
                                           const std::string& signal_name) {
    return modbus_.addSignal(ip, slave_number, signal_address, signal_type, signal_name);
}

int32_t PRCRobotHandler::modbus_delete_signal(const std::string& signal_name) {
    return modbus_.deleteSignal(signal_name);
}

int32_t PRCRobotHandler::modbus_read(const std::string& signal_name) { return modbus_.read(signal_name); }

int32_t PRCRobotHandler::modbus_write(const std::string& signal_name, const int32_t value) {
    return modbus_.write(signal_name, value);
}

void PRCRobotHandler::modbus_set_frequency(const std::string& signal_name, const int32_t frequence) {
    modbus_.setFrequency(signal_name, frequence);
}

// The first argument is unnamed because it is dropped: two calls that differ only in it do the
// same write.
int32_t PRCRobotHandler::modbus_write_multiple_coils(const int32_t, const std::string& name, const int32_t len,
                                                     const std::vector<int8_t>& byte_list) {
    return modbus_.writeMultipleCoils(name, len, byte_list);
}

int32_t PRCRobotHandler::modbus_write_multiple_regs(const int32_t, const std::string& name, const int32_t len,
                                                    const std::vector<int16_t>& word_list) {
    return modbus_.writeMultipleRegs(name, len, word_list);
}

}  // namespace rc::rpc
