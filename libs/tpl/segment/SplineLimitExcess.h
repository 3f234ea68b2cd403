#pragma once
// Why a joint spline was refused: the robot axis whose fitted curve still
// passed a limit after every retiming, by how much and which limit. A
// value record, cleared by every fresh plan; axis -1 while nothing was
// refused.
#include <cstdint>

namespace v {
namespace tpl {

struct SplineLimitExcess {
    // 0-based robot axis, -1 for none.
    int32_t axis = -1;
    // The acceleration (deg/s^2) passed its limit, else the speed (deg/s).
    bool acceleration = false;
    // The fitted curve's largest value and the limit it was judged against.
    double figure = 0.0;
    double limit = 0.0;

    bool refused() const { return axis >= 0; }
};

}  // namespace tpl
}  // namespace v
