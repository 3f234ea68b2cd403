// libFuzzer harness of the EtherNet/IP codecs: any bytes a peer may send to
// port 44818 go through the decoders the adapter applies to them, in its
// order: the header, then as the data of a SendRRData its interface handle,
// time-out and item list, each item's data as a message router request with
// its EPATH, and the same bytes as a ListIdentity item list and a message
// router reply (what the tests' clients decode). A finding: a sanitizer
// report, a header that does not encode back to its bytes, or anything a
// decoder accepted pointing outside the input or past its bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "enip/Encapsulation.h"
#include "enip/MessageRouter.h"

namespace {

void check(bool holds) {
    if (!holds) std::abort();
}

bool inside(const std::uint8_t* p, std::size_t n, const std::uint8_t* begin, std::size_t size) {
    return n == 0 || (p >= begin && p + n <= begin + size);
}

void request(const std::uint8_t* data, std::size_t size) {
    v::enip::Request r;
    if (!v::enip::decodeRequest(data, size, r)) return;
    check(r.pathSize <= v::enip::kMaxPathWords * 2);
    check(inside(r.path, r.pathSize, data, size) && inside(r.data, r.dataSize, data, size));
    check(2 + r.pathSize + r.dataSize == size);
    v::enip::Epath path;
    if (!v::enip::decodeEpath(r.path, r.pathSize, path)) return;
    check(path.count <= v::enip::kMaxSegments);
    for (std::size_t k = 0; k < path.count; ++k)
        check(inside(path.segments[k].data, path.segments[k].length, r.path, r.pathSize));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    v::enip::Header h;
    if (v::enip::decodeHeader(data, size, h)) {
        std::uint8_t back[v::enip::kHeaderSize];
        v::common::ByteWriter w(back, sizeof(back));
        v::enip::encodeHeader(h, w);
        check(w.ok() && w.size() == v::enip::kHeaderSize);
        for (std::size_t k = 0; k < v::enip::kHeaderSize; ++k) check(back[k] == data[k]);
        const std::uint8_t* body = data + v::enip::kHeaderSize;
        const std::size_t length = size - v::enip::kHeaderSize;
        v::enip::RRData rr;
        if (length <= v::enip::kMaxData && v::enip::decodeRRData(body, length, rr)) {
            check(rr.cpf.count <= v::enip::kMaxItems);
            for (std::size_t k = 0; k < rr.cpf.count; ++k) {
                const v::enip::Item& item = rr.cpf.items[k];
                check(inside(item.data, item.length, body, length));
                v::enip::SocketAddress address;
                if (v::enip::decodeSocketAddress(item, address)) check(address.family == 2);
                request(item.data, item.length);
            }
        }
    }
    request(data, size);
    v::common::ByteReader r(data, size);
    v::enip::IdentityItem id;
    if (v::enip::decodeListIdentity(r, id)) check(id.productName.size() <= 255);
    v::enip::Reply reply;
    if (v::enip::decodeReply(data, size, reply)) check(inside(reply.data, reply.dataSize, data, size));
    return 0;
}
