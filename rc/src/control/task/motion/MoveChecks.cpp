#include "control/task/motion/MoveChecks.h"

#include <cmath>
#include <limits>

#include "control/base/GlobalValue.h"
#include "control/model/JointRange.h"
#include "control/task/motion/MoveNumbers.h"
#include "mbl/Constants.h"

namespace rc::control {

namespace {

constexpr double kNoLimit = std::numeric_limits<double>::infinity();

// One interval per value: a closed or open bound on each side; untested
// values are not looked at. A tested value must also be finite: an endless
// acceleration or radius is no setting a planner can follow.
struct Bound {
    bool tested;
    double low;
    bool lowOpen;
    double high;
    bool highOpen;

    bool holds(double v) const {
        if (!tested) return true;
        if (!std::isfinite(v)) return false;
        if (lowOpen ? !(v > low) : !(v >= low)) return false;
        if (highOpen ? !(v < high) : !(v <= high)) return false;
        return true;
    }
};

struct MoveBounds {
    MoveCheck kind;
    Bound vel;
    Bound acc;
    Bound rad;
};

constexpr Bound kUntested{false, 0.0, false, 0.0, false};
constexpr Bound kNonNegative{true, 0.0, false, kNoLimit, false};
constexpr Bound kPercentSpeed{true, 0.0, true, 100.0, false};     // 0 < v <= 100
constexpr Bound kPercentAcc{true, 0.0, false, 100.0, false};      // 0 <= a <= 100
constexpr Bound kPercentRadius{true, 0.0, false, 50.0, true};     // 0 <= r < 50
constexpr double kMinJointSpeed = 0.01 * v::mbl::deg2rad;           // rad/s (0.01 deg/s)
constexpr double kMaxJointSpeed = 500.0 * v::mbl::deg2rad;          // rad/s (500 deg/s)
constexpr double kMinJointAcc = 0.01 * v::mbl::deg2rad;             // rad/s^2
constexpr Bound kJointSpeed{true, kMinJointSpeed, false, kMaxJointSpeed, false};
constexpr Bound kJointAcc{true, kMinJointAcc, false, kNoLimit, false};
constexpr double kMinCartValue = 1e-5;  // m/s and m/s^2
constexpr double kMaxCartSpeed = 5.0;   // m/s
constexpr Bound kCartSpeed{true, kMinCartValue, false, kMaxCartSpeed, false};
constexpr Bound kCartAcc{true, kMinCartValue, false, kNoLimit, false};

// The bounds of every kind, in one place.
constexpr MoveBounds kBounds[] = {
    {MoveCheck::kAlways, kUntested, kUntested, kUntested},
    {MoveCheck::kPercentJoint, kPercentSpeed, kPercentAcc, kPercentRadius},
    {MoveCheck::kPercentJointPose, kPercentSpeed, kUntested, kPercentRadius},
    {MoveCheck::kPercentJointEAxis, kPercentSpeed, kUntested, kNonNegative},
    {MoveCheck::kAbsoluteJoint, kJointSpeed, kJointAcc, kNonNegative},
    {MoveCheck::kCartesian, kCartSpeed, kCartAcc, kNonNegative},
    {MoveCheck::kSpline, kCartSpeed, kCartAcc, kUntested},
};

}  // namespace

bool moveParametersValid(MoveCheck kind, const MoveData& data) {
    if (!moveNumbersUsable(data)) return false;
    for (const MoveBounds& b : kBounds) {
        if (b.kind == kind) return b.vel.holds(data.vel) && b.acc.holds(data.acc) && b.rad.holds(data.rad);
    }
    return false;
}

bool jointMoveValid(MoveCheck kind, const MoveData& data) {
    if (!moveParametersValid(kind, data)) return false;
    return jointTargetAdmitted(GlobalValue::s_robot_model.load(std::memory_order_acquire), data.target_pos.data(),
                               data.target_pos.size());
}

}  // namespace rc::control
