// The RS485 ports' Modbus RTU: the RTU master device and its manager, and
// the port manager that switches each port between master and slave.
#include "control/channels/modbus/ModbusRtuManager.h"

#include <pthread.h>
#include <rapidjson/document.h>

#include <chrono>
#include <thread>

#include "control/base/RCError.h"
#include "control/filesystem/Globalization.h"
#include "control/channels/modbus/HmserioRtu.h"
#include "control/channels/modbus/MbSlaveThreadRtu.h"
#include "control/channels/modbus/kit/MbusRtuMasterProtocol.h"
#include "control/channels/modbus/master/MbMasterNode.h"
#include "control/channels/modbus/master/MbMasterNodeRtu.h"
#include "control/channels/modbus/master/SignalListJson.h"
#include "control/channels/remote/recipe/Transport.h"
#include "control/task/TaskLog.h"
#include "rtt/Clock.h"

namespace rc::control {

namespace {
using Lock = std::lock_guard<std::recursive_mutex>;
using rapidjson::Value;

// How long the manager's end waits for a master loop: a pass holds at most
// one exchange per signal, each within the 1 s reply time-out.
constexpr std::chrono::seconds kLoopEndLimit{10};

// Answers null for a value that is not an object too, so callers need not check first. The pointer
// leads into the document and holds only while that is left unchanged.
const Value* member(const Value& object, const char* key) {
    if (!object.IsObject()) return nullptr;
    auto it = object.FindMember(key);
    return it == object.MemberEnd() ? nullptr : &it->value;
}

// A number with a fraction or beyond 32 bits is no Int to rapidjson and also reads 0.
std::int32_t intOr0(const Value& object, const char* key) {
    const Value* v = member(object, key);
    return v != nullptr && v->IsInt() ? v->GetInt() : 0;
}

std::string textOr(const Value& object, const char* key, const char* fallback) {
    const Value* v = member(object, key);
    return v != nullptr && v->IsString() ? std::string(v->GetString(), v->GetStringLength()) : fallback;
}

bool isTrue(const Value& object, const char* key) {
    const Value* v = member(object, key);
    return v != nullptr && v->IsBool() && v->GetBool();
}

// Looks at the node's polling flag every 5 ms until the loop has cleared it. After kLoopEndLimit
// it logs a warning and returns, so a stuck loop cannot block the caller for good.
void waitForLoopEnd(const MbMasterNodeFun& node) {
    const RTT::os::Nanos deadline =
        RTT::os::Clock::wallNow() + std::chrono::duration_cast<std::chrono::nanoseconds>(kLoopEndLimit).count();
    while (node.polling.load()) {
        if (RTT::os::Clock::wallNow() > deadline) {
            tasklog::warn("Modbus RTU: a master polling thread is still running");
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}
}  // namespace

// ---- The RTU master device ----

MbMasterNodeRtu::MbMasterNodeRtu() { protocol = std::make_shared<MbusRtuMasterProtocol>(); }

// Body of the polling thread. The shared pointer is taken by value, so the device outlives the
// loop even if its manager drops it. The static cast relies on the device having been made by
// createNode().
void MbMasterNodeRtu::mb_loop(std::shared_ptr<MbMasterNodeFun> device) {
    pthread_setname_np(pthread_self(), kThreadName);
    auto* self = static_cast<MbMasterNodeRtu*>(device.get());
    const std::shared_ptr<MbusRtuMasterProtocol> kit = std::dynamic_pointer_cast<MbusRtuMasterProtocol>(device->protocol);
    MbMasterNode::runLoop(
        device,
        [&] {
            // The line settings are read from the device when the loop calls this, not when the
            // thread starts.
            return kit ? kit->openProtocol(self->portName, self->baudRate, self->dataBits, self->stopBits, self->parity)
                       : MbusMasterFunctions::kFailed;
        },
        true);
}

// ---- Its manager ----

MbMasterNodesManageRTU::~MbMasterNodesManageRTU() = default;

// Leaves the document as it is: the RTU signals are written and read by ModbusRtuManager, within
// its own port entries.
void MbMasterNodesManageRTU::toDom(rapidjson::Document&) { Lock lock(mutex()); }
void MbMasterNodesManageRTU::fromDom(rapidjson::Document&) { Lock lock(mutex()); }

MbMasterNodesManageRTU::NodePtr MbMasterNodesManageRTU::createNode(const std::string&) {
    return std::make_shared<MbMasterNodeRtu>();
}

// An unknown key answers 0 like a success, so the result alone does not prove that a device is
// being polled; start() looks the node up itself.
int MbMasterNodesManageRTU::modbus_enable_node(const std::string& key) {
    Lock lock(mutex());
    const NodePtr node = find_node(key);
    if (!node) return 0;
    node->enabled = true;
    return MbMasterNode::startPolling(node, &MbMasterNodeRtu::mb_loop) ? 0 : kThreadNotStarted;
}

// Only clears the flag and does not wait for the polling thread; whoever needs the thread gone
// must follow with waitForLoopEnd().
int MbMasterNodesManageRTU::modbus_disable_node(const std::string& key) {
    Lock lock(mutex());
    if (const NodePtr node = find_node(key)) node->enabled = false;
    return 0;
}

std::shared_ptr<MbusRtuMasterProtocol> MbMasterNodesManageRTU::getProtocol(const std::string& key) const {
    const NodePtr node = find_node(key);
    return node ? std::dynamic_pointer_cast<MbusRtuMasterProtocol>(node->protocol) : nullptr;
}

// ---- The port manager ----

std::shared_ptr<ModbusRtuManager> ModbusRtuManager::mbRtuMSharedPtr_;

// The pointer is stored and loaded atomically, so a thread calling instance() during the start-up
// sees either null or a fully built manager.
std::shared_ptr<ModbusRtuManager> ModbusRtuManager::install(std::shared_ptr<FlowTransport> controller,
                                                            std::shared_ptr<FlowTransport> tool) {
    static std::once_flag once;
    std::call_once(once, [&] {
        std::atomic_store(&mbRtuMSharedPtr_, std::make_shared<ModbusRtuManager>(std::move(controller), std::move(tool)));
    });
    return instance();
}

std::shared_ptr<ModbusRtuManager> ModbusRtuManager::instance() { return std::atomic_load(&mbRtuMSharedPtr_); }

// Gives each port a slave and a master that share one adapter; start() later runs only the one
// that isMaster selects. The protocols get a plain pointer, while the port keeps the ownership.
ModbusRtuManager::ModbusRtuManager(std::shared_ptr<FlowTransport> controller, std::shared_ptr<FlowTransport> tool) {
    ports_[kControllerIndex].name = kController;
    ports_[kControllerIndex].transport = std::move(controller);
    ports_[kToolIndex].name = kTool;
    ports_[kToolIndex].transport = std::move(tool);
    for (RtuPort& port : ports_) {
        port.slave = std::make_shared<MbSlaveThreadRtu>();
        port.master = std::make_shared<MbMasterNodesManageRTU>();
        port.adapter = std::make_unique<HmserioRtu>(port.transport);
        port.slave->getProtocol()->setHmSerialPort(port.adapter.get());
        // The device must be added before getProtocol() can find its protocol and plug the adapter
        // in.
        port.master->modbus_add_node(port.name, false);
        if (const auto kit = port.master->getProtocol(port.name)) kit->setHmSerialPort(port.adapter.get());
    }
}

ModbusRtuManager::~ModbusRtuManager() {
    // The master's loop holds the adapter through its protocol: it ends
    // before the adapter goes. The slave's end joins its thread.
    for (RtuPort& port : ports_) {
        // For the master this is only a request, hence the wait after it. A port that is already
        // disabled returns at once, but a loop from an earlier enable may still be finishing.
        disable(port.name);
        if (const auto node = port.master->find_node(port.name)) waitForLoopEnd(*node);
    }
}

// Compares the text of the names. The pointer stays valid for the manager's life, because ports_
// is a fixed array.
ModbusRtuManager::RtuPort* ModbusRtuManager::find(const std::string& port) {
    for (RtuPort& p : ports_)
        if (port == p.name) return &p;
    return nullptr;
}

const ModbusRtuManager::RtuPort* ModbusRtuManager::find(const std::string& port) const {
    for (const RtuPort& p : ports_)
        if (port == p.name) return &p;
    return nullptr;
}

std::shared_ptr<MbMasterNodesManageRTU> ModbusRtuManager::master(const std::string& port) const {
    const RtuPort* p = find(port);
    return p ? p->master : nullptr;
}

std::shared_ptr<MbSlaveThreadRtu> ModbusRtuManager::slave(const std::string& port) const {
    const RtuPort* p = find(port);
    return p ? p->slave : nullptr;
}

int ModbusRtuManager::setRtuSM(const std::string& port, const std::string& mode) {
    Lock lock(mutex_);
    RtuPort* p = find(port);
    if (p == nullptr) return kUnknownPort;
    if (p->portEnabled) return kPortEnabled;
    // The comparison is exact: "Master" or an empty text selects slave and still answers 0.
    p->isMaster = mode == "master";
    return 0;
}

int ModbusRtuManager::setRtuSlaveId(const std::string& port, int id) {
    Lock lock(mutex_);
    RtuPort* p = find(port);
    if (p == nullptr) return kUnknownPort;
    if (p->portEnabled) return kPortEnabled;
    // The id is not checked here; one outside 1 to 255 shows up as a failed start when the port is
    // enabled as slave.
    p->slave->slaveId = id;
    return 0;
}

int ModbusRtuManager::setEnable(const std::string& port, bool on) {
    Lock lock(mutex_);
    // enable() and disable() lock again, which works because the mutex is recursive.
    return on ? enable(port) : disable(port);
}

// Starts the side the mode selects and passes on its code. A master port without a device has
// nothing to poll and counts as started.
int ModbusRtuManager::start(RtuPort& port) {
    if (!port.isMaster) return port.slave->run();
    if (!port.master->find_node(port.name)) return 0;
    return port.master->modbus_enable_node(port.name);
}

int ModbusRtuManager::enable(const std::string& port) {
    Lock lock(mutex_);
    RtuPort* p = find(port);
    if (p == nullptr) return kUnknownPort;
    // Tested before portEnabled, so even a port that is already enabled answers the error code
    // while its transport is in cyclic use.
    if (p->transport && p->transport->isReal()) {
        const std::string title = Globalization::T("Recipe use in real-time cycle");
        const RCError e(0, kErrCategory, kErrRealTimeUse, title.c_str(), "", RCError::NONE, true, false, "", 0,
                        false);
        return static_cast<int>(e.code);
    }
    if (p->portEnabled) return 0;
    // A port whose thread did not start is not in use: it stays disabled
    // and the caller learns why.
    const int started = start(*p);
    if (started != 0) {
        tasklog::warn("Modbus RTU: the {} port could not be started ({})", p->name, started);
        return started;
    }
    // Set only after the start succeeded, since inUse() reads this flag without the lock.
    p->portEnabled = true;
    return 0;
}

// Tells both sides to stop, whatever the mode, and returns without waiting for their threads. The
// stop request this leaves on an idle slave does no harm later, as run() clears it before its next
// thread starts.
int ModbusRtuManager::disable(const std::string& port) {
    Lock lock(mutex_);
    RtuPort* p = find(port);
    if (p == nullptr) return kUnknownPort;
    if (!p->portEnabled) return 0;
    p->master->modbus_disable_node(p->name);
    p->slave->shutdownServer();
    p->portEnabled = false;
    return 0;
}

void ModbusRtuManager::toDom(rapidjson::Document& doc) {
    Lock lock(mutex_);
    // The values are built with the document's own allocator, because AddMember and PushBack move
    // them into the document instead of copying them.
    auto& a = doc.GetAllocator();
    doc.SetObject();
    Value list(rapidjson::kArrayType);
    for (const RtuPort& port : ports_) {
        Value entry(rapidjson::kObjectType);
        entry.AddMember("type", Value(port.name, a), a);
        entry.AddMember("slave_id", port.slave->slaveId, a);
        entry.AddMember("s_or_m", Value(port.isMaster ? "master" : "slave", a), a);
        entry.AddMember("enable", port.portEnabled.load(), a);
        const auto node = port.master->find_node(port.name);
        entry.AddMember("signal", node ? signalListJson(*node, a) : Value(rapidjson::kArrayType), a);
        list.PushBack(entry, a);
    }
    // Added last, since the move leaves list empty.
    doc.AddMember("modbus", list, a);
}

// Without a "modbus" array the ports keep their settings.
void ModbusRtuManager::fromDom(rapidjson::Document& doc) {
    Lock lock(mutex_);
    const Value* list = member(doc, "modbus");
    if (list == nullptr || !list->IsArray()) return;
    for (const Value& entry : list->GetArray()) {
        RtuPort* p = find(textOr(entry, "type", ""));
        if (p == nullptr) continue;
        // A missing id replaces the slave's default of 1 with 0, so an entry that also selects
        // slave and enables the port fails to start.
        p->slave->slaveId = intOr0(entry, "slave_id");
        // A missing mode selects slave, although a new port begins as master.
        p->isMaster = textOr(entry, "s_or_m", "") == "master";
        const Value* signals = member(entry, "signal");
        if (signals != nullptr && signals->IsArray()) {
            for (const Value& signal : signals->GetArray()) {
                const Value* name = member(signal, "name");
                if (name == nullptr || !name->IsString()) continue;
                // Signals are added whatever the mode, so a port loaded as slave has its list
                // ready when it is switched to master.
                p->master->modbus_add_signal(p->name, intOr0(signal, "slave"), intOr0(signal, "addr"),
                                             intOr0(signal, "type"), std::string(name->GetString(), name->GetStringLength()));
            }
        }
        // Comes last because enable() starts the port with the mode, id and signals just read. A
        // failed start is logged there and the load goes on with the next entry.
        if (isTrue(entry, "enable")) enable(p->name);
    }
}

}  // namespace rc::control
