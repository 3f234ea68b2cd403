#pragma once
// The six-axis arm cycle: the one arm cycle the program creates. It adds the
// "Robot_Info" port to its cycle's interface and supplies the arm's model
// set-up, observers and monitors; until those steps are built they run
// empty. Same threading as ArmCycle.
#include "control/cycle/ArmCycle.h"

namespace rc::control {

class ArmCycle6 : public ArmCycle {
public:
    explicit ArmCycle6(RtCycle* cycle);
    ~ArmCycle6() override;

    void initParam() override {}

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
    void kinematicsCompletion() override {}
};

}  // namespace rc::control
