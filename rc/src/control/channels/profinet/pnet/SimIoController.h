#pragma once
// A simulated PROFINET IO controller (a PLC) for tests: it finds the
// device's stack by interface name in this process and does what a
// controller does over the wire. Requests (connect with a slot plan,
// release, abort, record write and read, alarm, reset, signal) are queued
// and carried out by the device's next pnet_handle_periodic, which calls
// the device's callbacks; their results are read back here once handled()
// has counted them. The cyclic data go straight to and from the subslots:
// the controller writes its output data and reads the device's input data
// with the status bytes.
//
// Threading: any thread; each call takes the stack's lock for its copy and
// never waits. The stack must outlive the controller.
#include <cstdint>
#include <string>
#include <vector>

#include "control/channels/profinet/pnet/Pnet.h"

namespace rc::control::pnet {

class SimIoController {
public:
    struct Plug {
        std::uint16_t slot;
        std::uint16_t subslot;
        std::uint32_t module;
        std::uint32_t submodule;
    };

    // Attaches to the stack running on the interface; attached() is false
    // while none runs there.
    explicit SimIoController(const std::string& netif);
    bool attached() const { return stack_ != nullptr; }
    // Looks again for the stack (it may start after the controller).
    bool attach();

    // Requests; false when the stack's request queue is full, the plan too
    // long or the data too large.
    bool connect(const std::vector<Plug>& plan);
    bool release();
    bool abort(std::uint16_t errorClass, std::uint16_t errorCode);
    bool writeRecord(std::uint16_t slot, std::uint16_t subslot, std::uint16_t index,
                     const std::vector<std::uint8_t>& data);
    bool readRecord(std::uint16_t slot, std::uint16_t subslot, std::uint16_t index, std::uint16_t maxLength);
    bool sendAlarm(std::uint16_t slot, std::uint16_t subslot, std::uint16_t alarmType);
    bool confirmAlarm();
    bool resetRequest(std::uint16_t mode);
    bool signalLed(bool on);

    // Requests carried out since the stack started.
    unsigned handled() const;
    Stack::ArState state() const;
    bool exchanging() const { return state() == Stack::ArState::Data; }
    std::uint32_t arep() const;
    // Results of the last requests of their kind.
    int connectResult() const;
    // The device's answer to each plug of the last connect, in plan order.
    std::vector<int> plugResults() const;
    int writeResult() const;
    int readResult() const;
    std::vector<std::uint8_t> readData() const;
    unsigned alarmAcks() const;
    bool providerRunning() const;

    // The device's plugged submodule, or nothing (module 0) when none.
    struct Plugged {
        std::uint32_t module = 0;
        std::uint32_t submodule = 0;
        Direction direction = Direction::NoIo;
        std::uint16_t inputSize = 0;
        std::uint16_t outputSize = 0;
    };
    Plugged plugged(std::uint16_t slot, std::uint16_t subslot) const;

    // Cyclic data. setOutput delivers exactly the subslot's output size
    // (false otherwise, or before the device is ready). input copies the
    // device's input data; false while it has set none.
    bool setOutput(std::uint16_t slot, std::uint16_t subslot, const std::vector<std::uint8_t>& data,
                   std::uint8_t iops = kIoxsGood);
    bool input(std::uint16_t slot, std::uint16_t subslot, std::vector<std::uint8_t>& data,
               std::uint8_t* iops = nullptr) const;
    // The device's status bytes of a subslot: IOPS (-1 unset) and IOCS.
    int iops(std::uint16_t slot, std::uint16_t subslot) const;
    int iocs(std::uint16_t slot, std::uint16_t subslot) const;

private:
    bool request(Stack::Request r);
    // f() under the stack's lock, or `none` without a stack.
    template <class F, class T>
    T locked(F f, T none) const {
        if (stack_ == nullptr) return none;
        std::lock_guard<std::mutex> lock(stack_->mutex_);
        return f();
    }

    std::string netif_;
    Stack* stack_ = nullptr;
};

}  // namespace rc::control::pnet
