#pragma once
// The interpreter mutex of a script host: whichever Lua state of the host
// runs Lua code holds it. A ticket lock, so that states take turns in the
// order they asked: a script thread that hands the mutex over at a hook event
// and asks again at once queues behind the others instead of taking it back.
//
// Never held across a wait by the code of this folder; lock() blocks (futex)
// when another state holds it. Not recursive. Every member may be called from
// any thread; unlock() only by the holder.
//
// The holder looks for waiters at every instruction, so a waiter also counts
// itself, while it waits, in a word the holder reads anyway (the host's
// attention word): kWaiterStep is added to it when a lock() has to wait and
// taken off once that lock() is served. The bits below kWaiterStep are the
// word owner's.
#include <atomic>
#include <cstdint>

namespace rc {
namespace compiler {

class InterpreterMutex {
public:
    static constexpr std::uint32_t kWaiterStep = 1u << 8;

    // `waiters` (may be null) outlives the mutex.
    explicit InterpreterMutex(std::atomic<std::uint32_t>* waiters = nullptr) : waiters_(waiters) {}
    InterpreterMutex(const InterpreterMutex&) = delete;
    InterpreterMutex& operator=(const InterpreterMutex&) = delete;

    void lock();
    void unlock();
    // True when someone besides the holder has asked for the mutex: the
    // holder's hook then hands it over.
    bool contended() const {
        return next_.load(std::memory_order_seq_cst) - serving_.load(std::memory_order_seq_cst) > 1u;
    }

private:
    void waitFor(std::uint32_t ticket);

    std::atomic<std::uint32_t> next_{0};
    std::atomic<std::uint32_t> serving_{0};
    std::atomic<std::uint32_t>* const waiters_;
};

}  // namespace compiler
}  // namespace rc
