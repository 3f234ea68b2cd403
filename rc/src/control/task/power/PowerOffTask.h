#pragma once
// "powerOff" (1/2): switches the arm's power off through the safety board's
// process data and waits until the robot state reports power-off. While it
// runs, the servo-error isolation flag tells the monitors that drive and
// communication losses are expected.
//
// Ownership: created by name or by its submitters, owned by the dispatcher.
// Threading: run() is called by the arm cycle every 4 ms until the task has
// ended; it allocates nothing until it raises its time-out error.
#include <memory>
#include <string>

#include "control/task/Task.h"

namespace rc::control {

class PowerOffTask : public TaskCopy<PowerOffTask, TaskHelp<wireOf(TaskFamily::kPower), PowerKind::kPowerOff>> {
public:
    static constexpr double kTimeout = 10.0;  // s
    // Error number of "Robot power off error" / "Power off timeout".
    static constexpr unsigned kErrTimeout = 2;

    std::string getDescribe() override { return "PowerOffTask"; }
    void run(void* context) override;

    double elapsedTime() const { return m_elapsed; }

private:
    double m_elapsed = 0.0;  // s
};

}  // namespace rc::control
