#include "control/task/HeartbeatCount.h"

#include <algorithm>
#include <limits>

#include "control/base/GlobalValue.h"

namespace rc::control {

bool HeartbeatCount::countPass() {
    saturatingAdd(counter_, 1);
    return counter_.load() > kLimit;
}

void HeartbeatCount::beforeWait() {
    int seen = counter_.load();
    // A reset since this pass's count left 0; another during the wait would
    // leave 0 too and go unseen.
    while (seen == 0 && !counter_.compare_exchange_weak(seen, 1)) {
    }
    waitStartedAt_ = seen == 0 ? 1 : seen;
}

void HeartbeatCount::afterWait(int wholeMs) {
    if (wholeMs <= 1) return;
    // Past the limit by one is as lost as any more.
    const int add = std::min(wholeMs - 1, kLimit + 1);
    const int from = waitStartedAt_;
    const int to = from > std::numeric_limits<int>::max() - add ? std::numeric_limits<int>::max() : from + add;
    int expected = from;
    // Fails only when a reset came during the wait: its 0 stays.
    counter_.compare_exchange_strong(expected, to);
}

}  // namespace rc::control
