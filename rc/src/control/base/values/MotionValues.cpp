#include "control/base/values/MotionValues.h"

namespace rc::control {

std::atomic<int> MotionValues::s_control_mode{0};
std::atomic<int> MotionValues::s_robot_control_mode{0};
std::atomic<int> MotionValues::s_sync_move_role{1};
std::atomic<int> MotionValues::s_sync_move_state{0};
std::atomic<std::uint8_t> MotionValues::s_jog_type{2};
std::atomic<std::uint8_t> MotionValues::s_jog_coordinate{0};
std::atomic<bool> MotionValues::s_move_recovery_finish{true};
std::atomic<bool> MotionValues::s_moving_with_force_control{false};
std::atomic<bool> MotionValues::s_isEaxisUser{false};
std::atomic<bool> MotionValues::s_path_track{false};
std::atomic<bool> MotionValues::s_enable_end_sensor{false};
std::atomic<bool> MotionValues::s_enable_base_sensor{false};
std::atomic<bool> MotionValues::s_elastic_compensation_active{false};
std::atomic<bool> MotionValues::s_acc_opt{false};
std::atomic<bool> MotionValues::s_topp{false};
std::atomic<bool> MotionValues::s_vibration_control_active{false};
std::atomic<bool> MotionValues::s_vibration_learning{false};
std::atomic<bool> MotionValues::s_sync_move_active{false};
std::atomic<bool> MotionValues::s_sync_move_client{false};
std::atomic<double> MotionValues::s_step_car_value{0.0005};
std::atomic<double> MotionValues::s_step_joint_value{0.0087242};
std::atomic<RobotModel*> MotionValues::s_robot_model{nullptr};
std::atomic<RobotState*> MotionValues::s_robot_state{nullptr};
std::atomic<MoveControlNew*> MotionValues::s_move_control{nullptr};
std::atomic<ServoMoveInterface*> MotionValues::s_servo_move{nullptr};
std::atomic<RealtimeControlInterface*> MotionValues::s_realtime_control{nullptr};
std::atomic<MotionController*> MotionValues::s_motion_controller{nullptr};
std::atomic<ForceControl6*> MotionValues::s_force_control{nullptr};
std::atomic<CoordinateControl6*> MotionValues::s_coord_control{nullptr};
std::atomic<CoordinateQControl*> MotionValues::s_coord_q_control{nullptr};
std::atomic<PathTrackControl*> MotionValues::s_path_track_control{nullptr};
std::atomic<ForceSensor*> MotionValues::s_end_force_sensor_{nullptr};
std::atomic<ForceSensor*> MotionValues::s_base_force_sensor_{nullptr};
std::vector<std::shared_ptr<EAxisScheme>> MotionValues::s_eaxis_scheme_vec;
std::vector<std::shared_ptr<EAxisScheme>> MotionValues::s_virtual_eaxis_scheme;
JointVector MotionValues::s_move_recovery_pos{};
PoseVector MotionValues::s_ref_tcp_cart_pos{};
PoseVector MotionValues::s_sync_base_trans{};
PoseVector MotionValues::s_sync_track_wobj{};
ArcSystemParams MotionValues::s_arc_system_params{};
std::mutex MotionValues::s_arc_system_params_mutex;
PlanProgress MotionValues::s_plan_progress{};
PlanResult MotionValues::s_last_traj_pos{};
std::atomic<std::uint32_t> MotionValues::s_last_traj_pos_version{0};
std::shared_ptr<v::rtl::CalTrajInfo> MotionValues::s_cal_traj_info;
mpmc_bounded_queue<std::array<double, 7>> MotionValues::s_path_search_data(2048);

}  // namespace rc::control
