#pragma once
// Base of the one-axis interpolators: turns a planned profile and its
// interpolation input into one sample per cycle, with look-ahead and inverse
// queries.
#include <cstdint>

#include "tpl/law/InterpInputParams.h"
#include "tpl/law/InterpOutputParams.h"
#include "tpl/law/SingleMotionOutput.h"

namespace v {
namespace tpl {

namespace interp_error {
constexpr int32_t kDoubleSBeforeStart = 0x10204112;
constexpr int32_t kDoubleSNoDuration = 0x10204113;
constexpr int32_t kOnlineBeforeStart = 0x10204b12;
constexpr int32_t kOnlineNoDuration = 0x10204b13;
constexpr int32_t kOtgbCutOffBeyondAcceleration = 0x101042ff;
}  // namespace interp_error

class AbstractInterp {
public:
    AbstractInterp() = default;
    AbstractInterp(const AbstractInterp&) = delete;
    AbstractInterp& operator=(const AbstractInterp&) = delete;
    virtual ~AbstractInterp() = default;

    // The look-ahead time and the look-ahead output survive a reset.
    virtual void reset();
    virtual int execute() = 0;
    virtual int lookAheadExecute(int cycles, SingleInterpOutput* out, int* err) = 0;
    // Loads the axis' data; the passed time is not touched, so the
    // composition reloads it before every execute.
    virtual void setSingleInterpParam(SingleInterpInput const& in, SingleMotionOutput const& profile,
                                      double const& cycle, unsigned axis);
    virtual int calcInterp(double const& t, SingleInterpOutput* out, int* err) = 0;
    // 0 with the time in t; -1 position outside the profile, -2 no time found.
    virtual int calcInvInterp(double const& position, double* t) = 0;
    virtual void getSingleInterpOutput(SingleInterpOutput* out);
    virtual void getSingleInterpError(int* err);
    virtual void getSingleInterpLookAheadError(int* err);
    virtual void getSingleInterpPassedTime(double* t);

    void setCycleTime(double const& cycle) { cycle_ = cycle; }
    double getCycleTime() const { return cycle_; }
    void setLookAheadTime(int cycles) {
        look_ahead_cycles_ = cycles;
        look_ahead_set_ = true;
    }
    int getSingleInterpType() const { return interp_type_; }
    // Added to the interpolation time of the time-based laws (double-S
    // family, interrupted type A, type B).
    void setTimeOffset(double offset) { time_offset_ = offset; }
    double getTimeOffset() const { return time_offset_; }

protected:
    double passed_time_ = 0.0;
    double look_ahead_time_ = 0.0;
    double cycle_ = kDefaultCycle;
    int32_t look_ahead_cycles_ = 0;
    bool look_ahead_set_ = false;
    SingleInterpInput input_;
    SingleMotionOutput profile_;
    SingleInterpOutput output_;
    SingleInterpOutput look_ahead_output_;
    int32_t error_ = 0;
    int32_t look_ahead_error_ = 0;
    int32_t interp_type_ = 0;
    uint32_t axis_ = 0;
    double time_offset_ = 0.0;
};

}  // namespace tpl
}  // namespace v
