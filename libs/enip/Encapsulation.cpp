#include "enip/Encapsulation.h"

#include <algorithm>

namespace v::enip {

bool decodeHeader(const std::uint8_t* data, std::size_t size, Header& out) {
    if (size < kHeaderSize) return false;
    ByteReader r(data, kHeaderSize);
    out.command = r.le16();
    out.length = r.le16();
    out.session = r.le32();
    out.status = r.le32();
    r.bytes(out.context.data(), out.context.size());
    out.options = r.le32();
    return r.ok();
}

void encodeHeader(const Header& h, ByteWriter& w) {
    w.le16(h.command);
    w.le16(h.length);
    w.le32(h.session);
    w.le32(h.status);
    w.bytes(h.context.data(), h.context.size());
    w.le32(h.options);
}

const Item* Cpf::find(ItemType type) const {
    for (std::size_t k = 0; k < count; ++k)
        if (items[k].type == static_cast<std::uint16_t>(type)) return &items[k];
    return nullptr;
}

bool decodeCpf(ByteReader& r, Cpf& out) {
    out = Cpf{};
    const std::uint16_t count = r.le16();
    if (!r.ok() || count > kMaxItems) return false;
    for (std::size_t k = 0; k < count; ++k) {
        Item& item = out.items[k];
        item.type = r.le16();
        item.length = r.le16();
        if (!r.ok() || item.length > r.remaining()) return false;
        item.data = r.here();
        r.skip(item.length);
    }
    out.count = count;
    return r.ok() && r.remaining() == 0;
}

void encodeItemHeader(ByteWriter& w, ItemType type, std::uint16_t length) {
    w.le16(static_cast<std::uint16_t>(type));
    w.le16(length);
}

bool decodeSocketAddress(const Item& item, SocketAddress& out) {
    if (item.length != kSocketAddressSize) return false;
    ByteReader r(item.data, item.length);
    out.family = r.be16();
    out.port = r.be16();
    out.address = r.be32();
    return r.ok() && out.family == 2;
}

void encodeSocketAddress(ByteWriter& w, const SocketAddress& a) {
    w.be16(a.family);
    w.be16(a.port);
    w.be32(a.address);
    w.zeros(8);
}

namespace {
constexpr std::size_t kNameMax = 32;
}

void encodeListIdentity(ByteWriter& w, const IdentityItem& id) {
    const std::size_t name = std::min(id.productName.size(), kNameMax);
    const std::size_t length = 2 + kSocketAddressSize + 2 + 2 + 2 + 2 + 2 + 4 + 1 + name + 1;
    w.le16(1);
    encodeItemHeader(w, ItemType::kListIdentity, static_cast<std::uint16_t>(length));
    w.le16(kProtocolVersion);
    encodeSocketAddress(w, id.address);
    w.le16(id.vendorId);
    w.le16(id.deviceType);
    w.le16(id.productCode);
    w.u8(id.revisionMajor);
    w.u8(id.revisionMinor);
    w.le16(id.status);
    w.le32(id.serialNumber);
    w.u8(static_cast<std::uint8_t>(name));
    w.bytes(id.productName.data(), name);
    w.u8(id.state);
}

bool decodeListIdentity(ByteReader& r, IdentityItem& out) {
    Cpf cpf;
    if (!decodeCpf(r, cpf)) return false;
    const Item* item = cpf.find(ItemType::kListIdentity);
    if (item == nullptr || item->length < 2 + kSocketAddressSize) return false;
    ByteReader d(item->data, item->length);
    if (d.le16() != kProtocolVersion) return false;
    Item address{static_cast<std::uint16_t>(ItemType::kSockaddrOtoT), d.here(),
                 static_cast<std::uint16_t>(kSocketAddressSize)};
    d.skip(kSocketAddressSize);
    if (!decodeSocketAddress(address, out.address)) return false;
    out.vendorId = d.le16();
    out.deviceType = d.le16();
    out.productCode = d.le16();
    out.revisionMajor = d.u8();
    out.revisionMinor = d.u8();
    out.status = d.le16();
    out.serialNumber = d.le32();
    const std::uint8_t name = d.u8();
    if (!d.ok() || name > d.remaining()) return false;
    out.productName.assign(reinterpret_cast<const char*>(d.here()), name);
    d.skip(name);
    out.state = d.u8();
    return d.ok() && d.remaining() == 0;
}

void encodeListServices(ByteWriter& w) {
    // Bit 5: CIP encapsulated over TCP; bit 8: class 0/1 over UDP.
    constexpr std::uint16_t kCapabilities = 1u << 5 | 1u << 8;
    char name[16] = "Communications";
    w.le16(1);
    encodeItemHeader(w, ItemType::kListServices, 2 + 2 + sizeof(name));
    w.le16(kProtocolVersion);
    w.le16(kCapabilities);
    w.bytes(name, sizeof(name));
}

void encodeListInterfaces(ByteWriter& w) { w.le16(0); }

bool decodeRRData(const std::uint8_t* data, std::size_t size, RRData& out) {
    ByteReader r(data, size);
    out.interfaceHandle = r.le32();
    out.timeout = r.le16();
    return r.ok() && decodeCpf(r, out.cpf);
}

}  // namespace v::enip
