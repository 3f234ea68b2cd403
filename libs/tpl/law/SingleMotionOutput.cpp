#include "tpl/law/SingleMotionOutput.h"

#include <algorithm>
#include <iterator>

namespace v {
namespace tpl {

// Field by field: every plan starts with a clear, and building a whole
// record to copy it over doubles the stores. The profile is zeroed in blocks
// of ten, which compilers store with a few vector moves: one fill of the
// whole array becomes a string store whose start-up outlasts the stores.
void SingleMotionOutput::clear() {
    constexpr int kBlock = 10;
    static_assert(kProfileEntries % kBlock == 0, "the profile splits into whole blocks");
    for (double* block = std::begin(params); block != std::end(params); block += kBlock)
        std::fill(block, block + kBlock, 0.0);
    type = AUTO_OR_NONE;
    remain_time = 0.0;
}

}  // namespace tpl
}  // namespace v
