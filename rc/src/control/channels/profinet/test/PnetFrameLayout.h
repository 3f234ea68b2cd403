#pragma once
// The frame layout of an AR of the device's 13-slot plan, as an IO
// controller lays it out, for the tests that hand the cyclic side an AR
// by hand: written out from the module table, independently of the
// device's own tables.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "pnio/ArSetup.h"

namespace rc::control::pnet::test {

using v::pnio::ArSetup;
using v::pnio::FrameEntry;
using v::pnio::IocrSetup;

// Slot, module, input and output bytes of the device's data submodules.
struct Row {
    std::uint16_t slot;
    std::uint32_t module;
    std::uint16_t input;
    std::uint16_t output;
};
inline const std::vector<Row> kRows = {
    {1, 0x0030, 10, 0},  {2, 0x0031, 128, 0}, {3, 0x0032, 10, 0},   {4, 0x0033, 64, 0},  {5, 0x0034, 128, 0},
    {6, 0x0035, 0, 3},   {7, 0x0036, 0, 10},  {8, 0x0037, 0, 64},   {9, 0x0038, 0, 128}, {10, 0x0039, 64, 0},
    {11, 0x003A, 0, 64}, {12, 0x0100, 256, 0}, {13, 0x0101, 0, 256},
};
inline const std::uint16_t kDapSubslots[] = {0x0001, 0x8000, 0x8001};
inline constexpr std::uint16_t kInputFrameId = 0x8001;
inline constexpr std::uint16_t kOutputFrameId = 0x8002;
inline constexpr std::uint16_t kDeviceAlarmRef = 0x0001;
inline constexpr std::uint16_t kControllerAlarmRef = 0x0003;

// Both frames laid out as a controller lays them out: the input CR carries
// the DAP's and the input submodules' data with IOPS, then the device's
// IOCS of each output submodule; the output CR the other way round.
struct Layout {
    ArSetup ar;
    std::map<std::uint16_t, std::uint16_t> inputAt;   // slot -> data offset in the input frame
    std::map<std::uint16_t, std::uint16_t> outputAt;  // slot -> data offset in the output frame
    std::map<std::uint16_t, std::uint16_t> iocsInInput;   // output slot -> the device's IOCS
    std::map<std::uint16_t, std::uint16_t> iocsInOutput;  // input slot (DAP: 0x100 + index) -> the controller's
};

inline Layout deviceLayout(const v::pnio::MacAddress& controller, std::uint16_t reductionRatio, std::uint16_t holdFactor) {
    Layout l;
    IocrSetup& in = l.ar.iocrs[0];
    IocrSetup& out = l.ar.iocrs[1];
    in.type = IocrSetup::Type::Input;
    out.type = IocrSetup::Type::Output;
    in.frameId = kInputFrameId;
    out.frameId = kOutputFrameId;
    std::uint16_t inAt = 0;
    std::uint16_t outAt = 0;
    auto add = [](IocrSetup& cr, std::uint16_t slot, std::uint16_t subslot, std::uint16_t at, std::uint16_t length) {
        cr.entries[static_cast<std::size_t>(cr.entryCount++)] = FrameEntry{slot, subslot, at, length, 0};
    };
    int index = 0;
    for (std::uint16_t sub : kDapSubslots) {
        add(in, 0, sub, inAt, 0);
        l.inputAt[static_cast<std::uint16_t>(0x100 + index++)] = inAt;
        inAt = static_cast<std::uint16_t>(inAt + 1);
    }
    for (const Row& r : kRows) {
        if (r.input == 0) continue;
        add(in, r.slot, 1, inAt, r.input);
        l.inputAt[r.slot] = inAt;
        inAt = static_cast<std::uint16_t>(inAt + r.input + 1);
    }
    for (const Row& r : kRows) {
        if (r.output == 0) continue;
        add(out, r.slot, 1, outAt, r.output);
        l.outputAt[r.slot] = outAt;
        outAt = static_cast<std::uint16_t>(outAt + r.output + 1);
    }
    // The consumer status of each entry lies in the other frame, after its data.
    for (int i = 0; i < out.entryCount; ++i) {
        out.entries[static_cast<std::size_t>(i)].iocsOffset = inAt;
        l.iocsInInput[out.entries[static_cast<std::size_t>(i)].slot] = inAt++;
    }
    for (int i = 0; i < in.entryCount; ++i) {
        FrameEntry& e = in.entries[static_cast<std::size_t>(i)];
        e.iocsOffset = outAt;
        l.iocsInOutput[e.slot == 0 ? static_cast<std::uint16_t>(0x100 + i) : e.slot] = outAt++;
    }
    in.dataLength = std::max<std::uint16_t>(inAt, 40);
    out.dataLength = std::max<std::uint16_t>(outAt, 40);
    for (IocrSetup* cr : {&in, &out}) {
        cr->sendClockFactor = 32;
        cr->reductionRatio = reductionRatio;
        cr->phase = 1;
        cr->watchdogFactor = holdFactor;
        cr->dataHoldFactor = holdFactor;
        cr->peer = controller;
    }
    l.ar.iocrCount = 2;
    l.ar.controllerMac = controller;
    l.ar.alarmCr.localAlarmReference = kDeviceAlarmRef;
    l.ar.alarmCr.remoteAlarmReference = kControllerAlarmRef;
    l.ar.alarmCr.rtaTimeoutFactor = 2;  // 200 ms
    l.ar.alarmCr.rtaRetries = 3;
    return l;
}

inline std::string macText(const v::pnio::MacAddress& m) {
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    return text;
}

inline std::string hexOf(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    char two[3];
    for (std::uint8_t b : bytes) {
        std::snprintf(two, sizeof two, "%02x", b);
        out += two;
    }
    return out;
}

}  // namespace rc::control::pnet::test
