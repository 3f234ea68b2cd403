#pragma once
// What the frame and load tasks reach above the task layer: the two force
// sensors whose zero offset the tool-load refresh moves. The motion wiring
// of the start-up registers one object (posting to the sensors the file
// system built) and never replaces it while the cycles run; the pointer is
// not owned here.
//
// Nothing registered (a test without the start-up): the re-zeroing is
// skipped; the frames and loads are written all the same.
//
// Threading: set before the cycles start; called from the arm cycle
// ("setCoordTcp") and the slow cycle ("setLoadData"), so an implementation
// takes no lock and allocates nothing.
#include <array>
#include <atomic>

#include "common/CartesianAxes.h"

namespace rc::control {

enum class ForceSensorSide { kEnd, kBase };

class ForceSensorZeroing {
public:
    virtual ~ForceSensorZeroing() = default;
    // Moves the sensor's zero offset so that its present reading becomes
    // `wrench` (force x, y, z in N, then moment x, y, z in N m, in the
    // sensor's own frame), whether or not the sensor is enabled.
    virtual void setForceValue(ForceSensorSide side,
                               const std::array<double, v::common::kCartesianAxes>& wrench) = 0;
};

class FrameLinks {
public:
    FrameLinks() = delete;

    static void setSensors(ForceSensorZeroing* sensors) { s_sensors.store(sensors, std::memory_order_release); }
    static ForceSensorZeroing* sensors() { return s_sensors.load(std::memory_order_acquire); }

private:
    static inline std::atomic<ForceSensorZeroing*> s_sensors{nullptr};
};

}  // namespace rc::control
