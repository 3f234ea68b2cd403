#pragma once
// The 4 ms streaming controller that real-time control tasks feed: each tick
// the task hands it the latest streamed set-point record and asks it to
// follow the record in the stream's mode (joint positions, velocities or
// torques, Cartesian pose, velocity or force). The filters, extrapolation,
// rate limits and drive commands belong to the streaming controller above
// this folder (RealtimeStreamControl), which derives from this class; the
// start-up publishes the one instance as GlobalValue::s_realtime_control.
// Without it (no robot model) the pointer is null and a real-time task ends
// as an error instead of running.
//
// What every stream shares lives here: the handed-over record with its fresh
// flag, the stream parameters and the watch over a stalled stream.
//
// Threading: constructed on the start-up thread (the error texts are
// translated there, once). Every other operation runs on the arm cycle's
// thread only, through RealtimeControlTask::run, never concurrently, and
// allocates nothing.
#include <cstdint>
#include <memory>

#include "common/CyclePeriods.h"
#include "control/base/RCError.h"
#include "control/model/RealtimeControlData.h"
#include "mbl/Constants.h"

namespace rc::control {

class Task;

struct RealtimeControlParam {
    // The set-point filters' cut-off fc is a filter's only within these
    // bounds. Above the cycle's Nyquist frequency, 1 / (2 T) = 125 Hz, it
    // names a frequency the 4 ms set-points cannot carry, and far above it
    // 2 pi fc overflows to infinity and the second-order lag turns every
    // set-point into NaN. Below the lower bound the time constant
    // 1 / (2 pi fc) outlasts a minute, longer than any stream move of this
    // arm (the ring holds four seconds of records), and far below it the
    // pole exp(-2 pi fc T) rounds to exactly 1: the filter never leaves its
    // first value and the stream ends a success having followed nothing.
    static constexpr double kMaxFilterTimeConstant = 60.0;  // s
    static constexpr double kMinFilterBandwidth = 1.0 / (v::mbl::PIx2 * kMaxFilterTimeConstant);  // Hz
    static constexpr double kMaxFilterBandwidth = 1.0 / (2.0 * v::common::kArmCycle);  // Hz

    double filter_bandwidth = 0.0;  // Hz, of the set-point filters
    double com_lost_time = 0.0;     // s without a fresh record before the stream is lost; 0 or less: never
};

class RealtimeControlInterface {
public:
    static constexpr double kCycleTime = v::common::kArmCycle;  // s, one tick
    // The stream's error records: category 3, number 9 (code 0x00030009).
    static constexpr std::uint32_t kErrorCategory = 3;
    static constexpr std::uint32_t kErrorNumber = 9;

    RealtimeControlInterface();
    virtual ~RealtimeControlInterface() = default;
    RealtimeControlInterface(const RealtimeControlInterface&) = delete;
    RealtimeControlInterface& operator=(const RealtimeControlInterface&) = delete;

    // Nothing for the task already held. Otherwise takes the task's mode,
    // filter bandwidth and communication-loss time, primes the filters from
    // the current record and restarts the stream watch (restartStreamWatch).
    // 0, or an error code (the error record is raised).
    virtual int init(std::shared_ptr<Task> task) = 0;
    // One step: the stream watch first (communicationMonitor; its code is
    // returned at once), then sets the task running and follows the record;
    // a stop or abort command brings the arm to rest and then sets the task's
    // state to 4; a pause brings it to rest and holds it there, the task
    // Paused (2), until a stop ends it or a resume hands the arm back to the
    // stream. 0, or an error code (the error record is raised).
    virtual int execute(std::shared_ptr<Task> task) = 0;

    // The record of this tick; its status is the fresh flag.
    void setRtControlData(const RealtimeControlData& data);
    void setRtControlParam(const RealtimeControlParam& param) { param_ = param; }

    const RealtimeControlData& rtControlData() const { return data_; }
    bool freshSample() const { return fresh_; }
    const RealtimeControlParam& rtControlParam() const { return param_; }
    // Time since the last fresh record, as the watch counts it (s).
    double communicationTime() const { return static_cast<double>(silentTicks_) * kCycleTime; }
    // Ticks since the last fresh record; after the watch of this tick, this
    // tick counts (0 when its record is fresh).
    std::uint32_t silentTicks() const { return silentTicks_; }

protected:
    // The stream watch, once per execute and before the record is used: with
    // com_lost_time above 0 and the counted time reaching it, raises "Realtime
    // communication lost" and returns its code; otherwise counts one more
    // tick, or starts again from 0 when this tick's record is fresh, and
    // returns 0. So a record arriving in the tick the limit is reached does
    // not save the stream.
    virtual int communicationMonitor();
    void restartStreamWatch() { silentTicks_ = 0; }
    // Raises the stream's error record (event stop) with the title and the
    // given detail, both already translated; returns its code.
    int raiseStreamError(const char* detail, bool archive) const;

    RealtimeControlData data_{};
    bool fresh_ = false;
    RealtimeControlParam param_{};

private:
    // Half a microsecond: the counted time is a whole number of ticks, the
    // limit a user's decimal number; this keeps 0.02 s at five ticks.
    static constexpr double kTimeTolerance = 5e-7;

    std::uint32_t silentTicks_ = 0;
    char title_[RCError::kTextSize] = {};
    char lostDetail_[RCError::kTextSize] = {};
};

}  // namespace rc::control
