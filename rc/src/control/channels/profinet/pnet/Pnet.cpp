/*
 * Runs the device side of a PROFINET connection as a state machine driven by pnet_handle_periodic.
 * Requests wait in a ring until that call takes them out and turns them into the application's
 * callbacks. The application answers through the pnet_ functions, which change the slot tables and
 * the connection state. A connection goes from Connecting over ParameterEnd and Ready to Data, and
 * a release or abort takes it back to None. mutex_ guards this state and is let go before a
 * callback, since the callbacks may call pnet_ functions, which lock it again.
 */
#include "control/channels/profinet/pnet/Pnet.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <net/if.h>

#include "control/channels/profinet/pnet/PnetCyclic.h"
#include "control/channels/profinet/pnet/PnetWire.h"

namespace rc::control::pnet {

namespace {

// The running stacks by interface. Touched at start and end only.
constexpr int kMaxStacks = 8;
std::mutex g_registry_mutex;
Stack* g_registry[kMaxStacks] = {};

bool hasInput(Direction d) { return d == Direction::Input || d == Direction::InputOutput; }
bool hasOutput(Direction d) { return d == Direction::Output || d == Direction::InputOutput; }

}  // namespace

Stack::Stack(const std::string& netif, std::uint32_t tickMicros, const Config& config)
    : netif_(netif), tick_micros_(tickMicros), config_(config) {
    // A name that labels no interface of this machine is one the in-process
    // IO controller serves; only a real interface gets the wire.
    if (if_nametoindex(PnetWire::interfaceOf(netif).c_str()) == 0) return;
    auto wire = std::make_unique<PnetWire>(*this);
    // wire_ is set only after a successful start, so a non-null wire_ means the stack is on the
    // network. After a failed start the stack still exists and carries out requests queued within
    // the process.
    if (wire->start(netif)) {
        wire_ = std::move(wire);
    } else {
        std::fprintf(stderr, "PROFINET: %s stays off the network: %s\n", netif.c_str(), wire->error().c_str());
    }
}

// The wire's threads stop before the tables they reach go.
Stack::~Stack() {
    if (wire_) wire_->stop();
}

Config Stack::config() const { return config_; }

// This lookup and the next take no lock, so the callers hold mutex_ for as long as they use the
// pointer. A slot number outside the table gives null.
Stack::Slot* Stack::slotOf(std::uint16_t slot) { return slot < kMaxSlots ? &slots_[slot] : nullptr; }

Stack::Subslot* Stack::subslotOf(std::uint16_t slot, std::uint16_t subslot) {
    Slot* s = slotOf(slot);
    if (s == nullptr || !s->plugged) return nullptr;
    for (Subslot& sub : s->subslots)
        if (sub.plugged && sub.number == subslot) return &sub;
    return nullptr;
}

// Tells whether the application has set the status bytes of every plugged submodule, which
// pnet_application_ready demands. An InputOutput submodule needs both IOPS and IOCS, an Output one
// just the IOCS. A submodule without data needs an IOPS too, set by a call with length 0. With
// nothing plugged the answer is true.
bool Stack::allStatusSet() const {
    for (const Slot& s : slots_) {
        if (!s.plugged) continue;
        for (const Subslot& sub : s.subslots) {
            if (!sub.plugged) continue;
            const bool needsIops = sub.direction != Direction::Output;
            if (needsIops && !sub.iopsSet) return false;
            if (hasOutput(sub.direction) && !sub.iocsSet) return false;
        }
    }
    return true;
}

bool Stack::queue(const Request& r) {
    unsigned doneAt;
    return queue(r, doneAt);
}

bool Stack::queue(const Request& r, unsigned& doneAt) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (request_count_ == kMaxRequests) return false;
    // Keeps the order of arrival: with the head at 2 and 3 requests waiting, the new one goes to
    // index 5, modulo kMaxRequests.
    requests_[(request_head_ + request_count_) % kMaxRequests] = r;
    ++request_count_;
    doneAt = outcome_.handled + static_cast<unsigned>(request_count_);
    return true;
}

bool Stack::nextRequest(Request& r) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (request_count_ == 0) return false;
    r = requests_[request_head_];
    request_head_ = (request_head_ + 1) % kMaxRequests;
    --request_count_;
    return true;
}

// ---- the periodic work -------------------------------------------------------

void Stack::connect(bool awaitPrmEnd) {
    const Callbacks& cb = config_.callbacks;
    std::uint32_t arep;
    PlanEntry plan[kMaxPlan];
    int planSize;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (arep_ != kNoAr) {
            // One connection at a time: a second controller is refused.
            outcome_.connectResult = -1;
            return;
        }
        arep = next_arep_++;
        arep_ = arep;
        ar_state_ = ArState::Connecting;
        error_class_ = 0;
        error_code_ = 0;
        ready_announced_ = false;
        await_ready_confirmation_ = awaitPrmEnd;
        planSize = plan_size_;
        std::copy(plan_, plan_ + planSize, plan);
    }
    Result result;
    const int accepted = cb.connect_ind ? cb.connect_ind(this, config_.cb_arg, arep, &result) : 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        outcome_.connectResult = accepted;
        if (accepted != 0) {
            arep_ = kNoAr;
            ar_state_ = ArState::None;
            return;
        }
    }
    if (cb.state_ind) cb.state_ind(this, config_.cb_arg, arep, Event::Startup);

    // The expected configuration: each slot's module once, then its
    // submodules. A refused module leaves its submodules out.
    int results[kMaxPlan] = {};
    int moduleResult = 0;
    for (int i = 0; i < planSize; ++i) {
        const PlanEntry& e = plan[i];
        // The module is offered once per run of entries with the same slot and module. Entries for
        // slots 0, 0, 0, 1 call exp_module_ind at i = 0 and i = 3, and moduleResult carries the
        // answer over the entries between.
        const bool newSlot = i == 0 || plan[i - 1].slot != e.slot || plan[i - 1].module != e.module;
        if (newSlot)
            moduleResult = cb.exp_module_ind ? cb.exp_module_ind(this, config_.cb_arg, kApi, e.slot, e.module) : 0;
        if (moduleResult != 0) {
            results[i] = moduleResult;
            continue;
        }
        results[i] = cb.exp_submodule_ind
                         ? cb.exp_submodule_ind(this, config_.cb_arg, kApi, e.slot, e.subslot, e.module, e.submodule)
                         : 0;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::copy(results, results + planSize, outcome_.plugResults);
    }
    // With no separate PrmEnd request to wait for, parameterisation ends right here. Otherwise the
    // state stays Connecting until that request is carried out.
    if (!awaitPrmEnd) parameterEnd();
}

void Stack::parameterEnd() {
    const Callbacks& cb = config_.callbacks;
    std::uint32_t arep;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Aborted while plugging, or a second PrmEnd: no parameterisation end.
        if (arep_ == kNoAr || ar_state_ != ArState::Connecting) return;
        arep = arep_;
        // Set before dcontrol_ind, because the application may call pnet_application_ready from
        // inside it, and that accepts no other state.
        ar_state_ = ArState::ParameterEnd;
    }
    Result result;
    if (cb.dcontrol_ind) cb.dcontrol_ind(this, config_.cb_arg, arep, ControlCommand::PrmEnd, &result);
    if (cb.state_ind) cb.state_ind(this, config_.cb_arg, arep, Event::Prmend);
}

void Stack::finishStartup() {
    const Callbacks& cb = config_.callbacks;
    std::uint32_t arep;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Reached on each periodic call, and does nothing until the application is ready.
        // await_ready_confirmation_ holds back a connection whose PrmEnd comes separately until
        // the flag is cleared, and ready_announced_ keeps the callbacks from being repeated.
        if (ar_state_ != ArState::Ready || ready_announced_ || await_ready_confirmation_) return;
        ready_announced_ = true;
        arep = arep_;
    }
    Result result;
    if (cb.ccontrol_cnf) cb.ccontrol_cnf(this, config_.cb_arg, arep, &result);
    if (cb.state_ind) cb.state_ind(this, config_.cb_arg, arep, Event::Applrdy);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The connection may have ended during the callbacks; a changed arep_ then keeps this
        // start-up from moving the state to Data.
        if (arep_ != arep) return;
        ar_state_ = ArState::Data;
    }
    if (cb.state_ind) cb.state_ind(this, config_.cb_arg, arep, Event::Data);
}

void Stack::endConnection(bool released) {
    const Callbacks& cb = config_.callbacks;
    std::uint32_t arep;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (arep_ == kNoAr) return;
        arep = arep_;
        // Cleared before the callbacks, so calls they make with the old arep, such as
        // pnet_application_ready, are refused. The modules stay plugged; only the status and data
        // flags of their submodules are reset.
        arep_ = kNoAr;
        ar_state_ = ArState::None;
        provider_run_ = false;
        // The next connection sets its own status bytes and data.
        for (Slot& s : slots_)
            for (Subslot& sub : s.subslots) {
                sub.iopsSet = false;
                sub.iocsSet = false;
                sub.outputDelivered = false;
                sub.newData = false;
            }
    }
    Result result;
    if (released && cb.release_ind) cb.release_ind(this, config_.cb_arg, arep, &result);
    if (cb.state_ind) cb.state_ind(this, config_.cb_arg, arep, Event::Abort);
}

void Stack::carryOut(const Request& r) {
    const Callbacks& cb = config_.callbacks;
    void* arg = config_.cb_arg;
    std::uint32_t arep;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        arep = arep_;
    }
    switch (r.kind) {
        case RequestKind::Connect:
            connect(r.awaitPrmEnd);
            break;
        case RequestKind::PrmEnd:
            parameterEnd();
            break;
        case RequestKind::Release:
        case RequestKind::Abort:
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // Both requests carry the error class in index and the error code in length.
                // last_arep_ keeps the number valid for pnet_get_ar_error_codes after
                // endConnection has cleared arep_, so the Abort callback can still ask for the
                // reason.
                error_class_ = r.index;
                error_code_ = r.length;
                last_arep_ = arep;
            }
            endConnection(r.kind == RequestKind::Release);
            break;
        case RequestKind::Write: {
            Result result;
            const int rc = arep == kNoAr || !cb.write_ind
                               ? -1
                               : cb.write_ind(this, arg, arep, kApi, r.slot, r.subslot, r.index, 0, r.length,
                                              r.data, &result);
            std::lock_guard<std::mutex> lock(mutex_);
            outcome_.writeResult = rc;
            break;
        }
        case RequestKind::Read: {
            Result result;
            std::uint8_t buffer[kMaxRecordData] = {};
            std::uint16_t length = std::min<std::uint16_t>(r.length, kMaxRecordData);
            const int rc = arep == kNoAr || !cb.read_ind
                               ? -1
                               : cb.read_ind(this, arg, arep, kApi, r.slot, r.subslot, r.index, 0, buffer, &length,
                                             &result);
            std::lock_guard<std::mutex> lock(mutex_);
            outcome_.readResult = rc;
            // The length is cut to the buffer again after the callback, so readLength stays within
            // readData even if the callback reports more. On failure it is 0.
            outcome_.readLength = rc == 0 ? std::min<std::uint16_t>(length, kMaxRecordData) : 0;
            std::memcpy(outcome_.readData, buffer, sizeof buffer);
            break;
        }
        case RequestKind::Alarm: {
            AlarmArgument alarm;
            alarm.slot = r.slot;
            alarm.subslot = r.subslot;
            alarm.alarmType = r.index;
            if (arep != kNoAr && cb.alarm_ind) cb.alarm_ind(this, arg, arep, &alarm, 0, 0, nullptr);
            break;
        }
        case RequestKind::AlarmConfirm: {
            PnioStatus status;
            if (arep != kNoAr && cb.alarm_cnf) cb.alarm_cnf(this, arg, arep, &status);
            break;
        }
        case RequestKind::Reset:
            if (cb.reset_ind) cb.reset_ind(this, arg, true, r.index);
            break;
        case RequestKind::SignalLed:
            if (cb.signal_led_ind) cb.signal_led_ind(this, arg, r.index != 0);
            break;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Counted last, after the outcome is stored, so a rise of handled means that the results of
    // that request are in place. Refused requests count as well.
    ++outcome_.handled;
}

// ---- the application's calls -------------------------------------------------

pnet_t* pnet_init(const char* netif, std::uint32_t tickMicros, const Config* config) {
    if (netif == nullptr || config == nullptr || tickMicros == 0) return nullptr;
    const std::size_t n = std::strlen(netif);
    if (n == 0 || n >= 64) return nullptr;
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    int free = -1;
    for (int i = 0; i < kMaxStacks; ++i) {
        if (g_registry[i] == nullptr) {
            // The first free place is only noted, as the loop must go on to find a stack of the
            // same interface in a later place.
            if (free < 0) free = i;
        } else if (g_registry[i]->interfaceName() == netif) {
            return nullptr;
        }
    }
    if (free < 0) return nullptr;
    g_registry[free] = new Stack(netif, tickMicros, *config);
    return g_registry[free];
}

void pnet_exit(pnet_t* net) {
    if (net == nullptr) return;
    {
        // Unregistered first, so pnet_find no longer hands the stack out. The delete runs outside
        // the lock, because the destructor stops the wire and would otherwise hold up calls for
        // other stacks.
        std::lock_guard<std::mutex> lock(g_registry_mutex);
        for (Stack*& s : g_registry)
            if (s == net) s = nullptr;
    }
    delete net;
}

pnet_t* pnet_find(const std::string& netif) {
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    for (Stack* s : g_registry)
        if (s != nullptr && s->interfaceName() == netif) return s;
    return nullptr;
}

int pnet_plug_module(pnet_t* net, std::uint32_t api, std::uint16_t slot, std::uint32_t module) {
    if (net == nullptr || api != kApi) return -1;
    std::lock_guard<std::mutex> lock(net->mutex_);
    Stack::Slot* s = net->slotOf(slot);
    if (s == nullptr || s->plugged) return -1;
    s->plugged = true;
    s->module = module;
    return 0;
}

int pnet_pull_module(pnet_t* net, std::uint32_t api, std::uint16_t slot) {
    if (net == nullptr || api != kApi) return -1;
    std::lock_guard<std::mutex> lock(net->mutex_);
    Stack::Slot* s = net->slotOf(slot);
    if (s == nullptr || !s->plugged) return -1;
    *s = Stack::Slot{};
    return 0;
}

int pnet_plug_submodule(pnet_t* net, std::uint32_t api, std::uint16_t slot, std::uint16_t subslot,
                        std::uint32_t module, std::uint32_t submodule, Direction direction,
                        std::uint16_t inputSize, std::uint16_t outputSize) {
    if (net == nullptr || api != kApi) return -1;
    if (inputSize > kMaxSubslotData || outputSize > kMaxSubslotData) return -1;
    // The sizes must fit the direction.
    if ((inputSize != 0) != hasInput(direction) || (outputSize != 0) != hasOutput(direction)) return -1;
    std::lock_guard<std::mutex> lock(net->mutex_);
    Stack::Slot* s = net->slotOf(slot);
    if (s == nullptr || !s->plugged || s->module != module) return -1;
    Stack::Subslot* free = nullptr;
    // Runs on after a free place is found, since the same subslot number may be plugged further
    // along and has to be refused.
    for (Stack::Subslot& sub : s->subslots) {
        if (sub.plugged && sub.number == subslot) return -1;
        if (!sub.plugged && free == nullptr) free = &sub;
    }
    if (free == nullptr) return -1;
    *free = Stack::Subslot{};
    free->plugged = true;
    free->number = subslot;
    free->submodule = submodule;
    free->direction = direction;
    free->inputSize = inputSize;
    free->outputSize = outputSize;
    return 0;
}

int pnet_pull_submodule(pnet_t* net, std::uint32_t api, std::uint16_t slot, std::uint16_t subslot) {
    if (net == nullptr || api != kApi) return -1;
    std::lock_guard<std::mutex> lock(net->mutex_);
    Stack::Subslot* sub = net->subslotOf(slot, subslot);
    if (sub == nullptr) return -1;
    *sub = Stack::Subslot{};
    return 0;
}

int pnet_get_ar_error_codes(pnet_t* net, std::uint32_t arep, std::uint16_t* errorClass, std::uint16_t* errorCode) {
    if (net == nullptr || errorClass == nullptr || errorCode == nullptr) return -1;
    std::lock_guard<std::mutex> lock(net->mutex_);
    // Answers for the open connection and for the last one ended by a release or abort request.
    // kNoAr is refused first, because arep_ holds that value while nothing is connected and would
    // match.
    if (arep == kNoAr || (arep != net->arep_ && arep != net->last_arep_)) return -1;
    *errorClass = net->error_class_;
    *errorCode = net->error_code_;
    return 0;
}

int pnet_input_set_data_and_iops(pnet_t* net, std::uint32_t api, std::uint16_t slot, std::uint16_t subslot,
                                 const std::uint8_t* data, std::uint16_t length, std::uint8_t iops) {
    if (net == nullptr || api != kApi) return -1;
    std::lock_guard<std::mutex> lock(net->mutex_);
    Stack::Subslot* sub = net->subslotOf(slot, subslot);
    if (sub == nullptr || sub->direction == Direction::Output) return -1;
    // The length must equal the plugged size, so a short copy cannot leave old bytes behind the
    // new ones. Length 0 with null data is valid and sets the status alone.
    if (length != sub->inputSize || (length != 0 && data == nullptr)) return -1;
    if (length != 0) std::memcpy(sub->input, data, length);
    sub->iops = iops;
    sub->iopsSet = true;
    return 0;
}

int pnet_output_get_data_and_iops(pnet_t* net, std::uint32_t api, std::uint16_t slot, std::uint16_t subslot,
                                  bool* newData, std::uint8_t* buffer, std::uint16_t* length, std::uint8_t* iops) {
    if (net == nullptr || api != kApi || newData == nullptr || buffer == nullptr || length == nullptr ||
        iops == nullptr)
        return -1;
    std::lock_guard<std::mutex> lock(net->mutex_);
    Stack::Subslot* sub = net->subslotOf(slot, subslot);
    // Fails until outputs have arrived in this connection, as endConnection clears
    // outputDelivered. On entry length is the room in buffer, on return the size copied: room for
    // 256 and a 4-byte submodule give 4.
    if (sub == nullptr || !hasOutput(sub->direction) || !sub->outputDelivered) return -1;
    if (*length < sub->outputSize) return -1;
    std::memcpy(buffer, sub->output, sub->outputSize);
    *length = sub->outputSize;
    *newData = sub->newData;
    *iops = sub->controllerIops;
    sub->newData = false;
    return 0;
}

int pnet_output_set_iocs(pnet_t* net, std::uint32_t api, std::uint16_t slot, std::uint16_t subslot,
                         std::uint8_t iocs) {
    if (net == nullptr || api != kApi) return -1;
    std::lock_guard<std::mutex> lock(net->mutex_);
    Stack::Subslot* sub = net->subslotOf(slot, subslot);
    if (sub == nullptr || !hasOutput(sub->direction)) return -1;
    sub->iocs = iocs;
    sub->iocsSet = true;
    return 0;
}

int pnet_set_provider_state(pnet_t* net, bool run) {
    if (net == nullptr) return -1;
    std::lock_guard<std::mutex> lock(net->mutex_);
    net->provider_run_ = run;
    return 0;
}

int pnet_application_ready(pnet_t* net, std::uint32_t arep) {
    if (net == nullptr) return -1;
    std::lock_guard<std::mutex> lock(net->mutex_);
    // Accepted once per connection, after the parameterisation end. If a status byte is missing,
    // the state stays ParameterEnd and the application can set it and call again. The announcement
    // itself follows from finishStartup in the periodic call.
    if (arep == kNoAr || arep != net->arep_ || net->ar_state_ != Stack::ArState::ParameterEnd) return -1;
    if (!net->allStatusSet()) return -1;
    net->ar_state_ = Stack::ArState::Ready;
    return 0;
}

int pnet_alarm_send_ack(pnet_t* net, std::uint32_t arep, const AlarmArgument* alarm, const PnioStatus* status) {
    if (net == nullptr || status == nullptr) return -1;
    {
        std::lock_guard<std::mutex> lock(net->mutex_);
        if (arep == kNoAr || arep != net->arep_) return -1;
        ++net->outcome_.alarmAcks;
        net->outcome_.lastAckStatus = *status;
    }
    // On the wire the acknowledgement is the alarm channel's alarm ack.
    if (net->wire_ && alarm != nullptr && net->wire_->cyclic().active())
        return net->wire_->cyclic().sendAlarmAck(*alarm, *status);
    return 0;
}

void pnet_handle_periodic(pnet_t* net) {
    if (net == nullptr) return;
    // One call can carry a whole start-up: a Connect without a separate PrmEnd runs connect and
    // parameterEnd, the application calls pnet_application_ready from its PrmEnd callback, and
    // finishStartup, being last, reports Applrdy and Data. Requests queued while the loop runs are
    // taken too.
    Stack::Request r;
    while (net->nextRequest(r)) net->carryOut(r);
    if (net->wire_) net->wire_->periodic();
    net->finishStartup();
}

}  // namespace rc::control::pnet
