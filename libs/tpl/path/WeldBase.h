#pragma once
// Weave pattern: the tool's lateral offset from the seam, in the weave's own
// frame (x along the seam, y across it, z up), as a function of the phase
// the weaving segment has reached, and the timing table of one period. Reads
// the weave block of its path record; lengths in metres, angles in deg,
// frequency in Hz, times in s. Owned by the weaving segment and used from
// its thread only; pathPoint neither allocates nor blocks.
#include <cstdint>

#include "common/CyclePeriods.h"
#include "tpl/path/PathBaseNew.h"
#include "tpl/path/WeldOutputParams.h"

namespace v {
namespace tpl {

namespace weave_error {
// Warning: frequency at or below WeldBase::kMinFrequency; no timing is
// written and the weave does not run.
constexpr int32_t kNoFrequency = 0x10102610;
// A frequency above WeldBase::kMaxFrequency; the weave does not run.
constexpr int32_t kFrequencyTooHigh = 0x10202615;
// A custom track of more than kMaxTrackPoints points.
constexpr int32_t kTooManyTrackPoints = 0x10202611;
// Warning: a custom track without points or shorter than
// WeldBase::kMinTrackLength.
constexpr int32_t kTrackTooShort = 0x10102612;
// A triangle phase at or beyond WeldBase::kTrianglePhaseEnd quarter
// periods; the offset is (0, 0, 0).
constexpr int32_t kPhaseBeyondPeriod = 0x10202614;
}  // namespace weave_error

// Weave patterns and how pathPoint reads their phase.
enum WeaveType : int32_t {
    WEAVE_NONE = 0,
    WEAVE_TRIANGLE = 1,         // quarter periods, 0 to 4
    WEAVE_SINE = 2,             // rad, with dwells
    WEAVE_CIRCLE = 3,           // rad
    WEAVE_TRIANGLE_DWELL = 4,   // quarter periods, 0 to 4, with dwells
    WEAVE_FIGURE_EIGHT = 5,     // rad
    WEAVE_TRACK = 6,            // share of the track, 0 to 1
    WEAVE_ARC = 7,              // rad, with dwells
};

class WeldBase : public PathBaseNew {
public:
    // Lowest frequency that weaves (Hz).
    static constexpr double kMinFrequency = 0.001;
    // Highest frequency that weaves (Hz): a period drawn by eight set-points
    // of the arm cycle (31.25 Hz). Above it the pattern is lost between the
    // set-points, and far above it the schedule's count of periods (an int)
    // overflows.
    static constexpr double kMaxFrequency = 1.0 / (8 * v::common::kArmCycle);
    // Shortest custom track that weaves (m).
    static constexpr double kMinTrackLength = 1e-6;
    // The triangle's phase runs over four quarter periods; a little slack
    // lets the last cycle's rounding through.
    static constexpr double kTrianglePhaseEnd = 4.00001;
    // A dwell index above this means that dwell is not spent.
    static constexpr uint32_t kLastDwellIndex = kMaxTrackPoints - 1;

    WeldBase();
    ~WeldBase() override;

    int calParams() override;
    // Offset (m) at the phase; types other than 1 to 7 give (0, 0, 0).
    v::mbl::Vector3 pathPoint(double const& phase) override;
    using PathBaseNew::pathPoint;
    PathOutputParams* getResult() override;

    WeldOutputParams* m_result;

private:
    v::mbl::Vector3 trackPoint(double f) const;
};

}  // namespace tpl
}  // namespace v
