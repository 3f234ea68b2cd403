#pragma once
// How every SRCI command handler reads a robot-side result: a function the
// robot side lacks, an error without a code and an interrupt or abort
// nobody asked for all end the command with the internal error 0x8FFF (the
// first and the last logged Fatal, which also ends the robot interface's
// initialisation); the result's warning and additional codes become the
// response's warning and info codes whatever the state. Server cycle
// thread.
#include <cstdint>
#include <string_view>

#include "control/channels/srci/AlarmLog.h"
#include "control/channels/srci/api/SrciResult.h"

namespace srci {

struct FunctionOutcome {
    enum Kind : std::uint8_t { Done, Busy, Interrupted, Aborted, Failed };
    Kind kind = Failed;
    std::uint16_t errorCode = 0;  // with Failed
    std::uint32_t warningCode = 0;
    std::uint32_t infoCode = 0;
};

// operation names the robot-side function in the log text ("getToolData");
// request is the SrciFunctionParameters::request of the call (0 for gets).
FunctionOutcome checkFunctionResult(AlarmLog& log, const api::SrciFunctionResult& result, std::uint16_t cmdType,
                                    std::string_view operation, std::uint32_t request = 0);

}  // namespace srci
