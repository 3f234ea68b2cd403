#pragma once
// Sets the baud rate of the control box's RS485 or CAN port
// ("changeBaudrate", type 11/10) and keeps it in the current project's
// settings. Run by the bus controller's handler: interface type 1 writes the
// rate to the first I/O board's RS485 port, 2 to its CAN port, any other type
// writes nothing and counts as accepted. An accepted rate is stored with
// ProjectSetting::changeBaudrate (which changes only an interface the
// settings already list; in memory until the project is saved) and the task
// ends 4.
//
// Errors (category 15, number 3, reaction pause): "Change baud rate error"
// when the board refuses the rate (detail "Baud rate config fail, " and the
// board's code as "0x%X") or there is no I/O board to write to; the task
// ends 6 and the project settings keep their rate.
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

class ChangeBaudrateTask : public TaskCopy<ChangeBaudrateTask, TaskHelp<wireOf(TaskFamily::kParam), 10>> {
public:
    enum InterfaceType : std::int32_t {
        kInterfaceRs485 = 1,
        kInterfaceCan = 2,
    };

    static constexpr std::uint32_t kErrorCategory = 15;
    static constexpr std::uint32_t kErrorNumber = 3;

    std::string getDescribe() override;
    // "req": {"type": interface type, "value": baud rate}; a missing key
    // reads as 0.
    void fromString(const std::string& text) override;
    void run(void* context) override;

    std::int32_t type = 0;
    std::int32_t value = 0;
};

}  // namespace rc::control
