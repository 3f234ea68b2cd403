// libFuzzer harness of the PROFINET cyclic and alarm decoders: any bytes a
// peer may put on the wire go, as one Ethernet frame, through the RT class 1
// frame's, the RTA PDU's and the alarm blocks' decoders (the alarm blocks
// also straight from the input, as a var part). A finding: a sanitizer
// report, a view that points outside the input, or a decoded PDU or block
// that does not encode back to what was decoded.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "pnio/Alarm.h"
#include "pnio/RtFrame.h"

namespace {

using namespace v::pnio;

void check(bool holds) {
    if (!holds) std::abort();
}

bool inside(const std::uint8_t* p, std::size_t n, const std::uint8_t* data, std::size_t size) {
    return p >= data && p + n <= data + size;
}

void blocks(const std::uint8_t* data, std::size_t size) {
    AlarmNotification n;
    if (decodeAlarmNotification(data, size, n)) {
        check(!n.hasUserData || inside(n.userData, n.userDataLength, data, size));
        check(n.userDataLength <= kMaxAlarmData);
        std::uint8_t room[kMaxAlarmData + 64];
        ByteWriter out(room, sizeof room);
        encodeAlarmNotification(out, n);
        check(out.ok());
        AlarmNotification back;
        check(decodeAlarmNotification(room, out.size(), back));
        check(back.slot == n.slot && back.subslot == n.subslot && back.specifier == n.specifier &&
              back.userDataLength == n.userDataLength &&
              (n.userDataLength == 0 || std::memcmp(back.userData, n.userData, n.userDataLength) == 0));
    }
    AlarmAck a;
    if (decodeAlarmAck(data, size, a)) {
        std::uint8_t room[32];
        ByteWriter out(room, sizeof room);
        encodeAlarmAck(out, a);
        AlarmAck back;
        check(out.ok() && decodeAlarmAck(room, out.size(), back));
        check(back.status == a.status && back.specifier == a.specifier && back.slot == a.slot);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The device's receive loop cuts every frame to this length.
    if (size > kMaxTaggedFrame) size = kMaxTaggedFrame;
    RtFrameView rt;
    if (decodeRtFrame(data, size, rt)) {
        check(rt.cSduLength >= kMinCSdu && rt.cSduLength <= kMaxCSdu);
        check(inside(rt.cSdu, rt.cSduLength + kApduStatus, data, size));
        RtFrameBuffer b;
        check(b.format(rt.ethernet.destination, rt.ethernet.source, rt.ethernet.tagged, rt.ethernet.tci, rt.frameId,
                       rt.cSduLength));
        std::memcpy(b.cSdu(), rt.cSdu, rt.cSduLength);
        b.setStatus(rt.cycleCounter, rt.dataStatus, rt.transferStatus);
        check(b.size() == size && std::memcmp(b.data(), data, size) == 0);
    }
    AlarmFrameView alarm;
    if (decodeAlarmFrame(data, size, alarm)) {
        check(alarm.pdu.varPartLength == 0 || inside(alarm.pdu.varPart, alarm.pdu.varPartLength, data, size));
        std::uint8_t room[kMaxTaggedFrame];
        const std::size_t n = encodeAlarmFrame(room, sizeof room, alarm.ethernet.destination, alarm.ethernet.source,
                                               alarm.ethernet.tagged, alarm.ethernet.tci, alarm.frameId, alarm.pdu);
        check(n != 0 && n <= size && std::memcmp(room, data, n) == 0);
        blocks(alarm.pdu.varPart, alarm.pdu.varPartLength);
    }
    blocks(data, size);
    return 0;
}
