/*
 * Exchanges one connection's cyclic frames and alarms with the controller. arStarted checks the
 * negotiated setup and arms the state. onFrame then stores output data in the stack's subslots and
 * queues alarms. periodic sends the input frames that are due, repeats unacknowledged alarm PDUs,
 * watches the time-outs and calls the application. Received events wait in members under mutex_
 * until periodic hands them over, and a connection that fails goes back to the stack as a queued
 * Abort request. Where both locks are held, mutex_ is taken before the stack's mutex_; the reverse
 * order could deadlock.
 */
#include "control/channels/profinet/pnet/PnetCyclic.h"

#include <algorithm>
#include <cstring>

#include "control/channels/profinet/pnet/Pnet.h"
#include "control/channels/profinet/pnet/PnetWire.h"
#include "pnio/FrameFilter.h"
#include "rtt/Clock.h"

namespace rc::control::pnet {

namespace pn = v::pnio;

namespace {

constexpr std::int64_t kUnitNanos = 31250;  // one send clock unit, 31.25 us
// The unit of the AR's time-out factors (RTA and controller activity).
constexpr std::int64_t kTimeoutUnit = 100 * RTT::os::kNanosPerMilli;

bool subslotHasOutput(Direction d) { return d == Direction::Output || d == Direction::InputOutput; }

// Keeps the entries whose data, IOPS and peer IOCS lie inside their
// frames; false when the CR itself cannot be served.
bool admit(pn::IocrSetup& cr, std::uint16_t otherLength) {
    if (cr.dataLength < pn::kMinCSdu || cr.dataLength > pn::kMaxCSdu) return false;
    if (cr.frameId < pn::kFrameIdRtClass1First || cr.frameId > pn::kFrameIdRtClass1Last) return false;
    // A zero here would give an interval of 0, and a zero ratio would make the upper bound of the
    // phase clamp in arStarted lower than its lower bound.
    if (cr.sendClockFactor == 0 || cr.reductionRatio == 0) return false;
    const int count = std::clamp(cr.entryCount, 0, pn::kMaxFrameEntries);
    int kept = 0;
    for (int i = 0; i < count; ++i) {
        const pn::FrameEntry& e = cr.entries[static_cast<std::size_t>(i)];
        // The 1 is the IOPS byte right behind the data. With dataLength 40 and length 4, offset 35
        // still fits (IOPS at byte 39), while offset 36 is left out. The copies in takeOutput and
        // fillInput rely on this check and do not repeat it.
        const bool fits = e.length <= kMaxSubslotData &&
                          static_cast<std::size_t>(e.dataOffset) + e.length + 1 <= cr.dataLength &&
                          (otherLength == 0 || e.iocsOffset < otherLength);
        if (fits) cr.entries[static_cast<std::size_t>(kept++)] = e;
    }
    cr.entryCount = kept;
    return true;
}

// Nanoseconds between two frames of the CR: a send clock factor of 32 with a reduction ratio of 4
// gives 32 * 4 * 31250 = 4,000,000 ns, or 4 ms.
std::int64_t intervalOf(const pn::IocrSetup& cr) {
    return static_cast<std::int64_t>(cr.sendClockFactor) * cr.reductionRatio * kUnitNanos;
}

}  // namespace

CyclicExchange::CyclicExchange(PnetWire& wire) : wire_(wire) { controller_iocs_.fill(-1); }

// ---- the AR's start and end -----------------------------------------------------

void CyclicExchange::arStarted(const pn::ArSetup& ar) {
    const std::int64_t now = RTT::os::Clock::now();
    const std::int64_t tick = static_cast<std::int64_t>(wire_.stack().tick_micros_) * 1000;
    std::lock_guard<std::mutex> lock(mutex_);
    // Clears what an earlier AR left, before ar_ is overwritten: input_ and output_ point into
    // ar_.iocrs, so ar_ must not change while they are in use.
    deactivate();
    ar_ = ar;
    own_ = wire_.ethernet().address();
    controller_ = ar_.controllerMac;
    pn::IocrSetup* in = nullptr;
    pn::IocrSetup* out = nullptr;
    for (int i = 0; i < std::clamp(ar_.iocrCount, 0, 2); ++i) {
        pn::IocrSetup& cr = ar_.iocrs[static_cast<std::size_t>(i)];
        // The first CR of each type is used; a second one of the same type is ignored.
        if (cr.type == pn::IocrSetup::Type::Input && in == nullptr) in = &cr;
        if (cr.type == pn::IocrSetup::Type::Output && out == nullptr) out = &cr;
    }
    // Both lengths are read before either admit call, since each CR is checked against the other's
    // length.
    const std::uint16_t inLength = in != nullptr ? in->dataLength : 0;
    const std::uint16_t outLength = out != nullptr ? out->dataLength : 0;
    if (in != nullptr && admit(*in, outLength)) {
        const pn::MacAddress zero{};
        const pn::MacAddress& to = in->peer != zero ? in->peer : controller_;
        const std::uint16_t tci = static_cast<std::uint16_t>(pn::kRtVlanPriority << 13 | (in->vlanId & 0x0FFF));
        // input_ is set only once the frame is laid out. If admit or format refuses, it stays null
        // and this AR sends no input frames, while output and alarms still work.
        if (input_frame_.format(to, own_, true, tci, in->frameId, in->dataLength)) {
            input_ = in;
            input_interval_ = std::max(intervalOf(*in), tick);
            // The phase counts from 1, so phase 1 means no delay. Phase 2 with a send clock factor
            // of 32 delays each frame by 32 * 31250 ns = 1 ms.
            const std::uint16_t phase = std::clamp<std::uint16_t>(in->phase, 1, in->reductionRatio);
            input_phase_ = static_cast<std::int64_t>(phase - 1) * in->sendClockFactor * kUnitNanos;
            input_step_ = static_cast<std::int64_t>(in->sendClockFactor) * in->reductionRatio;
        }
    }
    if (out != nullptr && admit(*out, inLength)) {
        output_ = out;
        const std::uint16_t factor = out->dataHoldFactor != 0 ? out->dataHoldFactor : out->watchdogFactor;
        // The longest silence allowed between valid output frames: factor 3 at an interval of 4 ms
        // gives 12 ms. An interval shorter than the tick counts as one tick, and a factor of 0
        // counts as 1.
        hold_time_ = std::max<std::int64_t>(factor, 1) * std::max(intervalOf(*out), tick);
        // An AR set up without a Connect (in-process) has no activity
        // time-out, and so no wait for its first frame.
        if (ar_.controllerActivityTimeout100ms != 0)
            first_frame_wait_ =
                std::max<std::int64_t>(ar_.controllerActivityTimeout100ms * kTimeoutUnit, hold_time_);
    }
    // Time zero for the input cycles: periodic derives the number of the cycle that is due from
    // the time passed since start_.
    start_ = now;
    active_ = true;
    // From now on the kernel queues this AR's frames alone for the receive
    // thread: no stranger's flood takes their room.
    (void)wire_.arPort().setFilter(pn::arFrames(own_, controller_, output_ != nullptr ? output_->frameId : 0));
}

void CyclicExchange::arEnded() {
    std::lock_guard<std::mutex> lock(mutex_);
    deactivate();
    (void)wire_.arPort().setFilter(pn::noFrames());
}

// The caller holds mutex_. counters_ runs on across connections, and stack_abort_pending_ is kept
// on purpose: an Abort that found the request queue full must still reach the stack after the AR
// is gone here.
void CyclicExchange::deactivate() {
    active_ = false;
    input_ = nullptr;
    output_ = nullptr;
    // -1 makes cycle 0 count as new, so the first due frame is sent.
    last_input_cycle_ = -1;
    output_running_ = false;
    first_frame_wait_ = 0;
    first_frame_due_ = 0;
    counter_seen_ = false;
    status_seen_ = false;
    status_changes_ = 0;
    controller_iocs_.fill(-1);
    send_sequence_ = pn::kRtaNothingSent;
    received_sequence_ = pn::kRtaNothingReceived;
    data_in_flight_ = false;
    outgoing_count_ = 0;
    ack_confirmations_ = 0;
    ack_failed_ = false;
    last_notification_ = pn::AlarmNotification{};
    pending_count_ = 0;
    abort_wanted_ = false;
}

bool CyclicExchange::active() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return active_;
}

CyclicExchange::Counters CyclicExchange::counters() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return counters_;
}

// Returns -1 when there is no input CR, when the subslot is not in it, or while no valid output
// frame has brought a status yet.
int CyclicExchange::controllerIocs(std::uint16_t slot, std::uint16_t subslot) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (input_ == nullptr) return -1;
    for (int i = 0; i < input_->entryCount; ++i) {
        const pn::FrameEntry& e = input_->entries[static_cast<std::size_t>(i)];
        if (e.slot == slot && e.subslot == subslot) return controller_iocs_[static_cast<std::size_t>(i)];
    }
    return -1;
}

// ---- receiving ------------------------------------------------------------------

bool CyclicExchange::fromController(const pn::EthernetHeader& e) const {
    return e.source == controller_ && e.destination == own_;
}

void CyclicExchange::onFrame(const std::uint8_t* frame, std::size_t length) {
    pn::EthernetHeader header;
    if (!pn::readEthernetHeader(frame, length, header)) return;
    const std::uint16_t frameId = static_cast<std::uint16_t>(frame[header.payload] << 8 | frame[header.payload + 1]);
    std::lock_guard<std::mutex> lock(mutex_);
    if (!active_) return;
    // Cyclic frames must match the output CR in frame ID, length and both addresses. The exact
    // length matters because takeOutput reads at offsets that admit checked against dataLength
    // only.
    if (frameId >= pn::kFrameIdRtClass1First && frameId <= pn::kFrameIdRtClass1Last) {
        pn::RtFrameView f;
        if (output_ != nullptr && pn::decodeRtFrame(frame, length, f) && f.frameId == output_->frameId &&
            fromController(f.ethernet) && f.cSduLength == output_->dataLength) {
            takeOutput(f);
        } else {
            ++counters_.dropped;
        }
        return;
    }
    pn::AlarmFrameView f;
    if (frameId == pn::kFrameIdAlarmLow && pn::decodeAlarmFrame(frame, length, f)) {
        onAlarm(f);
    } else {
        ++counters_.dropped;
    }
}

// Runs with mutex_ held. A frame whose cycle counter has not moved on is a repeat or came late,
// and is dropped before it can overwrite newer data or restart the hold time.
void CyclicExchange::takeOutput(const pn::RtFrameView& f) {
    if (counter_seen_ && !pn::cycleCounterMovedOn(last_counter_, f.cycleCounter)) {
        ++counters_.dropped;
        return;
    }
    counter_seen_ = true;
    last_counter_ = f.cycleCounter;
    // Collects the bits that changed since the last periodic: status 0x35 followed by 0x25 adds
    // 0x10. A bit that flips and flips back in between is still reported. The first frame has
    // nothing to compare with and reports no change.
    if (status_seen_) status_changes_ |= static_cast<std::uint8_t>(f.dataStatus ^ last_status_);
    status_seen_ = true;
    last_status_ = f.dataStatus;
    constexpr std::uint8_t kTaken = pn::kDataStatusPrimary | pn::kDataStatusValid;
    // A frame that is not both primary and valid updates the counter and the status but not
    // last_valid_, so the hold time keeps running while only such frames arrive.
    if ((f.dataStatus & kTaken) != kTaken) return;
    output_running_ = true;
    last_valid_ = RTT::os::Clock::now();
    ++counters_.outputFrames;
    Stack& stack = wire_.stack();
    {
        std::lock_guard<std::mutex> tables(stack.mutex_);
        // Before the application is ready the data is not stored, yet the frame has already
        // counted as a sign of life for the hold time.
        const bool ready = stack.ar_state_ == Stack::ArState::Ready || stack.ar_state_ == Stack::ArState::Data;
        for (int i = 0; ready && i < output_->entryCount; ++i) {
            const pn::FrameEntry& e = output_->entries[static_cast<std::size_t>(i)];
            Stack::Subslot* sub = stack.subslotOf(e.slot, e.subslot);
            // The submodule plugged now may differ from the one the CR was set up for. Without the
            // size check the application could be given data of the wrong length.
            if (sub == nullptr || !subslotHasOutput(sub->direction) || sub->outputSize != e.length) continue;
            std::memcpy(sub->output, f.cSdu + e.dataOffset, e.length);
            sub->controllerIops = f.cSdu[e.dataOffset + e.length];
            sub->outputDelivered = true;
            sub->newData = true;
        }
    }
    // The controller's consumer status for our input subslots comes in its output frame, hence
    // input entries read from the received data.
    for (int i = 0; input_ != nullptr && i < input_->entryCount; ++i)
        controller_iocs_[static_cast<std::size_t>(i)] = f.cSdu[input_->entries[static_cast<std::size_t>(i)].iocsOffset];
}

// Runs with mutex_ held. It first settles our own DATA PDU if this one acknowledges it, then
// handles the PDU by type. Accepted notifications and acks wait in pending_ for periodic, so no
// callback runs on the receiving thread.
void CyclicExchange::onAlarm(const pn::AlarmFrameView& f) {
    const pn::RtaPdu& p = f.pdu;
    if (!fromController(f.ethernet) || p.destination != ar_.alarmCr.localAlarmReference ||
        p.source != ar_.alarmCr.remoteAlarmReference) {
        ++counters_.dropped;
        return;
    }
    // A DATA or ACK PDU acknowledges ours by its ack sequence number.
    if (data_in_flight_ && (p.type == pn::RtaType::Ack || p.type == pn::RtaType::Data) &&
        p.ackSequence == send_sequence_) {
        // The acknowledged PDU has stayed at the head of outgoing_ until now. Removing it frees
        // its place, and the next queued one can go out at once.
        data_in_flight_ = false;
        outgoing_head_ = (outgoing_head_ + 1) % kOutgoing;
        --outgoing_count_;
        ++ack_confirmations_;
        sendNextData(RTT::os::Clock::now());
    }
    switch (p.type) {
        case pn::RtaType::Ack:
        case pn::RtaType::Nack:
            return;
        case pn::RtaType::Err:
            // The controller has ended the connection itself, so periodic tears it down without
            // sending an ERR back. Bytes 2 and 3 hold the two error codes, in the same order as in
            // the ERR that periodic builds.
            abort_wanted_ = true;
            abort_tell_peer_ = false;
            abort_code1_ = p.varPartLength >= 4 ? p.varPart[2] : pn::kErrorCode1RtaProtocol;
            abort_code2_ = p.varPartLength >= 4 ? p.varPart[3] : 0;
            return;
        case pn::RtaType::Data:
            break;
    }
    // A repeat of the PDU taken last is acknowledged again but not queued, so the application sees
    // the alarm once.
    if (p.sendSequence == received_sequence_) {
        // Our ACK of it was lost.
        sendRta(pn::RtaType::Ack, nullptr, 0);
        return;
    }
    // The first DATA PDU of a connection must carry sequence 0; after that, only the direct
    // successor of the last accepted one is taken.
    const std::uint16_t expected =
        received_sequence_ == pn::kRtaNothingReceived ? 0 : pn::nextRtaSequence(received_sequence_);
    if (p.sendSequence != expected || pending_count_ == kPendingAlarms) {
        // Out of order, or no room: the controller sends it again.
        ++counters_.dropped;
        return;
    }
    // The entry is filled in place but counts only from the increment of pending_count_ below. A
    // PDU that fails to decode therefore leaves the queue as it was and is not acknowledged.
    Indication& in = pending_[static_cast<std::size_t>((pending_head_ + pending_count_) % kPendingAlarms)];
    const std::uint16_t block = pn::alarmBlockType(p.varPart, p.varPartLength);
    if (block == pn::kBlockAlarmNotificationLow || block == pn::kBlockAlarmNotificationHigh) {
        pn::AlarmNotification n;
        if (!pn::decodeAlarmNotification(p.varPart, p.varPartLength, n) ||
            (n.hasUserData && n.userDataLength + 2u > ar_.alarmCr.maxAlarmDataLength)) {
            ++counters_.dropped;
            return;
        }
        in.kind = Indication::Kind::Notification;
        in.alarm = AlarmArgument{n.api, n.slot, n.subslot, n.alarmType, pn::alarmSequenceOf(n.specifier)};
        in.usi = n.userStructureIdentifier;
        in.length = n.userDataLength;
        if (n.userDataLength != 0) std::memcpy(in.data.data(), n.userData, n.userDataLength);
        last_notification_ = n;
        // The notification is kept for sendAlarmAck beyond this call, so it must not hold on to a
        // pointer into the received frame.
        last_notification_.userData = nullptr;
    } else if (block == pn::kBlockAlarmAckLow || block == pn::kBlockAlarmAckHigh) {
        pn::AlarmAck a;
        if (!pn::decodeAlarmAck(p.varPart, p.varPartLength, a)) {
            ++counters_.dropped;
            return;
        }
        in.kind = Indication::Kind::Ack;
        in.alarm = AlarmArgument{a.api, a.slot, a.subslot, a.alarmType, pn::alarmSequenceOf(a.specifier)};
        in.status = PnioStatus{a.status[0], a.status[1], a.status[2], a.status[3]};
        in.length = 0;
    } else {
        ++counters_.dropped;
        return;
    }
    ++pending_count_;
    // Must be set before sendRta, which takes the acknowledged sequence number from it.
    received_sequence_ = p.sendSequence;
    ++counters_.alarmsReceived;
    sendRta(pn::RtaType::Ack, nullptr, 0);
}

// ---- sending --------------------------------------------------------------------

void CyclicExchange::sendRta(pn::RtaType type, const std::uint8_t* varPart, std::uint16_t length) {
    pn::RtaPdu p;
    p.destination = ar_.alarmCr.remoteAlarmReference;
    p.source = ar_.alarmCr.localAlarmReference;
    p.type = type;
    p.addFlags = type == pn::RtaType::Data ? pn::kRtaWindowOne | pn::kRtaTack : pn::kRtaWindowOne;
    p.sendSequence = send_sequence_;
    p.ackSequence = received_sequence_;
    p.varPart = varPart;
    p.varPartLength = length;
    // DATA is built in in_flight_frame_ so that periodic can repeat it unchanged. Other types use
    // a scratch buffer, as an ACK sent meanwhile would otherwise overwrite the frame awaiting its
    // acknowledgement.
    std::uint8_t* room = type == pn::RtaType::Data ? in_flight_frame_.data() : nullptr;
    std::array<std::uint8_t, kAlarmFrameRoom> scratch{};
    if (room == nullptr) room = scratch.data();
    const std::size_t n = pn::encodeAlarmFrame(room, kAlarmFrameRoom, controller_, own_, true,
                                               ar_.alarmCr.tagHeaderLow, pn::kFrameIdAlarmLow, p);
    if (n == 0) return;
    if (type == pn::RtaType::Data) in_flight_length_ = n;
    if (type == pn::RtaType::Ack) ++counters_.acksSent;
    (void)wire_.ethernet().send(room, n);
}

// Keeps at most one DATA PDU unacknowledged. The entry stays in the queue until onAlarm sees its
// acknowledgement.
void CyclicExchange::sendNextData(std::int64_t now) {
    if (data_in_flight_ || outgoing_count_ == 0) return;
    const Outgoing& o = outgoing_[static_cast<std::size_t>(outgoing_head_)];
    send_sequence_ = pn::nextRtaSequence(send_sequence_);
    sendRta(pn::RtaType::Data, o.varPart.data(), o.length);
    data_in_flight_ = true;
    retries_left_ = ar_.alarmCr.rtaRetries;
    // With a factor of 1 and 3 retries, the PDU goes out at about 0, 100, 200 and 300 ms, and is
    // given up at about 400 ms.
    retry_at_ = now + std::max<std::int64_t>(ar_.alarmCr.rtaTimeoutFactor, 1) * kTimeoutUnit;
}

// 0 means queued, not received: the result comes later through alarm_ack_cnf. Refused without an
// active AR, with a full queue or when the ack does not fit its buffer.
int CyclicExchange::sendAlarmAck(const AlarmArgument& alarm, const PnioStatus& status) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!active_ || outgoing_count_ == kOutgoing) return -1;
    pn::AlarmAck ack;
    ack.alarmType = alarm.alarmType;
    ack.api = alarm.api;
    ack.slot = alarm.slot;
    ack.subslot = alarm.subslot;
    const pn::AlarmNotification& n = last_notification_;
    // Only the latest notification is remembered. If the ack answers that one, its whole specifier
    // and its priority are echoed; for an older alarm just the sequence number is known.
    const bool same = n.slot == alarm.slot && n.subslot == alarm.subslot && n.alarmType == alarm.alarmType &&
                      pn::alarmSequenceOf(n.specifier) == alarm.sequenceNumber;
    ack.specifier = same ? n.specifier : pn::alarmSequenceOf(alarm.sequenceNumber);
    ack.high = same && n.high;
    ack.status = {status.errorCode, status.errorDecode, status.errorCode1, status.errorCode2};
    Outgoing& o = outgoing_[static_cast<std::size_t>((outgoing_head_ + outgoing_count_) % kOutgoing)];
    pn::ByteWriter out(o.varPart.data(), o.varPart.size());
    pn::encodeAlarmAck(out, ack);
    if (!out.ok()) return -1;
    o.length = static_cast<std::uint16_t>(out.size());
    ++outgoing_count_;
    sendNextData(RTT::os::Clock::now());
    return 0;
}

// Runs with mutex_ held and writes the whole input frame for one cycle: our data with its IOPS,
// the consumer status of the output subslots, then the cycle counter and data status.
void CyclicExchange::fillInput(std::int64_t cycle) {
    std::uint8_t* c = input_frame_.cSdu();
    bool run = false;
    Stack& stack = wire_.stack();
    {
        std::lock_guard<std::mutex> tables(stack.mutex_);
        for (int i = 0; i < input_->entryCount; ++i) {
            const pn::FrameEntry& e = input_->entries[static_cast<std::size_t>(i)];
            const Stack::Subslot* sub = stack.subslotOf(e.slot, e.subslot);
            // A subslot that is missing, has another size or has no provider status yet is sent as
            // zeros with a bad IOPS, so the controller does not take stale bytes for valid data.
            const bool set = sub != nullptr && sub->iopsSet && sub->direction != Direction::Output &&
                             sub->inputSize == e.length;
            if (e.length != 0) {
                if (set) {
                    std::memcpy(c + e.dataOffset, sub->input, e.length);
                } else {
                    std::memset(c + e.dataOffset, 0, e.length);
                }
            }
            c[e.dataOffset + e.length] = set ? sub->iops : pn::kIoxsBad;
        }
        for (int i = 0; output_ != nullptr && i < output_->entryCount; ++i) {
            const pn::FrameEntry& e = output_->entries[static_cast<std::size_t>(i)];
            const Stack::Subslot* sub = stack.subslotOf(e.slot, e.subslot);
            const bool set = sub != nullptr && sub->iocsSet && subslotHasOutput(sub->direction);
            c[e.iocsOffset] = set ? sub->iocs : pn::kIoxsBad;
        }
        run = stack.provider_run_;
    }
    const std::uint8_t status = pn::kDataStatusPrimary | pn::kDataStatusValid | pn::kDataStatusStationOk |
                                (run ? pn::kDataStatusRun : 0);
    // The counter runs in send clock units and wraps at 16 bits. With a step of 128 and no phase,
    // cycle 3 carries 384 and cycle 512 carries 65536, which becomes 0.
    const std::int64_t units = cycle * input_step_ + input_phase_ / kUnitNanos;
    input_frame_.setStatus(static_cast<std::uint16_t>(units), status);
}

// ---- the periodic work ----------------------------------------------------------

void CyclicExchange::periodic() {
    const std::int64_t now = RTT::os::Clock::now();
    Stack& stack = wire_.stack();
    const std::int64_t tick = static_cast<std::int64_t>(stack.tick_micros_) * 1000;
    std::uint8_t changes = 0;
    std::uint8_t status = 0;
    int indications = 0;
    int confirmations = 0;
    bool ackFailed = false;
    bool abort = false;
    std::uint8_t code1 = 0;
    std::uint8_t code2 = 0;
    std::uint32_t crep = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Tried before the active_ check, because the AR has already been deactivated by the time
        // an Abort is left over.
        if (stack_abort_pending_) {
            Stack::Request r;
            r.kind = Stack::RequestKind::Abort;
            // An Abort request carries its two error codes in the index and length fields.
            r.index = stack_abort_code1_;
            r.length = stack_abort_code2_;
            if (stack.queue(r)) stack_abort_pending_ = false;
        }
        if (!active_) return;
        if (!output_running_ && first_frame_wait_ > 0 && first_frame_due_ == 0) {
            std::lock_guard<std::mutex> tables(stack.mutex_);
            // The wait for the first output frame starts when the stack reaches the data state,
            // not at arStarted, so a long parameterisation does not use it up.
            if (stack.ar_state_ == Stack::ArState::Data) first_frame_due_ = now + first_frame_wait_;
        }
        if ((output_running_ && now - last_valid_ > hold_time_) ||
            (!output_running_ && first_frame_due_ != 0 && now > first_frame_due_)) {
            abort_wanted_ = true;
            abort_tell_peer_ = true;
            abort_code1_ = pn::kErrorCode1RtaProtocol;
            abort_code2_ = pn::kAbortConsumerDhtExpired;
        }
        if (data_in_flight_ && now >= retry_at_) {
            if (retries_left_ > 0) {
                --retries_left_;
                retry_at_ = now + std::max<std::int64_t>(ar_.alarmCr.rtaTimeoutFactor, 1) * kTimeoutUnit;
                ++counters_.retransmissions;
                (void)wire_.ethernet().send(in_flight_frame_.data(), in_flight_length_);
            } else {
                // Retries are used up: the application gets a negative alarm_ack_cnf and the
                // connection is aborted. A reason already recorded, such as an ERR from the
                // controller or an expired hold time, is kept.
                data_in_flight_ = false;
                ack_failed_ = true;
                if (!abort_wanted_) {
                    abort_wanted_ = true;
                    abort_tell_peer_ = true;
                    abort_code1_ = pn::kErrorCode1RtaProtocol;
                    abort_code2_ = pn::kAbortAlarmAckSendNegative;
                }
            }
        }
        if (input_ != nullptr && !abort_wanted_) {
            // Half a tick early still counts: the tick that is due sends.
            const std::int64_t since = now - start_ - input_phase_ + tick / 2;
            // With a 1 ms tick and a 4 ms interval, a call at 3.6 ms counts as 4.1 ms and sends
            // cycle 1. The sign is tested because integer division rounds towards zero and would
            // turn a time before the phase into cycle 0.
            const std::int64_t cycle = since >= 0 ? since / input_interval_ : -1;
            if (cycle > last_input_cycle_) {
                // Every cycle since the last frame gets its own: this call
                // may come a few ticks late, or once for several (a clock
                // that moves in steps), and the controller expects each
                // cycle's counter. After a stall of more than kMaxInputBurst
                // cycles the older ones are left out.
                const std::int64_t first = std::max(last_input_cycle_ + 1, cycle - (kMaxInputBurst - 1));
                for (std::int64_t c = first; c <= cycle; ++c) {
                    fillInput(c);
                    if (wire_.ethernet().send(input_frame_.data(), input_frame_.size())) ++counters_.inputFrames;
                }
                // Moves on even if a send failed: a lost cycle is not sent again later.
                last_input_cycle_ = cycle;
            }
        }
        changes = status_changes_;
        status_changes_ = 0;
        status = last_status_;
        // Moves the alarms into handing_, which is read below without mutex_ while new alarms may
        // already fill pending_. This relies on periodic running on one thread at a time.
        for (; pending_count_ > 0; --pending_count_) {
            handing_[static_cast<std::size_t>(indications++)] = pending_[static_cast<std::size_t>(pending_head_)];
            pending_head_ = (pending_head_ + 1) % kPendingAlarms;
        }
        confirmations = ack_confirmations_;
        ack_confirmations_ = 0;
        ackFailed = ack_failed_;
        ack_failed_ = false;
        // The output CR's index in the AR. It has to be taken before deactivate clears output_.
        crep = output_ != nullptr ? static_cast<std::uint32_t>(output_ - ar_.iocrs.data()) : 0;
        if (abort_wanted_) {
            abort = true;
            code1 = abort_code1_;
            code2 = abort_code2_;
            if (abort_tell_peer_) {
                const std::uint8_t err[4] = {pn::kErrorCodeRta, pn::kErrorDecodePnio, code1, code2};
                // Sent before deactivate, which resets the sequence numbers that the ERR PDU
                // carries.
                sendRta(pn::RtaType::Err, err, sizeof err);
                ++counters_.aborts;
            }
            deactivate();
        }
    }
    std::uint32_t arep;
    {
        std::lock_guard<std::mutex> tables(stack.mutex_);
        arep = stack.arep_;
    }
    const Callbacks& cb = stack.config_.callbacks;
    void* arg = stack.config_.cb_arg;
    // Without an AR in the stack there is no connection to report to the application, and the
    // collected events are discarded.
    if (arep != kNoAr) {
        if (changes != 0 && cb.new_data_status_ind) cb.new_data_status_ind(&stack, arg, arep, crep, changes, status);
        for (int i = 0; i < indications; ++i) {
            const Indication& in = handing_[static_cast<std::size_t>(i)];
            if (in.kind == Indication::Kind::Notification) {
                if (cb.alarm_ind) cb.alarm_ind(&stack, arg, arep, &in.alarm, in.length, in.usi, in.data.data());
            } else if (cb.alarm_cnf) {
                cb.alarm_cnf(&stack, arg, arep, &in.status);
            }
        }
        for (int i = 0; i < confirmations; ++i)
            if (cb.alarm_ack_cnf) cb.alarm_ack_cnf(&stack, arg, arep, 0);
        if (ackFailed && cb.alarm_ack_cnf) cb.alarm_ack_cnf(&stack, arg, arep, -1);
    }
    // Comes last, so the application hears of the final alarms and confirmations before the stack
    // is asked to end the connection.
    if (abort) abortAr(code1, code2);
}

// Must be called without mutex_, which it locks itself when the request queue is full. The codes
// are then kept and the next periodic tries again.
void CyclicExchange::abortAr(std::uint8_t code1, std::uint8_t code2) {
    Stack::Request r;
    r.kind = Stack::RequestKind::Abort;
    r.index = code1;
    r.length = code2;
    if (!wire_.stack().queue(r)) {
        std::lock_guard<std::mutex> lock(mutex_);
        stack_abort_pending_ = true;
        stack_abort_code1_ = code1;
        stack_abort_code2_ = code2;
    }
    wire_.arEnded();
}

}  // namespace rc::control::pnet
