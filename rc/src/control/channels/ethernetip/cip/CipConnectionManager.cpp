/*
 * Turns a scanner's open and close requests into entries in the stack's connection table, and
 * writes the reply data. An open passes through three stages: decodeForwardOpen reads the bytes
 * into a ForwardOpenRequest, open checks that against the identity and the connection points and
 * fills a NetworkConnection, and serveConnectionManager writes the reply from both. A CmStatus
 * travels back through the stages, and the first one that is not 0 ends the work. The code keeps
 * no state of its own; configuration data stay a pointer into the request, so that buffer must
 * live until the call returns.
 */
#include "control/channels/ethernetip/cip/CipConnectionManager.h"

#include "control/channels/ethernetip/cip/CipIo.h"
#include "control/channels/ethernetip/cip/CipStack.h"
#include "common/ByteCursor.h"

namespace rc::control::cip {

namespace {

constexpr std::uint8_t kConnectionFailure = 0x01;
constexpr std::uint8_t kServiceNotSupported = 0x08;
constexpr std::uint8_t kReplyTooLarge = 0x11;
constexpr std::uint8_t kNotEnoughData = 0x13;
constexpr std::uint8_t kTooMuchData = 0x15;
constexpr std::uint8_t kInvalidParameter = 0x20;
constexpr std::uint16_t kAssemblyClass = 0x04;

// Wraps an extended status in general status 0x01, the only general status for which finish
// reports an additional word.
CmStatus failure(std::uint16_t extended) { return {kConnectionFailure, extended}; }

using v::common::ByteReader;
using v::common::ByteWriter;

// Splits the parameter word. For example 0x4826 in the 16-bit form gives size 0x026 = 38 bytes,
// fixed size, priority 2 and type 2; the large form of the same request is 0x48000026.
NetworkParameters parameters(std::uint32_t v, bool large) {
    NetworkParameters n;
    if (large) {
        n.size = static_cast<std::uint16_t>(v & 0xFFFFu);
        // The large form's flags sit 16 bits higher than the small form's, so after this shift
        // both share the extraction below. The size must be taken first, because the shift drops
        // it.
        v >>= 16;
    } else {
        n.size = static_cast<std::uint16_t>(v & 0x1FFu);
    }
    n.variable = (v >> 9 & 1u) != 0;
    n.priority = static_cast<std::uint8_t>(v >> 10 & 3u);
    n.type = static_cast<std::uint8_t>(v >> 13 & 3u);
    n.redundantOwner = (v >> 15 & 1u) != 0;
    return n;
}

// Reads a logical segment's value after its type byte: 8-bit, or 16-bit
// after a pad byte. false for another format.
bool logicalValue(std::uint8_t type, ByteReader& r, std::uint16_t* value) {
    // The low two bits give the format: 20 04 and 21 00 04 00 both yield 4, while 0x22 and 0x23
    // are refused.
    switch (type & 0x03u) {
    case 0: *value = r.u8(); return true;
    case 1:
        r.skip(1);
        *value = r.le16();
        return true;
    default: return false;
    }
}

// The connection path, segment by segment in one loop.
CmStatus decodePath(const std::uint8_t* path, std::size_t length, ForwardOpenRequest* q) {
    // The order of the segments is enforced by what has been seen so far: classSeen, hasKey,
    // hasConfigurationInstance and points. A new segment type needs its place in these conditions,
    // or it will be accepted anywhere.
    ByteReader r(path, length);
    bool classSeen = false;
    while (r.remaining() > 0) {
        const std::uint8_t type = r.u8();
        std::uint16_t value = 0;
        if (type == 0x34) {
            if (q->hasKey || classSeen || r.u8() != 4 || r.remaining() < 8) return failure(0x0315);
            q->hasKey = true;
            q->keyVendor = r.le16();
            q->keyDeviceType = r.le16();
            q->keyProductCode = r.le16();
            q->keyMajor = r.u8();
            q->keyMinor = r.u8();
        } else if (type == 0x01) {
            if (classSeen || r.u8() != 0) return failure(0x0315);
        } else if ((type & 0xFCu) == 0x20) {
            if (classSeen || !logicalValue(type, r, &value) || value != kAssemblyClass)
                return failure(0x0315);
            classSeen = true;
        } else if ((type & 0xFCu) == 0x24) {
            // One configuration instance at most, and only between the class and the first
            // connection point.
            if (!classSeen || q->hasConfigurationInstance || q->points > 0 || !logicalValue(type, r, &value))
                return failure(0x0315);
            q->hasConfigurationInstance = true;
            q->configurationInstance = value;
        } else if (type == 0x80) {
            // The length counts 16-bit words: 80 05 announces 10 bytes. It is compared with what
            // remains before the pointer is kept, so the data lie wholly inside the path.
            const std::size_t bytes = 2u * r.u8();
            const bool placed = q->hasConfigurationInstance && q->configurationData == nullptr && q->points == 0;
            if (!placed || r.remaining() < bytes) return failure(0x0315);
            q->configurationData = r.here();
            q->configurationLength = bytes;
            r.skip(bytes);
        } else if ((type & 0xFCu) == 0x2C) {
            // The first point is the consumed one, the second the produced one; a third is
            // refused.
            if (!classSeen || !logicalValue(type, r, &value) || q->points >= 2) return failure(0x0315);
            (q->points == 0 ? q->consumedPoint : q->producedPoint) = value;
            ++q->points;
        } else {
            return failure(0x0315);
        }
    }
    // A read past the end is a segment cut short.
    if (!r.ok()) return failure(0x0315);
    // Segments that are valid one by one but do not name the class and two points get 0x0117
    // instead of 0x0315; an empty path ends here too.
    if (!classSeen || q->points != 2) return failure(0x0117);
    return {};
}

// Sets *why only when it returns false. Vendor and product code are tested first, then device
// type, then revision, so a key wrong in several fields reports the earliest.
bool keyMatches(const ForwardOpenRequest& q, const Identity& id, std::uint16_t* why) {
    if (!q.hasKey) return true;
    if ((q.keyVendor != 0 && q.keyVendor != id.vendorId) ||
        (q.keyProductCode != 0 && q.keyProductCode != id.productCode)) {
        *why = 0x0114;
        return false;
    }
    if (q.keyDeviceType != 0 && q.keyDeviceType != id.deviceType) {
        *why = 0x0115;
        return false;
    }
    const std::uint8_t major = q.keyMajor & 0x7Fu;
    const bool compatible = (q.keyMajor & 0x80u) != 0;
    // A zero major skips the minor as well. Against revision 1.4, major 0x81 with minor 2 passes
    // as compatible (2 <= 4), major 0x01 with minor 2 fails, and major 0x01 with minor 0 passes.
    if (major != 0) {
        const bool ok = major == id.revisionMajor &&
                        (compatible ? q.keyMinor <= id.revisionMinor
                                    : (q.keyMinor == 0 || q.keyMinor == id.revisionMinor));
        if (!ok) {
            *why = 0x0116;
            return false;
        }
    }
    return true;
}

bool sizeFits(const NetworkParameters& n, std::size_t needed) {
    return n.variable ? n.size >= needed : n.size == needed;
}

// Rounds up to whole milliseconds, so a connection is never run faster than asked: 5000 us gives
// 5, 5001 us gives 6. The 64-bit widening keeps the addition from wrapping.
std::int64_t rpiMs(std::uint32_t us) { return (static_cast<std::int64_t>(us) + 999) / 1000; }

// Checks a decoded request against the configured points and enters it.
CmStatus open(const ForwardOpenRequest& q, const ExplicitContext& context, NetworkConnection* c) {
    // The low four bits must be class 1 and bits 4 to 6 cyclic; bit 7 is left out of the test, so
    // 0x01 and 0x81 both pass.
    if ((q.transport & 0x0Fu) != 1 || (q.transport >> 4 & 7u) != 0) return failure(0x0103);
    // This bound also limits the shift in the time-out below to 4 << 7 = 512.
    if (q.multiplier > 7) return {kInvalidParameter, 0};
    if (q.otRpiUs < kMinRpiUs || q.otRpiUs > kMaxRpiUs || q.toRpiUs < kMinRpiUs || q.toRpiUs > kMaxRpiUs)
        return failure(0x0111);
    if (q.ot.type != 2 || q.to.type != 2 || q.ot.redundantOwner || q.to.redundantOwner) return failure(0x0108);
    std::uint16_t why = 0;
    if (!keyMatches(q, GetIdentity(), &why)) return failure(why);

    const bool withConfiguration = q.hasConfigurationInstance && q.configurationInstance == kConfigurationAssembly;
    // Configuration data are accepted only for the configuration assembly, since the copy at the
    // end writes to that one.
    if (!withConfiguration && q.configurationData != nullptr) return failure(0x0118);
    bool found = false;
    bool otherVariant = false;
    // The consumed point selects the kind of connection. Once it matches, a different produced
    // point is refused at once without trying the remaining kinds.
    for (ConnectionKind kind :
         {ConnectionKind::kExclusiveOwner, ConnectionKind::kInputOnly, ConnectionKind::kListenOnly}) {
        int consumed = -1, produced = -1;
        if (FindConnectionPoint(kind, withConfiguration, &consumed, &produced) == 0 &&
            consumed == q.consumedPoint) {
            if (produced != q.producedPoint) return failure(0x0117);
            c->kind = kind;
            found = true;
            break;
        }
        // Remembers that the point exists with the opposite configuration choice, so the scanner
        // is told 0x0118 (configuration path) and not 0x0117 (unknown point).
        if (FindConnectionPoint(kind, !withConfiguration, &consumed, &produced) == 0 && consumed == q.consumedPoint)
            otherVariant = true;
    }
    if (!found) return failure(otherVariant ? 0x0118 : 0x0117);

    const bool owner = c->kind == ConnectionKind::kExclusiveOwner;
    // Sizes are asked for at each open, as they depend on the mode. With the fixed mode's 276
    // consumed and 412 produced bytes, an owner needs 2 + 4 + 276 = 282 and T->O 2 + 412 = 414.
    const std::size_t consumedSize = AssemblySize(q.consumedPoint);
    // A heartbeat: nothing, the sequence count, or the count and the
    // run/idle header.
    const bool otFits =
        owner ? sizeFits(q.ot, 2 + 4 + consumedSize) : (q.ot.size == 0 || q.ot.size == 2 || q.ot.size == 6);
    if (!otFits || !sizeFits(q.to, 2 + AssemblySize(q.producedPoint))) return failure(0x0109);
    if (q.configurationData != nullptr && q.configurationLength != AssemblySize(kConfigurationAssembly))
        return failure(0x0118);

    c->withConfiguration = withConfiguration;
    c->toId = q.toId;
    c->serial = q.serial;
    c->vendor = q.vendor;
    c->originatorSerial = q.originatorSerial;
    // The address comes from the TCP session, not from the request: T->O data go there, and a
    // later close is looked up with its own session's address.
    c->originatorIp = context.originatorIp;
    c->toIp = context.originatorIp;
    c->toPort = kIoPort;
    c->otRpiMs = rpiMs(q.otRpiUs);
    c->toRpiMs = rpiMs(q.toRpiUs);
    // For example an O->T RPI of 10 ms with multiplier 2 gives 10 * (4 << 2) = 160 ms.
    c->timeoutMs = c->otRpiMs * (std::int64_t{4} << q.multiplier);
    c->heartbeatHeader = !owner && q.ot.size == 6;
    // Nonzero is the extended status of a refusal. Returning here leaves the configuration
    // assembly as it was.
    if (const std::uint16_t refused = OpenNetworkConnection(*c)) return failure(refused);
    // The configuration is applied once the connection stands.
    if (q.configurationData != nullptr)
        CopyAssemblyIn(kConfigurationAssembly, q.configurationData, q.configurationLength);
    return {};
}

void writeTriad(ByteWriter& w, std::uint16_t serial, std::uint16_t vendor, std::uint32_t originatorSerial) {
    w.le16(serial);
    w.le16(vendor);
    w.le32(originatorSerial);
}

// Ends each reply. If the writer ran out of room, the partial data are dropped and only the
// general status remains; extendedStatus then keeps the 0 the caller set.
std::uint8_t finish(const CmStatus& status, ByteWriter& w, std::size_t* replyLength, int* extended,
                    std::uint16_t* extendedStatus) {
    if (!w.ok()) {
        *replyLength = 0;
        *extended = 0;
        return kReplyTooLarge;
    }
    *replyLength = w.size();
    *extended = status.general == kConnectionFailure ? 1 : 0;
    *extendedStatus = status.general == kConnectionFailure ? status.extended : 0;
    return status.general;
}

}  // namespace

CmStatus decodeForwardOpen(const std::uint8_t* data, std::size_t length, bool large, ForwardOpenRequest* q,
                           bool* hasTriad) {
    *q = ForwardOpenRequest{};
    *hasTriad = false;
    // 18 bytes reach exactly to the end of the triad (2 + 4 + 4 + 2 + 2 + 4). Anything shorter
    // gets a failure reply without data.
    if (length < 18) return {kNotEnoughData, 0};
    ByteReader r(data, length);
    r.skip(2);
    q->otId = r.le32();
    q->toId = r.le32();
    q->serial = r.le16();
    q->vendor = r.le16();
    q->originatorSerial = r.le32();
    *hasTriad = true;
    q->multiplier = r.u8();
    r.skip(3);
    q->otRpiUs = r.le32();
    q->ot = parameters(large ? r.le32() : r.le16(), large);
    q->toRpiUs = r.le32();
    q->to = parameters(large ? r.le32() : r.le16(), large);
    q->transport = r.u8();
    const std::size_t fixed = large ? 40 : 36;
    // Tested after the reads so that a request cut off behind the triad still returns it; the
    // other fields mean nothing when this fails.
    if (length < fixed) return {kNotEnoughData, 0};
    const std::size_t pathBytes = 2u * r.u8();
    if (r.remaining() < pathBytes) return {kNotEnoughData, 0};
    // The path must fill the rest of the request exactly; surplus bytes are an error, not ignored.
    if (r.remaining() > pathBytes) return {kTooMuchData, 0};
    return decodePath(r.here(), pathBytes, q);
}

CmStatus decodeForwardClose(const std::uint8_t* data, std::size_t length, ForwardCloseRequest* q, bool* hasTriad) {
    *q = ForwardCloseRequest{};
    *hasTriad = false;
    // Two ignored bytes and the triad make 10; path size and reserved byte make 12. Between the
    // two, the failure reply can still name the connection.
    if (length < 10) return {kNotEnoughData, 0};
    ByteReader r(data, length);
    r.skip(2);
    q->serial = r.le16();
    q->vendor = r.le16();
    q->originatorSerial = r.le32();
    *hasTriad = true;
    if (length < 12) return {kNotEnoughData, 0};
    const std::size_t pathBytes = 2u * r.u8();
    r.skip(1);
    // The path names the connection's points again; the triad alone
    // decides which connection closes.
    if (r.remaining() < pathBytes) return {kNotEnoughData, 0};
    if (r.remaining() > pathBytes) return {kTooMuchData, 0};
    return {};
}

std::uint8_t serveConnectionManager(std::uint8_t service, const std::uint8_t* data, std::size_t length,
                                    const ExplicitContext& context, std::uint8_t* reply, std::size_t room,
                                    std::size_t* replyLength, int* extended, std::uint16_t* extendedStatus) {
    *replyLength = 0;
    *extended = 0;
    *extendedStatus = 0;
    // Room for the longest reply before anything opens, so an opened
    // connection always gets its reply.
    constexpr std::size_t kLongestReply = 26;
    // 26 is the successful open: two ids (8), triad (8), two intervals (8) and two closing bytes.
    // The test comes before the service is looked at, so it applies to closes and unknown services
    // too.
    if (reply == nullptr || room < kLongestReply) return kReplyTooLarge;
    ByteWriter w(reply, room);
    if (service == kServiceForwardOpen || service == kServiceLargeForwardOpen) {
        ForwardOpenRequest q;
        bool hasTriad = false;
        CmStatus status = decodeForwardOpen(data, length, service == kServiceLargeForwardOpen, &q, &hasTriad);
        NetworkConnection c;
        if (status.general == 0) status = open(q, context, &c);
        if (status.general == 0) {
            w.le32(c.otId);
            w.le32(c.toId);
            writeTriad(w, q.serial, q.vendor, q.originatorSerial);
            // Reports the rounded interval really used, back in microseconds: a request for 5001
            // us is answered with 6000. The 10 s limit keeps the product within 32 bits.
            w.le32(static_cast<std::uint32_t>(c.otRpiMs * 1000));
            w.le32(static_cast<std::uint32_t>(c.toRpiMs * 1000));
            w.u8(0);
            w.u8(0);
        } else if (hasTriad) {
            writeTriad(w, q.serial, q.vendor, q.originatorSerial);
            w.u8(0);
            w.u8(0);
        }
        return finish(status, w, replyLength, extended, extendedStatus);
    }
    if (service == kServiceForwardClose) {
        ForwardCloseRequest q;
        bool hasTriad = false;
        CmStatus status = decodeForwardClose(data, length, &q, &hasTriad);
        // The session's address is part of the lookup, so a matching triad sent from another
        // address is not enough to close the connection.
        if (status.general == 0 && !CloseNetworkConnection(q.serial, q.vendor, q.originatorSerial,
                                                           context.originatorIp))
            status = failure(0x0107);
        // A close is answered with the same bytes whether it succeeded or failed; only the status
        // differs.
        if (hasTriad) {
            writeTriad(w, q.serial, q.vendor, q.originatorSerial);
            w.u8(0);
            w.u8(0);
        }
        return finish(status, w, replyLength, extended, extendedStatus);
    }
    return finish({kServiceNotSupported, 0}, w, replyLength, extended, extendedStatus);
}

}  // namespace rc::control::cip
