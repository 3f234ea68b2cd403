// libFuzzer harness of the PROFINET connection manager's decoders: any
// datagram a peer may send to UDP 34964 goes through the RPC header, the
// NDR header of a request and of a response, and then every block decoder
// the device uses (Connect, control and release, record write and read,
// the writes of a multiple write);
// an accepted Connect is turned into the AR's setup. A finding: a
// sanitizer report, a decoder reading outside the datagram, or a setup
// whose frame entries lie outside their frame or exceed the fixed maxima.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "pnio/Blocks.h"
#include "pnio/Rpc.h"

namespace {

using namespace v::pnio;

void check(bool holds) {
    if (!holds) std::abort();
}

void checkSetup(const ConnectRequest& c, const ArSetup& s) {
    check(s.iocrCount == 2);
    for (const IocrSetup& cr : s.iocrs) {
        check(cr.entryCount >= 0 && cr.entryCount <= kMaxFrameEntries);
        check(cr.dataLength >= 40 && cr.dataLength <= 1440);
        for (int i = 0; i < cr.entryCount; ++i) {
            const FrameEntry& e = cr.entries[static_cast<std::size_t>(i)];
            check(static_cast<std::uint32_t>(e.dataOffset) + e.length + 1 <= cr.dataLength);
        }
    }
    check(c.expectedCount <= kMaxExpected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ByteReader in(data, size);
    RpcHeader h;
    if (!decodeRpcHeader(in, h)) return 0;
    ByteReader body = in.sub(h.fragmentLength);
    check(body.ok());
    const bool le = h.littleEndian();
    ByteReader responseBody = body;
    NdrResponse response;
    if (decodeNdrResponse(responseBody, le, response)) {
        ByteReader blocks = responseBody.sub(response.argsLength);
        ControlBlock control;
        (void)decodeControl(blocks, control);
    }
    NdrRequest ndr;
    if (!decodeNdrRequest(body, le, ndr)) return 0;
    check(ndr.argsLength <= body.remaining());
    const ByteReader blocks = body.sub(ndr.argsLength);
    static ConnectRequest connect;
    BlockFault fault;
    if (decodeConnect(blocks, connect, fault)) {
        static ArSetup setup;
        buildArSetup(connect, 0x0A000001, 34964, 0x8001, setup);
        checkSetup(connect, setup);
    }
    for (std::uint16_t type : {block::kWriteReq, block::kReadReq}) {
        ByteReader r = blocks;
        RecordHeader record;
        if (!decodeRecordRequest(r, type, record)) continue;
        check(r.ok());
        if (type != block::kWriteReq || record.index != kIndexWriteMultiple || record.recordLength > r.remaining())
            continue;
        static WriteMultiple writes;
        if (!decodeWriteMultiple(r.sub(record.recordLength), writes)) continue;
        // Every write's data lie within the datagram.
        for (int i = 0; i < writes.count; ++i) {
            const auto k = static_cast<std::size_t>(i);
            check(writes.data[k] >= data && writes.data[k] + writes.headers[k].recordLength <= data + size);
        }
    }
    ByteReader c = blocks;
    ControlBlock control;
    (void)decodeControl(c, control);
    return 0;
}
