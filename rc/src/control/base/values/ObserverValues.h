#pragma once
// The observers and online identifiers of the arm: one object per joint slot
// (or one for the arm), created by the arm cycle when it receives the robot
// model and state and kept until that cycle is destroyed.
// Part of GlobalValue. The arm cycle publishes the pointers once on the
// start-up thread, before the clock starts, and clears them when it is
// destroyed; it steps the objects on its own thread. A null pointer means
// the arm cycle has not been given a model yet: readers skip that object.
// Other threads may only use what each class documents as safe from them.
#include <array>
#include <atomic>
#include <cstddef>

#include "common/ArmJoints.h"

namespace v::rtl {
class AdaptiveFriction;
class AdaptiveStiffness;
class AdaptiveMass;
class AdaptiveKinematicError;
class Convergence;
}  // namespace v::rtl

namespace rc::control {

class DualEncoderObserver;

struct ObserverValues {
    static constexpr std::size_t kObserverSlots = v::common::kJointSlots;
    // Kinematic-error identifiers per joint slot.
    static constexpr std::size_t kKinematicErrorSlots = 10;

    static std::array<std::atomic<DualEncoderObserver*>, kObserverSlots> s_dual_encoder_observer;
    static std::atomic<v::rtl::AdaptiveFriction*> s_adaptive_friction;
    static std::array<std::atomic<v::rtl::AdaptiveStiffness*>, kObserverSlots> s_adaptive_stiffness;
    // [joint][identifier]
    static std::array<std::array<std::atomic<v::rtl::AdaptiveKinematicError*>, kKinematicErrorSlots>,
                      kObserverSlots>
        s_adaptive_kinematic_error;
    static std::array<std::atomic<v::rtl::Convergence*>, kObserverSlots> s_convergence;
    static std::atomic<v::rtl::AdaptiveMass*> s_adaptive_mass;
};

}  // namespace rc::control
