#pragma once
// Seam-tracking parameters the motion controller hands the trajectory
// planner (setTrackParam). A plain value record: the controller fills it in
// metres and seconds, the planner keeps its own copy (lengths converted to
// mm); no threading of its own.
#include <cstdint>

namespace v {
namespace tpl {

// Kinds of seam tracking (trackType). Without a sensor the planner replays
// the offsets recorded on the previous tracked move.
enum PathTrackType : int32_t {
    TRACK_REPLAY = 0,
    TRACK_LASER = 1,
    TRACK_ARC = 2,
};

// Index of the lateral (cross-seam) and vertical (height) component in the
// two-element arrays below.
constexpr int kTrackLateral = 0;
constexpr int kTrackVertical = 1;
constexpr int kTrackComponents = 2;

class PathTrackParam {
public:
    int32_t trackType = TRACK_REPLAY;
    // Kept for the controller; the planner does not read it.
    int32_t sensorMode = 0;
    bool lateralOn = false;
    bool verticalOn = false;
    // Proportional and derivative (s) gains of the offset controller.
    double compKp[kTrackComponents] = {};
    double compKd[kTrackComponents] = {};
    // Largest offset, m (planner copy: mm).
    double offsetLimit[kTrackComponents] = {};
    // Largest offset speed, m/s (planner copy: mm/s).
    double compSpeedLimit[kTrackComponents] = {};
    // Kept for the controller; the planner does not read them.
    double reserved[kTrackComponents] = {};
    // Sample window (ms); the planner keeps at least one planning cycle.
    double sampleWindow = 0.0;
    double sampleScale = 0.0;
    // Adjust the move's length to the length of the compensated path.
    bool trackLengthAdjust = false;
    // Kept (planner copy x 1000); not read by the planner.
    double sensorDistance = 0.0;
    // Reference welding current of the height correction (A).
    double refCurrent = 0.0;
    // Weave periods skipped before the measurement starts.
    double periodOffset = 0.0;
    // Added to the monotonic clock when the sample time base starts (s).
    double clockOffset = 0.0;
    // Time after which the measurement starts (s).
    double lagStartTime = 0.0;
    // Lateral and vertical gain, both divided by gainDivisor.
    double gain[kTrackComponents] = {};
    double gainDivisor = 0.0;
    // Current difference (A) below which nothing is corrected; its
    // magnitude counts.
    double deadband = 0.0;
    bool invertVertical = false;
    // The move only measures the arc-tracking lag.
    bool lagMeasure = false;
    // Arcs under arc tracking: the offsets act in the path frame turned by
    // 90 degrees about the path direction.
    bool arcFrameTurn = false;
    // Kept for the controller; the planner does not read it.
    int32_t option = 0;
};

}  // namespace tpl
}  // namespace v
