#pragma once
// One 4-byte CoE SDO object moved through a slave's step functions, shared by
// every control that talks to a board or drive by mailbox: a single poll for
// the cyclic step sequences, and a whole blocking transfer for task threads.
//
// Ownership: nothing here owns anything; the slave belongs to the master.
// Threading: the blocking transfers block their caller (0.5 ms per step in
// the bus layer, up to the bus layer's 10 s mailbox limit) and belong on task
// threads, never on a cyclic path; a single poll returns after one step. One
// transfer per slave at a time, which the callers guarantee.
#include <cstdint>

#include "busdevice/ethercat/EcSlave.h"

namespace v::busdevice {

class SdoTransfer {
public:
    // Commands of the slave's step function.
    static constexpr int kStepReset = 0;
    static constexpr int kStepRun = 1;

    // One start-or-poll step writing value to index:subIndex. When the slave
    // reports the transfer done, the step machine is reset and finished is
    // set; otherwise finished is left alone. Returns the step's result code
    // (0 while all is well), without a reset on failure.
    static int downloadStep(EcSlave& slave, std::uint16_t index, std::uint8_t subIndex, std::uint32_t value,
                            bool& finished);
    // As downloadStep, reading index:subIndex; value is written only when the
    // transfer finishes, so a failed or unfinished read leaves it untouched.
    static int uploadStep(EcSlave& slave, std::uint16_t index, std::uint8_t subIndex, std::uint32_t& value,
                          bool& finished);

    // Whole transfers: one reset step, start-or-poll steps until done, one
    // reset step. 0 on success, else the first non-zero step result, returned
    // at once without the final reset. A failed upload leaves value untouched.
    static int download(EcSlave& slave, std::uint16_t index, std::uint8_t subIndex, std::uint32_t value);
    static int upload(EcSlave& slave, std::uint16_t index, std::uint8_t subIndex, std::uint32_t& value);
};

}  // namespace v::busdevice
