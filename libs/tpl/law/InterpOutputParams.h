#pragma once
// One interpolated sample per axis.
#include <cstdint>

#include "tpl/law/MotionInputParams.h"

namespace v {
namespace tpl {

struct SingleInterpOutput {
    double position = 0.0;
    double velocity = 0.0;
    double acceleration = 0.0;
    bool completed = false;
    // Profile section that produced the sample: 14 at or past the end, 0 none.
    int32_t phase = 0;

    void clear() { *this = SingleInterpOutput(); }
};

class InterpOutputParams {
public:
    InterpOutputParams() = default;
    // Only samples 0 to 9 are cleared: 10 to 19 keep their values because
    // their owners refresh them on their own.
    void clear();

    SingleInterpOutput output[kMaxAxes];
};

}  // namespace tpl
}  // namespace v
