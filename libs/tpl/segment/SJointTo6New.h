#pragma once
// The joint-spline segment of the six-axis arm: writes the six interpolated
// axes (or, for timed Cartesian replay, positions and base-frame
// orientation) into the output state.
//
// Ownership and threading as SJointToBaseNew.
#include "tpl/segment/SJointToBaseNew.h"

namespace v {
namespace tpl {

class SJointTo6New : public SJointToBaseNew {
public:
    // maxPoints: as SJointToBaseNew's.
    explicit SJointTo6New(int maxPoints = kMaxPoints);
    ~SJointTo6New() override = default;

    int calLookAheadEachCycleInterpingValues(int cycle, int flag, InterpOutputParams* work,
                                             LookAheadResults* results, int index) override;
    int calEachCycleInterpingValues() override;
    // Output state at the first way point, at rest.
    void setInitialJoints() override;
};

}  // namespace tpl
}  // namespace v
