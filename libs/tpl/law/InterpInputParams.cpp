/*
 * Resets per-axis interpolator inputs to zero; the single-axis version indexes without checking.
 */
#include "tpl/law/InterpInputParams.h"

namespace v {
namespace tpl {

void InterpInputParams::clear() {
    for (auto& i : input) i.clear();
}

void InterpInputParams::clear(unsigned i) { input[i].clear(); }

}  // namespace tpl
}  // namespace v
