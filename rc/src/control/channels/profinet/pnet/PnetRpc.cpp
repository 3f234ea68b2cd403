/*
 * Serves the device's end of the PROFINET RPC calls over UDP and keeps the state of its one AR.
 * onDatagram() decodes a call on the receive thread and either answers it at once or leaves it in
 * pending_ and queues a request for the stack. periodic() answers it once the stack's handled
 * counter reaches doneAt, drives the ApplicationReady call to the controller, and notices when the
 * AR is over. Both threads work under mutex_; where the stack's own mutex is needed as well, it is
 * taken second and for short blocks.
 */
#include "control/channels/profinet/pnet/PnetRpc.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "control/channels/profinet/pnet/PnetWire.h"
#include "rtt/Clock.h"

namespace rc::control::pnet {

using namespace v::pnio;

namespace {

// The port the ARBlockRes names for RT over UDP, which the device does not
// use: the EtherType's number, as devices answer.
constexpr std::uint16_t kRtUdpPort = 0x8892;
// The input CR's frame id when the controller leaves it to the device.
constexpr std::uint16_t kDeviceInputFrameId = 0x8001;
// The status of a reject: no such operation.
constexpr std::uint32_t kOperationRangeError = 0x1C010002;
// Room for the blocks of the ApplicationReady response.
constexpr std::uint32_t kReadyArgsMaximum = 256;

// The code names the call that failed, and decode says how the last two bytes read: kDecodePnio
// for a fault in a block or in the protocol, kDecodePnioRw for a refused record access.
PnioStatusBytes status(std::uint8_t code, std::uint8_t decode, std::uint8_t code1, std::uint8_t code2) {
    return PnioStatusBytes{code, decode, code1, code2};
}

// InputOutput counts for both directions and NoIo for neither, so the module diff can compare both
// lengths of any submodule and expect 0 where the direction carries no data.
bool carriesInput(Direction d) { return d == Direction::Input || d == Direction::InputOutput; }
bool carriesOutput(Direction d) { return d == Direction::Output || d == Direction::InputOutput; }

// The PNIO status's error code of a call's refusal (Connect's for an
// operation the device does not have).
std::uint8_t errorCodeOf(std::uint16_t opnum) {
    switch (static_cast<RpcOpnum>(opnum)) {
        case RpcOpnum::Release: return kErrorRelease;
        case RpcOpnum::Read:
        case RpcOpnum::ReadImplicit: return kErrorRead;
        case RpcOpnum::Write: return kErrorWrite;
        case RpcOpnum::Control: return kErrorControl;
        default: return kErrorConnect;
    }
}

// The numbers are those finishConnect() compares with the type of an expected submodule. NoIo
// leaves the switch and gives 0.
std::uint8_t typeOf(Direction d) {
    switch (d) {
        case Direction::Input: return 1;
        case Direction::Output: return 2;
        case Direction::InputOutput: return 3;
        case Direction::NoIo: break;
    }
    return 0;
}

}  // namespace

// boot_time_ goes into the answers' headers and into the first four bytes of the activity of the
// device's own calls, so a start in another second gives other values.
RpcEndpoint::RpcEndpoint(PnetWire& wire)
    : wire_(wire), stack_(wire.stack()), boot_time_(static_cast<std::uint32_t>(std::time(nullptr))) {
    const Config& config = stack_.config_;
    object_ = deviceObjectUuid(1, config.deviceId.device, config.deviceId.vendor);
}

// Keeps now_micros_ from running backwards. The timeouts subtract unsigned times: with lastHeard
// at 5,000,000 and a clock that fell to 4,999,000 the difference would wrap to nearly 2^64 and end
// the AR at once. The callers hold mutex_.
void RpcEndpoint::readClock() {
    const RTT::os::Nanos now = RTT::os::Clock::now();
    const std::uint64_t micros = now > 0 ? static_cast<std::uint64_t>(now / 1000) : 0;
    now_micros_ = std::max(now_micros_, micros);
}

// ---- the receive thread ------------------------------------------------------

void RpcEndpoint::onDatagram(const std::uint8_t* data, std::size_t length, std::uint32_t ip, std::uint16_t port) {
    if (length > kMaxDatagram) return;
    ByteReader in(data, length);
    RpcHeader h;
    if (!decodeRpcHeader(in, h)) return;
    // Fragmented calls are not taken: every call the device serves fits in
    // one datagram.
    if ((h.flags1 & kFlagFragment) != 0 || h.fragmentNumber != 0 || h.authProtocol != 0) return;
    ByteReader body = in.sub(h.fragmentLength);
    MacAddress reached{};
    // Just the Connect compares the sender's MAC with the one in its AR block. The lookup runs
    // before mutex_ is taken, so periodic() does not wait for it.
    const bool connect = h.type == RpcType::Request && h.opnum == static_cast<std::uint16_t>(RpcOpnum::Connect);
    const bool known = connect && wire_.neighbourOf(ip, reached);
    std::lock_guard<std::mutex> lock(mutex_);
    readClock();
    // Whatever its type, a datagram from the controller's address that got this far is a sign of
    // life, a ping or a repeated request too. periodic() measures the activity timeout from here.
    if (ar_.active && ip == ar_.ip) ar_.lastHeard = now_micros_;
    switch (h.type) {
        case RpcType::Request:
            if (h.interface == kDeviceInterface) takeRequest(h, body, ip, port, known ? &reached : nullptr);
            break;
        case RpcType::Ping:
            if (h.interface == kDeviceInterface) takePing(h, ip, port);
            break;
        case RpcType::Response:
        case RpcType::Fault:
        case RpcType::Reject:
        case RpcType::Working:
        case RpcType::NoCall:
            // These types answer a call of the device's own, the ApplicationReady, so they count
            // just from the address of the active AR.
            if (h.interface == kControllerInterface && ar_.active && ip == ar_.ip) takeResponse(h, body);
            break;
        default:
            break;
    }
}

// Finds the answer already given to this very call, which address, activity and sequence identify
// together. The owner's answers have places of their own, so calls from other addresses cannot
// push them out. The pointer leads into the kept answers and holds until respond() takes that
// place again, so it is used at once under mutex_.
const RpcEndpoint::Answer* RpcEndpoint::answerOf(const RpcHeader& h, std::uint32_t ip) const {
    const Answers& kept = has_owner_ && ip == owner_ip_ ? owner_answers_ : other_answers_;
    for (const Answer& a : kept.kept)
        if (a.used && a.ip == ip && a.activity == h.activity && a.sequence == h.sequence) return &a;
    return nullptr;
}

// A caller that got no answer asks what became of its call. If the answer was lost it is sent
// again, a call still with the stack gets Working, and NoCall says that nothing is known of it.
void RpcEndpoint::takePing(const RpcHeader& h, std::uint32_t ip, std::uint16_t port) {
    if (const Answer* a = answerOf(h, ip)) {
        wire_.sendUdp(a->bytes, a->length, ip, port);
    } else if (pending_.call != Call::None && pending_.header.activity == h.activity &&
               pending_.header.sequence == h.sequence) {
        sendShort(h, RpcType::Working, ip, port);
    } else {
        sendShort(h, RpcType::NoCall, ip, port);
    }
}

void RpcEndpoint::takeRequest(const RpcHeader& h, ByteReader& body, std::uint32_t ip, std::uint16_t port,
                              const MacAddress* reached) {
    // A repeated request gets the bytes of the first answer and is not carried out again: a Write
    // whose answer was lost does not reach the application twice.
    if (const Answer* a = answerOf(h, ip)) {
        wire_.sendUdp(a->bytes, a->length, ip, port);
        return;
    }
    // One call at a time; the caller repeats one dropped here.
    if (pending_.call != Call::None) return;
    const bool le = h.littleEndian();
    NdrRequest ndr;
    // An unknown operation is sorted out before its body is read, and gets a Reject instead of a
    // response with a PNIO status.
    switch (static_cast<RpcOpnum>(h.opnum)) {
        case RpcOpnum::Release:
        case RpcOpnum::Read:
        case RpcOpnum::ReadImplicit:
        case RpcOpnum::Write:
        case RpcOpnum::Control:
        case RpcOpnum::Connect: break;
        default:
            sendShort(h, RpcType::Reject, ip, port, kOperationRangeError);
            return;
    }
    const std::uint8_t code = errorCodeOf(h.opnum);
    if (!decodeNdrRequest(body, le, ndr)) {
        // Without a decoded NDR header the caller's room for blocks is unknown, so the refusal
        // states 0 and carries none.
        respond(h, ip, port, status(code, kDecodePnio, fault::kCmrpc, fault::kArgsLengthInvalid), 0, nullptr, 0);
        return;
    }
    ByteReader blocks = body.sub(ndr.argsLength);
    // Filling pending_ does not yet make the call pending: that takes a call other than None, set
    // further down. The refusals in between can therefore return without clearing anything.
    pending_ = Pending{};
    pending_.header = h;
    pending_.argsMaximum = ndr.argsMaximum;
    pending_.ip = ip;
    pending_.port = port;

    Stack::Request r;
    // A refusal goes through respond() and is kept like any answer, so a repeat of the refused
    // request gets the same refusal.
    const auto refuse = [&](PnioStatusBytes s) { respond(h, ip, port, s, ndr.argsMaximum, nullptr, 0); };
    // Its UUID and session key are no secret to whoever saw the Connect: a
    // stranger's Release would end the controller's exchange.
    const bool ownAr = ar_.active && !ar_.aborting && ip == ar_.ip;
    switch (static_cast<RpcOpnum>(h.opnum)) {
        // On success startConnect() has set the pending call itself, and finishConnect() answers
        // it later from the periodic thread.
        case RpcOpnum::Connect: {
            BlockFault f;
            if (!startConnect(blocks, reached, f)) refuse(status(kErrorConnect, kDecodePnio, f.code1, f.code2));
            return;
        }
        // Release and the end of parameters arrive in the same control block and pass the same
        // checks. They differ in the expected type and command, and in the block that a refusal
        // names.
        case RpcOpnum::Release:
        case RpcOpnum::Control: {
            ControlBlock c;
            const bool release = static_cast<RpcOpnum>(h.opnum) == RpcOpnum::Release;
            const std::uint8_t group = release ? fault::kReleaseBlock : fault::kControlBlock;
            if (!decodeControl(blocks, c) || blocks.remaining() != 0) {
                refuse(status(code, kDecodePnio, group, 0));
                return;
            }
            const std::uint16_t want = release ? block::kReleaseReq : block::kPrmEndReq;
            const std::uint16_t command = release ? kControlRelease : kControlPrmEnd;
            if (c.type != want || c.command != command) {
                // The last byte of the status names the field at fault: 0 for the block's type, 8
                // for its command, and 6 below for the session key.
                refuse(status(code, kDecodePnio, group, c.type != want ? 0 : 8));
                return;
            }
            if (!ownAr || c.arUuid != ar_.arUuid) {
                refuse(status(code, kDecodePnio, fault::kCmrpc, fault::kArUuidUnknown));
                return;
            }
            if (c.sessionKey != ar_.sessionKey) {
                refuse(status(code, kDecodePnio, group, 6));
                return;
            }
            // One end of parameters per AR. A repeat of the same call does not get here, since its
            // kept answer was sent above; this meets a new call with a new sequence. A Release is
            // taken in either state.
            if (!release && ar_.prmEnded) {
                refuse(status(code, kDecodePnio, fault::kCmrpc, fault::kStateConflict));
                return;
            }
            r.kind = release ? Stack::RequestKind::Release : Stack::RequestKind::PrmEnd;
            // Kept because the answer is this block again with the response bit and the done
            // command, built in finishPending().
            pending_.control = c;
            pending_.call = release ? Call::Release : Call::PrmEnd;
            break;
        }
        case RpcOpnum::Write:
        case RpcOpnum::Read:
        case RpcOpnum::ReadImplicit: {
            const bool write = static_cast<RpcOpnum>(h.opnum) == RpcOpnum::Write;
            const bool implicit = static_cast<RpcOpnum>(h.opnum) == RpcOpnum::ReadImplicit;
            RecordHeader rec;
            // The lengths must match exactly: a write header that says 4 bytes with 6 behind it is
            // refused, as is a read with anything after its header.
            if (!decodeRecordRequest(blocks, write ? block::kWriteReq : block::kReadReq, rec) ||
                (write ? blocks.remaining() != rec.recordLength : blocks.remaining() != 0)) {
                refuse(status(code, kDecodePnio, fault::kRecordBlock, 0));
                return;
            }
            // The record header doubles as the answer's, so its type is turned into the response's
            // here, while rec keeps what the caller asked.
            pending_.record = rec;
            pending_.record.type = write ? block::kWriteRes : block::kReadRes;
            if (!implicit && (!ownAr || rec.arUuid != ar_.arUuid)) {
                refuse(status(code, kDecodePnio, fault::kCmrpc, fault::kArUuidUnknown));
                return;
            }
            // A multiple write names no submodule of its own (API all ones).
            if (rec.api != kApi && !(write && rec.index == kIndexWriteMultiple)) {
                refuse(status(code, kDecodePnioRw, kAccessInvalidSlot, 0));
                return;
            }
            // The identification record is answered from the configuration at once, without the
            // stack's queue or the application. An implicit read gets it without an AR, having
            // passed the AR check above; it still needs a plugged submodule.
            if (!write && rec.index == kIndexIm0) {
                bool plugged;
                {
                    std::lock_guard<std::mutex> lock(stack_.mutex_);
                    plugged = stack_.subslotOf(rec.slot, rec.subslot) != nullptr;
                }
                if (!plugged) {
                    refuse(status(code, kDecodePnioRw, kAccessInvalidSlot, 0));
                    return;
                }
                // In a read request the length is the room the caller has. Too little for the
                // whole record is refused; the record is not cut.
                if (rec.recordLength < kIm0Size) {
                    refuse(status(code, kDecodePnioRw, kAccessInvalidIndex, 0));
                    return;
                }
                const Im0& c = stack_.config_.im0;
                Im0Record im;
                im.vendorId = c.vendorId;
                // Copies the text without its terminating null and cuts it at the field's size.
                // After a shorter text the field keeps what Im0Record starts with.
                std::memcpy(im.orderId, c.orderId, std::min(sizeof im.orderId, std::strlen(c.orderId)));
                std::memcpy(im.serialNumber, c.serialNumber,
                            std::min(sizeof im.serialNumber, std::strlen(c.serialNumber)));
                im.hardwareRevision = c.hardwareRevision;
                im.revisionPrefix = c.softwareRevision.prefix;
                im.revision[0] = c.softwareRevision.functionalEnhancement;
                im.revision[1] = c.softwareRevision.bugFix;
                im.revision[2] = c.softwareRevision.internalChange;
                im.revisionCounter = c.revisionCounter;
                im.profileId = c.profileId;
                im.profileSpecificType = c.profileSpecificType;
                im.versionMajor = c.versionMajor;
                im.versionMinor = c.versionMinor;
                im.supported = c.supported;
                std::uint8_t out[128];
                ByteWriter w(out, sizeof out);
                rec.type = block::kReadRes;
                rec.recordLength = kIm0Size;
                encodeReadRes(w, rec);
                encodeIm0(w, im);
                respond(h, ip, port, PnioStatusBytes{}, ndr.argsMaximum, out, w.size());
                return;
            }
            // Every other record is the application's, within an AR.
            if (implicit) {
                refuse(status(code, kDecodePnioRw, kAccessInvalidIndex, 0));
                return;
            }
            // The application's records are its submodules': one the device
            // has not plugged is not there to be read or written (the
            // application would take it for another's).
            const auto plugged = [this](std::uint16_t slot, std::uint16_t subslot) {
                std::lock_guard<std::mutex> lock(stack_.mutex_);
                return stack_.subslotOf(slot, subslot) != nullptr;
            };
            // One call with several writes, each with its own header and status. A list that
            // cannot be decoded fails the call, while a single bad write fails alone and the
            // others go on.
            if (write && rec.index == kIndexWriteMultiple) {
                WriteMultiple writes;
                if (!decodeWriteMultiple(blocks.sub(rec.recordLength), writes)) {
                    refuse(status(code, kDecodePnio, fault::kRecordBlock, 0));
                    return;
                }
                pending_.writes = writes.count;
                for (int i = 0; i < writes.count; ++i) {
                    const auto k = static_cast<std::size_t>(i);
                    RecordHeader& sub = pending_.headers[k];
                    sub = writes.headers[k];
                    sub.type = block::kWriteRes;
                    // A status set here marks the write as answered, and nextWrite() passes over
                    // it. The length is checked first because the copy relies on it. The data
                    // moves into pending_ since writes ends with this call, while later writes are
                    // queued from periodic().
                    if (sub.recordLength > kMaxRecordData)
                        sub.status = status(kErrorWrite, kDecodePnioRw, kAccessWriteLength, 0);
                    else if (sub.api != kApi || sub.arUuid != ar_.arUuid || !plugged(sub.slot, sub.subslot))
                        sub.status = status(kErrorWrite, kDecodePnioRw, kAccessInvalidSlot, 0);
                    else
                        std::memcpy(pending_.data[k].data(), writes.data[k], sub.recordLength);
                }
                // Must be set before nextWrite(), which puts it back to None when nothing is left
                // to queue. With two writes both refused above, nextWrite() answers straight away;
                // set afterwards, the call would stay pending though answered.
                pending_.call = Call::WriteMultiple;
                (void)nextWrite();
                return;
            }
            if (!plugged(rec.slot, rec.subslot)) {
                refuse(status(code, kDecodePnioRw, kAccessInvalidSlot, 0));
                return;
            }
            // Checked before the data is copied into the request's buffer and the length is
            // narrowed to 16 bits.
            if (write && rec.recordLength > kMaxRecordData) {
                refuse(status(code, kDecodePnioRw, kAccessWriteLength, 0));
                return;
            }
            r.kind = write ? Stack::RequestKind::Write : Stack::RequestKind::Read;
            r.slot = rec.slot;
            r.subslot = rec.subslot;
            r.index = rec.index;
            if (write) {
                r.length = static_cast<std::uint16_t>(rec.recordLength);
                blocks.bytes(r.data, rec.recordLength);
            } else {
                // A read that asks for more than the stack can return is capped, not refused. The
                // minimum is taken in 32 bits before the cast: 65,536 becomes kMaxRecordData,
                // where a plain cast would give 0.
                r.length = static_cast<std::uint16_t>(std::min<std::uint32_t>(rec.recordLength, kMaxRecordData));
            }
            pending_.call = write ? Call::Write : Call::Read;
            break;
        }
        default:
            return;
    }
    // queue() also sets doneAt, the count periodic() waits for. When it takes nothing, the pending
    // call must be cleared before the refusal, or periodic() would go on to answer it a second
    // time. mutex_ is held throughout, so periodic() cannot see the steps in between.
    if (!stack_.queue(r, pending_.doneAt)) {
        pending_.call = Call::None;
        refuse(status(code, kDecodePnio, fault::kCmrpc, fault::kStateConflict));
    }
}

// Checks a Connect, lays its submodules down as the stack's plan and queues the request. On false,
// f holds the fault and no call is pending. connect_ is a member because finishConnect() and
// periodic() read it after the stack has handled the request; no other Connect can overwrite it
// meanwhile, as one call is pending at a time.
bool RpcEndpoint::startConnect(ByteReader& blocks, const MacAddress* reached, BlockFault& f) {
    if (!decodeConnect(blocks, connect_, f)) return false;
    // A sender whose MAC could not be found is refused like one whose MAC differs.
    if (reached == nullptr || *reached != connect_.ar.controllerMac) {
        // The AR block's controller MAC (its field 7).
        f = {fault::kArBlock, 7};
        return false;
    }
    // Bounds the writes to plan_ below and the copy of the plug results in finishConnect().
    if (connect_.expectedCount > Stack::kMaxPlan) {
        f = {fault::kExpectedSubmoduleBlock, 9};
        return false;
    }
    // There is one AR. It still counts as active while it is being aborted, until periodic() sees
    // that the stack has let it go.
    if (ar_.active) {
        f = {fault::kCmrpc, fault::kOutOfArResources};
        return false;
    }
    unsigned doneAt = 0;
    {
        std::lock_guard<std::mutex> lock(stack_.mutex_);
        // Tested before the plan is touched, so a Connect that the stack has no place for leaves
        // the present plan as it is. The lock ends before queue(), whose result is therefore
        // checked again.
        if (stack_.arep_ != kNoAr || stack_.request_count_ == Stack::kMaxRequests) {
            f = {fault::kCmrpc, fault::kOutOfArResources};
            return false;
        }
        stack_.plan_size_ = connect_.expectedCount;
        for (int i = 0; i < connect_.expectedCount; ++i) {
            const ExpectedSubmodule& e = connect_.expected[static_cast<std::size_t>(i)];
            stack_.plan_[i] = Stack::PlanEntry{e.slot, e.subslot, e.module, e.submodule};
        }
        // Zero means plugged as planned. Results left from an earlier Connect would otherwise turn
        // up in this one's module diff.
        std::fill(std::begin(stack_.outcome_.plugResults), std::end(stack_.outcome_.plugResults), 0);
    }
    Stack::Request r;
    r.kind = Stack::RequestKind::Connect;
    r.awaitPrmEnd = true;
    if (!stack_.queue(r, doneAt)) {
        f = {fault::kCmrpc, fault::kOutOfArResources};
        return false;
    }
    pending_.call = Call::Connect;
    pending_.doneAt = doneAt;
    return true;
}

void RpcEndpoint::takeResponse(const RpcHeader& h, ByteReader& body) {
    // Answers count just while the ApplicationReady is out and unconfirmed; a late or doubled one
    // changes nothing.
    if (!ar_.active || !ar_.readySent || ar_.readyConfirmed) return;
    if (h.activity != ar_.readyActivity || h.sequence != ar_.readySequence) return;
    switch (h.type) {
        case RpcType::Working:
            // The controller works on it: wait another retry interval.
            ar_.readySentAt = now_micros_;
            return;
        case RpcType::NoCall:
            // It lost the call: send it again at once (still one of the
            // attempts).
            ar_.readySent = false;
            return;
        case RpcType::Response:
            break;
        default:
            abortAr(kAbortReadyRefused);
            return;
    }
    NdrResponse ndr;
    ControlBlock c;
    // An answer that cannot be read is passed over and the retry in periodic() goes on, whereas a
    // readable refusal ends the AR.
    if (!decodeNdrResponse(body, h.littleEndian(), ndr)) return;
    ByteReader blocks = body.sub(ndr.argsLength);
    if (!ndr.status.ok()) {
        abortAr(kAbortReadyRefused);
        return;
    }
    // A confirmation for another AR, or one without the done bit, is ignored as well, and the call
    // is repeated until its attempts are used up.
    if (!decodeControl(blocks, c) || c.type != (block::kApplicationReadyReq | block::kResponse) ||
        c.arUuid != ar_.arUuid || (c.command & kControlDone) == 0)
        return;
    ar_.readyConfirmed = true;
    std::lock_guard<std::mutex> lock(stack_.mutex_);
    // The stack may have ended this AR since periodic() last looked, so its flag is cleared just
    // when it still holds the same one.
    if (stack_.arep_ == ar_.arep) stack_.await_ready_confirmation_ = false;
}

// ---- the periodic thread -----------------------------------------------------

void RpcEndpoint::periodic() {
    // What the wire has to be told is gathered in these locals and passed on at the end, after
    // mutex_ is released.
    ArSetup started;
    bool start = false;
    bool ended = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        readClock();
        if (pending_.call != Call::None) {
            unsigned handled;
            {
                std::lock_guard<std::mutex> stackLock(stack_.mutex_);
                handled = stack_.outcome_.handled;
            }
            // The signed difference survives the counter's wrap: with doneAt at 4,294,967,295 and
            // handled at 1 it is 2, so the request is done; with handled at 4,294,967,294 it is
            // -1, so it is not.
            if (static_cast<int>(handled - pending_.doneAt) >= 0) {
                // Read now, because finishPending() clears the call.
                const bool wasConnect = pending_.call == Call::Connect;
                if (pending_.call == Call::WriteMultiple) {
                    int result;
                    {
                        std::lock_guard<std::mutex> stackLock(stack_.mutex_);
                        result = stack_.outcome_.writeResult;
                    }
                    // The result belongs to the write at index written. It is stored before
                    // nextWrite() queues another, whose result would take its place.
                    RecordHeader& sub = pending_.headers[static_cast<std::size_t>(pending_.written)];
                    if (result != 0) sub.status = status(kErrorWrite, kDecodePnioRw, kAccessInvalidIndex, 0);
                    ++pending_.written;
                    (void)nextWrite();
                } else {
                    finishPending();
                }
                // finishConnect() may have refused the call or begun an abort; the wire starts
                // just for an AR that stands.
                if (wasConnect && ar_.active && !ar_.aborting) {
                    buildArSetup(connect_, ar_.ip, ar_.rpcPort, kDeviceInputFrameId, started);
                    start = true;
                }
            }
        }
        if (ar_.active) {
            Stack::ArState state;
            std::uint32_t arep;
            {
                std::lock_guard<std::mutex> stackLock(stack_.mutex_);
                state = stack_.ar_state_;
                arep = stack_.arep_;
            }
            // The stack decides when an AR ends. Its number no longer matching is the sign,
            // whichever side ended it. An AR that finishConnect() made in this same tick has taken
            // over the stack's number and passes.
            if (arep != ar_.arep) {
                // Released, aborted here or by the stack: the AR is over.
                ar_ = ArState{};
                ended = true;
            } else if (!ar_.aborting) {
                // The activity timeout covers the time up to the end of parameters; once prmEnded
                // is set this check no longer applies.
                if (!ar_.prmEnded && now_micros_ - ar_.lastHeard > ar_.timeoutMicros) {
                    abortAr(kAbortActivityTimeout);
                } else if (state == Stack::ArState::Ready && !ar_.readyConfirmed) {
                    // The first ApplicationReady goes out as soon as the stack is ready, the next
                    // ones after the retry interval. When the attempts are used up without a
                    // confirmation, the AR is aborted.
                    if (!ar_.readySent || now_micros_ - ar_.readySentAt >= kReadyRetryMicros) {
                        if (ar_.readyAttempts == kReadyAttempts)
                            abortAr(kAbortReadyUnanswered);
                        else
                            sendReady();
                    }
                }
            }
        }
    }
    if (ended) wire_.arEnded();
    if (start) wire_.arStarted(started);
}

// Answers the pending call from what the stack left in outcome_. The call is cleared first, so
// every way out leaves the place free. The other fields of pending_ can still be read, since a new
// request needs mutex_, which the caller holds.
void RpcEndpoint::finishPending() {
    const RpcHeader h = pending_.header;
    const Call call = pending_.call;
    pending_.call = Call::None;
    std::uint8_t out[kMaxDatagram];
    ByteWriter w(out, sizeof out);
    PnioStatusBytes s;
    switch (call) {
        case Call::Connect:
            finishConnect();
            return;
        case Call::Release:
        case Call::PrmEnd: {
            ControlBlock c = pending_.control;
            c.type = static_cast<std::uint16_t>(c.type | block::kResponse);
            c.command = kControlDone;
            c.properties = 0;
            encodeControl(w, c);
            if (call == Call::PrmEnd) {
                std::lock_guard<std::mutex> lock(stack_.mutex_);
                // The stack may have ended the AR, or not have reached this state, since the
                // request was queued; then the answer is a state conflict. Otherwise prmEnded
                // stops the activity timeout and refuses a second end of parameters.
                if (stack_.arep_ != ar_.arep || stack_.ar_state_ != Stack::ArState::ParameterEnd) {
                    s = status(kErrorControl, kDecodePnio, fault::kCmrpc, fault::kStateConflict);
                    w = ByteWriter(out, sizeof out);
                } else {
                    ar_.prmEnded = true;
                }
            }
            break;
        }
        case Call::Write: {
            RecordHeader rec = pending_.record;
            int result;
            {
                std::lock_guard<std::mutex> lock(stack_.mutex_);
                result = stack_.outcome_.writeResult;
            }
            if (result != 0) rec.status = status(kErrorWrite, kDecodePnioRw, kAccessInvalidIndex, 0);
            encodeWriteRes(w, rec);
            s = rec.status;
            break;
        }
        case Call::Read: {
            RecordHeader rec = pending_.record;
            std::uint8_t data[kMaxRecordData];
            std::uint16_t length = 0;
            int result;
            {
                std::lock_guard<std::mutex> lock(stack_.mutex_);
                result = stack_.outcome_.readResult;
                // Capped to the local buffer, and copied under the stack's lock so that length and
                // data belong together.
                length = std::min<std::uint16_t>(stack_.outcome_.readLength, kMaxRecordData);
                std::memcpy(data, stack_.outcome_.readData, length);
            }
            if (result != 0) {
                s = status(kErrorRead, kDecodePnioRw, kAccessInvalidIndex, 0);
                break;
            }
            // The answer states the length actually read in place of the room the caller offered.
            rec.recordLength = length;
            encodeReadRes(w, rec);
            w.bytes(data, length);
            break;
        }
        case Call::WriteMultiple:
        case Call::None:
            return;
    }
    // A failed call carries its status and no blocks, so what was encoded for a refused write is
    // not sent.
    respond(h, pending_.ip, pending_.port, s, pending_.argsMaximum, out, s.ok() ? w.size() : 0);
}

// Queues the next write that is not refused yet and returns false, or answers the whole call and
// returns true. Of three writes with the second refused on arrival, the first is queued; when it
// is done periodic() moves written to 1, this skips to 2 and queues the third, and the next time
// it finds 3 and answers.
bool RpcEndpoint::nextWrite() {
    // Writes refused while they were taken are answered without the stack.
    while (pending_.written < pending_.writes &&
           !pending_.headers[static_cast<std::size_t>(pending_.written)].status.ok())
        ++pending_.written;
    if (pending_.written < pending_.writes) {
        const auto k = static_cast<std::size_t>(pending_.written);
        const RecordHeader& sub = pending_.headers[k];
        Stack::Request r;
        r.kind = Stack::RequestKind::Write;
        r.slot = sub.slot;
        r.subslot = sub.subslot;
        r.index = sub.index;
        r.length = static_cast<std::uint16_t>(sub.recordLength);
        std::memcpy(r.data, pending_.data[k].data(), sub.recordLength);
        // A write the stack does not take fails alone, and the next one is tried. The recursion
        // ends because written grows at each step.
        if (stack_.queue(r, pending_.doneAt)) return false;
        pending_.headers[k].status = status(kErrorWrite, kDecodePnioRw, kAccessStateConflict, 0);
        ++pending_.written;
        return nextWrite();
    }
    // All done: the outer header, then each write's answer; the call's
    // status is the first write's error, if any.
    const RpcHeader h = pending_.header;
    pending_.call = Call::None;
    std::uint8_t out[kMaxDatagram];
    ByteWriter w(out, sizeof out);
    RecordHeader outer = pending_.record;
    // The outer length counts 64 bytes for each write's answer that follows, so three writes give
    // 192.
    outer.recordLength = static_cast<std::uint32_t>(pending_.writes) * 64u;
    for (int i = 0; i < pending_.writes && outer.status.ok(); ++i)
        outer.status = pending_.headers[static_cast<std::size_t>(i)].status;
    encodeWriteRes(w, outer);
    for (int i = 0; i < pending_.writes; ++i) encodeWriteRes(w, pending_.headers[static_cast<std::size_t>(i)]);
    // Unlike a failed single write, this answer keeps its blocks when the status is an error: they
    // tell the controller which of the writes failed.
    respond(h, pending_.ip, pending_.port, outer.status, pending_.argsMaximum, out, w.size());
    return true;
}

// Turns the stack's result into ar_ and the Connect answer. The result, the AR's number, the plug
// results and the slots are read under one lock, so that the module diff describes a single state.
void RpcEndpoint::finishConnect() {
    const RpcHeader h = pending_.header;
    const ConnectRequest& c = connect_;
    int result;
    std::uint32_t arep;
    int plug[Stack::kMaxPlan] = {};
    ModuleDiffEntry diff[kMaxExpected];
    int diffCount = 0;
    {
        std::lock_guard<std::mutex> lock(stack_.mutex_);
        result = stack_.outcome_.connectResult;
        arep = stack_.arep_;
        std::copy(stack_.outcome_.plugResults, stack_.outcome_.plugResults + c.expectedCount, plug);
        // The module diff: each planned submodule the device did not plug
        // as the plan says, by what the slot holds now, slot by slot.
        for (int i = 0; i < c.expectedCount && result == 0; ++i) {
            const ExpectedSubmodule& e = c.expected[static_cast<std::size_t>(i)];
            // A slot is treated at its first entry, and the inner loop gathers its other entries.
            // For planned slots 1, 2, 1 the first pass takes entries 0 and 2, the second entry 1,
            // and the third is skipped. The diff thus has each slot's entries side by side.
            bool seen = false;
            for (int k = 0; k < i; ++k) seen = seen || c.expected[static_cast<std::size_t>(k)].slot == e.slot;
            if (seen) continue;
            for (int k = i; k < c.expectedCount; ++k) {
                const ExpectedSubmodule& x = c.expected[static_cast<std::size_t>(k)];
                if (x.slot != e.slot) continue;
                const Stack::Slot* slot = stack_.slotOf(x.slot);
                const Stack::Subslot* sub = stack_.subslotOf(x.slot, x.subslot);
                ModuleDiffEntry d;
                d.slot = x.slot;
                d.subslot = x.subslot;
                // An empty slot gives one entry for the whole slot, whatever number of submodules
                // was planned in it.
                if (slot == nullptr || !slot->plugged) {
                    d.module = 0;
                    d.moduleState = kModuleNone;
                    d.hasSubmodule = false;
                    diff[diffCount++] = d;
                    break;
                }
                d.module = slot->module;
                d.moduleState = slot->module == x.module ? kModuleProper : kModuleWrong;
                // Same means plugged without error and equal in identity, direction and both
                // lengths: a 4 byte input has to be expected as type 1 with input 4 and output 0.
                const bool same = plug[k] == 0 && sub != nullptr && sub->submodule == x.submodule &&
                                  typeOf(sub->direction) == x.type &&
                                  (carriesInput(sub->direction) ? sub->inputSize : 0) == x.inputLength &&
                                  (carriesOutput(sub->direction) ? sub->outputSize : 0) == x.outputLength;
                // Just deviations are listed. In a wrong module a submodule that matches is listed
                // too.
                if (same && d.moduleState == kModuleProper) continue;
                d.submodule = sub != nullptr ? sub->submodule : 0;
                d.submoduleState = sub != nullptr ? kSubmoduleWrong : kSubmoduleNone;
                diff[diffCount++] = d;
            }
        }
    }
    // A result other than 0 is the stack's refusal. A result of 0 without an AR means that it was
    // made and has ended again before this tick, hence the state conflict.
    if (result != 0 || arep == kNoAr) {
        respond(h, pending_.ip, pending_.port,
                status(kErrorConnect, kDecodePnio, fault::kCmrpc,
                       arep == kNoAr && result == 0 ? fault::kStateConflict : fault::kOutOfArResources),
                pending_.argsMaximum, nullptr, 0);
        return;
    }
    ar_ = ArState{};
    ar_.active = true;
    ar_.arep = arep;
    // When another address becomes the owner, the former owner's answers are dropped. The owner is
    // set before respond() so that the Connect's own answer lands among its answers. It outlives
    // ar_, so a repeated Release still finds its answer after the AR is gone.
    if (!has_owner_ || owner_ip_ != pending_.ip)
        for (Answer& kept : owner_answers_.kept) kept.used = false;
    has_owner_ = true;
    owner_ip_ = pending_.ip;
    ar_.arUuid = c.ar.arUuid;
    ar_.sessionKey = c.ar.sessionKey;
    ar_.ip = pending_.ip;
    // The controller's RPC port: the AR block's, unless it names the RT
    // over UDP port, which is not where its connection manager listens.
    ar_.rpcPort = c.ar.udpRtPort != 0 && c.ar.udpRtPort != kRtUdpPort ? c.ar.udpRtPort : kRpcPort;
    ar_.controllerObject = c.ar.controllerObject;
    // The factor counts steps of 100 ms: 600 gives 60,000,000 microseconds, one minute.
    ar_.timeoutMicros = static_cast<std::uint64_t>(c.ar.activityTimeoutFactor) * 100000u;
    // The timeout starts now; a zero here could end the AR on the first check.
    ar_.lastHeard = now_micros_;
    // A fresh activity for the device's own calls of this AR.
    ++activity_counter_;
    std::memcpy(ar_.readyActivity.data(), &boot_time_, 4);
    std::memcpy(ar_.readyActivity.data() + 4, &activity_counter_, 4);
    // Puts the version 4 mark of a UUID into the upper half of byte 6 and keeps the lower half:
    // 0x13 becomes 0x43. The second half of the UUID is taken from the AR's.
    ar_.readyActivity[6] = static_cast<std::uint8_t>((ar_.readyActivity[6] & 0x0F) | 0x40);
    std::copy(ar_.arUuid.begin() + 8, ar_.arUuid.end(), ar_.readyActivity.begin() + 8);

    std::uint8_t out[kMaxDatagram];
    ByteWriter w(out, sizeof out);
    encodeArBlockRes(w, c.ar, wire_.ethernet().address(), kRtUdpPort);
    for (int k = 0; k < 2; ++k) {
        const IocrRequest& cr = c.iocrs[static_cast<std::size_t>(k)];
        const bool class1 = cr.frameId >= kFrameIdRtClass1First && cr.frameId <= kFrameIdRtClass1Last;
        // An input CR whose frame id lies outside RT class 1, such as 0xFFFF, is given the
        // device's id; other ids go back as asked. periodic() passes the same constant to
        // buildArSetup(), and the two must agree or the controller would wait for another id than
        // the one set up.
        encodeIocrBlockRes(w, cr.type, cr.reference, cr.type == 1 && !class1 ? kDeviceInputFrameId : cr.frameId);
    }
    encodeAlarmCrBlockRes(w, c.alarmCr.type, c.alarmCr.localAlarmReference, c.alarmCr.maxAlarmDataLength);
    if (diffCount > 0) encodeModuleDiff(w, diff, diffCount);
    // The stack already holds the AR here, so an answer the caller has no room for must end it as
    // well. Left to respond(), the call would be refused while the AR lived on.
    if (!w.ok() || w.size() > pending_.argsMaximum) {
        abortAr(kAbortProtocol);
        respond(h, pending_.ip, pending_.port, status(kErrorConnect, kDecodePnio, fault::kCmrpc, fault::kArgsLengthInvalid),
                pending_.argsMaximum, nullptr, 0);
        return;
    }
    respond(h, pending_.ip, pending_.port, PnioStatusBytes{}, pending_.argsMaximum, out, w.size());
}

// Repeats keep the activity and sequence of the first attempt, so the controller can tell a repeat
// from a new call and takeResponse() can match an answer to any of them. scratch_ is shared, so
// mutex_ must be held.
void RpcEndpoint::sendReady() {
    RpcHeader h;
    h.type = RpcType::Request;
    h.flags1 = kFlagIdempotent;
    h.object = ar_.controllerObject;
    h.interface = kControllerInterface;
    h.activity = ar_.readyActivity;
    h.sequence = ar_.readySequence;
    h.opnum = static_cast<std::uint16_t>(RpcOpnum::Control);
    ByteWriter w(scratch_, sizeof scratch_);
    encodeRpcHeader(w, h);
    const std::size_t ndrAt = w.size();
    // Written with length 0 to take up its room; the same bytes are written again below, once the
    // length of the blocks is known.
    encodeNdrRequest(w, true, kReadyArgsMaximum, 0);
    const std::size_t blocksAt = w.size();
    ControlBlock c;
    c.type = block::kApplicationReadyReq;
    c.arUuid = ar_.arUuid;
    c.sessionKey = ar_.sessionKey;
    c.command = kControlApplicationReady;
    encodeControl(w, c);
    const std::size_t end = w.size();
    const std::uint32_t args = static_cast<std::uint32_t>(end - blocksAt);
    ByteWriter ndr(scratch_ + ndrAt, kNdrHeaderSize);
    encodeNdrRequest(ndr, true, kReadyArgsMaximum, args);
    // The body length in the RPC header (fragment length, little endian).
    const std::uint16_t bodyLength = static_cast<std::uint16_t>(end - kRpcHeaderSize);
    // The low byte goes first: a body of 300 bytes, 0x012C, is stored as 0x2C, 0x01.
    scratch_[74] = static_cast<std::uint8_t>(bodyLength);
    scratch_[75] = static_cast<std::uint8_t>(bodyLength >> 8);
    wire_.sendUdp(scratch_, end, ar_.ip, ar_.rpcPort);
    ar_.readySent = true;
    ar_.readySentAt = now_micros_;
    // Counts the first sending too, so kReadyAttempts is the total and not the number of repeats.
    ++ar_.readyAttempts;
}

// Asks the stack to end the AR, with the class in index and the code in length. ar_ stays active
// until periodic() sees the stack's number change; meanwhile aborting keeps the controller's calls
// and further ready calls out.
void RpcEndpoint::abortAr(std::uint16_t code) {
    Stack::Request r;
    r.kind = Stack::RequestKind::Abort;
    r.index = kAbortClass;
    r.length = code;
    unsigned doneAt;
    // A full queue tries again at the next tick.
    if (stack_.queue(r, doneAt)) ar_.aborting = true;
}

void RpcEndpoint::respond(const RpcHeader& request, std::uint32_t ip, std::uint16_t port, PnioStatusBytes s,
                          std::uint32_t argsMaximum, const std::uint8_t* blocks, std::size_t blocksLength) {
    // Starting from the request's header returns the activity, sequence and byte order as they
    // came, by which the caller finds its call.
    RpcHeader h = request;
    h.type = RpcType::Response;
    h.flags1 = kFlagLastFragment | kFlagNoFack;
    h.flags2 = 0;
    h.serialHigh = 0;
    h.serialLow = 0;
    h.bootTime = boot_time_;
    h.fragmentNumber = 0;
    h.interfaceHint = 0xFFFF;
    h.activityHint = 0xFFFF;
    // The caller's args maximum is the room it has for the blocks: an answer
    // that does not fit is its refusal, which every caller can take.
    if (blocksLength > argsMaximum) {
        s = status(errorCodeOf(request.opnum), kDecodePnio, fault::kCmrpc, fault::kArgsLengthInvalid);
        blocksLength = 0;
    }
    // Computed after the check above, which may have dropped the blocks.
    h.fragmentLength = static_cast<std::uint16_t>(kNdrHeaderSize + blocksLength);
    const bool le = h.littleEndian();
    // The answer is built right in the place where it is kept. That overwrites an older one, so
    // when encoding fails the place is marked unused and nothing is sent.
    Answer& a = (has_owner_ && ip == owner_ip_ ? owner_answers_ : other_answers_).take();
    ByteWriter w(a.bytes, sizeof a.bytes);
    encodeRpcHeader(w, h);
    encodeNdrResponse(w, le, s, argsMaximum, static_cast<std::uint32_t>(blocksLength));
    if (blocksLength != 0) w.bytes(blocks, blocksLength);
    if (!w.ok()) {
        a.used = false;
        return;
    }
    a.used = true;
    a.ip = ip;
    a.activity = request.activity;
    a.sequence = request.sequence;
    a.length = w.size();
    wire_.sendUdp(a.bytes, a.length, ip, port);
}

// Sends an answer without a PNIO body. It is not kept, because Working and NoCall hold just for
// the moment. A Reject alone has a body: its four byte status, in the caller's byte order.
void RpcEndpoint::sendShort(const RpcHeader& request, RpcType type, std::uint32_t ip, std::uint16_t port,
                            std::uint32_t rejectStatus) {
    RpcHeader h = request;
    h.type = type;
    h.flags1 = kFlagNoFack;
    h.flags2 = 0;
    h.bootTime = boot_time_;
    h.fragmentLength = type == RpcType::Reject ? 4 : 0;
    h.fragmentNumber = 0;
    std::uint8_t out[kRpcHeaderSize + 4];
    ByteWriter w(out, sizeof out);
    encodeRpcHeader(w, h);
    if (type == RpcType::Reject) w.u32(rejectStatus, h.littleEndian());
    wire_.sendUdp(out, w.size(), ip, port);
}

}  // namespace rc::control::pnet
