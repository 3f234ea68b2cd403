#pragma once
// What other threads change for a running program's line hook (its step
// values and state command, and the breakpoint table and the step mode
// shown, which every program follows), counted in two words: the program's
// own and the one all programs share. Their sum is the version. A hook that
// took the version at its last full call, before reading those values,
// knows from it that none of them changed since; a change meant for one
// program leaves every other one's version as it was.
//
// Any thread. A setter writes its value first and announces it after
// (release); the hook reads the version (acquire) before the values, so a
// change that races with the hook's full call shows at its next event. Both
// words only grow, so their sum stays the same only while neither changes.
#include <atomic>

namespace rc::control {

class HookInputs {
public:
    HookInputs() = default;
    HookInputs(const HookInputs&) = delete;
    HookInputs& operator=(const HookInputs&) = delete;

    unsigned version() const {
        return own_.load(std::memory_order_acquire) + s_shared.load(std::memory_order_acquire);
    }
    // A change of this program's own inputs.
    void announce() { own_.fetch_add(1, std::memory_order_release); }
    // A change every running program's hook follows.
    static void announceToAll() { s_shared.fetch_add(1, std::memory_order_release); }

    // An atomic whose every store is announced to its program's hook.
    template <class T>
    class Value {
    public:
        Value(HookInputs& inputs, T initial = T{}) : inputs_(inputs), value_(initial) {}
        Value(const Value&) = delete;
        Value& operator=(const Value&) = delete;
        T load(std::memory_order order = std::memory_order_seq_cst) const { return value_.load(order); }
        void store(T value, std::memory_order order = std::memory_order_seq_cst) {
            value_.store(value, order);
            inputs_.announce();
        }

    private:
        HookInputs& inputs_;
        std::atomic<T> value_;
    };

private:
    std::atomic<unsigned> own_{0};
    static inline std::atomic<unsigned> s_shared{0};
};

}  // namespace rc::control
