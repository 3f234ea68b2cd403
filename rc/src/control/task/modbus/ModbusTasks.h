#pragma once
// The Modbus master device and signal tasks (main type 9), run by the file
// handler, one at a time: each calls the master managers (ModbusMasterLinks)
// and ends Finished (4) or Error (6); they change the live managers only
// (the project save writes "modbus.json").
//
// - "addModbusDevice" (9/1) {"ip", "name"?}: adds an enabled TCP device
//   (its polling starts) unless the address has one, then names it, also an
//   existing one and also with an empty name.
// - "deleteModbusDevice" (9/2) {"ip"}: its signals go, its polling ends.
// - "addModbusSignal" (9/3) {"ip", "slaveNum", "signalType", "signalAddr",
//   "name", "len"? = 1, "use_rtu"?, "rtu_type"}: `len` signals at
//   consecutive addresses; with len 1 the name as given, else name_1,
//   name_2, ... skipping any name one of the managers has; len 0 or less
//   adds nothing. Here and in "updateModbusSignal" a slave number or
//   address Modbus cannot send (ModbusMasterAccess::signalBeyond) ends in
//   error with its reason, nothing asked of the manager.
// - "deleteModbusSignal" (9/4) {"name", "use_rtu"?, "rtu_type"}.
// - "updateModbusSignal" (9/5) {"ip", "slaveNum", "signalType",
//   "signalAddr", "name", "use_rtu"?, "rtu_type"}: slave, address and type
//   of the device's signal; a missing device or signal ends in error (the
//   manager raises its record).
// - "writeModbusValue" (9/6) {"value", "name", "use_rtu"?, "rtu_type"}:
//   queues a single write of the value's low 16 bits (70000 -> 4464); the
//   RPC side fills `mode` 1 (coils) or 2 (registers) with `len` values.
//   A signal the chosen master lacks is refused at submission (the shared
//   write's rule, ModbusOperations.h): the master would drop the write and
//   the run would still end 4. A port that selects no master is the run's
//   to end in error.
// - "changeModbusNodeIP" (9/7) {"ip", "new_ip", "new_name"?}: moves the
//   device and names it; an unknown "ip" ends in error.
//
// - "setModbusRtuSM" (9/8) {"type", "rtu_type"}: the port works as RTU
//   master ("master") or slave (any other text).
// - "setModbusRtuSlaveId" (9/9) {"slave_id"?, "rtu_type"}: the unit the
//   port's slave answers to at its next start.
// - "enableModbusRtu" (9/10) {"enable"?, "rtu_type"}: starts (the literal
//   true) or stops Modbus RTU on the port.
//   The three call the RTU port manager (ModbusMasterLinks::rtuPorts) and
//   end in error, with the reason, when it refuses (unknown port, a change
//   while the port is enabled, a port in cyclic use or whose start failed)
//   or is not built.
//
// Requests: a required text key missing or no text, an integer key that is
// no 32-bit integer, or a "req" that is no object makes fromString throw
// (the task is not submitted); absent integers read 0; "use_rtu" counts
// only as the literal true; "rtu_type" is read (and required) only when
// "use_rtu" is present. With use_rtu, "controller" or "tool" selects that
// port's master (and replaces "ip" by the port name); any other port name,
// or a manager not registered, ends in error with nothing changed.
//
// Ownership and threading: created by name (a copy of the registered
// prototype) or by the RPC service; fields are written before submission.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "control/task/Task.h"

namespace rc::control {

class ModbusMasterAccess;

// Which manager a signal task works on.
struct ModbusPortChoice {
    static constexpr const char* kControllerPort = "controller";
    static constexpr const char* kToolPort = "tool";

    bool use_rtu = false;
    std::string rtu_type = kToolPort;

    // The chosen manager, or null (unknown port name, manager not built);
    // for an RTU port `key` becomes the port's name.
    ModbusMasterAccess* select(std::string* key) const;
};

class AddModbusDeviceTask : public TaskCopy<AddModbusDeviceTask, TaskHelp<wireOf(TaskFamily::kModbus), 1>> {
public:
    std::string getDescribe() override;
    void fromString(const std::string& text) override;
    void run(void* context) override;

    std::string ip;
    std::string name;
};

class DeleteModbusDeviceTask : public TaskCopy<DeleteModbusDeviceTask, TaskHelp<wireOf(TaskFamily::kModbus), 2>> {
public:
    std::string getDescribe() override;
    void fromString(const std::string& text) override;
    void run(void* context) override;

    std::string ip;
};

// What the add and update requests define a signal by.
struct ModbusSignalKeys {
    std::string ip;
    std::int32_t slaveNum = 0;
    std::int32_t signalType = 0;
    std::int32_t signalAddr = 0;
    std::string name;
    ModbusPortChoice port;
};

class AddModbusSignalTask : public TaskCopy<AddModbusSignalTask, TaskHelp<wireOf(TaskFamily::kModbus), 3>>,
                            public ModbusSignalKeys {
public:
    std::string getDescribe() override;
    void fromString(const std::string& text) override;
    void run(void* context) override;

    std::int32_t len = 1;
};

class DeleteModbusSignalTask : public TaskCopy<DeleteModbusSignalTask, TaskHelp<wireOf(TaskFamily::kModbus), 4>> {
public:
    std::string getDescribe() override;
    void fromString(const std::string& text) override;
    void run(void* context) override;

    std::string name;
    ModbusPortChoice port;
};

class UpdateModbusSignalTask : public TaskCopy<UpdateModbusSignalTask, TaskHelp<wireOf(TaskFamily::kModbus), 5>>,
                               public ModbusSignalKeys {
public:
    std::string getDescribe() override;
    void fromString(const std::string& text) override;
    void run(void* context) override;
};

class WriteModbusValueTask : public TaskCopy<WriteModbusValueTask, TaskHelp<wireOf(TaskFamily::kModbus), 6>> {
public:
    static constexpr std::uint32_t kMaxValues = 256;
    enum Mode : std::int32_t { kSingle = 0, kCoils = 1, kRegisters = 2 };

    std::string getDescribe() override;
    void fromString(const std::string& text) override;
    void run(void* context) override;
    bool checkValid() override;

    std::int16_t value = 0;
    std::int32_t mode = kSingle;  // any other number acts as kSingle
    std::uint32_t len = 0;        // values of modes 1 and 2; above 256 taken as 256
    std::array<std::int16_t, kMaxValues> coils{};
    std::array<std::int32_t, kMaxValues> registers{};
    std::string name;
    ModbusPortChoice port;
};

class ChangeModbusNodeIPTask : public TaskCopy<ChangeModbusNodeIPTask, TaskHelp<wireOf(TaskFamily::kModbus), 7>> {
public:
    std::string getDescribe() override;
    void fromString(const std::string& text) override;
    void run(void* context) override;

    std::string ip;
    std::string new_ip;
    std::string new_name;
};

class SetModbusRtuSMTask : public TaskCopy<SetModbusRtuSMTask, TaskHelp<wireOf(TaskFamily::kModbus), 8>> {
public:
    std::string getDescribe() override;
    void fromString(const std::string& text) override;
    void run(void* context) override;

    std::string type = "master";
    std::string rtu_type = ModbusPortChoice::kToolPort;
};

class SetModbusRtuSlaveIdTask : public TaskCopy<SetModbusRtuSlaveIdTask, TaskHelp<wireOf(TaskFamily::kModbus), 9>> {
public:
    std::string getDescribe() override;
    void fromString(const std::string& text) override;
    void run(void* context) override;

    std::int32_t slave_id = 1;
    std::string rtu_type = ModbusPortChoice::kToolPort;
};

class EnableModbusRtuTask : public TaskCopy<EnableModbusRtuTask, TaskHelp<wireOf(TaskFamily::kModbus), 10>> {
public:
    std::string getDescribe() override;
    void fromString(const std::string& text) override;
    void run(void* context) override;

    bool enable = false;
    std::string rtu_type = ModbusPortChoice::kToolPort;
};

}  // namespace rc::control
