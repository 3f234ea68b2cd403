#pragma once
// Error ids and texts of the legacy safety board. Its error word:
//
//   bits 20-23 stop category: 7 protective stop, 8 Stop1, 9 Stop0, other none
//   bits 16-19 error kind n, 0 to 15
//   bits 8-15  sub-kind m of kind 5 (limit violations), 1 to 8
//   bits 0-7   details: channel or source bits, the joint or point number as
//              the highest set bit of bits 0-5, bit 7 = the two processors
//              disagree (mailbox texts)
//
// Ownership and threading: stateless; no allocation, no lock, so the real-time
// cycles may format the cyclic text. The caller owns the text buffer
// (SafetyErrorMsgMap::kTextSize characters).
#include <cstdint>

#include "busdevice/control/safety/SafetyMailbox.h"

namespace v::busdevice {

class SafetyErrorTextOld {
public:
    // Error ids of this board: the base plus the kind (plus 0x20 + m - 1 for
    // the limit violations of kind 5); 0 = no error.
    static constexpr std::uint32_t kErrorIdBase = 0x13010000u;
    static constexpr std::uint32_t kLimitViolationCode = 0x20u;

    // Mailbox objects: the board's current error word and its safety state.
    static constexpr std::uint16_t kErrorObjectIndex = 0x8006;
    static constexpr std::uint8_t kErrorWordSubIndex = 4;
    static constexpr std::uint8_t kSafetyStateSubIndex = 5;

    enum StopCategory : int {
        kProtectiveStop = 7,
        kStop1 = 8,
        kStop0 = 9,
    };

    enum ErrorKind : int {
        kNoError = 0,
        kCommunicationLost = 1,
        kMcuFault = 2,
        kEmergencyStop = 3,
        kProtectiveInput = 4,
        kLimitViolation = 5,
        kStopFailure = 6,
        kLoadDetection = 7,
        kVoltage = 8,
        kBoardDiagnostics = 9,
        kPowerOnFailure = 10,
        kCutOff = 11,
        kOutputMonitoring = 12,
        kWatchdogAndInit = 13,  // cyclic; the mailbox calls it a dual MCU conflict
        kModeConflict = 14,     // mailbox text only
        kPowerLimit = 15,       // mailbox text only
    };

    static int stopCategory(std::uint32_t w) { return static_cast<int>((w >> 20) & 0xFu); }
    static int kind(std::uint32_t w) { return static_cast<int>((w >> 16) & 0xFu); }
    static int subKind(std::uint32_t w) { return static_cast<int>((w >> 8) & 0xFFu); }

    // Id of the cyclic word and of the mailbox word (the same rule).
    static std::uint32_t errorId(std::uint32_t w);
    // Text of the cyclic error word.
    static void cyclicText(std::uint32_t w, char* text);
    // Text of a mailbox read: the prefix comes from the safety state read by
    // mailbox (9 Stop 0, 8 Stop 1, 7 Stop 2; any other state, also one that
    // could not be read, gives none), the part from the kind of the mailbox
    // word `w`, and its details (bits 0-7, the sub-kind) from the cyclic
    // word.
    static void mailboxText(std::uint32_t w, std::uint32_t cyclicWord, int safetyState, char* text);

    // The board's current error read by mailbox: the error word (0x8006:4)
    // gives `id` and the part, the safety state (0x8006:5) the prefix, the
    // cyclic word the details. A failing read of the error word returns its
    // code and leaves `id` and `text` untouched; when only the state cannot be
    // read the text goes without a prefix, since no stop can be named.
    // Blocks on the uploads.
    static int readByMailbox(const SafetyMailbox::Upload& upload, std::uint32_t cyclicWord, std::uint32_t& id,
                             char* text);
};

}  // namespace v::busdevice
