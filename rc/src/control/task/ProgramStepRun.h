#pragma once
// The step-run values a program run request carries ("stepRunMode",
// "stepRunIndex"). A run request refused because a program already runs
// hands them to the running program, whose line hook polls them: that is how
// step commands reach a running program. The program run task (in a folder
// above) implements it; the admission filter only moves the two values.
//
// Threading: take() is called on the submitter's thread under the
// dispatcher lock; the running program reads the values on its own threads,
// so implementations keep them atomic.
namespace rc::control {

class ProgramStepRun {
public:
    virtual ~ProgramStepRun() = default;
    virtual bool requestedStepRunMode() const = 0;
    virtual int requestedStepRunIndex() const = 0;
    virtual void takeStepRun(bool mode, int index) = 0;
};

}  // namespace rc::control
