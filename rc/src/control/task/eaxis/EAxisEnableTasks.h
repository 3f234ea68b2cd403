#pragma once
// Enabling and disabling external axes and configured external-axis schemes
// (arm cycle, run once per 4 ms cycle until ended):
//   "enableEAxis" (23/1): one axis by name, found in the configured schemes,
//     else in the virtual ones: reset until it reports powered (10 s), then
//     power, enable and cyclic position mode until it reports enabled in
//     that mode (10 s);
//   "disableEAxis" (23/2): every scheme slot holding an axis of that name,
//     disable and power off until one reports powered (10 s);
//   "enableEAxisScheme" (23/6): the first configured scheme of that name,
//     its axes synchronised, then enabled until the scheme is active (10 s);
//   "disableEAxisScheme" (23/7): the first configured scheme of that name,
//     disabled until it is no longer active (10 s).
// Before touching a drive each task runs its own simulation switch (mode
// off) once in its own cycle, so the arm has left simulation first; its
// failure ends the task Error without a record of its own.
//
// Time limits are counted: 0.004 s per counted cycle, the limit passed when
// the sum exceeds 10 s (the 2501st count). Every task ends within its limit:
// the disable tasks too, in Error with "Task timeout" when the axis or the
// scheme never answered, so a drive that stays off, in error or enabled
// never keeps a task in the arm cycle.
//
// Synchronising an axis (slot j of scheme i): its commanded position
// becomes its measured one, velocity and acceleration 0, in the robot
// state's entries 3 i + j (configured) or i (virtual); then the motion
// controller is reconfigured once.
//
// Error records: category 0, number 0 (code 0x00000000), pause, recorded,
// not archived, no pop-up:
//   "EAxis enable fail" / "EAxis reset fail, 0x<drive error code>" (reset
//     time-out), / "Task timeout" (enable time-out);
//   "EAxis disable fail" / "Task timeout" (disable time-out);
//   "Target eaxis not found" / "" (the axis is in no scheme);
//   "Enable eaxis scheme error" or "Disable eaxis scheme error" /
//     "No eaxis scheme exists", "Target eaxis scheme not found" (untranslated);
//   "EAxis scheme enable fail" / "Task timeout" (enable time-out);
//   "EAxis scheme disable fail" / "Task timeout" (disable time-out).
// Texts marked so are translated into fixed buffers.
//
// Ownership: always owned through std::shared_ptr (registry, copy(), the
// robot's enable and disable tasks, the RPC service); each task owns its
// simulation-switch sub-task, built with it (copy() builds a fresh one).
// Threading: fromString on the creator's thread; run on the arm cycle's
// thread only, which alone touches the axes' requests, the schemes' active
// flags and the robot state here; a run allocates nothing and never waits.
// The schemes are those handed to the arm cycle (cycleEAxisSchemeLists):
// the scheme tasks may change the lists on another thread meanwhile.
#include <memory>
#include <string>

#include "control/task/DescribeText.h"
#include "control/task/Task.h"
#include "control/task/mode/SwitchSimulationTask.h"

namespace rc::control {

// What the four tasks share: the name, the simulation switch and its step.
template <int Sub>
class EAxisEnableBase : public TaskHelp<wireOf(TaskFamily::kExternalAxis), Sub> {
public:
    // The limit of each phase (s); every counted cycle adds one arm cycle.
    static constexpr double kTimeLimit = 10.0;

    // "req": "name" (text, required). Throws std::logic_error and changes
    // nothing for a request without it.
    void fromString(const std::string& text) override;
    std::string getDescribe() override { return std::string(prefix()) + "value:name:" + describetext::shown(name); }

    std::string name;
    std::shared_ptr<SwitchSimulationTask> simulation = std::make_shared<SwitchSimulationTask>();
    bool started = false;

protected:
    EAxisEnableBase() = default;
    EAxisEnableBase(const EAxisEnableBase& other)
        : TaskHelp<wireOf(TaskFamily::kExternalAxis), Sub>(other), name(other.name), started(other.started) {}

    virtual const char* prefix() const = 0;

    enum class SimulationStep { Running, Failed, Passed };
    // The simulation-switch step: sets the started flag; Running (flag
    // cleared, the sub-task run once) until the sub-task has ended, Failed
    // (flag cleared, this task ended Error) when it ended in Error, else
    // Passed with the flag set.
    SimulationStep simulationStep();
};

class enableEAxisTask final : public TaskCopy<enableEAxisTask, EAxisEnableBase<1>> {
public:
    enableEAxisTask() = default;
    enableEAxisTask(const enableEAxisTask&) = default;
    void run(void* context) override;

    double elapsed = 0.0;
    bool inScheme = false;
    bool inVirtual = false;
    int schemeIndex = 0;
    int axisIndex = 0;

private:
    const char* prefix() const override { return "enableEAxisTask:"; }
    void resetPhase();
    void enablePhase();
};

class disableEAxisTask final : public TaskCopy<disableEAxisTask, EAxisEnableBase<2>> {
public:
    disableEAxisTask() = default;
    disableEAxisTask(const disableEAxisTask&) = default;
    void run(void* context) override;

    double elapsed = 0.0;

private:
    const char* prefix() const override { return "disableEAxisTask:"; }
};

class enableEAxisSchemeTask final : public TaskCopy<enableEAxisSchemeTask, EAxisEnableBase<6>> {
public:
    enableEAxisSchemeTask() = default;
    enableEAxisSchemeTask(const enableEAxisSchemeTask&) = default;
    void run(void* context) override;

    int schemeIndex = 0;
    double elapsed = 0.0;

private:
    const char* prefix() const override { return "enableEAxisSchemeTask:"; }
    // Adds one cycle; past the limit the scheme is disabled and the task ends.
    void countCycle();
};

class disableEAxisSchemeTask final : public TaskCopy<disableEAxisSchemeTask, EAxisEnableBase<7>> {
public:
    disableEAxisSchemeTask() = default;
    disableEAxisSchemeTask(const disableEAxisSchemeTask&) = default;
    void run(void* context) override;

    double elapsed = 0.0;

private:
    const char* prefix() const override { return "disableEAxisSchemeTask:"; }
};

}  // namespace rc::control
