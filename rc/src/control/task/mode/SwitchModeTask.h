#pragma once
// "switchMode" (7/1): asks the safety controller for operating mode 0
// (Manual) or 1 (Auto) and waits until it reports that mode.
//
// Every run (the arm cycle, every 4 ms, until the task ends):
//   1. the mode source of the safety parameters must be the user interface:
//      otherwise the task ends Error (6) with "Switch operation mode error"
//      and nothing is requested;
//   2. the request is (re)sent;
//   3. a reported mode equal to the request ends the task Finished (4);
//   4. otherwise the wait grows by one cycle; more than 10 s of waiting ends
//      it Error with "Operation timeout". The request stays set in the
//      safety control.
// Only modes 0 and 1 are accepted (checkValid; any other mode ends with 8
// before dispatch), so the remote mode 2 the RPC service may pass is refused.
//
// The mode last requested outlives the task (one process-wide value, written
// only on the arm cycle's thread).
//
// Ownership: created by name or by the RPC service, owned by the dispatcher
// and then by the arm cycle. Threading: fromString on the creating thread;
// run on the arm cycle's thread, without allocation or lock.
#include <cstdint>
#include <memory>
#include <string>

#include "control/task/Task.h"

namespace rc::control {

class SwitchModeTask : public TaskCopy<SwitchModeTask, TaskHelp<wireOf(TaskFamily::kMode), 1>> {
public:
    static constexpr double kTimeout = 10.0;  // s without confirmation
    // Values of the operating mode.
    static constexpr std::int32_t kManual = 0;
    static constexpr std::int32_t kAuto = 1;

    std::string getDescribe() override;
    // "req" "mode": an integer, 0 when absent; another kind throws
    // std::logic_error and changes nothing.
    void fromString(const std::string& text) override;
    void run(void* context) override;
    bool checkValid() override { return mode == kManual || mode == kAuto; }

    // The operating mode last requested by any switchMode task (0 before
    // the first).
    static std::int32_t requestedMode();

    std::int32_t mode = 0;
    double wait_time = 0.0;  // s waited for the safety controller
};

}  // namespace rc::control
