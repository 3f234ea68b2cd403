/*
 * Resets planned profiles through each record's own clear, indexing without checks.
 */
#include "tpl/law/MotionOutputParams.h"

namespace v {
namespace tpl {

void MotionOutputParams::clear() {
    for (auto& o : output) o.clear();
}

void MotionOutputParams::clear(unsigned i) { output[i].clear(); }

}  // namespace tpl
}  // namespace v
