/*
 * Builds and clears per-axis requests; the constructor must clear because planner_type has no
 * initialiser of its own.
 */
#include "tpl/law/MotionInputParams.h"

namespace v {
namespace tpl {

MotionInputParams::MotionInputParams() { clear(); }

void MotionInputParams::clear() {
    for (unsigned i = 0; i < kMaxAxes; ++i) clear(i);
}

void MotionInputParams::clear(unsigned i) {
    input[i].clear();
    planner_type[i] = AUTO_OR_NONE;
}

}  // namespace tpl
}  // namespace v
