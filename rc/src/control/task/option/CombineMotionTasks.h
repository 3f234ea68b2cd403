#pragma once
// The combined motion (a lateral weave the planner lays over linear and
// circular moves): its switch and its parameters, main type 11, run by the
// slow cycle, each ending in its first run: Finished (4), except a parameter
// request whose record would be one the arm cannot follow (weaveBeyondArm,
// OptionOperations.h), which ends ParameterMismatch (8) with the reason and
// leaves the held record as it was. Other bad values the weave path reports
// when a weaving move is planned.
//
//   "enableCombineMotion"  11/35  the flag on: moves parsed from now on weave
//   "disableCombineMotion" 11/34  the flag off (also at a program run's end);
//                                 a move already parsed keeps its weave
//   "setCombineMotionParameters" 11/36  the weave record and its four triggers
//
// The parameter request names only what it changes: "type" and
// "motion_plane" (integers), "frequency" (Hz), "amplitude" and
// "uplift_height" (mm), "elevation" and "azimuth" (degrees), "dwell_time"
// (two numbers, ms); the lengths and times enter the weave record in its
// own units, metres and seconds, as fromString reads them. The run lays the
// named values over the record the controller holds at that moment (the
// triggers always stay as held) through the shared weave operation's
// partial form, OptionOperations.h, so requests queued together apply in
// arrival order. A key of the wrong kind refuses the request
// (std::logic_error) and changes nothing. The script and RPC creators fill
// the whole record in its units and build the task through the same
// operation's whole form (replace).
//
// Ownership: created by name, by scripts, by the RPC service and by the
// program run's end. Threading: fromString on the creating thread; run on
// the slow cycle's thread, which also parses moves, so the controller's
// record needs no lock.
#include <memory>
#include <string>

#include "control/task/Task.h"
#include "control/task/motion/Op.h"
#include "control/task/option/MotionOptionTasks.h"
#include "tpl/path/WeldInputParams.h"
#include "mbl/Lengths.h"

namespace rc::control {

class EnableCombineMotionTask
    : public TaskCopy<EnableCombineMotionTask, OptionSwitchTask<wireOf(TaskFamily::kParam), 35>> {
public:
    std::string getDescribe() override { return "EnableCombineMotion"; }

protected:
    void apply() override;
};

class DisableCombineMotionTask
    : public TaskCopy<DisableCombineMotionTask, OptionSwitchTask<wireOf(TaskFamily::kParam), 34>> {
public:
    std::string getDescribe() override { return "DisableCombineMotion"; }

protected:
    void apply() override;
};

class SetCombineMotionParametersTask
    : public TaskCopy<SetCombineMotionParametersTask, OptionSwitchTask<wireOf(TaskFamily::kParam), 36>> {
public:
    // The request keys a parameter task may carry, as bits of `given`.
    enum Given : unsigned {
        kType = 1u << 0,
        kFrequency = 1u << 1,
        kAmplitude = 1u << 2,
        kElevation = 1u << 3,
        kAzimuth = 1u << 4,
        kUpliftHeight = 1u << 5,
        kMotionPlane = 1u << 6,
        kDwell = 1u << 7,
    };
    static constexpr double kMsToS = 0.001;

    std::string getDescribe() override;
    void fromString(const std::string& text) override;

    v::tpl::WeldInputParams params;
    WeaveOp op;
    // true (a task built by a script or the RPC service): `params` and `op`
    // replace what the controller holds. false (read from a request): only
    // the fields named in `given` are laid over the held record, and the
    // held triggers stay.
    bool whole = true;
    unsigned given = 0;

    // Finished, or ParameterMismatch with the reason the laid-over record
    // was refused (nothing changed).
    void run(void* context) override;

protected:
    void apply() override;

private:
    std::string refusal_;
};

}  // namespace rc::control
