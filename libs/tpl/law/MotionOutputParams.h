#pragma once
#include <cstdint>

#include "tpl/law/SingleMotionOutput.h"

namespace v {
namespace tpl {

class MotionOutputParams {
public:
    MotionOutputParams() = default;
    // Clears all 20 profiles; the axis count stays.
    void clear();
    // Clears profile i (i < 20, unchecked).
    void clear(unsigned i);

    SingleMotionOutput output[kMaxAxes];
    int32_t axis_count = kMaxAxes;
};

}  // namespace tpl
}  // namespace v
