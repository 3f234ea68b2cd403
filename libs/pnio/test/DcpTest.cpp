// DCP frames built byte by byte from the protocol's field layout (frame id,
// service id and type, xid, response delay, data length, then option,
// suboption, length, value and a pad byte to even) against the decoder and
// the answers the device encodes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pnio/Dcp.h"

namespace v::pnio::dcp {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The last two bytes set the expected delays in ResponseDelaySpreadsByTheMac, and the whole
// address is spelled out again in the expected get response; change them together.
const MacAddress kDevice{0x02, 0x00, 0x5E, 0x10, 0x20, 0x37};
const MacAddress kController{0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};

// Takes ints so that shifted and masked fields can be listed without a cast each; the low eight
// bits of each are kept.
void append(Bytes& b, std::initializer_list<int> v) {
    for (int x : v) b.push_back(static_cast<std::uint8_t>(x));
}
void appendText(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }

// Ethernet header, frame id and DCP header; `blocks` as given, data length
// as given (or the blocks' size).
Bytes frame(const MacAddress& to, int frameId, int service, int type, std::uint32_t xid, int delay,
            const Bytes& blocks, int dataLength = -1) {
    // The fixed part is 26 bytes: addresses 0 to 11, EtherType 12, frame id 14, service id 16,
    // service type 17, xid 18, delay 22, data length 24. The tests patch and compare frames by
    // these offsets.
    Bytes b(to.begin(), to.end());
    b.insert(b.end(), kController.begin(), kController.end());
    append(b, {0x88, 0x92, frameId >> 8, frameId & 0xFF, service, type, static_cast<int>(xid >> 24),
               static_cast<int>(xid >> 16 & 0xFF), static_cast<int>(xid >> 8 & 0xFF), static_cast<int>(xid & 0xFF),
               delay >> 8, delay & 0xFF});
    // A negative dataLength means the true size; any other value is written as it is, so a test
    // can declare a length that disagrees with the blocks.
    const int n = dataLength < 0 ? static_cast<int>(blocks.size()) : dataLength;
    append(b, {n >> 8, n & 0xFF});
    b.insert(b.end(), blocks.begin(), blocks.end());
    return b;
}

// The length field counts the value without its pad byte: "abc" gives length 3 but takes 4 + 3 + 1
// = 8 bytes. With pad false the block ends right after the value.
Bytes block(int option, int suboption, const Bytes& value, bool pad = true) {
    Bytes b;
    const int n = static_cast<int>(value.size());
    append(b, {option, suboption, n >> 8, n & 0xFF});
    b.insert(b.end(), value.begin(), value.end());
    if (pad && n % 2 == 1) b.push_back(0);
    return b;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Identity device() {
    Identity id;
    id.mac = kDevice;
    const std::string name = "valtor-zuruv-dev", vendor = "valtor-zuruv", port = "port-001";
    std::memcpy(id.name, name.data(), name.size());
    id.nameLength = name.size();
    std::memcpy(id.vendor, vendor.data(), vendor.size());
    id.vendorLength = vendor.size();
    std::memcpy(id.portId, port.data(), port.size());
    id.portIdLength = port.size();
    id.vendorId = 0xFEED;
    id.deviceId = 0xBEEF;
    id.oemVendorId = 0xC0FF;
    id.oemDeviceId = 0xEE01;
    id.ip = 0xC0A80032;
    id.netmask = 0xFFFFFF00;
    id.gateway = 0xC0A80001;
    id.sendsHello = true;
    return id;
}

// The decoded blocks point into b, so a caller that reads their values has to keep b alive;
// passing a temporary is enough when just the result, header fields or block count are checked.
bool decodes(const Bytes& b, Frame& f) { return decode(b.data(), b.size(), f); }

TEST(DcpDecode, WellFormedFramesGiveTheirFieldsAndBlocks) {
    Frame f;
    // Identify all, with the Ethernet padding after the data.
    Bytes all = frame(kDcpIdentifyMulticast, 0xFEFE, 5, 0, 0x01020304, 0x0080, block(0xFF, 0xFF, {}));
    // The frame proper is 26 + 4 = 30 bytes; the 30 zeros behind it must not be read as further
    // blocks, which is why the data length is expected to stay 4 and the block count 1.
    all.resize(60, 0);
    ASSERT_TRUE(decodes(all, f));
    EXPECT_EQ(f.frameId, 0xFEFE);
    EXPECT_EQ(f.serviceId, 5);
    EXPECT_EQ(f.xid, 0x01020304u);
    EXPECT_EQ(f.responseDelay, 0x0080);
    EXPECT_EQ(f.dataLength, 4);
    EXPECT_EQ(f.source, kController);
    ASSERT_EQ(f.blockCount, 1);
    EXPECT_EQ(f.blocks[0].option, 0xFF);

    // An odd-length value padded to even, then a second block.
    Bytes two = block(2, 2, text("abc"));
    // Starts 8 bytes into the data, after the pad byte. A decoder that stepped by the bare length
    // would start at byte 7 and read the pad as the option.
    const Bytes second = block(2, 3, {0xFE, 0xED, 0xBE, 0xEF});
    two.insert(two.end(), second.begin(), second.end());
    // Blocks point into the frame: it stays while they are read.
    const Bytes twoFrame = frame(kDevice, 0xFEFE, 5, 0, 1, 0, two);
    ASSERT_TRUE(decodes(twoFrame, f));
    ASSERT_EQ(f.blockCount, 2);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(f.blocks[0].value), f.blocks[0].length), "abc");
    EXPECT_EQ(f.blocks[1].suboption, 3);
    EXPECT_EQ(f.blocks[1].length, 4);

    // The last odd block without its pad byte.
    ASSERT_TRUE(decodes(frame(kDevice, 0xFEFE, 5, 0, 1, 0, block(2, 2, text("abc"), false)), f));
    // Just the count is checked here, since the frame was a temporary and the block's value
    // pointer no longer refers to live bytes.
    EXPECT_EQ(f.blockCount, 1);

    // A get request lists option and suboption only.
    const Bytes getFrame = frame(kDevice, 0xFEFD, 3, 0, 7, 0, {2, 2, 1, 2});
    // Frame id 0xFEFD with service 3 and type 0 is the get request, whose four data bytes are two
    // pairs. Read as an ordinary block, the bytes 1, 2 would be a length of 258.
    ASSERT_TRUE(decodes(getFrame, f));
    ASSERT_EQ(f.blockCount, 2);
    EXPECT_EQ(f.blocks[1].option, 1);
    EXPECT_EQ(f.blocks[1].suboption, 2);

    // Behind a VLAN tag.
    Bytes tagged = frame(kDevice, 0xFEFE, 5, 0, 1, 0, block(0xFF, 0xFF, {}));
    // Byte 12 is right behind the two addresses; the four tag bytes move the EtherType and all
    // that follows to offset 16 and beyond.
    tagged.insert(tagged.begin() + 12, {0x81, 0x00, 0x00, 0x05});
    EXPECT_TRUE(decodes(tagged, f));
}

TEST(DcpDecode, MalformedFramesAreRefused) {
    const Bytes name = block(2, 2, text("abcd"));
    Bytes tooMany;
    // The bound is inclusive, so this makes kMaxBlocks + 1 blocks, one more than a Frame keeps.
    // Each is well formed with length 0, leaving the count as the reason to refuse.
    for (int i = 0; i <= kMaxBlocks; ++i) append(tooMany, {2, 2, 0, 0});
    Bytes wrongType = frame(kDevice, 0xFEFE, 5, 0, 1, 0, name);
    // Bytes 12 and 13 hold the EtherType; 0x0800 is IPv4, while the rest of the frame stays valid.
    wrongType[12] = 0x08;
    wrongType[13] = 0x00;
    Bytes cut = frame(kDevice, 0xFEFE, 5, 0, 1, 0, {});
    // Ends the frame after two of the four xid bytes, before the delay and data length.
    cut.resize(20);
    // Two cases look alike but test different bounds. With data length 200 the declared data run
    // past the frame. With data length 6 the 8-byte block is wholly present in the frame, so it is
    // refused just when blocks are held to the declared length and not to the frame's end.
    const struct {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"empty", {}},
        {"header only", Bytes(kDevice.begin(), kDevice.end())},
        {"another EtherType", wrongType},
        {"an RT frame id", frame(kDevice, 0x8000, 3, 0, 1, 0, name)},
        {"DCP header cut", cut},
        {"data length past the frame", frame(kDevice, 0xFEFE, 5, 0, 1, 0, name, 200)},
        {"block length past the data", frame(kDevice, 0xFEFE, 5, 0, 1, 0, {2, 2, 0, 9, 'a', 'b'})},
        {"block header cut", frame(kDevice, 0xFEFE, 5, 0, 1, 0, {2, 2, 0})},
        {"block length past data length", frame(kDevice, 0xFEFE, 5, 0, 1, 0, name, 6)},
        {"odd get list", frame(kDevice, 0xFEFD, 3, 0, 1, 0, {2, 2, 1})},
        {"more blocks than kept", frame(kDevice, 0xFEFE, 5, 0, 1, 0, tooMany)},
        {"block length 0xFFFF", frame(kDevice, 0xFEFE, 5, 0, 1, 0, {2, 2, 0xFF, 0xFF, 0, 0})},
    };
    for (const auto& c : cases) {
        Frame f;
        EXPECT_FALSE(decodes(c.bytes, f)) << c.what;
    }
}

// Whether the filter matches this device, and whether it picks one station
// (a name, an alias or an IP address: what a controller asks for its own
// device by) rather than every device or every one of a kind.
TEST(DcpIdentify, FiltersMatchTheDeviceOnly) {
    const Identity self = device();
    // The two results are independent: another station's name does not match but still picks a
    // station, while the vendor and device id match without picking one. The names one letter
    // shorter and one longer catch a comparison that stops at the shorter length.
    const struct {
        const char* what;
        Bytes blocks;
        bool matches;
        bool picks;
    } cases[] = {
        {"all selector", block(0xFF, 0xFF, {}), true, false},
        {"its name", block(2, 2, text("valtor-zuruv-dev")), true, true},
        {"its name in capitals", block(2, 2, text("VALTOR-ZURUV-DEV")), true, true},
        {"another name", block(2, 2, text("valtor-zuruv-de")), false, true},
        {"a longer name", block(2, 2, text("valtor-zuruv-devx")), false, true},
        {"its alias", block(2, 6, text("port-001.valtor-zuruv-dev")), true, true},
        {"its vendor and device id", block(2, 3, {0xFE, 0xED, 0xBE, 0xEF}), true, false},
        {"another device id", block(2, 3, {0xFE, 0xED, 0xBE, 0xEE}), false, false},
        {"name and device id", [] {
             Bytes b = block(2, 2, text("valtor-zuruv-dev"));
             const Bytes d = block(2, 3, {0xFE, 0xED, 0xBE, 0xEF});
             b.insert(b.end(), d.begin(), d.end());
             return b;
         }(),
         true, true},
        {"name and a wrong id", [] {
             // The right name does not make up for wrong ids: filters in one request must all
             // match. It still picks a station, because a name is among them.
             Bytes b = block(2, 2, text("valtor-zuruv-dev"));
             const Bytes d = block(2, 3, {0, 0, 0, 0});
             b.insert(b.end(), d.begin(), d.end());
             return b;
         }(),
         false, true},
        {"its IP suite", block(1, 2, {192, 168, 0, 50, 255, 255, 255, 0, 192, 168, 0, 1}), true, true},
        {"an unknown option", block(0x80, 1, {1, 2}), false, false},
        {"all selector beside a name", [] {
             // The name alone would match this device, so the expected false comes from the all
             // selector, which is not accepted together with another filter.
             Bytes b = block(0xFF, 0xFF, {});
             const Bytes d = block(2, 2, text("valtor-zuruv-dev"));
             b.insert(b.end(), d.begin(), d.end());
             return b;
         }(),
         false, true},
    };
    for (const auto& c : cases) {
        Frame f;
        // Held in a variable because the matching below reads block values that point into it.
        const Bytes request = frame(kDcpIdentifyMulticast, 0xFEFE, 5, 0, 9, 1, c.blocks);
        ASSERT_TRUE(decodes(request, f)) << c.what;
        EXPECT_EQ(identifyMatches(f, self), c.matches) << c.what;
        EXPECT_EQ(identifyPicksStation(f), c.picks) << c.what;
    }
    Frame none;
    // A request with no blocks is a well-formed frame, so decoding succeeds and refusing it is
    // left to the matching.
    ASSERT_TRUE(decodes(frame(kDcpIdentifyMulticast, 0xFEFE, 5, 0, 9, 1, {}), none));
    EXPECT_FALSE(identifyMatches(none, self)) << "no filter at all";
    Frame response;
    // Service type 1 marks a response; the all selector in it would match if it were a request.
    ASSERT_TRUE(decodes(frame(kDcpIdentifyMulticast, 0xFEFE, 5, 1, 9, 1, block(0xFF, 0xFF, {})), response));
    EXPECT_FALSE(identifyMatches(response, self)) << "a response is no request";
}

// The identify answer, block by block as the layout gives them.
TEST(DcpEncode, IdentifyResponseCarriesTheDeviceBlocks) {
    const Identity self = device();
    std::uint8_t out[kMaxFrame];
    const std::size_t n = encodeIdentifyResponse(self, kController, 0xCAFE0001, out, sizeof out);
    ASSERT_GT(n, 0u);
    // The answer goes to the controller with the device as source, under frame id 0xFEFF, service
    // 5, type 1. It repeats the request's xid and carries a zero in the delay field.
    Bytes expect(kController.begin(), kController.end());
    expect.insert(expect.end(), kDevice.begin(), kDevice.end());
    append(expect, {0x88, 0x92, 0xFE, 0xFF, 5, 1, 0xCA, 0xFE, 0x00, 0x01, 0, 0});
    Bytes blocks;
    // Puts the two-byte block info in front of the value, where the block length counts it: the 12
    // characters of the vendor name give a length of 14.
    auto withInfo = [&](int option, int sub, int info, const Bytes& value) {
        Bytes v;
        append(v, {info >> 8, info & 0xFF});
        v.insert(v.end(), value.begin(), value.end());
        const Bytes b = block(option, sub, v);
        blocks.insert(blocks.end(), b.begin(), b.end());
    };
    withInfo(2, 1, 0, text("valtor-zuruv"));
    withInfo(2, 2, 0, text("valtor-zuruv-dev"));
    withInfo(2, 3, 0, {0xFE, 0xED, 0xBE, 0xEF});
    withInfo(2, 4, 0, {0x01, 0x00});
    // The supported options as 17 pairs of option and suboption, 34 bytes.
    withInfo(2, 5, 0, {1, 1, 1, 2, 2, 1, 2, 2, 2, 3, 2, 4, 2, 5, 2, 6, 2, 7, 2, 8, 5, 1, 5, 2, 5, 3, 5, 4, 5, 5, 5, 6,
                       6, 1});
    // The alias is port id, dot and name, 8 + 1 + 16 = 25 characters. With the info that makes 27,
    // so a pad byte follows, and the frame's data length counts it.
    withInfo(2, 6, 0, text("port-001.valtor-zuruv-dev"));
    withInfo(2, 7, 0, {0, 0});
    withInfo(2, 8, 0, {0xC0, 0xFF, 0xEE, 0x01});
    // Block info 1 says that an address is set; the nameless device below, with its address
    // zeroed, must answer 0.
    withInfo(1, 2, 1, {192, 168, 0, 50, 255, 255, 255, 0, 192, 168, 0, 1});
    withInfo(6, 1, 0, {0, 1});
    const int len = static_cast<int>(blocks.size());
    append(expect, {len >> 8, len & 0xFF});
    expect.insert(expect.end(), blocks.begin(), blocks.end());
    EXPECT_EQ(Bytes(out, out + n), expect);

    // The hello carries the same blocks to the hello address.
    const std::size_t h = encodeHello(self, 0xCAFE0001, out, sizeof out);
    // Both frames hold the same blocks, so they are equally long, and from byte 18, the xid, they
    // must be identical. That needs the same xid in both calls.
    ASSERT_EQ(h, n);
    EXPECT_EQ(Bytes(out, out + 6), Bytes(kDcpHelloMulticast.begin(), kDcpHelloMulticast.end()));
    EXPECT_EQ(out[14], 0xFE);
    EXPECT_EQ(out[15], 0xFC);
    EXPECT_EQ(out[16], 6);
    EXPECT_EQ(out[17], 0);
    EXPECT_EQ(Bytes(out + 18, out + h), Bytes(expect.begin() + 18, expect.end()));

    // Without a name there is an empty name block and no alias.
    Identity nameless = self;
    // The name's bytes stay in the identity; a length of 0 alone makes it nameless. The name block
    // then has length 2, its info and nothing else.
    nameless.nameLength = 0;
    nameless.ip = nameless.netmask = nameless.gateway = 0;
    const std::size_t m = encodeIdentifyResponse(nameless, kController, 1, out, sizeof out);
    Frame f;
    ASSERT_TRUE(decode(out, m, f));
    bool alias = false;
    for (int i = 0; i < f.blockCount; ++i) {
        if (f.blocks[i].option == 2 && f.blocks[i].suboption == 6) alias = true;
        if (f.blocks[i].option == 2 && f.blocks[i].suboption == 2) { EXPECT_EQ(f.blocks[i].length, 2); }
        if (f.blocks[i].option == 1 && f.blocks[i].suboption == 2) {
            EXPECT_EQ(f.blocks[i].value[1], 0) << "IP not set";
        }
    }
    EXPECT_FALSE(alias);
}

TEST(DcpEncode, GetAndSetResponsesAnswerEachBlock) {
    const Identity self = device();
    Frame request;
    // Four pairs: the name and the MAC address, which the device has, then 2/9 and 9/1, which it
    // does not. The answers must come in this order.
    const Bytes getFrame = frame(kDevice, 0xFEFD, 3, 0, 0x11223344, 0, {2, 2, 1, 1, 2, 9, 9, 1});
    ASSERT_TRUE(decodes(getFrame, request));
    std::uint8_t out[kMaxFrame];
    const std::size_t n = encodeGetResponse(self, request, out, sizeof out);
    Bytes expect(kController.begin(), kController.end());
    expect.insert(expect.end(), kDevice.begin(), kDevice.end());
    append(expect, {0x88, 0x92, 0xFE, 0xFD, 3, 1, 0x11, 0x22, 0x33, 0x44, 0, 0});
    Bytes blocks;
    auto add = [&](const Bytes& b) { blocks.insert(blocks.end(), b.begin(), b.end()); };
    Bytes name = {0, 0};
    appendText(name, "valtor-zuruv-dev");
    add(block(2, 2, name));
    add(block(1, 1, {0, 0, 0x02, 0x00, 0x5E, 0x10, 0x20, 0x37}));
    // A refusal is a 5/4 block that names the refused option and suboption and ends in an error
    // code: 2 for an unknown suboption, 1 for an unknown option. Its three value bytes take a pad
    // byte.
    add(block(5, 4, {2, 9, 2}));  // no such device property
    add(block(5, 4, {9, 1, 1}));  // no such option
    const int len = static_cast<int>(blocks.size());
    append(expect, {len >> 8, len & 0xFF});
    expect.insert(expect.end(), blocks.begin(), blocks.end());
    EXPECT_EQ(Bytes(out, out + n), expect);

    Frame set;
    // A set request's value starts with a two-byte qualifier, here 1, followed by the name "a".
    ASSERT_TRUE(decodes(frame(kDevice, 0xFEFD, 4, 0, 5, 0, block(2, 2, {0, 1, 'a'})), set));
    // The request sets just the name, yet two results are passed: the answer's blocks follow the
    // results and not the request's blocks.
    const SetResult results[] = {{2, 2, BlockError::None}, {1, 2, BlockError::InOperation}};
    const std::size_t s = encodeSetResponse(kDevice, set, results, 2, out, sizeof out);
    Bytes setExpect(kController.begin(), kController.end());
    setExpect.insert(setExpect.end(), kDevice.begin(), kDevice.end());
    // Data length 16 is two 5/4 blocks of 4 + 3 + 1 bytes each. Their last value byte is the
    // error: 0 for None, 6 for InOperation.
    append(setExpect, {0x88, 0x92, 0xFE, 0xFD, 4, 1, 0, 0, 0, 5, 0, 0, 0, 16, 5, 4, 0, 3, 2, 2, 0, 0, 5, 4, 0, 3, 1,
                       2, 6, 0});
    EXPECT_EQ(Bytes(out, out + s), setExpect);
}

TEST(DcpEncode, AnswersThatOutgrowTheRoomEndWithTheirLastWholeBlock) {
    const Identity self = device();
    Bytes many;
    // Each alias in the answer takes 4 + 2 + 25 = 31 bytes and a pad byte, 32 in all.
    for (int i = 0; i < kMaxBlocks; ++i) append(many, {2, 6});  // alias, 29 bytes a block
    Frame request;
    const Bytes getFrame = frame(kDevice, 0xFEFD, 3, 0, 1, 0, many);
    ASSERT_TRUE(decodes(getFrame, request));
    std::uint8_t out[200];
    const std::size_t n = encodeGetResponse(self, request, out, sizeof out);
    ASSERT_GT(n, 0u);
    EXPECT_LE(n, sizeof out);
    Frame answer;
    // Decoding the answer proves that its data length was set to the blocks written and that none
    // is cut. As a response its blocks carry lengths, unlike the pairs of the get request.
    ASSERT_TRUE(decode(out, n, answer));
    // 174 / 32 gives 5 whole blocks, ending at byte 186; a sixth would need 218 bytes.
    EXPECT_EQ(answer.blockCount, static_cast<int>((200 - 26) / 32));
    // Too little room even for the header.
    EXPECT_EQ(encodeIdentifyResponse(self, kController, 1, out, 20), 0u);
}

TEST(DcpRules, NamesOfStation) {
    // Labels hold up to 63 characters and the whole name up to 240: 3 x 63 + 3 dots + 48 is just
    // allowed, one more is not. Four numbers read as an IP address, three do not. A first label of
    // "port-" and exactly three digits is reserved, so "port-01" and "port-0011" pass. The last
    // name is built with its length, since a plain literal would end at the zero byte.
    const struct {
        std::string name;
        bool valid;
    } cases[] = {
        {"", true},
        {"valtor-zuruv-dev", true},
        {"robot-1.cell-a", true},
        {"a", true},
        {std::string(63, 'a'), true},
        {std::string(64, 'a'), false},
        {std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." + std::string(48, 'd'),
         true},
        {std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." + std::string(49, 'd'),
         false},
        {"Robot", false},
        {"-robot", false},
        {"robot-", false},
        {"ro..bot", false},
        {".robot", false},
        {"robot.", false},
        {"rob ot", false},
        {"rob_ot", false},
        {"192.168.0.1", false},
        {"1.2.3", true},
        {"port-001", false},
        {"port-001-00001", false},
        {"port-001.robot", false},
        {"port-01", true},
        {"port-0011", true},
        {"porta-001", true},
        {std::string("ro\0bot", 6), false},
    };
    for (const auto& c : cases) EXPECT_EQ(validName(c.name.data(), c.name.size()), c.valid) << '"' << c.name << '"';
}

TEST(DcpRules, IpSuites) {
    // All zero stands for no address and is valid, as is a gateway of 0 beside a real address.
    // Otherwise the gateway must share the subnet: 0xC0A80101 under 0xFFFFFF00 gives 0xC0A80100,
    // not 0xC0A80000. In the last row the gateway is one below the broadcast address, the highest
    // host allowed.
    const struct {
        std::uint32_t ip, mask, gateway;
        bool valid;
    } cases[] = {
        {0, 0, 0, true},
        {0xC0A80032, 0xFFFFFF00, 0xC0A80001, true},
        {0xC0A80032, 0xFFFFFF00, 0, true},
        {0xC0A80032, 0xFFFF00FF, 0xC0A80001, false},  // holes in the mask
        {0xC0A80032, 0, 0, false},
        {0xC0A80000, 0xFFFFFF00, 0, false},  // the subnet itself
        {0xC0A800FF, 0xFFFFFF00, 0, false},  // its broadcast
        {0xC0A80032, 0xFFFFFF00, 0xC0A80101, false},  // gateway elsewhere
        {0, 0xFFFFFF00, 0, false},
        {0x0A000001, 0xFF000000, 0x0AFFFFFE, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(validIpSuite(c.ip, c.mask, c.gateway), c.valid) << std::hex << c.ip << " " << c.mask << " "
                                                                  << c.gateway;
}

// The delay is the MAC's last two bytes modulo the request's factor, times 10 ms. A factor of 0
// must give 0 without a division.
TEST(DcpRules, ResponseDelaySpreadsByTheMac) {
    // The MAC's last two bytes are 0x2037 = 8247.
    EXPECT_EQ(responseDelayMs(0, kDevice), 0u);
    // Any number modulo 1 is 0, so a factor of 1 asks for an immediate answer.
    EXPECT_EQ(responseDelayMs(1, kDevice), 0u);
    EXPECT_EQ(responseDelayMs(2, kDevice), 10u);      // 8247 % 2 = 1
    EXPECT_EQ(responseDelayMs(128, kDevice), 550u);   // 8247 % 128 = 55
    EXPECT_EQ(responseDelayMs(6400, kDevice), 18470u);  // 8247 % 6400 = 1847
    // Without the cap, 8247 % 65535 would stay 8247 and give 82470 ms.
    EXPECT_EQ(responseDelayMs(0xFFFF, kDevice), 18470u) << "factor capped at 6400";
}

}  // namespace
}  // namespace v::pnio::dcp
