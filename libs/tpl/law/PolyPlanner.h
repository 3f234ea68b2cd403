#pragma once
// Quintic-polynomial one-axis law: meets position, velocity and acceleration
// at both ends over the requested duration, ignoring the limits.
#include "tpl/law/AbstractPlanner.h"

namespace v {
namespace tpl {

class PolyPlanner : public AbstractPlanner {
public:
    PolyPlanner();
    ~PolyPlanner() override = default;

    // Nothing to forget: execute derives everything from the stored input.
    void reset() override {}
    // params 0-5 = c0..c5 of p(t) = c0 + c1 t + ... + c5 t^5, 6 = T, 7 = 0.
    int execute() override;
};

}  // namespace tpl
}  // namespace v
