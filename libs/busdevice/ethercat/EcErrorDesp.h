#pragma once
// An error record of the EtherCAT layer, copied by value between the master
// wrapper, the state manager and their readers. Plain data; no ownership, no
// threading of its own.
//
// Codes are 0x1300xxxx (0: no error); bits 12 to 15 give the kind: 0
// information, 1 warning, 2 communication error, 3 bus fault. The sub code
// usually carries the stack's result code.
#include <cstddef>
#include <cstdint>

namespace v::busdevice {

struct EcErrorDesp {
    static constexpr std::size_t kTitleBytes = 128;
    static constexpr std::size_t kDescriptionBytes = 256;

    std::uint32_t code = 0;
    std::uint32_t subCode = 0;
    char title[kTitleBytes] = {};              // zero-terminated
    char description[kDescriptionBytes] = {};  // zero-terminated
};

}  // namespace v::busdevice
