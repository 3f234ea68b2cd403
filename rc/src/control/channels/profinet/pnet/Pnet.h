#pragma once
// Our PROFINET IO-device stack: the device application's calls
// (pnet_*) over one Stack per interface. The stack keeps the plugged
// modules and submodules with their cyclic data and status bytes, the
// connection (AR) and its states, and the requests an IO controller made;
// pnet_handle_periodic carries those requests out by calling the
// application's callbacks, as a device stack does on its own thread.
//
// An IO controller on the network reaches the stack through its wire
// (PnetWire), whose parts queue the same requests; in tests SimIoController
// (same folder) does it in-process: it connects with a slot plan, writes and
// reads records, sends alarms, aborts, and exchanges the cyclic data with
// the subslots directly.
//
// Returns: 0 success, -1 refused (unknown slot or subslot, wrong size, no
// such connection, state does not allow it).
//
// Threading: every call may come from any thread; one mutex guards the
// tables and is never held while a callback runs. pnet_handle_periodic runs
// on one thread at a time (the application's data thread). The data calls
// copy at most kMaxSubslotData bytes and allocate nothing.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "control/channels/profinet/pnet/PnetTypes.h"

namespace rc::control::pnet {

class SimIoController;
class PnetWire;
class DcpResponder;
class RpcEndpoint;
class CyclicExchange;

// Creates the stack on the interface (the name an IO controller finds it
// by). tickMicros: how often the application calls pnet_handle_periodic.
// Null when the interface name is empty or too long, the configuration is
// missing or a stack already runs on that interface.
pnet_t* pnet_init(const char* netif, std::uint32_t tickMicros, const Config* config);
// Ends the stack: it can no longer be found and the pointer is invalid.
void pnet_exit(pnet_t* net);

int pnet_plug_module(pnet_t* net, std::uint32_t api, std::uint16_t slot, std::uint32_t module);
int pnet_pull_module(pnet_t* net, std::uint32_t api, std::uint16_t slot);
int pnet_plug_submodule(pnet_t* net, std::uint32_t api, std::uint16_t slot, std::uint16_t subslot,
                        std::uint32_t module, std::uint32_t submodule, Direction direction,
                        std::uint16_t inputSize, std::uint16_t outputSize);
int pnet_pull_submodule(pnet_t* net, std::uint32_t api, std::uint16_t slot, std::uint16_t subslot);
// The error class and code the connection ended with.
int pnet_get_ar_error_codes(pnet_t* net, std::uint32_t arep, std::uint16_t* errorClass, std::uint16_t* errorCode);
// The subslot's input data (exactly its input size; none for a subslot
// without input) and its provider status.
int pnet_input_set_data_and_iops(pnet_t* net, std::uint32_t api, std::uint16_t slot, std::uint16_t subslot,
                                 const std::uint8_t* data, std::uint16_t length, std::uint8_t iops);
// The output data the controller delivered last: *length in is the room of
// buffer (at least the output size), out the size copied. Refused before the
// controller has delivered any.
int pnet_output_get_data_and_iops(pnet_t* net, std::uint32_t api, std::uint16_t slot, std::uint16_t subslot,
                                  bool* newData, std::uint8_t* buffer, std::uint16_t* length, std::uint8_t* iops);
int pnet_output_set_iocs(pnet_t* net, std::uint32_t api, std::uint16_t slot, std::uint16_t subslot,
                         std::uint8_t iocs);
int pnet_set_provider_state(pnet_t* net, bool run);
// After the parameterisation end: refused unless every plugged subslot has
// its provider status (input or no data) and every output subslot its
// consumer status.
int pnet_application_ready(pnet_t* net, std::uint32_t arep);
int pnet_alarm_send_ack(pnet_t* net, std::uint32_t arep, const AlarmArgument* alarm, const PnioStatus* status);
void pnet_handle_periodic(pnet_t* net);

// A running stack by interface name, or null.
pnet_t* pnet_find(const std::string& netif);

class Stack {
public:
    enum class ArState { None, Connecting, ParameterEnd, Ready, Data };

    Stack(const std::string& netif, std::uint32_t tickMicros, const Config& config);
    ~Stack();
    Stack(const Stack&) = delete;
    Stack& operator=(const Stack&) = delete;

    const std::string& interfaceName() const { return netif_; }
    // A copy of the configuration handed to pnet_init.
    Config config() const;
    // The stack on the network, or null when its interface is not on this
    // machine (the in-process IO controller still reaches it).
    PnetWire* wire() { return wire_.get(); }

private:
    friend class SimIoController;
    friend class PnetWire;
    friend class DcpResponder;
    friend class RpcEndpoint;
    friend class CyclicExchange;
    friend int pnet_plug_module(pnet_t*, std::uint32_t, std::uint16_t, std::uint32_t);
    friend int pnet_pull_module(pnet_t*, std::uint32_t, std::uint16_t);
    friend int pnet_plug_submodule(pnet_t*, std::uint32_t, std::uint16_t, std::uint16_t, std::uint32_t,
                                   std::uint32_t, Direction, std::uint16_t, std::uint16_t);
    friend int pnet_pull_submodule(pnet_t*, std::uint32_t, std::uint16_t, std::uint16_t);
    friend int pnet_get_ar_error_codes(pnet_t*, std::uint32_t, std::uint16_t*, std::uint16_t*);
    friend int pnet_input_set_data_and_iops(pnet_t*, std::uint32_t, std::uint16_t, std::uint16_t,
                                            const std::uint8_t*, std::uint16_t, std::uint8_t);
    friend int pnet_output_get_data_and_iops(pnet_t*, std::uint32_t, std::uint16_t, std::uint16_t, bool*,
                                             std::uint8_t*, std::uint16_t*, std::uint8_t*);
    friend int pnet_output_set_iocs(pnet_t*, std::uint32_t, std::uint16_t, std::uint16_t, std::uint8_t);
    friend int pnet_set_provider_state(pnet_t*, bool);
    friend int pnet_application_ready(pnet_t*, std::uint32_t);
    friend int pnet_alarm_send_ack(pnet_t*, std::uint32_t, const AlarmArgument*, const PnioStatus*);
    friend void pnet_handle_periodic(pnet_t*);

    struct Subslot {
        bool plugged = false;
        std::uint16_t number = 0;
        std::uint32_t submodule = 0;
        Direction direction = Direction::NoIo;
        std::uint16_t inputSize = 0;
        std::uint16_t outputSize = 0;
        std::uint8_t input[kMaxSubslotData] = {};
        bool iopsSet = false;
        std::uint8_t iops = 0;
        std::uint8_t output[kMaxSubslotData] = {};
        bool outputDelivered = false;
        bool newData = false;
        std::uint8_t controllerIops = 0;
        bool iocsSet = false;
        std::uint8_t iocs = 0;
    };
    struct Slot {
        bool plugged = false;
        std::uint32_t module = 0;
        Subslot subslots[kMaxSubslots];
    };

    // One plug of the controller's plan.
    struct PlanEntry {
        std::uint16_t slot = 0;
        std::uint16_t subslot = 0;
        std::uint32_t module = 0;
        std::uint32_t submodule = 0;
    };
    static constexpr int kMaxPlan = 48;

    // A controller request waiting for pnet_handle_periodic.
    // PrmEnd: the controller's parameterisation end of a Connect made with
    // awaitPrmEnd (the wire's); the in-process controller's Connect ends its
    // parameterisation at once.
    enum class RequestKind { Connect, Release, Abort, Write, Read, Alarm, AlarmConfirm, Reset, SignalLed, PrmEnd };
    struct Request {
        RequestKind kind = RequestKind::Connect;
        std::uint16_t slot = 0;
        std::uint16_t subslot = 0;
        std::uint16_t index = 0;
        std::uint16_t length = 0;
        std::uint8_t data[kMaxRecordData] = {};
        // Connect: the parameterisation ends with a PrmEnd request, and the
        // application-ready confirmation waits for the controller's answer
        // to the device's ApplicationReady (await_ready_confirmation_).
        bool awaitPrmEnd = false;
    };
    static constexpr int kMaxRequests = 16;

    // What the controller learns from the requests carried out.
    struct Outcome {
        int connectResult = 0;
        int plugResults[kMaxPlan] = {};
        int writeResult = 0;
        int readResult = 0;
        std::uint16_t readLength = 0;
        std::uint8_t readData[kMaxRecordData] = {};
        unsigned alarmAcks = 0;
        PnioStatus lastAckStatus;
        unsigned handled = 0;  // requests carried out since the start
    };

    // Under mutex_.
    Slot* slotOf(std::uint16_t slot);
    Subslot* subslotOf(std::uint16_t slot, std::uint16_t subslot);
    bool allStatusSet() const;
    bool queue(const Request& r);
    // As queue; doneAt is the count of handled requests once this one has
    // been carried out.
    bool queue(const Request& r, unsigned& doneAt);

    // pnet_handle_periodic's steps (without mutex_, taking it for the
    // tables).
    bool nextRequest(Request& r);
    void carryOut(const Request& r);
    void connect(bool awaitPrmEnd = false);
    void parameterEnd();
    void endConnection(bool released);
    void finishStartup();

    const std::string netif_;
    const std::uint32_t tick_micros_;
    const Config config_;

    mutable std::mutex mutex_;
    Slot slots_[kMaxSlots];
    ArState ar_state_ = ArState::None;
    std::uint32_t arep_ = kNoAr;
    std::uint32_t next_arep_ = 1;
    std::uint32_t last_arep_ = kNoAr;  // the connection ended last
    std::uint16_t error_class_ = 0;
    std::uint16_t error_code_ = 0;
    bool provider_run_ = false;
    bool ready_announced_ = false;
    // A Connect from the wire: the application-ready confirmation (and the
    // data state) wait until the controller has answered the device's
    // ApplicationReady call.
    bool await_ready_confirmation_ = false;
    PlanEntry plan_[kMaxPlan];
    int plan_size_ = 0;
    Request requests_[kMaxRequests];
    int request_head_ = 0;
    int request_count_ = 0;
    Outcome outcome_;
    std::unique_ptr<PnetWire> wire_;
};

}  // namespace rc::control::pnet
