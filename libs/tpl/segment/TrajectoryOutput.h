#pragma once
// Snapshot of a segment's last interpolated cycle. Owned by the segment that
// fills it and by the caller that asks for a copy; no threading of its own.
#include "tpl/law/InterpOutputParams.h"
#include "tpl/law/MotionInputParams.h"
#include "tpl/law/MotionOutputParams.h"
#include "tpl/path/PathInputParams.h"
#include "tpl/segment/VeloScaleInputParams.h"

namespace v {
namespace tpl {

class TrajectoryOutput {
public:
    PathInputParams pathInput;
    MotionInputParams motionInput;
    MotionOutputParams motionOutput;
    // The laws' values of that cycle.
    InterpOutputParams interpOutput;
    unsigned leadAxis = 0;
    VeloScaleInputParams veloScale;
    // A replan was pending in that cycle.
    bool replanned = false;
    // Always 0 from the segment base.
    double auxValue = 0.0;
};

}  // namespace tpl
}  // namespace v
