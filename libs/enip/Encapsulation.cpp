#include "enip/Encapsulation.h"

#include <algorithm>

namespace v::enip {

bool decodeHeader(const std::uint8_t* data, std::size_t size, Header& out) {
    if (size < kHeaderSize) return false;
    Reader r(data, kHeaderSize);
    out.command = r.u16();
    out.length = r.u16();
    out.session = r.u32();
    out.status = r.u32();
    r.bytes(out.context.data(), out.context.size());
    out.options = r.u32();
    return r.ok();
}

void encodeHeader(const Header& h, Writer& w) {
    w.u16(h.command);
    w.u16(h.length);
    w.u32(h.session);
    w.u32(h.status);
    w.bytes(h.context.data(), h.context.size());
    w.u32(h.options);
}

const Item* Cpf::find(ItemType type) const {
    for (std::size_t k = 0; k < count; ++k)
        if (items[k].type == static_cast<std::uint16_t>(type)) return &items[k];
    return nullptr;
}

bool decodeCpf(Reader& r, Cpf& out) {
    out = Cpf{};
    const std::uint16_t count = r.u16();
    if (!r.ok() || count > kMaxItems) return false;
    for (std::size_t k = 0; k < count; ++k) {
        Item& item = out.items[k];
        item.type = r.u16();
        item.length = r.u16();
        if (!r.ok() || item.length > r.remaining()) return false;
        item.data = r.here();
        r.skip(item.length);
    }
    out.count = count;
    return r.ok() && r.remaining() == 0;
}

void encodeItemHeader(Writer& w, ItemType type, std::uint16_t length) {
    w.u16(static_cast<std::uint16_t>(type));
    w.u16(length);
}

bool decodeSocketAddress(const Item& item, SocketAddress& out) {
    if (item.length != kSocketAddressSize) return false;
    Reader r(item.data, item.length);
    out.family = r.be16();
    out.port = r.be16();
    out.address = r.be32();
    return r.ok() && out.family == 2;
}

void encodeSocketAddress(Writer& w, const SocketAddress& a) {
    w.be16(a.family);
    w.be16(a.port);
    w.be32(a.address);
    w.zeros(8);
}

namespace {
constexpr std::size_t kNameMax = 32;
}

void encodeListIdentity(Writer& w, const IdentityItem& id) {
    const std::size_t name = std::min(id.productName.size(), kNameMax);
    const std::size_t length = 2 + kSocketAddressSize + 2 + 2 + 2 + 2 + 2 + 4 + 1 + name + 1;
    w.u16(1);
    encodeItemHeader(w, ItemType::kListIdentity, static_cast<std::uint16_t>(length));
    w.u16(kProtocolVersion);
    encodeSocketAddress(w, id.address);
    w.u16(id.vendorId);
    w.u16(id.deviceType);
    w.u16(id.productCode);
    w.u8(id.revisionMajor);
    w.u8(id.revisionMinor);
    w.u16(id.status);
    w.u32(id.serialNumber);
    w.u8(static_cast<std::uint8_t>(name));
    w.bytes(id.productName.data(), name);
    w.u8(id.state);
}

bool decodeListIdentity(Reader& r, IdentityItem& out) {
    Cpf cpf;
    if (!decodeCpf(r, cpf)) return false;
    const Item* item = cpf.find(ItemType::kListIdentity);
    if (item == nullptr || item->length < 2 + kSocketAddressSize) return false;
    Reader d(item->data, item->length);
    if (d.u16() != kProtocolVersion) return false;
    Item address{static_cast<std::uint16_t>(ItemType::kSockaddrOtoT), d.here(),
                 static_cast<std::uint16_t>(kSocketAddressSize)};
    d.skip(kSocketAddressSize);
    if (!decodeSocketAddress(address, out.address)) return false;
    out.vendorId = d.u16();
    out.deviceType = d.u16();
    out.productCode = d.u16();
    out.revisionMajor = d.u8();
    out.revisionMinor = d.u8();
    out.status = d.u16();
    out.serialNumber = d.u32();
    const std::uint8_t name = d.u8();
    if (!d.ok() || name > d.remaining()) return false;
    out.productName.assign(reinterpret_cast<const char*>(d.here()), name);
    d.skip(name);
    out.state = d.u8();
    return d.ok() && d.remaining() == 0;
}

void encodeListServices(Writer& w) {
    // Bit 5: CIP encapsulated over TCP; bit 8: class 0/1 over UDP.
    constexpr std::uint16_t kCapabilities = 1u << 5 | 1u << 8;
    char name[16] = "Communications";
    w.u16(1);
    encodeItemHeader(w, ItemType::kListServices, 2 + 2 + sizeof(name));
    w.u16(kProtocolVersion);
    w.u16(kCapabilities);
    w.bytes(name, sizeof(name));
}

void encodeListInterfaces(Writer& w) { w.u16(0); }

bool decodeRRData(const std::uint8_t* data, std::size_t size, RRData& out) {
    Reader r(data, size);
    out.interfaceHandle = r.u32();
    out.timeout = r.u16();
    return r.ok() && decodeCpf(r, out.cpf);
}

}  // namespace v::enip
