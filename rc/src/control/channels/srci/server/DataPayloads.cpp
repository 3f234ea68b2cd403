/*
 * Turns the records inside SRCI payloads into wire bytes and back, and into debug text. The write
 * overloads append to a PayloadWriter and the read functions take from a PayloadReader; both move
 * a position forward, so the order of the calls is the wire layout. Tool, frame and load records
 * are put together from the timestamp functions and the shared pose templates. Where a record has
 * both a write and a read, a change to one needs the same change in the other and in the byte
 * count in the header.
 */
#include "control/channels/srci/server/DataPayloads.h"

#include "control/channels/srci/CommandRegistration.h"
#include "control/channels/srci/SrciFormat.h"

namespace srci {

using SRCITypes::ACR::ACREntries;

std::string SRCITypes::CoordinateSystem::toString() const {
    return fmt::format("{{ toolNo: {}, frameNo: {} }}", {toolNo, frameNo});
}

// Placeholders are filled by position, so the argument list has to keep the order of the names in
// the text.
std::string ToolData::toString() const {
    return fmt::format(
        "{{ timestamp: {}, x: {}, y: {}, z: {}, rx: {}, ry: {}, rz: {}, id: {}, loadNo: {}, externalTcp: {} }}",
        {timestamp.toString(), x, y, z, rx, ry, rz, id, loadNo, externalTcp});
}

std::string FrameData::toString() const {
    return fmt::format(
        "{{ timestamp: {}, referenceFrame: {}, reserved: {}, x: {}, y: {}, z: {}, rx: {}, ry: {}, rz: {} }}",
        {timestamp.toString(), referenceFrame, reserved, x, y, z, rx, ry, rz});
}

std::string LoadData::toString() const {
    return fmt::format(
        "{{ timestamp: {}, x: {}, y: {}, z: {}, rx: {}, ry: {}, rz: {}, mass: {}, ix: {}, iy: {}, iz: {} }}",
        {timestamp.toString(), x, y, z, rx, ry, rz, mass, ix, iy, iz});
}

std::string cmdHeaderToString(const ACREntries::Cmd& h) {
    return fmt::format("{{ type: {}, execMode: {}, prio: {}, parSeq: {} }}", {h.type, h.execMode, h.prio, h.parSeq});
}

std::string rspHeaderToString(const ACREntries::Rsp& h) {
    return fmt::format("{{ state: {}, parSeq: {}, alarmMessageSeverity: {}, alarmMessageCode: {} }}",
                       {h.state, h.parSeq, h.alarmMessageSeverity, h.alarmMessageCode});
}

std::string triggerHeaderToString(const ACREntries::Trigger::CmdHeader& h) {
    return fmt::format("{{ emitterID: {}, listenerID: {}, reserved: {} }}", {h.emitterID, h.listenerID, h.reserved});
}

namespace payload {
namespace {

// The position and RPY angles of a pose, tool, frame or load record, in the
// order the wire carries them.
template <class Pose>
void writePose(PayloadWriter& w, const Pose& p) {
    w.f32(p.x).f32(p.y).f32(p.z).f32(p.rx).f32(p.ry).f32(p.rz);
}

// Mirror of writePose. Each value has a statement of its own because every r.f32() moves the
// reader on; two swapped lines would swap two coordinates, and the types would not reveal it.
template <class Pose>
void readPose(PayloadReader& r, Pose& p) {
    p.x = r.f32();
    p.y = r.f32();
    p.z = r.f32();
    p.rx = r.f32();
    p.ry = r.f32();
    p.rz = r.f32();
}

}  // namespace

// 2 + 4 = 6 bytes, kTimestampBytes. Writing field by field keeps any padding of the struct off the
// wire.
void write(PayloadWriter& w, const Timestamp& v) { w.u16(v.days).u32(v.milliseconds); }

void write(PayloadWriter& w, const SRCITypes::CoordinateSystem& v) { w.u8(v.toolNo).u8(v.frameNo); }

void write(PayloadWriter& w, const SRCITypes::DynamicsParameters& v) {
    w.u16(v.vel).u16(v.accel).u16(v.decel).u16(v.jerk);
}

// turnNumber is carried byte for byte as the robot side handed it over.
void write(PayloadWriter& w, const SRCITypes::ShortCartesianPosition& v) {
    writePose(w, v);
    w.u8(v.config).u8(v.reserved);
    // memcpy keeps the bytes in memory order, so this field gets no big-endian conversion. The
    // record adds up to 24 (pose) + 2 + 4 + 4 = 34 bytes, kShortCartesianBytes.
    std::uint8_t turn[4];
    std::memcpy(turn, &v.turnNumber, sizeof turn);
    w.bytes(turn, sizeof turn).f32(v.e1);
}

void write(PayloadWriter& w, const SRCITypes::ShortJointPosition& v) {
    w.f32s(v.joints);
    w.f32(v.e1);
}

void write(PayloadWriter& w, const SRCITypes::ExtendedJointPosition& v) { w.f32s(v.axes); }
void write(PayloadWriter& w, const SRCITypes::ExtendedCartesianPosition& v) { w.f32s(v.axes); }

// 6 (timestamp) + 24 (pose) + 3 = 33 bytes, ToolData::kBytes.
void write(PayloadWriter& w, const ToolData& v) {
    write(w, v.timestamp);
    writePose(w, v);
    w.u8(v.id).u8(v.loadNo).u8(v.externalTcp ? 1 : 0);
}

// Here the two single bytes stand between timestamp and pose, not after the pose as in ToolData: 6
// + 2 + 24 = 32 bytes.
void write(PayloadWriter& w, const FrameData& v) {
    write(w, v.timestamp);
    w.u8(v.referenceFrame).u8(v.reserved);
    writePose(w, v);
}

// 6 + 24 + 4 * 4 = 46 bytes, LoadData::kBytes.
void write(PayloadWriter& w, const LoadData& v) {
    write(w, v.timestamp);
    writePose(w, v);
    w.f32(v.mass).f32(v.ix).f32(v.iy).f32(v.iz);
}

void write(PayloadWriter& w, const ACREntries::Rsp& v) {
    // State goes into the low four bits and parSeq into the high four: state 3 with parSeq 2 gives
    // 0x23. The mask keeps a larger state out of parSeq's bits, and the cast drops whatever of
    // parSeq exceeds 15.
    w.u8(static_cast<std::uint8_t>((v.state & 0x0F) | (v.parSeq << 4)))
        .u8(v.alarmMessageSeverity)
        .u16(v.alarmMessageCode);
}

Timestamp readTimestamp(PayloadReader& r) {
    Timestamp t;
    t.days = r.u16();
    t.milliseconds = r.u32();
    return t;
}

// Takes the four raw bytes, which moves the reader past the header, and leaves the decoding to the
// shared header deserializer.
ACREntries::Cmd readCmdHeader(PayloadReader& r) {
    std::uint8_t bytes[kCmdHeaderBytes];
    r.bytes(bytes, sizeof bytes);
    return deserializeCommand<ACREntries::Cmd>(bytes);
}

ACREntries::Trigger::CmdHeader readTriggerHeader(PayloadReader& r) {
    ACREntries::Trigger::CmdHeader h;
    // The wire bytes are unsigned; the cast keeps the bit pattern, so 0xFF becomes -1.
    for (std::int8_t& e : h.emitterID) e = static_cast<std::int8_t>(r.u8());
    h.listenerID = r.u8();
    h.reserved = r.u8();
    return h;
}

SRCITypes::CoordinateSystem readCoordinateSystem(PayloadReader& r) {
    SRCITypes::CoordinateSystem c;
    c.toolNo = r.u8();
    c.frameNo = r.u8();
    return c;
}

SRCITypes::DynamicsParameters readDynamicsParameters(PayloadReader& r) {
    SRCITypes::DynamicsParameters d;
    d.vel = r.u16();
    d.accel = r.u16();
    d.decel = r.u16();
    d.jerk = r.u16();
    return d;
}

SRCITypes::ShortCartesianPosition readShortCartesianPosition(PayloadReader& r) {
    SRCITypes::ShortCartesianPosition p;
    readPose(r, p);
    p.config = r.u8();
    p.reserved = r.u8();
    // Counterpart of the copy in write: the bytes return to memory in the order they came. A byte
    // swap added on one side only would break the round trip.
    std::uint8_t turn[4];
    r.bytes(turn, sizeof turn);
    std::memcpy(&p.turnNumber, turn, sizeof turn);
    p.e1 = r.f32();
    return p;
}

SRCITypes::ShortJointPosition readShortJointPosition(PayloadReader& r) {
    SRCITypes::ShortJointPosition p;
    r.f32s(p.joints);
    p.e1 = r.f32();
    return p;
}

SRCITypes::ExtendedJointPosition readExtendedJointPosition(PayloadReader& r) {
    SRCITypes::ExtendedJointPosition p;
    r.f32s(p.axes);
    return p;
}

SRCITypes::ExtendedCartesianPosition readExtendedCartesianPosition(PayloadReader& r) {
    SRCITypes::ExtendedCartesianPosition p;
    r.f32s(p.axes);
    return p;
}

ToolData readToolData(PayloadReader& r) {
    ToolData t;
    t.timestamp = readTimestamp(r);
    readPose(r, t);
    t.id = r.u8();
    t.loadNo = r.u8();
    t.externalTcp = r.flag();
    return t;
}

FrameData readFrameData(PayloadReader& r) {
    FrameData f;
    f.timestamp = readTimestamp(r);
    f.referenceFrame = r.u8();
    f.reserved = r.u8();
    // The pose comes last, after the two single bytes, as write lays it out.
    readPose(r, f);
    return f;
}

LoadData readLoadData(PayloadReader& r) {
    LoadData l;
    l.timestamp = readTimestamp(r);
    readPose(r, l);
    l.mass = r.f32();
    l.ix = r.f32();
    l.iy = r.f32();
    l.iz = r.f32();
    return l;
}

}  // namespace payload
}  // namespace srci
