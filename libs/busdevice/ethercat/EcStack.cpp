#include "busdevice/ethercat/EcStack.h"

namespace v::busdevice {

std::atomic<EcStack*> EcStack::s_instances[EcStack::kInstanceCount] = {};

EcStack* EcStack::get(std::uint32_t instance) {
    if (instance >= kInstanceCount) return nullptr;
    return s_instances[instance].load(std::memory_order_acquire);
}

bool EcStack::bind(std::uint32_t instance, EcStack* stack) {
    if (instance >= kInstanceCount) return false;
    s_instances[instance].store(stack, std::memory_order_release);
    return true;
}

}  // namespace v::busdevice
