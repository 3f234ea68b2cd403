#pragma once
// The controller's threads hand fixed-size records to each other through the
// one bounded lock-free ring of the base library.
#include "common/mpmc_bounded_queue.h"

namespace rc::control {
using v::common::mpmc_bounded_queue;
}  // namespace rc::control
