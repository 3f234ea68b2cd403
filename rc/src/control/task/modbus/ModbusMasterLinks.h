#pragma once
// What the Modbus device and signal tasks reach above the task layer: the
// Modbus master managers (the TCP devices' and, when built, one per RS485
// port working as Modbus RTU master). The managers implement
// ModbusMasterAccess; the start-up registers them before the handlers run
// and clears them at the stop. The pointers are not owned here.
//
// A manager not registered (a port's RTU master not built): the tasks that
// would use it end in error, and the generated signal names are checked
// against the managers that are.
//
// Threading: the managers lock themselves; callers are the file handler's
// thread (the tasks) and the script threads.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace rc::control {

// Operations as the managers define them: results 0 unless stated. The
// robot programs' Modbus functions read through the same interface.
class ModbusMasterAccess {
public:
    // What one manager holds at most: devices (each polled by a thread of
    // its own) and signals over all its devices. Requests from peers add
    // them, and every signal costs a device's poll and a name search.
    static constexpr std::size_t kMaxDevices = 64;
    static constexpr std::size_t kMaxSignals = 4096;
    // The longest device key, device name and signal name (bytes): each is
    // held, searched, saved and sent in every status message.
    static constexpr std::size_t kMaxNameBytes = 255;
    // The results of an add past the counts (kFull) or past the length
    // (kTooLong): nothing is added.
    static constexpr int kFull = -3;
    static constexpr int kTooLong = -4;
    // The result of a change of a key no device has.
    static constexpr int kUnknownKey = -1;
    static bool nameFits(const std::string& text) { return text.size() <= kMaxNameBytes; }
    // Modbus numbers a serial line's units 0..247 (0 broadcasts); a TCP
    // gateway passes on the whole unit byte, 0..255. Coils and registers are
    // numbered 0..65535 on every link; anything past would poll another
    // unit or address than the one asked for.
    static constexpr std::int64_t kMaxSerialUnit = 247;
    static constexpr std::int64_t kMaxTcpUnit = 255;
    static constexpr std::int64_t kMaxAddress = 65535;
    // Why `count` signals from `first` on `unit` are not Modbus ones, under a
    // unit ceiling of `maxUnit`; empty when they are.
    static std::string signalBeyond(std::int64_t unit, std::int64_t maxUnit, std::int64_t first, std::int64_t count) {
        if (unit < 0 || unit > maxUnit)
            return "the slave number " + std::to_string(unit) + " is outside 0 to " + std::to_string(maxUnit);
        if (first < 0 || first > kMaxAddress)
            return "the signal address " + std::to_string(first) + " is outside 0 to 65535";
        if (count > 1 && first + (count - 1) > kMaxAddress) return "the signal addresses run past 65535";
        return {};
    }

    virtual ~ModbusMasterAccess() = default;
    // An existing key changes nothing; kFull for a new one beyond
    // kMaxDevices, kTooLong for one that does not fit.
    virtual int modbus_add_node(const std::string& key, bool enable) = 0;
    // False when no device has the key or the name does not fit.
    virtual bool setNodeName(const std::string& key, const std::string& name) = 0;
    virtual int modbus_delete_node(const std::string& key) = 0;
    // kUnknownKey when no device has the old key, kTooLong when the new one
    // does not fit (nothing changed).
    virtual int modbus_change_node_ip(const std::string& oldKey, const std::string& newKey) = 0;
    // A name any device has already: nothing. A key without a device gets
    // one. kFull beyond kMaxSignals or kMaxDevices; kTooLong for a key or
    // name that does not fit.
    virtual int modbus_add_signal(const std::string& key, std::int32_t slave, std::int32_t addr, std::int32_t type,
                                  const std::string& name) = 0;
    virtual bool find_signal_name(const std::string& name) const = 0;
    virtual int modbus_delete_signal(const std::string& name) = 0;
    // The code of the raised record when the device or its signal is missing;
    // `reason`, when given, then gets the record's reason.
    virtual int modbus_update_signal(const std::string& key, std::int32_t slave, std::int32_t addr, std::int32_t type,
                                     const std::string& name, std::string* reason) = 0;
    // Write requests: one value; n coil states; n register values.
    virtual void modbus_set_write(const std::string& name, std::int16_t value) = 0;
    virtual void modbus_set_write(const std::string& name, const std::int16_t* states, std::uint32_t n) = 0;
    virtual void modbus_set_write(const std::string& name, const std::int32_t* values, std::uint32_t n) = 0;
    // The same n coil states or register values, sent to `unit` (0 to 255)
    // instead of the signal's own unit address. A manager that cannot
    // address another unit sends them to the signal's own.
    virtual void modbus_set_write_to_unit(const std::string& name, std::int32_t unit, const std::int16_t* states,
                                          std::uint32_t n) {
        (void)unit;
        modbus_set_write(name, states, n);
    }
    virtual void modbus_set_write_to_unit(const std::string& name, std::int32_t unit, const std::int32_t* values,
                                          std::uint32_t n) {
        (void)unit;
        modbus_set_write(name, values, n);
    }
    // The signal's last polled value; 65536 when unknown or when no device
    // has the name.
    virtual std::int32_t modbus_get_signal_status(const std::string& name) const = 0;
    // True only for an existing holding-register signal.
    virtual bool signal_is_register(const std::string& name) const = 0;
    // A frequency outside 1 to 100 is ignored.
    virtual void modbus_set_signal_update_freqency(const std::string& name, std::int32_t frequence) = 0;
};

// The RS485 ports' Modbus RTU roles, as the RTU port manager sets them:
// the port names "controller" and "tool"; results 0 on success, non-zero
// (-1 for an unknown port or a change while the port is enabled, or the
// code of the raised record) otherwise.
class ModbusRtuPortAccess {
public:
    virtual ~ModbusRtuPortAccess() = default;
    // "master" selects master, any other text slave.
    virtual int setRtuSM(const std::string& port, const std::string& mode) = 0;
    virtual int setRtuSlaveId(const std::string& port, int id) = 0;
    virtual int setEnable(const std::string& port, bool on) = 0;
};

class ModbusMasterLinks {
public:
    enum Manager : unsigned { kTcp = 0, kControllerPort = 1, kToolPort = 2, kManagers = 3 };

    ModbusMasterLinks() = delete;

    static void set(Manager which, ModbusMasterAccess* manager) {
        s_managers[which].store(manager, std::memory_order_release);
    }
    static ModbusMasterAccess* get(Manager which) { return s_managers[which].load(std::memory_order_acquire); }

    // The RTU port manager; null while it is not built.
    static void setRtuPorts(ModbusRtuPortAccess* ports) { s_rtu_ports.store(ports, std::memory_order_release); }
    static ModbusRtuPortAccess* rtuPorts() { return s_rtu_ports.load(std::memory_order_acquire); }

private:
    static inline std::atomic<ModbusMasterAccess*> s_managers[kManagers]{};
    static inline std::atomic<ModbusRtuPortAccess*> s_rtu_ports{nullptr};
};

}  // namespace rc::control
