#pragma once
// The collision detector of the 4 ms arm cycle. Per joint it low-passes the
// residual between the torque the dynamic model expects and the measured
// torque twice (15 Hz second order, 4 Hz first order): the slow output
// catches a steadily growing contact force, the difference of the two a
// short impact. The base wrench channel works alike on force and moment
// norms (50 Hz against 1 Hz); the tool wrench channel compares unfiltered.
// Thresholds are scaled by a factor of the collision level: a higher level
// gives a lower factor and so a more sensitive detector.
//
// Per step the caller hands in the whole input record, runs execute (or
// reset while the arm stands) and reads the result, which holds until the
// next execute or reset. The first tripped channel ends the step: joints in
// order, then the base, then the tool.
//
// It also holds one residual fit (AdaptiveCollision) per joint slot,
// initialised with the detector; the detection itself does not use them.
//
// Ownership: owned by the collision front end, built once; every buffer is
// a fixed-size member, so no step allocates. Threading: one thread (the arm
// cycle); no locks.
#include <array>
#include <cstddef>
#include <cstdint>

#include "common/ArmJoints.h"
#include "common/CyclePeriods.h"
#include "mbl/Filter.h"
#include "rtl/observer/AdaptiveCollision.h"

namespace v {
namespace rtl {

struct CollisionResult {
    bool collided = false;
    // Joint number 1 to 6 (1-based), kBaseSource, kToolSource, 0 none.
    std::int32_t source = 0;

    static constexpr std::int32_t kNoSource = 0;
    static constexpr std::int32_t kBaseSource = 10;
    static constexpr std::int32_t kToolSource = 20;
};

struct CollisionInputs {
    static constexpr std::size_t kJointSlots = v::common::kJointSlots;
    // Fields of one joint record.
    enum JointField : std::size_t { kPosition = 0, kVelocity = 1, kAcceleration = 2, kTorque = 3, kSpare = 4 };
    // Channels of the base and tool records.
    enum WrenchChannel : std::size_t { kForce = 0, kMoment = 1 };
    using JointRecord = std::array<double, 5>;
    using JointValues = std::array<double, kJointSlots>;
    using Pair = std::array<double, 2>;

    JointValues jointThreshold{};  // N m, before the level factor
    JointValues expectedTorque{};  // N m
    // Position (deg), velocity (deg/s), acceleration (deg/s2), torque (N m), spare.
    std::array<JointRecord, kJointSlots> measuredJoint{};
    // Commanded position, velocity and acceleration (deg, deg/s, deg/s2).
    std::array<JointRecord, kJointSlots> commandJoint{};
    bool baseCheck = false;
    Pair baseThreshold{};  // N, N m, before the level factor
    Pair baseReference{};
    Pair baseObserved{};
    bool toolCheck = false;
    Pair toolThreshold{};  // N, N m; not scaled by the level
    Pair toolReference{};
    Pair toolObserved{};
};

class CollisionBase {
public:
    static constexpr std::size_t kJointSlots = CollisionInputs::kJointSlots;
    static constexpr std::size_t kBaseFilterPairs = 6;  // the first two serve force and moment

    // Filter corners (Hz) and damping.
    static constexpr double kJointFastHz = 15.0;
    static constexpr double kJointFastDamping = 0.707;
    static constexpr double kJointSlowHz = 4.0;
    static constexpr double kBaseFastHz = 50.0;
    static constexpr double kBaseSlowHz = 1.0;
    // The base difference path needs this many thresholds.
    static constexpr double kBaseDifferenceMargin = 3.0;

    // Level factor: min(kMaxLevelFactor, kLevelNumerator / level +
    // kLevelOffset) above kLevelOff, else 1.
    static constexpr double kLevelOff = 0.0001;
    static constexpr double kMaxLevelFactor = 5.0;
    static constexpr double kLevelNumerator = 7.5;
    static constexpr double kLevelOffset = 0.5;

    // One joint slot: its filters and the values of the last step.
    struct JointChannel {
        v::mbl::Filter slowFilter{v::common::kArmCycle};  // first order
        v::mbl::Filter fastFilter{v::common::kArmCycle};  // second order
        double residual = 0.0;
        double fastOutput = 0.0;
        double slowOutput = 0.0;
        double difference = 0.0;
        double threshold = 0.0;
    };
    // One base channel (force or moment).
    struct BaseChannel {
        v::mbl::Filter fastFilter{v::common::kArmCycle};
        v::mbl::Filter slowFilter{v::common::kArmCycle};
        double fastOutput = 0.0;
        double slowOutput = 0.0;
        double difference = 0.0;
        double threshold = 0.0;
        double threshold3 = 0.0;
    };

    CollisionBase() = default;
    virtual ~CollisionBase() = default;

    // Stores the cycle time (s) and the joint count; restarts the residual
    // fits and gives every used joint slot and every base channel fresh
    // filters; clears the stored values and the result. A joint count above
    // the slots counts as all slots.
    void setInitParams(double cycleTime, double jointCount);
    void setCollisionLevel(unsigned level) { collisionLevel = static_cast<double>(level); }
    void setCollisionInputs(const CollisionInputs& in) { inputs = in; }
    // One detection step on the inputs handed in last.
    void execute();
    // Clears the result and the stored residuals, filter outputs and
    // differences; the filters keep their memory.
    void reset();
    CollisionResult getResult() const { return result; }

    // The threshold factor of a level.
    static double levelFactor(double level);

    // Read-only views for diagnosis and tests.
    const JointChannel& jointChannel(std::size_t slot) const { return joints[slot]; }
    const BaseChannel& baseChannel(std::size_t channel) const { return base[channel]; }
    double getCollisionLevel() const { return collisionLevel; }
    double getJointCount() const { return jointCount; }
    double getCycleTime() const { return cycleTime; }
    const AdaptiveCollision& adaptive(std::size_t slot) const { return adaptiveModels[slot]; }

private:
    std::size_t usedJointSlots() const;
    bool jointsTrip(double factor);
    bool baseTrips(double factor);
    bool toolTrips() const;

    double jointCount = 0.0;
    double cycleTime = v::common::kArmCycle;
    double collisionLevel = 0.0;
    CollisionInputs inputs;
    CollisionResult result;
    std::array<JointChannel, kJointSlots> joints;
    std::array<BaseChannel, kBaseFilterPairs> base;
    std::array<AdaptiveCollision, kJointSlots> adaptiveModels;
};

}  // namespace rtl
}  // namespace v
