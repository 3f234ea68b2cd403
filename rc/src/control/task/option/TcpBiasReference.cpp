/*
 * Passes a pose between two threads by a version count: store steps it from 4 to 5, copies, then
 * steps it to 6, and load accepts its copy only if it met the same even number before and after.
 */
#include "control/task/option/TcpBiasReference.h"

#include <atomic>
#include <cstdint>

#include "control/base/GlobalValue.h"

namespace rc::control {

namespace {

std::atomic<std::uint32_t> g_version{0};
// The reader's last whole copy; the arm cycle's thread only.
PoseVector g_taken{};

}  // namespace

void TcpBiasReference::store(const PoseVector& pose) {
    g_version.fetch_add(1, std::memory_order_acq_rel);
    GlobalValue::s_ref_tcp_cart_pos = pose;
    g_version.fetch_add(1, std::memory_order_release);
}

const PoseVector& TcpBiasReference::load() {
    const std::uint32_t before = g_version.load(std::memory_order_acquire);
    if ((before & 1u) != 0) return g_taken;
    const PoseVector copy = GlobalValue::s_ref_tcp_cart_pos;
    std::atomic_thread_fence(std::memory_order_acquire);
    // With 4 before and 6 after, the copy may mix two poses, so g_taken stays.
    if (g_version.load(std::memory_order_relaxed) == before) g_taken = copy;
    return g_taken;
}

}  // namespace rc::control
