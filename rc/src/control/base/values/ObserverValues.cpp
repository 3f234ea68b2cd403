#include "control/base/values/ObserverValues.h"

namespace rc::control {

std::array<std::atomic<DualEncoderObserver*>, ObserverValues::kObserverSlots>
    ObserverValues::s_dual_encoder_observer{};
std::atomic<v::rtl::AdaptiveFriction*> ObserverValues::s_adaptive_friction{nullptr};
std::array<std::atomic<v::rtl::AdaptiveStiffness*>, ObserverValues::kObserverSlots>
    ObserverValues::s_adaptive_stiffness{};
std::array<std::array<std::atomic<v::rtl::AdaptiveKinematicError*>, ObserverValues::kKinematicErrorSlots>,
           ObserverValues::kObserverSlots>
    ObserverValues::s_adaptive_kinematic_error{};
std::array<std::atomic<v::rtl::Convergence*>, ObserverValues::kObserverSlots> ObserverValues::s_convergence{};
std::atomic<v::rtl::AdaptiveMass*> ObserverValues::s_adaptive_mass{nullptr};

}  // namespace rc::control
