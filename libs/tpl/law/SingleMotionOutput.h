#pragma once
// The planned profile of one axis.
#include <cstdint>

#include "tpl/law/MotionInputParams.h"

namespace v {
namespace tpl {

constexpr int kProfileEntries = 30;

// Entries of the parameter block of the double-S family (laws 0, 2 and 3).
enum DoubleSEntry : int {
    DS_T0 = 0,
    DS_TJ1 = 1,
    DS_TA = 2,
    DS_TV = 3,
    DS_TJ2 = 4,
    DS_TD = 5,
    DS_T = 6,
    DS_VLIM = 7,
    DS_ALIM_A = 8,
    DS_ALIM_D = 9,
};

class SingleMotionOutput {
public:
    SingleMotionOutput() = default;
    // Parameter block 0, remaining duration 0, no law.
    void clear();

    double params[kProfileEntries] = {};
    MotionPlannerType type = AUTO_OR_NONE;
    double remain_time = 0.0;
};

}  // namespace tpl
}  // namespace v
