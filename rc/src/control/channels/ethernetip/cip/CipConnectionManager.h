#pragma once
// The Connection Manager object (class 0x06, instance 1) of the adapter:
// Forward_Open (0x54), Large_Forward_Open (0x5B) and Forward_Close (0x4E)
// open and close the class-1 connections a scanner runs on the stack's
// connection points; the I/O then flows on UDP 2222 (CipIo).
//
// Forward_Open / Large_Forward_Open request data (little-endian):
//
// | Field                               | Bytes     | Use here                                   |
// |-------------------------------------|-----------|--------------------------------------------|
// | priority / time tick                | 1         | ignored                                    |
// | time-out ticks                      | 1         | ignored                                    |
// | O->T network connection id          | 4         | ignored: the target chooses it             |
// | T->O network connection id          | 4         | the id T->O data carry                     |
// | connection serial number            | 2         | } the triad that names the connection      |
// | originator vendor id                | 2         | }                                          |
// | originator serial number            | 4         | }                                          |
// | connection time-out multiplier      | 1         | 0..7: x4, x8 .. x512 the O->T RPI          |
// | reserved                            | 3         |                                            |
// | O->T RPI                            | 4         | us, kMinRpiUs..kMaxRpiUs                   |
// | O->T network connection parameters  | 2 (4)     | see below                                  |
// | T->O RPI                            | 4         | us, kMinRpiUs..kMaxRpiUs                   |
// | T->O network connection parameters  | 2 (4)     | see below                                  |
// | transport type / trigger            | 1         | class 1, cyclic (direction bit either)     |
// | connection path size                | 1         | 16-bit words                               |
// | connection path                     | 2 x size  | segments below, nothing after them         |
//
// Network connection parameters, Forward_Open (16 bits) / Large (32 bits):
// size bits 0-8 / 0-15 (bytes, with the 2-byte sequence count), variable
// bit 9 / 25, priority bits 10-11 / 26-27 (any), type bits 13-14 / 29-30
// (2 point-to-point; multicast is not produced here), redundant owner bit
// 15 / 31 (not supported). Sizes: O->T of an exclusive owner 2 + 4 (run/idle
// header) + consumed assembly, of a heartbeat 0 or 2, or 6 with the run/idle
// header; T->O 2 + produced assembly; a variable size is a maximum and may
// be larger.
//
// Connection path segments, in this order:
//   34 04 vendor(2) device type(2) product code(2) major(1) minor(1)
//        electronic key, optional; zero fields match anything, major bit 7
//        asks for a compatible (equal major, not newer minor) revision;
//   01 00                 port 1, link 0 (this device), optional, ignored;
//   20 04 / 21 00 04 00   the assembly class;
//   24 n / 25 00 n(2)     configuration instance, optional: 151 names the
//                         points with the configuration assembly; any other
//                         instance without data names the ones without;
//   80 words data         the configuration's data, optional, exactly the
//                         configuration assembly's size;
//   2C n / 2D 00 n(2)     the consumed (or heartbeat) point, then
//   2C n / 2D 00 n(2)     the produced point.
//
// Replies (the data after the general and additional status):
//   success of an open:  O->T id(4) T->O id(4) serial(2) vendor(2)
//                        originator serial(4) O->T API(4) T->O API(4)
//                        application reply size(1)=0 reserved(1);
//   success of a close:  serial(2) vendor(2) originator serial(4)
//                        application reply size(1)=0 reserved(1);
//   failure (both):      serial(2) vendor(2) originator serial(4)
//                        remaining path size(1)=0 reserved(1), or nothing
//                        when the request is too short to carry them.
//
// General status 0x01 (connection failure) comes with one extended status:
//   0x0100 connection in use / duplicate Forward_Open
//   0x0103 transport class and trigger not supported
//   0x0106 ownership conflict (the exclusive owner is open)
//   0x0107 Forward_Close: no such connection from this originator
//   0x0108 invalid network connection parameter (type, redundant owner)
//   0x0109 invalid connection size
//   0x0111 RPI not supported
//   0x0113 out of connections
//   0x0114 vendor id or product code mismatch   } electronic key
//   0x0115 device type mismatch                 }
//   0x0116 revision mismatch                    }
//   0x0117 invalid produced or consumed application path
//   0x0118 invalid configuration application path or data
//   0x0119 listen-only without an open producing connection
//   0x0315 invalid segment in the connection path
// Other general statuses: 0x08 another service, 0x11 reply room too small,
// 0x13 not enough data, 0x15 too much data, 0x20 a time-out multiplier
// above 7.
//
// Thread: the network-handler thread (the encapsulation layer's pass);
// nothing here blocks; an accepted open adds its record to the stack's
// connection table.
#include <cstddef>
#include <cstdint>

namespace rc::control::cip {

constexpr std::uint8_t kServiceForwardOpen = 0x54;
constexpr std::uint8_t kServiceLargeForwardOpen = 0x5B;
constexpr std::uint8_t kServiceForwardClose = 0x4E;
constexpr std::uint8_t kConfigurationAssembly = 151;
constexpr std::uint32_t kMinRpiUs = 5000;      // the network handler's pass
constexpr std::uint32_t kMaxRpiUs = 10000000;  // 10 s

struct ExplicitContext {
    std::uint32_t originatorIp = 0;  // host order, the TCP peer of the session
    std::uint32_t sessionHandle = 0;
};

// Serves one Connection Manager request (class 0x06, instance 1) whose
// message router header (service, path) is already read: `data` is the
// request data after the path. Writes the reply data (what follows the
// message router reply's general status and additional status) into reply
// (room bytes) and sets *replyLength; returns the general status (0 success)
// and sets *extended (count of additional status words, 0 or 1) and *extendedStatus.
std::uint8_t serveConnectionManager(std::uint8_t service, const std::uint8_t* data, std::size_t length,
                                    const ExplicitContext& context, std::uint8_t* reply, std::size_t room,
                                    std::size_t* replyLength, int* extended, std::uint16_t* extendedStatus);

// ---- the decoding, on its own for tests and the fuzz harness ----

struct NetworkParameters {
    std::uint16_t size = 0;  // bytes
    bool variable = false;
    std::uint8_t priority = 0;
    std::uint8_t type = 0;  // 0 null, 1 multicast, 2 point-to-point
    bool redundantOwner = false;
};

struct ForwardOpenRequest {
    std::uint32_t otId = 0, toId = 0;
    std::uint16_t serial = 0, vendor = 0;
    std::uint32_t originatorSerial = 0;
    std::uint8_t multiplier = 0;
    std::uint32_t otRpiUs = 0, toRpiUs = 0;
    NetworkParameters ot, to;
    std::uint8_t transport = 0;
    bool hasKey = false;
    std::uint16_t keyVendor = 0, keyDeviceType = 0, keyProductCode = 0;
    std::uint8_t keyMajor = 0, keyMinor = 0;  // keyMajor with its compatibility bit 7
    bool hasConfigurationInstance = false;
    std::uint16_t configurationInstance = 0;
    const std::uint8_t* configurationData = nullptr;  // into the request
    std::size_t configurationLength = 0;
    int points = 0;  // connection points in the path (at most 2 kept)
    std::uint16_t consumedPoint = 0, producedPoint = 0;
};

struct ForwardCloseRequest {
    std::uint16_t serial = 0, vendor = 0;
    std::uint32_t originatorSerial = 0;
};

// What a decoder or a check found: general status (0 fine) and, for 0x01,
// the extended status.
struct CmStatus {
    std::uint8_t general = 0;
    std::uint16_t extended = 0;
};

// `large` for Large_Forward_Open. The triad is filled in as soon as the
// data carry it, also when the status is not 0.
CmStatus decodeForwardOpen(const std::uint8_t* data, std::size_t length, bool large, ForwardOpenRequest* request,
                           bool* hasTriad);
CmStatus decodeForwardClose(const std::uint8_t* data, std::size_t length, ForwardCloseRequest* request,
                            bool* hasTriad);

}  // namespace rc::control::cip
