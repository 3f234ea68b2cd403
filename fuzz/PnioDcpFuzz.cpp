// libFuzzer harness of the DCP decoder and the answers built from what it
// decoded: any frame a peer may put on the device's port. A finding: a
// sanitizer report, a block outside the frame or past the data length, an
// answer longer than its room, or an answer the decoder itself refuses.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "pnio/Dcp.h"

namespace {

namespace dcp = v::pnio::dcp;

void check(bool holds) {
    if (!holds) std::abort();
}

dcp::Identity device() {
    dcp::Identity id;
    id.mac = {0x02, 0x00, 0x5E, 0x10, 0x20, 0x37};
    const char name[] = "valtor-zuruv-dev";
    for (std::size_t i = 0; i + 1 < sizeof name; ++i) id.name[i] = name[i];
    id.nameLength = sizeof name - 1;
    const char port[] = "port-001";
    for (std::size_t i = 0; i + 1 < sizeof port; ++i) id.portId[i] = port[i];
    id.portIdLength = sizeof port - 1;
    id.ip = 0x0A4D0001;
    id.netmask = 0xFFFFFF00;
    id.gateway = 0x0A4D0002;
    return id;
}

void answerDecodes(const std::uint8_t* out, std::size_t n, std::size_t room) {
    check(n <= room);
    if (n == 0) return;
    dcp::Frame again;
    check(dcp::decode(out, n, again));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const dcp::Identity self = device();
    dcp::Frame f;
    if (!dcp::decode(data, size, f)) return 0;
    check(f.blockCount >= 0 && f.blockCount <= dcp::kMaxBlocks);
    for (int i = 0; i < f.blockCount; ++i) {
        const dcp::Block& b = f.blocks[i];
        if (b.value == nullptr) continue;
        check(b.value >= data && b.value + b.length <= data + size);
        (void)dcp::validName(reinterpret_cast<const char*>(b.value), b.length);
    }
    (void)dcp::identifyMatches(f, self);
    (void)dcp::responseDelayMs(f.responseDelay, self.mac);

    std::uint8_t out[v::pnio::kMaxFrame];
    // A small room as well, so that answers that do not fit are tried.
    for (std::size_t room : {sizeof out, static_cast<std::size_t>(64 + size % 256)}) {
        answerDecodes(out, dcp::encodeGetResponse(self, f, out, room), room);
        dcp::SetResult results[dcp::kMaxBlocks];
        for (int i = 0; i < f.blockCount; ++i) {
            results[i].option = f.blocks[i].option;
            results[i].suboption = f.blocks[i].suboption;
            results[i].error = static_cast<dcp::BlockError>(i % 7);
        }
        answerDecodes(out, dcp::encodeSetResponse(self.mac, f, results, f.blockCount, out, room), room);
        answerDecodes(out, dcp::encodeIdentifyResponse(self, f.source, f.xid, out, room), room);
    }
    return 0;
}
