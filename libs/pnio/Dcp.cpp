#include "pnio/Dcp.h"

#include <cstring>

#include "common/ByteCursor.h"

namespace v::pnio::dcp {

using common::ByteReader;
using common::ByteWriter;

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameText(const std::uint8_t* a, std::size_t aLength, const char* b, std::size_t bLength) {
    if (aLength != bLength) return false;
    for (std::size_t i = 0; i < aLength; ++i)
        if (lower(static_cast<char>(a[i])) != lower(b[i])) return false;
    return true;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The Ethernet header of a frame to `to`, then the frame id; the DCP header
// follows with its data length patched once the blocks are written.
void header(ByteWriter& w, const MacAddress& to, const MacAddress& from, std::uint16_t frameId, Service service,
            std::uint8_t type, std::uint32_t xid) {
    w.bytes(to.data(), to.size());
    w.bytes(from.data(), from.size());
    w.be16(kEtherTypeProfinet);
    w.be16(frameId);
    w.u8(static_cast<std::uint8_t>(service));
    w.u8(type);
    w.be32(xid);
    w.be16(0);  // response delay: none in answers
    w.be16(0);  // data length, patched
}

constexpr std::size_t kDataLengthAt = kEthernetHeader + 2 + 8;

std::size_t finish(ByteWriter& w) {
    if (!w.ok()) return 0;
    w.patchBe16(kDataLengthAt, static_cast<std::uint16_t>(w.size() - kDataLengthAt - 2));
    return w.size();
}

// One answer block: option, suboption, length, block info, value, pad.
// Written whole or not at all, so an answer that runs out of room ends
// with its last whole block.
class BlockOut {
public:
    // roomLeft: what the frame can still take.
    BlockOut(ByteWriter& frame, std::size_t roomLeft) : frame_(frame), room_left_(roomLeft), w_(room_, sizeof room_) {}
    ByteWriter& value() { return w_; }
    void commit(std::uint8_t option, std::uint8_t suboption, bool withInfo, std::uint16_t info) {
        if (!w_.ok()) return;
        const std::size_t length = w_.size() + (withInfo ? 2 : 0);
        if (4 + length + (length & 1) > room_left_) return;
        frame_.u8(option);
        frame_.u8(suboption);
        frame_.be16(static_cast<std::uint16_t>(length));
        if (withInfo) frame_.be16(info);
        frame_.bytes(room_, w_.size());
        if (length & 1) frame_.u8(0);
    }

private:
    ByteWriter& frame_;
    const std::size_t room_left_;
    std::uint8_t room_[kMaxNameLength + 64 + 8];
    ByteWriter w_;
};

// The value of one of the device's options, with its block info; false
// for an option it does not have.
bool writeValue(const Identity& self, std::uint8_t option, std::uint8_t suboption, ByteWriter& w,
                std::uint16_t& info) {
    info = 0;
    if (option == kOptionIp && suboption == kSubIpMac) {
        w.bytes(self.mac.data(), self.mac.size());
        return true;
    }
    if (option == kOptionIp && suboption == kSubIpParameter) {
        info = self.ip != 0 ? kIpInfoSet : 0;
        w.be32(self.ip);
        w.be32(self.netmask);
        w.be32(self.gateway);
        return true;
    }
    if (option == kOptionDevice) {
        switch (suboption) {
            case kSubDeviceVendor: w.bytes(self.vendor, self.vendorLength); return true;
            case kSubDeviceName: w.bytes(self.name, self.nameLength); return true;
            case kSubDeviceId:
                w.be16(self.vendorId);
                w.be16(self.deviceId);
                return true;
            case kSubDeviceRole:
                w.u8(self.role);
                w.u8(0);
                return true;
            case kSubDeviceOptions: {
                static constexpr std::uint8_t kOptions[][2] = {
                    {kOptionIp, kSubIpMac},           {kOptionIp, kSubIpParameter},
                    {kOptionDevice, kSubDeviceVendor}, {kOptionDevice, kSubDeviceName},
                    {kOptionDevice, kSubDeviceId},     {kOptionDevice, kSubDeviceRole},
                    {kOptionDevice, kSubDeviceOptions}, {kOptionDevice, kSubDeviceAlias},
                    {kOptionDevice, kSubDeviceInstance}, {kOptionDevice, kSubDeviceOemId},
                    {kOptionControl, kSubControlStart}, {kOptionControl, kSubControlEnd},
                    {kOptionControl, kSubControlSignal}, {kOptionControl, kSubControlResponse},
                    {kOptionControl, kSubControlFactoryReset}, {kOptionControl, kSubControlResetToFactory},
                    {kOptionInitiative, kSubInitiative},
                };
                for (const auto& o : kOptions) w.bytes(o, 2);
                return true;
            }
            case kSubDeviceAlias:
                // Without a name there is no alias.
                if (self.nameLength == 0 || self.portIdLength == 0) return false;
                w.bytes(self.portId, self.portIdLength);
                w.u8('.');
                w.bytes(self.name, self.nameLength);
                return true;
            case kSubDeviceInstance: w.be16(self.instance); return true;
            case kSubDeviceOemId:
                w.be16(self.oemVendorId);
                w.be16(self.oemDeviceId);
                return true;
            default: return false;
        }
    }
    if (option == kOptionInitiative && suboption == kSubInitiative) {
        w.be16(self.sendsHello ? kInitiativeHello : 0);
        return true;
    }
    return false;
}

std::size_t roomOf(const ByteWriter& w, std::size_t room) { return w.ok() ? room - w.size() : 0; }

void putOption(ByteWriter& frame, std::size_t room, const Identity& self, std::uint8_t option,
               std::uint8_t suboption) {
    BlockOut block(frame, roomOf(frame, room));
    std::uint16_t info = 0;
    if (writeValue(self, option, suboption, block.value(), info)) block.commit(option, suboption, true, info);
}

void putError(ByteWriter& frame, std::size_t room, std::uint8_t option, std::uint8_t suboption, BlockError error) {
    BlockOut block(frame, roomOf(frame, room));
    block.value().u8(option);
    block.value().u8(suboption);
    block.value().u8(static_cast<std::uint8_t>(error));
    block.commit(kOptionControl, kSubControlResponse, false, 0);
}

// The blocks of an identify answer and a hello alike.
void putIdentity(ByteWriter& w, std::size_t room, const Identity& self) {
    static constexpr std::uint8_t kIdentify[][2] = {
        {kOptionDevice, kSubDeviceVendor},   {kOptionDevice, kSubDeviceName},  {kOptionDevice, kSubDeviceId},
        {kOptionDevice, kSubDeviceRole},     {kOptionDevice, kSubDeviceOptions}, {kOptionDevice, kSubDeviceAlias},
        {kOptionDevice, kSubDeviceInstance}, {kOptionDevice, kSubDeviceOemId}, {kOptionIp, kSubIpParameter},
        {kOptionInitiative, kSubInitiative},
    };
    for (const auto& o : kIdentify) putOption(w, room, self, o[0], o[1]);
}

bool filterMatches(const Block& b, const Identity& self) {
    std::uint8_t value[kMaxNameLength + 64 + 8];
    ByteWriter w(value, sizeof value);
    std::uint16_t info = 0;
    if (!writeValue(self, b.option, b.suboption, w, info) || !w.ok()) return false;
    if (b.option == kOptionDevice &&
        (b.suboption == kSubDeviceName || b.suboption == kSubDeviceAlias || b.suboption == kSubDeviceVendor))
        return sameText(b.value, b.length, reinterpret_cast<const char*>(value), w.size());
    // Options, role and initiative describe the device rather than pick
    // one; a filter on them is not one a controller sends.
    if (b.option == kOptionDevice && b.suboption == kSubDeviceOptions) return false;
    return b.length == w.size() && std::memcmp(b.value, value, w.size()) == 0;
}

}  // namespace

bool decode(const std::uint8_t* frame, std::size_t length, Frame& out) {
    out = Frame{};
    if (frame == nullptr) return false;
    ByteReader r(frame, length);
    r.bytes(out.destination.data(), out.destination.size());
    r.bytes(out.source.data(), out.source.size());
    std::uint16_t type = r.be16();
    if (type == kEtherTypeVlan) {
        r.skip(2);
        type = r.be16();
    }
    if (!r.ok() || type != kEtherTypeProfinet) return false;
    out.frameId = r.be16();
    if (out.frameId < kFrameIdDcpHello || out.frameId > kFrameIdDcpIdentifyResponse) return false;
    out.serviceId = r.u8();
    out.serviceType = r.u8();
    out.xid = r.be32();
    out.responseDelay = r.be16();
    out.dataLength = r.be16();
    if (!r.ok() || out.dataLength > r.remaining()) return false;
    // What follows the data (the Ethernet padding) is not looked at.
    ByteReader data = r.sub(out.dataLength);
    const bool getList = out.serviceId == static_cast<std::uint8_t>(Service::Get) && out.serviceType == kRequest;
    while (data.remaining() > 0) {
        if (out.blockCount == kMaxBlocks) return false;
        Block& b = out.blocks[out.blockCount++];
        b.option = data.u8();
        b.suboption = data.u8();
        if (getList) {
            if (!data.ok()) return false;
            continue;
        }
        b.length = data.be16();
        if (!data.ok() || b.length > data.remaining()) return false;
        b.value = data.here();
        data.skip(b.length);
        // The pad byte after an odd value; the last block may end without.
        if ((b.length & 1) != 0 && data.remaining() > 0) data.skip(1);
    }
    return data.ok();
}

bool identifyMatches(const Frame& request, const Identity& self) {
    if (request.frameId != kFrameIdDcpIdentifyRequest ||
        request.serviceId != static_cast<std::uint8_t>(Service::Identify) || request.serviceType != kRequest ||
        request.blockCount == 0)
        return false;
    if (request.blockCount == 1 && request.blocks[0].option == kOptionAll && request.blocks[0].suboption == kSubAll)
        return true;
    for (int i = 0; i < request.blockCount; ++i)
        if (!filterMatches(request.blocks[i], self)) return false;
    return true;
}

bool identifyPicksStation(const Frame& request) {
    for (int i = 0; i < request.blockCount; ++i) {
        const Block& b = request.blocks[i];
        if ((b.option == kOptionDevice && (b.suboption == kSubDeviceName || b.suboption == kSubDeviceAlias)) ||
            (b.option == kOptionIp && b.suboption == kSubIpParameter))
            return true;
    }
    return false;
}

std::size_t encodeIdentifyResponse(const Identity& self, const MacAddress& to, std::uint32_t xid, std::uint8_t* out,
                                   std::size_t room) {
    ByteWriter w(out, room);
    header(w, to, self.mac, kFrameIdDcpIdentifyResponse, Service::Identify, kResponseSuccess, xid);
    putIdentity(w, room, self);
    return finish(w);
}

std::size_t encodeHello(const Identity& self, std::uint32_t xid, std::uint8_t* out, std::size_t room) {
    ByteWriter w(out, room);
    header(w, kDcpHelloMulticast, self.mac, kFrameIdDcpHello, Service::Hello, kRequest, xid);
    putIdentity(w, room, self);
    return finish(w);
}

std::size_t encodeGetResponse(const Identity& self, const Frame& request, std::uint8_t* out, std::size_t room) {
    ByteWriter w(out, room);
    header(w, request.source, self.mac, kFrameIdDcpGetSet, Service::Get, kResponseSuccess, request.xid);
    for (int i = 0; i < request.blockCount; ++i) {
        const Block& b = request.blocks[i];
        std::uint8_t scratch[kMaxNameLength + 64 + 8];
        ByteWriter probe(scratch, sizeof scratch);
        std::uint16_t info = 0;
        if (writeValue(self, b.option, b.suboption, probe, info)) {
            putOption(w, room, self, b.option, b.suboption);
        } else {
            const bool knownOption =
                b.option == kOptionIp || b.option == kOptionDevice || b.option == kOptionInitiative;
            putError(w, room, b.option, b.suboption,
                     knownOption ? BlockError::SuboptionUnsupported : BlockError::OptionUnsupported);
        }
    }
    return finish(w);
}

std::size_t encodeSetResponse(const MacAddress& self, const Frame& request, const SetResult* results, int count,
                              std::uint8_t* out, std::size_t room) {
    ByteWriter w(out, room);
    header(w, request.source, self, kFrameIdDcpGetSet, Service::Set, kResponseSuccess, request.xid);
    for (int i = 0; i < count; ++i) putError(w, room, results[i].option, results[i].suboption, results[i].error);
    return finish(w);
}

bool validName(const char* name, std::size_t length) {
    if (length == 0) return true;
    if (name == nullptr || length > kMaxNameLength) return false;
    std::size_t labelStart = 0;
    int labels = 0;
    bool allDigitsAndDots = true;
    for (std::size_t i = 0; i <= length; ++i) {
        if (i == length || name[i] == '.') {
            const std::size_t labelLength = i - labelStart;
            if (labelLength == 0 || labelLength > 63) return false;
            if (name[labelStart] == '-' || name[i - 1] == '-') return false;
            ++labels;
            labelStart = i + 1;
            continue;
        }
        const char c = name[i];
        if (!((c >= 'a' && c <= 'z') || isDigit(c) || c == '-')) return false;
        if (!isDigit(c)) allDigitsAndDots = false;
    }
    if (allDigitsAndDots && labels == 4) return false;
    // "port-xyz" and "port-xyz-abcde" name ports, never a station.
    std::size_t first = 0;
    while (first < length && name[first] != '.') ++first;
    auto digits = [&](std::size_t from, std::size_t n) {
        for (std::size_t k = from; k < from + n; ++k)
            if (!isDigit(name[k])) return false;
        return true;
    };
    if (first >= 8 && std::memcmp(name, "port-", 5) == 0 && digits(5, 3)) {
        if (first == 8) return false;
        if (first == 14 && name[8] == '-' && digits(9, 5)) return false;
    }
    return true;
}

bool validIpSuite(std::uint32_t ip, std::uint32_t netmask, std::uint32_t gateway) {
    if (ip == 0 && netmask == 0 && gateway == 0) return true;
    // Contiguous: the inverted mask plus one is a power of two.
    const std::uint32_t host = ~netmask;
    if (netmask == 0 || (host & (host + 1)) != 0) return false;
    const std::uint32_t part = ip & host;
    if (ip == 0 || part == 0 || part == host) return false;
    if (gateway != 0 && (gateway & netmask) != (ip & netmask)) return false;
    return true;
}

std::uint32_t responseDelayMs(std::uint16_t factor, const MacAddress& mac) {
    if (factor <= 1) return 0;
    if (factor > kMaxResponseDelayFactor) factor = kMaxResponseDelayFactor;
    const std::uint32_t spread = static_cast<std::uint32_t>(mac[4] << 8 | mac[5]);
    return (spread % factor) * 10;
}

}  // namespace v::pnio::dcp
