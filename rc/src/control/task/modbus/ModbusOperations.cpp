/*
 * Picks the Modbus master that has a signal, checks a value against it, and builds the write task
 * aimed at that master. ModbusWriteRules steers both steps: it decides which masters are asked and
 * whether the value is cut or range-checked. modbusWriteSignal fills the ModbusServer that
 * modbusWriteValue uses to tell a register from a coil, so the signal step comes first. Refusals
 * travel back as an argument number with a reason; an empty reason means accepted.
 */
#include "control/task/modbus/ModbusOperations.h"

#include <cstdint>
#include <memory>
#include <utility>

#include "control/task/modbus/ModbusTasks.h"

namespace rc::control {

namespace {

constexpr const char* kModbusWriteMismatch = "Parameter mismatch";

}  // namespace

ModbusServer modbusServerOf(const std::string& signal, const ModbusWriteRules& rules) {
    if (signal.empty()) return {};
    if (rules.namedPort) {
        const ModbusPortChoice& port = *rules.namedPort;
        ModbusMasterAccess* master = port.select(nullptr);
        if (master == nullptr || !master->find_signal_name(signal)) return {};
        if (!port.use_rtu) return {master, ModbusMasterLinks::kTcp};
        // select has returned a master, so rtu_type is one of the two port names here, and what is
        // not the controller port is the tool port.
        return {master, port.rtu_type == ModbusPortChoice::kControllerPort ? ModbusMasterLinks::kControllerPort
                                                                           : ModbusMasterLinks::kToolPort};
    }
    constexpr ModbusMasterLinks::Manager kInOrder[] = {ModbusMasterLinks::kTcp, ModbusMasterLinks::kControllerPort,
                                                       ModbusMasterLinks::kToolPort};
    for (const auto which : kInOrder) {
        // TCP stands first in the order, so without rtuMastersServe the loop can end here: nothing
        // after this point may be asked.
        if (which != ModbusMasterLinks::kTcp && !rules.rtuMastersServe) break;
        ModbusMasterAccess* master = ModbusMasterLinks::get(which);
        if (master != nullptr && master->find_signal_name(signal)) return {master, which};
    }
    return {};
}

OperationRefusal modbusWriteSignal(const std::string& signal, const ModbusWriteRules& rules, ModbusServer& out) {
    out = modbusServerOf(signal, rules);
    if (out.master == nullptr) return {kModbusSignal, kModbusWriteMismatch};
    return {};
}

OperationRefusal modbusWriteValue(const ModbusServer& server, const std::string& signal, std::int64_t value,
                                  const ModbusWriteRules& rules, std::int16_t& word) {
    if (rules.valueCutToWord) {
        // Masking in the unsigned type handles negative values too: 40000 becomes -25536 and -1
        // stays -1.
        word = static_cast<std::int16_t>(static_cast<std::uint64_t>(value) & 0xFFFFu);
        return {};
    }
    // A null master counts as a coil, which narrows the range to 0..1: 2 is then refused, while a
    // holding register takes it.
    const bool holdingRegister = server.master != nullptr && server.master->signal_is_register(signal);
    const std::int64_t low = holdingRegister ? INT16_MIN : 0;
    const std::int64_t high = holdingRegister ? INT16_MAX : 1;
    if (value < low || value > high) return {kModbusValue, kModbusWriteMismatch};
    word = static_cast<std::int16_t>(value);
    return {};
}

Built<WriteModbusValueTask> modbusWrite(const std::string& signal, std::int64_t value, const ModbusWriteRules& rules) {
    ModbusServer server;
    if (OperationRefusal r = modbusWriteSignal(signal, rules, server); !r.reason.empty())
        return Built<WriteModbusValueTask>::refused(r.argument, std::move(r.reason));
    auto task = std::make_shared<WriteModbusValueTask>();
    if (OperationRefusal r = modbusWriteValue(server, signal, value, rules, task->value); !r.reason.empty())
        return Built<WriteModbusValueTask>::refused(r.argument, std::move(r.reason));
    task->name = signal;
    task->mode = WriteModbusValueTask::kSingle;
    // For TCP rtu_type keeps its default, which select ignores while use_rtu is false.
    task->port.use_rtu = server.which != ModbusMasterLinks::kTcp;
    if (server.which == ModbusMasterLinks::kControllerPort) task->port.rtu_type = ModbusPortChoice::kControllerPort;
    if (server.which == ModbusMasterLinks::kToolPort) task->port.rtu_type = ModbusPortChoice::kToolPort;
    return {std::move(task), {}};
}

}  // namespace rc::control
