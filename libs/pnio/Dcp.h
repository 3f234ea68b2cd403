#pragma once
// DCP, the discovery and basic configuration protocol of PROFINET: its
// frames decoded into value records and the device's answers encoded from
// its identity. No threads, no state, nothing allocated.
//
// A DCP frame after the Ethernet header (and a VLAN tag, if any):
//
// | Field              | Bytes | Meaning                                                     |
// |--------------------|-------|-------------------------------------------------------------|
// | frame id           | 2     | 0xFEFC hello, 0xFEFD get/set, 0xFEFE identify request,      |
// |                    |       | 0xFEFF identify response                                    |
// | service id         | 1     | 3 get, 4 set, 5 identify, 6 hello                           |
// | service type       | 1     | 0 request, 1 response, 5 response "not supported"           |
// | xid                | 4     | the requester's transaction id, echoed in the answer        |
// | response delay     | 2     | identify request: the spread factor (units of 10 ms), 0 else|
// | data length        | 2     | bytes of blocks that follow (padding included)              |
// | blocks             | ...   | option 1, suboption 1, length 2, then `length` bytes and a  |
// |                    |       | pad byte when `length` is odd; a get request lists only     |
// |                    |       | option and suboption, two bytes each                        |
//
// Answer blocks carry a 2-byte block info before their value, set request
// blocks a 2-byte block qualifier (bit 0: 1 keep permanently, 0 temporary;
// a reset to factory carries its mode in bits 1-15). All fields big endian.
#include <cstddef>
#include <cstdint>

#include "pnio/Ethernet.h"

namespace v::pnio::dcp {

enum class Service : std::uint8_t { Get = 3, Set = 4, Identify = 5, Hello = 6 };
constexpr std::uint8_t kRequest = 0;
constexpr std::uint8_t kResponseSuccess = 1;
constexpr std::uint8_t kResponseNotSupported = 5;

// Options and their suboptions.
constexpr std::uint8_t kOptionIp = 1;
constexpr std::uint8_t kSubIpMac = 1;
constexpr std::uint8_t kSubIpParameter = 2;  // address, netmask, gateway
constexpr std::uint8_t kOptionDevice = 2;
constexpr std::uint8_t kSubDeviceVendor = 1;  // type of station
constexpr std::uint8_t kSubDeviceName = 2;    // name of station
constexpr std::uint8_t kSubDeviceId = 3;
constexpr std::uint8_t kSubDeviceRole = 4;
constexpr std::uint8_t kSubDeviceOptions = 5;
constexpr std::uint8_t kSubDeviceAlias = 6;
constexpr std::uint8_t kSubDeviceInstance = 7;
constexpr std::uint8_t kSubDeviceOemId = 8;
constexpr std::uint8_t kOptionControl = 5;
constexpr std::uint8_t kSubControlStart = 1;
constexpr std::uint8_t kSubControlEnd = 2;
constexpr std::uint8_t kSubControlSignal = 3;
constexpr std::uint8_t kSubControlResponse = 4;
constexpr std::uint8_t kSubControlFactoryReset = 5;
constexpr std::uint8_t kSubControlResetToFactory = 6;
constexpr std::uint8_t kOptionInitiative = 6;
constexpr std::uint8_t kSubInitiative = 1;
constexpr std::uint8_t kOptionAll = 0xFF;
constexpr std::uint8_t kSubAll = 0xFF;

// The error a set or get answers per block (control/response block).
enum class BlockError : std::uint8_t {
    None = 0,
    OptionUnsupported = 1,
    SuboptionUnsupported = 2,  // or no value to get
    SuboptionNotSet = 3,       // the value is not acceptable
    Resource = 4,
    LocalReasons = 5,  // read-only here
    InOperation = 6,   // refused while a controller is connected
};

// Block qualifier of a set: keep the value over a restart.
constexpr std::uint16_t kQualifierPermanent = 0x0001;
// Block info of the IP parameter: an address is set.
constexpr std::uint16_t kIpInfoSet = 0x0001;
// Signal value: flash once.
constexpr std::uint16_t kSignalFlash = 0x0100;
// Device role: IO device.
constexpr std::uint8_t kRoleIoDevice = 0x01;
// Device initiative: the device sends a hello at start.
constexpr std::uint16_t kInitiativeHello = 0x0001;
// Longest name of station (and alias), characters.
constexpr std::size_t kMaxNameLength = 240;
// Largest response delay factor the protocol defines (64 s).
constexpr std::uint16_t kMaxResponseDelayFactor = 6400;

struct Block {
    std::uint8_t option = 0;
    std::uint8_t suboption = 0;
    std::uint16_t length = 0;              // value bytes (0 for a get request's entry)
    const std::uint8_t* value = nullptr;  // into the frame; valid as long as it is
};

// More blocks than this in one frame: the frame is dropped.
constexpr int kMaxBlocks = 32;

struct Frame {
    MacAddress destination{};
    MacAddress source{};
    std::uint16_t frameId = 0;
    std::uint8_t serviceId = 0;
    std::uint8_t serviceType = 0;
    std::uint32_t xid = 0;
    std::uint16_t responseDelay = 0;
    std::uint16_t dataLength = 0;
    int blockCount = 0;
    Block blocks[kMaxBlocks];
};

// False for anything but a whole, well-formed DCP frame: another EtherType,
// a frame id outside DCP's, a data length past the frame, a block past the
// data length, a get request list of odd length, more than kMaxBlocks.
bool decode(const std::uint8_t* frame, std::size_t length, Frame& out);

// What the device tells about itself. Texts are not terminated; lengths
// count their bytes.
struct Identity {
    MacAddress mac{};
    char name[kMaxNameLength] = {};
    std::size_t nameLength = 0;
    char vendor[64] = {};  // type of station
    std::size_t vendorLength = 0;
    char portId[64] = {};  // the alias is portId "." name
    std::size_t portIdLength = 0;
    std::uint16_t vendorId = 0;
    std::uint16_t deviceId = 0;
    std::uint16_t oemVendorId = 0;
    std::uint16_t oemDeviceId = 0;
    std::uint16_t instance = 0;
    std::uint8_t role = kRoleIoDevice;
    std::uint32_t ip = 0;  // host order
    std::uint32_t netmask = 0;
    std::uint32_t gateway = 0;
    bool sendsHello = false;
};

// The identify request's filter against the identity: the all selector, or
// every filter block equal to the device's value (names compared without
// regard to case). An unknown filter never matches.
bool identifyMatches(const Frame& request, const Identity& self);
// The identify request picks one station: one of its filter blocks is a
// name of station, an alias or an IP parameter, which no two stations of a
// link share. A filter of vendor or device id alone asks every device of a
// kind, as the all selector asks every device.
bool identifyPicksStation(const Frame& request);

// The answers, written into out (room bytes, kMaxFrame is always enough);
// each returns the frame's length without padding, 0 when it did not fit.
std::size_t encodeIdentifyResponse(const Identity& self, const MacAddress& to, std::uint32_t xid, std::uint8_t* out,
                                   std::size_t room);
std::size_t encodeHello(const Identity& self, std::uint32_t xid, std::uint8_t* out, std::size_t room);
// The get request's options in its order; an option the device does not
// have answers its block error. Blocks that no longer fit the frame are left
// out.
std::size_t encodeGetResponse(const Identity& self, const Frame& request, std::uint8_t* out, std::size_t room);

struct SetResult {
    std::uint8_t option = 0;
    std::uint8_t suboption = 0;
    BlockError error = BlockError::None;
};
std::size_t encodeSetResponse(const MacAddress& self, const Frame& request, const SetResult* results, int count,
                              std::uint8_t* out, std::size_t room);

// A name of station the protocol admits: at most 240 characters of labels
// of 1 to 63 characters from a-z, 0-9 and '-', separated by '.', no label
// starting or ending with '-', not of the form "port-xyz" or
// "port-xyz-abcde" in its first label, and not an IPv4 address. Empty is
// admitted (no name).
bool validName(const char* name, std::size_t length);
// An IP suite a device may take: a contiguous netmask, an address that is
// neither the subnet's nor its broadcast, a gateway 0 or inside the subnet;
// all three 0 is admitted (no address).
bool validIpSuite(std::uint32_t ip, std::uint32_t netmask, std::uint32_t gateway);

// The spread of an identify answer: 0 for a factor of 0 or 1, else
// (the MAC's last two bytes modulo the factor) x 10 ms, the factor capped at
// kMaxResponseDelayFactor.
std::uint32_t responseDelayMs(std::uint16_t factor, const MacAddress& mac);

}  // namespace v::pnio::dcp
