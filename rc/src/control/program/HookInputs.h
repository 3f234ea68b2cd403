#pragma once
// What other threads change for a running program's line hook (the step
// values, the state command, the breakpoint table), counted in one word:
// the version. A hook that took the version at its last full call, before
// reading those values, knows from one load that none of them changed since.
//
// Any thread. A setter writes its value first and announces it after
// (release); the hook reads the version (acquire) before the values, so a
// change that races with the hook's full call shows at its next event. The
// version is shared by every program: a change meant for another one costs
// a program one full call.
#include <atomic>

namespace rc::control {

class HookInputs {
public:
    static unsigned version() { return s_version.load(std::memory_order_acquire); }
    static void announce() { s_version.fetch_add(1, std::memory_order_release); }

    // An atomic whose every store is announced.
    template <class T>
    class Value {
    public:
        constexpr Value(T initial = T{}) : value_(initial) {}
        Value(const Value&) = delete;
        Value& operator=(const Value&) = delete;
        T load(std::memory_order order = std::memory_order_seq_cst) const { return value_.load(order); }
        void store(T value, std::memory_order order = std::memory_order_seq_cst) {
            value_.store(value, order);
            announce();
        }

    private:
        std::atomic<T> value_;
    };

private:
    static inline std::atomic<unsigned> s_version{0};
};

}  // namespace rc::control
