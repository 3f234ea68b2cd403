// The explicit messages of the adapter's objects, request bytes in and reply
// bytes out as a scanner writes and reads them: the identity object with
// the adapter's identity, the assemblies' data and sizes (a Get of the
// produced assembly shows the image, a Set of the consumed one reaches it),
// the refusals of a Set while an exclusive owner holds the assembly, and
// the general status of every request the router cannot serve.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "control/channels/ethernetip/EthernetControl.h"
#include "control/channels/ethernetip/cip/CipExplicit.h"
#include "control/channels/ethernetip/cip/CipStack.h"
#include "control/channels/ethernetip/cip/SimScanner.h"
#include "control/info/EthernetImage.h"

namespace rc::control {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Polls every millisecond for up to 20 seconds, because the adapter and the scanner's connections
// change state outside the test's own calls. A condition that never comes true ends in false
// rather than a hang.
bool explicitWaitFor(const std::function<bool()>& pred) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // One last look after the deadline, so a condition that came true during the final sleep still
    // counts.
    return pred();
}

// The default status 0xFF matches no status expected in these tests, so a call that produced no
// reply cannot pass for success, which is 0.
struct ExplicitReply {
    std::uint8_t service = 0;
    std::uint8_t status = 0xFF;
    Bytes data;
};

// Serves one request directly, without a socket, and splits the reply into its parts. The context
// is a default one. The buffer leaves ample room for the largest reply read here, 4 + 412 bytes of
// the produced assembly.
ExplicitReply explicitCall(const Bytes& request) {
    std::uint8_t out[1200];
    const std::size_t n = cip::serveExplicit(request.data(), request.size(), cip::ExplicitContext{}, out, sizeof(out));
    ExplicitReply r;
    // Fewer than 4 bytes hold no complete reply head; reading out[2] or out[3] would then use
    // bytes that were never written.
    if (n < 4) return r;
    r.service = out[0];
    r.status = out[2];
    // Byte 3 counts the 16-bit words of additional status between the head and the data: with 0
    // the data start at offset 4, with 1 at offset 6.
    const std::size_t head = 4 + 2 * out[3];
    r.data.assign(out + head, out + n);
    return r;
}

// The head is taken by value and extended as a copy, so one head such as set150 can be joined to
// data of several lengths.
Bytes explicitWith(Bytes head, const Bytes& data) {
    head.insert(head.end(), data.begin(), data.end());
    return head;
}

class CipExplicitTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The image is static and outlives each test. Without the clear, bytes set by one test
        // would still be there when the owner test expects consumed byte 0 to be 0.
        EthernetImage::s_ethernet_data.clear();
        // Created before the first ASSERT: gtest runs TearDown even after a fatal failure in
        // SetUp, and close() needs an object to act on.
        adapter_ = std::make_unique<EthernetControl>();
        EthernetStartSettings s;
        s.netif = "lo";
        s.hostName = "robot-1";
        ASSERT_TRUE(adapter_->run(s));
        // A successful run() is not taken to mean that the assemblies exist yet. Requests sent
        // before they do could be refused for a missing instance.
        ASSERT_TRUE(explicitWaitFor([] { return cip::AssemblySize(EthernetControl::kExplicitAssembly) == 128; }));
        // Four different bytes make the byte order visible: the serial number must come back low
        // byte first, as 0D 0C 0B 0A.
        cip::SetDeviceSerialNumber(0x0A0B0C0D);
    }
    void TearDown() override { adapter_->close(); }

    // The scanner keeps the stack off the wire: these requests are served
    // here, on the test's thread.
    cip::SimScanner scanner_;
    // Declared after scanner_, so it is destroyed first and the scanner outlives the adapter.
    std::unique_ptr<EthernetControl> adapter_;
};

// A request is the service, the path length in 16-bit words, the path, then any data. In 0E 03 20
// 01 24 01 30 01 the 3 words name class 1, instance 1, attribute 1. The reply to all attributes is
// attributes 1 to 7 joined in order; the state, attribute 8, is not in it. The product name starts
// with its length, 16.
TEST_F(CipExplicitTest, IdentityObject) {
    struct Case {
        const char* what;
        Bytes request;
        // The cases fix which status goes with which fault: 0x04 for a path that lacks a part,
        // 0x08 for a service not offered, 0x14 for an unknown attribute, 0x15 for surplus data and
        // 0x16 for an unknown instance.
        std::uint8_t status;
        Bytes data;
    } cases[] = {
        {"vendor", {0x0E, 3, 0x20, 0x01, 0x24, 0x01, 0x30, 0x01}, 0, {0xE7, 0x07}},
        {"device type", {0x0E, 3, 0x20, 0x01, 0x24, 0x01, 0x30, 0x02}, 0, {43, 0}},
        {"product code", {0x0E, 3, 0x20, 0x01, 0x24, 0x01, 0x30, 0x03}, 0, {200, 0}},
        {"revision", {0x0E, 3, 0x20, 0x01, 0x24, 0x01, 0x30, 0x04}, 0, {1, 4}},
        {"status: no I/O connection", {0x0E, 3, 0x20, 0x01, 0x24, 0x01, 0x30, 0x05}, 0, {0x30, 0x00}},
        {"serial number", {0x0E, 3, 0x20, 0x01, 0x24, 0x01, 0x30, 0x06}, 0, {0x0D, 0x0C, 0x0B, 0x0A}},
        {"product name", {0x0E, 3, 0x20, 0x01, 0x24, 0x01, 0x30, 0x07}, 0,
         {16, 'B', 'r', 'i', 'x', 'C', 'o', 'r', 'e', ' ', 'A', 'd', 'a', 'p', 't', 'e', 'r'}},
        {"state", {0x0E, 3, 0x20, 0x01, 0x24, 0x01, 0x30, 0x08}, 0, {3}},
        {"16-bit path forms", {0x0E, 5, 0x21, 0x00, 0x01, 0x00, 0x25, 0x00, 0x01, 0x00, 0x30, 0x01}, 0, {0xE7, 0x07}},
        {"all attributes",
         {0x01, 2, 0x20, 0x01, 0x24, 0x01},
         0,
         {0xE7, 0x07, 43, 0, 200, 0, 1, 4, 0x30, 0x00, 0x0D, 0x0C, 0x0B, 0x0A, 16, 'B', 'r', 'i', 'x', 'C', 'o', 'r',
          'e', ' ', 'A', 'd', 'a', 'p', 't', 'e', 'r'}},
        {"class revision", {0x0E, 3, 0x20, 0x01, 0x24, 0x00, 0x30, 0x01}, 0, {1, 0}},
        {"highest instance", {0x0E, 2, 0x20, 0x01, 0x30, 0x02}, 0x04, {}},
        {"class highest instance", {0x0E, 3, 0x20, 0x01, 0x24, 0x00, 0x30, 0x02}, 0, {1, 0}},
        {"attribute 9", {0x0E, 3, 0x20, 0x01, 0x24, 0x01, 0x30, 0x09}, 0x14, {}},
        {"instance 2", {0x0E, 3, 0x20, 0x01, 0x24, 0x02, 0x30, 0x01}, 0x16, {}},
        // The largest 32-bit instance and attribute are values like any other.
        {"instance 0xFFFFFFFF", {0x0E, 5, 0x20, 0x01, 0x26, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x30, 0x01}, 0x16, {}},
        {"attribute 0xFFFFFFFF", {0x0E, 5, 0x20, 0x01, 0x24, 0x01, 0x32, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}, 0x14, {}},
        {"set is not served", {0x10, 3, 0x20, 0x01, 0x24, 0x01, 0x30, 0x01, 1, 0}, 0x08, {}},
        {"reset is not served", {0x05, 2, 0x20, 0x01, 0x24, 0x01}, 0x08, {}},
        {"a get with data", {0x0E, 3, 0x20, 0x01, 0x24, 0x01, 0x30, 0x01, 0}, 0x15, {}},
        {"a get without attribute", {0x0E, 2, 0x20, 0x01, 0x24, 0x01}, 0x04, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ExplicitReply r = explicitCall(c.request);
        // The service comes back with its top bit set, 0x0E as 0x8E, in refusals as well as in
        // successes.
        EXPECT_EQ(r.service, c.request[0] | 0x80);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.data, c.data);
    }
}

// Malformed paths give 0x04 and a well-formed path to an unserved class gives 0x05. The path size
// of 9 claims 18 bytes where 2 follow, so the length must be checked before the path is walked.
// Service 0x54 to connection manager instance 2 carries no data either, yet the answer is the
// instance's 0x16.
TEST_F(CipExplicitTest, RouterRefusals) {
    struct Case {
        const char* what;
        Bytes request;
        std::uint8_t status;
    } cases[] = {
        {"unknown class", {0x0E, 3, 0x20, 0x66, 0x24, 0x01, 0x30, 0x01}, 0x05},
        {"message router class is not served", {0x0E, 3, 0x20, 0x02, 0x24, 0x01, 0x30, 0x01}, 0x05},
        {"no class first", {0x0E, 2, 0x24, 0x01, 0x30, 0x01}, 0x04},
        {"a symbolic segment", {0x4C, 2, 0x91, 0x02, 'a', 'b'}, 0x04},
        {"a reserved logical form", {0x0E, 1, 0x23, 0x00}, 0x04},
        {"attribute before instance", {0x0E, 2, 0x20, 0x01, 0x30, 0x01}, 0x04},
        {"a second instance", {0x0E, 3, 0x20, 0x01, 0x24, 0x01, 0x24, 0x01}, 0x04},
        {"path size past the request", {0x0E, 9, 0x20, 0x01}, 0x04},
        {"an empty path", {0x0E, 0}, 0x04},
        {"connection manager instance 2", {0x54, 2, 0x20, 0x06, 0x24, 0x02}, 0x16},
        {"connection manager attribute", {0x0E, 3, 0x20, 0x06, 0x24, 0x01, 0x30, 0x01}, 0x14},
        {"connection manager class attribute 3", {0x0E, 3, 0x20, 0x06, 0x24, 0x00, 0x30, 0x03}, 0x14},
        {"connection manager class, set", {0x10, 3, 0x20, 0x06, 0x24, 0x00, 0x30, 0x01, 1, 0}, 0x08},
        {"a reply code as service", {0x8E, 3, 0x20, 0x01, 0x24, 0x01, 0x30, 0x01}, 0x08},
        {"service only", {0x0E}, 0x04},
        {"not even a service", {}, 0x13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(explicitCall(c.request).status, c.status);
    }
    EXPECT_EQ(explicitCall({}).service, 0x80) << "no service to echo: the reply bit alone";
    std::uint8_t out[8];
    const Bytes request = {0x0E, 3, 0x20, 0x01, 0x24, 0x01, 0x30, 0x07};
    // Room for 5 bytes gives 0 and no reply, although a bare status takes 4; the 8 bytes offered
    // next are enough.
    EXPECT_EQ(cip::serveExplicit(request.data(), request.size(), {}, out, 5), 0u) << "no room for a reply head";
    // The full reply would take 4 + 17 bytes, the name with its length byte, and 8 are offered.
    // The name is dropped whole, not cut.
    const std::size_t n = cip::serveExplicit(request.data(), request.size(), {}, out, sizeof(out));
    ASSERT_EQ(n, 4u) << "a reply without room for the name is a status";
    EXPECT_EQ(out[2], 0x11);
}

TEST_F(CipExplicitTest, AssemblyData) {
    EthernetImage::Produced image{};
    // The pattern repeats only after 256 bytes, so data shifted by a few bytes would not compare
    // equal. Byte 0 is 5; byte 84 is 257, stored as 1.
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 3 + 5);
    EthernetImage::s_ethernet_data.writeProduced(image);

    // Sizes, by instance and by connection point.
    const struct {
        std::uint8_t instance;
        std::uint16_t size;
    } sizes[] = {{100, 412}, {150, 276}, {151, 10}, {152, 0}, {153, 0}, {154, 128}};
    for (const auto& s : sizes) {
        // Attribute 4 is the assembly's size and attribute 3, used below, its data.
        const ExplicitReply r = explicitCall({0x0E, 3, 0x20, 0x04, 0x24, s.instance, 0x30, 0x04});
        EXPECT_EQ(r.status, 0) << int(s.instance);
        // Low byte first: 412 is 0x019C and is expected as 9C 01.
        EXPECT_EQ(r.data, (Bytes{static_cast<std::uint8_t>(s.size), static_cast<std::uint8_t>(s.size >> 8)}))
            << int(s.instance);
    }
    // The produced assembly carries the image's first 412 bytes.
    const ExplicitReply produced = explicitCall({0x0E, 3, 0x20, 0x04, 0x2C, 100, 0x30, 0x03});
    // The request names the assembly with a connection point segment, 0x2C, where the sizes above
    // used the instance segment 0x24; both must lead to the same assembly.
    ASSERT_EQ(produced.status, 0);
    EXPECT_EQ(produced.data, Bytes(image.begin(), image.end()));

    // A Set of the consumed assembly reaches the image's consumed part.
    Bytes command(276);
    // Counts down from 200 and wraps to 255 at byte 201, so it cannot be mistaken for the produced
    // pattern.
    for (std::size_t i = 0; i < command.size(); ++i) command[i] = static_cast<std::uint8_t>(200 - i);
    // The 16-bit instance form, with a pad byte after 0x25, makes the path 8 bytes long, hence 4
    // words instead of 3.
    const Bytes set150 = {0x10, 4, 0x20, 0x04, 0x25, 0x00, 150, 0x00, 0x30, 0x03};
    EXPECT_EQ(explicitCall(explicitWith(set150, command)).status, 0);
    const EthernetImage::Consumed consumed = EthernetImage::s_ethernet_data.consumed();
    EXPECT_EQ(Bytes(consumed.begin(), consumed.end()), command);
    const ExplicitReply back = explicitCall({0x0E, 3, 0x20, 0x04, 0x24, 150, 0x30, 0x03});
    EXPECT_EQ(back.data, command);

    // The cases run in order and share the assemblies: the accepted Set of 154 leaves the sevens
    // that are read back after the loop, while the refused ones aimed at 150 must leave command in
    // place. A Set needs the exact size, 276 bytes here: 275 is too little and 277 too much.
    struct Case {
        const char* what;
        Bytes request;
        std::uint8_t status;
    } cases[] = {
        {"the explicit assembly", explicitWith({0x10, 3, 0x20, 0x04, 0x24, 154, 0x30, 0x03}, Bytes(128, 7)), 0},
        {"the configuration assembly", explicitWith({0x10, 3, 0x20, 0x04, 0x24, 151, 0x30, 0x03}, Bytes(10, 1)), 0},
        {"the produced assembly", explicitWith({0x10, 3, 0x20, 0x04, 0x24, 100, 0x30, 0x03}, Bytes(412, 1)), 0x0E},
        {"a heartbeat", {0x10, 3, 0x20, 0x04, 0x24, 152, 0x30, 0x03}, 0x0E},
        {"the size", {0x10, 3, 0x20, 0x04, 0x24, 154, 0x30, 0x04, 128, 0}, 0x0E},
        {"one byte short", explicitWith(set150, Bytes(275, 1)), 0x13},
        {"one byte over", explicitWith(set150, Bytes(277, 1)), 0x15},
        {"attribute 1", {0x0E, 3, 0x20, 0x04, 0x24, 154, 0x30, 0x01}, 0x14},
        {"a missing assembly", {0x0E, 3, 0x20, 0x04, 0x24, 101, 0x30, 0x03}, 0x16},
        {"the class's highest instance", {0x0E, 3, 0x20, 0x04, 0x24, 0, 0x30, 0x02}, 0x14},
        {"all attributes", {0x01, 2, 0x20, 0x04, 0x24, 154}, 0x08},
        {"no attribute", {0x0E, 2, 0x20, 0x04, 0x24, 154}, 0x04},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(explicitCall(c.request).status, c.status);
    }
    EXPECT_EQ(explicitCall({0x0E, 3, 0x20, 0x04, 0x24, 154, 0x30, 0x03}).data, Bytes(128, 7));
    EXPECT_EQ(explicitCall({0x0E, 3, 0x20, 0x04, 0x24, 150, 0x30, 0x03}).data, command) << "refusals change nothing";
}

TEST_F(CipExplicitTest, ExclusiveOwnerHoldsTheConsumedAssembly) {
    const int owner = scanner_.open(cip::ConnectionKind::kExclusiveOwner, true, 10, 4);
    // Ownership is tested only once the connection is reported open; an earlier Set could still be
    // accepted.
    ASSERT_TRUE(explicitWaitFor([&] { return scanner_.isOpen(owner); }));
    // The same request is sent while the owner is connected and again after the close, so the
    // connection is what decides between refusal and success.
    const Bytes set150 = explicitWith({0x10, 3, 0x20, 0x04, 0x24, 150, 0x30, 0x03}, Bytes(276, 9));
    EXPECT_EQ(explicitCall(set150).status, 0x0C);
    // SetUp cleared the image and the owner has sent nothing yet, so a 9 here would mean the data
    // were copied before the refusal.
    EXPECT_EQ(EthernetImage::s_ethernet_data.consumed()[0], 0) << "nothing written";
    EXPECT_EQ(explicitCall(explicitWith({0x10, 3, 0x20, 0x04, 0x24, 154, 0x30, 0x03}, Bytes(128, 2))).status, 0)
        << "the explicit assembly stays free";
    // Owned, idle: bit 0 and extended status 7; in run mode 6.
    EXPECT_EQ(explicitCall({0x0E, 3, 0x20, 0x01, 0x24, 0x01, 0x30, 0x05}).data, (Bytes{0x71, 0x00}));
    scanner_.send(owner, Bytes(276, 1), true);
    // The value 1 differs from both the cleared 0 and the refused 9, so seeing it shows that the
    // owner's run-mode data arrived before the status is read.
    ASSERT_TRUE(explicitWaitFor([] { return EthernetImage::s_ethernet_data.consumed()[0] == 1; }));
    // The extended status sits in bits 4 to 7: 6 << 4 with the owned bit 0 gives 0x61, against
    // 0x71 while idle and 0x30 with no connection.
    EXPECT_EQ(explicitCall({0x0E, 3, 0x20, 0x01, 0x24, 0x01, 0x30, 0x05}).data, (Bytes{0x61, 0x00}));
    scanner_.close(owner);
    // The close must have taken effect before the Set is repeated, or it could still meet the 0x0C
    // refusal.
    ASSERT_TRUE(explicitWaitFor([&] { return !scanner_.isOpen(owner); }));
    EXPECT_EQ(explicitCall(set150).status, 0) << "free again once closed";
    // The 9 replaces the owner's last 1, so the accepted Set really reached the image.
    EXPECT_EQ(EthernetImage::s_ethernet_data.consumed()[0], 9);
}

}  // namespace
}  // namespace rc::control
