/*
 * Answers one explicit request with one reply, built in the caller's buffer. serveExplicit decodes
 * the request, readTarget reduces its path to class, instance and attribute, and the class picks
 * the function that writes the reply data and returns a general status. The reply's head is
 * written last, when status, additional status and data length are known. No state is kept here:
 * identity, assemblies and connections are read through the stack's functions, which take its
 * mutex call by call, so two calls within one request may see different states.
 */
#include "control/channels/ethernetip/cip/CipExplicit.h"

#include <algorithm>
#include <cstring>

#include "control/channels/ethernetip/cip/CipStack.h"
#include "enip/MessageRouter.h"

namespace rc::control::cip {

using v::enip::GeneralStatus;
using v::enip::SegmentKind;
using v::enip::Service;
using v::common::ByteWriter;

namespace {

constexpr std::uint32_t kIdentityClass = 0x01;
constexpr std::uint32_t kAssemblyObjectClass = 0x04;
constexpr std::uint32_t kConnectionManagerClass = 0x06;
// Every 32-bit value is an instance or attribute a path may name, so
// whether it names one at all is a flag of its own.
struct Target {
    std::uint32_t classId = 0;
    std::uint32_t instance = 0;
    std::uint32_t attribute = 0;
    bool hasInstance = false;
    bool hasAttribute = false;
};

// Class, then instance or connection point, then attribute; nothing else.
bool readTarget(const v::enip::Request& request, Target& t) {
    v::enip::Epath path;
    // A path that cannot be decoded, is empty or starts with something other than a class is
    // refused here; serveExplicit then answers with the path segment error its status starts with.
    if (!v::enip::decodeEpath(request.path, request.pathSize, path) || path.count == 0 ||
        path.segments[0].kind != SegmentKind::kClass)
        return false;
    t.classId = path.segments[0].value;
    std::size_t k = 1;
    // Optional segments are taken only in their place, and k counts those taken. Class 4,
    // connection point 100, attribute 3 ends with k = 3 of 3; class 4, attribute 3 without an
    // instance stays at k = 1 of 2 and is refused.
    if (k < path.count && (path.segments[k].kind == SegmentKind::kInstance ||
                           path.segments[k].kind == SegmentKind::kConnectionPoint)) {
        t.instance = path.segments[k++].value;
        t.hasInstance = true;
    }
    if (k < path.count && path.segments[k].kind == SegmentKind::kAttribute && t.hasInstance) {
        t.attribute = path.segments[k++].value;
        t.hasAttribute = true;
    }
    // A segment left over, whether out of order or of another kind, refuses the whole path instead
    // of being ignored.
    return k == path.count;
}

// A class's revision, and its highest instance where it has a fixed one
// (0: not served).
GeneralStatus classAttribute(std::uint32_t attribute, std::uint16_t revision, std::uint16_t highest, ByteWriter& out) {
    switch (attribute) {
    case 1: out.le16(revision); return GeneralStatus::kSuccess;
    case 2:
        if (highest == 0) return GeneralStatus::kAttributeNotSupported;
        out.le16(highest);
        return GeneralStatus::kSuccess;
    default: return GeneralStatus::kAttributeNotSupported;
    }
}

// Appends the bare value and nothing around it, so that calls in a row give the Get_Attributes_All
// layout. A number outside 1 to 8 writes nothing, which is why serveIdentity checks the range
// first.
void identityAttribute(std::uint32_t attribute, const Identity& id, ByteWriter& out) {
    switch (attribute) {
    case 1: out.le16(id.vendorId); break;
    case 2: out.le16(id.deviceType); break;
    case 3: out.le16(id.productCode); break;
    case 4:
        out.u8(id.revisionMajor);
        out.u8(id.revisionMinor);
        break;
    case 5: out.le16(identityStatus()); break;
    case 6: out.le32(id.serialNumber); break;
    case 7: {
        // The name goes out as one length byte and then its characters, so the length must be
        // bounded before the cast to a byte.
        const std::size_t n = std::min<std::size_t>(id.productName.size(), 32);
        out.u8(static_cast<std::uint8_t>(n));
        out.bytes(id.productName.data(), n);
        break;
    }
    case 8: out.u8(kIdentityState); break;
    }
}

GeneralStatus serveIdentity(const v::enip::Request& request, const Target& t, ByteWriter& out) {
    const auto service = static_cast<Service>(request.service);
    if (service != Service::kGetAttributeSingle && service != Service::kGetAttributesAll)
        return GeneralStatus::kServiceNotSupported;
    if (request.dataSize > 0) return GeneralStatus::kTooMuchData;
    if (t.instance == 0 || !t.hasInstance) {
        if (service != Service::kGetAttributeSingle) return GeneralStatus::kServiceNotSupported;
        return !t.hasAttribute ? GeneralStatus::kPathSegmentError : classAttribute(t.attribute, 1, 1, out);
    }
    if (t.instance != 1) return GeneralStatus::kObjectDoesNotExist;
    // One copy serves the whole reply, so its values belong together even if the identity is set
    // meanwhile. Only the status word is worked out afresh, in identityAttribute.
    const Identity id = GetIdentity();
    if (service == Service::kGetAttributesAll) {
        if (t.hasAttribute) return GeneralStatus::kPathSegmentError;
        // The values follow each other without padding: 14 bytes for attributes 1 to 6, then the
        // name. A name of 10 characters makes 14 + 1 + 10 = 25 bytes.
        for (std::uint32_t a = 1; a <= 7; ++a) identityAttribute(a, id, out);
        return GeneralStatus::kSuccess;
    }
    if (!t.hasAttribute) return GeneralStatus::kPathSegmentError;
    if (t.attribute < 1 || t.attribute > 8) return GeneralStatus::kAttributeNotSupported;
    identityAttribute(t.attribute, id, out);
    return GeneralStatus::kSuccess;
}

GeneralStatus serveAssembly(const v::enip::Request& request, const Target& t, ByteWriter& out) {
    const auto service = static_cast<Service>(request.service);
    if (service != Service::kGetAttributeSingle && service != Service::kSetAttributeSingle)
        return GeneralStatus::kServiceNotSupported;
    if (!t.hasAttribute) return GeneralStatus::kPathSegmentError;
    if (t.instance == 0 || !t.hasInstance) {
        if (service != Service::kGetAttributeSingle) return GeneralStatus::kServiceNotSupported;
        return classAttribute(t.attribute, 2, 0, out);
    }
    // A path can name a 32-bit instance; one above 0xFFFF counts as not existing without asking
    // the stack.
    const AssemblyState state = t.instance <= 0xFFFF ? GetAssemblyState(t.instance) : AssemblyState{};
    if (!state.exists) return GeneralStatus::kObjectDoesNotExist;
    if (t.attribute != 3 && t.attribute != 4) return GeneralStatus::kAttributeNotSupported;
    if (service == Service::kGetAttributeSingle) {
        if (request.dataSize > 0) return GeneralStatus::kTooMuchData;
        if (t.attribute == 4) {
            out.le16(static_cast<std::uint16_t>(state.size));
            return GeneralStatus::kSuccess;
        }
        // Tested before the application is called, so a reply that cannot fit causes no callback.
        // CopyAssemblyOut would cut the data to the room instead of failing.
        if (state.size > out.room()) return GeneralStatus::kReplyTooLarge;
        CipApplication* app = GetApplication();
        // The application fills the assembly before the copy below reads it. No stack mutex is
        // held here, so the callback may use the stack's functions.
        if (state.produced && app != nullptr) app->BeforeAssemblyDataSend(t.instance);
        std::size_t size = 0;
        // This fails when the assembly has gone since GetAssemblyState looked, because the mutex
        // was free in between.
        if (CopyAssemblyOut(t.instance, out.here(), out.room(), &size) != 0) return GeneralStatus::kObjectDoesNotExist;
        out.advance(std::min(size, out.room()));
        return GeneralStatus::kSuccess;
    }
    // The order of these checks decides the status: an assembly that cannot be set at all says so
    // before its owner or the length of the data is considered.
    if (t.attribute != 3 || state.produced || state.size == 0) return GeneralStatus::kAttributeNotSettable;
    if (state.owned) return GeneralStatus::kObjectStateConflict;
    if (request.dataSize < state.size) return GeneralStatus::kNotEnoughData;
    if (request.dataSize > state.size) return GeneralStatus::kTooMuchData;
    // The stack compares the length again under its mutex. An assembly removed or resized since
    // the checks above is therefore left untouched and reported as a state conflict.
    if (CopyAssemblyIn(t.instance, request.data, request.dataSize) != 0) return GeneralStatus::kObjectStateConflict;
    if (CipApplication* app = GetApplication()) app->AfterAssemblyDataReceived(t.instance, 1, request.dataSize);
    return GeneralStatus::kSuccess;
}

// The connection manager's class attributes here; instance 1's services
// (it has no attributes served) go to serveConnectionManager.
GeneralStatus serveConnectionManagerPath(const v::enip::Request& request, const Target& t,
                                         const ExplicitContext& context, ByteWriter& out, int& extended,
                                         std::uint16_t& extendedStatus) {
    if (t.instance == 0 || !t.hasInstance) {
        if (static_cast<Service>(request.service) != Service::kGetAttributeSingle)
            return GeneralStatus::kServiceNotSupported;
        return !t.hasAttribute ? GeneralStatus::kPathSegmentError : classAttribute(t.attribute, 1, 1, out);
    }
    if (t.instance != 1) return GeneralStatus::kObjectDoesNotExist;
    if (t.hasAttribute) return GeneralStatus::kAttributeNotSupported;
    std::size_t n = 0;
    // The reply data are written straight into the buffer behind the writer's back, so advance
    // must count them afterwards. The additional status travels back through the two references to
    // serveExplicit, which puts it into the head.
    const auto status = static_cast<GeneralStatus>(serveConnectionManager(
        request.service, request.data, request.dataSize, context, out.here(), out.room(), &n, &extended,
        &extendedStatus));
    out.advance(std::min(n, out.room()));
    return status;
}

}  // namespace

// One open connection in run mode gives 1 | 6 << 4 = 0x61, open but idle ones give 0x71, and none
// gives 0x30.
std::uint16_t identityStatus() {
    const ConnectionSummary c = GetConnectionSummary();
    std::uint16_t extended = 3;
    if (c.running > 0) extended = 6;
    else if (c.open > 0) extended = 7;
    return static_cast<std::uint16_t>((c.open > 0 ? 1u : 0u) | extended << 4);
}

std::size_t serveExplicit(const std::uint8_t* request, std::size_t length, const ExplicitContext& context,
                          std::uint8_t* reply, std::size_t room) {
    constexpr std::size_t kHead = 6;  // the reply's head with one additional status word
    if (room < kHead) return 0;
    v::enip::Request r;
    Target t;
    // This start value is the answer when neither decodeRequest nor readTarget can make sense of
    // the request, as that case has no branch of its own below.
    GeneralStatus status = GeneralStatus::kPathSegmentError;
    int extended = 0;
    std::uint16_t extendedStatus = 0;
    // The data go after the largest head; moved down when it is shorter.
    ByteWriter data(reply + kHead, room - kHead);
    // Not even a service: a reply still, or the scanner would take the empty
    // item for a success; its service byte is the reply bit alone.
    const std::uint8_t service = length > 0 ? request[0] : 0;
    if (length == 0) {
        status = GeneralStatus::kNotEnoughData;
    } else if ((service & v::enip::kReplyBit) != 0) {
        status = GeneralStatus::kServiceNotSupported;
    } else if (v::enip::decodeRequest(request, length, r) && readTarget(r, t)) {
        switch (t.classId) {
        case kIdentityClass: status = serveIdentity(r, t, data); break;
        case kAssemblyObjectClass: status = serveAssembly(r, t, data); break;
        case kConnectionManagerClass:
            status = serveConnectionManagerPath(r, t, context, data, extended, extendedStatus);
            break;
        default: status = GeneralStatus::kPathDestinationUnknown; break;
        }
    }
    std::size_t dataSize = data.ok() ? data.size() : 0;
    // A writer that ran out of room has no usable data, so the reply shrinks to its head and this
    // status replaces the object's own.
    if (!data.ok()) status = GeneralStatus::kReplyTooLarge;
    const std::size_t head = extended > 0 ? 6 : 4;
    // Without an additional status word the data move down by two bytes over their own start,
    // hence memmove. 14 bytes at offsets 6 to 19 end up at 4 to 17, and the reply is 18 bytes
    // long.
    if (head < kHead && dataSize > 0) std::memmove(reply + head, reply + kHead, dataSize);
    // Written only after the move and limited to the head's bytes, so the data behind it stay
    // intact.
    ByteWriter w(reply, head);
    v::enip::encodeReplyHead(w, service, static_cast<std::uint8_t>(status), extended, extendedStatus);
    return head + dataSize;
}

}  // namespace rc::control::cip
