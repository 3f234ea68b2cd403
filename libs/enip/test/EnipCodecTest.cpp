// The encapsulation codecs against byte strings written out from the
// protocol's layouts: the header, the common packet format and its bounds,
// the identity and services items, the message router's request and reply,
// and the EPATH segments in their 8-, 16- and 32-bit padded forms.
#include <gtest/gtest.h>

#include <vector>

#include "enip/Encapsulation.h"
#include "enip/MessageRouter.h"

namespace v::enip {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Decodes 24 bytes, encodes the result and expects the same bytes back. The length field reads 16
// although no data follow, so this also pins that decodeHeader does not require the data to be
// present.
TEST(EnipHeader, RoundTripLittleEndian) {
    const Bytes wire = {0x6F, 0x00, 0x10, 0x00, 0x78, 0x56, 0x34, 0x12, 0x01, 0x00, 0x00, 0x00,
                        1,    2,    3,    4,    5,    6,    7,    8,    0x00, 0x00, 0x00, 0x00};
    Header h;
    ASSERT_TRUE(decodeHeader(wire.data(), wire.size(), h));
    EXPECT_EQ(h.command, 0x006F);
    EXPECT_EQ(h.length, 16);
    EXPECT_EQ(h.session, 0x12345678u);
    EXPECT_EQ(h.status, 1u);
    EXPECT_EQ(h.context[0], 1);
    EXPECT_EQ(h.context[7], 8);
    EXPECT_EQ(h.options, 0u);
    std::uint8_t out[kHeaderSize];
    ByteWriter w(out, sizeof(out));
    encodeHeader(h, w);
    ASSERT_TRUE(w.ok());
    // Session, status and context are all nonzero in the input, so a field the encoder dropped or
    // moved would show here.
    EXPECT_EQ(Bytes(out, out + sizeof(out)), wire);
    EXPECT_FALSE(decodeHeader(wire.data(), 23, h)) << "a truncated header";
}

// Each refused case breaks one bound. The five null items all have their bytes present, so it is
// the count over kMaxItems that refuses them, and {1, 0} announces an item whose header is
// missing.
TEST(EnipCpf, ItemsAndTheirBounds) {
    struct Case {
        const char* what;
        Bytes data;
        bool ok;
        std::size_t count;
    } cases[] = {
        {"null address and unconnected data", {2, 0, 0, 0, 0, 0, 0xB2, 0, 2, 0, 0xAA, 0xBB}, true, 2},
        {"no items", {0, 0}, true, 0},
        {"an item running past the end", {1, 0, 0xB2, 0, 3, 0, 0xAA, 0xBB}, false, 0},
        {"bytes after the last item", {1, 0, 0, 0, 0, 0, 0x99}, false, 0},
        {"more items than accepted", {5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false, 0},
        {"a count without items", {1, 0}, false, 0},
        {"nothing", {}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ByteReader r(c.data.data(), c.data.size());
        Cpf cpf;
        EXPECT_EQ(decodeCpf(r, cpf), c.ok);
        // After a refusal the contents of cpf are not looked at; callers should not rely on them
        // either.
        if (!c.ok) continue;
        EXPECT_EQ(cpf.count, c.count);
        // Only the first case has two items, so the lookups by type run for it alone, including
        // one for a type that is absent and must give null.
        if (c.count == 2) {
            const Item* data = cpf.find(ItemType::kUnconnectedData);
            ASSERT_NE(data, nullptr);
            EXPECT_EQ(data->length, 2);
            EXPECT_EQ(data->data[1], 0xBB);
            EXPECT_NE(cpf.find(ItemType::kNullAddress), nullptr);
            EXPECT_EQ(cpf.find(ItemType::kConnectedData), nullptr);
        }
    }
}

// The prefix is 6 bytes: a 4-byte interface handle and the time-out 0x000A, 10 seconds. The CPF
// after it holds a null address item and one byte of unconnected data.
TEST(EnipCpf, RRDataPrefix) {
    const Bytes data = {0, 0, 0, 0, 0x0A, 0, 2, 0, 0, 0, 0, 0, 0xB2, 0, 1, 0, 0x0E};
    RRData rr;
    ASSERT_TRUE(decodeRRData(data.data(), data.size(), rr));
    EXPECT_EQ(rr.interfaceHandle, 0u);
    EXPECT_EQ(rr.timeout, 10);
    ASSERT_EQ(rr.cpf.count, 2u);
    // Five bytes cut the time-out in half, so decoding must fail before any CPF is read.
    EXPECT_FALSE(decodeRRData(data.data(), 5, rr));
}

// Compares the encoder with a byte string written by hand, then decodes it again. The item length
// 37 is 2 for the version, 16 for the socket address, 14 for the fixed fields from vendor to
// serial number, 1 + 3 for the name and 1 for the state.
TEST(EnipIdentity, ListIdentityItemLayout) {
    IdentityItem id;
    // The address is held in host order, while the socket address goes out in network order,
    // unlike the little-endian fields around it.
    id.address = {2, 44818, 0x0A4D0001};  // 10.77.0.1
    id.vendorId = 2023;
    id.deviceType = 43;
    id.productCode = 200;
    id.revisionMajor = 1;
    id.revisionMinor = 4;
    id.status = 0x0030;
    id.serialNumber = 0xA1B2C3D4;
    id.productName = "Arm";
    id.state = 3;
    std::uint8_t out[128];
    ByteWriter w(out, sizeof(out));
    encodeListIdentity(w, id);
    ASSERT_TRUE(w.ok());
    const Bytes expected = {
        1, 0,              // one item
        0x0C, 0, 37, 0,    // identity item, 37 bytes
        1, 0,              // encapsulation version
        0, 2, 0xAF, 0x12,  // AF_INET, port 44818, network order
        10, 77, 0, 1,      // address, network order
        0, 0, 0, 0, 0, 0, 0, 0,
        0xE7, 0x07,        // vendor 2023
        43, 0, 200, 0,     // device type, product code
        1, 4,              // revision
        0x30, 0x00,        // status
        0xD4, 0xC3, 0xB2, 0xA1,
        3, 'A', 'r', 'm',  // short string
        3,                 // state
    };
    EXPECT_EQ(Bytes(out, out + w.size()), expected);
    // The reader is given w.size() rather than the whole array, so the decoder sees just the bytes
    // written.
    ByteReader r(out, w.size());
    IdentityItem back;
    ASSERT_TRUE(decodeListIdentity(r, back));
    EXPECT_EQ(back.address.address, 0x0A4D0001u);
    EXPECT_EQ(back.address.port, 44818);
    EXPECT_EQ(back.serialNumber, 0xA1B2C3D4u);
    EXPECT_EQ(back.productName, "Arm");
    EXPECT_EQ(back.state, 3);

    // A name over 32 bytes is cut to 32.
    id.productName = std::string(40, 'x');
    // A fresh writer starts again at the front of the same buffer, which overwrites the first
    // reply.
    ByteWriter w2(out, sizeof(out));
    encodeListIdentity(w2, id);
    ASSERT_TRUE(w2.ok());
    // Bytes 4 and 5 are the item length, after the item count and the type. Everything but the
    // name's characters takes 34 bytes, so a full name makes 66.
    EXPECT_EQ(out[4] | out[5] << 8, 34 + 32);
}

// The services item is 20 bytes long: version 2, flags 2 and a 16-byte name field, in which the 14
// letters are followed by two zeros. The flags 0x0120 go out low byte first.
TEST(EnipIdentity, ServicesAndInterfaces) {
    std::uint8_t out[64];
    ByteWriter w(out, sizeof(out));
    encodeListServices(w);
    const Bytes expected = {1, 0, 0x00, 0x01, 20, 0, 1, 0, 0x20, 0x01, 'C', 'o', 'm', 'm', 'u', 'n',
                            'i', 'c', 'a', 't', 'i', 'o', 'n', 's', 0, 0};
    EXPECT_EQ(Bytes(out, out + w.size()), expected);
    ByteWriter w2(out, sizeof(out));
    encodeListInterfaces(w2);
    // The parentheses around Bytes{0, 0} are needed: braces do not protect a comma from the
    // preprocessor, which would split the macro's arguments there.
    EXPECT_EQ(Bytes(out, out + w2.size()), (Bytes{0, 0}));
}

// Table of paths with the kind and value expected for each segment. An expected value of 0 means
// that the value is not compared, as for the key and data segments, whose content lies behind
// their data pointer. The empty path is valid and gives no segments.
TEST(EnipEpath, Segments) {
    struct Case {
        const char* what;
        Bytes path;
        bool ok;
        std::vector<std::pair<SegmentKind, std::uint32_t>> segments;
    } cases[] = {
        {"8-bit class, instance, attribute", {0x20, 0x01, 0x24, 0x01, 0x30, 0x07}, true,
         {{SegmentKind::kClass, 1}, {SegmentKind::kInstance, 1}, {SegmentKind::kAttribute, 7}}},
        {"16-bit instance after its pad byte", {0x20, 0x04, 0x25, 0x00, 0x96, 0x00, 0x30, 0x03}, true,
         {{SegmentKind::kClass, 4}, {SegmentKind::kInstance, 150}, {SegmentKind::kAttribute, 3}}},
        {"32-bit class", {0x22, 0x00, 0x78, 0x56, 0x34, 0x12}, true, {{SegmentKind::kClass, 0x12345678}}},
        {"connection points", {0x20, 0x04, 0x24, 0x97, 0x2C, 0x96, 0x2C, 0x64}, true,
         {{SegmentKind::kClass, 4},
          {SegmentKind::kInstance, 151},
          {SegmentKind::kConnectionPoint, 150},
          {SegmentKind::kConnectionPoint, 100}}},
        {"port, key and data", {0x01, 0x00, 0x34, 0x04, 0xE7, 0x07, 43, 0, 200, 0, 0x81, 4, 0x80, 1, 0xAA, 0xBB},
         true, {{SegmentKind::kPort, 1}, {SegmentKind::kElectronicKey, 0}, {SegmentKind::kData, 0}}},
        {"16-bit form cut short", {0x21, 0x00, 0x01}, false, {}},
        {"a key of another format", {0x34, 0x05, 0, 0, 0, 0, 0, 0, 0, 0}, false, {}},
        {"reserved logical form", {0x23, 0x00}, false, {}},
        {"symbolic segment", {0x91, 0x03, 'a', 'b', 'c', 0}, false, {}},
        {"data segment running past", {0x80, 0x03, 1, 2}, false, {}},
        {"a lone byte", {0x20}, false, {}},
        {"empty", {}, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Epath p;
        // ASSERT rather than EXPECT, because the comparisons below make no sense once the
        // decoder's verdict is wrong.
        ASSERT_EQ(decodeEpath(c.path.data(), c.path.size(), p), c.ok);
        if (!c.ok) continue;
        ASSERT_EQ(p.count, c.segments.size());
        for (std::size_t k = 0; k < p.count; ++k) {
            EXPECT_EQ(p.segments[k].kind, c.segments[k].first) << k;
            if (c.segments[k].second != 0) { EXPECT_EQ(p.segments[k].value, c.segments[k].second) << k; }
        }
    }
    Epath p;
    // The table cannot express data and length, so the key and data segments are decoded once more
    // here. The key's data start after 0x34 0x04, at the vendor's low byte 0xE7, and one data word
    // counts as 2 bytes.
    const Bytes key = {0x34, 0x04, 0xE7, 0x07, 43, 0, 200, 0, 0x81, 4, 0x80, 1, 0xAA, 0xBB};
    ASSERT_TRUE(decodeEpath(key.data(), key.size(), p));
    EXPECT_EQ(p.segments[0].length, 8u);
    EXPECT_EQ(p.segments[0].data[0], 0xE7);
    EXPECT_EQ(p.segments[1].length, 2u);
    EXPECT_EQ(p.segments[1].data[1], 0xBB);
    // Seventeen segments are over the bound.
    Bytes many;
    // Each of these two-byte attribute segments is valid by itself, so only kMaxSegments, 16, can
    // refuse the path.
    for (int k = 0; k < 17; ++k) many.insert(many.end(), {0x30, 0x01});
    EXPECT_FALSE(decodeEpath(many.data(), many.size(), p));
}

// The width follows from the value: 150 fits one byte, 300 is 0x012C and needs the padded 16-bit
// form, 0x10000 the 32-bit one. An instance or attribute of -1 leaves its segment out.
TEST(EnipEpath, LogicalPathShortestForm) {
    struct Case {
        std::uint32_t classId;
        std::int64_t instance, attribute;
        Bytes path;
    } cases[] = {
        {1, 1, 7, {0x20, 0x01, 0x24, 0x01, 0x30, 0x07}},
        {4, 150, -1, {0x20, 0x04, 0x24, 0x96}},
        {4, 300, 3, {0x20, 0x04, 0x25, 0x00, 0x2C, 0x01, 0x30, 0x03}},
        {0x10000, -1, -1, {0x22, 0x00, 0x00, 0x00, 0x01, 0x00}},
    };
    for (const Case& c : cases) {
        std::uint8_t out[32];
        ByteWriter w(out, sizeof(out));
        ASSERT_TRUE(encodeLogicalPath(w, c.classId, c.instance, c.attribute));
        EXPECT_EQ(Bytes(out, out + w.size()), c.path) << c.classId << " " << c.instance;
    }
}

// The request's size byte 3 means 6 path bytes, which leaves 2 of the 10 bytes as data. Both
// refusals concern that size: 4 words claimed with 4 bytes left, and a lone service byte without
// any size.
TEST(EnipMessageRouter, RequestAndReply) {
    const Bytes request = {0x10, 0x03, 0x20, 0x04, 0x24, 0x96, 0x30, 0x03, 0xAA, 0xBB};
    Request r;
    ASSERT_TRUE(decodeRequest(request.data(), request.size(), r));
    EXPECT_EQ(r.service, 0x10);
    EXPECT_EQ(r.pathSize, 6u);
    EXPECT_EQ(r.path[1], 0x04);
    EXPECT_EQ(r.dataSize, 2u);
    EXPECT_EQ(r.data[0], 0xAA);
    const Bytes overlong = {0x0E, 0x04, 0x20, 0x01, 0x24, 0x01};
    EXPECT_FALSE(decodeRequest(overlong.data(), overlong.size(), r)) << "path size past the data";
    EXPECT_FALSE(decodeRequest(request.data(), 1, r));

    std::uint8_t out[16];
    ByteWriter w(out, sizeof(out));
    // Service 0x54 comes back as 0xD4 with the reply bit, and the additional status 0x0100 as 0x00
    // 0x01. The data byte is appended by the caller, as encodeReplyHead writes only the head.
    encodeReplyHead(w, 0x54, 0x01, 1, 0x0100);
    w.u8(0x42);
    EXPECT_EQ(Bytes(out, out + w.size()), (Bytes{0xD4, 0, 0x01, 1, 0x00, 0x01, 0x42}));
    Reply reply;
    ASSERT_TRUE(decodeReply(out, w.size(), reply));
    EXPECT_EQ(reply.service, 0xD4);
    EXPECT_EQ(reply.generalStatus, 1);
    EXPECT_EQ(reply.extendedStatus, 0x0100);
    EXPECT_EQ(reply.dataSize, 1u);
    // Announces two additional status words, 4 bytes, but carries only 2.
    const Bytes shortReply = {0x8E, 0, 0, 2, 1, 0};
    EXPECT_FALSE(decodeReply(shortReply.data(), shortReply.size(), reply));
}

// Pins the cursor behaviour the decoders lean on: they read several fields in a row and test ok()
// afterwards.
TEST(EnipBytes, ReaderAndWriterStopAtTheirEnd) {
    const std::uint8_t data[3] = {1, 2, 3};
    ByteReader r(data, sizeof(data));
    EXPECT_EQ(r.le16(), 0x0201);
    EXPECT_EQ(r.le16(), 0) << "a field that does not fit reads as zero";
    EXPECT_FALSE(r.ok());
    // One byte was still unread, yet a failed reader reports nothing remaining.
    EXPECT_EQ(r.remaining(), 0u);
    std::uint8_t room[3] = {};
    ByteWriter w(room, sizeof(room));
    w.le16(0x0A0B);
    w.le16(0x0C0D);
    EXPECT_FALSE(w.ok());
    EXPECT_EQ(room[2], 0) << "a field that does not fit is not written in part";
    // The size counts only what was written, so the field that did not fit leaves it at 2.
    EXPECT_EQ(w.size(), 2u);
}

}  // namespace
}  // namespace v::enip
