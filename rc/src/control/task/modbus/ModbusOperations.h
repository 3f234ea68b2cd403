#pragma once
// The single Modbus write every channel offers (RPC's modbus_write, a
// script's modbus_write, the websocket's "writeModbusValue"), checked once:
// the signal must be one a master serves, and the value must be one a
// single coil or holding register takes under the channel's rule. A channel
// decodes its own wire form, calls the two steps below in its own order (a
// script looks the name up before it reads the value's type), and hands the
// write on its own way: the service through the write task it submits and
// answers with its end state, a script at once to the serving master (the
// write is queued there; the device's poller sends it), the websocket's
// request as the write task itself, whose check at submission asks step 1
// (WriteModbusValueTask::checkValid: 8, "Task Parameter mismatch").
//
// | # | argument | rule                                                           |
// |---|----------|----------------------------------------------------------------|
// | 1 | signal   | not empty; a master of ModbusWriteRules::masters has it        |
// | 2 | value    | see ModbusWriteRules::valueCutToWord                           |
//
// Refusals are "Parameter mismatch", naming the argument.
//
// Threads: any; the masters lock themselves.
#include <cstdint>
#include <optional>
#include <string>

#include "control/task/OperationResult.h"
#include "control/task/modbus/ModbusMasterLinks.h"
#include "control/task/modbus/ModbusTasks.h"

namespace rc::control {

enum ModbusWriteArgument : int { kModbusSignal = 1, kModbusValue = 2 };

// Where the service, the script functions and the websocket are given
// different rules for the same write; the defaults are the service's.
struct ModbusWriteRules {
    // The service writes through the TCP master alone; scripts through the
    // first of the TCP master, the controller port's and the tool port's
    // RTU masters that has the signal.
    bool rtuMastersServe = false;
    // The service takes the value's low 16 bits as a signed word (70000 is
    // 4464, 65535 is -1) for any signal; a script refuses a holding-register
    // value outside -32768..32767 and a coil value other than 0 or 1.
    bool valueCutToWord = true;
    // The websocket's request names its master itself ("use_rtu" and
    // "rtu_type"): only that one is asked (empty: the masters above).
    std::optional<ModbusPortChoice> namedPort;

    static ModbusWriteRules forService() { return ModbusWriteRules{}; }
    static ModbusWriteRules forScript() { return ModbusWriteRules{true, false, {}}; }
    static ModbusWriteRules forWebsocket(const ModbusPortChoice& port) { return ModbusWriteRules{false, true, port}; }
};

// The master that serves `signal` under the rules and the port choice that
// selects it, or null.
struct ModbusServer {
    ModbusMasterAccess* master = nullptr;
    ModbusMasterLinks::Manager which = ModbusMasterLinks::kTcp;
};
ModbusServer modbusServerOf(const std::string& signal, const ModbusWriteRules& rules);

// Step 1: the signal. A name no master of the rules has: refused (1).
OperationRefusal modbusWriteSignal(const std::string& signal, const ModbusWriteRules& rules, ModbusServer& out);
// Step 2: the value for that signal into `word` (refused: 2).
OperationRefusal modbusWriteValue(const ModbusServer& server, const std::string& signal, std::int64_t value,
                                  const ModbusWriteRules& rules, std::int16_t& word);

// Both steps and the write task (a single value, on the serving master).
Built<WriteModbusValueTask> modbusWrite(const std::string& signal, std::int64_t value, const ModbusWriteRules& rules);

}  // namespace rc::control
