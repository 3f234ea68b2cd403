// The Modbus TCP master over RPC: reads and the polling frequency go to the
// master directly; adding and deleting signals and the writes are Modbus
// tasks for the TCP master, submitted blocking, so the operation answers
// their end state. A refusal here answers 8 and builds no task. The
// slave_num of the multiple writes is not used: the signal's own device and
// slave decide where the values go.
//
// A write names its signal only; the master drops a write to a name no
// device has and its task still ends 4, so the writes refuse such a name
// here: a client must not be told a value went out that went nowhere.
#include <algorithm>
#include <cstdint>
#include <memory>

#include "control/channels/rpc/RPCRobotHandler.h"
#include "control/task/modbus/ModbusMasterLinks.h"
#include "control/task/modbus/ModbusTasks.h"

namespace rc::rpc {

using rc::control::AddModbusSignalTask;
using rc::control::DeleteModbusSignalTask;
using rc::control::ModbusMasterAccess;
using rc::control::ModbusMasterLinks;
using rc::control::Task;
using rc::control::WriteModbusValueTask;

namespace {
constexpr int32_t kLastSignalType = 3;

ModbusMasterAccess* tcpMaster() { return ModbusMasterLinks::get(ModbusMasterLinks::kTcp); }

// A signal some device of the TCP master has (false without a master).
bool writableName(const std::string& name) {
    const ModbusMasterAccess* master = tcpMaster();
    return !name.empty() && master != nullptr && master->find_signal_name(name);
}

// The first n of `list`, n the smallest of len, the list's length and 256.
template <typename T>
std::uint32_t valueCount(int32_t len, const std::vector<T>& list) {
    return static_cast<std::uint32_t>(std::min<std::size_t>(
        {static_cast<std::size_t>(len), list.size(), static_cast<std::size_t>(WriteModbusValueTask::kMaxValues)}));
}
}  // namespace

int32_t PRCRobotHandler::modbus_add_signal(const std::string& ip, const int32_t slave_number,
                                           const int32_t signal_address, const int32_t signal_type,
                                           const std::string& signal_name) {
    if (signal_type < 0 || signal_type > kLastSignalType) return refusedParameters(__func__);
    auto task = std::make_shared<AddModbusSignalTask>();
    task->ip = ip;
    task->slaveNum = slave_number;
    task->signalAddr = signal_address;
    task->signalType = signal_type;
    task->name = signal_name;
    return callAndExtractTaskRet(task, true);
}

int32_t PRCRobotHandler::modbus_delete_signal(const std::string& signal_name) {
    auto task = std::make_shared<DeleteModbusSignalTask>();
    task->name = signal_name;
    return callAndExtractTaskRet(task, true);
}

int32_t PRCRobotHandler::modbus_read(const std::string& signal_name) {
    const ModbusMasterAccess* master = tcpMaster();
    return master != nullptr ? master->modbus_get_signal_status(signal_name) : kModbusNoSignal;
}

int32_t PRCRobotHandler::modbus_write(const std::string& signal_name, const int32_t value) {
    if (!writableName(signal_name)) return refusedParameters(__func__);
    auto task = std::make_shared<WriteModbusValueTask>();
    task->name = signal_name;
    task->value = static_cast<std::int16_t>(static_cast<std::uint32_t>(value) & 0xFFFFu);
    return callAndExtractTaskRet(task, true);
}

void PRCRobotHandler::modbus_set_frequency(const std::string& signal_name, const int32_t frequence) {
    if (signal_name.empty() || frequence <= 0) return;
    if (ModbusMasterAccess* master = tcpMaster()) master->modbus_set_signal_update_freqency(signal_name, frequence);
}

int32_t PRCRobotHandler::modbus_write_multiple_coils(const int32_t, const std::string& name, const int32_t len,
                                                     const std::vector<int8_t>& byte_list) {
    if (len < 0 || !writableName(name)) return refusedParameters(__func__);
    auto task = std::make_shared<WriteModbusValueTask>();
    task->name = name;
    task->mode = WriteModbusValueTask::kCoils;
    task->len = valueCount(len, byte_list);
    for (std::uint32_t i = 0; i < task->len; ++i) task->coils[i] = byte_list[i];
    return callAndExtractTaskRet(task, true);
}

int32_t PRCRobotHandler::modbus_write_multiple_regs(const int32_t, const std::string& name, const int32_t len,
                                                    const std::vector<int16_t>& word_list) {
    if (len < 0 || !writableName(name)) return refusedParameters(__func__);
    auto task = std::make_shared<WriteModbusValueTask>();
    task->name = name;
    task->mode = WriteModbusValueTask::kRegisters;
    task->len = valueCount(len, word_list);
    for (std::uint32_t i = 0; i < task->len; ++i) task->registers[i] = word_list[i];
    return callAndExtractTaskRet(task, true);
}

}  // namespace rc::rpc
