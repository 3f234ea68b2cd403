#include "control/task/motion/MoveChecks.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

#include "control/base/GlobalValue.h"
#include "control/base/LanguageTable.h"
#include "control/base/RCError.h"
#include "control/model/JointRange.h"
#include "control/task/motion/MoveNumbers.h"

namespace rc::control {

namespace {

constexpr double kNoLimit = std::numeric_limits<double>::infinity();
// The move errors' category and numbers (as the motion command controller's
// parsers raise them).
constexpr std::uint32_t kMoveCategory = 3;
constexpr std::uint32_t kSingleMoveError = 2;
constexpr std::uint32_t kBlendMoveError = 3;
constexpr std::size_t kDetailSize = 256;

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
constexpr Bound kPercentSpeed{true, 0.0, true, MoveLimits::kMaxPercent, false};    // 0 < v <= 100
constexpr Bound kPercentAcc{true, 0.0, false, MoveLimits::kMaxPercent, false};     // 0 <= a <= 100
constexpr Bound kPercentRadius{true, 0.0, false, MoveLimits::kMaxPercentRadius, true};  // 0 <= r < 50
constexpr Bound kJointSpeed{true, MoveLimits::kMinJointSpeed, false, MoveLimits::kMaxJointSpeed, false};
constexpr Bound kJointAcc{true, MoveLimits::kMinJointAcc, false, kNoLimit, false};
constexpr Bound kCartSpeed{true, MoveLimits::kMinCartesian, false, MoveLimits::kMaxCartSpeed, false};
constexpr Bound kCartAcc{true, MoveLimits::kMinCartesian, false, kNoLimit, false};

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

// The refusal record of a value outside its bound, with the detail the
// motion command controller's parsers give the same fault and the value
// against its interval: "Invalid velocity setting parameter,0 not in (0, 100]".
bool refused(std::uint32_t number, const char* message, const char* detail, double value, const Bound& b) {
    char text[kDetailSize];
    LanguageTable::translateInto(detail, text);
    const std::size_t used = std::strlen(text);
    if (used + 1 < sizeof text) {
        std::snprintf(text + used, sizeof text - used, ",%g not in %c%g, %g%c", value, b.lowOpen ? '(' : '[', b.low,
                      b.high, b.highOpen ? ')' : ']');
    }
    char title[LanguageTable::kTextBufferSize];
    RCError(0, kMoveCategory, number, LanguageTable::translateInto(message, title), text, RCError::NONE, true, false,
            "", 0, true);
    return false;
}

}  // namespace

bool moveParametersValid(MoveCheck kind, const MoveData& data) {
    if (!moveNumbersUsable(data)) return false;
    for (const MoveBounds& b : kBounds) {
        if (b.kind != kind) continue;
        if (!b.vel.holds(data.vel))
            return refused(kSingleMoveError, "Single move error", "Invalid velocity setting parameter", data.vel, b.vel);
        if (!b.acc.holds(data.acc))
            return refused(kSingleMoveError, "Single move error", "Invalid acceleration setting parameter", data.acc,
                           b.acc);
        if (!b.rad.holds(data.rad))
            return refused(kBlendMoveError, "Blend move error", "Invalid blend radius setting parameter", data.rad,
                           b.rad);
        return true;
    }
    return false;
}

bool jointMoveValid(MoveCheck kind, const MoveData& data) {
    if (!moveParametersValid(kind, data)) return false;
    return jointTargetAdmitted(GlobalValue::s_robot_model.load(std::memory_order_acquire), data.target_pos.data(),
                               data.target_pos.size());
}

}  // namespace rc::control
