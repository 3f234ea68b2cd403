#pragma once
// The controller's blackboard: process-wide states, flags, counters, texts,
// records and rings that every subsystem reads and writes by name. Scalars
// are single-word atomics so that the real-time threads never see a torn
// value; multi-word records have one writer, and readers take copies.
//
// The values are grouped by the part of the controller that owns them, one
// struct per owner in values/; GlobalValue joins them so that every value is
// still reached as GlobalValue::<name>. A subsystem's new values go into its
// own struct (a new owner adds its file and one base class here).
#include <atomic>
#include <limits>
#include <string>

#include "control/base/values/RuntimeValues.h"
#include "control/base/values/BusValues.h"
#include "control/base/values/DeviceValues.h"
#include "control/base/values/SafetyValues.h"
#include "control/base/values/MotionValues.h"
#include "control/base/values/ProgramValues.h"
#include "control/base/values/InterfaceValues.h"
#include "control/base/values/ObserverValues.h"
#include "control/base/values/Vectors.h"

namespace rc::control {

// Counters that grow every millisecond (heartbeats) stop at the largest int
// instead of wrapping to a negative count that would read as "fresh".
inline void saturatingIncrement(std::atomic<int>& counter) {
    int v = counter.load(std::memory_order_relaxed);
    while (v < std::numeric_limits<int>::max() &&
           !counter.compare_exchange_weak(v, v + 1, std::memory_order_relaxed)) {
    }
}
// The same for several milliseconds at once (n >= 0).
inline void saturatingAdd(std::atomic<int>& counter, int n) {
    int v = counter.load(std::memory_order_relaxed);
    for (;;) {
        const int next = v > std::numeric_limits<int>::max() - n ? std::numeric_limits<int>::max() : v + n;
        if (next == v || counter.compare_exchange_weak(v, next, std::memory_order_relaxed)) return;
    }
}

// Names shown to users; the empty text for a value outside the table.
const char* robotStateName(int state);      // 0 "Start" .. 7 "Update"
const char* programStateName(int state);    // 0 "Stopped" .. 5 "TaskRunning"
const char* safetyStateName(int state);     // 0 "Init" .. 15 "Armboot"
const char* operationModeName(int mode);    // 0 "Manual", 1 "Auto", 2 "Remote"

class GlobalValue : public RuntimeValues,
                    public BusValues,
                    public DeviceValues,
                    public SafetyValues,
                    public MotionValues,
                    public ProgramValues,
                    public InterfaceValues,
                    public ObserverValues {};

}  // namespace rc::control
