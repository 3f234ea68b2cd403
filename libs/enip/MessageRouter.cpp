/*
 * Converts message router requests, replies and EPATHs between bytes and structs. decodeRequest
 * only splits off the path by its word count; decodeEpath is what reads path bytes into segments,
 * which Epath::find then searches. Nothing is copied: the data pointers in Request, Reply and
 * Segment come from the reader's position in the input, so that buffer has to outlive them. Each
 * decoder ends on the reader's ok(), and its output counts only when it returns true.
 */
#include "enip/MessageRouter.h"

namespace v::enip {

// Gives the first match only: of two connection points, 0x2C 0x96 0x2C 0x64, it returns 150, and a
// caller wanting 100 has to walk the segments. The pointer is into this Epath.
const Segment* Epath::find(SegmentKind kind) const {
    for (std::size_t k = 0; k < count; ++k)
        if (segments[k].kind == kind) return &segments[k];
    return nullptr;
}

namespace {

// Logical type bits 2-4 of the segment byte.
bool logicalKind(std::uint8_t type, SegmentKind& kind) {
    switch (type) {
    case 0: kind = SegmentKind::kClass; return true;
    case 1: kind = SegmentKind::kInstance; return true;
    case 2: kind = SegmentKind::kMember; return true;
    case 3: kind = SegmentKind::kConnectionPoint; return true;
    case 4: kind = SegmentKind::kAttribute; return true;
    default: return false;
    }
}

// Indexed by the type numbers of logicalKind, so the order matters. These are the 8-bit forms;
// OR-ing in 1 or 2 gives the 16- and 32-bit ones.
constexpr std::uint8_t kLogicalType[] = {0x20, 0x24, 0x28, 0x2C, 0x30};

}  // namespace

bool decodeEpath(const std::uint8_t* data, std::size_t size, Epath& out) {
    out = Epath{};
    ByteReader r(data, size);
    while (r.ok() && r.remaining() > 0) {
        if (out.count == kMaxSegments) return false;
        Segment& s = out.segments[out.count];
        const std::uint8_t first = r.u8();
        if ((first & 0xE0) == 0x20) {
            // Has to come before the logical branch: 0x34 carries type bits 5, which logicalKind
            // refuses.
            if (first == 0x34) {
                // Electronic key: format 4, then vendor, device type,
                // product code, major revision (with the compatibility
                // bit) and minor revision.
                if (r.u8() != 0x04) return false;
                s.kind = SegmentKind::kElectronicKey;
                s.data = r.here();
                s.length = 8;
                r.skip(8);
            } else {
                if (!logicalKind((first >> 2) & 0x07, s.kind)) return false;
                // The low two bits select the value's width: 0x25 0x00 0x96 0x00 skips the pad
                // byte and reads 150.
                switch (first & 0x03) {
                case 0: s.value = r.u8(); break;
                case 1: r.skip(1); s.value = r.le16(); break;
                case 2: r.skip(1); s.value = r.le32(); break;
                default: return false;
                }
            }
        } else if (first == 0x80) {
            const std::size_t words = r.u8();
            s.kind = SegmentKind::kData;
            s.data = r.here();
            s.length = words * 2;
            r.skip(s.length);
        } else if ((first & 0xE0) == 0x00 && (first & 0x0F) != 0x0F && (first & 0x10) == 0) {
            s.kind = SegmentKind::kPort;
            s.value = first & 0x0F;
            s.data = r.here();
            s.length = 1;
            r.skip(1);
        } else {
            return false;
        }
        // Tested before counting, so a segment that ran past the end is never included in count.
        if (!r.ok()) return false;
        ++out.count;
    }
    return r.ok();
}

namespace {
void logical(ByteWriter& w, int type, std::uint32_t value) {
    const std::uint8_t base = kLogicalType[type];
    if (value <= 0xFF) {
        w.u8(base);
        w.u8(static_cast<std::uint8_t>(value));
    } else if (value <= 0xFFFF) {
        w.u8(base | 1);
        w.u8(0);
        w.le16(static_cast<std::uint16_t>(value));
    } else {
        w.u8(base | 2);
        w.u8(0);
        w.le32(value);
    }
}
}  // namespace

bool encodeLogicalPath(ByteWriter& w, std::uint32_t classId, std::int64_t instance, std::int64_t attribute) {
    logical(w, 0, classId);
    if (instance >= 0) logical(w, 1, static_cast<std::uint32_t>(instance));
    if (attribute >= 0) logical(w, 4, static_cast<std::uint32_t>(attribute));
    return w.ok();
}

bool decodeRequest(const std::uint8_t* data, std::size_t size, Request& out) {
    ByteReader r(data, size);
    out.service = r.u8();
    const std::size_t words = r.u8();
    // Compared before the skip: with 4 words claimed and 4 bytes left, 8 > 4 refuses the request.
    if (!r.ok() || words > kMaxPathWords || words * 2 > r.remaining()) return false;
    out.path = r.here();
    out.pathSize = words * 2;
    r.skip(out.pathSize);
    out.data = r.here();
    out.dataSize = r.remaining();
    return r.ok();
}

void encodeReplyHead(ByteWriter& w, std::uint8_t service, std::uint8_t generalStatus, int extended,
                     std::uint16_t extendedStatus) {
    w.u8(static_cast<std::uint8_t>(service | kReplyBit));
    w.u8(0);
    w.u8(generalStatus);
    // At most one additional word is written, whatever positive value extended has.
    w.u8(extended > 0 ? 1 : 0);
    if (extended > 0) w.le16(extendedStatus);
}

bool decodeReply(const std::uint8_t* data, std::size_t size, Reply& out) {
    ByteReader r(data, size);
    out.service = r.u8();
    r.skip(1);
    out.generalStatus = r.u8();
    out.extendedCount = r.u8();
    if (!r.ok() || out.extendedCount * 2 > r.remaining()) return false;
    out.extendedStatus = out.extendedCount > 0 ? r.le16() : 0;
    // Only the first additional word is kept. With a count of 3, le16 takes one and this skips the
    // other 4 bytes, so data starts after them.
    r.skip(out.extendedCount > 0 ? (out.extendedCount - 1) * 2 : 0);
    out.data = r.here();
    out.dataSize = r.remaining();
    return r.ok();
}

}  // namespace v::enip
