#pragma once
// The laser seam-tracking operations every channel offers, checked once: the
// laser settings and one laser sample. The RPC service and the script
// functions decode their own wire form (the service's lists of doubles, a
// script's tables of booleans and numbers) into the values below, call the
// operation and answer a refusal in their own form (RPC: 8 with the "Task
// refused" record naming the operation; a script: "Parameter mismatch" with
// its own error number).
//
// Laser settings, in the settings record's units (no conversion here; the
// tracker converts lengths to millimetres):
//
// | # | field            | unit | rule                                       |
// |---|------------------|------|--------------------------------------------|
// | 1 | plane            |      | finite; truncated; see LaserTrackRules     |
// | 2 | dataFreq         | ms   | finite                                     |
// | 3 | leadLength       | m    | finite                                     |
// | 4 | active           |      | the two corrections on (lateral, vertical) |
// | 5 | kp               |      | two finite values                          |
// | 6 | kd               | s    | two finite values                          |
// | 7 | offset           | m    | two finite values                          |
// | 8 | offsetSpeed      | m/s  | two finite values                          |
// | 9 | filter           |      | two finite values                          |
// |10 | lengthCorrection |      |                                            |
// |11 | replay           |      | track type 0 (replay) instead of laser     |
//
// Every number reaches the 4 ms tracker's gains, bounds and sample window,
// where a NaN or an infinity would turn into the path's corrections: it is
// refused on every channel. A refusal names the field by the number above.
// The lists' shape (two values each) is the wire form's, checked by the
// channel as it decodes them.
//
// Laser sample: the values the channel's list holds, of which the first six
// are taken (x, y, z in m, rx, ry, rz in rad); the list must hold at least
// six and at least as many as the arm's joints, and the six taken must be
// finite (argument 1 either way).
//
// Threading: any thread. The settings operation allocates only its task;
// the sample write is the ring's lock-free enqueue and never blocks.
#include <array>
#include <cstddef>
#include <string>

#include "control/task/OperationResult.h"
#include "control/task/seam/SeamTrackTasks.h"

namespace rc::control {

namespace seam_text {
inline constexpr const char* kPlaneOutOfRange = "Track plane out of range";
inline constexpr const char* kNotFinite = "Track setting not finite";
inline constexpr const char* kTooFewSampleValues = "Laser sample too short";
inline constexpr const char* kSampleNotFinite = "Laser sample not finite";
}  // namespace seam_text

using TrackPair = std::array<double, 2>;  // lateral, vertical (kTrackLateral, kTrackVertical)

struct LaserTrackValues {
    double plane = 0.0;
    double dataFreq = 0.0;
    double leadLength = 0.0;
    std::array<bool, 2> active{};
    TrackPair kp{};
    TrackPair kd{};
    TrackPair offset{};
    TrackPair offsetSpeed{};
    TrackPair filter{};
    bool lengthCorrection = false;
    bool replay = false;
};

enum LaserTrackArgument : int {
    kLaserPlane = 1,
    kLaserDataFreq = 2,
    kLaserLeadLength = 3,
    kLaserActive = 4,
    kLaserKp = 5,
    kLaserKd = 6,
    kLaserOffset = 7,
    kLaserOffsetSpeed = 8,
    kLaserFilter = 9,
};

// The rules of the channel that calls. The defaults are the RPC service's;
// forScript gives the script functions'.
struct LaserTrackRules {
    // The service takes a plane from 0 to 6 only; a script any whole number
    // (the record keeps the plane for the sensor, and neither the planner
    // nor the tracker reads it).
    bool planeChecked = true;

    static LaserTrackRules forService() { return LaserTrackRules(); }
    static LaserTrackRules forScript() {
        LaserTrackRules r;
        r.planeChecked = false;
        return r;
    }
};

inline constexpr int kMaxTrackPlane = 6;

// A new settings record (defaultSeamTrackParam) with the values laid over
// it, the task's block field left as made.
Built<SetLaserTrackParametersTask> setLaserTrackParams(const LaserTrackValues& values, const LaserTrackRules& rules);

struct LaserSample {
    std::size_t given = 0;  // values the channel's list holds
    std::array<double, kLaserSampleValues> values{};
};

// What a sample write did: refused (nothing queued), queued, or checked
// and dropped by a full ring (the ring keeps what it holds). A sensor
// streams on while the ring stays full, so only the first drop since the
// ring last took a sample (from any channel: it is one ring) is `firstDrop`,
// which its caller records (laserRingFullReason); the service answers every
// drop, the script functions go on.
struct LaserSampleWrite {
    OperationRefusal refusal;
    bool refused = false;
    bool queued = false;
    bool firstDrop = false;
};

// Why a full ring dropped a sample: its size.
std::string laserRingFullReason();

// The values a sample's list must hold at least: six, and as many as the
// arm's joints (`jointCount`, GlobalValue::s_joint_count).
std::size_t laserSampleLength(int jointCount);

LaserSampleWrite writeLaserSample(const LaserSample& sample, int jointCount);

}  // namespace rc::control
