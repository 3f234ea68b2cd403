#pragma once
// The base of a Modbus master manager: the devices under their keys (a TCP
// device's IP address text), in the order they were added, and the
// operations the tasks, scripts, RPC and the status messages call. Callers
// address a signal by its name alone; the manager finds the first device
// that has it. Keys are unique, and so are signal names across the devices
// of one manager; both are case-sensitive byte strings.
//
// A manager is a document (the TCP manager's is the project's
// "modbus.json"); this base writes and reads nothing of it.
//
// Threading: every operation holds the manager's recursive mutex for its
// whole run, the operations it calls included, except for its waits: the
// 100 ms wait of a signal added to a new device and the 200 ms wait of an
// address change are taken without it, so they hold up no other caller
// (the change is two steps then: the old key goes, then the new one comes).
// Lock order: manager, then device; a polling thread takes only its
// device's mutex.
//
// Bounds (ModbusMasterAccess): at most kMaxDevices devices and kMaxSignals
// signals, keys and names of at most kMaxNameBytes; an add past them adds
// nothing, logs a warning and answers kFull or kTooLong.
//
// Failures: modbus_update_signal raises "Update signal error" (category 4,
// number 5 "Undefine device" or number 6 "undefine signal", pause
// reaction) and returns its code (0x00040005, 0x00040006), the record's
// reason to the caller that asks for it;
// modbus_change_node_ip answers -1 for an unknown old key. Everything else
// ignores an unknown key or name: 0, kNoValue, type 0 or false.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "control/filesystem/SerializeInterface.h"
#include "control/channels/modbus/master/MbMasterNodeFun.h"
#include "control/task/modbus/ModbusMasterLinks.h"

namespace rc::control {

class MbMasterNodesManageFun : public SerializeInterface, public ModbusMasterAccess {
public:
    using NodePtr = std::shared_ptr<MbMasterNodeFun>;
    using NodeList = std::vector<std::pair<std::string, NodePtr>>;

    static constexpr std::uint32_t kErrCategory = 4;
    static constexpr std::uint32_t kErrUndefinedDevice = 5;
    static constexpr std::uint32_t kErrUndefinedSignal = 6;
    // modbus_enable_node: the polling thread could not be created.
    static constexpr int kThreadNotStarted = -2;

    MbMasterNodesManageFun() = default;
    ~MbMasterNodesManageFun() override;

    void toDom(rapidjson::Document& doc) override;
    void fromDom(rapidjson::Document& doc) override;

    virtual NodePtr createNode(const std::string& key) = 0;
    virtual int modbus_enable_node(const std::string& key) = 0;
    virtual int modbus_disable_node(const std::string& key) = 0;

    NodePtr find_node(const std::string& key) const;
    int modbus_add_node(const std::string& key, bool enable) override;
    int modbus_delete_node(const std::string& key) override;
    int modbus_delete_all();
    int modbus_change_node_ip(const std::string& oldKey, const std::string& newKey) override;
    int modbus_add_signal(const std::string& key, std::int32_t slave, std::int32_t addr, std::int32_t type,
                          const std::string& name) override;
    int modbus_update_signal(const std::string& key, std::int32_t slave, std::int32_t addr, std::int32_t type,
                             const std::string& name, std::string* reason) override;
    int modbus_delete_signal(const std::string& name) override;
    void modbus_set_write(const std::string& name, std::int16_t value) override;
    void modbus_set_write(const std::string& name, const std::int16_t* states, std::uint32_t n) override;
    void modbus_set_write(const std::string& name, const std::int32_t* values, std::uint32_t n) override;
    void modbus_set_write_to_unit(const std::string& name, std::int32_t unit, const std::int16_t* states,
                                  std::uint32_t n) override;
    void modbus_set_write_to_unit(const std::string& name, std::int32_t unit, const std::int32_t* values,
                                  std::uint32_t n) override;
    std::int32_t modbus_get_signal_status(const std::string& name) const override;
    void modbus_set_signal_update_freqency(const std::string& name, std::int32_t frequence) override;
    bool signal_is_register(const std::string& name) const override;
    bool find_signal_name(const std::string& name) const override;
    // Over all devices.
    std::size_t signalCount() const;
    NodeList getMbMasterNode() const;
    // Sets the display name of the device under `key`; false when none.
    bool setNodeName(const std::string& key, const std::string& name) override;

protected:
    // The first device that has the signal, or null.
    NodePtr nodeOfSignal(const std::string& name) const;
    std::recursive_mutex& mutex() const { return mutex_; }

private:
    mutable std::recursive_mutex mutex_;
    NodeList nodes_;
};

}  // namespace rc::control
