#pragma once
// "powerOffBySdo" (1/8): switches the arm's power off with a mailbox request
// to the safety board, for when the process data cannot be relied on (the
// software update, a power-on that has to back out). The drives are switched
// off before the request and again after the board has had time to act.
//
// Ownership: created by name or by its submitters, owned by the dispatcher.
// Threading: run() is called once on the bus controller's 100 ms thread and
// blocks it for the request and the settling pause (at least 1 s).
#include <chrono>
#include <memory>
#include <string>

#include "control/task/Task.h"

namespace rc::control {

class PowerOffbySdoTask : public TaskCopy<PowerOffbySdoTask, TaskHelp<wireOf(TaskFamily::kPower), 8>> {
public:
    // Error number of "Robot power off fail".
    static constexpr unsigned kErrSdoPowerOff = 2;
    // The board's power relays have dropped out by then.
    static constexpr std::chrono::seconds kSettleTime{1};

    std::string getDescribe() override { return "PowerOffbySdoTask"; }
    void run(void* context) override;
};

}  // namespace rc::control
