#include "control/compiler/InterpreterMutex.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>

namespace rc {
namespace compiler {

namespace {
// The word's address is what the kernel keys the waiters on.
static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t), "futex word");

void futexWait(std::atomic<std::uint32_t>& word, std::uint32_t seen) {
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
}
void futexWakeAll(std::atomic<std::uint32_t>& word) {
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}
// A hand-over between two busy script threads is usually done within a few
// hundred nanoseconds; spinning that long saves a sleep and a wake.
constexpr int kSpins = 200;
}  // namespace

void InterpreterMutex::lock() {
    const std::uint32_t ticket = next_.fetch_add(1, std::memory_order_seq_cst);
    if (serving_.load(std::memory_order_acquire) == ticket) return;
    if (waiters_ != nullptr) waiters_->fetch_add(kWaiterStep, std::memory_order_seq_cst);
    waitFor(ticket);
    if (waiters_ != nullptr) waiters_->fetch_sub(kWaiterStep, std::memory_order_relaxed);
}

void InterpreterMutex::waitFor(std::uint32_t ticket) {
    for (int i = 0; i < kSpins; ++i) {
        if (serving_.load(std::memory_order_acquire) == ticket) return;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    for (;;) {
        const std::uint32_t now = serving_.load(std::memory_order_seq_cst);
        if (now == ticket) return;
        futexWait(serving_, now);
    }
}

void InterpreterMutex::unlock() {
    const std::uint32_t now = serving_.fetch_add(1, std::memory_order_seq_cst) + 1;
    // Someone holds a later ticket: wake them all, the one served goes on.
    if (next_.load(std::memory_order_seq_cst) != now) futexWakeAll(serving_);
}

}  // namespace compiler
}  // namespace rc
