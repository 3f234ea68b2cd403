#include "control/script/CopyAllowance.h"

namespace rc::control {

bool CopyAllowance::take(std::size_t bytes) {
    if (bytes > left_) return false;
    left_ -= bytes;
    return true;
}

bool CopyAllowance::take(std::size_t count, std::size_t each) {
    if (each != 0 && count > left_ / each) return false;
    left_ -= count * each;
    return true;
}

}  // namespace rc::control
