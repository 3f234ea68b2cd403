#pragma once
// Switches the holding brake of one arm joint ("brakeControl", type 11/13):
// target mode 0 engages the drive's brake control, 1 releases the brake,
// 2 puts it into the state the brake test holds a joint against. The bus
// controller's handler runs it once; it steps the drive's brake service
// until the drive has taken the mode, and records in the arm status record
// whether the joint's brake is now released.
//
// It acts only while the arm is enabled (robot state above 4) and no
// category-0 or -1 stop is in force; otherwise it ends finished at once
// without touching the drive. The one exception is the brake test's way out
// of a safety stop (any_state): the switch back to the drive's own brake
// control acts in any robot state, since that is the control a drive
// without power must have, and a brake left in its test state would stay
// closed against the next move.
//
// Errors (category 15): 9 "Brake operation interface error" when the drive
// service fails or does not finish within kServiceTimeoutMs (detail: the
// service's code as "0x%X"); 8 "Brake control error" for a target mode
// outside 0 to 2 or a joint that has no drive. Both end the task with 6.
//
// Ownership: always owned through std::shared_ptr (registry, copy(),
// make_shared). Threading: fields are written by the creating thread before
// submission; run() executes on the bus controller's thread and blocks it
// while the service runs (at most kServiceTimeoutMs).
#include <cstdint>
#include <memory>
#include <string>

#include "control/task/Task.h"

namespace rc::control {

class BrakeControlTask : public TaskCopy<BrakeControlTask, TaskHelp<wireOf(TaskFamily::kParam), 13>> {
public:
    enum TargetMode : int {
        kTargetEngaged = 0,
        kTargetReleased = 1,
        kTargetTest = 2,
    };

    static constexpr std::uint32_t kErrorCategory = 15;
    static constexpr std::uint32_t kControlErrorNumber = 8;
    static constexpr std::uint32_t kInterfaceErrorNumber = 9;
    static constexpr int kServiceTimeoutMs = 5000;
    static constexpr int kPollIntervalMs = 1;

    BrakeControlTask() = default;
    BrakeControlTask(const BrakeControlTask&) = default;

    std::string getDescribe() override;
    // "req": {"num": joint (int), "target_mode": true releases (1), anything
    // else engages (0)}. Throws std::logic_error, changing nothing, for a
    // request without an integer "num".
    void fromString(const std::string& text) override;
    void run(void* context) override;

    int num = 0;  // joint, 0-based
    int target_mode = kTargetEngaged;
    // Set only by the brake test after a safety stop; honoured for
    // kTargetEngaged only.
    bool any_state = false;
};

}  // namespace rc::control
