// The operations whose controller side is not reachable from the RPC
// service yet. Each answers as the operation does when it refuses: a task
// operation 8 without submitting anything, a getter its empty value (false,
// 0, an empty list or text, the default record), the void ones nothing.
#include "control/rpc/RPCRobotHandler.h"

namespace rc::rpc {

using rc::control::Task;

// clang-format off
int32_t PRCRobotHandler::stop_record_track() { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::start_record_track(const std::string&, const int32_t, const std::string&, const std::string&, const double) { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::replay(const std::string&, const int32_t, const int32_t) { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::fc_start() { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::fc_stop() { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::fc_config(const std::vector<bool> &, const std::vector<double> &, const std::vector<double> &, const std::vector<double> &, const std::vector<double> &, const std::string&, const std::string&, const int32_t) { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::fc_move(const bool) { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::fc_guard_act(const std::vector<bool> &, const std::vector<double> &, const std::string&, const std::string&, const int32_t, const int32_t) { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::fc_guard_deact() { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::fc_force_set_value(const std::vector<bool> &, const std::vector<double> &) { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::fc_wait_pos(const std::vector<double> &, const std::vector<double> &, const bool, const int32_t, const int32_t) { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::fc_wait_vel(const std::vector<double> &, const std::vector<double> &, const bool, const int32_t, const int32_t) { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::fc_wait_ft(const std::vector<double> &, const std::vector<double> &, const bool, const int32_t, const int32_t) { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::fc_wait_logic(const std::vector<int32_t> &) { return Task::ParameterMismatch; }
bool PRCRobotHandler::fc_mode_is_active() { return false; }
int32_t PRCRobotHandler::enable_speed_optimization() { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::disable_speed_optimization() { return Task::ParameterMismatch; }
void PRCRobotHandler::change_recipe() {}
int32_t PRCRobotHandler::enable_acc_optimization() { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::disable_acc_optimization() { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::set_analog_output_mode(const int16_t, const int32_t, const bool) { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::set_servo_config(const int32_t, const int32_t, const int32_t, const int32_t, const bool) { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::apply_servo_config(const int32_t, const bool) { return Task::ParameterMismatch; }
void PRCRobotHandler::get_motor_pole_pair_number(std::vector<int16_t>& _return) { _return.clear(); }
void PRCRobotHandler::get_motor_stator_slots(std::vector<int16_t>& _return) { _return.clear(); }
void PRCRobotHandler::get_axis_ratio(std::vector<int16_t>& _return) { _return.clear(); }
int32_t PRCRobotHandler::set_servo_file_params(const int32_t, const int32_t, const std::string&, const double, const double) { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::combine_motion_config(const int32_t, const int32_t, const double, const double, const double, const double, const double, const std::vector<int32_t> &, const bool, const std::vector<Op> &) { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::add_eaxis_scheme(const int32_t, const bool) { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::delete_eaxis_scheme(const int32_t, const bool) { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::set_eaxiss_scheme_param(const int32_t, const EAxisSchemeParam&, const bool) { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::enable_combine_motion() { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::disable_combine_motion() { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::enable_singularity_control() { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::disable_singularity_control() { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::enable_vibration_control() { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::disable_vibration_control() { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::set_hand_teach_parameter(const int32_t, const std::vector<int32_t> &, const std::vector<int32_t> &, const int32_t, const std::vector<bool> &) { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::set_blend_ahead(const int32_t, const int32_t) { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::set_kinematic_calibration_params(const std::vector<std::vector<double> > &) { return Task::ParameterMismatch; }
void PRCRobotHandler::get_pos_bias(std::vector<double>& _return) { _return.clear(); }
void PRCRobotHandler::get_origin_DH(std::vector<std::vector<double> >& _return) { _return.clear(); }
void PRCRobotHandler::get_calib_DH(std::vector<std::vector<double> >& _return) { _return.clear(); }
void PRCRobotHandler::get_ext_torque(std::vector<double>& _return) { _return.clear(); }
int32_t PRCRobotHandler::set_dynamic_calibration_params(const std::vector<std::vector<double> > &) { return Task::ParameterMismatch; }
void PRCRobotHandler::get_dynamic_calibration_params(std::vector<std::vector<double> >& _return) { _return.clear(); }
int32_t PRCRobotHandler::upload_robot_param_to_toolboard(const std::string&) { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::set_kinematic_calibration_info(const std::string&, const std::string&) { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::set_dynamic_calibration_info(const std::string&, const std::string&) { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::set_vibration_calibration_info(const std::string&, const std::string&) { return Task::ParameterMismatch; }
void PRCRobotHandler::get_axis_motor_rated_current(std::vector<double>& _return) { _return.clear(); }
void PRCRobotHandler::get_axis_motor_kt(std::vector<double>& _return) { _return.clear(); }
void PRCRobotHandler::get_vibration_calibration_params(std::vector<std::vector<double> >& _return) { _return.clear(); }
int32_t PRCRobotHandler::save_kinematic_calibration_params(const std::string&) { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::save_dynamic_calibration_params(const std::string&) { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::save_stiffness_calibration_params(const std::string&) { return Task::ParameterMismatch; }
void PRCRobotHandler::get_stiffness_calibration_params(std::vector<std::vector<double> >& _return) { _return.clear(); }
int32_t PRCRobotHandler::set_stiffness_calibration_params(const std::vector<std::vector<double> > &) { return Task::ParameterMismatch; }
void PRCRobotHandler::get_joint_motion_params(std::vector<std::vector<double> >& _return) { _return.clear(); }
int32_t PRCRobotHandler::set_installation(const std::vector<double> &) { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::enable_laser_track() { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::set_laser_track_params(const int32_t, const int32_t, const int32_t, const std::vector<double> &, const std::vector<double> &, const std::vector<double> &, const std::vector<double> &, const std::vector<double> &, const std::vector<double> &, const bool, const bool) { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::disable_laser_track() { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::reset_laser_track() { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::write_laser_search_pos(const std::vector<double> &) { return Task::ParameterMismatch; }
// clang-format on

}  // namespace rc::rpc
