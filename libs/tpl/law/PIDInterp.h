#pragma once
// Interpolator that tracks a moving target with a PID law.
#include "tpl/law/AbstractInterp.h"

namespace v {
namespace tpl {

// PID tracking of a moving target (8).
class PIDInterp : public AbstractInterp {
public:
    PIDInterp() { interp_type_ = PID; }
    void reset() override;
    int execute() override;
    int lookAheadExecute(int cycles, SingleInterpOutput* out, int* err) override;
    // t is the time step, not an absolute time.
    int calcInterp(double const& t, SingleInterpOutput* out, int* err) override;
    int calcInvInterp(double const& position, double* t) override;

protected:
    double target_ = 0.0;
    double start_ = 0.0;
    double kp_ = 1000.0;
    double kd_ = 100.0;
    double ki_ = 0.0;
    double kaw_ = 10.0;
    double dt_ = kDefaultCycle;
    double vel_limit_ = 500.0;
    double acc_limit_ = 10.0;
    double pos_ = 0.0;
    double vel_ = 0.0;
    double acc_ = 0.0;
    double pos_error_ = 0.0;
    double vel_state_ = 0.0;
    double sat_excess_ = 0.0;
    double acc_cmd_ = 0.0;
    double started_ = 0.0;
    double pre_target_flag_ = 1.0;
    double pre_target_ = 0.0;
    double target_vel_ = 0.0;
    double integral_ = 0.0;
    double last_pos_error_ = 0.0;
};

}  // namespace tpl
}  // namespace v
