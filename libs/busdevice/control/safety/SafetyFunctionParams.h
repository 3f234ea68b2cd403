#pragma once
// Common base of the safety configuration objects of the two safety-board
// generations (SafetyFunctionParamsOld, SafetyFunctionParams5in1). The board
// controls hold the object through this base.
//
// Ownership and threading: the start-up creates one object for the process;
// it is shared by the safety board control and the task that configures the
// board. The objects have no lock of their own: one transfer at a time.
#include <cstdint>

namespace v::busdevice {

class SafetyFunctionParams {
public:
    // Result of unpacking an image whose checksum word does not match its
    // data words (reported as "Safety parameters crc check invalid").
    static constexpr int kCrcCheckInvalid = 0x13070001;

    SafetyFunctionParams() = default;
    SafetyFunctionParams(const SafetyFunctionParams&) = default;
    SafetyFunctionParams& operator=(const SafetyFunctionParams&) = default;
    virtual ~SafetyFunctionParams() = default;
};

}  // namespace v::busdevice
