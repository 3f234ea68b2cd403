/*
 * Gives each tuning group its starting values through member initialisers, so a default-built
 * record is complete before anything is loaded over it. The helpers fill and fillPairs spread one
 * number or one pair over the joint slots, and the nested structs call them afresh for each object
 * built. No member holds a pointer, so an assignment copies the whole record and two copies share
 * nothing. Nothing here locks, checks a range or keeps a pair in order; that falls to the code
 * that writes a value.
 */
#pragma once
// The controller's set of motion tuning values: Cartesian and joint defaults,
// planner switches, singularity limits, identification limits, collision
// thresholds, force-control defaults, convergence, kinematic-error and
// vibration settings, impedance and hand-guiding gains. A plain value record
// with fixed-size members; the constructor sets the defaults. The groups
// follow the sections of the model's motion_para.json.
//
// Joint vectors have 10 slots, arm joints 1 to 6 first; a pair is
// {first, second}.
#include <array>
#include <cstdint>

#include "common/ArmJoints.h"
#include "common/CartesianAxes.h"
#include "control/base/values/Vectors.h"
#include "mbl/Constants.h"

namespace rc::control {

// cart_damp, joint_damp and anti_ext_coe start at zero, so a default record adds nothing through
// them until they are set.
struct HandteachControlParam {
    std::array<double, v::common::kCartesianAxes> cart_damp{0, 0, 0, 0, 0, 0};
    // Ten values are spelled out because a shorter list would still compile and leave the
    // remaining joints at 0.
    JointVector joint_vel_filt_band{10, 10, 10, 10, 10, 10, 10, 10, 10, 10};
    JointVector joint_vel_filt_damp{10, 10, 10, 10, 10, 10, 10, 10, 10, 10};
    JointVector joint_torq_filt_band{10, 10, 10, 10, 10, 10, 10, 10, 10, 10};
    JointVector joint_torq_filt_damp{10, 10, 10, 10, 10, 10, 10, 10, 10, 10};
    JointVector anti_ext_coe{};
    JointVector ff_vel_band{1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    JointVector joint_damp{};
    JointVector joint_fluc_coe{1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
};

struct RobotMotionPara {
    using Pair = std::array<double, 2>;
    using JointPairs = std::array<Pair, v::common::kJointSlots>;

    // Lists ten entries by hand, so it is tied to the slot count: with fewer slots it would not
    // compile, with more the extra ones would silently be 0. fill(3.0) gives ten times 3.0.
    static constexpr JointVector fill(double v) { return {v, v, v, v, v, v, v, v, v, v}; }
    // Tied to ten slots in the same way. fillPairs(0.0, 2.0) gives each joint {0.0, 2.0}, lower
    // bound first.
    static constexpr JointPairs fillPairs(double first, double second) {
        return {Pair{first, second}, Pair{first, second}, Pair{first, second}, Pair{first, second},
                Pair{first, second}, Pair{first, second}, Pair{first, second}, Pair{first, second},
                Pair{first, second}, Pair{first, second}};
    }

    // The default pairs hold the smaller threshold first. Swapped values would compile unnoticed,
    // so keep that order when changing them.
    struct Robot6Singular_para {
        Pair shoulder_singular_para{0.005, 0.05};
        Pair elbow_singular_para{0.17453292519943295, 0.2617993877991494};  // 10 and 15 degrees
        Pair wrist_singular_para{0.17453292519943295, 0.2617993877991494};
    };

    struct Joint_para {
        JointVector joint_default_velo = fill(v::mbl::PI);    // rad/s
        // This is 5 pi, so the default speed of pi rad/s is reached in 0.2 s at full acceleration.
        JointVector joint_default_acc = fill(15.707963267948966);    // rad/s^2
        // This is 50 pi, so the acceleration builds up to 5 pi in 0.1 s. A jerk-limited ramp from
        // rest to pi rad/s then takes 0.2 + 0.1 = 0.3 s.
        JointVector joint_default_jerk = fill(157.07963267948966);   // rad/s^3
        JointVector joint_torque_limit_scale = fill(3.0);
        JointPairs adaptive_fric_fc_limit = fillPairs(0.0, 2.0);
        JointPairs adaptive_fric_fv_limit = fillPairs(0.0, 2.0);
        JointVector adaptive_fric_vel_iteration = fill(0.2);
        // RobotModel's stiffnessParamsScale starts at 1, the middle of this range.
        JointPairs adaptive_stiff_scale_limit = fillPairs(0.0, 2.0);
        JointVector adaptive_stiff_scale_vel_limit = fill(0.01);
        JointVector joint_adaptive_stiff_vel_limit = fill(0.1);
        JointVector joint_adaptive_stiff_grav_tor_limit = fill(0.5);

        // Keep these five together: with the move operations declared but the copy ones removed,
        // copying would be deleted here and so for the whole RobotMotionPara. The default
        // constructor needs its line because the other constructors suppress the implicit one.
        Joint_para() = default;
        Joint_para(const Joint_para&) = default;
        Joint_para& operator=(const Joint_para&) = default;
        Joint_para(Joint_para&&) = default;
        Joint_para& operator=(Joint_para&&) = default;
    };

    struct CollisionPara {
        JointVector joint_collision_th = fill(1.0);
        Pair base_collision_th{25.0, 25.0};
        Pair end_collision_th{25.0, 25.0};
    };

    struct ForceControlPara {
        // In these six-entry arrays the translation axes come first and the rotation axes last, so
        // the unit changes after the third entry.
        std::array<double, v::common::kCartesianAxes> mass{40, 40, 40, 2.5, 2.5, 2.5};
        std::array<double, v::common::kCartesianAxes> damp{50, 50, 50, 2, 2, 2};
        // With zero stiffness a mass-damper-spring law has no term pulling back to the start
        // position.
        std::array<double, v::common::kCartesianAxes> stiff{0, 0, 0, 0, 0, 0};
        std::array<double, v::common::kCartesianAxes> max_velo{0.25, 0.25, 0.25, 0.1, 0.1, 0.1};
        std::array<double, v::common::kCartesianAxes> ft_deadzone{2, 2, 2, 0.5, 0.5, 0.5};
        std::int32_t sensor_reset_time = 0;  // minutes; set from the project settings
    };

    struct ConvergencePara {
        std::int32_t delay = 7;
        JointVector vel_lim_down = fill(0.5);
        JointVector vel_lim_up = fill(20.0);
        JointVector dscale = fill(0.01);
        JointVector scale_limit = fill(1.05);
        std::array<std::int32_t, v::common::kJointSlots> scale_mode{};
    };

    struct AdaptiveKinematicErrorPara {
        JointVector db = fill(-10.0);
        JointVector Q = fill(20.0);
        JointVector compensate_limit = fill(0.002);
        JointVector mul = fill(2.0);
        std::array<std::int32_t, v::common::kJointSlots> mode{};  // 0 adaptive scale, 1 fixed scale
        // Counts only for a joint whose mode is 1, so with the default modes the 0.2 has no
        // effect.
        JointVector scale = fill(0.2);        // the fixed scale
        // Starts false for each joint, so the correction has to be switched on joint by joint.
        std::array<bool, v::common::kJointSlots> enable{};        // correction applied to the joint's set-point
    };

    struct VibrationControlPara {
        // Mass coefficients (Hz/kg) of the shaped frequencies used when the
        // document's are unset (near zero) or rising.
        static constexpr Pair kDefaultSlope{-1.64388554, -2.74102423911};
        // Zero counts as unset, which calls for kDefaultSlope. Its negative values lower the
        // frequencies as mass grows: 10 kg takes about 16.4 Hz off the first and 27.4 Hz off the
        // second.
        Pair slope{0, 0};
        Pair wn{0, 0};
        Pair damp{0, 0};
        std::int32_t mode = 0;
    };

    // No defaults of their own: zero until the motion parameter file sets them.
    struct ImpedanceControlPara {
        std::array<double, v::common::kCartesianAxes> cart_Dd{};
        // The joint arrays of this group have kArmJoints entries, not the ten joint slots, so a
        // loop over kJointSlots must not index them.
        std::array<double, v::common::kArmJoints> j_Kd{};
        std::array<double, v::common::kCartesianAxes> max_cart_vel{};
        std::array<double, v::common::kArmJoints> max_joint_vel{};
        std::array<double, v::common::kArmJoints> per_kd{};
        std::array<double, v::common::kArmJoints> ff_vel_band{};
        std::array<double, v::common::kArmJoints> index_coe{};
    };

    // Stored beside ImpedanceControlPara with different members, also zero at the start; setting
    // one group leaves the other unchanged.
    struct ImpedanceControlParaOld {
        std::array<double, v::common::kCartesianAxes> margin{};
        std::array<double, v::common::kArmJoints> la{};
        std::array<double, v::common::kArmJoints> frequency_margin{};
        std::array<double, v::common::kCartesianAxes> stability_lim{};
        std::array<double, v::common::kCartesianAxes> free_damp{};
        std::array<double, v::common::kCartesianAxes> stiff_ki{};
    };

    // "cartesian_motion_para"
    double position_default_velo = 0.25;  // m/s
    double position_default_acc = 1.5;    // m/s^2
    // The acceleration reaches 1.5 m/s^2 in 0.1 s, so a jerk-limited ramp from rest to 0.25 m/s
    // takes 0.25 / 1.5 + 0.1, about 0.27 s.
    double position_default_jerk = 15.0;  // m/s^3
    double posture_velo_factor = 0.25;
    double posture_acc_factor = 0.25;
    double posture_jerk_factor = 0.25;
    double posture_velo_factor2 = 0.25;
    double posture_acc_factor2 = 0.25;
    double posture_jerk_factor2 = 0.25;
    double blend_ahead = 0.0;
    bool spline_const = true;
    std::int32_t look_ahead_sample = 5;
    bool joint_torque_lookahead = false;
    bool robot_power_lookahead = true;
    bool optimum_track = false;
    bool blendtime_lookahead = true;
    bool qnear_conf = true;
    Robot6Singular_para robot6_singular_para;
    std::int32_t blend_ahead_mode = 0;
    std::int32_t blend_ahead_move_task_num = 2;
    std::int32_t max_cart_track_num = 50;

    Joint_para joint_para;
    CollisionPara collision_para;
    ForceControlPara force_control_para;
    ConvergencePara convergence_para;
    AdaptiveKinematicErrorPara adaptive_kinematic_error_para;
    VibrationControlPara vibration_control_para;
    ImpedanceControlPara impedance_control_para;
    ImpedanceControlParaOld impedance_control_para_old;
    HandteachControlParam handteach_control_param;
};

}  // namespace rc::control
