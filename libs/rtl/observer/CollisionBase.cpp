/*
 * Compares expected with observed joint torques, base wrench and tool wrench, and reports the
 * first channel that exceeds its threshold. execute clears the result, derives one factor from the
 * level, then tries joints, base and tool in turn. The joint and base checks advance filters that
 * carry memory from step to step, so a channel that is not reached keeps its filters and stored
 * values from an earlier step. The tool check has no memory. setInitParams should precede the
 * first execute, because the joint count starts at 0 and no joint is checked until it is set.
 */
#include "rtl/observer/CollisionBase.h"

#include <algorithm>
#include <cmath>

namespace v {
namespace rtl {

namespace {

// The wrench channels the detector evaluates (force, moment).
constexpr std::size_t kWrenchChannels = 2;

}  // namespace

double CollisionBase::levelFactor(double level) {
    // The negated test also sends NaN here. Level 0 gives 1.0, the same factor as level 15 (7.5 /
    // 15 + 0.5); level 3 gives 3.0, and level 1 would give 8.0 but is capped at 5.0.
    if (!(level > kLevelOff)) return 1.0;
    return std::min(kMaxLevelFactor, kLevelNumerator / level + kLevelOffset);
}

std::size_t CollisionBase::usedJointSlots() const {
    // A NaN or negative count serves no joint; a count above the slots
    // serves them all.
    if (!(jointCount > 0.0)) return 0;
    if (jointCount >= static_cast<double>(kJointSlots)) return kJointSlots;
    // A fractional count rounds up, so 5.2 serves six slots. The checks above keep the value in a
    // range where the cast is defined.
    return static_cast<std::size_t>(std::ceil(jointCount));
}

void CollisionBase::setInitParams(double cycle, double count) {
    cycleTime = cycle;
    jointCount = count;
    const std::size_t used = usedJointSlots();
    for (std::size_t i = 0; i < used; ++i) {
        adaptiveModels[i].init();
        joints[i].slowFilter = v::mbl::Filter(cycleTime);
        joints[i].fastFilter = v::mbl::Filter(cycleTime);
    }
    for (BaseChannel& b : base) {
        b.fastFilter = v::mbl::Filter(cycleTime);
        b.slowFilter = v::mbl::Filter(cycleTime);
    }
    for (JointChannel& j : joints) {
        j.residual = j.fastOutput = j.slowOutput = j.difference = j.threshold = 0.0;
    }
    for (BaseChannel& b : base) {
        b.fastOutput = b.slowOutput = b.difference = b.threshold = b.threshold3 = 0.0;
    }
    result = CollisionResult{};
}

void CollisionBase::reset() {
    result = CollisionResult{};
    // Thresholds stay as the last step left them; the next execute recomputes each one before
    // comparing with it.
    for (JointChannel& j : joints) j.residual = j.fastOutput = j.slowOutput = j.difference = 0.0;
    for (BaseChannel& b : base) b.fastOutput = b.slowOutput = b.difference = 0.0;
}

void CollisionBase::execute() {
    result = CollisionResult{};
    const double factor = levelFactor(collisionLevel);
    if (jointsTrip(factor)) return;
    if (inputs.baseCheck && baseTrips(factor)) return;
    if (inputs.toolCheck && toolTrips()) result = CollisionResult{true, CollisionResult::kToolSource};
}

bool CollisionBase::jointsTrip(double factor) {
    const std::size_t used = usedJointSlots();
    for (std::size_t i = 0; i < used; ++i) {
        JointChannel& c = joints[i];
        c.residual = inputs.expectedTorque[i] - inputs.measuredJoint[i][CollisionInputs::kTorque];
        c.fastFilter.secondLowPassFilter(kJointFastHz, kJointFastDamping, c.residual, c.fastOutput);
        c.slowFilter.lowPassFilter(kJointSlowHz, c.residual, c.slowOutput);
        c.difference = c.fastOutput - c.slowOutput;
        c.threshold = factor * inputs.jointThreshold[i];
        if (std::fabs(c.slowOutput) > c.threshold || std::fabs(c.difference) > c.threshold) {
            // Slot 0 reports as 1, which keeps 0 free to mean that nothing tripped.
            result = CollisionResult{true, static_cast<std::int32_t>(i + 1)};
            return true;
        }
    }
    return false;
}

bool CollisionBase::baseTrips(double factor) {
    for (std::size_t k = 0; k < kWrenchChannels; ++k) {
        BaseChannel& c = base[k];
        const double r = inputs.baseReference[k] - inputs.baseObserved[k];
        c.fastFilter.lowPassFilter(kBaseFastHz, r, c.fastOutput);
        c.slowFilter.lowPassFilter(kBaseSlowHz, r, c.slowOutput);
        c.difference = c.fastOutput - c.slowOutput;
        c.threshold = factor * inputs.baseThreshold[k];
        c.threshold3 = kBaseDifferenceMargin * c.threshold;
        // With a scaled threshold of 50, a slow output above 50 trips, but the fast-minus-slow
        // difference must exceed 150.
        if (std::fabs(c.slowOutput) > c.threshold || std::fabs(c.difference) > c.threshold3) {
            result = CollisionResult{true, CollisionResult::kBaseSource};
            return true;
        }
    }
    return false;
}

bool CollisionBase::toolTrips() const {
    for (std::size_t k = 0; k < kWrenchChannels; ++k) {
        if (std::fabs(inputs.toolReference[k] - inputs.toolObserved[k]) > inputs.toolThreshold[k]) return true;
    }
    return false;
}

}  // namespace rtl
}  // namespace v
