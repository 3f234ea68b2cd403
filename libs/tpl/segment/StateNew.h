#pragma once
// Interpolation state of a segment: joint, arm-angle and external-axis values
// of the current cycle and the previous one.
#include <cstdint>
#include <string>

#include "common/CyclePeriods.h"
#include "mbl/Matrix.h"

namespace v {
namespace tpl {

class StateNew {
public:
    StateNew() = default;
    StateNew(const StateNew&) = default;
    StateNew& operator=(const StateNew&) = default;
    virtual ~StateNew() = default;

    // Zeroes the joint and external-axis vectors (current and previous);
    // arm angles, the extra vectors, the frames, the normal acceleration,
    // cycle, frequency and interp type stay.
    virtual void clear();
    // Velocities and accelerations by finite differences against the
    // previous cycle, scaled by the stored frequency. The owner moves the
    // current values into the previous ones before writing new positions.
    virtual void calValue();
    virtual void calArmAngleValue();
    virtual void printf(std::string name, bool eaxis, bool pre);

    v::mbl::Vector10 q;
    v::mbl::Vector10 v;
    v::mbl::Vector10 a;
    double arm_angle = 0.0;
    double arm_angle_v = 0.0;
    double arm_angle_a = 0.0;
    v::mbl::Vector10 pre_q;
    v::mbl::Vector10 pre_v;
    // Carried and copied only; their writers live outside this library.
    v::mbl::Vector10 extra_q1;
    v::mbl::Vector10 extra_q2;
    double pre_arm_angle = 0.0;
    double pre_arm_angle_v = 0.0;
    double extra_arm_value = 0.0;
    // Centripetal acceleration of the tool centre point (mm/s^2), written by
    // the arc segment; the finite differences never touch it.
    v::mbl::Vector3 normal_acc;
    v::mbl::Vector10 q_eaxis;
    v::mbl::Vector10 v_eaxis;
    v::mbl::Vector10 a_eaxis;
    v::mbl::Vector10 pre_q_eaxis;
    v::mbl::Vector10 pre_v_eaxis;
    // The frames a Cartesian state was converted with (x, y, z in mm, rx,
    // ry, rz in deg): tool relative to the flange, user frame and robot
    // base, the last two as external axes carry them in this cycle.
    v::mbl::Vector6 tool_frame;
    v::mbl::Vector6 user_frame;
    v::mbl::Vector6 base_frame;
    double cycle = v::common::kArmCycle;
    double frequency = 1.0 / v::common::kArmCycle;
    int32_t interp_type = 0;
};

}  // namespace tpl
}  // namespace v
