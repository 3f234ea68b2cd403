/*
 * Turns the slow thread's passes into save calls through two independent triggers: a fall of the
 * robot state before the sleep and a counter after it.
 */
#include "control/info/SlowStatusSaver.h"

namespace rc::control {

void SlowStatusSaver::beforeSleep(int robotState) {
    if (!armed_ && configure_requested_.load(std::memory_order_acquire)) {
        fall_.mode = EdgeTrigger<int>::kFalling;
        fall_.rise_confirmations = 1;
        fall_.fall_confirmations = 1;
        fall_(0);
        armed_ = true;
    }
    if (fall_(robotState) == EdgeTrigger<int>::kFall) documents_.saveInfoRecord();
}

void SlowStatusSaver::afterSleep() {
    if (++sleeps_ < kSleepsPerSave) return;
    if (documents_.loaded()) {
        documents_.saveVariablesAndTime();
        documents_.saveInfoRecord();
    }
    // Reset even when nothing was loaded, so the next attempt comes 101 sleeps later.
    sleeps_ = 0;
}

}  // namespace rc::control
