#include "control/task/EndedTaskRelease.h"

#include <atomic>
#include <cstdint>

#include "control/base/mpmc_bounded_queue.h"
#include "control/task/Task.h"

namespace rc::control {
namespace {

struct Ring {
    mpmc_bounded_queue<std::shared_ptr<Task>> tasks{EndedTaskRelease::kCapacity};
    std::atomic<std::int64_t> count{0};  // may dip below 0 while a release overtakes a hand-over
};

// Built at load: a ring made at its first use would take its cells from the
// heap on the real-time thread whose task ended first.
Ring g_ring;

Ring& ring() { return g_ring; }

}  // namespace

bool EndedTaskRelease::handOver(std::shared_ptr<Task>& task) {
    Ring& r = ring();
    // The cell's own pointer was emptied by the last release, so the move
    // frees nothing here.
    if (!r.tasks.enqueue_with([&task](std::shared_ptr<Task>& cell) { cell = std::move(task); })) return false;
    r.count.fetch_add(1, std::memory_order_relaxed);
    return true;
}

std::size_t EndedTaskRelease::release() {
    Ring& r = ring();
    std::size_t dropped = 0;
    while (r.tasks.dequeue_with([](std::shared_ptr<Task>& cell) { cell.reset(); })) ++dropped;
    r.count.fetch_sub(static_cast<std::int64_t>(dropped), std::memory_order_relaxed);
    return dropped;
}

std::size_t EndedTaskRelease::pending() {
    const std::int64_t n = ring().count.load(std::memory_order_relaxed);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

}  // namespace rc::control
