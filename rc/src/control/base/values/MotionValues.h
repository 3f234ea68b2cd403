#pragma once
// Motion control: control modes, jog and step values, recovery, force and
// sensor switches, tracking, optimisations, vibration control, synchronised
// moves, the robot model and state the cycles run on.
// Part of GlobalValue: read and written by name from every thread; scalars
// are single-word atomics, records have one writer and readers take copies.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "control/base/mpmc_bounded_queue.h"
#include "control/base/values/Vectors.h"
#include "rtl/planner/PlanResult.h"

namespace v::rtl {
class CalTrajInfo;
}

namespace rc::control {

class RobotModel;
class RobotState;
class MoveControlNew;
class EAxisScheme;
class ServoMoveInterface;
class RealtimeControlInterface;
class MotionController;
class ForceControl6;
class CoordinateControl6;
class CoordinateQControl;
class PathTrackControl;
class ForceSensor;
struct TrackPathPoint;

// Arc-tracking system parameters, in the order of set_arc_system_params.
struct ArcSystemParams {
    double queue_coeff_K = 2.0;
    double lag_time = 0.165;          // s
    double track_start_time = 2.0;    // s
    double sensitivity_coeff[2] = {0.5, 0.5};
    double current_diff_constant = 12.0;
    double current_diff_value = 2.0;
    bool vertical_sign_inverted = false;
    bool measure_lag = false;
    bool arc_frame_rotated = false;
    std::int32_t confirm_count = 1;
};

// Progress of the set-point the arm cycle took in its latest tick, published
// by the cycle value by value so that descriptions read it without blocking
// the cycle (the two values may come from neighbouring ticks).
struct PlanProgress {
    std::atomic<double> traj_passed_length{0.0};  // as the controller reports it
    std::atomic<double> traj_passed_time{0.0};    // s
    // The set-point's blend stage: 0 no blend, 1 blending, 2 singularity
    // handling, 3 finishing.
    std::atomic<std::int32_t> blend_stage{0};
};

struct MotionValues {
    static std::atomic<int> s_control_mode;
    static std::atomic<int> s_robot_control_mode;
    static std::atomic<int> s_sync_move_role;
    static std::atomic<int> s_sync_move_state;
    static std::atomic<std::uint8_t> s_jog_type;
    static std::atomic<std::uint8_t> s_jog_coordinate;
    static std::atomic<bool> s_move_recovery_finish;
    static std::atomic<bool> s_moving_with_force_control;
    static std::atomic<bool> s_isEaxisUser;
    static std::atomic<bool> s_path_track;
    static std::atomic<bool> s_enable_end_sensor;
    static std::atomic<bool> s_enable_base_sensor;
    static std::atomic<bool> s_elastic_compensation_active;
    static std::atomic<bool> s_acc_opt;
    static std::atomic<bool> s_topp;
    static std::atomic<bool> s_vibration_control_active;
    static std::atomic<bool> s_vibration_learning;
    static std::atomic<bool> s_sync_move_active;
    static std::atomic<bool> s_sync_move_client;
    static std::atomic<double> s_step_car_value;    // m
    static std::atomic<double> s_step_joint_value;  // rad
    static JointVector s_move_recovery_pos;
    static PoseVector s_ref_tcp_cart_pos;
    static PoseVector s_sync_base_trans;
    static PoseVector s_sync_track_wobj;
    // Written by the scripts, copied by the arc settings task: both under
    // s_arc_system_params_mutex, so no copy is ever half-written.
    static ArcSystemParams s_arc_system_params;
    static std::mutex s_arc_system_params_mutex;
    static PlanProgress s_plan_progress;
    // The set-point at which a suspended plan stopped, kept by the arm cycle
    // while no interrupted move waits. The version is odd while the cycle
    // writes it: a reader copies the record between two equal even reads.
    static PlanResult s_last_traj_pos;
    static std::atomic<std::uint32_t> s_last_traj_pos_version;
    // The trajectory time estimator, built by the first time-estimate task on
    // the slow cycle and used only by those tasks; empty before.
    static std::shared_ptr<v::rtl::CalTrajInfo> s_cal_traj_info;
    static mpmc_bounded_queue<std::array<double, 7>> s_path_search_data;  // 2048
    // Target points streamed to the tracking moves: filled by the track
    // enqueue tasks, drained by the tracking move running in the slow cycle.
    // The record's type lives with those tasks (task/param/TrackPathPoint.h),
    // where the ring is also defined: include that header to use it.
    static constexpr std::uint64_t kMoveTrackQueueSize = 1024;
    static mpmc_bounded_queue<TrackPathPoint> s_move_track_path_points;
    // Published once by the file-system initialisation task and never
    // released: the cycles keep them.
    static std::atomic<RobotModel*> s_robot_model;
    static std::atomic<RobotState*> s_robot_state;
    // The motion command controller, built by the start-up and published
    // with MoveControlTaskLink::publish; null before. Not owned here.
    static std::atomic<MoveControlNew*> s_move_control;
    // The 4 ms streaming controllers and the torque-mode motion controller,
    // built and published once by the start-up; null before (and while they
    // are not built). Not owned here.
    static std::atomic<ServoMoveInterface*> s_servo_move;
    static std::atomic<RealtimeControlInterface*> s_realtime_control;
    static std::atomic<MotionController*> s_motion_controller;
    // The force controller and the flange and base force sensors, built and
    // published once by the start-up; null before. Not owned here.
    static std::atomic<ForceControl6*> s_force_control;
    // The seam tracker, built and published once by the start-up; null
    // before. Not owned here.
    static std::atomic<PathTrackControl*> s_path_track_control;
    static std::atomic<ForceSensor*> s_end_force_sensor_;
    static std::atomic<ForceSensor*> s_base_force_sensor_;
    // The encoder conveyor tracking controller, built and published once by
    // the start-up; null before. Not owned here.
    static std::atomic<CoordinateControl6*> s_coord_control;
    // The queue conveyor controller, built and published once by the
    // start-up; null before. Not owned here.
    static std::atomic<CoordinateQControl*> s_coord_q_control;
    // External-axis schemes: the configured ones (start-up, setup tasks) and
    // one single-axis scheme per external axis. Empty until configured.
    // Only the configuring side (the start-up, the scheme tasks on the
    // files-and-settings thread) reads or changes them; every other reader
    // reads what that side hands over (model/EAxisSchemeTick.h).
    static std::vector<std::shared_ptr<EAxisScheme>> s_eaxis_scheme_vec;
    static std::vector<std::shared_ptr<EAxisScheme>> s_virtual_eaxis_scheme;
};

}  // namespace rc::control
