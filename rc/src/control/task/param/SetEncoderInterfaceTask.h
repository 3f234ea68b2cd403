#pragma once
// Sets the I/O board's encoder interface ("setEncoderInterface", type 11/6):
// the encoder type and the encoder parameter, the motor-encoder count per
// revolution the board is told. Run by the bus controller's handler: the
// count goes to the first I/O board as its low 16 bits (70000 reaches the
// board as 4464), then the type (its low byte) and the full parameter are
// stored in the current project's settings whatever the board answered (in
// memory until the project is saved). Ends 4 when the board took the count.
//
// Errors (category 15, number 2, reaction pause): "Config encoder interface
// error" with the detail "IO board paramerter config fail, " and the
// board's code as "0x%X"; the task ends 6 (the settings are stored all the
// same). With no I/O board on the bus the request is refused the same way,
// with code 0xFFFFFFFF, and the settings are not touched: there is no board
// that could ever take them.
//
// Ownership: always owned through std::shared_ptr (registry, copy(),
// make_shared). Threading: fields are written by the creating thread before
// submission; run() executes on the bus controller's thread and blocks it
// for the board's mailbox transfer.
#include <cstdint>
#include <memory>
#include <string>

#include "control/task/Task.h"

namespace rc::control {

class SetEncoderInterfaceTask : public TaskCopy<SetEncoderInterfaceTask, TaskHelp<wireOf(TaskFamily::kParam), 6>> {
public:
    static constexpr std::uint32_t kErrorNumber = 2;

    // "SetEncoderInterfaceTask:type:%d value:%d"
    std::string getDescribe() override;
    // "req": {"encoder_type": integer, "encoder_para": integer}; a missing
    // key reads as 0.
    void fromString(const std::string& text) override;
    void run(void* context) override;

    std::int32_t encoder_type = 0;
    std::int32_t encoder_para = 0;
};

}  // namespace rc::control
