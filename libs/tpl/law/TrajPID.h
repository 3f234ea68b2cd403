#pragma once
// Second-order tracking filter of one value: follows decreases of the target
// at once and takes an increase only after the output has settled.
#include <cstdint>

namespace v {
namespace tpl {

// Final: its operations are virtual but it has no virtual destructor.
class TrajPID final {
public:
    TrajPID() = default;

    // value: the previous output on entry, the new output on return.
    virtual void execute(double target, double& value);
    // Gains and step stay.
    virtual void reset();
    virtual void setParams(double kp, double kd, double dt);

private:
    double last_target_ = 10.0;
    double kp_ = 0.0;
    double kd_ = 0.0;
    double dt_ = 0.0;
    double output_ = 0.0;
    double rate_ = 0.0;
    double acceleration_ = 0.0;
    double gain_factor_ = 1.0;
    int32_t hold_count_ = 0;
    int32_t started_ = 0;
};

}  // namespace tpl
}  // namespace v
