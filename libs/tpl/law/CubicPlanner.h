#pragma once
// Law 5: a cubic polynomial of prescribed duration between two positions and
// velocities; the limits and the end acceleration play no part.
#include "tpl/law/AbstractPlanner.h"

namespace v {
namespace tpl {

// Entries of the law-5 parameter block: position = c0 + c1 s + c2 s^2 + c3 s^3
// with s the time since the start time.
enum CubicEntry : int {
    CUBIC_C0 = 0,
    CUBIC_C1 = 1,
    CUBIC_C2 = 2,
    CUBIC_C3 = 3,
    CUBIC_T_START = 4,
    CUBIC_DURATION = 5,
};

class CubicPlanner : public AbstractPlanner {
public:
    CubicPlanner();
    ~CubicPlanner() override = default;

    // Every plan rewrites the coefficients from the stored input.
    void reset() override {}
    int execute() override;
};

}  // namespace tpl
}  // namespace v
