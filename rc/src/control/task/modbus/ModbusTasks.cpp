/*
 * Turns Modbus requests into calls on the master managers and the RS485 port manager, and turns
 * the results into the task's end state. fromString reads the keys into locals and stores them
 * last; run looks its manager up through ModbusMasterLinks at that moment, refuses what cannot
 * work, makes its calls and ends the task. The helpers at the top word the failures, setting the
 * reason before the end state. A task keeps no manager pointer between calls, just the port
 * choice, which is resolved anew each time.
 */
#include "control/task/modbus/ModbusTasks.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>

#include "control/task/DescribeText.h"
#include "control/task/TaskLog.h"
#include "control/task/manage/ManageRequest.h"
#include "control/task/modbus/ModbusMasterLinks.h"
#include "control/task/modbus/ModbusOperations.h"

namespace rc::control {

namespace {

void endBy(Task& task, bool ok) { task.setToEnd(ok ? Task::Finished : Task::Error); }

// A manager's result: a bound it keeps ends the task with its reason.
void endByResult(Task& task, int result) {
    // A result that is neither of the two bounds leaves the error code alone, so a caller may set
    // its own reason first, as ChangeModbusNodeIPTask does.
    if (result == ModbusMasterAccess::kFull)
        task.setErrorCode("the Modbus master holds as many devices or signals as it may");
    if (result == ModbusMasterAccess::kTooLong)
        task.setErrorCode("a Modbus device or signal name is longer than " +
                          std::to_string(ModbusMasterAccess::kMaxNameBytes) + " bytes");
    endBy(task, result == 0);
}

// The manager `port` names; null, with the task's reason, when the name is
// no port's or the port's master is not there.
ModbusMasterAccess* chosenManager(Task& task, const ModbusPortChoice& port, std::string* key) {
    ModbusMasterAccess* manager = port.select(key);
    // The TCP master is passed on as it is, present or null; the reasons below concern the RTU
    // ports alone.
    if (manager != nullptr || !port.use_rtu) return manager;
    // select gives null both for an unknown name and for an absent master, so the name is tested
    // again to tell the two apart.
    const bool known =
        port.rtu_type == ModbusPortChoice::kControllerPort || port.rtu_type == ModbusPortChoice::kToolPort;
    task.setErrorCode(known ? "the port's Modbus RTU master is not available"
                            : "rtu_type is neither \"controller\" nor \"tool\"");
    return nullptr;
}

// The end of an RTU port's role change from its result (-1: an unknown port,
// or a change while the port is enabled; else the code of a record the
// manager raised, or a port that could not be started), with the reason.
void endByPortResult(Task& task, ModbusRtuPortAccess* ports, const std::string& port, int result) {
    // The order of the tests matters because -1 has two meanings. The port name is looked at
    // first: -1 for a port "x" reports the bad rtu_type, and -1 for "tool" can then only mean that
    // the port is enabled.
    if (ports == nullptr) {
        task.setErrorCode("the RS485 ports' Modbus RTU manager is not available");
    } else if (result != 0 && port != ModbusPortChoice::kControllerPort && port != ModbusPortChoice::kToolPort) {
        task.setErrorCode("rtu_type is neither \"controller\" nor \"tool\"");
    } else if (result == -1) {
        task.setErrorCode("the port is enabled: disable it first");
    } else if (result != 0) {
        task.setErrorCode("the port could not be started as its role asks");
    }
    // The callers pass result 0 when there is no port manager, so the pointer has to be tested
    // here as well or the task would end Finished.
    endBy(task, ports != nullptr && result == 0);
}

// A signal no Modbus link can address (the serial ports' units end at 247):
// refused before anything changes.
bool refuseBeyondModbus(Task& task, const ModbusPortChoice& port, std::int64_t unit, std::int64_t first,
                        std::int64_t count) {
    // The unit limit depends on the link: the serial limit holds for the RTU ports, the TCP limit
    // for the rest. The check covers the whole run of `count` addresses from `first`.
    const std::int64_t maxUnit = port.use_rtu ? ModbusMasterAccess::kMaxSerialUnit : ModbusMasterAccess::kMaxTcpUnit;
    const std::string reason = ModbusMasterAccess::signalBeyond(unit, maxUnit, first, count);
    if (reason.empty()) return false;
    task.setErrorCode(reason);
    // The task is already ended when this returns true, so the caller must just return and not end
    // it a second time.
    endBy(task, false);
    return true;
}

// A device name that does not fit: refused before anything changes.
bool refuseLongName(Task& task, const std::string& name) {
    if (ModbusMasterAccess::nameFits(name)) return false;
    endByResult(task, ModbusMasterAccess::kTooLong);
    return true;
}

std::string optionalText(const ManageRequest& req, const char* key) {
    return req.has(key) ? req.text(key) : std::string();
}

// "use_rtu" and, only beside it, the required "rtu_type"; absent: unchanged.
void readPort(const ManageRequest& req, ModbusPortChoice& port) {
    if (!req.has("use_rtu")) return;
    // Reading into a fresh choice leaves `port` whole if rtu_type is missing and text throws. An
    // explicit use_rtu of false also replaces the choice, which puts a task set to RTU back on
    // TCP.
    ModbusPortChoice read;
    read.use_rtu = req.flag("use_rtu");
    read.rtu_type = req.text("rtu_type");
    port = read;
}

ModbusMasterAccess* managerOrNull(ModbusMasterLinks::Manager which) { return ModbusMasterLinks::get(which); }

// The first free name of the series base_1, base_2, ... after `counter`,
// checked against every registered manager.
std::string nextFreeName(const std::string& base, int& counter) {
    const ModbusMasterLinks::Manager order[] = {ModbusMasterLinks::kControllerPort, ModbusMasterLinks::kToolPort,
                                                ModbusMasterLinks::kTcp};
    for (;;) {
        // The counter belongs to the caller and moves on past taken names. With base "in" and in_1
        // taken, the first call returns in_2 and leaves the counter at 2, so the next call starts
        // at in_3 instead of searching from the beginning.
        const std::string candidate = base + "_" + std::to_string(++counter);
        const bool taken = std::any_of(std::begin(order), std::end(order), [&](ModbusMasterLinks::Manager m) {
            const ModbusMasterAccess* manager = managerOrNull(m);
            // A manager that is not registered takes no names, so it cannot block a candidate.
            return manager != nullptr && manager->find_signal_name(candidate);
        });
        if (!taken) return candidate;
    }
}

}  // namespace

ModbusMasterAccess* ModbusPortChoice::select(std::string* key) const {
    // On TCP `key` is left untouched, so the caller's ip stays the device address.
    if (!use_rtu) return managerOrNull(ModbusMasterLinks::kTcp);
    ModbusMasterLinks::Manager which;
    if (rtu_type == kControllerPort) {
        which = ModbusMasterLinks::kControllerPort;
    } else if (rtu_type == kToolPort) {
        which = ModbusMasterLinks::kToolPort;
    } else {
        return nullptr;
    }
    ModbusMasterAccess* manager = managerOrNull(which);
    if (manager == nullptr) tasklog::warn("Modbus RTU master of the {} port: not available", rtu_type);
    // The key is written even when the master is absent; just an unknown port name, which returned
    // above, leaves it as it was.
    if (key != nullptr) *key = rtu_type;
    return manager;
}

// ---- descriptions ----

std::string AddModbusDeviceTask::getDescribe() {
    return "AddModbusDeviceTask:value{ip:" + describetext::shown(ip) + "}";
}

std::string DeleteModbusDeviceTask::getDescribe() {
    return "DeleteModbusDeviceTask:value{ip:" + describetext::shown(ip) + "}";
}

namespace {
// Taking the shared base lets the add and update tasks print a signal in the same words.
std::string describeSignal(const ModbusSignalKeys& k) {
    return "ip:" + k.ip + ",slave number:" + std::to_string(k.slaveNum) + ",signal type:" +
           std::to_string(k.signalType) + ",signal address:" + std::to_string(k.signalAddr) + ",name:" + k.name;
}
}  // namespace

std::string AddModbusSignalTask::getDescribe() {
    return "AddModbusSignalTask:value{" + describeSignal(*this) + ",use_rtu:" + (port.use_rtu ? "1" : "0") +
           ",rtu_type:" + describetext::shown(port.rtu_type) + "}";
}

std::string DeleteModbusSignalTask::getDescribe() {
    return "DeleteModbusSignalTask:value{name:" + describetext::shown(name) + "}";
}

std::string UpdateModbusSignalTask::getDescribe() {
    return "UpdateModbusSignalTask:value{" + describeSignal(*this) + "}";
}

std::string WriteModbusValueTask::getDescribe() {
    // The mode is printed as unsigned, so -1 shows as 4294967295. In the coil and register modes
    // `value` is still the single-write field; the arrays are not printed.
    return "WriteModbusValueTask:value{value:" + std::to_string(value) +
           ",mode:" + std::to_string(static_cast<std::uint32_t>(mode)) + ",len:" + std::to_string(len) +
           ",signal_name:" + describetext::shown(name) + "}";
}

std::string ChangeModbusNodeIPTask::getDescribe() {
    return "ChangeModbusNodeIPTask:value{ip:" + describetext::shown(ip) + " new ip:" + describetext::shown(new_ip) +
           "}";
}

// ---- requests: everything is read before anything is stored ----

void AddModbusDeviceTask::fromString(const std::string& text) {
    // The header is parsed first but applied only after the last key has been read, because the
    // reads can throw on a bad request. A throw therefore leaves the task's header and fields as
    // they were. The other fromString methods keep the same order.
    const RequestHeader header = parseRequestHeader(text);
    const ManageRequest req(text);
    std::string readIp = req.text("ip");
    std::string readName = optionalText(req, "name");
    applyRequestHeader(header);
    ip = std::move(readIp);
    name = std::move(readName);
}

void DeleteModbusDeviceTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    const ManageRequest req(text);
    std::string readIp = req.text("ip");
    applyRequestHeader(header);
    ip = std::move(readIp);
}

namespace {
// The keys the two signal-definition requests share; the port as it is
// unless the request chooses one.
ModbusSignalKeys readSignalKeys(const ManageRequest& req, const ModbusPortChoice& current) {
    ModbusSignalKeys read;
    read.ip = req.text("ip");
    read.slaveNum = req.int32("slaveNum");
    read.signalType = req.int32("signalType");
    read.signalAddr = req.int32("signalAddr");
    read.name = req.text("name");
    // The current port goes in first, since readPort changes it only when the request has use_rtu.
    read.port = current;
    readPort(req, read.port);
    return read;
}
}  // namespace

void AddModbusSignalTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    const ManageRequest req(text);
    ModbusSignalKeys read = readSignalKeys(req, port);
    // An absent len means 1, whatever the field held before.
    const std::int32_t readLen = req.has("len") ? req.int32("len") : 1;
    applyRequestHeader(header);
    // The cast assigns just the ModbusSignalKeys part; the task's own state and len are not
    // touched by it.
    static_cast<ModbusSignalKeys&>(*this) = std::move(read);
    len = readLen;
}

void DeleteModbusSignalTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    const ManageRequest req(text);
    std::string readName = req.text("name");
    ModbusPortChoice readChoice = port;
    readPort(req, readChoice);
    applyRequestHeader(header);
    name = std::move(readName);
    port = std::move(readChoice);
}

void UpdateModbusSignalTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    const ManageRequest req(text);
    ModbusSignalKeys read = readSignalKeys(req, port);
    applyRequestHeader(header);
    static_cast<ModbusSignalKeys&>(*this) = std::move(read);
}

void WriteModbusValueTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    const ManageRequest req(text);
    // The low 16 bits, signed: 65535 is -1, 70000 is 4464.
    const auto readValue = static_cast<std::int16_t>(static_cast<std::uint32_t>(req.int32("value")) & 0xFFFFu);
    std::string readName = req.text("name");
    ModbusPortChoice readChoice = port;
    readPort(req, readChoice);
    applyRequestHeader(header);
    // Text requests carry a single value only: mode, len and the two arrays keep what they held,
    // which in a fresh task is kSingle with no values.
    value = readValue;
    name = std::move(readName);
    port = std::move(readChoice);
}

void ChangeModbusNodeIPTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    const ManageRequest req(text);
    std::string readIp = req.text("ip");
    std::string readNew = req.text("new_ip");
    // A request without new_name gives an empty name, and run passes that on to setNodeName like
    // any other.
    std::string readName = optionalText(req, "new_name");
    applyRequestHeader(header);
    ip = std::move(readIp);
    new_ip = std::move(readNew);
    new_name = std::move(readName);
}

// ---- runs ----

void AddModbusDeviceTask::run(void*) {
    ModbusMasterAccess* tcp = managerOrNull(ModbusMasterLinks::kTcp);
    if (tcp == nullptr) return endBy(*this, false);
    // The name is checked before the device is added; checked later, a name that is too long would
    // end the task in error with the device already in place.
    if (refuseLongName(*this, name)) return;
    if (const int added = tcp->modbus_add_node(ip, true); added != 0) return endByResult(*this, added);
    tcp->setNodeName(ip, name);
    endBy(*this, true);
}

void DeleteModbusDeviceTask::run(void*) {
    ModbusMasterAccess* tcp = managerOrNull(ModbusMasterLinks::kTcp);
    // The null test comes first, so a missing TCP master ends the task in error without a call.
    endBy(*this, tcp != nullptr && tcp->modbus_delete_node(ip) == 0);
}

void ChangeModbusNodeIPTask::run(void*) {
    ModbusMasterAccess* tcp = managerOrNull(ModbusMasterLinks::kTcp);
    if (tcp == nullptr) return endBy(*this, false);
    if (refuseLongName(*this, new_name)) return;
    if (const int changed = tcp->modbus_change_node_ip(ip, new_ip); changed != 0) {
        // The words the signal update's record gives a key no device has.
        if (changed == ModbusMasterAccess::kUnknownKey) setErrorCode("Undefine device");
        return endByResult(*this, changed);
    }
    // The device is now found under new_ip, so naming it through the old address would miss it.
    tcp->setNodeName(new_ip, new_name);
    endBy(*this, true);
}

void AddModbusSignalTask::run(void*) {
    // For an RTU port select overwrites ip with the port's name, and that name is then the device
    // key in modbus_add_signal. The manager must therefore be chosen before ip is used.
    ModbusMasterAccess* manager = chosenManager(*this, port, &ip);
    if (manager == nullptr) return endBy(*this, false);
    // The whole address range is checked up front, so a range that runs past the limit is refused
    // before its first signal is added.
    if (refuseBeyondModbus(*this, port, slaveNum, signalAddr, len)) return;
    int counter = 0;
    for (std::int32_t i = 0; i < len; ++i) {
        // With name "in", signalAddr 10 and len 3 this adds in_1 at 10, in_2 at 11 and in_3 at 12.
        // If in_2 is already taken, the names are in_1, in_3 and in_4, while the addresses stay
        // consecutive.
        const std::string signalName = len == 1 ? name : nextFreeName(name, counter);
        if (const int added = manager->modbus_add_signal(ip, slaveNum, signalAddr + i, signalType, signalName);
            added != 0)
            return endByResult(*this, added);
    }
    endBy(*this, true);
}

void DeleteModbusSignalTask::run(void*) {
    ModbusMasterAccess* manager = chosenManager(*this, port, nullptr);
    endBy(*this, manager != nullptr && manager->modbus_delete_signal(name) == 0);
}

void UpdateModbusSignalTask::run(void*) {
    // As in the add task, an RTU choice replaces ip by the port's name before the lookup by ip
    // below.
    ModbusMasterAccess* manager = chosenManager(*this, port, &ip);
    if (manager != nullptr && refuseBeyondModbus(*this, port, slaveNum, signalAddr, 1)) return;
    std::string reason;
    const bool updated =
        manager != nullptr && manager->modbus_update_signal(ip, slaveNum, signalAddr, signalType, name, &reason) == 0;
    // Setting only a non-empty reason keeps the one chosenManager stored when there is no manager.
    if (!reason.empty()) setErrorCode(reason);
    endBy(*this, updated);
}

bool WriteModbusValueTask::checkValid() {
    // With no master to ask, the task counts as valid, so that run can end it with the reason
    // chosenManager gives. Passing nullptr leaves the task's fields unchanged during the check.
    if (port.select(nullptr) == nullptr) return true;
    ModbusServer server;
    return modbusWriteSignal(name, ModbusWriteRules::forWebsocket(port), server).reason.empty();
}

void WriteModbusValueTask::run(void*) {
    ModbusMasterAccess* manager = chosenManager(*this, port, nullptr);
    if (manager == nullptr) return endBy(*this, false);
    // The clamp keeps the count within the 256 elements of both arrays: len 300 hands over 256
    // values. The single write does not use it.
    const std::uint32_t count = std::min(len, kMaxValues);
    if (mode == kCoils) {
        manager->modbus_set_write(name, coils.data(), count);
    } else if (mode == kRegisters) {
        manager->modbus_set_write(name, registers.data(), count);
    } else {
        manager->modbus_set_write(name, value);
    }
    // Finished means that the write was handed to the manager, not that a device has taken it.
    endBy(*this, true);
}

// ---- the RS485 ports' Modbus RTU roles ----

std::string SetModbusRtuSMTask::getDescribe() {
    return "SetModbusRtuSMTask:value{type:" + describetext::shown(type) + "}";
}

std::string SetModbusRtuSlaveIdTask::getDescribe() {
    return "SetModbusRtuSlaveIdTask:value{salve_id:" + std::to_string(slave_id) + "}";
}

std::string EnableModbusRtuTask::getDescribe() {
    return std::string("EnableModbusRtuTask:value{enable:") + (enable ? "1" : "0") + "}";
}

void SetModbusRtuSMTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    const ManageRequest req(text);
    std::string readType = req.text("type");
    // Here rtu_type is required on its own, with no use_rtu beside it. The local variable hides
    // the helper function readPort within this method.
    std::string readPort = req.text("rtu_type");
    applyRequestHeader(header);
    type = std::move(readType);
    rtu_type = std::move(readPort);
}

void SetModbusRtuSlaveIdTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    const ManageRequest req(text);
    // An absent slave_id becomes 0, not the field's default of 1.
    const std::int32_t readId = req.has("slave_id") ? req.int32("slave_id") : 0;
    std::string readPort = req.text("rtu_type");
    applyRequestHeader(header);
    slave_id = readId;
    rtu_type = std::move(readPort);
}

void EnableModbusRtuTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    const ManageRequest req(text);
    const bool readEnable = req.flag("enable");
    std::string readPort = req.text("rtu_type");
    applyRequestHeader(header);
    enable = readEnable;
    rtu_type = std::move(readPort);
}

void SetModbusRtuSMTask::run(void*) {
    ModbusRtuPortAccess* ports = ModbusMasterLinks::rtuPorts();
    // The 0 only stands in for a result when there is no port manager; endByPortResult tests the
    // pointer first and ends the task in error. The next two run methods rely on the same test.
    endByPortResult(*this, ports, rtu_type, ports != nullptr ? ports->setRtuSM(rtu_type, type) : 0);
}

void SetModbusRtuSlaveIdTask::run(void*) {
    ModbusRtuPortAccess* ports = ModbusMasterLinks::rtuPorts();
    endByPortResult(*this, ports, rtu_type, ports != nullptr ? ports->setRtuSlaveId(rtu_type, slave_id) : 0);
}

void EnableModbusRtuTask::run(void*) {
    ModbusRtuPortAccess* ports = ModbusMasterLinks::rtuPorts();
    endByPortResult(*this, ports, rtu_type, ports != nullptr ? ports->setEnable(rtu_type, enable) : 0);
}

}  // namespace rc::control
