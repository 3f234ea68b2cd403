#pragma once
// The records and callbacks of our PROFINET IO-device stack: the calls the
// device application makes (Pnet.h) and the callbacks the stack makes back
// (Callbacks), with their argument records. An IO controller reaches the
// stack on the network (PnetWire) or, in tests, through SimIoController in
// the same process; the application sees no difference.
#include <cstdint>

namespace rc::control::pnet {

class Stack;
using pnet_t = Stack;

// The only application process identifier the device uses.
constexpr std::uint32_t kApi = 0;
// IOPS and IOCS value "good".
constexpr std::uint8_t kIoxsGood = 0x80;
// The AR handle of no connection (all bits set).
constexpr std::uint32_t kNoAr = 0xFFFFFFFFu;
// Slots and subslots the stack can hold (the device uses 14 slots; a plug
// beyond them is still the application's to refuse).
constexpr int kMaxSlots = 32;
constexpr int kMaxSubslots = 4;
// Largest cyclic data of one subslot, bytes.
constexpr std::uint16_t kMaxSubslotData = 256;
// Largest record data the controller may write or read, bytes.
constexpr std::uint16_t kMaxRecordData = 64;

// Connection states reported through state_ind, in the order a connection
// passes them.
enum class Event { Abort, Startup, Prmend, Applrdy, Data };

enum class Direction { NoIo, Input, Output, InputOutput };

// Status of a request, all zero for success.
struct PnioStatus {
    std::uint8_t errorCode = 0;
    std::uint8_t errorDecode = 0;
    std::uint8_t errorCode1 = 0;
    std::uint8_t errorCode2 = 0;
};

// What a callback answers besides its return value.
struct Result {
    PnioStatus pnioStatus;
    std::uint16_t addData1 = 0;
    std::uint16_t addData2 = 0;
};

struct AlarmArgument {
    std::uint32_t api = kApi;
    std::uint16_t slot = 0;
    std::uint16_t subslot = 0;
    std::uint16_t alarmType = 0;
    std::uint16_t sequenceNumber = 0;
};

// Control commands of dcontrol_ind.
enum class ControlCommand { PrmBegin, PrmEnd, AppReady, Release };

// The application's callbacks; `arg` is the configuration's callback
// argument. Each returns 0 to accept, anything else to refuse. They run on
// the thread that calls pnet_handle_periodic, never under a stack lock, so
// they may call the stack's data and plug operations.
struct Callbacks {
    int (*state_ind)(pnet_t*, void* arg, std::uint32_t arep, Event event) = nullptr;
    int (*connect_ind)(pnet_t*, void* arg, std::uint32_t arep, Result* result) = nullptr;
    int (*release_ind)(pnet_t*, void* arg, std::uint32_t arep, Result* result) = nullptr;
    int (*dcontrol_ind)(pnet_t*, void* arg, std::uint32_t arep, ControlCommand command, Result* result) = nullptr;
    int (*ccontrol_cnf)(pnet_t*, void* arg, std::uint32_t arep, Result* result) = nullptr;
    int (*write_ind)(pnet_t*, void* arg, std::uint32_t arep, std::uint32_t api, std::uint16_t slot,
                     std::uint16_t subslot, std::uint16_t index, std::uint16_t sequence, std::uint16_t length,
                     const std::uint8_t* data, Result* result) = nullptr;
    // buffer holds *length bytes (the controller's maximum); the callback
    // copies its answer there and sets *length to its size.
    int (*read_ind)(pnet_t*, void* arg, std::uint32_t arep, std::uint32_t api, std::uint16_t slot,
                    std::uint16_t subslot, std::uint16_t index, std::uint16_t sequence, std::uint8_t* buffer,
                    std::uint16_t* length, Result* result) = nullptr;
    int (*exp_module_ind)(pnet_t*, void* arg, std::uint32_t api, std::uint16_t slot, std::uint32_t module) = nullptr;
    int (*exp_submodule_ind)(pnet_t*, void* arg, std::uint32_t api, std::uint16_t slot, std::uint16_t subslot,
                             std::uint32_t module, std::uint32_t submodule) = nullptr;
    int (*new_data_status_ind)(pnet_t*, void* arg, std::uint32_t arep, std::uint32_t crep, std::uint8_t changes,
                               std::uint8_t dataStatus) = nullptr;
    int (*alarm_ind)(pnet_t*, void* arg, std::uint32_t arep, const AlarmArgument* alarm, std::uint16_t length,
                     std::uint16_t usi, const std::uint8_t* data) = nullptr;
    int (*alarm_cnf)(pnet_t*, void* arg, std::uint32_t arep, const PnioStatus* status) = nullptr;
    int (*alarm_ack_cnf)(pnet_t*, void* arg, std::uint32_t arep, int result) = nullptr;
    int (*reset_ind)(pnet_t*, void* arg, bool resetApplication, std::uint16_t resetMode) = nullptr;
    int (*signal_led_ind)(pnet_t*, void* arg, bool ledState) = nullptr;
};

struct SoftwareRevision {
    char prefix = 'V';
    std::uint8_t functionalEnhancement = 0;
    std::uint8_t bugFix = 0;
    std::uint8_t internalChange = 0;
};

struct Im0 {
    std::uint16_t vendorId = 0;
    char orderId[21] = {};
    char serialNumber[17] = {};
    std::uint16_t hardwareRevision = 0;
    SoftwareRevision softwareRevision;
    std::uint16_t revisionCounter = 0;
    std::uint16_t profileId = 0;
    std::uint16_t profileSpecificType = 0;
    std::uint8_t versionMajor = 0;
    std::uint8_t versionMinor = 0;
    std::uint16_t supported = 0;
};

struct DeviceId {
    std::uint16_t vendor = 0;
    std::uint16_t device = 0;
};

struct Lldp {
    char chassisId[64] = {};
    char portId[16] = {};
    std::uint16_t ttl = 0;  // s
    std::uint8_t rtClass2Status = 0;
    std::uint8_t rtClass3Status = 0;
    std::uint8_t autonegCapability = 0;
    std::uint16_t phyCapability = 0;
    std::uint16_t mauType = 0;
};

// Addresses are host order (most significant byte of the dotted form in the
// top byte).
struct Config {
    Callbacks callbacks;
    void* cb_arg = nullptr;
    Im0 im0;
    char im1[64] = {};
    char im2[64] = {};
    char im3[64] = {};
    char im4[64] = {};
    DeviceId deviceId;
    DeviceId oemDeviceId;
    char stationName[64] = {};
    char deviceVendor[32] = {};
    char manufacturerSpecificString[32] = {};
    std::uint16_t minDeviceInterval = 0;  // x 31.25 us
    Lldp lldp;
    bool sendHello = false;
    bool dhcpEnable = false;
    std::uint32_t ipAddress = 0;
    std::uint32_t netmask = 0;
    std::uint32_t gateway = 0;
    std::uint8_t macAddress[6] = {};
    char fileDirectory[128] = {};
};

}  // namespace rc::control::pnet
