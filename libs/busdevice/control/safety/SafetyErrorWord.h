#pragma once
// The 32-bit error word of the 5-in-1 safety board and of the reduced
// controller's software safety state machine, and the error ids made from it.
//
//   bit 31     an error is present
//   bits 27-30 main type (SafetyErrorMainType)
//   bits 24-26 action (SafetyErrorAction)
//   bits 16-23 location: one bit per joint or Cartesian point; for main type
//              2 (and 12 in the mailbox word) a hardware diagnostic code in
//              bits 16-22
//   bits 0-15  cause flags: bit k = cause k of the (main type, action) group
//
// Ownership and threading: stateless; every function may run in the
// real-time cycles (no allocation).
#include <cstdint>

namespace v::busdevice {

class SafetyErrorWord {
public:
    enum SafetyErrorMainType : int {
        kSafetyCommunication = 0,
        kSupplyVoltage = 1,
        kSelfTestAndProgramFlow = 2,
        kPowerSwitchFeedback = 3,
        kSafetyIoAndStops = 4,
        kServoCrossCheck = 5,
        kConfigurationCheck = 6,
        kJointLimit = 7,
        kCartesianLimit = 8,
        kStopFunctionMonitor = 9,
        kWatchdogAndInit = 10,
        kServoSafeMode = 11,
        kIoSelfTest = 12,
    };

    enum SafetyErrorAction : int {
        kStop0 = 0,
        kStop1 = 1,
        kProtectiveStop2 = 2,
        kProtectiveStop3 = 3,
        kProtectiveStop5 = 5,  // 4 is not used
        kAlert = 6,            // reported without a stop
        kCollisionReaction = 7,
    };

    // Error ids of these boards: this base plus the main type; 0 = no error.
    static constexpr std::uint32_t kErrorIdBase = 0x13050000u;

    static bool present(std::uint32_t w) { return (w >> 31) != 0; }
    static int mainType(std::uint32_t w) { return static_cast<int>((w >> 27) & 0xFu); }
    static int action(std::uint32_t w) { return static_cast<int>((w >> 24) & 0x7u); }
    static std::uint32_t location(std::uint32_t w) { return (w >> 16) & 0xFFu; }
    static int hardwareCode(std::uint32_t w) { return static_cast<int>((w >> 16) & 0x7Fu); }
    static std::uint32_t causes(std::uint32_t w) { return w & 0xFFFFu; }

    // Id of the cyclic word: only a word with the presence bit has one.
    static std::uint32_t idByPdo(std::uint32_t w) {
        return present(w) ? kErrorIdBase + static_cast<std::uint32_t>(mainType(w)) : 0u;
    }
    // Id of a word read by mailbox: the presence bit is not consulted, so
    // main type 0 gives no id.
    static std::uint32_t idByMainType(std::uint32_t w) {
        return mainType(w) != 0 ? kErrorIdBase + static_cast<std::uint32_t>(mainType(w)) : 0u;
    }
};

}  // namespace v::busdevice
