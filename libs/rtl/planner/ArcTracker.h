#pragma once
// Arc seam tracking: the welding current, sampled while the torch weaves
// across the seam, is cut into weave periods; each completed period gives a
// lateral correction (the current is highest on the side nearer the seam
// wall, so the two ends of the weave are compared) and a vertical
// correction (the current at the weave's centre against a reference
// current: a shorter stick-out draws more current). The same sample stream
// also measures the lag between the weave and the current peak.
//
// Times are in ms on the sensor's clock, offsets in mm, currents in A.
// Ownership: owns its sample queues, allocated in the constructor with a
// fixed capacity; nothing after construction allocates, throws or locks.
// Threading: one thread only (the planner's cycle and its inputs).
#include <cstddef>

#include "rtl/planner/AverageFilter.h"
#include "rtl/planner/BoundedQueue.h"

namespace v {
namespace rtl {

// One current sample (raw or filtered) and its time (ms).
struct TrackSample {
    double value = 0.0;
    double time = 0.0;
};

class ArcTracker {
public:
    // Samples held while waiting for the cycle (about 16 s at one sample
    // per 4 ms cycle) and samples of the weave period in progress (a period
    // of 4 s at 1 kHz). A full queue drops its oldest sample.
    static constexpr std::size_t kSampleCapacity = 4096;
    // Moving-average windows of the current (samples).
    static constexpr double kWeaveWindow = 5.0;
    static constexpr double kStraightWindow = 30.0;
    // Without weaving, vertical corrections start with this period index.
    static constexpr int kFirstStraightPeriod = 3;
    // A measured lag below this (ms) counts as none yet.
    static constexpr double kLagUnset = 0.001;
    // Periods a deviation waits for agreement: the newest and up to five
    // before it.
    static constexpr int kConfirmHistory = 6;
    // A remembered deviation of at most this magnitude (A) is no
    // measurement (a fresh history) and ends the agreement walk.
    static constexpr double kConfirmFloor = 1.0;

    // What one step needs of the move and the tracking parameters.
    struct Settings {
        bool weaving = false;
        // Weave period (ms), > 0.
        double periodMs = 120.0;
        bool lateralOn = false;
        bool verticalOn = false;
        double deadband = 0.0;
        double gainDivisor = 1.0;
        double gain[2] = {};
        double refCurrent = 0.0;
        bool invertVertical = false;
        // Offset limits (mm); the magnitude counts.
        double offsetLimit[2] = {};
        // Periods whose deviations must lie on the same side of the dead
        // band before a correction is made (1 to kConfirmHistory; 1 and
        // below: every period on its own). The agreed deviation is their
        // mean.
        int confirmCount = 1;
        // A period that ends with fewer than two samples queued is not
        // judged: both corrections are held and the samples dropped (the
        // current has stopped coming; one stray sample is no measurement).
        bool holdShortPeriods = false;
    };

    ArcTracker();

    // Queues a current sample; true when the queue was full and the oldest
    // sample was dropped to make room.
    bool pushSample(double current, double timeMs);

    // One tracking step (once per planning cycle). Before tracking has
    // started (`started` clear) samples of periods that have not begun are
    // dropped; the first later sample starts tracking. Returns 1 while
    // tracking has not started (outputs untouched), else 0 with the target
    // offsets (lateral, vertical) in `offset`, their distance from the
    // applied offsets in `increment`, and `newPeriod` set when a weave
    // period was completed and evaluated in this step.
    int step(const Settings& s, const double (&applied)[2], bool& started, double (&offset)[2],
             double (&increment)[2], bool& newPeriod);

    // One step of the lag measurement (weaving only): consumes samples as
    // step does; each completed period contributes the time of its largest
    // current after the period start minus `expectedPeakMs` to the running
    // mean in `lag` (ms). True when a period was measured.
    bool lagStep(const Settings& s, double expectedPeakMs, bool& started, double& lag);

    // Forgets samples, periods, the filter and the lag count; the time base
    // (lastProcessedTime, periodIndex, periodStartTime) goes to 0.
    void clear();
    // Zeroes the corrections and the offsets of the previous period.
    void resetOffsets();

    // Index of the first largest of the n values (0 when n < 2).
    static std::size_t findPeaks(const double* v, std::size_t n);
    // Index of the first smallest of the n values; -1 when n is 0.
    static long argmin(const double* v, std::size_t n);

    // Samples waiting for the cycle, filtered samples of the period in
    // progress, and the moving average between them.
    BoundedQueue<TrackSample> arcSamples{kSampleCapacity};
    BoundedQueue<TrackSample> periodSamples{kSampleCapacity};
    AverageFilter currentFilter;
    // Time base: period k runs from k x T + periodStartTime to
    // (k + 1) x T + periodStartTime; samples up to lastProcessedTime have
    // been taken from arcSamples.
    int periodIndex = 0;
    double periodStartTime = 0.0;
    double lastProcessedTime = 0.0;
    // Offsets applied at the end of the previous period and the correction
    // of the last period (lateral, vertical).
    double prevTrackOffset[2] = {};
    double trackCorrection[2] = {};
    int lagCount = 0;
    bool lagDone = false;
    // Samples lost to full queues since the last clear.
    std::size_t droppedSamples = 0;
    // Deviations of the evaluated periods, newest in column 0: the
    // lateral current difference (A) and the vertical current (A).
    double deviationHistory[2][kConfirmHistory] = {};

private:
    // Steps 2 and 3 of a cycle: start gating and consumption.
    bool consume(const Settings& s, double window, bool& started);
    // Number of leading period samples up to `endMs`.
    std::size_t samplesUpTo(double endMs) const;
    void evaluatePeriod(const Settings& s, const double (&applied)[2], std::size_t j);
    // The period's lateral current difference (earlier turning point less
    // the later one) and its vertical current; false when the period gives
    // none.
    bool lateralDeviation(const Settings& s, std::size_t j, double& difference) const;
    bool verticalDeviation(std::size_t j, double& current) const;
    // The decisions on a deviation just entered into its history: false
    // holds the direction's correction.
    bool lateralCorrection(const Settings& s, double difference, double& correction);
    bool compareWithReference(const Settings& s, double m, double& correction);
    // Side of the dead band (centre, half width) a value lies on: +1
    // above, -1 below, 0 inside.
    static int sideOf(double value, double centre, double halfWidth);
    // Enters x as the newest deviation of `row` and walks the older ones
    // for agreement (Settings::confirmCount); x becomes the mean of the
    // agreeing values. False when an older value disagrees.
    bool confirm(const Settings& s, int row, double centre, double& x);
    // Copy of the first n filtered currents of the period (for the searches).
    void periodValues(std::size_t n);
    double values_[kSampleCapacity] = {};
};

}  // namespace rtl
}  // namespace v
