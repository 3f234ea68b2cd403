// The kernel-side frame filters, run by the kernel itself: a datagram
// socket pair runs the filter attached to its receiving end on every
// datagram, as a raw socket does on every frame, so a frame written to the
// other end arrives (whole) exactly when the filter keeps it. The frames
// are laid out by hand: addresses, an optional VLAN tag, the EtherType and
// the frame id, padded to the Ethernet minimum.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "pnio/FrameFilter.h"

namespace v::pnio {
namespace {

const MacAddress kUs{0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
const MacAddress kPlc{0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};
constexpr std::uint16_t kOutputCr = 0x8002;

std::vector<std::uint8_t> bytesOf(const MacAddress& to, const MacAddress& from, bool tagged, std::uint16_t etherType,
                                std::uint16_t frameId) {
    std::vector<std::uint8_t> f(to.begin(), to.end());
    f.insert(f.end(), from.begin(), from.end());
    if (tagged) f.insert(f.end(), {0x81, 0x00, 0xC0, 0x00});
    f.insert(f.end(), {static_cast<std::uint8_t>(etherType >> 8), static_cast<std::uint8_t>(etherType),
                       static_cast<std::uint8_t>(frameId >> 8), static_cast<std::uint8_t>(frameId)});
    f.resize(60, 0x5A);
    return f;
}

// The bytes that reach the filtered end of the pair; empty when dropped.
std::vector<std::uint8_t> filterPassed(const FrameFilter& filter, const std::vector<std::uint8_t>& bytes) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair) != 0) {
        ADD_FAILURE() << "socketpair";
        return {};
    }
    sock_fprog program{static_cast<unsigned short>(filter.length), const_cast<sock_filter*>(filter.code.data())};
    EXPECT_EQ(::setsockopt(pair[1], SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program), 0)
        << "the kernel takes it";
    EXPECT_EQ(::send(pair[0], bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    std::vector<std::uint8_t> got(2048);
    const ssize_t n = ::recv(pair[1], got.data(), got.size(), MSG_DONTWAIT);
    got.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    ::close(pair[0]);
    ::close(pair[1]);
    return got;
}

struct FilterCase {
    const char* what;
    std::vector<std::uint8_t> bytes;
    bool kept;
};

void expectFiltered(const FrameFilter& filter, const std::vector<FilterCase>& cases) {
    ASSERT_GT(filter.length, 0u);
    ASSERT_LE(filter.length, FrameFilter::kMaxInstructions);
    for (const FilterCase& c : cases) {
        const std::vector<std::uint8_t> got = filterPassed(filter, c.bytes);
        if (c.kept) {
            EXPECT_EQ(got, c.bytes) << c.what << ": kept whole";
        } else {
            EXPECT_TRUE(got.empty()) << c.what << ": dropped";
        }
    }
}

TEST(FrameFilter, DcpFramesOnly) {
    const MacAddress stranger{0x02, 0xF1, 0, 0, 0, 1};
    std::vector<FilterCase> cases;
    for (bool tagged : {false, true}) {
        for (std::uint16_t id : {kFrameIdDcpHello, kFrameIdDcpGetSet, kFrameIdDcpIdentifyRequest,
                                 kFrameIdDcpIdentifyResponse})
            cases.push_back({"DCP", bytesOf(kDcpIdentifyMulticast, stranger, tagged, kEtherTypeProfinet, id), true});
        for (std::uint16_t id : {kFrameIdRtClass1First, kOutputCr, kFrameIdRtClass1Last, kFrameIdAlarmHigh,
                                 kFrameIdAlarmLow, std::uint16_t{0xFEFB}, std::uint16_t{0xFF00}, std::uint16_t{0xFFFF},
                                 std::uint16_t{0x0000}})
            cases.push_back({"not DCP", bytesOf(kUs, stranger, tagged, kEtherTypeProfinet, id), false});
        cases.push_back({"LLDP", bytesOf(kLldpMulticast, stranger, tagged, kEtherTypeLldp, kFrameIdDcpGetSet), false});
    }
    // A tag in front of another tag is no frame of ours.
    std::vector<std::uint8_t> doubleTag = bytesOf(kUs, stranger, true, kEtherTypeVlan, 0xC000);
    cases.push_back({"two tags", doubleTag, false});
    // Cut inside the frame id: the filter reads past its end.
    std::vector<std::uint8_t> cut = bytesOf(kUs, stranger, false, kEtherTypeProfinet, kFrameIdDcpGetSet);
    cut.resize(15);
    cases.push_back({"cut in the frame id", cut, false});
    expectFiltered(dcpFrames(), cases);
}

TEST(FrameFilter, TheArsFramesOnly) {
    std::vector<FilterCase> cases;
    for (bool tagged : {false, true}) {
        cases.push_back({"output", bytesOf(kUs, kPlc, tagged, kEtherTypeProfinet, kOutputCr), true});
        cases.push_back({"alarm low", bytesOf(kUs, kPlc, tagged, kEtherTypeProfinet, kFrameIdAlarmLow), true});
        cases.push_back(
            {"alarm high", bytesOf(kUs, kPlc, tagged, kEtherTypeProfinet, kFrameIdAlarmHigh), false});
        cases.push_back({"another frame id", bytesOf(kUs, kPlc, tagged, kEtherTypeProfinet, kOutputCr + 1), false});
        cases.push_back(
            {"DCP", bytesOf(kUs, kPlc, tagged, kEtherTypeProfinet, kFrameIdDcpIdentifyRequest), false});
        cases.push_back({"LLDP", bytesOf(kUs, kPlc, tagged, kEtherTypeLldp, kOutputCr), false});
    }
    // Each octet of either address one off.
    for (std::size_t k = 0; k < 6; ++k) {
        MacAddress source = kPlc;
        MacAddress destination = kUs;
        source[k] ^= 0x01;
        destination[k] ^= 0x80;
        cases.push_back({"another source", bytesOf(kUs, source, false, kEtherTypeProfinet, kOutputCr), false});
        cases.push_back({"another destination", bytesOf(destination, kPlc, false, kEtherTypeProfinet, kOutputCr),
                         false});
    }
    cases.push_back({"from us to the controller", bytesOf(kPlc, kUs, false, kEtherTypeProfinet, kOutputCr), false});
    std::vector<std::uint8_t> cut = bytesOf(kUs, kPlc, false, kEtherTypeProfinet, kOutputCr);
    cut.resize(11);
    cases.push_back({"cut in the source", cut, false});
    expectFiltered(arFrames(kUs, kPlc, kOutputCr), cases);
}

TEST(FrameFilter, NoFrames) {
    expectFiltered(noFrames(), {{"output", bytesOf(kUs, kPlc, false, kEtherTypeProfinet, kOutputCr), false},
                             {"DCP", bytesOf(kDcpIdentifyMulticast, kPlc, false, kEtherTypeProfinet,
                                           kFrameIdDcpIdentifyRequest),
                              false}});
}

}  // namespace
}  // namespace v::pnio
