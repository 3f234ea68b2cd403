/*
 * Holds the state shared by the one-axis interpolators: the loaded input and profile, the cycle,
 * and the results that the getters copy out. Derived classes do the sampling, reading what
 * setSingleInterpParam stored.
 */
#include "tpl/law/AbstractInterp.h"

namespace v {
namespace tpl {

// The cycle falls back to the default and the time offset to zero, so a caller using other values
// must set them again afterwards.
void AbstractInterp::reset() {
    input_.clear();
    profile_.clear();
    output_.clear();
    error_ = 0;
    look_ahead_error_ = 0;
    axis_ = 0;
    passed_time_ = 0.0;
    look_ahead_set_ = false;
    look_ahead_cycles_ = 0;
    cycle_ = kDefaultCycle;
    time_offset_ = 0.0;
}

void AbstractInterp::setSingleInterpParam(SingleInterpInput const& in, SingleMotionOutput const& profile,
                                          double const& cycle, unsigned axis) {
    input_ = in;
    profile_ = profile;
    cycle_ = cycle;
    axis_ = axis;
}

void AbstractInterp::getSingleInterpOutput(SingleInterpOutput* out) { *out = output_; }
void AbstractInterp::getSingleInterpError(int* err) { *err = error_; }
void AbstractInterp::getSingleInterpLookAheadError(int* err) { *err = look_ahead_error_; }
void AbstractInterp::getSingleInterpPassedTime(double* t) { *t = passed_time_; }

}  // namespace tpl
}  // namespace v
