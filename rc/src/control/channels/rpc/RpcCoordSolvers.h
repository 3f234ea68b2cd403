#pragma once
// The coordinate getters' solvers: one per getter, made on its first call
// from the robot model's chain (on the arm cycle) and kept for the process's
// life. A solver's frame set-up and conversion of one call must not
// interleave with another call's, so each is used under its own mutex.
// Internal to the status family (StatusRpc).
#include <array>
#include <memory>
#include <mutex>

#include "control/channels/rpc/StatusRpc.h"
#include "kdl/Solver6.h"

namespace rc::rpc {

class StatusRpc::CoordSolvers {
public:
    // Getters: 3 quantities x (actual, commanded).
    static constexpr std::size_t kCount = 6;

    struct Slot {
        std::mutex mu;
        std::unique_ptr<v::kdl::Solver6> solver;
    };
    // The slot of a getter; its solver is made under the slot's mutex.
    Slot& slot(Quantity quantity, bool commanded) {
        return slots_[static_cast<std::size_t>(quantity) * 2 + (commanded ? 1 : 0)];
    }

private:
    std::array<Slot, kCount> slots_;
};

}  // namespace rc::rpc
