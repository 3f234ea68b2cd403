#include "control/channels/modbus/master/MbMasterNodesManage.h"

#include <rapidjson/document.h>

#include <mutex>
#include <thread>
#include <vector>

#include "control/channels/modbus/master/MbMasterNode.h"
#include "control/channels/modbus/master/SignalListJson.h"
#include "control/task/TaskLog.h"
#include "rtt/Clock.h"

namespace rc::control {

std::shared_ptr<MbMasterNodesManage> MbMasterNodesManage::mbMasterSharedPtr_;

namespace {
using Lock = std::lock_guard<std::recursive_mutex>;
using rapidjson::Value;

const Value* member(const Value& object, const char* key) {
    if (!object.IsObject()) return nullptr;
    auto it = object.FindMember(key);
    return it == object.MemberEnd() ? nullptr : &it->value;
}

std::int32_t intOr0(const Value& object, const char* key) {
    const Value* v = member(object, key);
    return v != nullptr && v->IsInt() ? v->GetInt() : 0;
}

const Value* arrayOf(const Value& object, const char* key) {
    const Value* v = member(object, key);
    return v != nullptr && v->IsArray() ? v : nullptr;
}

const Value* stringOf(const Value& object, const char* key) {
    const Value* v = member(object, key);
    return v != nullptr && v->IsString() ? v : nullptr;
}

std::string text(const Value& v) { return std::string(v.GetString(), v.GetStringLength()); }
}  // namespace

std::shared_ptr<MbMasterNodesManage> MbMasterNodesManage::instance() {
    static std::once_flag once;
    std::call_once(once, [] { mbMasterSharedPtr_ = std::make_shared<MbMasterNodesManage>(); });
    return mbMasterSharedPtr_;
}

MbMasterNodesManage::~MbMasterNodesManage() = default;

MbMasterNodesManage::NodePtr MbMasterNodesManage::createNode(const std::string& key) {
    return std::make_shared<MbMasterNode>(key);
}

int MbMasterNodesManage::modbus_enable_node(const std::string& key) {
    Lock lock(mutex());
    const NodePtr node = find_node(key);
    if (!node) return 0;
    node->enabled = true;
    // A thread that cannot be created is a failure the caller must see.
    return MbMasterNode::startPolling(node) ? 0 : kThreadNotStarted;
}

int MbMasterNodesManage::modbus_disable_node(const std::string& key) {
    Lock lock(mutex());
    if (const NodePtr node = find_node(key)) node->enabled = false;
    return 0;
}

rapidjson::Value signalListJson(const MbMasterNodeFun& node, rapidjson::MemoryPoolAllocator<>& a) {
    Value signals(rapidjson::kArrayType);
    for (const MbMasterNodeFun::SignalView& s : node.signalViews()) {
        Value signal(rapidjson::kObjectType);
        signal.AddMember("name", Value(s.name.c_str(), static_cast<rapidjson::SizeType>(s.name.size()), a), a);
        signal.AddMember("addr", s.addr, a);
        signal.AddMember("slave", s.slave, a);
        signal.AddMember("type", s.type, a);
        signal.AddMember("frequence", s.frequence, a);
        signal.AddMember("value", s.value, a);
        signals.PushBack(signal, a);
    }
    return signals;
}

void MbMasterNodesManage::toDom(rapidjson::Document& doc) {
    Lock lock(mutex());
    auto& a = doc.GetAllocator();
    doc.SetObject();
    Value devices(rapidjson::kArrayType);
    for (const auto& [key, node] : getMbMasterNode()) {
        (void)key;
        Value device(rapidjson::kObjectType);
        device.AddMember("ip", Value(node->getip().c_str(), a), a);
        device.AddMember("name", Value(node->getName().c_str(), a), a);
        device.AddMember("signal", signalListJson(*node, a), a);
        devices.PushBack(device, a);
    }
    doc.AddMember("device", devices, a);
}

void MbMasterNodesManage::fromDom(rapidjson::Document& doc) {
    Lock lock(mutex());
    modbus_delete_all();
    const Value* devices = arrayOf(doc, "device");
    if (devices == nullptr) return;
    for (const Value& device : devices->GetArray()) {
        const Value* ip = stringOf(device, "ip");
        const Value* name = stringOf(device, "name");
        if (ip == nullptr || name == nullptr) {
            tasklog::warn("modbus.json: a device without a text \"ip\" or \"name\"; it and the rest are not loaded");
            return;
        }
        const std::string key = text(*ip);
        modbus_add_node(key, true);
        setNodeName(key, text(*name));
        const Value* signals = arrayOf(device, "signal");
        if (signals == nullptr) continue;
        for (const Value& signal : signals->GetArray()) {
            const Value* signalName = stringOf(signal, "name");
            if (signalName == nullptr) {
                tasklog::warn("modbus.json: a signal without a text \"name\"; it and the rest are not loaded");
                return;
            }
            modbus_add_signal(key, intOr0(signal, "slave"), intOr0(signal, "addr"), intOr0(signal, "type"),
                              text(*signalName));
        }
    }
}

bool MbMasterNodesManage::stopAll(std::chrono::milliseconds limit) {
    std::vector<NodePtr> nodes;
    {
        Lock lock(mutex());
        for (const auto& entry : getMbMasterNode()) nodes.push_back(entry.second);
        modbus_delete_all();
    }
    const RTT::os::Nanos deadline =
        RTT::os::Clock::wallNow() + std::chrono::duration_cast<std::chrono::nanoseconds>(limit).count();
    for (const NodePtr& node : nodes) {
        while (node->polling.load()) {
            if (RTT::os::Clock::wallNow() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    return true;
}

}  // namespace rc::control
