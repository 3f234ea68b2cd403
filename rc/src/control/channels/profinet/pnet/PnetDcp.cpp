#include "control/channels/profinet/pnet/PnetDcp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

// The store file is a few short lines; anything longer is not ours.
constexpr std::size_t kMaxStoreFile = 1024;

std::size_t textLength(const char* text, std::size_t size) {
    std::size_t n = 0;
    while (n < size && text[n] != '\0') ++n;
    return n;
}

void copyName(char* to, std::size_t& toLength, const char* from, std::size_t length) {
    toLength = std::min(length, dcp::kMaxNameLength);
    std::memcpy(to, from, toLength);
}

bool parseAddress(const char* text, std::size_t length, std::uint32_t& out) {
    std::uint32_t value = 0;
    int parts = 0;
    std::size_t i = 0;
    while (parts < 4) {
        std::uint32_t part = 0;
        std::size_t digits = 0;
        while (i < length && text[i] >= '0' && text[i] <= '9' && digits < 3) {
            part = part * 10 + static_cast<std::uint32_t>(text[i] - '0');
            ++i;
            ++digits;
        }
        if (digits == 0 || part > 255) return false;
        value = value << 8 | part;
        ++parts;
        if (parts < 4) {
            if (i >= length || text[i] != '.') return false;
            ++i;
        }
    }
    if (i != length) return false;
    out = value;
    return true;
}

using StoreText = char[kMaxStoreFile + 1];

// Reads the file at `path` into `text`, one byte more than a file of ours
// holds at most; false when it cannot be opened.
bool readStore(const std::string& path, StoreText& text, std::size_t& size) {
    size = 0;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    for (;;) {
        const ssize_t n = ::read(fd, text + size, sizeof text - size);
        if (n <= 0) break;
        size += static_cast<std::size_t>(n);
        if (size == sizeof text) break;
    }
    ::close(fd);
    return true;
}

// Whether the file at `path` holds exactly `text`.
bool holds(const std::string& path, const std::string& text) {
    StoreText held;
    std::size_t size = 0;
    return readStore(path, held, size) && size == text.size() && std::memcmp(held, text.data(), size) == 0;
}

std::string addressText(std::uint32_t ip) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", ip >> 24 & 0xFFu, ip >> 16 & 0xFFu, ip >> 8 & 0xFFu, ip & 0xFFu);
    return text;
}

}  // namespace

DcpResponder::DcpResponder(PnetWire& wire) : wire_(wire) {}

std::string DcpResponder::storePath(const Config& config) {
    std::string dir(config.fileDirectory, textLength(config.fileDirectory, sizeof config.fileDirectory));
    if (dir.empty()) dir = FileSystem::getInstance()->getParentPath();
    return dir + "/" + kStoreFile;
}

bool DcpResponder::load(const std::string& path, Stored& out) {
    out = Stored{};
    StoreText text;
    std::size_t size = 0;
    if (!readStore(path, text, size)) return false;
    if (size > kMaxStoreFile) return false;
    bool hasIp = false, hasMask = false, hasGateway = false;
    std::uint32_t ip = 0, mask = 0, gateway = 0;
    std::size_t at = 0;
    while (at < size) {
        std::size_t end = at;
        while (end < size && text[end] != '\n') ++end;
        const char* line = text + at;
        const std::size_t length = end - at;
        const char* eq = static_cast<const char*>(std::memchr(line, '=', length));
        if (eq != nullptr) {
            const std::size_t keyLength = static_cast<std::size_t>(eq - line);
            const char* value = eq + 1;
            const std::size_t valueLength = length - keyLength - 1;
            auto is = [&](const char* key) {
                return keyLength == std::strlen(key) && std::memcmp(line, key, keyLength) == 0;
            };
            if (is("name") && dcp::validName(value, valueLength)) {
                out.hasName = true;
                copyName(out.name, out.nameLength, value, valueLength);
            } else if (is("ip")) {
                hasIp = parseAddress(value, valueLength, ip);
            } else if (is("netmask")) {
                hasMask = parseAddress(value, valueLength, mask);
            } else if (is("gateway")) {
                hasGateway = parseAddress(value, valueLength, gateway);
            }
        }
        at = end + 1;
    }
    // An IP suite is kept whole or not at all.
    if (hasIp && hasMask && hasGateway && dcp::validIpSuite(ip, mask, gateway)) {
        out.hasIp = true;
        out.ip = ip;
        out.netmask = mask;
        out.gateway = gateway;
    }
    return true;
}

bool DcpResponder::save(const std::string& path, const Stored& stored) {
    if (!stored.hasName && !stored.hasIp) return ::unlink(path.c_str()) == 0 || errno == ENOENT;
    std::string text;
    if (stored.hasName) text += "name=" + std::string(stored.name, stored.nameLength) + "\n";
    if (stored.hasIp) {
        text += "ip=" + addressText(stored.ip) + "\n";
        text += "netmask=" + addressText(stored.netmask) + "\n";
        text += "gateway=" + addressText(stored.gateway) + "\n";
    }
    // A set that changes nothing the file holds leaves it as it is: sets
    // of the name the device has kept are taken from anyone, also while a
    // controller is connected, and a peer repeating one at the answers'
    // pace would otherwise replace and sync the file a hundred times a
    // second, on the thread that takes the controller's frames.
    if (holds(path, text)) return true;
    // A new file that takes the old one's place whole: a power cut leaves
    // the old or the new name, never half of one.
    const std::string temporary = path + ".new";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
    ::close(fd);
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

void DcpResponder::started() {
    Stack& stack = wire_.stack();
    const Config& c = stack.config_;
    dcp::Identity id;
    id.mac = wire_.ethernet().address();
    copyName(id.name, id.nameLength, c.stationName, textLength(c.stationName, sizeof c.stationName));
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
    (void)load(store_path_, stored);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        factory_ = id;
        stored_ = stored;
        identity_ = id;
        if (stored.hasName) copyName(identity_.name, identity_.nameLength, stored.name, stored.nameLength);
        if (stored.hasIp) {
            identity_.ip = stored.ip;
            identity_.netmask = stored.netmask;
            identity_.gateway = stored.gateway;
        }
        lldp_at_ = tick_ + ticksOf(kLldpIntervalMs);
        started_ = true;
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

std::uint64_t DcpResponder::ticksOf(std::uint32_t ms) const {
    const std::uint64_t tick = std::max<std::uint32_t>(wire_.stack().tick_micros_, 1);
    return (static_cast<std::uint64_t>(ms) * 1000 + tick - 1) / tick;
}

bool DcpResponder::connected() const {
    Stack& stack = wire_.stack();
    std::lock_guard<std::mutex> lock(stack.mutex_);
    return stack.arep_ != kNoAr;
}

bool DcpResponder::takeAnswer() {
    int left = answers_.load(std::memory_order_relaxed);
    while (left > 0)
        if (answers_.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) return true;
    return false;
}

void DcpResponder::onFrame(const std::uint8_t* frame, std::size_t length) {
    dcp::Frame request;
    if (!dcp::decode(frame, length, request) || request.serviceType != dcp::kRequest) return;
    v::pnio::MacAddress self;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!started_) return;
        self = identity_.mac;
    }
    const bool toUs = request.destination == self;
    if (request.frameId == v::pnio::kFrameIdDcpIdentifyRequest &&
        request.serviceId == static_cast<std::uint8_t>(dcp::Service::Identify) &&
        (toUs || request.destination == v::pnio::kDcpIdentifyMulticast)) {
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
    for (Waiting& w : waiting_) {
        // A repeat of a request whose answer waits gets that one answer.
        if (w.due && w.xid == request.xid && w.to == request.source) return;
        if (!w.due) place = &w;
    }
    // All places taken: the answer due last gives way to one due sooner,
    // so that no requester's long delay keeps a controller waiting.
    if (place == nullptr) {
        Waiting* last = &waiting_[0];
        for (Waiting& w : waiting_)
            if (w.at > last->at) last = &w;
        if (last->at > at) place = last;
    }
    if (place == nullptr || !takeAnswer()) return;
    *place = Waiting{true, at, request.xid, request.source};
}

void DcpResponder::get(const dcp::Frame& request) {
    if (!takeAnswer()) return;
    const dcp::Identity id = identity();
    std::uint8_t frame[v::pnio::kMaxFrame];
    const std::size_t n = dcp::encodeGetResponse(id, request, frame, sizeof frame);
    if (n != 0) (void)wire_.ethernet().send(frame, n);
}

void DcpResponder::set(const dcp::Frame& request) {
    if (!takeAnswer()) return;
    dcp::SetResult results[dcp::kMaxBlocks];
    bool keep = false;
    dcp::Identity identityBefore;
    Stored storedBefore;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        identityBefore = identity_;
        storedBefore = stored_;
    }
    for (int i = 0; i < request.blockCount; ++i) {
        const dcp::Block& b = request.blocks[i];
        results[i].option = b.option;
        results[i].suboption = b.suboption;
        results[i].error = setBlock(b, keep);
    }
    if (keep) {
        Stored stored;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stored = stored_;
        }
        if (!save(store_path_, stored)) {
            std::fprintf(stderr, "PROFINET: the name of station could not be kept in %s: the set is refused\n",
                         store_path_.c_str());
            // A controller told "kept" would lose the name at the next
            // start: the set fails whole, and the device keeps what it had.
            {
                std::lock_guard<std::mutex> lock(mutex_);
                identity_ = identityBefore;
                stored_ = storedBefore;
            }
            for (int i = 0; i < request.blockCount; ++i)
                if (results[i].error == dcp::BlockError::None) results[i].error = dcp::BlockError::Resource;
        }
    }
    std::uint8_t frame[v::pnio::kMaxFrame];
    const std::size_t n =
        dcp::encodeSetResponse(identity().mac, request, results, request.blockCount, frame, sizeof frame);
    if (n != 0) (void)wire_.ethernet().send(frame, n);
}

dcp::BlockError DcpResponder::setBlock(const dcp::Block& b, bool& keep) {
    using dcp::BlockError;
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
        const bool same = length == identity_.nameLength && std::memcmp(name, identity_.name, length) == 0;
        if (busy && !same) return BlockError::InOperation;
        copyName(identity_.name, identity_.nameLength, name, length);
        if (permanent) {
            stored_.hasName = true;
            copyName(stored_.name, stored_.nameLength, name, length);
            keep = true;
        }
        return BlockError::None;
    }
    if (b.option == dcp::kOptionIp && b.suboption == dcp::kSubIpParameter) {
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

void DcpResponder::restoreFactory() {
    std::lock_guard<std::mutex> lock(mutex_);
    stored_ = Stored{};
    copyName(identity_.name, identity_.nameLength, factory_.name, factory_.nameLength);
    identity_.ip = factory_.ip;
    identity_.netmask = factory_.netmask;
    identity_.gateway = factory_.gateway;
}

void DcpResponder::signalLed(bool on) {
    Stack::Request request;
    request.kind = Stack::RequestKind::SignalLed;
    request.index = on ? 1 : 0;
    (void)wire_.stack().queue(request);
}

void DcpResponder::sendLldp() {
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

void DcpResponder::periodic() {
    Waiting answers[kIdentifyWaiting];
    int answerCount = 0;
    bool lldp = false;
    int toggle = -1;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!started_) return;
        ++tick_;
        for (Waiting& w : waiting_) {
            if (!w.due || tick_ < w.at) continue;
            w.due = false;
            answers[answerCount++] = w;
        }
        if (signal_left_ > 0 && tick_ >= signal_at_) {
            // Odd counts left switch on: the flashes end dark.
            toggle = signal_left_ % 2 == 0 ? 1 : 0;
            --signal_left_;
            signal_at_ = tick_ + ticksOf(kSignalToggleMs);
        }
        if (tick_ >= lldp_at_) {
            lldp = true;
            lldp_at_ = tick_ + ticksOf(kLldpIntervalMs);
        }
        if (tick_ >= refill_at_) {
            refill_at_ = tick_ + ticksOf(kAnswerRefillMs);
            if (answers_.load(std::memory_order_relaxed) < kAnswerBurst)
                answers_.fetch_add(1, std::memory_order_relaxed);
        }
    }
    if (toggle >= 0) signalLed(toggle == 1);
    if (answerCount > 0) {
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
