#pragma once
// The force-control tasks' port onto the force controller and the motion
// command controller: records are handed over through the force
// controller's slots (the arm cycle takes them at its next step), a restart
// posts the controller's init with the fold of its correction, and re-bases
// the motion command controller once the arm cycle has done them.
//
// Ownership: built and registered by MotionWiring next to the force
// controller, unregistered before it goes; neither controller is owned.
// Threading: called from the slow cycle only; blocks the arm cycle never.
#include "common/CartesianAxes.h"
#include "control/task/force/ForceControlLinks.h"
#include "control/task/motion/MoveTaskController.h"

namespace rc::control {

class ForceControl6;
class MoveControlNew;

class ForceTaskLinks : public ForceControlPort {
public:
    ForceTaskLinks(ForceControl6& force, MoveControlNew& motion) : force_(force), motion_(motion) {}

    void storeParameters(const ForceParameterSet& set) override;
    ForceParameterSet storedParameters() const override;
    void activateStoredParameters() override;
    void setToolSetting(const ForceToolSetting& setting) override;
    void restartControl() override;
    bool restartDone() override;
    bool pauseDone() const override;
    void setMoveCorrectionCommand(const std::array<double, v::common::kCartesianAxes>& command) override;
    void setGuardParameters(const ForceGuardSetting& setting) override;
    void setGuardActive(bool active) override;
    void setWaitCondition(ForceWaitKind kind, const ForceWaitSetting& setting) override;
    void setWaitLogic(const std::array<std::uint32_t, kForceWaitKinds>& logic) override;

private:
    ForceControl6& force_;
    MoveControlNew& motion_;
};

// The move tasks' wait condition: the force controller's 16 ms wait.
class ForceWaitLink : public MoveWaitCondition {
public:
    explicit ForceWaitLink(ForceControl6& force) : force_(force) {}
    bool checkWaitCondition() override;

private:
    ForceControl6& force_;
};

}  // namespace rc::control
