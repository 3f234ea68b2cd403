#pragma once
// Which vibration shaping a planner applies when its vibration control is on.
#include <cstdint>

namespace v {
namespace rtl {

// Any other value selects neither.
enum VibrationMode : int32_t {
    VIBRATION_TRAJECTORY = 0,
    VIBRATION_PATH = 1,
};

}  // namespace rtl
}  // namespace v
