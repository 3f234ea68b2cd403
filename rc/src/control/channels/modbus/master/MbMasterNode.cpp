#include "control/channels/modbus/master/MbMasterNode.h"

#include <pthread.h>

#include <chrono>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "control/channels/modbus/kit/MbusTcpMasterProtocol.h"
#include "control/task/TaskLog.h"
#include "rtt/Clock.h"

namespace rc::control {

namespace {
using std::chrono::milliseconds;
using RTT::os::Clock;

constexpr milliseconds kPassWait{10};
constexpr milliseconds kAfterExchange{1};
constexpr milliseconds kReconnectWait{2000};

bool keepPolling(const MbMasterNodeFun& device) { return !device.quit.load() && device.enabled.load(); }

}  // namespace

MbMasterNode::MbMasterNode(const std::string& ip) {
    auto kit = std::make_shared<MbusTcpMasterProtocol>();
    kit->setPort(configuredPort());
    protocol = std::move(kit);
    setIp(ip);
}

int MbMasterNode::configuredPort() {
    const char* text = std::getenv(kPortEnv);
    if (text == nullptr || *text == '\0') return MbusTcpMasterProtocol::kDefaultPort;
    char* end = nullptr;
    const long port = std::strtol(text, &end, 10);
    if (*end != '\0' || port < 1 || port > 65535) return MbusTcpMasterProtocol::kDefaultPort;
    return static_cast<int>(port);
}

bool MbMasterNode::startPolling(const std::shared_ptr<MbMasterNodeFun>& device, Loop loop) {
    // The claim is taken here, not by the thread, so that two enables in a
    // row never start two threads.
    bool idle = false;
    if (!device) return false;
    if (!device->polling.compare_exchange_strong(idle, true)) return true;
    try {
        std::thread([device, loop] { loop(device); }).detach();
    } catch (const std::system_error& e) {
        device->polling = false;
        tasklog::warn("Modbus master: the polling thread could not be started: {}", e.what());
        return false;
    }
    return true;
}

int MbMasterNode::pass(MbMasterNodeFun& device) {
    int result = MbusMasterFunctions::kOk;
    // Every exchange may wait out the reply time-out: a device deleted or
    // disabled during a pass over many signals of a silent device would
    // otherwise hold its thread (and a stop) for a second per signal.
    for (const std::string& name : device.pendingWrites()) {
        if (!keepPolling(device)) return result;
        std::uint32_t sent = 0;
        const int r = device.do_handle(name, &sent);
        device.clear_sent_request(name, sent);
        if (r == MbusMasterFunctions::kOk) {
            Clock::sleepFor(kAfterExchange);
            continue;
        }
        // The caller left the request and went on: the failure is told here,
        // as it is not repeated.
        device.failedWrites.fetch_add(1);
        tasklog::warn("Modbus master: the write of signal \"{}\" failed ({})", name, r);
        if (r == MbusMasterFunctions::kClosed) return r;
        result = r;
    }
    for (const auto& [name, signal] : device.copyList()) {
        if (!keepPolling(device)) return result;
        if (signal->countdown.fetch_sub(1) - 1 > 0) continue;
        signal->countdown = reloadCount(signal->frequence.load());
        const int r = device.update_signal_status(name);
        if (r == MbusMasterFunctions::kOk) {
            Clock::sleepFor(kAfterExchange);
        } else if (r == MbusMasterFunctions::kClosed) {
            return r;
        } else {
            result = r;
        }
    }
    return result;
}

void MbMasterNode::mb_loop(std::shared_ptr<MbMasterNodeFun> device) {
    pthread_setname_np(pthread_self(), kThreadName);
    const std::shared_ptr<MbusTcpMasterProtocol> kit = std::dynamic_pointer_cast<MbusTcpMasterProtocol>(device->protocol);
    const std::string ip = device->getip();
    runLoop(device, [&] { return kit ? kit->openProtocol(ip.c_str()) : MbusMasterFunctions::kFailed; }, false);
}

void MbMasterNode::runLoop(const std::shared_ptr<MbMasterNodeFun>& device, const std::function<int()>& open,
                           bool forgetOnEnd) {
    const std::shared_ptr<MbusMasterFunctions> kit = device->protocol;
    if (kit) {
        kit->configureCountFromZero();
        kit->closeProtocol();
    }
    for (;;) {
        while (kit && keepPolling(*device)) {
            if (!kit->isOpen()) {
                if (open() != MbusMasterFunctions::kOk) Clock::sleepFor(kReconnectWait);
                continue;
            }
            Clock::sleepFor(kPassWait);
            device->refreshCopy();
            if (device->copyList().empty()) continue;
            if (pass(*device) == MbusMasterFunctions::kClosed) {
                kit->closeProtocol();
                device->forgetValues();
            }
        }
        if (kit) kit->closeProtocol();
        device->polling = false;
        if (forgetOnEnd) device->forgetValues();
        // An enable that came while this thread was ending saw it still
        // running and started none: this thread goes on for it.
        bool idle = false;
        if (!kit || !keepPolling(*device) || !device->polling.compare_exchange_strong(idle, true)) break;
    }
}

}  // namespace rc::control
