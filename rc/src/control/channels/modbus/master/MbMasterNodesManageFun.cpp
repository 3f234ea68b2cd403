#include "control/channels/modbus/master/MbMasterNodesManageFun.h"

#include <algorithm>
#include <chrono>

#include "control/base/RCError.h"
#include "control/filesystem/Globalization.h"
#include "control/task/TaskLog.h"
#include "rtt/Clock.h"

namespace rc::control {

namespace {
using Lock = std::lock_guard<std::recursive_mutex>;

// A new device gets a moment to start its thread before its first signal;
// a moved device's old thread a moment to let go of the address.
constexpr std::chrono::milliseconds kNewDeviceWait{100};
constexpr std::chrono::milliseconds kMoveWait{200};

std::int32_t raiseUpdateError(std::uint32_t number, const char* detail, std::string* reason) {
    const std::string title = Globalization::T("Update signal error");
    const std::string text = Globalization::T(detail);
    const RCError e(0, MbMasterNodesManageFun::kErrCategory, number, title.c_str(), text.c_str(), RCError::PAUSE,
                    true, false, "", 0, false);
    if (reason != nullptr) *reason = e.reason();
    return static_cast<std::int32_t>(e.code);
}
}  // namespace

MbMasterNodesManageFun::~MbMasterNodesManageFun() = default;

void MbMasterNodesManageFun::toDom(rapidjson::Document&) {}
void MbMasterNodesManageFun::fromDom(rapidjson::Document&) {}

MbMasterNodesManageFun::NodePtr MbMasterNodesManageFun::find_node(const std::string& key) const {
    Lock lock(mutex_);
    for (const auto& entry : nodes_)
        if (entry.first == key) return entry.second;
    return nullptr;
}

MbMasterNodesManageFun::NodePtr MbMasterNodesManageFun::nodeOfSignal(const std::string& name) const {
    Lock lock(mutex_);
    for (const auto& entry : nodes_)
        if (entry.second->find_signal_name(name)) return entry.second;
    return nullptr;
}

int MbMasterNodesManageFun::modbus_add_node(const std::string& key, bool enable) {
    Lock lock(mutex_);
    if (find_node(key)) return 0;
    if (!nameFits(key)) {
        tasklog::warn("Modbus master: a device key of {} bytes not added, {} are the most", key.size(), kMaxNameBytes);
        return kTooLong;
    }
    if (nodes_.size() >= kMaxDevices) {
        tasklog::warn("Modbus master: device \"{}\" not added, {} devices are the most one master polls", key,
                      kMaxDevices);
        return kFull;
    }
    NodePtr node = createNode(key);
    if (!node) return 0;
    node->enabled = enable;
    nodes_.emplace_back(key, std::move(node));
    if (enable) modbus_enable_node(key);
    return 0;
}

int MbMasterNodesManageFun::modbus_delete_node(const std::string& key) {
    Lock lock(mutex_);
    auto it = std::find_if(nodes_.begin(), nodes_.end(), [&](const auto& e) { return e.first == key; });
    if (it == nodes_.end()) return 0;
    it->second->delete_all();
    it->second->quit = true;
    nodes_.erase(it);
    return 0;
}

int MbMasterNodesManageFun::modbus_delete_all() {
    Lock lock(mutex_);
    while (!nodes_.empty()) modbus_delete_node(std::string(nodes_.front().first));
    return 0;
}

int MbMasterNodesManageFun::modbus_change_node_ip(const std::string& oldKey, const std::string& newKey) {
    std::string name;
    std::vector<MbMasterNodeFun::SignalView> signals;
    {
        Lock lock(mutex_);
        if (oldKey == newKey) return 0;
        const NodePtr old = find_node(oldKey);
        if (!old) return kUnknownKey;
        if (!nameFits(newKey)) return kTooLong;
        name = old->getName();
        signals = old->signalViews();
        modbus_delete_node(oldKey);
    }
    // The old thread's moment to let go of the address holds up no other
    // caller.
    RTT::os::Clock::sleepFor(kMoveWait);
    Lock lock(mutex_);
    modbus_add_node(newKey, true);
    setNodeName(newKey, name);
    for (const auto& s : signals) modbus_add_signal(newKey, s.slave, s.addr, s.type, s.name);
    return 0;
}

int MbMasterNodesManageFun::modbus_add_signal(const std::string& key, std::int32_t slave, std::int32_t addr,
                                              std::int32_t type, const std::string& name) {
    if (!nameFits(key) || !nameFits(name)) {
        tasklog::warn("Modbus master: a signal name or device key of more than {} bytes not added", kMaxNameBytes);
        return kTooLong;
    }
    {
        Lock lock(mutex_);
        if (find_signal_name(name)) return 0;
        if (signalCount() >= kMaxSignals) {
            tasklog::warn("Modbus master: signal \"{}\" not added, {} signals are the most one master holds", name,
                          kMaxSignals);
            return kFull;
        }
        if (const NodePtr node = find_node(key)) {
            node->add_signal(slave, addr, type, name);
            return 0;
        }
        if (const int added = modbus_add_node(key, true); added == kFull) return added;
    }
    // The new device's moment to start its thread holds up no other caller
    // (the callers that hold the mutex around this call add the device
    // first, so they never come here). Meanwhile another caller may have
    // added the name or deleted the device: the add is decided afresh.
    RTT::os::Clock::sleepFor(kNewDeviceWait);
    Lock lock(mutex_);
    if (find_signal_name(name)) return 0;
    if (signalCount() >= kMaxSignals) return kFull;
    if (!find_node(key) && modbus_add_node(key, true) == kFull) return kFull;
    if (const NodePtr node = find_node(key)) node->add_signal(slave, addr, type, name);
    return 0;
}

std::size_t MbMasterNodesManageFun::signalCount() const {
    Lock lock(mutex_);
    std::size_t count = 0;
    for (const auto& entry : nodes_) count += entry.second->signalCount();
    return count;
}

int MbMasterNodesManageFun::modbus_update_signal(const std::string& key, std::int32_t slave, std::int32_t addr,
                                                 std::int32_t type, const std::string& name,
                                                 std::string* reason) {
    Lock lock(mutex_);
    const NodePtr node = find_node(key);
    if (!node) return raiseUpdateError(kErrUndefinedDevice, "Undefine device", reason);
    if (!node->find_signal_name(name)) return raiseUpdateError(kErrUndefinedSignal, "undefine signal", reason);
    node->update_signal(slave, addr, type, name);
    return 0;
}

int MbMasterNodesManageFun::modbus_delete_signal(const std::string& name) {
    Lock lock(mutex_);
    if (const NodePtr node = nodeOfSignal(name)) node->delete_signal(name);
    return 0;
}

void MbMasterNodesManageFun::modbus_set_write(const std::string& name, std::int16_t value) {
    Lock lock(mutex_);
    if (const NodePtr node = nodeOfSignal(name)) node->set_write_flag(name, value);
}

void MbMasterNodesManageFun::modbus_set_write(const std::string& name, const std::int16_t* states, std::uint32_t n) {
    Lock lock(mutex_);
    if (const NodePtr node = nodeOfSignal(name)) node->set_write_flag(name, n, states);
}

void MbMasterNodesManageFun::modbus_set_write(const std::string& name, const std::int32_t* values, std::uint32_t n) {
    Lock lock(mutex_);
    if (const NodePtr node = nodeOfSignal(name)) node->set_write_flag(name, n, values);
}

void MbMasterNodesManageFun::modbus_set_write_to_unit(const std::string& name, std::int32_t unit,
                                                     const std::int16_t* states, std::uint32_t n) {
    Lock lock(mutex_);
    if (const NodePtr node = nodeOfSignal(name)) node->set_write_flag(name, n, states, unit);
}

void MbMasterNodesManageFun::modbus_set_write_to_unit(const std::string& name, std::int32_t unit,
                                                     const std::int32_t* values, std::uint32_t n) {
    Lock lock(mutex_);
    if (const NodePtr node = nodeOfSignal(name)) node->set_write_flag(name, n, values, unit);
}

std::int32_t MbMasterNodesManageFun::modbus_get_signal_status(const std::string& name) const {
    Lock lock(mutex_);
    const NodePtr node = nodeOfSignal(name);
    return node ? node->get_signal_status(name) : MbMasterNodeFun::kNoValue;
}

void MbMasterNodesManageFun::modbus_set_signal_update_freqency(const std::string& name, std::int32_t frequence) {
    Lock lock(mutex_);
    if (const NodePtr node = nodeOfSignal(name)) node->set_signal_update_freqency(name, frequence);
}

bool MbMasterNodesManageFun::signal_is_register(const std::string& name) const {
    Lock lock(mutex_);
    const NodePtr node = nodeOfSignal(name);
    return node && node->get_signal_type(name) == MbMasterNodeFun::kHoldingRegister;
}

bool MbMasterNodesManageFun::find_signal_name(const std::string& name) const { return nodeOfSignal(name) != nullptr; }

MbMasterNodesManageFun::NodeList MbMasterNodesManageFun::getMbMasterNode() const {
    Lock lock(mutex_);
    return nodes_;
}

bool MbMasterNodesManageFun::setNodeName(const std::string& key, const std::string& name) {
    if (!nameFits(name)) return false;
    Lock lock(mutex_);
    const NodePtr node = find_node(key);
    if (!node) return false;
    node->setName(name);
    return true;
}

}  // namespace rc::control
