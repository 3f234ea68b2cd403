#pragma once
// The six-axis arm cycle: the one arm cycle the program creates. It adds the
// "Robot_Info" port to its cycle's interface, sets the model up (chains,
// solvers, drive parameters, default tool and user frame) and completes
// each tick's set-point into the live state; the observers and monitors not
// built yet run empty. Same threading as ArmCycle; initParam runs once on
// the start-up thread before the clock starts.
#include "control/cycle/ArmCycle.h"

namespace rc::control {

class ArmCycle6 : public ArmCycle {
public:
    static constexpr double kJointBound = 6.283185307179586;  // rad, both directions

    explicit ArmCycle6(RtCycle* cycle);
    ~ArmCycle6() override;

    bool initParam() override;

protected:
    void cartStateObserver() override {}
    void endForceObserver() override {}
    void safeMonitor() override {}
    void safeMonitor5in1() override {}
    void safetySoftMonitor() override {}
    void interferenceZoneMonitor() override {}
    void robotModelFunction() override {}
    void kinematicErrorModelFunction() override {}
    void armMonitor() override {}
    void armMonitor5in1() override {}
    void armMonitor5in1Recovery() override {}
    void kinematicsCompletion() override;

private:
    // The follower of a synchronised pair re-expresses the planned flange
    // motion in the leader's moving work object.
    void followerCompletion();
    void applyDefaultTool();
    void applyDefaultUser();
};

}  // namespace rc::control
