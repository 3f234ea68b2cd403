/*
 * Answers DCP requests for the station, keeps its name and IP settings, and announces the station
 * by Hello and LLDP. started() builds the identity from the configuration, lays the stored values
 * over it and opens the gate that onFrame() and periodic() check. Get and set are answered within
 * onFrame(); an identify only reserves a place in waiting_, and periodic() sends the answer when
 * its tick comes. mutex_ guards the identity, the stored values and the tick count; it is released
 * before frames are sent, the store is written or the stack's mutex is taken. Three budgets limit
 * how many answers leave.
 */
#include "control/channels/profinet/pnet/PnetDcp.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "control/filesystem/FileSystem.h"
#include "control/channels/profinet/pnet/Pnet.h"
#include "control/channels/profinet/pnet/PnetWire.h"
#include "common/ByteCursor.h"
#include "pnio/Lldp.h"

namespace rc::control::pnet {

namespace dcp = v::pnio::dcp;

namespace {

// The bound matters for fields filled to the last byte: with size 4, "ab" gives 2 and "abcd"
// without a terminator gives 4, never reading past the field.
std::size_t textLength(const char* text, std::size_t size) {
    std::size_t n = 0;
    while (n < size && text[n] != '\0') ++n;
    return n;
}

// Cuts at kMaxNameLength, so the target needs that much room. No terminator is written: a name is
// valid only together with its length.
void copyName(char* to, std::size_t& toLength, const char* from, std::size_t length) {
    toLength = std::min(length, dcp::kMaxNameLength);
    std::memcpy(to, from, toLength);
}

}  // namespace

DcpResponder::DcpResponder(PnetWire& wire) : wire_(wire) {}

// The configured directory may fill its field without a terminator, hence the explicit length. An
// empty one falls back to the file system's parent path.
std::string DcpResponder::storePath(const Config& config) {
    std::string dir(config.fileDirectory, textLength(config.fileDirectory, sizeof config.fileDirectory));
    if (dir.empty()) dir = FileSystem::getInstance()->getParentPath();
    return dir + "/" + kStoreFile;
}

// Must run before frames are answered or ticks counted, as both are ignored until started_ is set.
// The store is loaded and opened before that, so the first set already finds it ready.
void DcpResponder::started() {
    Stack& stack = wire_.stack();
    const Config& c = stack.config_;
    dcp::Identity id;
    id.mac = wire_.ethernet().address();
    copyName(id.name, id.nameLength, c.stationName, textLength(c.stationName, sizeof c.stationName));
    // Vendor and port id are copied at their full configured length, without the cut copyName()
    // makes, so the identity's arrays must be at least as large as the configuration's fields.
    id.vendorLength = textLength(c.deviceVendor, sizeof c.deviceVendor);
    std::memcpy(id.vendor, c.deviceVendor, id.vendorLength);
    id.portIdLength = textLength(c.lldp.portId, sizeof c.lldp.portId);
    std::memcpy(id.portId, c.lldp.portId, id.portIdLength);
    id.vendorId = c.deviceId.vendor;
    id.deviceId = c.deviceId.device;
    id.oemVendorId = c.oemDeviceId.vendor;
    id.oemDeviceId = c.oemDeviceId.device;
    id.role = dcp::kRoleIoDevice;
    id.ip = c.ipAddress;
    id.netmask = c.netmask;
    id.gateway = c.gateway;
    id.sendsHello = c.sendHello;

    store_path_ = storePath(c);
    Stored stored;
    (void)StationStore::load(store_path_, stored);
    store_.open(store_path_, stored, ticksOf(StationStore::kWriteRefillMs));
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Taken before the stored values are laid over it: a factory reset goes back to the
        // configuration, not to what a controller once stored.
        factory_ = id;
        stored_ = stored;
        identity_ = id;
        // Name and IP settings are overlaid independently: with only a name stored, the address,
        // netmask and gateway stay the configured ones.
        if (stored.hasName) copyName(identity_.name, identity_.nameLength, stored.name, stored.nameLength);
        if (stored.hasIp) {
            identity_.ip = stored.ip;
            identity_.netmask = stored.netmask;
            identity_.gateway = stored.gateway;
        }
        lldp_at_ = tick_ + ticksOf(kLldpIntervalMs);
        started_ = true;
        // Read back so that the Hello below carries the stored name and address rather than the
        // configured ones. A station still without a name sends no Hello.
        id = identity_;
    }
    if (id.sendsHello && id.nameLength != 0) {
        std::uint8_t frame[v::pnio::kMaxFrame];
        const std::size_t n = dcp::encodeHello(id, 1, frame, sizeof frame);
        if (n != 0) (void)wire_.ethernet().send(frame, n);
    }
    sendLldp();
}

std::string DcpResponder::stationName() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::string(identity_.name, identity_.nameLength);
}

dcp::Identity DcpResponder::identity() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return identity_;
}

// Rounds up, so a wait is never shorter than asked: 1 ms at a 300 us tick gives (1000 + 299) / 300
// = 4 ticks. 0 ms stays 0 ticks, and a tick of 0 us counts as 1 to avoid dividing by zero.
std::uint64_t DcpResponder::ticksOf(std::uint32_t ms) const {
    const std::uint64_t tick = std::max<std::uint32_t>(wire_.stack().tick_micros_, 1);
    return (static_cast<std::uint64_t>(ms) * 1000 + tick - 1) / tick;
}

// Takes the stack's mutex, so callers ask before they lock mutex_; the two are not nested here.
bool DcpResponder::connected() const {
    Stack& stack = wire_.stack();
    std::lock_guard<std::mutex> lock(stack.mutex_);
    return stack.arep_ != kNoAr;
}

// Takes one answer from the budget, or returns false when none is left. get() and set() call this
// without mutex_ while periodic() may be refilling, so the count is lowered by compare and
// exchange; a failed exchange reloads left, and the count cannot fall below zero.
bool DcpResponder::takeAnswer(Budget& budget) {
    int left = budget.left.load(std::memory_order_relaxed);
    while (left > 0)
        if (budget.left.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) return true;
    return false;
}

// Gives back at most one answer per refillMs, up to burst. Called under mutex_, which guards tick_
// and refillAt. Only this function adds, and a concurrent takeAnswer() only lowers the count, so
// checking before adding cannot overshoot burst.
void DcpResponder::refill(Budget& budget) {
    if (tick_ < budget.refillAt) return;
    budget.refillAt = tick_ + ticksOf(budget.refillMs);
    if (budget.left.load(std::memory_order_relaxed) < budget.burst) budget.left.fetch_add(1, std::memory_order_relaxed);
}

void DcpResponder::onFrame(const std::uint8_t* frame, std::size_t length) {
    dcp::Frame request;
    if (!dcp::decode(frame, length, request) || request.serviceType != dcp::kRequest) return;
    // Every answer goes to the request's source. No station sends from a
    // group address or none, and an answer there would reach every station
    // of the link: one stranger's identify to all would have each device
    // answer to all.
    if (!v::pnio::isStation(request.source)) return;
    v::pnio::MacAddress self;
    {
        // Held only to read the gate and our address: identify(), get() and set() lock mutex_
        // themselves, and it is not recursive.
        std::lock_guard<std::mutex> lock(mutex_);
        if (!started_) return;
        self = identity_.mac;
    }
    const bool toUs = request.destination == self;
    if (request.frameId == v::pnio::kFrameIdDcpIdentifyRequest &&
        request.serviceId == static_cast<std::uint8_t>(dcp::Service::Identify) &&
        (toUs || request.destination == v::pnio::kDcpIdentifyMulticast)) {
        // Identify may come by multicast, but get and set must be addressed to this station alone;
        // otherwise one multicast set could give several stations the same name.
        identify(request);
    } else if (request.frameId == v::pnio::kFrameIdDcpGetSet && toUs) {
        if (request.serviceId == static_cast<std::uint8_t>(dcp::Service::Get)) get(request);
        if (request.serviceId == static_cast<std::uint8_t>(dcp::Service::Set)) set(request);
    }
}

void DcpResponder::identify(const dcp::Frame& request) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!dcp::identifyMatches(request, identity_)) return;
    // The request came between two ticks: a spread counts from the next
    // one, so the answer never leaves before it.
    const std::uint64_t spread = ticksOf(dcp::responseDelayMs(request.responseDelay, identity_.mac));
    const std::uint64_t at = tick_ + spread + (spread != 0 ? 1 : 0);
    Waiting* place = nullptr;
    // Runs through all places even once a free one is found, since a later place may hold the same
    // request.
    for (Waiting& w : waiting_) {
        // A repeat of a request whose answer waits gets that one answer.
        if (w.due && w.xid == request.xid && w.to == request.source) return;
        if (!w.due) place = &w;
    }
    // All places taken: the answer due last gives way to one due sooner,
    // so that no requester's long delay keeps a controller waiting.
    if (place == nullptr) {
        // With answers due at 20, 35 and 50, a new one for 40 replaces the one for 50, which is
        // then never sent. A new one for 50 is dropped, as a tie does not displace.
        Waiting* last = &waiting_[0];
        for (Waiting& w : waiting_)
            if (w.at > last->at) last = &w;
        if (last->at > at) place = last;
    }
    // The budget is charged last, so repeats and requests that find no place cost nothing.
    // Requests that pick out a station draw on a budget of their own, so a flood of general ones
    // cannot use it up.
    if (place == nullptr || !takeAnswer(dcp::identifyPicksStation(request) ? named_ : identifies_)) return;
    *place = Waiting{true, at, request.xid, request.source};
}

// Without budget the request is dropped without a reply. The identity is copied first, so encoding
// and sending run without the lock.
void DcpResponder::get(const dcp::Frame& request) {
    if (!takeAnswer(get_set_)) return;
    const dcp::Identity id = identity();
    std::uint8_t frame[v::pnio::kMaxFrame];
    const std::size_t n = dcp::encodeGetResponse(id, request, frame, sizeof frame);
    if (n != 0) (void)wire_.ethernet().send(frame, n);
}

void DcpResponder::set(const dcp::Frame& request) {
    // Checked before any block is applied: a set that cannot be answered changes nothing either.
    if (!takeAnswer(get_set_)) return;
    dcp::SetResult results[dcp::kMaxBlocks];
    bool keep = false;
    dcp::Identity identityBefore;
    Stored storedBefore;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Taken before the first block, so that a failed write can undo the blocks together,
        // including those not marked permanent.
        identityBefore = identity_;
        storedBefore = stored_;
    }
    // Blocks take effect in order, each with its own result, and one refused block does not stop
    // the next. blockCount must not exceed kMaxBlocks, the size of results.
    for (int i = 0; i < request.blockCount; ++i) {
        const dcp::Block& b = request.blocks[i];
        results[i].option = b.option;
        results[i].suboption = b.suboption;
        results[i].error = setBlock(b, keep);
    }
    if (keep) {
        // Copied so that the file is written without mutex_ held; a slow disk then does not hold
        // up periodic().
        Stored stored;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stored = stored_;
        }
        if (store_.keep(stored) == StationStore::Outcome::Failed) {
            std::fprintf(stderr, "PROFINET: the name of station could not be kept in %s: the set is refused\n",
                         store_path_.c_str());
            // A controller told "kept" would lose the name at the next
            // start: the set fails whole, and the device keeps what it had.
            {
                std::lock_guard<std::mutex> lock(mutex_);
                identity_ = identityBefore;
                stored_ = storedBefore;
            }
            // Blocks already refused keep their own reason: None, InOperation, None becomes
            // Resource, InOperation, Resource.
            for (int i = 0; i < request.blockCount; ++i)
                if (results[i].error == dcp::BlockError::None) results[i].error = dcp::BlockError::Resource;
        }
    }
    std::uint8_t frame[v::pnio::kMaxFrame];
    const std::size_t n =
        dcp::encodeSetResponse(identity().mac, request, results, request.blockCount, frame, sizeof frame);
    if (n != 0) (void)wire_.ethernet().send(frame, n);
}

// Applies one block to the identity in memory and returns its result. It does not write the file:
// keep is set when stored_ has changed, is never cleared here, and set() writes once after the
// last block.
dcp::BlockError DcpResponder::setBlock(const dcp::Block& b, bool& keep) {
    using dcp::BlockError;
    // The value begins with a two-byte qualifier, which is read for every option; a shorter value
    // is refused before the option is looked at.
    v::common::ByteReader r(b.value, b.length);
    const std::uint16_t qualifier = r.be16();
    if (!r.ok()) return BlockError::SuboptionNotSet;
    const bool permanent = (qualifier & dcp::kQualifierPermanent) != 0;

    if (b.option == dcp::kOptionDevice && b.suboption == dcp::kSubDeviceName) {
        const char* name = reinterpret_cast<const char*>(r.here());
        const std::size_t length = r.remaining();
        if (!dcp::validName(name, length)) return BlockError::SuboptionNotSet;
        const bool busy = connected();
        std::lock_guard<std::mutex> lock(mutex_);
        // During a connection a set that repeats the present name is still accepted; only a
        // different one is refused.
        const bool same = length == identity_.nameLength && std::memcmp(name, identity_.name, length) == 0;
        if (busy && !same) return BlockError::InOperation;
        copyName(identity_.name, identity_.nameLength, name, length);
        // Without the permanent bit only identity_ changes, so the next started() brings back the
        // stored name or, without one, the configured name.
        if (permanent) {
            stored_.hasName = true;
            copyName(stored_.name, stored_.nameLength, name, length);
            keep = true;
        }
        return BlockError::None;
    }
    if (b.option == dcp::kOptionIp && b.suboption == dcp::kSubIpParameter) {
        // Three addresses of four bytes after the qualifier, so the whole value is 14 bytes; a
        // longer one is refused too.
        if (r.remaining() != 12) return BlockError::SuboptionNotSet;
        const std::uint32_t ip = r.be32();
        const std::uint32_t netmask = r.be32();
        const std::uint32_t gateway = r.be32();
        if (!dcp::validIpSuite(ip, netmask, gateway)) return BlockError::SuboptionNotSet;
        const bool busy = connected();
        std::lock_guard<std::mutex> lock(mutex_);
        const bool same = ip == identity_.ip && netmask == identity_.netmask && gateway == identity_.gateway;
        if (busy && !same) return BlockError::InOperation;
        identity_.ip = ip;
        identity_.netmask = netmask;
        identity_.gateway = gateway;
        if (permanent) {
            stored_.hasIp = true;
            stored_.ip = ip;
            stored_.netmask = netmask;
            stored_.gateway = gateway;
            keep = true;
        }
        return BlockError::None;
    }
    if (b.option == dcp::kOptionControl) {
        switch (b.suboption) {
            case dcp::kSubControlStart:
            case dcp::kSubControlEnd: return BlockError::None;
            case dcp::kSubControlSignal: {
                // Another flash request during a running one restarts the full count. The first
                // toggle falls on the next tick, since signal_at_ is the present one.
                if (r.remaining() != 2 || r.be16() != dcp::kSignalFlash) return BlockError::SuboptionNotSet;
                std::lock_guard<std::mutex> lock(mutex_);
                signal_left_ = kSignalToggles;
                signal_at_ = tick_;
                return BlockError::None;
            }
            case dcp::kSubControlFactoryReset:
            case dcp::kSubControlResetToFactory: {
                // Reset to factory carries its mode in the qualifier; mode 1
                // concerns the application's data alone.
                const std::uint16_t mode = b.suboption == dcp::kSubControlFactoryReset ? 2 : qualifier >> 1;
                if (mode == 0) return BlockError::SuboptionNotSet;
                if (connected()) return BlockError::InOperation;
                if (mode != 1) {
                    restoreFactory();
                    keep = true;
                }
                // The application's part of the reset is only queued here for the stack, with the
                // mode as index; this thread does not carry it out.
                Stack::Request request;
                request.kind = Stack::RequestKind::Reset;
                request.index = mode;
                if (!wire_.stack().queue(request)) return BlockError::Resource;
                return BlockError::None;
            }
            default: return BlockError::SuboptionUnsupported;
        }
    }
    if (b.option == dcp::kOptionIp || b.option == dcp::kOptionDevice || b.option == dcp::kOptionInitiative) {
        // What the device reports of itself and cannot change.
        const bool readOnly = (b.option == dcp::kOptionIp && b.suboption == dcp::kSubIpMac) ||
                              (b.option == dcp::kOptionDevice && b.suboption >= dcp::kSubDeviceVendor &&
                               b.suboption <= dcp::kSubDeviceOemId) ||
                              (b.option == dcp::kOptionInitiative && b.suboption == dcp::kSubInitiative);
        return readOnly ? BlockError::LocalReasons : BlockError::SuboptionUnsupported;
    }
    return BlockError::OptionUnsupported;
}

// Clears both stored flags, so the next start uses the configuration. This changes memory only;
// the file follows when set() sees keep. The MAC address and the device's ids are left alone.
void DcpResponder::restoreFactory() {
    std::lock_guard<std::mutex> lock(mutex_);
    stored_ = Stored{};
    copyName(identity_.name, identity_.nameLength, factory_.name, factory_.nameLength);
    identity_.ip = factory_.ip;
    identity_.netmask = factory_.netmask;
    identity_.gateway = factory_.gateway;
}

// The request carries the LED's wanted state rather than a flip, so each one stands by itself.
void DcpResponder::signalLed(bool on) {
    Stack::Request request;
    request.kind = Stack::RequestKind::SignalLed;
    request.index = on ? 1 : 0;
    (void)wire_.stack().queue(request);
}

void DcpResponder::sendLldp() {
    // A copy, so a name set meanwhile cannot change while the frame is being encoded. The frame
    // leaves by the wire's LLDP port, not the one used for DCP.
    dcp::Identity id = identity();
    const Config& c = wire_.stack().config_;
    v::pnio::lldp::Port port;
    port.mac = id.mac;
    port.chassisId = c.lldp.chassisId;
    port.chassisIdLength = textLength(c.lldp.chassisId, sizeof c.lldp.chassisId);
    port.stationName = id.name;
    port.stationNameLength = std::min<std::size_t>(id.nameLength, 255);
    port.portId = c.lldp.portId;
    port.portIdLength = textLength(c.lldp.portId, sizeof c.lldp.portId);
    port.ttl = c.lldp.ttl;
    port.rtClass2Status = c.lldp.rtClass2Status;
    port.rtClass3Status = c.lldp.rtClass3Status;
    port.autonegotiation = c.lldp.autonegCapability;
    port.pmdCapability = c.lldp.phyCapability;
    port.mauType = c.lldp.mauType;
    std::uint8_t frame[v::pnio::kMaxFrame];
    const std::size_t n = v::pnio::lldp::encode(port, frame, sizeof frame);
    if (n != 0) (void)wire_.lldp().send(frame, n);
}

void DcpResponder::stopped() { store_.close(); }

// The device's clock for DCP: one call is one tick, so it must be called at the stack's tick
// interval for the delays to hold. What is due is collected under mutex_ and carried out after it
// is released.
void DcpResponder::periodic() {
    Waiting answers[kIdentifyWaiting];
    int answerCount = 0;
    bool lldp = false;
    // -1 means no toggle in this tick, 0 switches off and 1 switches on.
    int toggle = -1;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!started_) return;
        ++tick_;
        for (Waiting& w : waiting_) {
            if (!w.due || tick_ < w.at) continue;
            // Frees the place at once; the copy in answers keeps the requester and transaction id
            // for sending.
            w.due = false;
            answers[answerCount++] = w;
        }
        if (signal_left_ > 0 && tick_ >= signal_at_) {
            // Odd counts left switch on: the flashes end dark.
            toggle = signal_left_ % 2 == 0 ? 1 : 0;
            // The count is tested before it is lowered, so the last toggle, with 1 left, switches
            // the LED off.
            --signal_left_;
            signal_at_ = tick_ + ticksOf(kSignalToggleMs);
        }
        if (tick_ >= lldp_at_) {
            lldp = true;
            lldp_at_ = tick_ + ticksOf(kLldpIntervalMs);
        }
        refill(named_);
        refill(identifies_);
        refill(get_set_);
    }
    store_.tick();
    if (toggle >= 0) signalLed(toggle == 1);
    if (answerCount > 0) {
        // Read at sending time, so an answer that waited carries a name or address set in the
        // meantime.
        const dcp::Identity id = identity();
        for (int i = 0; i < answerCount; ++i) {
            std::uint8_t frame[v::pnio::kMaxFrame];
            const std::size_t n = dcp::encodeIdentifyResponse(id, answers[i].to, answers[i].xid, frame, sizeof frame);
            if (n != 0) (void)wire_.ethernet().send(frame, n);
        }
    }
    if (lldp) sendLldp();
}

}  // namespace rc::control::pnet
