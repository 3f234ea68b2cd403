#include "pnio/Blocks.h"

#include <cstring>
#include <utility>

namespace v::pnio {

namespace {

// The largest C_SDU of an RT class 1 frame and the frame ids the device
// may send with.
constexpr std::uint16_t kMinCsdu = 40;
constexpr std::uint16_t kMaxCsdu = 1440;
constexpr std::uint16_t kMaxSubmoduleData = 1439;
constexpr std::uint16_t kEtherTypeRt = 0x8892;

bool versionOk(const BlockHeader& h) { return h.versionHigh == 1 && h.versionLow <= 1; }

bool powerOfTwo(std::uint16_t v) { return v != 0 && (v & (v - 1)) == 0; }

// Decoders of the single blocks: each reads the block's body and answers
// the index of its first wrong field (header fields 0 to 3 first), or -1.
int readArBlock(const BlockHeader& h, ByteReader& in, ArBlockRequest& ar) {
    if (!versionOk(h)) return 2;
    ar.arType = in.be16();
    ar.arUuid = readUuid(in, false);
    ar.sessionKey = in.be16();
    in.bytes(ar.controllerMac.data(), 6);
    ar.controllerObject = readUuid(in, false);
    ar.properties = in.be32();
    ar.activityTimeoutFactor = in.be16();
    ar.udpRtPort = in.be16();
    ar.stationNameLength = in.be16();
    if (!in.ok()) return 1;
    // IOCARSingle only: the device serves one controller, without
    // supervisor or redundant ARs.
    if (ar.arType != 0x0001) return 4;
    if (ar.arUuid == Uuid{}) return 5;
    // The device sends its cyclic frames to this address from the answer
    // on: a controller's own is one station's, never a group address nor
    // none, which would have the device flood every station of the link.
    if (!isStation(ar.controllerMac)) return 7;
    if (ar.activityTimeoutFactor == 0 || ar.activityTimeoutFactor > 1000) return 10;
    if (ar.stationNameLength == 0 || ar.stationNameLength > 240) return 12;
    in.bytes(reinterpret_cast<std::uint8_t*>(ar.stationName), ar.stationNameLength);
    ar.stationName[ar.stationNameLength] = '\0';
    if (!in.ok() || in.remaining() != 0) return 1;
    return -1;
}

int readIoObjects(ByteReader& in, int& count, std::array<IoObject, kMaxIoObjects>& objects) {
    const std::uint16_t n = in.be16();
    if (!in.ok()) return 1;
    if (n > kMaxIoObjects) return 2;
    for (int i = 0; i < n; ++i) {
        objects[static_cast<std::size_t>(i)].slot = in.be16();
        objects[static_cast<std::size_t>(i)].subslot = in.be16();
        objects[static_cast<std::size_t>(i)].frameOffset = in.be16();
    }
    count = n;
    return in.ok() ? -1 : 1;
}

int readIocrBlock(const BlockHeader& h, ByteReader& in, IocrRequest& cr) {
    if (!versionOk(h)) return 2;
    cr.type = in.be16();
    cr.reference = in.be16();
    const std::uint16_t lt = in.be16();
    cr.properties = in.be32();
    cr.dataLength = in.be16();
    cr.frameId = in.be16();
    cr.sendClockFactor = in.be16();
    cr.reductionRatio = in.be16();
    cr.phase = in.be16();
    cr.sequence = in.be16();
    cr.frameSendOffset = in.be32();
    cr.watchdogFactor = in.be16();
    cr.dataHoldFactor = in.be16();
    cr.tagHeader = in.be16();
    in.bytes(cr.multicastMac.data(), 6);
    const std::uint16_t apis = in.be16();
    if (!in.ok()) return 1;
    if (cr.type != 1 && cr.type != 2) return 4;
    if (lt != kEtherTypeRt) return 6;
    // RT class 1 (legacy 1 or the current 2): the device is class A.
    const std::uint32_t rtClass = cr.properties & 0xF;
    if (rtClass != 1 && rtClass != 2) return 7;
    if (cr.dataLength < kMinCsdu || cr.dataLength > kMaxCsdu) return 8;
    // The controller's frame id for its own frames must be RT class 1;
    // the input CR's the device may choose.
    const bool class1 = cr.frameId >= kFrameIdRtClass1First && cr.frameId <= kFrameIdRtClass1Last;
    if (cr.type == 2 && !class1) return 9;
    // From 1 ms up (32 x 31.25 us), the device's minimum interval.
    if (cr.sendClockFactor < 32 || cr.sendClockFactor > 128 || !powerOfTwo(cr.sendClockFactor)) return 10;
    if (!powerOfTwo(cr.reductionRatio) || cr.reductionRatio > 512) return 11;
    if (cr.phase == 0 || cr.phase > cr.reductionRatio) return 12;
    if (cr.watchdogFactor == 0 || cr.watchdogFactor > 0x1E00) return 15;
    if (cr.dataHoldFactor == 0 || cr.dataHoldFactor > 0x1E00 || cr.dataHoldFactor < cr.watchdogFactor) return 16;
    if (apis != 1) return 19;
    const std::uint32_t api = in.be32();
    if (!in.ok()) return 1;
    if (api != 0) return 20;
    int bad = readIoObjects(in, cr.dataCount, cr.data);
    if (bad >= 0) return bad == 1 ? 1 : 21;
    bad = readIoObjects(in, cr.iocsCount, cr.iocs);
    if (bad >= 0) return bad == 1 ? 1 : 22;
    for (int i = 0; i < cr.iocsCount; ++i)
        if (cr.iocs[static_cast<std::size_t>(i)].frameOffset >= cr.dataLength) return 22;
    return in.remaining() == 0 ? -1 : 1;
}

int readAlarmCrBlock(const BlockHeader& h, ByteReader& in, AlarmCrRequest& cr) {
    if (!versionOk(h)) return 2;
    cr.type = in.be16();
    const std::uint16_t lt = in.be16();
    cr.properties = in.be32();
    cr.rtaTimeoutFactor = in.be16();
    cr.rtaRetries = in.be16();
    cr.localAlarmReference = in.be16();
    cr.maxAlarmDataLength = in.be16();
    cr.tagHeaderHigh = in.be16();
    cr.tagHeaderLow = in.be16();
    if (!in.ok() || in.remaining() != 0) return 1;
    if (cr.type != 1) return 4;
    // Alarms over RT frames only, not over UDP.
    if (lt != kEtherTypeRt || (cr.properties & 0x2) != 0) return 5;
    if (cr.rtaTimeoutFactor == 0 || cr.rtaTimeoutFactor > 100) return 7;
    if (cr.rtaRetries < 3 || cr.rtaRetries > 15) return 8;
    if (cr.maxAlarmDataLength < 200 || cr.maxAlarmDataLength > 1432) return 10;
    return -1;
}

int readExpectedBlock(const BlockHeader& h, ByteReader& in, ConnectRequest& c) {
    if (!versionOk(h)) return 2;
    const std::uint16_t apis = in.be16();
    if (!in.ok()) return 1;
    if (apis == 0 || apis > kMaxExpected) return 4;
    for (int a = 0; a < apis; ++a) {
        const std::uint32_t api = in.be32();
        const std::uint16_t slot = in.be16();
        const std::uint32_t module = in.be32();
        in.be16();  // module properties
        const std::uint16_t submodules = in.be16();
        if (!in.ok()) return 1;
        if (api != 0) return 5;
        if (submodules == 0 || submodules > kMaxExpected - c.expectedCount) return 9;
        for (int s = 0; s < submodules; ++s) {
            ExpectedSubmodule& e = c.expected[static_cast<std::size_t>(c.expectedCount)];
            e.slot = slot;
            e.module = module;
            e.subslot = in.be16();
            e.submodule = in.be32();
            const std::uint16_t properties = in.be16();
            if (!in.ok()) return 1;
            e.type = static_cast<std::uint8_t>(properties & 0x3);
            // No I/O and input carry one input description, output one
            // output description, both directions one of each.
            const int descriptions = e.type == 3 ? 2 : 1;
            for (int d = 0; d < descriptions; ++d) {
                const std::uint16_t kind = in.be16();
                const std::uint16_t length = in.be16();
                const std::uint8_t iocs = in.u8();
                const std::uint8_t iops = in.u8();
                if (!in.ok()) return 1;
                const std::uint16_t want = e.type == 2 || (e.type == 3 && d == 1) ? 2 : 1;
                if (kind != want) return 13;
                if (length > kMaxSubmoduleData || (e.type == 0 && length != 0)) return 14;
                if (iocs != 1 || iops != 1) return 15;
                (kind == 1 ? e.inputLength : e.outputLength) = length;
            }
            for (int i = 0; i < c.expectedCount; ++i)
                if (c.expected[static_cast<std::size_t>(i)].slot == e.slot &&
                    c.expected[static_cast<std::size_t>(i)].subslot == e.subslot)
                    return 10;
            ++c.expectedCount;
        }
    }
    return in.remaining() == 0 ? -1 : 1;
}

const ExpectedSubmodule* findExpected(const ConnectRequest& c, std::uint16_t slot, std::uint16_t subslot) {
    for (int i = 0; i < c.expectedCount; ++i) {
        const ExpectedSubmodule& e = c.expected[static_cast<std::size_t>(i)];
        if (e.slot == slot && e.subslot == subslot) return &e;
    }
    return nullptr;
}

const IoObject* findObject(const IoObject* objects, int count, std::uint16_t slot, std::uint16_t subslot) {
    for (int i = 0; i < count; ++i)
        if (objects[i].slot == slot && objects[i].subslot == subslot) return &objects[i];
    return nullptr;
}

// The data length of a submodule in an IO CR of the type.
std::uint16_t dataLengthIn(const ExpectedSubmodule& e, std::uint16_t crType) {
    return crType == 1 ? e.inputLength : e.outputLength;
}

bool carriesData(const ExpectedSubmodule& e, std::uint16_t crType) {
    if (crType == 1) return e.type != 2;  // input, both and no I/O (status only)
    return e.type == 2 || e.type == 3;
}

// How the IO CRs fit the plan: every data object a planned submodule that
// sends in that direction, its data and provider status within the frame,
// and its consumer status in the other IO CR. Answers the fault or -1.
bool checkFrames(const ConnectRequest& c, BlockFault& fault) {
    for (int k = 0; k < 2; ++k) {
        const IocrRequest& cr = c.iocrs[static_cast<std::size_t>(k)];
        const IocrRequest& other = c.iocrs[static_cast<std::size_t>(1 - k)];
        for (int i = 0; i < cr.dataCount; ++i) {
            const IoObject& o = cr.data[static_cast<std::size_t>(i)];
            const ExpectedSubmodule* e = findExpected(c, o.slot, o.subslot);
            const bool fits =
                e != nullptr && carriesData(*e, cr.type) &&
                static_cast<std::uint32_t>(o.frameOffset) + dataLengthIn(*e, cr.type) + 1 <= cr.dataLength &&
                findObject(other.iocs.data(), other.iocsCount, o.slot, o.subslot) != nullptr;
            if (!fits) {
                fault = {fault::kIocrBlock, 21};
                return false;
            }
        }
        for (int i = 0; i < cr.iocsCount; ++i) {
            const IoObject& o = cr.iocs[static_cast<std::size_t>(i)];
            // The status byte lies inside this CR's own frame.
            if (findObject(other.data.data(), other.dataCount, o.slot, o.subslot) == nullptr ||
                static_cast<std::uint32_t>(o.frameOffset) + 1 > cr.dataLength) {
                fault = {fault::kIocrBlock, 22};
                return false;
            }
        }
    }
    return true;
}

}  // namespace

bool readBlock(ByteReader& parent, BlockHeader& h, ByteReader& body) {
    h.type = parent.be16();
    h.length = parent.be16();
    if (!parent.ok() || h.length < 2) return false;
    h.versionHigh = parent.u8();
    h.versionLow = parent.u8();
    body = parent.sub(static_cast<std::size_t>(h.length) - 2);
    return parent.ok();
}

std::size_t beginBlock(ByteWriter& out, std::uint16_t type, std::uint8_t versionLow) {
    const std::size_t begin = out.size();
    out.be16(type);
    out.be16(0);
    out.u8(1);
    out.u8(versionLow);
    return begin;
}

void endBlock(ByteWriter& out, std::size_t begin) {
    out.patchBe16(begin + 2, static_cast<std::uint16_t>(out.size() - begin - 4));
}

bool decodeConnect(ByteReader blocks, ConnectRequest& c, BlockFault& f) {
    c = ConnectRequest{};
    bool haveAr = false;
    bool haveAlarm = false;
    bool haveInput = false;
    bool haveOutput = false;
    while (blocks.remaining() > 0) {
        BlockHeader h;
        ByteReader body(nullptr, 0);
        if (!readBlock(blocks, h, body)) {
            f = {fault::kCmrpc, fault::kArgsLengthInvalid};
            return false;
        }
        int bad = -1;
        std::uint8_t group = 0;
        switch (h.type) {
            case block::kArReq:
                group = fault::kArBlock;
                bad = haveAr ? 0 : readArBlock(h, body, c.ar);
                haveAr = true;
                break;
            case block::kIocrReq: {
                group = fault::kIocrBlock;
                if (c.iocrCount == 2) {
                    bad = 0;
                    break;
                }
                IocrRequest& cr = c.iocrs[static_cast<std::size_t>(c.iocrCount)];
                bad = readIocrBlock(h, body, cr);
                if (bad < 0) {
                    bool& have = cr.type == 1 ? haveInput : haveOutput;
                    if (have) bad = 4;
                    have = true;
                    ++c.iocrCount;
                }
                break;
            }
            case block::kAlarmCrReq:
                if (haveAlarm) {
                    f = {fault::kCmrpc, fault::kWrongAlarmCrCount};
                    return false;
                }
                group = fault::kAlarmCrBlock;
                bad = readAlarmCrBlock(h, body, c.alarmCr);
                haveAlarm = true;
                break;
            case block::kExpectedSubmoduleReq:
                group = fault::kExpectedSubmoduleBlock;
                bad = readExpectedBlock(h, body, c);
                break;
            case block::kArRpcReq:
            case block::kArVendorReq:
                break;
            default:
                f = {fault::kCmrpc, fault::kUnknownBlocks};
                return false;
        }
        if (bad >= 0) {
            f = {group, static_cast<std::uint8_t>(bad)};
            return false;
        }
    }
    if (!haveAr) {
        f = {fault::kCmrpc, fault::kUnknownBlocks};
        return false;
    }
    if (!haveInput || !haveOutput) {
        f = {fault::kCmrpc, fault::kIocrMissing};
        return false;
    }
    if (!haveAlarm) {
        f = {fault::kCmrpc, fault::kWrongAlarmCrCount};
        return false;
    }
    if (c.expectedCount == 0) {
        f = {fault::kExpectedSubmoduleBlock, 0};
        return false;
    }
    // Both IO CRs run at the same clock.
    if (c.iocrs[0].sendClockFactor != c.iocrs[1].sendClockFactor) {
        f = {fault::kIocrBlock, 10};
        return false;
    }
    // The input CR first from here on.
    if (c.iocrs[0].type != 1) std::swap(c.iocrs[0], c.iocrs[1]);
    return checkFrames(c, f);
}

void buildArSetup(const ConnectRequest& c, std::uint32_t controllerIp, std::uint16_t controllerRpcPort,
                  std::uint16_t inputFrameId, ArSetup& s) {
    s = ArSetup{};
    s.arType = c.ar.arType;
    s.arUuid = c.ar.arUuid;
    s.sessionKey = c.ar.sessionKey;
    s.controllerMac = c.ar.controllerMac;
    s.controllerObjectUuid = c.ar.controllerObject;
    s.controllerActivityTimeout100ms = c.ar.activityTimeoutFactor;
    s.controllerUdpPort = controllerRpcPort;
    s.controllerIp = controllerIp;
    s.iocrCount = 2;
    for (std::size_t k = 0; k < 2; ++k) {
        const IocrRequest& cr = c.iocrs[k];
        const IocrRequest& other = c.iocrs[1 - k];
        IocrSetup& out = s.iocrs[k];
        out.type = cr.type == 1 ? IocrSetup::Type::Input : IocrSetup::Type::Output;
        out.reference = cr.reference;
        const bool class1 = cr.frameId >= kFrameIdRtClass1First && cr.frameId <= kFrameIdRtClass1Last;
        out.frameId = cr.type == 1 && !class1 ? inputFrameId : cr.frameId;
        out.dataLength = cr.dataLength;
        out.sendClockFactor = cr.sendClockFactor;
        out.reductionRatio = cr.reductionRatio;
        out.phase = cr.phase;
        out.frameSendOffset = cr.frameSendOffset;
        out.watchdogFactor = cr.watchdogFactor;
        out.dataHoldFactor = cr.dataHoldFactor;
        out.vlanId = cr.tagHeader & 0x0FFF;
        out.peer = c.ar.controllerMac;
        out.entryCount = cr.dataCount;
        for (int i = 0; i < cr.dataCount; ++i) {
            const IoObject& o = cr.data[static_cast<std::size_t>(i)];
            const ExpectedSubmodule* e = findExpected(c, o.slot, o.subslot);
            const IoObject* iocs = findObject(other.iocs.data(), other.iocsCount, o.slot, o.subslot);
            FrameEntry& entry = out.entries[static_cast<std::size_t>(i)];
            entry.slot = o.slot;
            entry.subslot = o.subslot;
            entry.dataOffset = o.frameOffset;
            entry.length = e != nullptr ? dataLengthIn(*e, cr.type) : 0;
            entry.iocsOffset = iocs != nullptr ? iocs->frameOffset : 0;
        }
    }
    // The device answers the controller's alarm reference as its own, so
    // both ends of the alarm channel carry the same number.
    s.alarmCr.localAlarmReference = c.alarmCr.localAlarmReference;
    s.alarmCr.remoteAlarmReference = c.alarmCr.localAlarmReference;
    s.alarmCr.maxAlarmDataLength = c.alarmCr.maxAlarmDataLength;
    s.alarmCr.rtaTimeoutFactor = c.alarmCr.rtaTimeoutFactor;
    s.alarmCr.rtaRetries = c.alarmCr.rtaRetries;
    s.alarmCr.tagHeaderHigh = c.alarmCr.tagHeaderHigh;
    s.alarmCr.tagHeaderLow = c.alarmCr.tagHeaderLow;
}

void encodeArBlockRes(ByteWriter& out, const ArBlockRequest& ar, const MacAddress& device, std::uint16_t udpRtPort) {
    const std::size_t b = beginBlock(out, block::kArRes);
    out.be16(ar.arType);
    writeUuid(out, ar.arUuid, false);
    out.be16(ar.sessionKey);
    out.bytes(device.data(), 6);
    out.be16(udpRtPort);
    endBlock(out, b);
}

void encodeIocrBlockRes(ByteWriter& out, std::uint16_t type, std::uint16_t reference, std::uint16_t frameId) {
    const std::size_t b = beginBlock(out, block::kIocrRes);
    out.be16(type);
    out.be16(reference);
    out.be16(frameId);
    endBlock(out, b);
}

void encodeAlarmCrBlockRes(ByteWriter& out, std::uint16_t type, std::uint16_t localAlarmReference,
                           std::uint16_t maxAlarmDataLength) {
    const std::size_t b = beginBlock(out, block::kAlarmCrRes);
    out.be16(type);
    out.be16(localAlarmReference);
    out.be16(maxAlarmDataLength);
    endBlock(out, b);
}

void encodeModuleDiff(ByteWriter& out, const ModuleDiffEntry* entries, int count) {
    const std::size_t b = beginBlock(out, block::kModuleDiff);
    out.be16(count > 0 ? 1 : 0);
    if (count > 0) {
        out.be32(0);  // API
        int modules = 0;
        for (int i = 0; i < count; ++i)
            if (i == 0 || entries[i].slot != entries[i - 1].slot) ++modules;
        out.be16(static_cast<std::uint16_t>(modules));
        for (int i = 0; i < count;) {
            int end = i;
            int submodules = 0;
            while (end < count && entries[end].slot == entries[i].slot) {
                if (entries[end].hasSubmodule) ++submodules;
                ++end;
            }
            out.be16(entries[i].slot);
            out.be32(entries[i].module);
            out.be16(entries[i].moduleState);
            out.be16(static_cast<std::uint16_t>(submodules));
            for (int k = i; k < end; ++k) {
                if (!entries[k].hasSubmodule) continue;
                out.be16(entries[k].subslot);
                out.be32(entries[k].submodule);
                out.be16(entries[k].submoduleState);
            }
            i = end;
        }
    }
    endBlock(out, b);
}

bool decodeControl(ByteReader& in, ControlBlock& c) {
    BlockHeader h;
    ByteReader body(nullptr, 0);
    if (!readBlock(in, h, body) || !versionOk(h)) return false;
    const std::uint16_t base = h.type & 0x7FFF;
    if (base < 0x0110 || base > 0x0118 || base == 0x0115) return false;
    c.type = h.type;
    body.skip(2);
    c.arUuid = readUuid(body, false);
    c.sessionKey = body.be16();
    c.alarmSequence = body.be16();
    c.command = body.be16();
    c.properties = body.be16();
    return body.ok() && body.remaining() == 0;
}

void encodeControl(ByteWriter& out, const ControlBlock& c) {
    const std::size_t b = beginBlock(out, c.type);
    out.zeros(2);
    writeUuid(out, c.arUuid, false);
    out.be16(c.sessionKey);
    out.be16(c.alarmSequence);
    out.be16(c.command);
    out.be16(c.properties);
    endBlock(out, b);
}

bool decodeRecordRequest(ByteReader& in, std::uint16_t type, RecordHeader& r) {
    BlockHeader h;
    ByteReader body(nullptr, 0);
    if (!readBlock(in, h, body) || !versionOk(h) || h.type != type || h.length != 60) return false;
    r.type = h.type;
    r.sequence = body.be16();
    r.arUuid = readUuid(body, false);
    r.api = body.be32();
    r.slot = body.be16();
    r.subslot = body.be16();
    body.skip(2);
    r.index = body.be16();
    r.recordLength = body.be32();
    body.skip(24);
    return body.ok() && body.remaining() == 0;
}

bool decodeWriteMultiple(ByteReader in, WriteMultiple& w) {
    w.count = 0;
    const std::size_t total = in.remaining();
    while (in.remaining() > 0) {
        if (w.count == kMaxWriteMultiple) return false;
        RecordHeader& r = w.headers[static_cast<std::size_t>(w.count)];
        if (!decodeRecordRequest(in, block::kWriteReq, r) || r.index == kIndexWriteMultiple ||
            r.recordLength > in.remaining())
            return false;
        w.data[static_cast<std::size_t>(w.count)] = in.here();
        in.skip(r.recordLength);
        ++w.count;
        // The padding to the next write's 4-byte boundary.
        const std::size_t used = total - in.remaining();
        if (in.remaining() > 0 && used % 4 != 0) {
            const std::size_t pad = 4 - used % 4;
            if (pad > in.remaining()) return false;
            in.skip(pad);
        }
    }
    return w.count > 0 && in.ok();
}

namespace {

void recordCommon(ByteWriter& out, const RecordHeader& r) {
    out.be16(r.sequence);
    writeUuid(out, r.arUuid, false);
    out.be32(r.api);
    out.be16(r.slot);
    out.be16(r.subslot);
    out.zeros(2);
    out.be16(r.index);
    out.be32(r.recordLength);
    out.be16(r.additional1);
    out.be16(r.additional2);
}

void blankPadded(ByteWriter& out, const char* text, std::size_t size) {
    std::size_t n = 0;
    while (n < size && text[n] != '\0') ++n;
    out.bytes(text, n);
    for (std::size_t i = n; i < size; ++i) out.u8(' ');
}

}  // namespace

void encodeWriteRes(ByteWriter& out, const RecordHeader& r) {
    const std::size_t b = beginBlock(out, block::kWriteRes);
    recordCommon(out, r);
    out.be32(r.status.value());
    out.zeros(16);
    endBlock(out, b);
}

void encodeReadRes(ByteWriter& out, const RecordHeader& r) {
    const std::size_t b = beginBlock(out, block::kReadRes);
    recordCommon(out, r);
    out.zeros(20);
    endBlock(out, b);
}

void encodeIm0(ByteWriter& out, const Im0Record& im) {
    const std::size_t b = beginBlock(out, block::kIm0);
    out.be16(im.vendorId);
    blankPadded(out, im.orderId, sizeof im.orderId);
    blankPadded(out, im.serialNumber, sizeof im.serialNumber);
    out.be16(im.hardwareRevision);
    out.u8(static_cast<std::uint8_t>(im.revisionPrefix));
    out.bytes(im.revision, 3);
    out.be16(im.revisionCounter);
    out.be16(im.profileId);
    out.be16(im.profileSpecificType);
    out.u8(im.versionMajor);
    out.u8(im.versionMinor);
    out.be16(im.supported);
    endBlock(out, b);
}

}  // namespace v::pnio
