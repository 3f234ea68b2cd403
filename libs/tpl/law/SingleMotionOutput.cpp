#include "tpl/law/SingleMotionOutput.h"

#include <algorithm>
#include <iterator>

namespace v {
namespace tpl {

// Field by field: every plan starts with a clear, and building a whole
// record to copy it over doubles the stores.
void SingleMotionOutput::clear() {
    std::fill(std::begin(params), std::end(params), 0.0);
    type = AUTO_OR_NONE;
    remain_time = 0.0;
}

}  // namespace tpl
}  // namespace v
