#pragma once
// One seam-sensor sample handed to the trajectory planner
// (updatePathTrackData). A plain value record; no threading of its own.
#include "common/CartesianAxes.h"

namespace v {
namespace tpl {

constexpr int kTrackSampleValues = v::common::kCartesianAxes;

class PathTrackData {
public:
    // Laser tracking: the seam point x, y, z (mm) and rx, ry, rz (deg).
    // Arc tracking: the welding current (A) in the first value.
    double values[kTrackSampleValues] = {};
    // Sample time (ms) on the sensor's monotonic clock.
    double time = 0.0;
    // Kept; not read by the planner.
    double extra = 0.0;
};

}  // namespace tpl
}  // namespace v
